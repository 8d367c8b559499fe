// The small views around the song view's notation (tablature) area:
//
// - OrvoNotationSplitView: a vertical split whose divider is an 18-point
//   handle showing "TABHandle". Dragging the handle does not move it: a drag
//   of more than 10 points up sends `openAction`, down `closeAction`, again
//   for every drag event past the threshold; a double click sends
//   `invokeAction`. Actions go to `target` (nil: along the responder chain)
//   with the split view as sender. Its owner sets the actions.
// - OrvoNotationBackgroundView: the notation area's opaque white backdrop
//   (the song view's "notationBackground" lane), kept behind every sibling
//   whatever they do to their stacking order.
// - OrvoNotationButtonCell and OrvoNotationToggle: the notation on/off
//   toggle, drawn from six pictures (on/off × normal, pressed, and inactive
//   while its window is not the main window).
//
// Threads: main thread only. Ownership: the widget tree owns the views; the
// split view's target is not owned.
#pragma once

#include "platform/ui/controls/Control.h"
#include "platform/ui/responder/Responder.h"
#include "ui/songview/SongViewLanes.h"

#include <QSplitter>
#include <QSplitterHandle>

#include <string>

namespace orvo::lanes {

class OrvoNotationSplitView final : public QSplitter, public ui::ActionSender {
public:
    static constexpr int kDividerThickness = 18;
    static constexpr double kActionThreshold = 10; // points
    static constexpr double kHandleInset = 6;      // the picture's distance from the divider's bottom

    explicit OrvoNotationSplitView(QWidget* parent = nullptr);

    const ui::Action& openAction() const { return openAction_; }
    void setOpenAction(ui::Action a) { openAction_ = std::move(a); }
    const ui::Action& closeAction() const { return closeAction_; }
    void setCloseAction(ui::Action a) { closeAction_ = std::move(a); }
    const ui::Action& invokeAction() const { return invokeAction_; }
    void setInvokeAction(ui::Action a) { invokeAction_ = std::move(a); }
    // Held weakly: once the target is gone nothing is sent.
    ui::Responder* target() const { return target_.get(); }
    void setTarget(ui::Responder* target) {
        target_.reset(target);
        hasTarget_ = target != nullptr;
    }

    // The divider gesture, `dy` the pointer's rise since the press (points,
    // up positive).
    void dividerDragged(double dy);
    void dividerDoubleClicked();

protected:
    QSplitterHandle* createHandle() override;

private:
    void send(const ui::Action& action);
    ui::Action openAction_, closeAction_, invokeAction_;
    ui::WeakResponder target_;
    bool hasTarget_ = false;
};

class OrvoNotationBackgroundView final : public songview::SongViewLane {
public:
    static constexpr double kIntrinsicHeight = 215;
    explicit OrvoNotationBackgroundView(ui::View* superview = nullptr);
    QSize sizeHint() const override { return QSize(-1, int(kIntrinsicHeight)); }
    void drawRect(ui::Rect dirtyRect) override;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watchParent();
    void stayBehind();
    QWidget* watchedParent_ = nullptr;
};

// Picks and draws the toggle's picture.
class OrvoNotationButtonCell {
public:
    static std::string pictureName(bool on, bool highlighted, bool windowIsMain);
    // The picture whole, at its own size, from the view's origin (top-left).
    static void drawBezel(ui::GraphicsContext& ctx, const ui::View& controlView, bool on, bool highlighted);
};

// The notation toggle: a press highlights it, a release inside flips it and
// sends its action.
class OrvoNotationToggle final : public ui::Control {
public:
    explicit OrvoNotationToggle(ui::Rect frame = ui::makeRect(0, 0, 32, 22), ui::View* superview = nullptr);
    bool isOn() const { return intValue() != 0; }
    bool isHighlighted() const { return highlighted_; }
    void drawRect(ui::Rect dirtyRect) override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool highlighted_ = false;
};

// Puts the notation background in the song view's lane factory in place of
// its placeholder.
void registerNotationBackground(songview::SongViewLaneFactory& factory);

} // namespace orvo::lanes
