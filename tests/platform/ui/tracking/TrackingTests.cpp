/*
 * Checks drag sessions, cursor zones and gesture recognizers by feeding them input and comparing
 * what their callbacks report. A drag session receives its events either from a scripted source,
 * which moves a manual clock along, or from a feeder that translates a widget's Qt events. A
 * Recorder turns the session's callbacks into text with time and location, so order, timing and
 * coordinates are compared together. Apart from one test of the real timer, the drag tests run on
 * manual time and do not depend on the machine's speed. Cursor zones and recognizers are attached
 * to a plain widget and react to events sent to it.
 */
#include "platform/ui/tracking/CursorZones.h"
#include "platform/ui/tracking/DragSession.h"
#include "platform/ui/tracking/GestureRecognizers.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

#include <gtest/gtest.h>

using namespace orvo::ui;

namespace {

// Records what a drag loop saw, as a lane would act on it.
struct Recorder {
    std::vector<std::string> log;
    DragSession::Outcome outcome = DragSession::Outcome::None;
    bool startsPeriodic = true;
    // Set by the test after the session is built, since the session needs the handler first. It
    // must be set before a press when startsPeriodic is true, because began uses it.
    DragSession* session = nullptr;

    // Times are rounded to three decimals, so the log cannot tell 0.2 from 0.2000001; the click
    // threshold is therefore checked through outcome.
    static std::string at(const char* what, const TrackingEvent& e) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "%s %.3f (%g,%g)", what, e.timestamp, e.location.x, e.location.y);
        return buf;
    }
    // The callbacks capture this recorder, so it is declared before the session and outlives it.
    DragSession::Handler handler() {
        DragSession::Handler h;
        h.began = [this](const TrackingEvent& e) {
            log.push_back(at("down", e));
            if (startsPeriodic) session->startPeriodicEvents(); // 0.125 s delay and period
        };
        h.dragged = [this](const TrackingEvent& e) { log.push_back(at("drag", e)); };
        h.periodic = [this](const TrackingEvent& e) { log.push_back(at("periodic", e)); };
        h.keyUp = [this](const TrackingEvent& e) { log.push_back("key " + std::to_string(e.keyCode)); };
        h.ended = [this](const TrackingEvent& e, DragSession::Outcome o) {
            outcome = o;
            log.push_back(at(o == DragSession::Outcome::Click ? "click" : "drag end", e));
        };
        // A cancel arrives here and not through ended, so the outcome has to be recorded in both
        // places.
        h.cancelled = [this](const TrackingEvent& e) {
            outcome = DragSession::Outcome::Cancelled;
            log.push_back(at("cancel", e));
        };
        return h;
    }
};

} // namespace

TEST(DragSession, ScriptedPressPeriodicDragReleaseWithAManualClock) {
    ManualClock clock(10.0);
    Recorder r;
    DragSession session(r.handler(), clock);
    r.session = &session;
    // Drives session and clock together; its times are absolute readings of the clock, not
    // durations.
    ScriptedEventSource source(session, clock);

    // With 0.125 s as delay and period, events fall due at 10.125, 10.250 and 10.375. The next
    // would be at 10.500, after the release at 10.45, so three are expected.
    source.press({5, 5}, 10.0);
    source.drag({8, 5}, 10.1);
    source.wait(10.3);           // two periodic events on the way
    source.drag({20, 6}, 10.32);
    source.release({21, 6}, 10.45); // one more periodic at 10.375 before the release
    EXPECT_EQ(r.log, (std::vector<std::string>{
                         "down 10.000 (5,5)",
                         "drag 10.100 (8,5)",
                         "periodic 10.125 (8,5)",   // last known location
                         "periodic 10.250 (8,5)",
                         "drag 10.320 (20,6)",
                         "periodic 10.375 (20,6)",
                         "drag end 10.450 (21,6)",
                     }));
    EXPECT_EQ(session.state(), DragSession::State::Ended);
    EXPECT_EQ(session.outcome(), DragSession::Outcome::Drag);
    // Nothing after the end.
    source.wait(12.0);
    // The wait passes many more due times and this drag has no press before it; the log must stay
    // at its seven entries.
    source.drag({1, 1}, 12.1);
    EXPECT_EQ(r.log.size(), 7u);
}

