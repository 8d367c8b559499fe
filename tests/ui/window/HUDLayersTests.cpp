/*
 * Checks the switch, callouts, slider tracks and button faces of the heads-up display, mostly by
 * comparing layer positions and sizes with fixed numbers. Apart from the digit strip the stub
 * images are flat colours, so a single pixel tells which image a layer shows. The stub images must
 * be in the resource root before a layer loads its contents, which the runner's environment sees
 * to. Where sliders and switch meet, values travel through key-value bindings, and the fade at the
 * end runs on a hand-moved clock and the main queue.
 */
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/tracking/Clock.h"
#include "ui/window/HUDLayers.h"
#include "ui/window/HUDPitchControlView.h"
#include "ui/window/HUDSpeedControlView.h"

#include "HUDTestSupport.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace orvo;
using namespace orvo::window;

namespace {

QImage contentsOf(const ui::LayerPtr& layer) {
    return layer->contents().convertToFormat(QImage::Format_ARGB32);
}

// A name that is not in the table throws, so a misspelt one fails the test instead of being
// compared with a default colour.
QColor stub(const std::string& name) {
    return test::stubImages().at(name).color;
}

// The layer must have contents. One pixel is enough because the stubs looked up this way are
// filled evenly.
QColor firstPixel(const ui::LayerPtr& layer) {
    return QColor::fromRgba(contentsOf(layer).pixel(0, 0));
}

} // namespace

// The two rows lie 15 apart, half the height of the 30 high background: the thumb moves between 0
// and 15, and the dots sit at 7 and at 7 + 15 = 22.
TEST(HUDSwitch, FreshSwitchSpeedSelectedAndClean) {
    HUDSwitchControlView view;
    EXPECT_EQ(view.switchState(), 0);
    EXPECT_EQ(view.thumbLayer->position(), (ui::Point{1, 15}));
    EXPECT_EQ(view.speedTextLayer->foregroundColor(), HUDSwitchControlView::activeTextColor());
    EXPECT_EQ(view.pitchTextLayer->foregroundColor(), HUDSwitchControlView::inactiveTextColor());
    EXPECT_EQ(view.speedDotLayer->position(), (ui::Point{4, 22}));
    EXPECT_EQ(view.pitchDotLayer->position(), (ui::Point{4, 7}));
    EXPECT_EQ(firstPixel(view.speedDotLayer), stub("HUDSwitchStateClean"));
    EXPECT_EQ(firstPixel(view.pitchDotLayer), stub("HUDSwitchStateClean"));
}

// A slider is dirty when it is away from its resting value, 1.0 for speed and 0 for pitch, and
// clean again on return. Each slider may change only its own dot.
TEST(HUDSwitch, DotsFollowTheSlidersDirty) {
    auto sw = std::make_shared<HUDSwitchControlView>();
    // The switch is bound through a key-value shim: the sliders write "dirty".
    struct Shim : Observable, ui::KeyValueCoding {
        HUDSwitchControlView* view;
        AnyValue valueForKey(const std::string& key) const override {
            return key == "speedDirty" ? AnyValue(view->speedDirty()) : AnyValue(view->pitchDirty());
        }
        bool setValue(const AnyValue& v, const std::string& key) override {
            // The flag arrives as a general value and is read as a number; a value that holds none
            // counts as clean.
            if (key == "speedDirty") view->setSpeedDirty(v.number().value_or(0) != 0);
            else if (key == "pitchDirty") view->setPitchDirty(v.number().value_or(0) != 0);
            else return false;
            return true;
        }
    };
    auto shim = std::make_shared<Shim>();
    shim->view = sw.get();
    HUDSpeedControlView speed;
    HUDPitchControlView pitch;
    speed.bind("dirty", shim, "speedDirty");
    pitch.bind("dirty", shim, "pitchDirty");
    speed.setPlaybackSpeed(0.75);
    EXPECT_EQ(firstPixel(sw->speedDotLayer), stub("HUDSwitchStateDirty"));
    speed.setPlaybackSpeed(1.0);
    EXPECT_EQ(firstPixel(sw->speedDotLayer), stub("HUDSwitchStateClean"));
    pitch.setPitchAdjustment(-3);
    EXPECT_EQ(firstPixel(sw->pitchDotLayer), stub("HUDSwitchStateDirty"));
    EXPECT_EQ(firstPixel(sw->speedDotLayer), stub("HUDSwitchStateClean"));
}

// State 0 is speed, and a state other than 0 is shown as pitch.
TEST(HUDSwitch, ClicksFlipAndSendTheAction) {
    HUDSwitchControlView view;
    int sent = 0;
    view.setAction([&] { ++sent; });
    view.click();
    EXPECT_EQ(view.switchState(), 1);
    EXPECT_EQ(view.thumbLayer->position(), (ui::Point{1, 0}));
    EXPECT_EQ(view.pitchTextLayer->foregroundColor(), HUDSwitchControlView::activeTextColor());
    view.click();
    EXPECT_EQ(sent, 2);
    EXPECT_EQ(view.switchState(), 0);
    view.setSwitchState(5);
    EXPECT_EQ(view.thumbLayer->position(), (ui::Point{1, 0}));
    EXPECT_EQ(view.pitchTextLayer->foregroundColor(), HUDSwitchControlView::activeTextColor());
    // A click from state 5 leads to 0, so it tests for zero and does not add to the state or
    // invert a single bit.
    view.click();
    EXPECT_EQ(view.switchState(), 0);
}

