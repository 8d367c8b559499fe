// A delegate that writes down the scrubber's reports, and mouse gestures
// sent straight to a widget.
#pragma once

#include "ui/window/strip/WaveformScrubberViewController.h"

#include <QApplication>
#include <QMouseEvent>

#include <string>
#include <vector>

namespace orvo::window::test {

// All reports go into one list as short strings, so a test can compare both the kinds and their
// order in a single check.
class RecordingScrubberDelegate final : public WaveformScrubberViewControllerDelegate {
public:
    std::vector<std::string> log;
    void didSeekToPosition(double p, WaveformScrubberViewController&) override { log.push_back("seek " + fraction(p)); }
    void didSeekToStartIn(WaveformScrubberViewController&) override { log.push_back("start"); }
    void didSeekToEndIn(WaveformScrubberViewController&) override { log.push_back("end"); }
    void didScrubToPosition(double p, WaveformScrubberViewController&) override { log.push_back("scrub " + fraction(p)); }
    void didBeginScrubbingIn(WaveformScrubberViewController&) override { log.push_back("begin"); }
    // Written as "finish" because "end" already stands for a seek to the end.
    void didEndScrubbingIn(WaveformScrubberViewController&) override { log.push_back("finish"); }

private:
    // Two decimals keep the log comparable despite pixel rounding: 0.4017 is written as "0.40".
    static std::string fraction(double p) {
        char text[16];
        std::snprintf(text, sizeof text, "%.2f", p);
        return text;
    }
};

inline void sendMouse(QWidget* widget, QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
    // A move has no button that caused it, so it passes NoButton; the buttons held down travel
    // separately in `buttons`.
    QMouseEvent event(type, at, widget->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      buttons, Qt::NoModifier);
    // Delivery is synchronous, so the delegate's log is complete when this returns.
    QApplication::sendEvent(widget, &event);
}

inline void click(QWidget* widget, QPointF at) {
    sendMouse(widget, QEvent::MouseButtonPress, at, Qt::LeftButton);
    sendMouse(widget, QEvent::MouseButtonRelease, at, Qt::NoButton);
}

// Press at the first point, move through the others, release at the last.
inline void drag(QWidget* widget, const std::vector<QPointF>& points) {
    // `points` must not be empty. With a single point the loop below sends no moves and the
    // gesture is a plain click.
    sendMouse(widget, QEvent::MouseButtonPress, points.front(), Qt::LeftButton);
    for (std::size_t i = 1; i < points.size(); ++i) sendMouse(widget, QEvent::MouseMove, points[i], Qt::LeftButton);
    sendMouse(widget, QEvent::MouseButtonRelease, points.back(), Qt::NoButton);
}

} // namespace orvo::window::test