TEST(DragSession, ClickVersusDragIsDecidedAtTwoTenthsOfASecond) {
    struct Case {
        double releaseAfter;
        DragSession::Outcome expected;
    };
    // The threshold is the single-precision 0.2 (0.20000000298 s): a release
    // at exactly 0.2 s still counts as a click.
    const Case cases[] = {
        {0.0, DragSession::Outcome::Click},      {0.1, DragSession::Outcome::Click},
        {0.199, DragSession::Outcome::Click},    {0.2, DragSession::Outcome::Click},
        {0.2000001, DragSession::Outcome::Drag}, {0.25, DragSession::Outcome::Drag},
        {3.0, DragSession::Outcome::Drag},
    };
    // Press and release share one location, so time alone decides the outcome.
    for (const Case& c : cases) {
        ManualClock clock(100.0);
        Recorder r;
        r.startsPeriodic = false;
        DragSession session(r.handler(), clock);
        r.session = &session;
        ScriptedEventSource source(session, clock);
        source.press({0, 0}, 100.0);
        // Adding to 100.0 costs precision: 100.2 − 100.0 comes out a few 1e-15 above 0.2. That is
        // still below the threshold, which lies about 3e-9 above 0.2, whereas 0.2000001 is beyond
        // it.
        source.release({0, 0}, 100.0 + c.releaseAfter);
        EXPECT_EQ(r.outcome, c.expected) << "release after " << c.releaseAfter << " s";
    }
    EXPECT_TRUE(isClickDuration(0.2));
    EXPECT_FALSE(isClickDuration(0.2000001));
}

TEST(DragSession, EscapeOnKeyUpCancelsAndOtherKeysDoNot) {
    ManualClock clock;
    Recorder r;
    DragSession session(r.handler(), clock);
    r.session = &session;
    ScriptedEventSource source(session, clock);
    source.press({1, 2}, 0.0);
    source.keyUp(kKeyCodeSpace, 0.05);
    source.drag({3, 2}, 0.1);
    // Ends the session through cancelled, so no "key" entry appears for Escape, unlike for the
    // space key. The periodic event due at 0.125 came before it; the one due at 0.250 must not
    // come.
    source.keyUp(kKeyCodeEscape, 0.2);
    source.release({3, 2}, 0.3); // after the cancel: ignored
    source.wait(1.0);
    EXPECT_EQ(r.log, (std::vector<std::string>{"down 0.000 (1,2)", "key 49", "drag 0.100 (3,2)",
                                               "periodic 0.125 (3,2)", "cancel 0.200 (3,2)"}));
    EXPECT_EQ(session.outcome(), DragSession::Outcome::Cancelled);
    EXPECT_FALSE(session.periodicEventsRunning());
    // A new press starts a new session.
    source.press({9, 9}, 2.0);
    // 0.1 s after the press, hence a click: the earlier cancel leaves no trace in the new outcome.
    source.release({9, 9}, 2.1);
    EXPECT_EQ(session.outcome(), DragSession::Outcome::Click);
}

