/*
 * Paints flat backgrounds, turns pointer crossings into notifications and sizes a progress fill.
 * Drawing goes through one helper that fills a view's bounds in the current graphics context. The
 * hairline and the progress fill are child SolidColorViews, laid out again from frameDidChange().
 */
#include "ui/window/WindowViews.h"

#include "platform/foundation/NotificationCenter.h"
#include "ui/toolkit/Colors.h"

#include <QEnterEvent>

namespace orvo::ui {

namespace {
Color hex(std::string_view h) { return *toolkit::colorWithSRGBHexString(h, 1.0); }

void fill(const Rect& r, const Color& c) {
    if (auto* ctx = GraphicsContext::current()) {
        ctx->setFillColor(c);
        ctx->fillRect(r);
    }
}
} // namespace

SolidColorView::SolidColorView(Color color, View* superview) : View({}, superview), solidColor_(color) {}

void SolidColorView::drawRect(Rect) { fill(bounds(), solidColor_); }

void HUDBackgroundView::drawRect(Rect) { fill(bounds(), hex("303840")); }

MetadataBackgroundView::MetadataBackgroundView(Rect frame, View* superview)
    : View(frame, superview), hairline_(new SolidColorView(Color::white(1, 0.1), this)) {
    // A base constructor cannot dispatch to this override, so the hairline gets its first frame
    // here.
    frameDidChange();
}

void MetadataBackgroundView::drawRect(Rect) { fill(bounds(), hex("2B3239")); }

void MetadataBackgroundView::frameDidChange() { hairline_->setFrame(Rect{0, 0, bounds().size.width, 1}); }

void OrvoHUDContainerView::enterEvent(QEnterEvent* event) {
    View::enterEvent(event);
    // The flag pairs the notifications: an exit is posted only after a posted enter, even if the
    // window stopped being key in between.
    if (inside_ || !windowIsKey()) return;
    inside_ = true;
    NotificationCenter::defaultCenter().post(kMouseEnteredHUDAreaNotification, identityOf(this));
}

void OrvoHUDContainerView::leaveEvent(QEvent* event) {
    View::leaveEvent(event);
    if (!inside_) return;
    inside_ = false;
    NotificationCenter::defaultCenter().post(kMouseExitedHUDAreaNotification, identityOf(this));
}

MIRProgressBarView::MIRProgressBarView(Rect frame, View* superview)
    : View(frame, superview), fill_(new SolidColorView(hex("E45778"), this)) {
    placeFill();
}

void MIRProgressBarView::setProgress(double progress) {
    progress_ = progress;
    fillWidth_ = bounds().size.width * progress;
    placeFill();
}

void MIRProgressBarView::frameDidChange() { placeFill(); }

void MIRProgressBarView::placeFill() {
    // A negative progress gives a zero-wide frame, while fillWidth_ keeps the raw value.
    fill_->setFrame(Rect{0, 0, std::max(0.0, fillWidth_), bounds().size.height});
}

} // namespace orvo::ui
