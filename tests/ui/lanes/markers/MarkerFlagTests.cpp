// The layer-drawn marker flags: four controllers over one container in a
// small host that offers each press to them until one takes it; gestures
// fed from a script on a manual clock.
#include "../entries/TestViewport.h"
#include "PlaybackRoleStubs.h"

#include "platform/ui/views/View.h"
#include "ui/lanes/markers/OrvoMarkerLayerController.h"
#include "TestOutput.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace orvo::test {
namespace {

// Keeps one list per marker type, in the order generic, chorus, verse, bridge. The fixture creates
// its controllers in the same order, so an index means the same list in both.
class FakeMarkers final : public OrvoMarkerManager {
public:
    std::vector<int64_t> lists[4];
    int writes = 0;
    std::optional<int64_t> nextHighLevelMarkerToFrame(int64_t) override { return {}; }
    std::optional<int64_t> previousHighLevelMarkerToFrame(int64_t) override { return {}; }
    std::optional<int64_t> nextMarkerToFrame(int64_t) override { return {}; }
    std::optional<int64_t> previousMarkerToFrame(int64_t) override { return {}; }
    PlaybackFrameRange markerBoundedLoopRangeForSample(int64_t) override { return {}; }
    std::vector<int64_t> genericMarkers() const override { return lists[0]; }
    void setGenericMarkers(std::vector<int64_t> m) override { set(0, std::move(m)); }
    std::vector<int64_t> chorusMarkers() const override { return lists[1]; }
    void setChorusMarkers(std::vector<int64_t> m) override { set(1, std::move(m)); }
    std::vector<int64_t> verseMarkers() const override { return lists[2]; }
    void setVerseMarkers(std::vector<int64_t> m) override { set(2, std::move(m)); }
    std::vector<int64_t> bridgeMarkers() const override { return lists[3]; }
    void setBridgeMarkers(std::vector<int64_t> m) override { set(3, std::move(m)); }

private:
    // Stores the array exactly as given, neither sorted nor freed of duplicates, so the tests see
    // the order in which a controller wrote it. Each call counts as one write, whichever list it
    // goes to.
    void set(int i, std::vector<int64_t> m) {
        lists[i] = std::move(m);
        ++writes;
    }
};

// Reports no valid loop and only records the frames it is asked to extend to.
class FakeLoop final : public OrvoLoopManager {
public:
    std::vector<int64_t> extended;
    void extendLoopToNewFrame(int64_t frame) override { extended.push_back(frame); }
    bool isLoopValid() const override { return false; }
    bool isLooping() const override { return false; }
    PlaybackFrameRange loopRange() const override { return {}; }
    void setLoopRange(PlaybackFrameRange) override {}
};

class FrameRecorder final : public QuietPlaybackControl {
public:
    std::vector<int64_t> frames;
    void setCurrentFrame(int64_t f) override { frames.push_back(f); }
};

class MarkerFlags : public ::testing::Test {
protected:
    std::shared_ptr<TestViewport> viewport = std::make_shared<TestViewport>();
    std::shared_ptr<FakeMarkers> markers = std::make_shared<FakeMarkers>();
    std::shared_ptr<FakeLoop> loop = std::make_shared<FakeLoop>();
    std::shared_ptr<FrameRecorder> control = std::make_shared<FrameRecorder>();
    // The clock and the event time `t` start at the same value, so the first press is stamped with
    // the clock's current time.
    ui::ManualClock clock{10};
    ui::View host{ui::makeRect(0, 0, 600, 40)};
    ui::LayerPtr container = ui::Layer::layer();
    std::vector<std::unique_ptr<lanes::OrvoMarkerLayerController>> controllers;
    // Empty until a controller takes a press, because the source is built on that controller's
    // session. Each taken press replaces the source of the gesture before.
    std::optional<ui::ScriptedEventSource> source;
    double t = 10;

    void SetUp() override {
        host.setLayer(container);
        // The lists are filled before reloadFlags() runs below, which makes the flags from them.
        // At 100 frames per point, frame 10000 lies at x 100.
        markers->lists[0] = {10000, 30000}; // x 100, 300
        markers->lists[1] = {20000};        // x 200
        controllers.push_back(std::make_unique<lanes::OrvoGenericMarkerLayerController>(viewport, container));
        controllers.push_back(std::make_unique<lanes::OrvoChorusMarkerLayerController>(viewport, container));
        controllers.push_back(std::make_unique<lanes::OrvoVerseMarkerLayerController>(viewport, container));
        controllers.push_back(std::make_unique<lanes::OrvoBridgeMarkerLayerController>(viewport, container));
        for (auto& c : controllers) {
            c->setMarkerManager(markers);
            c->setLoopManager(loop);
            c->setPlaybackControl(control);
            c->reloadFlags();
        }
        // Start from zero so that a test counts only the writes it causes itself.
        markers->writes = 0;
    }
    void TearDown() override {
        // Delivers events that are still queued while the controllers and the host exist; the
        // fixture's members are destroyed only after TearDown.
        QApplication::processEvents();
    }
    lanes::OrvoMarkerLayerController& generic() { return *controllers[0]; }
    // Looks in the generic list's controller only, and dereferences the result unchecked: `frame`
    // must be the value of a flag that exists there.
    lanes::MarkerLayer& flagAt(int64_t frame) {
        return static_cast<lanes::MarkerLayer&>(*generic().layerWithEntryValue(lanes::EntryValue(frame)));
    }

