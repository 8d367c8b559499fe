// Sliders drawn from images and the three-part image layer: button layout,
// track and knob images per window state and press, the plain capsule bar.
#include "ViewsTestSupport.h"

#include "platform/foundation/Precondition.h"
#include "platform/ui/layers/Layer.h"
#include "ui/toolkit/IntroViews.h"
#include "ui/toolkit/StyledSliders.h"

#include <QTest>

#include <gtest/gtest.h>

namespace orvo::toolkit::test {
namespace {

// Each image has its own colour, so one pixel tells which of the nine was drawn: three knob states
// here, then the active and the inactive track parts.
const QColor kKnobN(255, 0, 0), kKnobP(0, 255, 0), kKnobInactive(0, 0, 255);
const QColor kLeft(128, 0, 0), kFill(0, 128, 0), kRight(0, 0, 128);
const QColor kLeftInactive(128, 128, 0), kFillInactive(0, 128, 128), kRightInactive(128, 0, 128);

// The caps are 3 wide and the fill 1 wide, so the fill has to be spread to cover the middle of the
// track. The 4-high track is lower than the 14-high knob, which leaves rows where the knob shows
// without the track.
class TestSliderCell : public VStyledSliderCell {
  public:
    QImage knobNImage() const override { return solidImage(10, 14, kKnobN); }
    QImage knobPImage() const override { return solidImage(10, 14, kKnobP); }
    QImage knobImageInactive() const override { return solidImage(10, 14, kKnobInactive); }
    QImage trackLeftImage() const override { return solidImage(3, 4, kLeft); }
    QImage trackFillImage() const override { return solidImage(1, 4, kFill); }
    QImage trackRightImage() const override { return solidImage(3, 4, kRight); }
    QImage trackLeftImageInactive() const override { return solidImage(3, 4, kLeftInactive); }
    QImage trackFillImageInactive() const override { return solidImage(1, 4, kFillInactive); }
    QImage trackRightImageInactive() const override { return solidImage(3, 4, kRightInactive); }
};

// The button sizes are members, set after the base constructor has run, and a base constructor
// cannot reach these overrides either. The images can therefore be used only after construction,
// from awakeFromNib() on.
class TestSlider : public VStyledSlider {
  public:
    TestSlider(ui::Rect frame, ui::View* superview, QSize left, QSize right)
        : VStyledSlider(frame, superview, std::make_unique<TestSliderCell>()), left_(left), right_(right) {}
    QImage leftButtonImage() const override {
        return solidImage(left_.width(), left_.height(), Qt::darkGray);
    }
    QImage leftButtonImageP() const override { return solidImage(left_.width(), left_.height(), Qt::black); }
    QImage rightButtonImage() const override {
        return solidImage(right_.width(), right_.height(), Qt::darkGray);
    }
    QImage rightButtonImageP() const override {
        return solidImage(right_.width(), right_.height(), Qt::black);
    }

