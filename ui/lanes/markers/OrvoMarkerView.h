// OrvoMarkerView: one point marker of the marker lane, an orange pin (a
// circle head at the top, a thin line down to the lane's bottom). It takes
// first responder on a click (which selects it), deletes its marker on
// Backspace ("deleteBackward:", not "deleteForward:") and swallows presses so
// they do not reach the lanes underneath; its pan recognizer belongs to the
// lane controller. The view is flipped (y grows downward).
//
// Threads: main thread only. Ownership: the lane's container view owns the
// marker views; the delegate (the lane controller) is not owned.
#pragma once

#include "model/OrvoUserEntry.h"
#include "platform/ui/drawing/Drawing.h"
#include "platform/ui/responder/Responder.h"
#include "platform/ui/views/View.h"

namespace orvo::lanes {

class OrvoMarkerView;

class OrvoMarkerViewDelegate {
public:
    virtual ~OrvoMarkerViewDelegate() = default;
    virtual void markerViewReceivedDeleteCommand(OrvoMarkerView& view) = 0;
    virtual void markerViewDidSelect(OrvoMarkerView& view) = 0;
    virtual void markerViewDidDeselect(OrvoMarkerView& view) = 0;
};

class OrvoMarkerView final : public ui::View, public ui::Responder {
public:
    explicit OrvoMarkerView(ui::Rect frame = {}, ui::View* superview = nullptr);

    OrvoMarkerViewDelegate* delegate() const { return delegate_; }
    void setDelegate(OrvoMarkerViewDelegate* delegate) { delegate_ = delegate; }
    const OrvoMarkerEntryPtr& markerEntry() const { return markerEntry_; }
    void setMarkerEntry(OrvoMarkerEntryPtr entry) { markerEntry_ = std::move(entry); }
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    const ui::Color& strokeColor() const { return strokeColor_; }
    const ui::Color& fillColor() const { return fillColor_; }
    double headDiameter() const { return headDiameter_; }
    // {headDiameter, no intrinsic height}.
    double intrinsicWidth() const { return headDiameter_; }

    bool isFlipped() const override { return true; }
    bool acceptsFirstResponder() const override { return true; }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    void drawRect(ui::Rect dirtyRect) override;

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    OrvoMarkerViewDelegate* delegate_ = nullptr;
    OrvoMarkerEntryPtr markerEntry_;
    bool selected_ = false;
    ui::Color strokeColor_;
    ui::Color fillColor_;
    double headDiameter_ = 9.0;
};

} // namespace orvo::lanes
