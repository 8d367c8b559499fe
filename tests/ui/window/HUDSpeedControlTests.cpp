/*
 * Drives the speed control through its point-based calls, and in one test through real Qt events,
 * then checks the knob, the label colours, the callout and what reaches the bound playback object.
 * A new view and a new FakePlayback are made for each test; after bind() a change can travel in
 * either direction, and without it the view stands alone. Expected knob positions are derived from
 * the view's own mark points, so they don't depend on the font that lays out the labels. Marks 0
 * to 4 stand for the speeds 0.25, 0.5, 0.75, 1.0 and 1.5.
 */
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/tracking/Clock.h"
#include "ui/window/HUDSpeedControlView.h"

#include "HUDTestSupport.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace orvo;
using namespace orvo::window;
using orvo::window::test::FakePlayback;

namespace {

class SpeedControl : public ::testing::Test {
protected:
    HUDSpeedControlView view;
    std::shared_ptr<FakePlayback> playback = std::make_shared<FakePlayback>();

    double mark(int i) const { return view.markPoint(i); }
    double knobX() const { return view.scrollKnobLayer()->position().x; }
    ui::Point knob() const { return view.scrollKnobLayer()->position(); }
    ui::Color labelColor(int i) const { return view.speedTextLayers()[std::size_t(i)]->foregroundColor(); }
    // Called by the tests rather than by the fixture, so that a test can give the playback a speed
    // first and see the view take it over on binding.
    void bind() {
        view.bind("playbackSpeed", playback, "playbackSpeed");
        view.bind("dirty", playback, "speedDirty");
    }
};

bool isWhite(ui::Color c) {
    return c == ui::Color::white(1.0);
}

} // namespace

TEST_F(SpeedControl, MarkPointsComeFromTheLaidOutLabels) {
    for (int i = 0; i < kSpeedMarkCount; ++i) {
        const ui::Rect f = view.speedTextLayers()[std::size_t(i)]->frame();
        EXPECT_GT(f.size.width, 0);
        EXPECT_DOUBLE_EQ(mark(i), f.origin.x + f.size.width / 2);
        // Strictly rising marks keep the gap between neighbours above zero; the interpolation
        // checked in later tests divides by that gap.
        if (i > 0) {
            EXPECT_GT(mark(i), mark(i - 1));
        }
    }
}

// True as the second argument asks for snapping to a near mark. This is the opposite sense to the
// last argument of dragTo and scrollWheel, where true lets the speed rest between marks.
TEST_F(SpeedControl, SpeedForPointTable) {
    const double m1 = mark(1), m2 = mark(2);
    EXPECT_DOUBLE_EQ(view.speedForPoint(m1, true), 0.5);
    EXPECT_DOUBLE_EQ(view.speedForPoint(m1, false), 0.5);
    EXPECT_DOUBLE_EQ(view.speedForPoint(m1 + 3, true), 0.5);
    // Linear between the two marks: if they were 30 points apart, 3 points past 0.5 would give 0.5
    // + 0.25 * 3 / 30 = 0.525.
    EXPECT_DOUBLE_EQ(view.speedForPoint(m1 + 3, false), 0.5 + 0.25 * 3 / (m2 - m1));
    // Halfway between 1.0 and 1.5 is too far from either mark to snap, so both calls give the same
    // 1.25.
    const double half = (mark(3) + mark(4)) / 2;
    EXPECT_DOUBLE_EQ(view.speedForPoint(half, true), 1.25);
    EXPECT_DOUBLE_EQ(view.speedForPoint(half, false), 1.25);
    // Points beyond the end marks are held to the end speeds instead of being extrapolated.
    EXPECT_DOUBLE_EQ(view.speedForPoint(mark(0) - 10, false), 0.25);
    EXPECT_DOUBLE_EQ(view.speedForPoint(mark(4) + 10, false), 1.5);
}