  private:
    QSize left_, right_;
};

// Counts the actions it receives.
class SliderActionCounter : public ui::Responder {
  public:
    SliderActionCounter() {
        addActionHandler("volumeChanged:", [this](ui::ActionSender*) { ++count; });
    }
    int count = 0;
};

// `frame` is what the constructor gets; `slider`, `left` and `right` are the frames expected after
// awakeFromNib(). The two image sizes count only when `intro` is false, since the intro slider
// brings its own images.
struct LayoutCase {
    const char* name;
    bool intro;
    ui::Rect frame;
    QSize leftImage, rightImage;
    ui::Rect slider, left, right;
};

TEST(StyledSlider, LaysOutItselfAndItsButtons) {
    // In the first case the left button starts 9 in, at 29, and ends at 45; the slider starts 2
    // before that, at 43. It ends at 197, 2 past the start of the right button, which ends 9
    // before the frame's edge, at 211. A 16-high image in 20 points gets y 50 + 2 = 52; a 25-high
    // one gets 50 − 2.5 = 47.5, rounded to 48. The intro slider has no outer margin on the left
    // and overlaps each button by 6.
    const LayoutCase cases[] = {
        {"styled",
         false,
         ui::makeRect(20, 50, 200, 20),
         {16, 16},
         {16, 16},
         ui::makeRect(43, 50, 154, 20),
         ui::makeRect(29, 52, 16, 16),
         ui::makeRect(195, 52, 16, 16)},
        {"styled, images 5 taller",
         false,
         ui::makeRect(20, 50, 200, 20),
         {16, 25},
         {12, 25},
         ui::makeRect(43, 50, 158, 20),
         ui::makeRect(29, 48, 16, 25),
         ui::makeRect(199, 48, 12, 25)},
        {"intro",
         true,
         ui::makeRect(20, 50, 200, 20),
         {16, 16},
         {16, 16},
         ui::makeRect(30, 50, 174, 20),
         ui::makeRect(20, 52, 16, 16),
         ui::makeRect(198, 52, 16, 16)},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestWindow window;
        // The two branches give pointers to different classes, so one is cast to the common base
        // to give the expression a single type.
        VStyledSlider* slider =
            c.intro ? static_cast<VStyledSlider*>(new OrvoIntroVideoVolumeSlider(c.frame, &window.content()))
                    : new TestSlider(c.frame, &window.content(), c.leftImage, c.rightImage);
        // The constructor's frame covers slider and buttons together; this call makes the buttons
        // and narrows the slider to the space between them.
        slider->awakeFromNib();
        EXPECT_EQ(slider->frame(), c.slider);
        // Stops the test here if a button is absent, since the lines below dereference both.
        ASSERT_TRUE(slider->leftButton() && slider->rightButton());
        EXPECT_EQ(slider->leftButton()->frame(), c.left);
        EXPECT_EQ(slider->rightButton()->frame(), c.right);
        for (ui::Button* b : {slider->leftButton(), slider->rightButton()}) {
            // The buttons are siblings of the slider and not its children, so their frames are in
            // the content view's coordinates, like the slider's own.
            EXPECT_EQ(b->superview(), &window.content());
            EXPECT_FALSE(b->isBordered());
            EXPECT_EQ(b->buttonType(), ui::Button::Type::MomentaryChange);
            EXPECT_EQ(b->target(), slider);
            EXPECT_FALSE(b->alternateImage().isNull());
        }
        EXPECT_EQ(slider->leftButton()->action(), "setSliderToMinimum");
        EXPECT_EQ(slider->rightButton()->action(), "setSliderToMaximum");
    }
}

TEST(StyledSlider, EndButtonsJumpToTheEndsAndSendTheActionOnce) {
    TestWindow window;
    auto* slider = new TestSlider(ui::makeRect(20, 50, 200, 20), &window.content(), {16, 16}, {16, 16});
    // Limits other than 0 and 1, and a value between them, show that the buttons use the slider's
    // own range.
    slider->setMinValue(-10);
    slider->setMaxValue(10);
    slider->setDoubleValue(3);
    SliderActionCounter counter;
    slider->setTarget(&counter);
    slider->setAction("volumeChanged:");
    slider->awakeFromNib();

    // The middle of a 16 × 16 button. The counter is compared after each click, so an action sent
    // twice would show at once.
    QTest::mouseClick(slider->leftButton(), Qt::LeftButton, {}, QPoint(8, 8));
    EXPECT_EQ(slider->doubleValue(), -10);
    EXPECT_EQ(counter.count, 1);
    QTest::mouseClick(slider->rightButton(), Qt::LeftButton, {}, QPoint(8, 8));
    EXPECT_EQ(slider->doubleValue(), 10);
    EXPECT_EQ(counter.count, 2);
}

TEST(StyledSlider, ButtonsGoAwayWithTheSlider) {
    TestWindow window;
    auto* slider = new TestSlider(ui::makeRect(20, 50, 200, 20), &window.content(), {16, 16}, {16, 16});
    slider->awakeFromNib();
    // A QPointer turns null when its object is destroyed, so it can be tested after the delete,
    // where a plain pointer would dangle.
    QPointer<ui::Button> left = slider->leftButton(), right = slider->rightButton();
    delete slider;
    EXPECT_TRUE(left.isNull());
    EXPECT_TRUE(right.isNull());
    // As siblings of the slider, the buttons would stay behind in the content view if the slider
    // did not remove them itself.
    EXPECT_TRUE(window.content().subviews().empty());
}

// The slider after layout is 154 × 20; at value 0.5 the knob (10 wide) is
// centred at x 77 and the track runs from x 5 to 149, rows 8 to 11.
struct TrackCase {
    const char* name;
    bool main, enabled;
    QColor left, fill, knob;
    // The opacity expected of the fill and the left cap. The knob is compared at full opacity in
    // all four cases.
    int fillAlpha;
};

TEST(StyledSliderCell, TrackAndKnobFollowTheWindowAndTheEnabledState) {
    // The window's state comes first: when it is not main the inactive images are drawn at full
    // opacity, whether or not the slider is enabled. Being disabled shows only in a main window,
    // as half opacity, 0.5 × 255 rounded to 128.
    const TrackCase cases[] = {
        {"main, enabled", true, true, kLeft, kFill, kKnobN, 255},
        {"main, disabled: half opacity", true, false, kLeft, kFill, kKnobN, 128},
        {"not main, disabled: inactive at full opacity", false, false, kLeftInactive, kFillInactive,
         kKnobInactive, 255},
        {"not main, enabled", false, true, kLeftInactive, kFillInactive, kKnobInactive, 255},
    };
    for (const TrackCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestWindow window;
        window.setMain(c.main);
        auto* slider = new TestSlider(ui::makeRect(20, 50, 200, 20), &window.content(), {16, 16}, {16, 16});
        slider->awakeFromNib();
        slider->setDoubleValue(0.5);
        slider->setEnabledControl(c.enabled);
        const QImage image = slider->renderToImage();
        QColor fill = c.fill;
        fill.setAlpha(c.fillAlpha);
        QColor left = c.left;
        left.setAlpha(c.fillAlpha);
        // x 40 lies in the fill, between the left cap and the knob. The tolerance of 3 leaves room
        // for rounding when half-transparent colours are blended.
        EXPECT_TRUE(near(pixelAt(image, 40, 9), fill, 3))
            << pixelAt(image, 40, 9).name(QColor::HexArgb).toStdString();
        // The left cap is 3 wide and starts at x 5, so it covers 5 to 7 and x 6 is its middle.
        EXPECT_TRUE(near(pixelAt(image, 6, 9), left, 3));
        EXPECT_EQ(pixelAt(image, 40, 7).alpha(), 0);  // above the 4-point track
        EXPECT_EQ(pixelAt(image, 40, 12).alpha(), 0); // below it
        // The knob is 10 wide around x 77, so it covers 72 to 81. The two checks below find its
        // top left corner, at row 4 and not at row 3.
        EXPECT_TRUE(near(pixelAt(image, 77, 10), c.knob));
        EXPECT_TRUE(near(pixelAt(image, 72, 4), c.knob)); // knob image at y + 1 + 3
        EXPECT_FALSE(near(pixelAt(image, 72, 3), c.knob));
    }
}

TEST(StyledSliderCell, ShowsThePressedKnobOnlyWhileTracking) {
    TestWindow window;
    window.setMain(true);
    auto* slider = new TestSlider(ui::makeRect(20, 50, 200, 20), &window.content(), {16, 16}, {16, 16});
    slider->awakeFromNib();
    slider->setDoubleValue(0.5);
    // slider->cell() gives a more general type. The cast holds because TestSlider always hands its
    // base a TestSliderCell.
    auto& cell = static_cast<VStyledSliderCell&>(slider->cell());

    // Pressing on the knob's centre keeps the value at 0.5, so the same pixel lies on the knob
    // before and after the release.
    QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(77, 10));
    EXPECT_TRUE(cell.isPressed());
    EXPECT_TRUE(near(pixelAt(slider->renderToImage(), 77, 10), kKnobP));
    QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(77, 10));
    EXPECT_FALSE(cell.isPressed());
    EXPECT_TRUE(near(pixelAt(slider->renderToImage(), 77, 10), kKnobN));
}

