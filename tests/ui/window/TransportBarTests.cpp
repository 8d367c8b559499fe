/*
 * Runs the transport bar against fake roles and checks both directions: a changed role updates
 * buttons, sliders and tool tips, and a used control writes to the right role or sends its
 * command. make() binds the roles and then loads the view, so values set on the fakes before it
 * are the bar's starting state. Further tests cover the sheet about a silent metronome, whose
 * answers are kept in user defaults, and a rendering of the whole bar. Defaults and the alert
 * presenter are global, so the fixture installs its own for each test.
 */
#include "tests/ui/window/WindowFakes.h"
#include "ui/window/OrvoPlaybackViewController.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/ui/controllers/Sheets.h"

#include <gtest/gtest.h>

namespace orvo::window::test {
namespace {

using ui::OrvoPlaybackViewController;

// Counts every sheet asked for (answered ones leave the request list).
struct CountingAlertPresenter : ui::RecordingAlertPresenter {
    int asked = 0;
    // Counts first, then passes the request on to the recorder, where a test can read it and
    // answer it with respond().
    void beginSheet(QWidget* window, const ui::Alert& alert, Completion completion) override {
        ++asked;
        RecordingAlertPresenter::beginSheet(window, alert, std::move(completion));
    }
};

// The roles are shared pointers held by the fixture, so a test decides when one dies by resetting
// it.
struct TransportBar : ::testing::Test {
    std::shared_ptr<FakePlaybackControl> playback = std::make_shared<FakePlaybackControl>();
    std::shared_ptr<FakeRegionInfo> regions = std::make_shared<FakeRegionInfo>();
    std::shared_ptr<FakeControlStatus> status = std::make_shared<FakeControlStatus>();
    std::shared_ptr<FakeDocument> document = std::make_shared<FakeDocument>();
    CountingAlertPresenter alerts;
    std::unique_ptr<OrvoPlaybackViewController> bar;

