// A split view with one collapsible pane whose width animates (the document
// window's effects pane).
//
// Over QSplitter. One pane may be marked collapsible: it collapses by
// setPaneCollapsed or by a double click on its divider, and only it may be
// dragged to zero. Collapsing animates the pane's extent (width, or height
// for a vertical split) to 0; expanding animates it to its remembered extent
// (the extent it had at rest when last collapsed, or its size hint). The
// neighbouring pane takes up the difference. A collapsed pane keeps
// QSplitter's collapsed state (size 0, not hidden), so its divider stays at
// the edge where it can be double-clicked or dragged open again (a hidden
// pane would take its divider with it); a pane someone hid is shown when it
// expands. isPaneCollapsed() is what the owner reads, and is true from the
// start of a collapse until the start of an expansion. A pane's minimum size is honoured by QSplitter, so a pane with
// a minimum width snaps the last stretch; plain panes animate smoothly.
//
// Animation time comes from a Clock (Clock::shared() unless one is set):
// a QTimer calls advanceAnimation() about 60 times a second while an
// animation runs; tests install a ManualClock, step it and call
// advanceAnimation() themselves. The completion runs once the pane reached
// its extent (a new request first finishes the previous one's completion
// with the pane where it is). Resize observers hear of every change of the
// panes' sizes or visibility: user drags, animation steps, collapse/expand.
// Main thread only.
#pragma once

#include <QSplitter>

#include <functional>
#include <map>

class QTimer;

namespace orvo::ui {

class Clock;

class SplitView : public QSplitter {
public:
    explicit SplitView(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);
    ~SplitView() override;

    // The pane that may collapse (-1: none).
    void setCollapsiblePane(int index);
    int collapsiblePane() const { return collapsible_; }

    // Collapsed = at extent 0 or hidden, or animating towards collapse.
    bool isPaneCollapsed() const;
    void setPaneCollapsed(bool collapsed, bool animated, std::function<void()> completion = {});
    // The collapsible pane's current extent in pixels.
    int paneExtent() const;
    // The extent expanding goes to.
    int expandedExtent() const;
    void setExpandedExtent(int extent) { expandedExtent_ = extent; }

    double animationDuration() const { return duration_; }
    void setAnimationDuration(double seconds) { duration_ = seconds; }
    // Not owned; null = Clock::shared().
    void setAnimationClock(Clock* clock) { clock_ = clock; }
    bool isAnimating() const { return animating_; }
    // Moves a running animation to the clock's time (ease in-out).
    void advanceAnimation();

    using ResizeObserver = std::function<void()>;
    int addResizeObserver(ResizeObserver observer);
    void removeResizeObserver(int id);

protected:
    QSplitterHandle* createHandle() override;

private:
    friend class SplitViewHandle;
    double now() const;
    void setPaneExtent(int extent);
    void finishAnimation();
    void notifyResized();
    int neighbour() const;

    int collapsible_ = -1;
    int expandedExtent_ = -1;
    double duration_ = 0.25;
    Clock* clock_ = nullptr;
    bool animating_ = false;
    bool collapsing_ = false;
    double startTime_ = 0;
    int fromExtent_ = 0, toExtent_ = 0;
    std::function<void()> completion_;
    QTimer* timer_;
    std::map<int, ResizeObserver> observers_;
    int nextObserver_ = 1;
};

} // namespace orvo::ui