TEST(StyledSliderCell, GivesItsKnobImageSize) {
    TestSliderCell cell;
    // Both sizes come from the normal knob image, 10 × 14, and need neither a window nor a slider.
    EXPECT_EQ(cell.knobThickness(), 10);
    EXPECT_EQ(cell.knobHeight(), 14);
    VStyledSliderCell bare; // no images: no knob, nothing drawn
    EXPECT_EQ(bare.knobThickness(), 0);
    TestWindow window;
    window.setMain(true);
    // Declared after the window, so it is destroyed first, while its superview still exists.
    VStyledSlider slider(ui::makeRect(0, 0, 100, 20), &window.content(),
                         std::make_unique<VStyledSliderCell>());
    const QImage image = slider.renderToImage();
    for (int x : {0, 50, 99})
        EXPECT_EQ(pixelAt(image, x, 10).alpha(), 0);
}

TEST(IntroVideoVolumeSlider, KnobAndTrackNeverChange) {
    TestWindow window;
    window.setMain(true);
    auto* slider = new OrvoIntroVideoVolumeSlider(ui::makeRect(20, 50, 200, 20), &window.content());
    slider->awakeFromNib();
    slider->setDoubleValue(0.5);
    const QImage normal = slider->renderToImage();
    // The intro slider is 174 wide after layout, so at 0.5 its knob is centred at x 87, not at 77
    // as in the tests above.
    EXPECT_TRUE(near(pixelAt(normal, 87, 10), stubColor("OrvoIntroVideoVolumeSliderKnobN")));
    EXPECT_TRUE(near(pixelAt(normal, 40, 10), stubColor("OrvoIntroVideoVolumeSliderTrackFill")));

    QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(87, 10));
    // Rendered before the release, while the knob is still held.
    const QImage pressed = slider->renderToImage();
    QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(87, 10));
    // The window changes only after the release, so each image differs from the normal one in a
    // single condition.
    window.setMain(false);
    const QImage inactive = slider->renderToImage();
    // Comparing whole images also catches a change outside the two pixels probed above.
    EXPECT_EQ(pressed, normal);
    EXPECT_EQ(inactive, normal);
}

