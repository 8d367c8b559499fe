#include "ui/songview/LaneSupport.h"

#include <cmath>

namespace orvo::songview {

PixelRange pixelRangeOf(ui::Rect rect) {
    const double left = std::trunc(rect.minX()), width = std::trunc(rect.width());
    return {left > 0 ? uint64_t(left) : 0, width > 0 ? uint64_t(width) : 0};
}

void fillRectsOnce(ui::GraphicsContext& ctx, const std::vector<ui::Rect>& rects, ui::Color color) {
    if (rects.empty()) return;
    ui::Path path;
    for (const ui::Rect& r : rects) path.addRect(r);
    ctx.saveGState();
    ctx.setFillColor(color);
    ctx.fillPath(path);
    ctx.restoreGState();
}

double labelWidth(const std::string& text, const ui::TextAttributes& attributes) {
    return ui::sizeOfText(text, attributes).width;
}

} // namespace orvo::songview
