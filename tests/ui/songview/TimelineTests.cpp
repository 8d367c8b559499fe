// The ruler: tick and label layout in time and beats mode, what it draws,
// the scrub gesture under a manual clock, and the nil-to-NO binding rule.
#include "tests/ui/songview/LaneFakes.h"
#include "ui/songview/LaneSupport.h"
#include "ui/songview/OrvoTimelineView.h"

#include <QApplication>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <algorithm>

using namespace orvo;
using namespace orvo::songview;
using namespace orvo::songview::test;

namespace {

// Turns seconds into frames for the tests. It has to agree with the rate the playback info
// reports, or the expected labels won't match.
constexpr int64_t kRate = 44100;
constexpr double kHeight = 24;

// A view wired to fakes that the tests adjust and inspect. The default scale is 441 frames a
// point, so a second is 100 points wide. The view is declared after the fakes and is therefore
// destroyed before them.
struct Ruler {
    std::shared_ptr<FakeViewport> viewport = std::make_shared<FakeViewport>();
    std::shared_ptr<ObservablePlaybackInfo> info = std::make_shared<ObservablePlaybackInfo>();
    std::shared_ptr<FakePlaybackControl> control = std::make_shared<FakePlaybackControl>();
    std::shared_ptr<RecordingScrubDelegate> delegate = std::make_shared<RecordingScrubDelegate>();
    OrvoTimelineView view{ui::makeRect(0, 0, 1400, kHeight)};