TEST(DragSession, QtFeederTurnsWidgetEventsIntoSessionEvents) {
    ManualClock clock(50.0);
    Recorder r;
    r.startsPeriodic = false;
    DragSession session(r.handler(), clock);
    r.session = &session;
    QWidget widget;
    widget.resize(100, 40);
    QtDragFeeder feeder(session, &widget, /*flipped*/ false, clock);
    // This location is already y-up and is logged unchanged; the feeder converts just the Qt
    // events that follow.
    feeder.begin({TrackingEvent::Type::MouseDown, {10, 30}, 0, kKeyCodeUnknown, 1, clock.now()});

    // The events are stamped from this clock, so it has to be set before each one is sent.
    clock.set(50.1);
    QMouseEvent move(QEvent::MouseMove, QPointF(20, 15), QPointF(20, 15), Qt::NoButton, Qt::LeftButton,
                     Qt::ShiftModifier);
    QApplication::sendEvent(&widget, &move);
    clock.set(50.5);
    QMouseEvent up(QEvent::MouseButtonRelease, QPointF(25, 15), QPointF(25, 15), Qt::LeftButton, Qt::NoButton,
                   Qt::NoModifier);
    QApplication::sendEvent(&widget, &up);
    // y-up locations: 40 − 15 = 25.
    EXPECT_EQ(r.log, (std::vector<std::string>{"down 50.000 (10,30)", "drag 50.100 (20,25)", "drag end 50.500 (25,25)"}));
    EXPECT_EQ(r.outcome, DragSession::Outcome::Drag);

    // Escape released while tracking cancels.
    r.log.clear();
    clock.set(60.0);
    feeder.begin({TrackingEvent::Type::MouseDown, {1, 1}, 0, kKeyCodeUnknown, 1, clock.now()});
    QKeyEvent esc(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
    // Goes to the widget with the keyboard focus if there is one, as a real key would, and
    // otherwise to the tracked widget.
    QApplication::sendEvent(QApplication::focusWidget() ? QApplication::focusWidget() : &widget, &esc);
    EXPECT_EQ(r.outcome, DragSession::Outcome::Cancelled);
}

TEST(DragSession, QtFeederDeliversPeriodicEventsFromItsTimer) {
    // Real time: only the wiring is checked (an event arrives, never early).
    Clock& clock = Clock::shared();
    std::vector<double> periodic;
    DragSession* sessionPtr = nullptr;
    DragSession::Handler h;
    // Captures sessionPtr by reference, because the session does not exist yet; it is assigned
    // before begin() triggers this callback.
    h.began = [&](const TrackingEvent&) { sessionPtr->startPeriodicEvents(0.05, 0.05); };
    h.periodic = [&](const TrackingEvent& e) { periodic.push_back(e.timestamp); };
    DragSession session(h, clock);
    sessionPtr = &session;
    QWidget widget;
    QtDragFeeder feeder(session, &widget, false, clock);
    const double start = clock.now();
    feeder.begin({TrackingEvent::Type::MouseDown, {0, 0}, 0, kKeyCodeUnknown, 1, start});
    // Gives up after 5 s, so a timer that does not fire fails the assertion below instead of
    // hanging the run.
    while (periodic.size() < 2 && clock.now() - start < 5.0)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ASSERT_GE(periodic.size(), 2u);
    // Stamped with due times: 0.05 s after the start (which began just after
    // `start`), then exactly one period apart.
    EXPECT_NEAR(periodic[0] - start, 0.05, 0.01);
    // Such a tight tolerance holds because the stamps are due times: a late timer delays delivery
    // but does not shift them.
    EXPECT_NEAR(periodic[1] - periodic[0], 0.05, 1e-9);
    EXPECT_GE(clock.now(), periodic[1]);
}

TEST(CursorZones, LaterZonesWinAndInvalidationRebuilds) {
    QWidget widget;
    widget.resize(200, 100);
    CursorZones zones(&widget);
    int rebuilds = 0;
    double handleX = 50;
    // Reads handleX by reference, so a rebuild after invalidate() places the handle at its new
    // position.
    zones.setRebuild([&](CursorZones& z) {
        ++rebuilds;
        // The wide zone is added first; added after the handle it would cover it, since the later
        // zone wins.
        z.add(makeRect(0, 0, 200, 100), CursorKind::OpenHand);
        z.add(makeRect(handleX - 3, 0, 6, 100), CursorKind::ResizeLeftRight);
    });
    EXPECT_EQ(zones.cursorAt({10, 10}), CursorKind::OpenHand);
    // The handle spans 50 − 3 to 50 + 3, so 51 is inside it.
    EXPECT_EQ(zones.cursorAt({51, 10}), CursorKind::ResizeLeftRight);
    EXPECT_EQ(zones.cursorAt({250, 10}), CursorKind::Arrow);
    // Three lookups cost one rebuild: the zones are kept until they are invalidated.
    EXPECT_EQ(rebuilds, 1);
    handleX = 120;
    zones.invalidate();
    // The handle now spans 117 to 123, so 51 falls back to the wide zone and 121 hits the handle.
    EXPECT_EQ(zones.cursorAt({51, 10}), CursorKind::OpenHand);
    EXPECT_EQ(zones.cursorAt({121, 10}), CursorKind::ResizeLeftRight);
    EXPECT_EQ(rebuilds, 2);
    // Moving the mouse sets the widget's cursor.
    QMouseEvent move(QEvent::MouseMove, QPointF(121, 50), QPointF(121, 50), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&widget, &move);
    EXPECT_EQ(widget.cursor().shape(), Qt::SizeHorCursor);

    CursorStack::push(CursorKind::ClosedHand);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::ClosedHandCursor);
    CursorStack::pop();
    CursorStack::pop(); // unbalanced pops are harmless
    EXPECT_EQ(CursorStack::depth(), 0u);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

namespace {
// Follows Qt's convention that a move names no button of its own and lists the held ones in
// buttons. A release must therefore be sent with NoButton held, as the callers do.
void mouse(QWidget& w, QEvent::Type type, QPointF at, Qt::MouseButtons buttons = Qt::LeftButton) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, at, at, button, buttons, Qt::NoModifier);
    QApplication::sendEvent(&w, &e);
}
// There is no default case, so a compiler that checks enum switches can point out a state added
// later.
const char* name(GestureRecognizer::State s) {
    switch (s) {
    case GestureRecognizer::State::Possible: return "possible";
    case GestureRecognizer::State::Began: return "began";
    case GestureRecognizer::State::Changed: return "changed";
    case GestureRecognizer::State::Ended: return "ended";
    case GestureRecognizer::State::Cancelled: return "cancelled";
    case GestureRecognizer::State::Failed: return "failed";
    }
    return "?";
}
} // namespace