TEST(PlainSliderCell, DrawsAGreyCapsuleOneInsideTheBar) {
    QImage image(40, 12, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The inner block ends the context before pixels are read, so that the drawing is finished
        // by then.
        ui::GraphicsContext ctx(image, true);
        // The bar is inset by 1 at top and bottom but keeps its full width: rows 3 to 8 become 4
        // to 7, while the columns stay 5 to 34.
        PlainSliderCell().drawBarInside(ctx, ui::makeRect(5, 3, 30, 6), true);
    }
    // Rows 4 to 7 (4 high), radius 2: full in the middle, empty above,
    // below and at the very corners.
    EXPECT_TRUE(near(pixelAt(image, 20, 4), QColor(0xc7, 0xc7, 0xc7)));
    EXPECT_TRUE(near(pixelAt(image, 20, 7), QColor(0xc7, 0xc7, 0xc7)));
    EXPECT_EQ(pixelAt(image, 20, 3).alpha(), 0);
    EXPECT_EQ(pixelAt(image, 20, 8).alpha(), 0);
    // The corner pixel is cut by the rounding and covered less than half. Two columns in, past the
    // radius, x 7 is fully opaque, and x 4 lies outside the bar.
    EXPECT_LT(pixelAt(image, 5, 4).alpha(), 128);
    EXPECT_EQ(pixelAt(image, 7, 5).alpha(), 255);
    EXPECT_EQ(pixelAt(image, 4, 5).alpha(), 0);
}