TEST_F(SpeedControl, InBetweenSpeedPlacesKnobAndBlendsNeighbours) {
    view.setPlaybackSpeed(0.6);
    // 0.6 lies (0.6 - 0.5) / 0.25 = 0.4 of the way from mark 1 to mark 2. The knob then goes to
    // the half point of the whole point it falls in, for example 70.8 becomes 70.5.
    const double expected = std::floor(mark(1) + (mark(2) - mark(1)) * 0.4) + 0.5;
    EXPECT_DOUBLE_EQ(knobX(), expected);
    // The blend uses the knob's rounded place, not the exact 0.4, so the fraction has to be worked
    // out again from the expected position. The two neighbours share the light: what one label
    // gains the other loses.
    const double f = (expected - mark(1)) / (mark(2) - mark(1));
    const ui::Color rest = HUDSpeedControlView::restColor();
    EXPECT_NEAR(labelColor(2).red, rest.red + (1 - rest.red) * f, 1e-9);
    EXPECT_NEAR(labelColor(1).red, rest.red + (1 - rest.red) * (1 - f), 1e-9);
    EXPECT_EQ(labelColor(0), rest);
    EXPECT_EQ(labelColor(3), rest);
    EXPECT_TRUE(view.dirty());
}

TEST_F(SpeedControl, NormalSpeedLightsOnlyFullSpeedAndClearsDirty) {
    bind();
    view.setPlaybackSpeed(0.5);
    // The flag was set on the view and arrived here through the "dirty" binding.
    EXPECT_TRUE(playback->speedDirty);
    view.setPlaybackSpeed(1.0);
    // Index 3 is the 1.0 mark. With the knob on a mark nothing is blended, so its label is fully
    // white and the others are at rest.
    for (int i = 0; i < kSpeedMarkCount; ++i) EXPECT_EQ(isWhite(labelColor(i)), i == 3) << i;
    EXPECT_DOUBLE_EQ(knobX(), std::floor(mark(3)) + 0.5);
    EXPECT_FALSE(view.dirty());
    EXPECT_FALSE(playback->speedDirty);
}