// Both recognizers watch the same view and see the same events. The log records their order too:
// on release the pan reports before the click, although the click recognizer was created first.
TEST(GestureRecognizers, ClicksAndPansAreToldApart) {
    QWidget view;
    view.resize(200, 100);
    auto* click = new ClickGestureRecognizer(&view);
    auto* pan = new PanGestureRecognizer(&view);
    std::vector<std::string> log;
    click->setHandler([&](GestureRecognizer& g) { log.push_back(std::string("click ") + name(g.state())); });
    pan->setHandler([&](GestureRecognizer& g) {
        // The cast holds because this handler is set on the pan recognizer alone.
        auto* p = static_cast<PanGestureRecognizer*>(&g);
        char buf[64];
        std::snprintf(buf, sizeof buf, "pan %s (%g,%g)", name(g.state()), p->translationInView().x,
                      p->translationInView().y);
        log.push_back(buf);
    });

    // A click with a wobble below the threshold.
    mouse(view, QEvent::MouseButtonPress, {50, 50});
    mouse(view, QEvent::MouseMove, {51, 51});
    mouse(view, QEvent::MouseButtonRelease, {51, 51}, Qt::NoButton);
    // From (50,50) to (51,51) in Qt is one to the right and one down, which is (1,-1) with y up.
    // The click's location is 100 − 51 = 49 for the same reason.
    EXPECT_EQ(log, (std::vector<std::string>{"pan failed (1,-1)", "click ended"}));
    EXPECT_EQ(click->locationInView(), (Point{51, 49})); // y-up

    // A pan: begins past the threshold, changes, ends; the click fails.
    log.clear();
    mouse(view, QEvent::MouseButtonPress, {50, 50});
    // Two pixels are not enough to begin a pan, so this move leaves no entry.
    mouse(view, QEvent::MouseMove, {52, 50});
    mouse(view, QEvent::MouseMove, {60, 40});
    mouse(view, QEvent::MouseMove, {70, 40});
    mouse(view, QEvent::MouseButtonRelease, {70, 40}, Qt::NoButton);
    // Translations count from the press, not from where the pan began: (60,40) is (10,10) away
    // from (50,50), and (70,40) is (20,10).
    EXPECT_EQ(log, (std::vector<std::string>{"pan began (10,10)", "pan changed (20,10)", "pan ended (20,10)",
                                             "click failed"}));

    // Escape cancels a pan; a target/action hears about it too.
    struct Target : Responder {
        std::vector<GestureRecognizer::State> states;
        Target() {
            addActionHandler("markerDidPan:", [this](ActionSender* s) {
                states.push_back(static_cast<GestureRecognizer*>(s)->state());
            });
        }
    } target;
    // The name must match the one registered in Target's constructor, since the action is found by
    // it.
    pan->setTarget(&target, "markerDidPan:");
    log.clear();
    mouse(view, QEvent::MouseButtonPress, {10, 10});
    mouse(view, QEvent::MouseMove, {20, 10});
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&view, &esc);
    // The pan is already cancelled, so this release must not add an Ended to the two states.
    mouse(view, QEvent::MouseButtonRelease, {20, 10}, Qt::NoButton);
    EXPECT_EQ(target.states, (std::vector<GestureRecognizer::State>{GestureRecognizer::State::Began,
                                                                     GestureRecognizer::State::Cancelled}));
    // A release outside the view is no click.
    log.clear();
    mouse(view, QEvent::MouseButtonPress, {199, 50});
    // Two pixels from the press, too short for a pan, but x 201 lies outside the 200 wide view;
    // the place, not the distance, makes the click fail.
    mouse(view, QEvent::MouseButtonRelease, {201, 50}, Qt::NoButton);
    EXPECT_EQ(log.back(), "click failed");
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Widgets, cursors and the feeder's timer need the application object, so it is created before
    // the tests run.
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