    // The host: each controller in turn until one takes the press. The index
    // of the one that did, or -1.
    int press(ui::Point p, unsigned modifiers = 0) {
        ui::TrackingEvent e;
        e.location = p;
        e.modifierFlags = modifiers;
        e.timestamp = t;
        for (size_t i = 0; i < controllers.size(); ++i)
            if (controllers[i]->handleEvent(e, host)) {
                // handleEvent() has accepted the press by now; the script then plays the same
                // press, with the same point, time and modifiers, into the session of the
                // controller that took it.
                source.emplace(*controllers[i]->session(), clock);
                source->press(p, t, modifiers);
                return int(i);
            }
        return -1;
    }
    // Needs a press that was taken, since `source` is empty before the first one. Time accumulates
    // in `t`, so successive steps get rising timestamps.
    void drag(ui::Point p, double dt = 0.1) { source->drag(p, t += dt); }
    void release(ui::Point p, double dt = 0.05, unsigned modifiers = 0) { source->release(p, t += dt, modifiers); }
};

TEST_F(MarkerFlags, EachPressGoesToTheControllerOfTheFlagUnderIt) {
    EXPECT_EQ(press({200, 9}), 1); // the chorus flag: declined by the generic list's controller
    release({200, 9});
    EXPECT_EQ(press({150, 9}), -1); // no flag
    EXPECT_EQ(press({100, 9}), 0);
    release({100, 9});
    EXPECT_EQ(flagAt(10000).markerType(), 0);
    EXPECT_EQ(generic().layers().size(), 2u);
    // A flag is 15 points wide and starts 7 points left of its marker: frame 10000 is x 100, so it
    // covers 93 to 108. Presses at y 9 hit the middle of its 18 points of height.
    EXPECT_EQ(generic().layerFrames()[0], ui::makeRect(93, 0, 15, 18));
}

TEST_F(MarkerFlags, AQuickClickSetsTheCurrentFrameAndAShiftClickExtendsTheLoop) {
    press({100, 9});
    // Released 0.05 after the press and without a drag, which counts as a click: it reports the
    // frame and leaves the marker lists unwritten.
    release({100, 9});
    EXPECT_EQ(control->frames, std::vector<int64_t>{10000});
    press({300, 9}, ui::kShiftKeyMask);
    // The extension replaces setting the current frame, so `frames` still holds just the entry
    // from the plain click.
    release({300, 9}, 0.05, ui::kShiftKeyMask);
    EXPECT_EQ(loop->extended, std::vector<int64_t>{30000});
    EXPECT_EQ(control->frames.size(), 1u);
    EXPECT_EQ(markers->writes, 0);
}

// The grab offset of 7 is kept, so a pointer at 160 puts the left edge at 153 and the centre at
// 153 + 7.5 = 160.5, rounded up to 161 and stored as 16100. The new value is appended after the
// old one is taken out, so the list is not in time order. The vertical movement to 12 has no
// effect on the flag's origin.
TEST_F(MarkerFlags, ADragMovesTheFrameToTheFlagsCentre) {
    press({100, 9}); // 7 points into the flag
    drag({150, 9});
    drag({160, 12});
    release({160, 12}, 0.2);
    // The flag's left edge at 153, its centre at ceil(160.5).
    EXPECT_EQ(markers->lists[0], (std::vector<int64_t>{30000, 16100}));
    EXPECT_EQ(flagAt(16100).frame().origin, (ui::Point{153, 0}));
    EXPECT_TRUE(control->frames.empty());
}

TEST_F(MarkerFlags, ADropBelowTheLaneRemovesTheFrameWithAPoof) {
    press({100, 9});
    // The container's y axis points up, so a negative y is below the lane.
    drag({140, -20});
    release({140, -20}, 0.3);
    EXPECT_EQ(markers->lists[0], std::vector<int64_t>{30000});
    ASSERT_TRUE(generic().lastPoofLocation());
    EXPECT_EQ(*generic().lastPoofLocation(), (ui::Point{140, -20}));
}

TEST_F(MarkerFlags, EscapeLeavesTheListAsItWasAtThePress) {
    press({100, 9});
    drag({150, 9});
    // Going below the lane takes the value out of the list during the drag, so Escape has to put
    // it back, and at its old place: the expected order is 10000, 30000, not the appended order a
    // move leaves.
    drag({150, -20});
    source->keyUp(ui::kKeyCodeEscape, t += 0.1);
    EXPECT_EQ(markers->lists[0], (std::vector<int64_t>{10000, 30000}));
    lanes::MarkerLayer& flag = flagAt(10000);
    EXPECT_EQ(flag.frame().origin, (ui::Point{93, 0}));
    EXPECT_DOUBLE_EQ(flag.opacity(), 1);
    EXPECT_FALSE(flag.isPressed());
}

// The list is written while the drag is still going on: leaving the lane removes 10000, coming
// back appends the frame under the flag's centre (143 + 7.5, rounded up to 151, so 15100). By the
// release at 170 that value has been replaced by 17100 rather than joined by it.
TEST_F(MarkerFlags, AFlagDraggedBelowAndBackStoresItsNewFrame) {
    press({100, 9});
    drag({120, -20});
    EXPECT_EQ(markers->lists[0], std::vector<int64_t>{30000});
    drag({150, 9});
    EXPECT_EQ(markers->lists[0], (std::vector<int64_t>{30000, 15100}));
    drag({170, 9});
    release({170, 9}, 0.3);
    EXPECT_EQ(markers->lists[0], (std::vector<int64_t>{30000, 17100}));
    EXPECT_EQ(generic().layerWithEntryValue(lanes::EntryValue(int64_t(17100))).get(),
              static_cast<ui::Layer*>(&flagAt(17100)));
}

TEST_F(MarkerFlags, ListOperationsWriteWholeArrays) {
    // The duplicate is deliberate: moving the flag at 100 to 300 takes out both entries of 100 and
    // appends a single 300.
    markers->lists[0] = {100, 200, 100};
    generic().reloadFlags();
    // Reset after the reload so that the final count of 3 covers just the update, the delete and
    // the add, one write each.
    markers->writes = 0;
    lanes::MarkerLayer& flag = flagAt(100);
    generic().updateMarkerLayer(flag, 300);
    EXPECT_EQ(markers->lists[0], (std::vector<int64_t>{200, 300}));
    EXPECT_EQ(flag.markerFrame(), 300);
    // The update above also changed the flag's own frame to 300, and that is the value removed
    // here.
    generic().deleteMarkerLayer(flag);
    EXPECT_EQ(markers->lists[0], std::vector<int64_t>{200});
    EXPECT_FALSE(generic().containsMarkerLayerValue(flag));
    generic().addMarkerLayerWithValue(400);
    EXPECT_EQ(markers->lists[0], (std::vector<int64_t>{200, 400}));
    EXPECT_EQ(markers->writes, 3);
}

TEST_F(MarkerFlags, LettersAndColoursPerList) {
    const char* letters[] = {"M", "C", "V", "B"};
    for (int type = 0; type < 4; ++type) EXPECT_EQ(lanes::MarkerDrawingDelegate::charForMarkerType(type), letters[type]);
    EXPECT_EQ(lanes::MarkerDrawingDelegate::textAttributesForMarkerType(1).color, ui::Color::rgb(74 / 255.0, 51 / 255.0, 117 / 255.0));
    EXPECT_DOUBLE_EQ(lanes::MarkerDrawingDelegate::textShadowForMarkerType(1).color.alpha, 0.24);
    // Valid types are 0 to 3; the first one beyond them throws.
    EXPECT_THROW(lanes::MarkerDrawingDelegate::charForMarkerType(4), std::exception);

    // Every list with a flag, one held down; as the lane shows them.
    markers->lists[2] = {40000};
    markers->lists[3] = {50000};
    for (auto& c : controllers) c->reloadFlags();
    flagAt(30000).setPressed(true);
    flagAt(30000).setNeedsDisplay();
    clock.advance(10); // past the bounce
    QImage image = host.renderToImage(4.0);
    // At scale 4 the 600 by 40 host gives 2400 by 160 pixels. The crop covers x 75 to 550 in
    // points, which takes in the flags at 100, 200, 300, 400 and 500.
    image.copy(300, 0, 1900, 160).save(orvo::test::outputPath("marker-flags@4x.png").c_str());
    // Image rows count from the top, so this samples 14 points above the lane's bottom edge at x
    // 100, within the 18 points of the first generic flag.
    EXPECT_GT(image.pixelColor(100 * 4, 160 - 14 * 4).alpha(), 0);
}

} // namespace
} // namespace orvo::test
