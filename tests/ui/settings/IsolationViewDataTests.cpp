/*
 * Checks KeldraViewData, which stands between a KeldraSettingsController and the isolation panel.
 * The tests wrap a rig's controller with initWithSettingsController, change one side and read the
 * other, down to the KeldraRef itself. The bypass and mute flags become a single effect at
 * construction; after that the effect writes the flags and no longer follows them. Pan, width and
 * band limits are shared with the controller.
 */
#include "ui/settings/IsolationViewData.h"

#include "IsolationRig.h"

#include <gtest/gtest.h>

namespace orvo::ui {
namespace {

using test::IsolationRig;

TEST(KeldraViewData, EffectComesFromTheFlagsOnceAndDrivesThemAfterwards) {
    // bypassAfter and muteAfter are the flags once the view data exists. Bypass outranks mute:
    // with both set the effect is off and mute is cleared, so the flags agree with the effect
    // shown.
    struct Row {
        bool bypass, mute;
        KeldraEffectState effect;
        bool bypassAfter, muteAfter;
    } rows[] = {
        {false, false, KeldraEffectState::solo, false, false},
        {false, true, KeldraEffectState::mute, false, true},
        {true, false, KeldraEffectState::off, true, false},
        {true, true, KeldraEffectState::off, true, false}, // mute switched off
    };
    for (const Row& r : rows) {
        IsolationRig rig;
        rig.controller->bypass()->set(r.bypass);
        rig.controller->mute()->set(r.mute);
        auto data = KeldraViewData::initWithSettingsController(rig.controller);
        SCOPED_TRACE(testing::Message() << r.bypass << r.mute);
        EXPECT_EQ(data->effect()->value(), r.effect);
        EXPECT_EQ(rig.controller->bypass()->value(), r.bypassAfter);
        EXPECT_EQ(rig.controller->mute()->value(), r.muteAfter);
        EXPECT_EQ(KeldraGetBypass(rig.keldra) != 0, r.bypassAfter);
        EXPECT_EQ(KeldraGetMute(rig.keldra) != 0, r.muteAfter);

        // A flag changed elsewhere does not reach the effect.
        rig.controller->mute()->set(!r.muteAfter);
        EXPECT_EQ(data->effect()->value(), r.effect);
    }

    IsolationRig rig;
    auto data = KeldraViewData::initWithSettingsController(rig.controller);
    // All three writes go through one view data, so each must also undo the flags left before it:
    // after off has raised bypass, solo has to lower it again.
    for (auto [effect, bypass, mute] : {std::tuple{KeldraEffectState::off, true, false},
                                        std::tuple{KeldraEffectState::solo, false, false},
                                        std::tuple{KeldraEffectState::mute, false, true}}) {
        data->effect()->set(effect);
        EXPECT_EQ(rig.controller->bypass()->value(), bypass);
        EXPECT_EQ(rig.controller->mute()->value(), mute);
    }
}

TEST(KeldraViewData, SharesTheControllersPropertiesAndFormatsTheBand) {
    IsolationRig rig;
    auto data = KeldraViewData::initWithSettingsController(rig.controller);
    EXPECT_EQ(data->pan(), rig.controller->pan());
    EXPECT_EQ(data->width(), rig.controller->panWidth());
    EXPECT_EQ(data->startFrequency(), rig.controller->startFrequency());
    EXPECT_EQ(data->endFrequency(), rig.controller->endFrequency());
    EXPECT_EQ(data->settingsController(), rig.controller);

    data->pan()->set(-0.25f);
    EXPECT_FLOAT_EQ(KeldraPan(rig.keldra), -0.25f);

    std::vector<std::string> texts;
    auto text = data->frequencyRangeText();
    auto watch = text.producer().startWithValues([&](const std::string& t) { texts.push_back(t); });
    // 880.25 lies exactly between 880.2 and 880.3, and the expected text takes the even digit,
    // 880.2.
    struct Row {
        float start, end;
        const char* text;
    } rows[] = {{20, 20000, "20.0Hz to 20000.0Hz"}, {200, 4000, "200.0Hz to 4000.0Hz"}, {440.5f, 880.25f, "440.5Hz to 880.2Hz"}};
    for (const Row& r : rows) {
        // Through the controller, as loading a settings file would.
        rig.controller->startFrequency()->set(r.start);
        rig.controller->endFrequency()->set(r.end);
        EXPECT_EQ(text.value(), r.text);
        // Start and end are set one after the other, so a text in between may pair the new start
        // with the old end, such as 200.0Hz to 20000.0Hz. Only the last one counts.
        EXPECT_EQ(texts.back(), r.text);
    }
    rig.controller->endFrequency()->set(9000);
    EXPECT_EQ(texts.back(), "440.5Hz to 9000.0Hz");
    // The callback holds a reference to the local texts, so the watch ends before they go.
    watch->dispose();
}

TEST(KeldraViewData, AReleasedViewDataNoLongerWritesTheFlags) {
    IsolationRig rig;
    auto first = KeldraViewData::initWithSettingsController(rig.controller);
    auto staleEffect = first->effect();
    auto second = KeldraViewData::initWithSettingsController(rig.controller);
    first.reset();
    second->effect()->set(KeldraEffectState::mute);
    // The effect property outlives its view data here. If it still drove the flags, off would
    // raise bypass and clear the mute that the second view data just set.
    staleEffect->set(KeldraEffectState::off);
    EXPECT_FALSE(rig.controller->bypass()->value());
    EXPECT_TRUE(rig.controller->mute()->value());
}

TEST(KeldraViewData, SegmentsOutsideTheThreeHaveNoEffect) {
    EXPECT_EQ(effectStateForSegment(-1), std::nullopt);
    EXPECT_EQ(effectStateForSegment(3), std::nullopt);
    EXPECT_EQ(effectStateForSegment(2), KeldraEffectState::mute);
}

} // namespace
} // namespace orvo::ui
