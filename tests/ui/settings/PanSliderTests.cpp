/*
 * Drives an OrvoPanSlider by button clicks, tracking calls, wheel deltas and a Qt wheel event,
 * then reads back its value, its frame, the actions it sent or its pixels. PanRig supplies a fresh
 * slider with a range of -1 to 1 and a count of actions, so a row of a table starts without the
 * value or count of the row before. The expected numbers rest on the 100 points left between the
 * two end buttons.
 */
#include "ui/settings/PanSlider.h"

#include "ui/toolkit/Cells.h"

#include <QApplication>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace orvo::ui {
namespace {

// The container is declared before the slider because the slider's initialiser takes its address.
struct PanRig {
    View container{makeRect(0, 0, 144, 22)};
    OrvoPanSlider* slider = new OrvoPanSlider(makeRect(0, 0, 144, 22), &container);
    int actions = 0;
    PanRig() {
        slider->awakeFromNib();
        slider->setAction("panChanged");
        slider->setTarget(slider);
        // The slider is its own target, so a handler added to it hears the action. The handler
        // captures this, so the rig must stay where it was built.
        slider->addActionHandler("panChanged", [this](ActionSender*) { ++actions; });
    }
};

TEST(PanSlider, EndButtonsTakeTwentyTwoPointsAndSetTheEnds) {
    PanRig r;
    // 144 - 2 × 22 = 100 points remain for the slider, and the right button starts at 22 + 100 =
    // 122.
    EXPECT_EQ(r.slider->frame(), makeRect(22, 0, 100, 22));
    ASSERT_NE(r.slider->leftButton(), nullptr);
    EXPECT_EQ(r.slider->leftButton()->frame(), makeRect(0, 3, 22, 15));
    EXPECT_EQ(r.slider->rightButton()->frame(), makeRect(122, 3, 22, 15));
    r.slider->leftButton()->performClick();
    EXPECT_EQ(r.slider->doubleValue(), -1.0);
    EXPECT_EQ(r.actions, 1);
    r.slider->rightButton()->performClick();
    EXPECT_EQ(r.slider->doubleValue(), 1.0);
    EXPECT_EQ(r.actions, 2);
}

TEST(PanSlider, TheKnobSnapsToTheCentreWhileDragged) {
    // The rows sit on both sides of the limit of 0.05: -0.049 becomes 0, while 0.05 itself stays.
    struct Row {
        double dragged, expected;
    } rows[] = {{0.04, 0}, {-0.049, 0}, {0.05, 0.05}, {0.3, 0.3}};
    for (const Row& row : rows) {
        PanRig r;
        std::vector<double> sent;
        r.slider->addActionHandler("panChanged", [&](ActionSender*) { sent.push_back(r.slider->doubleValue()); });
        // As the tracking does: the cell is pressed, the value set, the action sent.
        r.slider->panCell().startTrackingAt({}, r.slider);
        r.slider->setDoubleValue(row.dragged);
        r.slider->sendAction();
        r.slider->panCell().stopTracking({}, {}, r.slider, true);
        EXPECT_NEAR(r.slider->doubleValue(), row.expected, 1e-9) << row.dragged;
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_NEAR(sent[0], row.expected, 1e-9); // the action sees the snapped value
    }
    // Without a drag nothing snaps.
    PanRig r;
    r.slider->setDoubleValue(0.04);
    r.slider->sendAction();
    EXPECT_NEAR(r.slider->doubleValue(), 0.04, 1e-9);
}

TEST(PanSlider, TheWheelMovesTheKnobByItsPointsWithinTheRange) {
    // A point is worth 2 / 100 = 0.02 of the range, so 3 points give 0.06. A positive dx lowers
    // the value. 0.98 + 10 × 0.02 would be 1.18 and stops at 1.0.
    struct Row {
        double start, dx, dy, expected;
    } rows[] = {{0, 0, 3, 0.06}, {0, 3, 0, -0.06}, {0.98, 0, 10, 1.0}, {-0.98, 10, 0, -1.0}};
    for (const Row& row : rows) {
        PanRig r; // the slider is 100 points long
        r.slider->setDoubleValue(row.start);
        r.slider->scrollWheel(row.dx, row.dy);
        EXPECT_NEAR(r.slider->doubleValue(), row.expected, 1e-6);
        EXPECT_EQ(r.actions, 1);
    }
    // A wheel notch from the widget: 10 points.
    {
        PanRig r;
        r.slider->setDoubleValue(0);
        // The pixel delta is left null, so the angle delta of 120 alone moves the knob: 10 × 0.02
        // = 0.2.
        QWheelEvent notch({50, 11}, {50, 11}, {}, {0, 120}, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(r.slider, &notch);
        EXPECT_NEAR(r.slider->doubleValue(), 0.2, 1e-6);
    }
    PanRig r;
    // With the maximum equal to the minimum there is nothing to move through, and no action is
    // sent.
    r.slider->setMaxValue(-1); // no range
    r.slider->setDoubleValue(-1);
    r.slider->scrollWheel(0, 3);
    EXPECT_EQ(r.actions, 0);
    // A slider of zero width has no length to turn points into values, so the value stays.
    OrvoPanSlider flat(makeRect(0, 0, 0, 22));
    flat.setDoubleValue(0.5);
    flat.scrollWheel(0, 3);
    EXPECT_EQ(flat.doubleValue(), 0.5);
}

TEST(PanSlider, AnInactiveWindowDrawsTheInactiveImagesAtFullAlpha) {
    PanRig r;
    r.slider->setDoubleValue(0);
    r.slider->setEnabled(false);
    // At value 0 the knob is in the middle, which leaves x 20 on bare track.
    auto trackAlpha = [&] {
        const QImage image = r.slider->renderToImage().convertToFormat(QImage::Format_ARGB32);
        return qAlpha(image.pixel(20, 11)); // on the track, left of the knob
    };
    View::setWindowStateOverride(r.container.window(), false, false);
    EXPECT_EQ(trackAlpha(), 255);
    View::setWindowStateOverride(r.container.window(), true, true);
    EXPECT_LT(trackAlpha(), 200); // active and disabled: half alpha
    View::setWindowStateOverride(r.container.window(), std::nullopt, std::nullopt);
    EXPECT_FALSE(r.slider->leftButtonImage().isNull());
    EXPECT_EQ(r.slider->leftButtonImage().size(), QSize(15, 15));
}

} // namespace
} // namespace orvo::ui