TEST_F(SpeedControl, SpeedsOutsideTheMarksKeepTheKnobAndLightNothing) {
    // Starting on mark 2 leaves that label lit, so a value that was simply ignored would fail the
    // colour check below.
    view.setPlaybackSpeed(0.75);
    const double before = knobX();
    // 2.0 and 0.1 lie just outside the range from 0.25 to 1.5; the non-finite values must not
    // reach the knob's position either.
    for (double v : {2.0, 0.1, -1.0, 0.0, std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        view.setPlaybackSpeed(v);
        EXPECT_DOUBLE_EQ(knobX(), before) << v;
        for (int i = 0; i < kSpeedMarkCount; ++i) EXPECT_EQ(labelColor(i), HUDSpeedControlView::restColor()) << v;
    }
    // The callout still names a speed that has no place on the track, as a percentage with its
    // sign.
    view.setPlaybackSpeed(-1.0);
    EXPECT_EQ(view.calloutText(), "-100%");
    view.setPlaybackSpeed(2.0);
    EXPECT_EQ(view.calloutText(), "200%");
}

TEST_F(SpeedControl, DragWritesEveryStepAndEscapeRestoresTheKnob) {
    bind();
    const ui::Point start = knob();
    view.pressAt(start);
    ASSERT_TRUE(view.isTracking());
    EXPECT_TRUE(view.calloutShown());
    // Two points off the mark is near enough to snap, so speed and knob land exactly on mark 2.
    view.dragTo({mark(2) + 2, start.y}, false);
    EXPECT_DOUBLE_EQ(playback->speed, 0.75);
    EXPECT_DOUBLE_EQ(knobX(), std::floor(mark(2)) + 0.5);
    // The same point with snapping off gives a speed a little above 0.75.
    view.dragTo({mark(2) + 2, start.y}, true);
    EXPECT_GT(playback->speed, 0.75);
    // Escape ends the drag and also writes the starting speed back to the playback, which by now
    // holds a value between marks.
    view.keyUp(kEscapeKeyCode);
    EXPECT_FALSE(view.isTracking());
    EXPECT_FALSE(view.calloutShown());
    EXPECT_DOUBLE_EQ(knobX(), start.x);
    EXPECT_DOUBLE_EQ(view.playbackSpeed(), 1.0);
    EXPECT_DOUBLE_EQ(playback->speed, 1.0);
}

TEST_F(SpeedControl, DragReleaseEndsOnTheReleasePointClampedToTheTrack) {
    bind();
    view.pressAt(knob());
    view.dragTo({mark(1), knob().y}, false);
    // The release point decides, not the last drag step at mark 1, which stood for 0.5. Far left
    // of the track it is held to the first mark.
    view.releaseAt({-50, knob().y}, false);
    EXPECT_DOUBLE_EQ(playback->speed, 0.25);
    EXPECT_FALSE(view.calloutShown());
    EXPECT_FALSE(view.isTracking());
}

TEST_F(SpeedControl, LabelClickJumpsWithoutCallout) {
    bind();
    view.setPlaybackSpeed(0.25);
    const ui::Rect f = view.speedTextLayers()[4]->frame();
    // A release with no press before it counts as a click, here on the centre of the label for
    // 1.5.
    view.releaseAt({f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2}, false);
    EXPECT_DOUBLE_EQ(playback->speed, 1.5);
    ASSERT_EQ(playback->writes.size() >= 1, true);
    EXPECT_FALSE(view.calloutShown());
    // Elsewhere: nothing.
    view.releaseAt({1, 59}, false);
    EXPECT_DOUBLE_EQ(playback->speed, 1.5);
}

TEST_F(SpeedControl, WheelSnapsBackToAMarkUnlessShiftIsHeld) {
    bind();
    view.setPlaybackSpeed(0.5);
    const ui::Point k = knob();
    // One unit moves the knob less than the snapping distance, so without shift it falls back to
    // the mark it came from. A small scroll can leave a mark only with shift held.
    view.scrollWheel(k, 1, false);
    EXPECT_DOUBLE_EQ(view.playbackSpeed(), 0.5);
    EXPECT_DOUBLE_EQ(knobX(), k.x);
    view.scrollWheel(k, 1, true);
    EXPECT_GT(view.playbackSpeed(), 0.5);
    EXPECT_FALSE(view.calloutShown());
    // Scrolled past the end, the knob returns to the end mark.
    view.setPlaybackSpeed(1.5);
    view.scrollWheel(knob(), 30, false);
    EXPECT_DOUBLE_EQ(view.playbackSpeed(), 1.5);
    EXPECT_DOUBLE_EQ(knobX(), std::floor(mark(4)) + 0.5);
    // Outside the track: nothing.
    view.scrollWheel({k.x, 59}, 30, false);
    EXPECT_DOUBLE_EQ(view.playbackSpeed(), 1.5);
}

TEST_F(SpeedControl, ControllerChangeMovesKnobAndShowsCalloutUntilTimerFires) {
    ui::ManualClock clock; // the hide delay runs on the main queue's clock
    playback->speed = 0.5;
    bind();
    // Opening at 0.5 takes the value (the bubble shows once and hides again).
    EXPECT_DOUBLE_EQ(view.playbackSpeed(), 0.5);
    // Clears the callout left by the opening value, so that the one checked below can come only
    // from the pushed speed.
    view.hideTimer().stop();
    view.hideCalloutLayer();
    const std::size_t writes = playback->writes.size();
    // A push does not pass through setValue and is not recorded, so whatever is added to writes
    // after this was written by the view.
    playback->pushSpeed(0.75);
    EXPECT_DOUBLE_EQ(knobX(), std::floor(mark(2)) + 0.5);
    EXPECT_TRUE(view.calloutShown());
    EXPECT_EQ(view.calloutText(), "75%");
    EXPECT_TRUE(view.hideTimer().isActive());
    // The control writes back "dirty" only, never the speed it was given.
    for (std::size_t i = writes; i < playback->writes.size(); ++i) EXPECT_EQ(playback->writes[i].first, "speedDirty");
    EXPECT_LE(view.hideTimer().interval(), 500);
    // At 0.4 s the callout must still be up; another 0.2 s makes 0.6 s, which is past the longest
    // interval allowed above.
    clock.advance(0.4);
    mainQueue().runUntilIdle();
    EXPECT_TRUE(view.calloutShown());
    clock.advance(0.2);
    mainQueue().runUntilIdle();
    EXPECT_FALSE(view.calloutShown());
}

TEST_F(SpeedControl, NilSpeedIsNormalSpeed) {
    view.setPlaybackSpeed(0.5);
    // A plain number can't hold nil, so key-value coding reports it through this call and the
    // control falls back to 1.0.
    view.setNilValueForKey("playbackSpeed");
    EXPECT_DOUBLE_EQ(view.playbackSpeed(), 1.0);
}

TEST_F(SpeedControl, TrackingAreaCoversTheBoundsInTheKeyWindow) {
    ASSERT_NE(view.trackingArea(), nullptr);
    EXPECT_TRUE(view.trackingArea()->options() & ui::TrackingArea::kActiveInKeyWindow);
    view.resize(200, 60);
    ASSERT_NE(view.trackingArea(), nullptr);
    // A resize must not leave the old area behind next to a new one, so exactly one child of this
    // type may remain.
    EXPECT_EQ(view.findChildren<ui::TrackingArea*>().size(), 1u);
}

TEST_F(SpeedControl, TrackShowsOnlyWhileThePointerIsInside) {
    EXPECT_EQ(view.scrollBackgroundLayer()->superlayer(), nullptr);
    view.setPointerInside(true);
    // Visibility is tested by membership in the layer tree: the track is attached while the
    // pointer is inside and detached otherwise.
    EXPECT_EQ(view.scrollBackgroundLayer()->superlayer(), view.speedControlLayer().get());
    view.setPointerInside(false);
    EXPECT_EQ(view.scrollBackgroundLayer()->superlayer(), nullptr);
}

TEST_F(SpeedControl, PixelsLitLabelWhiteRestLabelGrey) {
    view.resize(180, 60);
    view.setPlaybackSpeed(1.0);
    // Scale 1.0 gives one pixel per point, so label frames can be used directly as pixel ranges.
    const QImage image = view.renderToImage(1.0).convertToFormat(QImage::Format_ARGB32);
    auto brightest = [&](int i) {
        const ui::Rect f = view.speedTextLayers()[std::size_t(i)]->frame();
        QColor best(0, 0, 0, 0);
        // Layer frames measure y from the bottom and image rows run from the top. In the 60-point
        // view a label at y 10 with height 14 covers rows 36 to 49.
        for (int y = int(60 - f.origin.y - f.size.height); y < int(60 - f.origin.y); ++y)
            for (int x = int(f.origin.x); x < int(f.origin.x + f.size.width); ++x) {
                const QColor c = QColor::fromRgba(image.pixel(x, y));
                // Only opaque pixels count, and the brightest of them shows the text colour
                // without the blended glyph edges. If none is found the transparent start value
                // stays and the comparison fails.
                if (c.alpha() == 255 && c.red() + c.green() + c.blue() > best.red() + best.green() + best.blue())
                    best = c;
            }
        return best;
    };
    EXPECT_EQ(brightest(3), QColor(255, 255, 255));
    EXPECT_EQ(brightest(1), QColor(0x82, 0x8F, 0x9F));
}

// The Qt events reach the same paths, with y measured from the top.
TEST_F(SpeedControl, QtEventsDragEscapeAndWheel) {
    bind();
    view.resize(180, 60);
    view.show();
    const double h = 60;
    const QPointF start(knob().x, h - knob().y);
    // sendEvent delivers the event before it returns, so the state can be checked straight after
    // each call.
    auto mouse = [&](QEvent::Type type, QPointF p, Qt::MouseButtons buttons, Qt::KeyboardModifiers mods = {}) {
        QMouseEvent event(type, p, view.mapToGlobal(p), Qt::LeftButton, buttons, mods);
        QCoreApplication::sendEvent(&view, &event);
    };
    mouse(QEvent::MouseButtonPress, start, Qt::LeftButton);
    mouse(QEvent::MouseMove, QPointF(mark(2) + 1, start.y()), Qt::LeftButton);
    EXPECT_DOUBLE_EQ(playback->speed, 0.75);
    QKeyEvent escape(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &escape);
    EXPECT_DOUBLE_EQ(playback->speed, 1.0);
    EXPECT_FALSE(view.isTracking());
    // Again, ended by the release: the speed stays.
    mouse(QEvent::MouseButtonPress, start, Qt::LeftButton);
    mouse(QEvent::MouseMove, QPointF(mark(1) + 1, start.y()), Qt::LeftButton);
    // The last move stood at mark 1, so 0.75 shows that the release point is applied as well.
    mouse(QEvent::MouseButtonRelease, QPointF(mark(2), start.y()), Qt::NoButton);
    EXPECT_DOUBLE_EQ(playback->speed, 0.75);
    EXPECT_FALSE(view.isTracking());
    view.setPlaybackSpeed(1.0);
    // A notch up over the track: 10 points right, snapped back to 1x.
    QWheelEvent wheel(start, view.mapToGlobal(start), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&view, &wheel);
    // Ten points is farther than the snapping distance, so the speed stays above 1.0 even with
    // snapping on.
    const double expected = view.speedForPoint(std::floor(mark(3)) + 0.5 + 10, true);
    EXPECT_DOUBLE_EQ(playback->speed, expected);
    EXPECT_GT(expected, 1.0);
}
