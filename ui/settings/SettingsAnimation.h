// Eased moves and fades of views on the shared Animator clock: 0.25 s,
// ease-out. A view that is not visible on screen (or an animation asked for
// with no time to run) gets its end state at once. A timer applies the
// clock's time while something runs; tests set the clock and call tick().
//
// Main thread only. The animated views are held weakly.
#pragma once

#include "platform/ui/views/View.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <vector>

namespace orvo::ui {

class SettingsAnimation : public QObject {
public:
    static constexpr double kDuration = 0.25;
    explicit SettingsAnimation(QObject* parent = nullptr);

    // Moves `view` to `frame` and `alpha`; replaces a running move of it.
    void animate(View* view, Rect frame, double alpha = 1);
    // Applies the clock's current time; finished moves end.
    void tick();
    bool isRunning() const { return !items_.empty(); }
    // The ease-out curve, t in 0…1.
    static double easeOut(double t);

private:
    struct Item {
        QPointer<View> view;
        Rect from, to;
        double alphaFrom = 1, alphaTo = 1;
        double start = 0;
    };
    std::vector<Item> items_;
    QTimer timer_;
};

} // namespace orvo::ui
