/*
 * Moves and fades views in timed steps. animate records where a view starts and when; tick works
 * out each view's state from the elapsed time, so late or uneven ticks change the smoothness but
 * not the duration. The timer runs until a tick leaves no items.
 */
#include "ui/settings/SettingsAnimation.h"

#include "platform/ui/layers/Layer.h"

#include <algorithm>

namespace orvo::ui {

SettingsAnimation::SettingsAnimation(QObject* parent) : QObject(parent) {
    timer_.setInterval(16);
    connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
}

double SettingsAnimation::easeOut(double t) {
    t = std::clamp(t, 0.0, 1.0);
    // Fast at first, then slowing: halfway through the time, 0.75 of the way is covered.
    return 1 - (1 - t) * (1 - t);
}

void SettingsAnimation::animate(View* view, Rect frame, double alpha) {
    if (!view) return;
    // The new move starts from the view's present state, so replacing one midway causes no jump.
    items_.erase(std::remove_if(items_.begin(), items_.end(), [view](const Item& i) { return i.view == view; }),
                 items_.end());
    if (!view->isVisible() || (view->frame() == frame && view->alphaValue() == alpha)) {
        view->setFrame(frame);
        view->setAlphaValue(alpha);
        return;
    }
    items_.push_back({view, view->frame(), frame, view->alphaValue(), alpha, Animator::shared().currentTime()});
    if (!timer_.isActive()) timer_.start();
}

void SettingsAnimation::tick() {
    const double now = Animator::shared().currentTime();
    auto lerp = [](double a, double b, double f) { return a + (b - a) * f; };
    std::vector<Item> running;
    for (const Item& i : items_) {
        // The view was deleted during its move; its item is dropped.
        if (!i.view) continue;
        const double t = (now - i.start) / kDuration;
        const double f = easeOut(t);
        i.view->setFrame(makeRect(lerp(i.from.minX(), i.to.minX(), f), lerp(i.from.minY(), i.to.minY(), f),
                                  lerp(i.from.width(), i.to.width(), f), lerp(i.from.height(), i.to.height(), f)));
        i.view->setAlphaValue(lerp(i.alphaFrom, i.alphaTo, f));
        if (t < 1) running.push_back(i);
    }
    items_ = std::move(running);
    if (items_.empty()) timer_.stop();
}

} // namespace orvo::ui