// The label is as wide as the bubble and centred on it: x is 44 / 2 = 22, and y is half the height
// of 30 plus 7.
TEST(HUDCallout, BubbleLayoutAndDefaultText) {
    auto bubble = OrvoHUDCalloutLayer::speedCalloutLayer();
    EXPECT_EQ(bubble->bounds(), ui::makeRect(0, 0, 44, 30));
    EXPECT_EQ(bubble->text(), "0");
    EXPECT_EQ(bubble->labelLayer->position(), (ui::Point{22, 15 + 7}));
    EXPECT_EQ(bubble->labelLayer->bounds().size.width, 44);
    bubble->setText("75%");
    EXPECT_EQ(bubble->labelLayer->string(), "75%");
    // The size is that of the pitch arrow stub, 40 by 28, as the speed bubble has the 44 by 30 of
    // its own.
    EXPECT_EQ(OrvoHUDCalloutLayer::pitchCalloutLayer()->bounds(), ui::makeRect(0, 0, 40, 28));
}

// Parts count from 0, so 2 is the right end and 3 lies past the last part, for which the name is
// empty.
TEST(HUDTracks, BothTracksNameTheirImages) {
    auto speed = toolkit::VThreePartImageLayer::make<OrvoHUDScrollBackgroundLayer>();
    auto pitch = toolkit::VThreePartImageLayer::make<OrvoHUDPitchScrollBackgroundLayer>();
    EXPECT_EQ(speed->bounds().size.height, 6);
    EXPECT_EQ(pitch->bounds().size.height, 7);
    EXPECT_EQ(QColor::fromRgba(pitch->imageForPart(2).pixel(0, 0)), stub("PitchSliderTrackRight"));
    EXPECT_EQ(pitch->defaultImageNameForPart(3), "");
}

// The title takes the width left after its own start at 8, so 80 gives 80 - 8 = 72.
TEST(HUDButtonFace, DotFollowsTheStateAndTitleColourTheActiveFlag) {
    auto face = OrvoHUDButtonTitleLayer::layerWithContentSize({80, 20}, "LOOP");
    EXPECT_EQ(face->dotLayer->position(), (ui::Point{2, 6}));
    EXPECT_EQ(face->dotLayer->bounds().size.width, 7);
    EXPECT_EQ(face->titleLayer->position(), (ui::Point{8, 2}));
    EXPECT_EQ(face->titleLayer->bounds(), ui::makeRect(0, 0, 72, 12));
    face->setDirtyState(1);
    EXPECT_EQ(firstPixel(face->dotLayer), stub("OnIndicator"));
    // A state without an image clears the dot, so the picture of the previous state does not stay
    // behind.
    face->setDirtyState(7);
    EXPECT_TRUE(face->dotLayer->contents().isNull());
    EXPECT_FALSE(face->active());
    EXPECT_EQ(face->titleLayer->attributes().color.alpha, 1.0);
    face->setActive(true);
    EXPECT_EQ(face->titleLayer->attributes().color.alpha, 0.8);
    EXPECT_EQ(face->titleLayer->attributes().shadow->offset.height, -1);
    const QImage image = ui::LayerRenderer::renderToImage(*face, {80, 20}, 1.0);
    // The count starts at x = 10, past the dot, which spans 2 to 9, so only the title can add to
    // it. The low limit leaves room for different fonts.
    int lit = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 10; x < 80; ++x) lit += qAlpha(image.pixel(x, y)) > 0;
    EXPECT_GT(lit, 10); // the title is drawn
}

TEST(HUDPitchBubble, OverlayRaisedAboveTheKnobWhileShown) {
    ui::ManualClock clock; // the fade runs on the main queue's clock
    ui::View window(ui::makeRect(0, 0, 300, 120));
    window.resize(300, 120);
    // The window owns the slider as its parent and deletes it.
    auto* pitch = new HUDPitchControlView(ui::makeRect(50, 10, 176, 60), &window);
    window.show();
    pitch->setPitchAdjustment(0);
    pitch->showCalloutLayer();
    ASSERT_NE(pitch->bubbleView(), nullptr);
    EXPECT_TRUE(pitch->bubbleView()->isVisible());
    const ui::Rect f = pitch->bubbleView()->frame();
    // The bubble's frame is in window coordinates: the slider's 50, plus the knob centre at 88.5
    // for pitch 0, less half the bubble's width of 40, gives 118.5.
    EXPECT_EQ(f.origin.x, 50 + 88.5 - 20);
    // The slider's 10, plus the knob's lower edge at 22 and its height of 14, less an overlap of
    // 6, gives 40.
    EXPECT_EQ(f.origin.y, 10 + 22 + 14 - 6);
    pitch->hideCalloutLayer();
    EXPECT_TRUE(pitch->calloutFading());
    pitch->hideCalloutLayer(); // during the fade: nothing more
    // Time and queue must advance in turn, since the fade's steps are run by the queue. The limit
    // of 40 steps makes a fade that does not end fail the checks below instead of hanging.
    for (int step = 0; step < 40 && pitch->calloutFading(); ++step) {
        clock.advance(0.02);
        mainQueue().runUntilIdle();
    }
    EXPECT_FALSE(pitch->bubbleView()->isVisible());
    EXPECT_FALSE(pitch->calloutShown());
}
