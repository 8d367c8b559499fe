/*
 * Helpers for the lanes: a relayout hook on the viewport's scale, whole-pixel ranges, batched
 * rectangle fills and label measuring; they keep no state between calls.
 */
#include "ui/songview/LaneSupport.h"

#include <cmath>

namespace orvo::songview {

ObservationToken observeViewportScale(const std::shared_ptr<MusicViewportManager>& viewport,
                                      std::function<void()> relayout) {
    if (!viewport || !relayout) return {};
    return viewport->observe(MusicViewportManager::kFramesPerPointKey, ObservingOptions::New,
                             [relayout = std::move(relayout)](const ObservedChange&) { relayout(); });
}

// The sign is tested before the cast because converting a negative double to uint64_t is
// undefined. A left edge of -3.5 with width 10.9 gives {0, 10}: the width is not shortened by the
// part cut off.
PixelRange pixelRangeOf(ui::Rect rect) {
    const double left = std::trunc(rect.minX()), width = std::trunc(rect.width());
    return {left > 0 ? uint64_t(left) : 0, width > 0 ? uint64_t(width) : 0};
}

void fillRectsOnce(ui::GraphicsContext& ctx, const std::vector<ui::Rect>& rects, ui::Color color) {
    if (rects.empty()) return;
    // One fill of all rectangles (Qt's path filler is far slower on many
    // small subpaths than its rectangle filler).
    std::vector<QRectF> qRects;
    qRects.reserve(rects.size());
    for (const ui::Rect& r : rects) qRects.emplace_back(r.minX(), r.minY(), r.width(), r.height());
    QPainter& painter = ctx.painter();
    // Saving and restoring keeps the pen and brush set here from leaking into the caller's later
    // drawing.
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(color.toQColor());
    painter.drawRects(qRects.data(), int(qRects.size()));
    painter.restore();
}

double labelWidth(const std::string& text, const ui::TextAttributes& attributes) {
    return ui::sizeOfText(text, attributes).width;
}

} // namespace orvo::songview
