/*
 * Drives the pitch slider by press, drag, release, wheel and direct setting, then compares its
 * value, text, bubble and pixels. The view is 176 wide with a slot of 160 starting at 8, so the 24
 * semitones from -12 to 12 are 160 / 24, about 6.67, apart. Tests that look at the playback fake
 * must call bind() first, because values reach it only through the bindings. Points given to the
 * view count y from the bottom, while image rows count from the top.
 */
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/tracking/Clock.h"
#include "ui/window/HUDPitchControlView.h"

#include "HUDTestSupport.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

using namespace orvo;
using namespace orvo::window;
using orvo::window::test::FakePlayback;

namespace {

// The test library builds a new fixture for each test, so a value or a bubble left by one test
// cannot affect another.
class PitchControl : public ::testing::Test {
protected:
    HUDPitchControlView view{ui::makeRect(0, 0, 176, 60)}; // w = 160
    std::shared_ptr<FakePlayback> playback = std::make_shared<FakePlayback>();

    // Pitch and dirty flag are bound separately. A change in the view is written to the fake, and
    // a pitch pushed by the fake comes back to the view.
    void bind() {
        view.bind("pitchAdjustment", playback, "pitchAdjustment");
        view.bind("dirty", playback, "pitchDirty");
    }
    ui::Point knobCentre() const {
        const ui::Rect k = view.sliderKnobRect();
        return {k.origin.x + k.size.width / 2, k.origin.y + k.size.height / 2};
    }
};

} // namespace

TEST_F(PitchControl, GeometryAtWidth160) {
    // The position is 8 + 160 * (value + 12) / 24 + 0.5, so 0 gives 8 + 80 + 0.5 = 88.5.
    EXPECT_DOUBLE_EQ(view.pitchPositionForValue(0), 88.5);
    EXPECT_DOUBLE_EQ(view.pitchPositionForValue(-12), 8.5);
    EXPECT_DOUBLE_EQ(view.pitchPositionForValue(12), 168.5);
    // The way back leaves out the half: (98 - 8) / 160 * 24 - 12 = 1.5. With the flag set the
    // result is rounded to a whole semitone, here 2, and on the other side -1.5 becomes -2.
    EXPECT_DOUBLE_EQ(view.pitchAdjustmentForPosition(98, false), 1.5);
    EXPECT_DOUBLE_EQ(view.pitchAdjustmentForPosition(98, true), 2);
    EXPECT_DOUBLE_EQ(view.pitchAdjustmentForPosition(78, false), -1.5);
    EXPECT_DOUBLE_EQ(view.pitchAdjustmentForPosition(78, true), -2);
    const ui::Rect slot = view.sliderSlotRect();
    EXPECT_EQ(slot, ui::makeRect(8, 25, 160, 6));
    const ui::Rect knob = view.sliderKnobRect();
    // The knob is 14 wide, so its left edge is the floor of 88.5 - 7 = 81.5, which is 81.
    EXPECT_EQ(knob, ui::makeRect(std::floor(88.5 - 7), 22, 14, 14));
}

TEST_F(PitchControl, FormatShowsSignAndUpToTwoDecimals) {
    EXPECT_EQ(formatPitch(0), "0");
    EXPECT_EQ(formatPitch(-3), "-3");
    EXPECT_EQ(formatPitch(1.5), "+1.5");
    EXPECT_EQ(formatPitch(0.04), "+0.04");
    EXPECT_EQ(formatPitch(12), "+12");
}

// While the song is transposed the control shows by how much, above the slot
// (the bubble shows only while the value changes); at 0 it shows nothing.
TEST_F(PitchControl, ShowsItsValueWhileSet) {
    // Unlike formatPitch(), this text uses the true minus sign, and it has the singular for
    // exactly 1. The unbound view is enough here.
    const struct {
        double value;
        const char* text;
    } cases[] = {{0, ""}, {-2, "\u22122 semitones"}, {1, "+1 semitone"}, {1.5, "+1.5 semitones"}, {12, "+12 semitones"}};
    for (const auto& c : cases) {
        view.setPitchAdjustment(c.value);
        EXPECT_EQ(view.valueText(), c.text) << c.value;
    }
    // Ink above the knob only while set.
    auto inkAboveSlot = [&] {
        QImage image = view.renderToImage();
        int ink = 0;
        // This covers rows 0 to 21. The knob's upper edge is 36 from the bottom, which is row 24,
        // so the knob cannot add to the count.
        for (int y = 0; y < 60 - 38; ++y) // the rows above the knob (y-down)
            for (int x = 0; x < image.width(); ++x) ink += qAlpha(image.pixel(x, y)) > 128;
        return ink;
    };
    view.setPitchAdjustment(0);
    EXPECT_EQ(inkAboveSlot(), 0);
    view.setPitchAdjustment(-2);
    EXPECT_GT(inkAboveSlot(), 30);
}

// The last argument of releaseAt() is the shift state. In a drag it would keep 1.5 at x = 98, but
// a click on the slot still rounds to 2.
TEST_F(PitchControl, SlotClickSnapsEvenWithShift) {
    bind();
    view.pressAt({98, 27});
    view.releaseAt({98, 27}, true);
    EXPECT_DOUBLE_EQ(playback->pitch, 2);
    EXPECT_TRUE(playback->pitchDirty);
    EXPECT_TRUE(view.calloutShown());
    // The bubble stays up after the click, and the running timer will take it away later.
    EXPECT_TRUE(view.hideTimer().isActive());
}

