/*
 * Draws a light box with three letters stacked about its centre. The header view fills the box and
 * passes its size on to a child view, which works out the spacing from its height and draws each
 * letter as a filled outline. Neither view takes mouse events.
 */
#include "ui/lanes/tablature/OrvoTabHeaderView.h"

#include "platform/ui/drawing/Text.h"

#include <cmath>

namespace orvo::lanes {

namespace {
// Looked up once, at the first letter drawn, with the system font standing in if the named one
// isn't found.
const QFont& tabTextFont() {
    static const QFont font = ui::fontWithName("HelveticaNeue-Medium", 14).value_or(ui::systemFontOfSize(14));
    return font;
}
} // namespace

void OrvoTabHeaderTextView::setTextSize(int size) {
    textSize_ = size;
    setNeedsDisplay();
}

// A height of 112 with textSize 0 gives (112 - 16) / 3 = 32.
double OrvoTabHeaderTextView::letterSpacing() const { return (bounds().height() - (textSize_ ? 4 : 16)) / 3; }

void OrvoTabHeaderTextView::drawRect(ui::Rect) {
    ui::GraphicsContext* ctx = ui::GraphicsContext::current();
    if (!ctx) return;
    const ui::Rect b = bounds();
    const double d = letterSpacing();
    const double x = std::floor(b.minX() + b.width() / 2);
    // The middle letter's centre, on a whole point. The y axis points up, so adding the spacing
    // puts "T" above and subtracting it puts "B" below.
    const double y0 = std::floor(b.minY() + b.height() / 2) - 1;
    drawCharacter(*ctx, "A", {x, y0});
    drawCharacter(*ctx, "T", {x, y0 + d});
    drawCharacter(*ctx, "B", {x, y0 - d});
}

void OrvoTabHeaderTextView::drawCharacter(ui::GraphicsContext& ctx, const std::string& character, ui::Point p) const {
    // Both sizes use the same font.
    const ui::Path glyph = ui::glyphPathForText(character, tabTextFont(), {0, 0});
    const ui::Rect b = glyph.boundingBox();
    ctx.saveGState();
    // Moves the outline's centre, not its origin, onto p. The vertical half is rounded down to a
    // whole point: a box 11 high starting at 0 shifts by 5. Saving and restoring the state keeps
    // the shift from adding up over the letters.
    ctx.translateCTM(p.x - (b.width() * 0.5 + b.minX()), p.y - std::floor(0.5 * b.height() + b.minY()));
    ctx.setFillColor(ui::Color::black(0.6));
    ctx.fillPath(glyph);
    ctx.restoreGState();
}

OrvoTabHeaderView::OrvoTabHeaderView(ui::Rect frame, ui::View* superview) : ui::View(frame, superview) {
    text_ = new OrvoTabHeaderTextView(ui::makeRect(0, 0, frame.width(), frame.height()), this);
    text_->setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void OrvoTabHeaderView::layout() { text_->setFrame(ui::makeRect(0, 0, frame().width(), frame().height())); }

// The lettering has to be resized with the header, since its spacing and centre come from its own
// bounds.
void OrvoTabHeaderView::frameDidChange() { layout(); }

void OrvoTabHeaderView::drawRect(ui::Rect) {
    if (ui::GraphicsContext* ctx = ui::GraphicsContext::current()) {
        ctx->setFillColor(ui::Color::black(0.1));
        ctx->fillRect(bounds());
    }
}

} // namespace orvo::lanes
