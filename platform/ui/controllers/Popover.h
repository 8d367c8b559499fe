// A popover: a content view shown next to a rectangle of a view, inside
// that view's window (an overlay widget raised above the window's content,
// so it needs no window manager and behaves the same offscreen).
//
// Placed on the preferred edge when the window has room there, else on the
// opposite edge, and kept inside the window. An application-defined popover
// stays until closed; a transient one also closes on a mouse press outside
// it. Closing tells the will-close observers, hides, then tells the
// did-close observers. Main thread only.
#pragma once

#include "platform/ui/views/View.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <map>

namespace orvo::ui {

class Popover : public QObject {
public:
    enum class Edge { Above, Below, Left, Right };
    enum class Behavior { ApplicationDefined, Transient };

    Popover();
    ~Popover() override;

    // The content view (the popover takes ownership).
    void setContentView(QWidget* view);
    QWidget* contentView() const { return content_.data(); }
    void setContentSize(Size size);
    Size contentSize() const { return size_; }
    void setBehavior(Behavior b) { behavior_ = b; }
    Behavior behavior() const { return behavior_; }

    // `rect` is in `view`'s coordinates (y-up unless the view is flipped).
    void showRelativeToRect(Rect rect, View* view, Edge preferredEdge);
    bool isShown() const;
    // The edge it was placed on.
    Edge shownEdge() const { return edge_; }
    void performClose();

    int onWillClose(std::function<void()> fn);
    int onDidClose(std::function<void()> fn);

    // Gap between the rectangle and the popover, in points.
    static constexpr int kGap = 6;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> content_;
    Size size_{200, 100};
    Behavior behavior_ = Behavior::ApplicationDefined;
    Edge edge_ = Edge::Above;
    bool shown_ = false;
    std::map<int, std::function<void()>> willClose_, didClose_;
    int nextId_ = 1;
};

} // namespace orvo::ui