// Names an image for each of the three parts: 0 left, 1 middle, 2 right. The array is indexed
// directly, so the part must already be within 0 to 2 when this is called.
class TestBarLayer : public VThreePartImageLayer {
  public:
    std::string defaultImageNameForPart(int part) const override {
        static const char* const kNames[] = {"TestBarLeft", "TestBarMiddle", "TestBarRight"};
        return kNames[part];
    }
};

TEST(ThreePartImageLayer, SizesItselfFromTheLeftImageAndDrawsCapsAtNaturalWidth) {
    auto layer = VThreePartImageLayer::make<TestBarLayer>();
    // The left image gives the height of 22. The width starts at 0 and is left to the caller, who
    // sets it through the bounds.
    EXPECT_EQ(layer->bounds(), ui::makeRect(0, 0, 0, 22));
    layer->setBounds(ui::makeRect(0, 0, 60, 22));
    // The position is the centre of a 60 × 22 layer, so it fills the image exactly and layer
    // columns equal image columns.
    layer->setPosition({30, 11});
    const QImage image = ui::LayerRenderer::renderToImage(*layer, {60, 22});
    // The left cap keeps its 5 columns, 0 to 4, and the right cap its 7, 53 to 59. The middle
    // fills the 60 − 5 − 7 = 48 between them, 5 to 52. Probing both sides of each seam fixes the
    // widths exactly.
    EXPECT_TRUE(near(pixelAt(image, 0, 10), stubColor("TestBarLeft")));
    EXPECT_TRUE(near(pixelAt(image, 4, 10), stubColor("TestBarLeft")));
    EXPECT_TRUE(near(pixelAt(image, 5, 10), stubColor("TestBarMiddle")));
    EXPECT_TRUE(near(pixelAt(image, 52, 10), stubColor("TestBarMiddle")));
    EXPECT_TRUE(near(pixelAt(image, 53, 10), stubColor("TestBarRight")));
    EXPECT_TRUE(near(pixelAt(image, 59, 21), stubColor("TestBarRight")));
}

TEST(ThreePartImageLayer, DrawsNothingWithAMissingImage) {
    auto layer = VThreePartImageLayer::make<TestBarLayer>();
    layer->setBounds(ui::makeRect(0, 0, 60, 22));
    layer->setPosition({30, 11});
    // A null image set by hand stays null; the layer does not go back to the default name for that
    // part.
    layer->setImage(QImage(), 1);
    EXPECT_TRUE(layer->imageForPart(1).isNull());
    const QImage image = ui::LayerRenderer::renderToImage(*layer, {60, 22});
    // One probe in each part: with the middle image gone the caps are left out too, so a partial
    // bar does not appear.
    for (int x : {0, 30, 59})
        EXPECT_EQ(pixelAt(image, x, 10).alpha(), 0);
    auto bare = VThreePartImageLayer::make(); // no names at all
    // Without a left image there is no height to take, so the bounds stay empty.
    EXPECT_EQ(bare->bounds(), ui::makeRect(0, 0, 0, 0));
}

TEST(ThreePartImageLayer, RefusesPartsBeyondTheThree) {
    auto layer = VThreePartImageLayer::make<TestBarLayer>();
    // Reading and setting both refuse part 3, the first past the end, and reading refuses −1 as
    // well. Part 2 is the last that is accepted.
    EXPECT_THROW(layer->imageForPart(3), PreconditionFailure);
    EXPECT_THROW(layer->setImage(solidImage(1, 1, Qt::red), 3), PreconditionFailure);
    EXPECT_THROW(layer->imageForPart(-1), PreconditionFailure);
    EXPECT_FALSE(layer->imageForPart(2).isNull());
}

} // namespace
} // namespace orvo::toolkit::test