    TransportBar() {
        // Fresh in-memory defaults for each test, so a box ticked in one cannot silence the sheet
        // in another.
        UserDefaults::setStandardUserDefaults(UserDefaults::inMemory());
        ui::AlertPresenter::setShared(&alerts);
    }
    ~TransportBar() override {
        // The bar goes while the presenter is still installed. The global pointer is cleared next,
        // before the alerts member it points to is destroyed.
        bar.reset();
        ui::AlertPresenter::setShared(nullptr);
    }
    // Made and bound as the window controller does, then the view loaded.
    OrvoPlaybackViewController& make() {
        bar = std::make_unique<OrvoPlaybackViewController>();
        bar->setViewportControl(document);
        bar->setPlaybackControl(playback);
        bar->setPlaybackControlStatus(status);
        bar->setRegionInfoManager(regions);
        bar->setDocumentWindowControl(document);
        // With every role bound already, the controls have to pick up the present values here
        // instead of waiting for a change.
        bar->view();
        return *bar;
    }
};

TEST_F(TransportBar, PlayImageFollowsPlayingAndRegionAndTheBoundController) {
    auto& b = make();
    struct Case { bool playing, region; const char* image; };
    // The fakes keep their values from one case to the next, so the order counts: the last case
    // repeats the second to show the loop image coming back after a pause image. Playing takes
    // precedence over the region.
    for (const Case& c : {Case{false, false, "btnPlay"}, Case{false, true, "btnPlayLoop"},
                          Case{true, true, "btnPause"}, Case{true, false, "btnPause"},
                          Case{false, true, "btnPlayLoop"}}) {
        playback->setPlaying(c.playing);
        regions->setHasActiveRegion(c.region);
        // A failing case prints its two flags, for example 01 for stopped with a region.
        EXPECT_EQ(b.playButtonImageName(), c.image) << c.playing << c.region;
    }
    // A new playback controller: the image follows it, not the old one.
    auto other = std::make_shared<FakePlaybackControl>();
    other->setPlaying(true);
    b.setPlaybackControl(other);
    EXPECT_EQ(b.playButtonImageName(), "btnPause");
    playback->setPlaying(false);
    EXPECT_EQ(b.playButtonImageName(), "btnPause");
    other->setPlaying(false);
    // The region is still active from the last case above, so a stopped controller gives the loop
    // image and not the plain one.
    EXPECT_EQ(b.playButtonImageName(), "btnPlayLoop");
}

TEST_F(TransportBar, AltTurnsZoomIntoIntensityAndVolumeIntoNoteVolume) {
    playback->setPlaybackVolume(0.8);
    playback->setNoteEntryPlaybackVolume(0.3);
    auto& b = make();
    EXPECT_EQ(b.zoomSlider->indicator(), OrvoPlaybackViewController::kIndicatorZoom);
    // 0.25 is the zoom the fake document starts with; its intensity starts at 0.75, so the two
    // cannot be confused.
    EXPECT_DOUBLE_EQ(b.zoomSlider->doubleValue(), 0.25);
    EXPECT_EQ(b.volumeSlider->indicator(), OrvoPlaybackViewController::kIndicatorMusicVolume);
    EXPECT_DOUBLE_EQ(b.volumeSlider->doubleValue(), 0.8);

    status->setDisplayAlternateControls(true);
    // The alternates are 3 for intensity and 4 for note volume; the usual pair is 2 for zoom and 1
    // for music volume. Indicator and value must change together.
    EXPECT_EQ(b.zoomSlider->indicator(), 3);
    EXPECT_DOUBLE_EQ(b.zoomSlider->doubleValue(), 0.75);
    EXPECT_EQ(b.volumeSlider->indicator(), 4);
    EXPECT_DOUBLE_EQ(b.volumeSlider->doubleValue(), 0.3);

    // A drag with Alt held sets only the intensity; the volume slider only
    // the note volume.
    b.zoomSlider->setFrame(ui::Rect{0, 0, 200, 22});
    b.zoomSlider->trackPress(b.zoomSlider->xForValue(0.5));
    b.zoomSlider->trackDrag(b.zoomSlider->xForValue(0.5));
    b.zoomSlider->trackRelease(b.zoomSlider->xForValue(0.5));
    // Compared with a tolerance, because the value went to a position and back.
    EXPECT_NEAR(document->intensity(), 0.5, 1e-9);
    EXPECT_DOUBLE_EQ(document->zoomLevel(), 0.25);
    // The handler is called by hand in place of a drag and takes the value just placed in the
    // slider.
    b.volumeSlider->setDoubleValue(0.6);
    b.volumeSliderChanged(*b.volumeSlider);
    EXPECT_DOUBLE_EQ(playback->noteEntryPlaybackVolume(), 0.6);
    EXPECT_DOUBLE_EQ(playback->playbackVolume(), 0.8);

    status->setDisplayAlternateControls(false);
    EXPECT_EQ(b.zoomSlider->indicator(), 2);
    // Each slider returns to its own role's value: zoom is still 0.25 although the same slider has
    // just set intensity to 0.5.
    EXPECT_DOUBLE_EQ(b.zoomSlider->doubleValue(), 0.25);
    EXPECT_EQ(b.volumeSlider->indicator(), 1);
    EXPECT_DOUBLE_EQ(b.volumeSlider->doubleValue(), 0.8);
    b.zoomSlider->setDoubleValue(0.1);
    b.zoomSliderChanged(*b.zoomSlider);
    EXPECT_DOUBLE_EQ(document->zoomLevel(), 0.1);
    EXPECT_NEAR(document->intensity(), 0.5, 1e-9);
}

// Records the actions that reach the end of the chain.
class RecordingResponder : public ui::Responder {
public:
    // The sender is kept as a bare pointer, good for comparing identity while the control is
    // alive.
    std::vector<std::pair<ui::Action, ui::ActionSender*>> received;
    // Accepts any action, so whatever travels as far as the delegate is recorded.
    bool respondsToAction(const ui::Action&) const override { return true; }
    bool performAction(const ui::Action& action, ui::ActionSender* sender) override {
        received.emplace_back(action, sender);
        return true;
    }
};

TEST_F(TransportBar, SegmentsShowStateWithTooltipsAndSendTheirCommandsAlongTheChain) {
    auto& b = make();
    auto& segments = *b.playbackStateSegmentedControl;
    EXPECT_FALSE(segments.isSelectedForSegment(1));
    EXPECT_EQ(segments.toolTipForSegment(1), "Enable Metronome");
    // A tool tip names what a click would do next, so it turns from Enable to Disable as the
    // segment becomes selected.
    playback->setMetronomeEnabled(true);
    EXPECT_TRUE(segments.isSelectedForSegment(1));
    EXPECT_EQ(segments.toolTipForSegment(1), "Disable Metronome");
    document->setEffectsVisible(true);
    EXPECT_TRUE(segments.isSelectedForSegment(2));
    EXPECT_EQ(segments.toolTipForSegment(2), "Hide Song Settings");
    // No cursor role is bound yet, and the segment reads as off.
    EXPECT_EQ(segments.toolTipForSegment(0), "Enable Transcription Playhead");

    RecordingResponder chain;
    // The delegate is global and points to a local object, so it is cleared right after the
    // clicks, before a failing ASSERT could leave the test.
    ui::Application::setDelegate(&chain);
    for (int segment : {0, 1, 2}) segments.clickSegment(segment);
    ui::Application::setDelegate(nullptr);
    ASSERT_EQ(chain.received.size(), 3u);
    EXPECT_EQ(chain.received[0].first, "toggleTranscriptionCursor:");
    EXPECT_EQ(chain.received[1].first, "toggleMetronome:");
    EXPECT_EQ(chain.received[2].first, "toggleEffects:");
    // Compared as the base type that was recorded, since a base part can have a different address
    // from the whole object.
    EXPECT_EQ(chain.received[2].second, static_cast<ui::ActionSender*>(&segments));

    // The transcription cursor's role, bound later, is followed too.
    auto cursor = std::make_shared<FakeCursor>();
    b.setTranscriptionCursorInfo(cursor);
    // Changed after binding, so the segment has to follow the role and not just read it once.
    cursor->setEnabled(true);
    EXPECT_TRUE(segments.isSelectedForSegment(0));
    EXPECT_EQ(segments.toolTipForSegment(0), "Disable Transcription Playhead");
    // Tool tips of the mark buttons; the share button acts on mouse press.
    EXPECT_EQ(b.markButton->toolTip().toStdString(), "Place Marker");
    EXPECT_EQ(b.chordMarkButton->toolTip().toStdString(), "Detect and Add Chord");
    EXPECT_TRUE(b.shareButton->sendsActionOnMouseDown());
}

TEST_F(TransportBar, FreezerButtonFollowsTheController) {
    auto& b = make();
    EXPECT_EQ(b.audioFreezerButton->state(), ui::ControlStateValue::Off);
    playback->setAudioFreezerEnabled(true);
    EXPECT_EQ(b.audioFreezerButton->state(), ui::ControlStateValue::On);
}

TEST_F(TransportBar, DestroyedPlaybackControllerLeavesTheBarWorking) {
    auto& b = make();
    // Switched on first, so a value left over from the lost controller would show as a selected
    // segment below.
    playback->setMetronomeEnabled(true);
    // The fixture's reference is the last one, so the controller is destroyed here while the bar
    // is still bound to it.
    playback.reset();
    // The bar keeps no reference: reading, refreshing and acting are safe.
    b.refreshMetronomeEnabled();
    b.refreshVolumeSliderState();
    b.volumeSliderChanged(*b.volumeSlider);
    b.performMetronomeMuteCheck();
    // With no controller to ask, the metronome reads as off.
    EXPECT_FALSE(b.playbackStateSegmentedControl->isSelectedForSegment(1));
    // Losing one role does not cut the others: zoom still follows the document.
    document->setZoomLevel(0.9);
    EXPECT_DOUBLE_EQ(b.zoomSlider->doubleValue(), 0.9);
    auto fresh = std::make_shared<FakePlaybackControl>();
    fresh->setMetronomeEnabled(true);
    // The metronome is already on in the new controller, so binding has to read it, not wait for a
    // change.
    b.setPlaybackControl(fresh);
    EXPECT_TRUE(b.playbackStateSegmentedControl->isSelectedForSegment(1));
}

// The bar in a shown window, as the window controller puts it there.
struct SilentMetronome : TransportBar {
    // A member of the derived fixture is destroyed before the base destructor runs, so the window
    // and the view parented to it go before the bar does.
    QWidget window;
    // Needs make() first. The view gets its parent before the window is shown, so it becomes
    // visible along with it.
    void show() {
        bar->view()->setParent(&window);
        window.resize(800, 60);
        window.show();
    }
    bool defaultFor(const char* key) { return UserDefaults::standardUserDefaults()->boolForKey(key); }
};

TEST_F(SilentMetronome, SheetWaitsForTheWindowAndIncreaseVolumeIsRemembered) {
    // Volume zero and metronome on before the bar is made: the silent state exists from the start,
    // with no change to announce it.
    playback->setNoteEntryPlaybackVolume(0);
    playback->setMetronomeEnabled(true);
    make();
    EXPECT_EQ(alerts.asked, 0); // not before the window shows
    show();
    ASSERT_EQ(alerts.asked, 1);
    // A reference into the request list. Answering removes the request, so the alert is not used
    // after respond().
    const auto& alert = alerts.requests[0].alert;
    EXPECT_EQ(alerts.requests[0].window, &window);
    EXPECT_EQ(alert.messageText, "Silent Metronome");
    EXPECT_EQ(alert.informativeText, "Your current note entry volume setting will not allow you to hear the metronome.");
    EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Increase Volume", "Leave Silent"}));
    EXPECT_TRUE(alert.showsSuppressionButton);
    // Toggling again while the sheet is open stacks no second one.
    playback->setMetronomeEnabled(false);
    // A second start in the same silent state, with the first sheet still unanswered.
    playback->setMetronomeEnabled(true);
    EXPECT_EQ(alerts.asked, 1);

    // The first button is Increase Volume, and true means the suppression box is ticked.
    alerts.respond(ui::kAlertFirstButtonReturn, true);
    EXPECT_DOUBLE_EQ(playback->noteEntryPlaybackVolume(), 1.0);
    // Two keys work together: one stops the question, the other says what to do in its place. Both
    // set means raise the volume without asking.
    EXPECT_TRUE(defaultFor(OrvoPlaybackViewController::kSilentMetronomeForcesVolumeKey));
    EXPECT_TRUE(defaultFor(OrvoPlaybackViewController::kSilentMetronomeWarningSuppressionKey));
    // Later starts raise the volume without asking.
    playback->setMetronomeEnabled(false);
    // Silenced again while the metronome is off, so the start on the next line is what has to
    // raise the volume from 0 to 1.0.
    playback->setNoteEntryPlaybackVolume(0);
    playback->setMetronomeEnabled(true);
    EXPECT_DOUBLE_EQ(playback->noteEntryPlaybackVolume(), 1.0);
    EXPECT_EQ(alerts.asked, 1);
}

TEST_F(SilentMetronome, LeaveSilentTickedKeepsLaterStartsSilent) {
    playback->setNoteEntryPlaybackVolume(0);
    make();
    show();
    // Here the window is already visible, so the start asks at once.
    playback->setMetronomeEnabled(true);
    ASSERT_EQ(alerts.asked, 1);
    alerts.respond(ui::kAlertSecondButtonReturn, true);
    // A ticked Leave Silent stores only the suppression, so later starts neither ask nor touch the
    // volume.
    EXPECT_FALSE(defaultFor(OrvoPlaybackViewController::kSilentMetronomeForcesVolumeKey));
    EXPECT_TRUE(defaultFor(OrvoPlaybackViewController::kSilentMetronomeWarningSuppressionKey));
    playback->setMetronomeEnabled(false);
    playback->setMetronomeEnabled(true);
    EXPECT_DOUBLE_EQ(playback->noteEntryPlaybackVolume(), 0.0);
    EXPECT_EQ(alerts.asked, 1);
}

TEST_F(SilentMetronome, UntickedAnswerAsksAgainAndAnAudibleVolumeNeverAsks) {
    // Low but not zero: 0.2 can be heard, so starting the metronome raises no sheet.
    playback->setNoteEntryPlaybackVolume(0.2);
    make();
    show();
    playback->setMetronomeEnabled(true);
    EXPECT_EQ(alerts.asked, 0);
    playback->setMetronomeEnabled(false);
    playback->setNoteEntryPlaybackVolume(0);
    playback->setMetronomeEnabled(true);
    ASSERT_EQ(alerts.asked, 1);
    // Unticked, so the answer holds for this once and the next silent start brings the count to 2.
    alerts.respond(ui::kAlertSecondButtonReturn, false);
    playback->setMetronomeEnabled(false);
    playback->setMetronomeEnabled(true);
    EXPECT_EQ(alerts.asked, 2);
}

} // namespace
} // namespace orvo::window::test

