/*
 * Drives the isolation controls against a real settings controller and isolator. Sending view data
 * loads the controller's values into the sliders, segments and frequency band, and control actions
 * then travel back through that view data to the controller's properties. Replacing the view data
 * must cut the old route, and sending none must leave the controls writing nowhere. The spectrum
 * feed hangs on a test scheduler, so it moves only when a test advances the clock.
 */
#include "ui/settings/IsolationSettings.h"

#include "ui/toolkit/ControlValues.h"

#include "IsolationRig.h"

#include <gtest/gtest.h>

namespace orvo::ui {
namespace {

using test::IsolationRig;

// The rig comes first, so it is destroyed last and the isolator outlives everything that uses it.
// The rig cannot be copied, so neither can this struct, which matters because the observers
// capture its address.
struct Controls {
    IsolationRig rig;
    std::shared_ptr<KeldraSettingsViewController> controller = std::make_shared<KeldraSettingsViewController>();
    std::shared_ptr<KeldraViewData> data;
    int panWrites = 0, startWrites = 0, endWrites = 0;
    std::vector<reactive::DisposablePtr> watches;

    Controls() {
        controller->view();
        // These count emissions and not changes of value, so a repeated write of the same number
        // counts too. Tests take a baseline just before the action they measure.
        watches.push_back(rig.controller->pan()->signal().observeValues([this](const float&) { ++panWrites; }));
        watches.push_back(rig.controller->startFrequency()->signal().observeValues([this](const float&) { ++startWrites; }));
        watches.push_back(rig.controller->endFrequency()->signal().observeValues([this](const float&) { ++endWrites; }));
    }
    // The observers go first since they point into this object, then the view controller, then the
    // view data, all before the rig's own destructor frees the isolator.
    ~Controls() {
        for (auto& w : watches) w->dispose();
        controller.reset();
        data.reset();
    }
    // Null settings become null view data, which detaches the controls.
    void send(std::shared_ptr<KeldraSettingsController> settings) {
        data = settings ? KeldraViewData::initWithSettingsController(std::move(settings)) : nullptr;
        controller->viewData()->set(data);
    }
    OrvoVocalRemovalSettingsView& band() { return *controller->frequencyRangeSlider(); }
};

TEST(IsolationControls, LoadFromTheViewDataThenWriteBackUnchanged) {
    Controls c;
    c.rig.controller->mute()->set(true);
    c.rig.controller->pan()->set(0.3f);
    c.rig.controller->panWidth()->set(0.5f);
    c.rig.controller->startFrequency()->set(200);
    c.rig.controller->endFrequency()->set(4000);
    c.send(c.rig.controller);

    // Segment 2 stands for mute, 0 for bypass and 1 for neither.
    EXPECT_EQ(c.controller->effectSegmentedControl()->selectedSegment(), 2);
    EXPECT_FLOAT_EQ(c.controller->panSlider()->floatValue(), 0.3f);
    EXPECT_FLOAT_EQ(c.controller->widthSlider()->floatValue(), 0.5f);
    EXPECT_EQ(c.band().lowFrequency(), 200.0);
    EXPECT_EQ(c.band().highFrequency(), 4000.0);
    EXPECT_EQ(c.controller->frequencyRangeLabel()->text(), "200.0Hz to 4000.0Hz");
    EXPECT_TRUE(c.controller->frequencyBackground()->enabled());
    // Loading wrote the same values back, nothing else.
    EXPECT_FLOAT_EQ(c.rig.controller->pan()->value(), 0.3f);
    EXPECT_TRUE(c.rig.controller->mute()->value());

    // Segment 0: bypass on, mute off, background off; a lost selection does nothing.
    c.controller->effectSegmentedControl()->clickSegment(0);
    EXPECT_TRUE(c.rig.controller->bypass()->value());
    EXPECT_FALSE(c.rig.controller->mute()->value());
    EXPECT_FALSE(c.controller->frequencyBackground()->enabled());
    // Sets -1, no selection, directly on the property, since a click picks a real segment. The
    // effect must stay at the off chosen by segment 0.
    toolkit::selectedSegmentChanged(*c.controller->effectSegmentedControl())->set(-1);
    EXPECT_EQ(c.data->effect()->value(), KeldraEffectState::off);
    c.controller->effectSegmentedControl()->clickSegment(1);
    EXPECT_TRUE(c.controller->frequencyBackground()->enabled());
    EXPECT_FALSE(c.rig.controller->bypass()->value());

    // A slider action writes its float value unchanged.
    const int panBefore = c.panWrites;
    c.controller->panSlider()->setFloatValue(0.42f);
    c.controller->panSlider()->sendAction();
    EXPECT_EQ(c.rig.controller->pan()->value(), 0.42f);
    // Reads the isolator itself, to prove the value went past the property into the engine.
    EXPECT_FLOAT_EQ(KeldraPan(c.rig.keldra), 0.42f);
    EXPECT_EQ(c.panWrites, panBefore + 1);
    // A width above 1 arrives whole, so nothing on this path may clamp it to 1.
    c.controller->widthSlider()->setFloatValue(1.25f);
    c.controller->widthSlider()->sendAction();
    EXPECT_EQ(c.rig.controller->panWidth()->value(), 1.25f);
}

TEST(IsolationControls, ABandStepWritesBothEdgesAndOtherPathsReachOnlyTheLabel) {
    Controls c;
    c.rig.controller->startFrequency()->set(200);
    c.rig.controller->endFrequency()->set(4000);
    c.send(c.rig.controller);
    const int start0 = c.startWrites, end0 = c.endWrites;
    OrvoVocalRemovalSettingsView& band = c.band();
    // Pressing 2 units beside the low edge must still grab that edge; the rest of the test depends
    // on this gesture.
    DragSession* session = band.mouseDown({band.xForFrequency(200) + 2, 20});
    ASSERT_EQ(band.gesture(), OrvoVocalRemovalSettingsView::Gesture::DragLow);
    session->handle({TrackingEvent::Type::MouseDragged, {band.xForFrequency(300), 20}, 0, kKeyCodeUnknown, 1, 0.1});
    // One drag step moves only the low edge from 200 to 300, yet both properties are written once,
    // the high one with its unchanged 4000.
    EXPECT_EQ(c.startWrites, start0 + 1);
    EXPECT_EQ(c.endWrites, end0 + 1);
    // The frequency comes back from a pixel position, hence the tolerance; the untouched edge is
    // compared exactly.
    EXPECT_NEAR(c.rig.controller->startFrequency()->value(), 300, 0.5);
    EXPECT_EQ(c.rig.controller->endFrequency()->value(), 4000.0f);
    EXPECT_EQ(c.controller->frequencyRangeLabel()->text().substr(0, 3), "300");
    session->handle({TrackingEvent::Type::MouseUp, {band.xForFrequency(300), 20}, 0, kKeyCodeUnknown, 1, 0.2});

    // Changed by another path: the label follows, the band does not.
    const double low = band.lowFrequency();
    c.rig.controller->startFrequency()->set(1000);
    EXPECT_EQ(c.controller->frequencyRangeLabel()->text(), "1000.0Hz to 4000.0Hz");
    EXPECT_EQ(band.lowFrequency(), low);
}

TEST(IsolationControls, AReplacedViewDataReceivesNothingMore) {
    Controls c;
    IsolationRig other;
    c.send(c.rig.controller);
    // Keeps the old view data alive, so its silence below comes from the controls letting go of it
    // and not from its destruction.
    auto firstData = c.data;
    c.rig.controller->pan()->set(0.1f);
    c.send(other.controller);
    c.controller->panSlider()->setFloatValue(-0.7f);
    c.controller->panSlider()->sendAction();
    c.controller->effectSegmentedControl()->clickSegment(2);
    EXPECT_EQ(other.controller->pan()->value(), -0.7f);
    EXPECT_TRUE(other.controller->mute()->value());
    EXPECT_EQ(c.rig.controller->pan()->value(), 0.1f);
    EXPECT_FALSE(c.rig.controller->mute()->value());

    // None: the controls keep their values and write nowhere.
    c.send(nullptr);
    // The slider itself still moves to 0.9, but the last attached controller keeps -0.7.
    c.controller->panSlider()->setFloatValue(0.9f);
    c.controller->panSlider()->sendAction();
    EXPECT_EQ(other.controller->pan()->value(), -0.7f);
    EXPECT_EQ(c.controller->effectSegmentedControl()->selectedSegment(), 2);
}

TEST(IsolationControls, TheSpectrumFeedRunsOnlyWhileShownAndNeverTwice) {
    Controls c;
    // Half a second is 22050 frames, more than five of the rig's 4096-frame windows, so the
    // isolator has sound to analyse.
    c.rig.playSong(0.5);
    c.send(c.rig.controller);
    OrvoVocalRemovalSettingsView* background = c.controller->frequencyBackground();
    int feeds = 0;
    // Clears the picture and then advances exactly one interval, so true means the feed delivered
    // during this step and not that older data was left over.
    auto tick = [&] {
        background->setSpectrumData(nullptr);
        c.rig.spectrumScheduler->advance(test::seconds(KeldraSettingsController::kSpectrumInterval));
        return background->spectrumData() != nullptr;
    };
    EXPECT_FALSE(tick()); // not on screen yet
    c.controller->view()->show();
    EXPECT_TRUE(tick());
    c.controller->view()->hide();
    EXPECT_FALSE(tick());
    c.controller->view()->show();
    // One feed: one timer pending on the spectrum clock.
    EXPECT_EQ(c.rig.spectrumScheduler->pendingCount(), 1u);
    EXPECT_TRUE(tick());
    feeds = int(c.rig.spectrumScheduler->pendingCount());
    EXPECT_EQ(feeds, 1);
    // The view is still shown here, so the feed needs view data as well as visibility, and losing
    // either must cancel the timer.
    c.send(nullptr);
    EXPECT_EQ(c.rig.spectrumScheduler->pendingCount(), 0u);
    c.controller->view()->hide();
}

} // namespace
} // namespace orvo::ui
