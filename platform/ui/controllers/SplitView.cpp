/*
 * A splitter in which one chosen pane can fold to zero and come back, at once or animated.
 * setPaneCollapsed records start, target and completion; timer ticks then drive advanceAnimation,
 * which moves space between the pane and one neighbour until finishAnimation reports the end.
 * Resize observers hear of user drags and of animation steps alike. The index from
 * setCollapsiblePane has to be set first, as the pane methods depend on it.
 */
#include "platform/ui/controllers/SplitView.h"

#include "platform/ui/tracking/Clock.h"

#include <QMouseEvent>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <utility>

namespace orvo::ui {

class SplitViewHandle : public QSplitterHandle {
public:
    SplitViewHandle(Qt::Orientation o, SplitView* parent) : QSplitterHandle(o, parent), split_(parent) {}

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        const int c = split_->collapsible_;
        if (c < 0 || event->button() != Qt::LeftButton) return;
        // A handle sits before the widget of the same index.
        const int index = split_->indexOf(this);
        // Accepts the handles on both sides of the pane: for pane 1 these are handles 1 and 2.
        if (index != c && index != c + 1) return;
        split_->setPaneCollapsed(!split_->isPaneCollapsed(), true);
    }

private:
    SplitView* split_;
};

SplitView::SplitView(Qt::Orientation orientation, QWidget* parent) : QSplitter(orientation, parent) {
    setChildrenCollapsible(false);
    timer_ = new QTimer(this);
    // Ticks only pace the steps; progress is read from the clock, so a late tick jumps ahead
    // instead of stretching the animation.
    timer_->setInterval(16);
    QObject::connect(timer_, &QTimer::timeout, this, [this] { advanceAnimation(); });
    QObject::connect(this, &QSplitter::splitterMoved, this, [this](int, int) {
        if (!animating_) notifyResized();
    });
}

SplitView::~SplitView() {
    timer_->stop();
    observers_.clear();
}

QSplitterHandle* SplitView::createHandle() { return new SplitViewHandle(orientation(), this); }

void SplitView::setCollapsiblePane(int index) {
    if (collapsible_ >= 0 && collapsible_ < count()) setCollapsible(collapsible_, false);
    collapsible_ = index;
    for (int i = 0; i < count(); ++i) setCollapsible(i, i == index);
}

bool SplitView::isPaneCollapsed() const {
    QWidget* pane = widget(collapsible_);
    if (!pane) return false;
    // While moving, the answer is where the pane is heading, so a double-click midway reverses it.
    if (animating_) return collapsing_;
    return pane->isHidden() || paneExtent() == 0;
}

int SplitView::paneExtent() const {
    QWidget* pane = widget(collapsible_);
    if (!pane || pane->isHidden()) return 0;
    const QList<int> s = sizes();
    return collapsible_ < s.size() ? s[collapsible_] : 0;
}

int SplitView::expandedExtent() const {
    if (expandedExtent_ > 0) return expandedExtent_;
    QWidget* pane = widget(collapsible_);
    if (!pane) return 0;
    const QSize hint = pane->sizeHint();
    // A widget without a layout can give a hint of -1; the minimum of 1 keeps the expanded target
    // above zero.
    return std::max(1, orientation() == Qt::Horizontal ? hint.width() : hint.height());
}

int SplitView::neighbour() const {
    for (int i = collapsible_ - 1; i >= 0; --i)
        if (!widget(i)->isHidden()) return i;
    for (int i = collapsible_ + 1; i < count(); ++i)
        if (!widget(i)->isHidden()) return i;
    return -1;
}

void SplitView::setPaneExtent(int extent) {
    QList<int> s = sizes();
    const int n = neighbour();
    if (collapsible_ >= s.size()) return;
    // What the pane gives up goes to the neighbour: with sizes 300, 200, 500, folding pane 1 gives
    // delta -200 and 500, 0, 500, so the total stays 1000.
    const int delta = extent - s[collapsible_];
    s[collapsible_] = extent;
    if (n >= 0) s[n] = std::max(0, s[n] - delta);
    setSizes(s);
}

double SplitView::now() const { return clock_ ? clock_->now() : Clock::shared().now(); }

void SplitView::setPaneCollapsed(bool collapsed, bool animated, std::function<void()> completion) {
    QWidget* pane = widget(collapsible_);
    if (!pane) {
        if (completion) completion();
        return;
    }
    // Remembered for the width check below: a pane of 200 caught at 80 while folding would
    // otherwise reopen to 80.
    const bool interrupted = animating_;
    if (animating_) {
        // The previous request ends where the pane is now.
        animating_ = false;
        timer_->stop();
        if (auto done = std::exchange(completion_, nullptr)) done();
    }
    const int current = paneExtent();
    // Only a pane at rest sets the width to come back to.
    if (collapsed && current > 0 && !interrupted) expandedExtent_ = current;
    const int target = collapsed ? 0 : expandedExtent();
    // Shown at zero first, so that the pane grows from nothing instead of appearing at its old
    // size.
    if (!collapsed && pane->isHidden()) {
        pane->show();
        setPaneExtent(0);
    }
    collapsing_ = collapsed;
    completion_ = std::move(completion);
    fromExtent_ = collapsed ? current : paneExtent();
    toExtent_ = target;
    // With nothing to animate, observers and the completion still run, before this call returns.
    if (!animated || duration_ <= 0 || fromExtent_ == toExtent_) {
        setPaneExtent(target);
        finishAnimation();
        return;
    }
    animating_ = true;
    startTime_ = now();
    timer_->start();
    notifyResized();
}

void SplitView::advanceAnimation() {
    if (!animating_) return;
    const double t = std::clamp((now() - startTime_) / duration_, 0.0, 1.0);
    // Slow at both ends: t 0.25 gives 0.125 and t 0.75 gives 0.875, so a pane folding from 200
    // stands at 175 after a quarter of the time.
    const double eased = t < 0.5 ? 2 * t * t : 1 - std::pow(-2 * t + 2, 2) / 2;
    setPaneExtent(int(std::lround(fromExtent_ + (toExtent_ - fromExtent_) * eased)));
    if (t >= 1.0) finishAnimation();
    else notifyResized();
}

void SplitView::finishAnimation() {
    animating_ = false;
    timer_->stop();
    notifyResized();
    // The slot is emptied before the call, so the completion can start a new animation with its
    // own completion.
    if (auto done = std::exchange(completion_, nullptr)) done();
}

int SplitView::addResizeObserver(ResizeObserver observer) {
    const int id = nextObserver_++;
    observers_[id] = std::move(observer);
    return id;
}

void SplitView::removeResizeObserver(int id) { observers_.erase(id); }

void SplitView::notifyResized() {
    // Iterating a copy lets observers add or remove others; the count check skips one removed
    // earlier in the same round.
    auto copy = observers_;
    for (auto& [id, fn] : copy)
        if (observers_.count(id)) fn();
}

} // namespace orvo::ui