namespace orvo::window::test {
namespace {

// The bar drawn offscreen: its artwork is found and the play button shows
// the image of the state (set ORVO_WINDOW_PNG to keep the picture).
TEST_F(TransportBar, RendersItsArtwork) {
    auto& b = make();
    // A fixed size for both pictures, so they can be compared pixel by pixel.
    b.view()->setFrame(ui::Rect{0, 0, 760, 44});
    const QImage stopped = b.view()->renderToImage();
    playback->setPlaying(true);
    const QImage playing = b.view()->renderToImage();
    if (const QByteArray path = qgetenv("ORVO_WINDOW_PNG"); !path.isEmpty()) playing.save(QString::fromUtf8(path));
    // An empty image would mean the artwork was not found, and the comparison below would have
    // nothing to go on.
    ASSERT_FALSE(b.playPauseButton->image().isNull());
    // The button's area differs between play and pause; the background is the bar's.
    const QRect button = b.playPauseButton->geometry();
    // The same rectangle is cut from both pictures, so only the button's own pixels can make them
    // differ.
    EXPECT_NE(stopped.copy(button), playing.copy(button));
    // A point near the left edge, clear of the controls; the mask drops alpha before the colours
    // are compared.
    EXPECT_EQ(playing.pixelColor(2, 30).rgb() & 0xffffff, 0x303840u);
}

} // namespace
} // namespace orvo::window::test
