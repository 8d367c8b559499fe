/*
 * Draws one line of read-only text and reports that text's size as its intrinsic size, so a layout
 * sizes the label to its title and is told to ask again whenever the value changes.
 */
#include "ui/toolkit/TitleLabel.h"

#include <cmath>

namespace orvo::toolkit {

TitleLabel::TitleLabel(const std::string& title, ui::View* superview) : ui::Control(ui::Rect{}, superview) {
    setFocusPolicy(Qt::NoFocus);
    attributes_.font = ui::systemFontOfSize(17);
    attributes_.color = ui::Color::black(0.85);
    for (LayoutOrientation o : {LayoutOrientation::horizontal, LayoutOrientation::vertical}) {
        setContentCompressionResistancePriority(kLayoutPriorityRequired, o);
        setContentHuggingPriority(kLayoutPriorityRequired, o);
    }
    setStringValue(title);
}

ui::Size TitleLabel::intrinsicContentSize() const {
    const ui::Size text = ui::sizeOfText(stringValue(), attributes_);
    // Rounded up to whole points so the text isn't clipped: 83.2 by 20.4 becomes 84 by 21.
    return {std::ceil(text.width), std::ceil(text.height)};
}

// The size depends on the string, so the old one must be dropped here.
void TitleLabel::valueDidChange() {
    ui::Control::valueDidChange();
    invalidateIntrinsicContentSize();
}

void TitleLabel::drawRect(ui::Rect) {
    ui::GraphicsContext* ctx = ui::GraphicsContext::current();
    if (!ctx) return;
    // The line box's bottom-left at the bottom of the label (y-up).
    ui::drawTextAtPoint(*ctx, stringValue(), ui::Point{0, bounds().height() - intrinsicContentSize().height},
                        attributes_);
}

} // namespace orvo::toolkit
