/*
 * Lays out and draws one piece of tablature text centred near a point. The text is measured when
 * the entry is made and again when its overlap mark changes; the frame follows from that size, and
 * drawing starts from the frame.
 */
#include "ui/lanes/tablature/OrvoTabNotationEntry.h"

#include <QFontMetricsF>

#include <cmath>
#include <unordered_map>

namespace orvo::lanes {

namespace {

// One measurement per distinct text, for the life of the process.
ui::Size measured(const std::string& text) {
    // Keyed by text alone, which works because the attributes never change. The map is shared and
    // has no lock, so calls must stay on one thread.
    static std::unordered_map<std::string, ui::Size> sizes;
    auto [it, fresh] = sizes.try_emplace(text);
    if (fresh) {
        const ui::Size s = ui::sizeOfText(text, OrvoTabNotationEntry::textAttributes());
        it->second = {s.width + 4, s.height};
    }
    return it->second;
}

} // namespace

const ui::TextAttributes& OrvoTabNotationEntry::textAttributes() {
    static const ui::TextAttributes attributes = [] {
        ui::TextAttributes a;
        a.font = ui::systemFontOfSize(14);
        a.color = tabEntryColor();
        return a;
    }();
    return attributes;
}

ui::Color OrvoTabNotationEntry::tabEntryColor() { return *ui::colorWithSRGBHexString("595959", 1.0); }

const std::string& OrvoTabNotationEntry::overlapModifierString() {
    static const std::string ellipsis = "\u2026";
    return ellipsis;
}

// The size is measured from render_, so render_ has to be declared before size_ in the class.
OrvoTabNotationEntry::OrvoTabNotationEntry(std::string text, ui::Point point)
    : text_(std::move(text)), render_(text_), point_(point), size_(measured(render_)) {}

void OrvoTabNotationEntry::setHasOverlapModifier(bool on) {
    if (on == overlap_) return;
    overlap_ = on;
    // Built from text_ each time, so switching the mark on and off never piles up ellipses. The
    // new size then widens or narrows the frame.
    render_ = on ? text_ + overlapModifierString() : text_;
    size_ = measured(render_);
}

ui::Rect OrvoTabNotationEntry::frame() const {
    // Point {100, 50} with size {20, 17} gives x 100 - 10 = 90 and y floor(50 - 8.5 + 3) = 44.
    return ui::makeRect(point_.x - std::floor(size_.width * 0.5), std::floor(point_.y - size_.height * 0.5 + 3),
                        size_.width, size_.height);
}

void OrvoTabNotationEntry::drawInContext(ui::GraphicsContext& ctx) const {
    static const double descent = QFontMetricsF(textAttributes().font).descent();
    const ui::Rect f = frame();
    // drawTextAtPoint places the bottom of the line box; the baseline lies
    // one descent above it.
    ui::drawTextAtPoint(ctx, render_, {f.minX(), f.minY() - descent}, textAttributes());
}

} // namespace orvo::lanes