    Ruler() {
        view.setMusicViewportManager(viewport);
        view.setPlaybackInfoManager(info);
        view.setPlaybackControl(control);
        view.setPlayheadScrubbingDelegate(delegate);
        // Links the delegate to the playback info, so that a scrub started through the delegate
        // shows up in info->isScrubbing().
        delegate->engine = info;
    }
    // Finds the first label with exactly this text, or null; the position plays no part. The
    // pointer refers into `layout` and is valid only as long as that is.
    const RulerLabel* labelNear(const RulerLayout& layout, const std::string& text) {
        auto it = std::find_if(layout.labels.begin(), layout.labels.end(),
                               [&](const RulerLabel& l) { return l.text == text; });
        return it == layout.labels.end() ? nullptr : &*it;
    }
    // The layout around frame `f` (±50 points).
    RulerLayout around(int64_t f) {
        // The window is one second wide at the default scale, so a search in the result stays
        // close to the frame asked for.
        const double x = viewport->pointFromSample(f);
        return view.layoutTimesInRect(ui::makeRect(x - 50, 0, 100, kHeight));
    }
};

TEST(TimelineRuler, EveryTenthStepIsAMajorTickWithALabel) {
    Ruler r; // 0.1 s a step, 10 points a step
    const RulerLayout layout = r.view.layoutTimesInRect(ui::makeRect(0, 0, 1000, kHeight));
    // Both ends count: 1000 points at 10 points a step give 100 intervals and 101 ticks. Likewise
    // the majors at 0, 100 … 1000 make 11 labels.
    ASSERT_EQ(layout.ticks.size(), 101u);
    for (std::size_t i = 0; i < layout.ticks.size(); ++i) {
        EXPECT_EQ(layout.ticks[i].origin.x, double(i) * 10);
        EXPECT_EQ(layout.ticks[i].height(), i % 10 == 0 ? 15.0 : 6.0) << i;
    }
    ASSERT_EQ(layout.labels.size(), 11u);
    // A label starts 2 points right of its tick.
    EXPECT_EQ(layout.labels[0], (RulerLabel{"00:00", {2, 12}}));
    EXPECT_EQ(layout.labels[1], (RulerLabel{"00:01", {102, 12}}));
}

TEST(TimelineRuler, LabelsStayExactAtAnySongLength) {
    Ruler r;
    // 59 s, an hour and more, and the last minutes of a 30-minute song.
    for (auto [seconds, text] : std::vector<std::pair<int64_t, std::string>>{
             {59, "00:59"}, {3725, "62:05"}, {1797, "29:57"}, {1799, "29:59"}, {1800, "30:00"}, {1801, "30:01"}}) {
        // Minutes don't roll over into hours: 3725 s is 62 * 60 + 5, hence "62:05". At 1801 s the
        // frame number is 79,424,100, past 2^24, where a float can no longer hold each whole
        // number.
        const RulerLayout layout = r.around(seconds * kRate);
        const RulerLabel* label = r.labelNear(layout, text);
        ASSERT_NE(label, nullptr) << text;
        EXPECT_EQ(label->at.x, r.viewport->pointFromSample(seconds * kRate) + 2);
    }
    EXPECT_EQ(timeLabelForFrame(75 * kRate, kRate), "01:15");
}

TEST(TimelineRuler, ALabelTooCloseToThePreviousOneIsSkippedItsTickKept) {
    Ruler r;
    // A step of 441 frames is 0.01 s, and ten steps make a major. At 220.5 frames a point that is
    // 20 points, so 400 points hold 21 majors.
    r.viewport->step = 441;           // majors every 0.1 s …
    r.viewport->framesPerPoint = 220.5; // … 20 points apart, closer than a label is wide
    const RulerLayout layout = r.view.layoutTimesInRect(ui::makeRect(0, 0, 400, kHeight));
    std::vector<double> majors;
    for (const ui::Rect& t : layout.ticks)
        if (t.height() == 15) majors.push_back(t.minX());
    ASSERT_EQ(majors.size(), 21u);
    // The result depends on the font, so its width is checked first. Above 20 points, a label runs
    // into the next major's; below 38, it ends before the one after that, 40 points on. Hence
    // labels at majors 0, 2 … 20, which makes 11.
    const double width = labelWidth("00:00", timeTextAttributes());
    ASSERT_GT(width, 20);
    ASSERT_LT(width, 38);
    ASSERT_EQ(layout.labels.size(), 11u); // every other one
    for (std::size_t i = 0; i < layout.labels.size(); ++i) EXPECT_EQ(layout.labels[i].at.x, majors[2 * i] + 2);
}

TEST(TimelineRuler, WithoutAStepOrASampleRateOnlyTheBackgroundIsDrawn) {
    // Each missing value is tried on a fresh ruler with the other one left intact, so either alone
    // must be enough to empty the layout.
    for (bool zeroStep : {true, false}) {
        Ruler r;
        if (zeroStep) r.viewport->step = 0;
        else r.info->rate = 0;
        EXPECT_TRUE(r.view.layoutTimesInRect(ui::makeRect(0, 0, 1400, kHeight)).ticks.empty());
        const QImage image = r.view.renderToImage();
        // With a valid step and rate these columns would hold major ticks, so white from top to
        // bottom means that none was drawn.
        for (int x : {0, 100, 700})
            for (int y = 0; y < image.height(); ++y) ASSERT_EQ(image.pixel(x, y), 0xFFFFFFFFu) << x << "," << y;
    }
}

TEST(TimelineRuler, AMajorTickColumnIsTheTickColourFor15Pixels) {
    Ruler r;
    const QImage image = r.view.renderToImage();
    const int bottom = image.height() - 1;
    // Ticks grow up from the bottom edge. The pixel just above is checked as well, so a tick that
    // is too tall fails just like one that is too short. Labels start 2 points to the right and
    // leave this column alone.
    for (int k = 0; k < 15; ++k) EXPECT_EQ(image.pixel(100, bottom - k), 0xFFAFB2B5u) << k;
    EXPECT_EQ(image.pixel(100, bottom - 15), 0xFFFFFFFFu);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(image.pixel(110, bottom - k), 0xFFAFB2B5u) << k;
    EXPECT_EQ(image.pixel(110, bottom - 6), 0xFFFFFFFFu);
    // A label was drawn right of the tick.
    bool ink = false;
    // The bottom 15 rows are left out to keep clear of the ticks. The threshold would reject them
    // as well, since the tick colour has a grey value of about 177, so only dark text counts as
    // ink.
    for (int x = 103; x < 130; ++x)
        for (int y = 0; y < image.height() - 15; ++y) ink |= qGray(image.pixel(x, y)) < 128;
    EXPECT_TRUE(ink);
}

TEST(TimelineRuler, BeatsModeNumbersBarsFromOneOverTheGeometrysEntries) {
    Ruler r;
    // Each fourth beat is a downbeat, so bars start at 0, 200, 400 and 600 points.
    for (int i = 0; i < 16; ++i) r.viewport->addBeat(int64_t(i) * 22050, i % 4 == 0); // 50 points a beat
    r.view.setDisplayBeats(true);
    // The fractions show that the query truncates to whole points: 120.7 becomes 120 and 500.9
    // becomes 500. The range then ends at 620, which takes in the beat at 600.
    const RulerLayout layout = r.view.layoutBeatsInRect(ui::makeRect(120.7, 0, 500.9, kHeight));
    ASSERT_FALSE(r.viewport->beatQueries.empty());
    EXPECT_EQ(r.viewport->beatQueries.back().location, 120u);
    EXPECT_EQ(r.viewport->beatQueries.back().length, 500u);
    // Beats at 150 … 600: downbeats at 200 (bar 2), 400 (bar 3), 600 (bar 4).
    ASSERT_EQ(layout.ticks.size(), 10u);
    for (const ui::Rect& t : layout.ticks)
        EXPECT_EQ(t.height(), int64_t(t.minX()) % 200 == 0 ? 15.0 : 6.0) << t.minX();
    ASSERT_EQ(layout.labels.size(), 3u);
    // Numbering follows the song and not the visible part: bar 1 lies left of this rectangle, so
    // the first label is "2".
    EXPECT_EQ(layout.labels[0], (RulerLabel{"2", {202, 15}}));
    EXPECT_EQ(layout.labels[2].text, "4");
    const RulerLayout first = r.view.layoutBeatsInRect(ui::makeRect(0, 0, 100, kHeight));
    ASSERT_FALSE(first.labels.empty());
    EXPECT_EQ(first.labels[0].text, "1");
}

// An object with a "displayBeatsInTimeline" that may be nil.
class BeatsSetting : public Observable {
public:
    std::optional<bool> value;
    // The change is announced on both sides of the assignment, so observers told afterwards read
    // the new value.
    void set(std::optional<bool> v) {
        willChangeValueForKey("displayBeatsInTimeline");
        value = v;
        didChangeValueForKey("displayBeatsInTimeline");
    }
    // An empty AnyValue stands for nil, and an unknown key gives the same answer as an unset
    // value.
    AnyValue valueForKey(const std::string& key) const override {
        if (key == "displayBeatsInTimeline" && value) return *value;
        return {};
    }
};

TEST(TimelineRuler, ANilDisplayBeatsBecomesNo) {
    Ruler r;
    auto setting = std::make_shared<BeatsSetting>();
    setting->value = true;
    // Binding must take over the current value at once, as the next line expects true before any
    // change is announced.
    r.view.bind("displayBeats", setting, "displayBeatsInTimeline");
    EXPECT_TRUE(r.view.displayBeats());
    setting->set(std::nullopt);
    EXPECT_FALSE(r.view.displayBeats());
    setting->set(true);
    EXPECT_TRUE(r.view.displayBeats());
    // `setting` is declared after `r` and goes out of scope first, so the binding is ended while
    // both are still in place.
    r.view.unbind("displayBeats");
}

// ------------------------------------------------------------- scrubbing

struct Scrub : ::testing::Test {
    ui::ManualClock clock;
    Ruler r;
    // Expected frames go through the same conversion as the view's; at the default scale x = 10 is
    // frame 4410.
    int64_t frameAt(double x) { return r.viewport->sampleFromPoint(x); }
};

TEST_F(Scrub, ARefusedClickNeitherSeeksNorStartsPeriodicEvents) {
    r.delegate->canScrub = [](int64_t) { return false; };
    // A refusal shows as a null session, so there is nothing that could run periodic events.
    EXPECT_EQ(r.view.beginScrubbing({10, 5}), nullptr);
    EXPECT_TRUE(r.control->seeks.empty());
    EXPECT_EQ(r.delegate->begins, 0);
}

TEST_F(Scrub, AQuickClickSeeksOnceAndSendsNoScrubbingMessage) {
    ui::DragSession* session = r.view.beginScrubbing({10, 5});
    ASSERT_NE(session, nullptr);
    ui::ScriptedEventSource events(*session, clock);
    events.press({10, 5}, 0);
    EXPECT_TRUE(session->periodicEventsRunning());
    EXPECT_EQ(session->nextPeriodicTime(), 0.125);
    events.wait(0.15); // one periodic event, before the drag time
    events.release({10, 5}, 0.19);
    // The press makes the one seek. The release lands on the same frame and adds none.
    EXPECT_EQ(r.control->seeks, std::vector<int64_t>{frameAt(10)});
    EXPECT_EQ(r.delegate->begins, 0);
    EXPECT_EQ(r.delegate->scrubs, 0);
    // No end is reported because no scrub was begun; the delegate hears of an end only after a
    // begin.
    EXPECT_TRUE(r.delegate->ends.empty());
    EXPECT_FALSE(session->periodicEventsRunning());
}

TEST_F(Scrub, HoldingScrubsUntilReleaseAndSeeksOnlyWhenTheFrameChanges) {
    r.delegate->beginsBeforeEngineScrubs = 2; // the engine takes two asks to start
    ui::DragSession* session = r.view.beginScrubbing({10, 5});
    ASSERT_NE(session, nullptr);
    ui::ScriptedEventSource events(*session, clock);
    events.press({10, 5}, 0);
    events.wait(0.2); // a periodic event at 0.125: not yet
    EXPECT_EQ(r.delegate->begins, 0);
    // The times are absolute, and periodic events come 0.125 s apart. The one at 0.5 falls within
    // this wait too, but the engine is scrubbing by then, so there is no third ask.
    events.wait(0.6); // at 0.25 and 0.375 asked; from then on the engine scrubs
    EXPECT_EQ(r.delegate->begins, 2);
    EXPECT_TRUE(r.info->isScrubbing());
    EXPECT_EQ(r.control->seeks.size(), 1u); // the press only: the mouse stood still
    events.drag({20, 5}, 0.61);
    // At 441 frames a point this is less than half a frame short of 8820 and rounds to it.
    events.drag({19.999, 5}, 0.62); // the same frame
    events.drag({20, 5}, 0.63);
    events.wait(0.9);               // periodic events at the same place
    events.drag({10, 5}, 0.95);
    // The frame at 10 appears twice, because a new position is compared with the last seek and not
    // with all earlier ones.
    EXPECT_EQ(r.control->seeks, (std::vector<int64_t>{frameAt(10), frameAt(20), frameAt(10)}));
    // One for the move to 20 and one for the move back to 10. The press came before the engine was
    // scrubbing and isn't counted.
    EXPECT_EQ(r.delegate->scrubs, 2);
    EXPECT_EQ(r.delegate->begins, 2);
    events.release({30, 5}, 1.0);
    // The end takes the release's own position, 30, and not that of the last drag, 10.
    EXPECT_EQ(r.delegate->ends, std::vector<int64_t>{frameAt(30)});
    EXPECT_FALSE(session->periodicEventsRunning());
}

TEST_F(Scrub, TheLiveWidgetFeedsTheSessionFromMouseEvents) {
    // sendEvent delivers synchronously, so the effects can be checked right after each call.
    // `buttons` is the state after the event, which is why the release passes NoButton.
    auto send = [&](QEvent::Type type, double x, Qt::MouseButtons buttons) {
        const QPointF local(x, 5);
        QMouseEvent event(type, local, r.view.mapToGlobal(local), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(&r.view, &event);
    };
    send(QEvent::MouseButtonPress, 10, Qt::LeftButton);
    ASSERT_NE(r.view.scrubSession(), nullptr);
    EXPECT_TRUE(r.view.scrubSession()->isTracking());
    clock.set(0.05);
    send(QEvent::MouseMove, 30, Qt::LeftButton);
    clock.set(0.1);
    send(QEvent::MouseButtonRelease, 30, Qt::NoButton);
    // The session is still there after the release and merely stops tracking.
    EXPECT_FALSE(r.view.scrubSession()->isTracking());
    // The move seeks to 30, and the release at the same place adds nothing. The gesture is over at
    // 0.1 s, before the first periodic event at 0.125, so no scrub begins.
    EXPECT_EQ(r.control->seeks, (std::vector<int64_t>{frameAt(10), frameAt(30)}));
    EXPECT_EQ(r.delegate->begins, 0);
}

TEST_F(Scrub, TheScrolledRulerScrubsInDocumentCoordinates) {
    // Scrolled by 1000 points, the view's x = 10 lies at 1010 in the document, and that is the
    // position the seek must use.
    r.view.setBoundsOrigin({1000, 0});
    ui::DragSession* session = r.view.beginScrubbing({10, 5});
    ui::ScriptedEventSource events(*session, clock);
    events.press({10, 5}, 0);
    EXPECT_EQ(r.control->seeks, std::vector<int64_t>{frameAt(1010)});
}

} // namespace
