/*
 * Draws a loading panel: a gradient background, an embossed line of text above the middle and a
 * spinner of twelve spokes. Every draw measures the current text against the current bounds, so no
 * stored layout goes stale when either changes. One shared set of text attributes serves the
 * measuring, the descent and the glyph outlines, which keeps the three aligned. The spinner
 * advances on its own timer, which runs only between being switched on and switched off.
 */
#include "ui/toolkit/DropLoadingProgressView.h"

#include "platform/ui/drawing/Images.h"
#include "ui/toolkit/Layout.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orvo::toolkit {

ui::Path GlyphGrabber::glyphForCharacter(const std::string& text, const ui::TextAttributes& attributes) {
    if (text.empty()) return {};
    return ui::glyphPathForText(text, attributes.font, {0, 0});
}

ProgressSpinner::ProgressSpinner(ui::View* superview) : ui::View(ui::makeRect(0, 0, 40, 40), superview) {
    timer_.setInterval(83);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
        // The phase wraps from 11 to 0, matching the twelve spokes; twelve steps of 83 ms make one
        // turn in 996 ms.
        phase_ = (phase_ + 1) % 12;
        setNeedsDisplay();
    });
}

void ProgressSpinner::setAnimating(bool on) {
    if (on) timer_.start();
    else timer_.stop();
}

void ProgressSpinner::drawRect(ui::Rect) {
    ui::GraphicsContext* ctx = ui::GraphicsContext::current();
    if (!ctx) return;
    const ui::Rect b = bounds();
    const double cx = b.minX() + b.width() / 2, cy = b.minY() + b.height() / 2, r = std::min(b.width(), b.height()) / 2;
    for (int i = 0; i < 12; ++i) {
        // Spoke 0 points straight up and each next one is 30 degrees further clockwise: i = 3
        // gives angle 0, pointing right.
        const double angle = std::numbers::pi / 2 - i * std::numbers::pi / 6;
        const double fade = 1.0 - ((i - phase_ + 12) % 12) / 12.0;
        ui::Path spoke;
        // In a 40 by 40 view r is 20, so a spoke runs from 9 to 18 points out; its 2.8-point line
        // with round caps reaches 19.4, still inside the bounds.
        spoke.moveTo({cx + std::cos(angle) * r * 0.45, cy + std::sin(angle) * r * 0.45});
        spoke.lineTo({cx + std::cos(angle) * r * 0.9, cy + std::sin(angle) * r * 0.9});
        ctx->saveGState();
        ctx->setStrokeColor(ui::Color::black(0.25 + 0.75 * fade));
        ctx->setLineWidth(r * 0.14);
        ctx->setLineCap(ui::LineCap::round);
        ctx->strokePath(spoke);
        ctx->restoreGState();
    }
}

OrvoDropLoadingProgressView::OrvoDropLoadingProgressView(ui::Rect frame, ui::View* superview)
    : ui::View(frame, superview), progressIndicator_(new ProgressSpinner) {
    progressIndicator_->setAlphaValue(0.3);
    centerView(*this, progressIndicator_, {0, 6});
    LayoutConstraint::activateConstraints({constrainWidthTo(*progressIndicator_, 40)});
    LayoutConstraint::make(progressIndicator_, LayoutAttribute::height, LayoutRelation::equal, nullptr,
                           LayoutAttribute::notAnAttribute, 1, 40)
        ->setActive(true);
}

void OrvoDropLoadingProgressView::setProgressText(std::string text) {
    progressText_ = std::move(text);
    setNeedsDisplay();
}

const ui::TextAttributes& OrvoDropLoadingProgressView::dropTextAttributes() {
    static const ui::TextAttributes attributes = [] {
        ui::TextAttributes a;
        // Without the named font the bold system font of the same size stands in, so there are
        // attributes to measure and draw with.
        a.font = ui::fontWithName("Helvetica-Bold", 20).value_or(ui::boldSystemFontOfSize(20));
        return a;
    }();
    return attributes;
}

ui::Point OrvoDropLoadingProgressView::embossedTextOrigin() const {
    // Each view measures its own text (never one kept for every view).
    const ui::Size size = ui::sizeOfText(progressText_, dropTextAttributes());
    const ui::Rect b = bounds();
    // Half the text size is rounded down to whole points: text 101 wide in bounds 300 wide
    // starting at 0 begins at 150 - 50 = 100.
    return {b.minX() + b.width() / 2 - std::floor(size.width / 2), b.minY() + b.height() / 2 - std::floor(size.height / 2) + 40};
}

void OrvoDropLoadingProgressView::drawRect(ui::Rect) {
    ui::GraphicsContext* ctx = ui::GraphicsContext::current();
    if (!ctx) return;
    const ui::Gradient gradient = ui::gradientWithStartColor(ui::Color::rgb(240 / 255.0, 241 / 255.0, 242 / 255.0),
                                                             ui::Color::rgb(223 / 255.0, 225 / 255.0, 226 / 255.0));
    // The gradient fills the whole bounds, so it has to come before the text or it would cover it.
    ui::drawGradientInRect(*ctx, gradient, bounds(), 270);
    drawEmbossedString(*ctx);
}

void OrvoDropLoadingProgressView::drawEmbossedString(ui::GraphicsContext& ctx) {
    const ui::Point origin = embossedTextOrigin();
    // The outline's baseline sits at the line box's bottom plus the descent.
    const double descent = QFontMetricsF(dropTextAttributes().font).descent();
    const ui::Path glyphs = GlyphGrabber::glyphForCharacter(progressText_, dropTextAttributes());
    // Empty text yields no outlines, so nothing is filled or clipped.
    if (glyphs.isEmpty()) return;
    ctx.saveGState();
    ctx.translateCTM(origin.x, origin.y + descent);
    ctx.setFillColor(ui::Color::white(1, 0.75));
    ctx.fillPath(glyphs);
    ctx.restoreGState();

    ctx.saveGState();
    // The clip is fixed one point above the first, white fill, leaving a white rim visible along
    // the lower edges of the letters.
    ctx.translateCTM(origin.x, origin.y + descent + 1);
    ctx.clipToPath(glyphs);
    ctx.setFillColor(ui::Color::black(0.4));
    ctx.fillPath(glyphs);
    // Moving back down shifts only the next fill, not the clip already set; the grey therefore
    // misses a one-point strip at the top of each shape, where the dark fill shows as an inner
    // shadow.
    ctx.translateCTM(0, -1);
    ctx.setFillColor(ui::Color::rgb(175 / 255.0, 178 / 255.0, 179 / 255.0));
    ctx.fillPath(glyphs);
    ctx.restoreGState();
}

} // namespace orvo::toolkit
