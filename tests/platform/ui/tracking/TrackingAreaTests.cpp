/*
 * Sends synthetic Qt enter, move and leave events to views and checks which of them a tracking
 * area reports, and at which window position. The area turns the events into callbacks, which a
 * Recorder writes down as short strings such as "enter 20,10". Qt positions run down from the
 * view's top, while the reported ones run up from the window's bottom, so the expected values are
 * converted. One test varies which window is key, the other varies the rectangle and the view's
 * orientation.
 */
#include "platform/ui/responder/Responder.h"
#include "platform/ui/responder/Window.h"
#include "platform/ui/tracking/Clock.h"
#include "platform/ui/tracking/TrackingArea.h"
#include "platform/ui/views/View.h"

#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace orvo::ui;

namespace {

struct Recorder {
    // The callbacks keep a pointer to this recorder, so it has to outlive the area or at least the
    // last event sent to it.
    void attach(TrackingArea& area) {
        area.mouseEntered = [this](const MouseEvent& e) { add("enter", e); };
        area.mouseExited = [this](const MouseEvent& e) { add("exit", e); };
        area.mouseMoved = [this](const MouseEvent& e) { add("move", e); };
    }
    void add(const char* what, const MouseEvent& e) {
        log.push_back(std::string(what) + " " + std::to_string(int(e.locationInWindow.x)) + "," +
                      std::to_string(int(e.locationInWindow.y)));
        times.push_back(e.timestamp);
    }
    // Empties the log so that the next check sees new entries alone; times is kept, which is why
    // it can still be read afterwards.
    std::vector<std::string> take() { return std::exchange(log, {}); }
    std::vector<std::string> log;
    std::vector<double> times;
};

void enter(QWidget* w, QPointF p) {
    QEnterEvent e(p, w->mapTo(w->window(), p), w->mapToGlobal(p));
    QApplication::sendEvent(w, &e);
}
void move(QWidget* w, QPointF p) {
    QMouseEvent e(QEvent::MouseMove, p, w->mapToGlobal(p), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}
void leave(QWidget* w) {
    QEvent e(QEvent::Leave);
    QApplication::sendEvent(w, &e);
}

class FlippedView : public View {
public:
    using View::View;
    bool isFlipped() const override { return true; }
};

// Clears the process-wide key window override on scope exit, also when an assertion ends a test
// early. Declare it after the window it names, so the override is gone before that window is.
struct Pin {
    explicit Pin(QWidget* w) { Application::setKeyWindowOverride(w); }
    ~Pin() { Application::setKeyWindowOverride(nullptr); }
};

} // namespace

// A 200 × 100 window; the view is 100 × 50 at the window's bottom left (y-up).
struct TrackingFixture : ::testing::Test {
    TrackingFixture() {
        window.setContentView(content);
        window.show();
        QApplication::processEvents();
    }
    ~TrackingFixture() override = default;
    // Handed to none of the objects below, yet events are expected to carry its time, 3.5.
    ManualClock clock{3.5};
    Window window{{200, 100}};
    View* content = new View(makeRect(0, 0, 200, 100));
    // Takes content as its superview, so it must stay declared after it.
    View* view = new View(makeRect(0, 0, 100, 50), content);
    Recorder rec;
};

TEST_F(TrackingFixture, KeyWindowOnlyAreasFollowTheWindowsKeyState) {
    Window other;
    Pin pin(&other);
    // The empty rectangle does not matter with kInVisibleRect: the area follows the visible part
    // of the view.
    TrackingArea area(view, {}, TrackingArea::kMouseEnteredAndExited | TrackingArea::kMouseMoved |
                                    TrackingArea::kActiveInKeyWindow | TrackingArea::kInVisibleRect);
    rec.attach(area);
    enter(view, {10, 40});
    move(view, {20, 40});
    EXPECT_TRUE(rec.take().empty()); // another window is key

    Application::setKeyWindowOverride(&window); // becomes key with the pointer inside
    move(view, {30, 45});
    // The enter is reported for the last position seen before the window became key: Qt y 40 in a
    // view 50 high gives 50 − 40 = 10. The move to y 45 then gives 5.
    EXPECT_EQ(rec.take(), (std::vector<std::string>{"enter 20,10", "move 30,5"}));
    EXPECT_EQ(rec.times.back(), 3.5);
    EXPECT_TRUE(area.isMouseInside());

    Application::setKeyWindowOverride(&other); // resigns key: exit
    leave(view);                                // no second exit
    Application::setKeyWindowOverride(&window); // pointer gone: no enter
    EXPECT_EQ(rec.take(), (std::vector<std::string>{"exit 30,5"}));

    enter(view, {1, 1});
    view->hide(); // hidden under the pointer: exit
    EXPECT_EQ(rec.take(), (std::vector<std::string>{"enter 1,49", "exit 1,49"}));
}

TEST_F(TrackingFixture, RectangleAreasReportCrossingsOfTheirRectangle) {
    // The rectangle x 40..60, y 10..30 of the view: y-up for a plain view,
    // y-down for a flipped one.
    auto* flipped = new FlippedView(makeRect(100, 0, 100, 50), content);
    struct Case {
        View* v;
        double insideY;  // Qt y inside the rectangle
        double outsideY; // Qt y outside it
    };
    // In the plain view Qt y 30 is 20 from the bottom, inside 10..30, and 5 is 45 from it,
    // outside. The flipped view uses Qt y as it stands, so 15 is inside; read the other way up it
    // would be 35 and miss.
    for (const Case& c : {Case{view, 30, 5}, Case{flipped, 15, 45}}) {
        SCOPED_TRACE(c.v == view ? "plain" : "flipped");
        auto* area = new TrackingArea(c.v, makeRect(40, 10, 20, 20),
                                      TrackingArea::kMouseEnteredAndExited | TrackingArea::kActiveAlways);
        Recorder r;
        r.attach(*area);
        // Enters the view but not the rectangle, since x is 5; the next move has a fitting x but a
        // wrong y. Neither may be reported.
        enter(c.v, {5, c.insideY});
        move(c.v, {50, c.outsideY});
        move(c.v, {50, c.insideY});
        move(c.v, {55, c.insideY}); // moves not asked for
        move(c.v, {70, c.insideY});
        leave(c.v);
        const int x0 = c.v == view ? 0 : 100;
        // Both views start 50 below the window's top, so the plain case gives 100 − 30 − 50 = 20
        // and the flipped one 100 − 15 − 50 = 35.
        const int wy = int(100 - c.insideY - (c.v == view ? 50 : 50));
        EXPECT_EQ(r.log, (std::vector<std::string>{"enter " + std::to_string(x0 + 50) + "," + std::to_string(wy),
                                                    "exit " + std::to_string(x0 + 70) + "," + std::to_string(wy)}));
        // Goes before r leaves scope, because the area's callbacks point to r.
        delete area;
    }
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