// The press alone sets the value, with no release needed. Starting from 5 makes the return of the
// dirty flag to false visible.
TEST_F(PitchControl, TickClickSetsExactlyZeroAndClearsDirty) {
    bind();
    view.setPitchAdjustment(5);
    EXPECT_TRUE(playback->pitchDirty);
    const auto tick = view.pointInPitchTick({88, 15});
    ASSERT_TRUE(tick.has_value());
    // Index 1 is the middle tick, the one for zero.
    EXPECT_EQ(*tick, 1);
    view.pressAt({88, 15});
    EXPECT_EQ(view.pitchAdjustment(), 0.0);
    EXPECT_EQ(playback->pitch, 0.0);
    EXPECT_FALSE(playback->pitchDirty);
    EXPECT_FALSE(view.pointInPitchTick({50, 15}).has_value());
}

TEST_F(PitchControl, DragWithShiftGivesFractionsAndEscapeDoesNotCancel) {
    bind();
    view.pressAt(knobCentre());
    ASSERT_TRUE(view.isTracking());
    EXPECT_TRUE(view.calloutShown());
    // The fake follows during the drag and not only at its end. Shift keeps the fraction, so x =
    // 98 gives 1.5.
    view.dragTo({98, 30}, true);
    EXPECT_DOUBLE_EQ(playback->pitch, 1.5);
    EXPECT_EQ(view.calloutText(), "+1.5");
    QKeyEvent escape(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &escape);
    EXPECT_TRUE(view.isTracking()); // no cancel key
    view.dragTo({500, 30}, false); // clamped to the slot
    EXPECT_DOUBLE_EQ(playback->pitch, 12);
    // The release sets a value of its own: x = 78 lies at -1.5 and is rounded to -2 without shift,
    // replacing the 12 of the last drag.
    view.releaseAt({78, 30}, false);
    EXPECT_DOUBLE_EQ(playback->pitch, -2);
    EXPECT_FALSE(view.isTracking());
    EXPECT_FALSE(view.calloutShown()); // alone, no bubble view to fade
}

TEST_F(PitchControl, WheelRoundsToEvenAndClamps) {
    bind();
    struct Case {
        double from, delta;
        bool shift;
        double to;
    };
    for (const Case& c : {Case{0, 1, false, 0}, Case{1, 1, false, 2}, Case{0, 2, false, 1}, Case{0, 1, true, 0.02},
                          Case{11, 10, false, 12}, Case{-11, -10, false, -12}}) {
        view.setPitchAdjustment(c.from);
        view.scrollWheel({50, 30}, c.delta, c.shift);
        EXPECT_DOUBLE_EQ(playback->pitch, c.to) << c.from << " " << c.delta;
    }
    // The wheel changes the value without bringing up the bubble.
    EXPECT_FALSE(view.calloutShown());
    view.setPitchAdjustment(3);
    view.scrollWheel({500, 30}, 2, false); // outside: nothing
    EXPECT_DOUBLE_EQ(view.pitchAdjustment(), 3);
}

TEST_F(PitchControl, ControllerChangeShowsBubbleAndKeepsValuesBeyondRange) {
    ui::ManualClock clock; // the hide delay runs on the main queue's clock
    bind();
    // A pitch that comes from the controller is kept as it is, even past 12; the limits hold for
    // drags and the wheel.
    playback->pushPitch(14);
    EXPECT_DOUBLE_EQ(view.pitchAdjustment(), 14);
    EXPECT_TRUE(view.calloutShown());
    EXPECT_TRUE(view.hideTimer().isActive());
    EXPECT_LE(view.hideTimer().interval(), 500);
    // The loop is bounded at 40 * 0.05 = 2 on the clock, so a bubble that stays up fails the check
    // instead of looping for ever.
    for (int step = 0; step < 40 && view.calloutShown(); ++step) { // the delay, then the bubble's fade
        clock.advance(0.05);
        mainQueue().runUntilIdle();
    }
    EXPECT_FALSE(view.calloutShown());
}

// A missing value must reset the slider; keeping the 3 would show a pitch that is no longer set.
TEST_F(PitchControl, NilPitchIsZero) {
    view.setPitchAdjustment(3);
    view.setNilValueForKey("pitchAdjustment");
    EXPECT_EQ(view.pitchAdjustment(), 0.0);
}

// The columns at both ends of the knob must have its colour and their outer neighbours must not,
// which pins both place and width. For 5 the position is about 121.83, so the knob fills columns
// 114 to 127.
TEST_F(PitchControl, KnobPixelsAtFloorOfPositionMinusHalfKnob) {
    view.resize(176, 60);
    const QColor knob = orvo::window::test::stubImages().at("HUDSliderKnob").color;
    // At -12 the knob starts at column 1, so the neighbour on its left, column 0, is still inside
    // the image.
    for (double v : {0.0, -12.0, 5.0}) {
        view.setPitchAdjustment(v);
        const QImage image = view.renderToImage(1.0).convertToFormat(QImage::Format_ARGB32);
        const int left = int(std::floor(view.pitchPositionForValue(v) - 7));
        // The knob lies 22 to 36 from the bottom, which is rows 24 to 37 of the image, and 60 - 22
        // - 7 = 31 falls in the middle.
        const int y = 60 - 22 - 7; // middle row of the knob, from the top
        EXPECT_EQ(QColor::fromRgba(image.pixel(left, y)), knob) << v;
        EXPECT_EQ(QColor::fromRgba(image.pixel(left + 13, y)), knob) << v;
        EXPECT_NE(QColor::fromRgba(image.pixel(left - 1, y)), knob) << v;
        EXPECT_NE(QColor::fromRgba(image.pixel(left + 14, y)), knob) << v;
    }
}
