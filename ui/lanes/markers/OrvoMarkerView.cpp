/*
 * Draws one marker as a pin and ties its selection to keyboard focus. A press makes the view first
 * responder; gaining or losing that role updates the selected look and then tells the delegate.
 * Deletion is passed to the delegate too, so the view never changes the markers itself.
 */
#include "ui/lanes/markers/OrvoMarkerView.h"

#include "platform/ui/responder/Window.h"

#include <QMouseEvent>

namespace orvo::lanes {

namespace {
constexpr const char* kMarkerColor = "FF9600";
}

OrvoMarkerView::OrvoMarkerView(ui::Rect frame, ui::View* superview)
    : ui::View(frame, superview),
      strokeColor_(*ui::colorWithSRGBHexString(kMarkerColor, 1.0)),
      fillColor_(*ui::colorWithSRGBHexString(kMarkerColor, 0.35)) {
    setFocusPolicy(Qt::ClickFocus);
    addActionHandler("deleteBackward:", [this](ui::ActionSender*) {
        if (delegate_) delegate_->markerViewReceivedDeleteCommand(*this);
    });
}

// Changes the look alone. Focus and delegate are left out of it, so the controller can call this
// on its views without setting off more callbacks.
void OrvoMarkerView::setSelected(bool selected) {
    selected_ = selected;
    setNeedsDisplay();
}

bool OrvoMarkerView::becomeFirstResponder() {
    setSelected(true);
    if (delegate_) delegate_->markerViewDidSelect(*this);
    return ui::Responder::becomeFirstResponder();
}

bool OrvoMarkerView::resignFirstResponder() {
    setSelected(false);
    if (delegate_) delegate_->markerViewDidDeselect(*this);
    return ui::Responder::resignFirstResponder();
}

void OrvoMarkerView::mousePressEvent(QMouseEvent* event) {
    // Taken here, so the lanes under the marker never see it; the window
    // makes the marker first responder (selecting it) and the pan
    // recognizer still sees the press.
    event->accept();
    if (ui::Window* window = ui::windowOf(this)) window->makeFirstResponder(this);
}

void OrvoMarkerView::drawRect(ui::Rect) {
    ui::GraphicsContext* ctx = ui::GraphicsContext::current();
    if (!ctx) return;
    const double d = headDiameter_;
    ui::Path head;
    // Inset by half a point to keep a one-point stroke inside the view: with a head of 9 the
    // circle runs from 0.5 to 8.5.
    head.addEllipseInRect(ui::makeRect(0.5, 0.5, d - 1, d - 1));
    ctx->saveGState();
    ctx->setFillColor(selected_ ? strokeColor_ : fillColor_);
    ctx->fillPath(head);
    ctx->setStrokeColor(strokeColor_);
    ctx->strokePath(head);
    ui::Path line;
    line.moveTo({d / 2, d});
    line.lineTo({d / 2, bounds().maxY()});
    ctx->strokePath(line);
    ctx->restoreGState();
}

} // namespace orvo::lanes
