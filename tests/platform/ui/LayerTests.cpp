/*
 * Builds small layer trees and checks three results: geometry read back from the layers, pixels of
 * an image drawn by LayerRenderer, and animated values from presentationValue(). The fixture puts
 * a virtual clock on the main queue before a test body runs, so an animation advances when the
 * test moves the clock and not with real time. The model value set on a layer and its presentation
 * value are separate, and the animation tests compare the two. Pixel checks go through at() and
 * isColor(), which count rows from the bottom to match the layers' y-up space.
 */
#include "platform/ui/layers/Layer.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/UserDefaults.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <cfloat>

using namespace orvo::ui;

namespace {
// QImage numbers its rows from the top, so the row is mirrored: in an image 40 high, yFromBottom 2
// reads row 37.
QColor at(const QImage& img, int x, int yFromBottom) { return img.pixelColor(x, img.height() - 1 - yFromBottom); }
// The tolerance, applied per channel, absorbs rounding in blending: half of 255 is 127.5, which
// may be stored as 127 or 128.
bool isColor(QColor c, int r, int g, int b, int a = 255, int tol = 3) {
    return std::abs(c.red() - r) <= tol && std::abs(c.green() - g) <= tol && std::abs(c.blue() - b) <= tol &&
           std::abs(c.alpha() - a) <= tol;
}
LayerPtr solid(Rect frame, Color c) {
    auto l = Layer::layer();
    l->setFrame(frame);
    l->setBackgroundColor(c);
    return l;
}
const Color kRed = Color::rgb(1, 0, 0), kGreen = Color::rgb(0, 1, 0), kBlue = Color::rgb(0, 0, 1);

// Animations run on the main queue's clock: a virtual one here, stepped by hand.
class LayerTest : public ::testing::Test {
protected:
    void SetUp() override { orvo::mainQueue().setClock(clock_); }
    // mainQueue() outlives a single test, so the clock is taken off again and not left installed
    // after its fixture is gone.
    void TearDown() override { orvo::mainQueue().setClock(nullptr); }
    // Takes an absolute time on a clock that starts at 100, so tests write 100 + t; advance() is
    // the relative form.
    void setTime(double t) { clock_->advanceTo(orvo::secondsInterval(t)); }
    void advance(double dt) { clock_->advance(orvo::secondsInterval(dt)); }
    std::shared_ptr<orvo::VirtualClock> clock_ = std::make_shared<orvo::VirtualClock>(orvo::secondsInterval(100));
};
} // namespace

TEST_F(LayerTest, FrameFollowsPositionAnchorAndTransform) {
    auto l = Layer::layer();
    l->setFrame(makeRect(10, 20, 40, 30));
    EXPECT_EQ(l->bounds(), makeRect(0, 0, 40, 30));
    // The anchor is still the default centre, so the position is the frame's middle: 10 + 40/2 =
    // 30 and 20 + 30/2 = 35.
    EXPECT_EQ(l->position(), (Point{30, 35}));
    // Changing the anchor leaves the position at (30, 35), so it is the frame that moves: its
    // origin now lies on the position.
    l->setAnchorPoint({0, 0});
    EXPECT_EQ(l->frame(), makeRect(30, 35, 40, 30));
    l->setTransform(AffineTransform::makeScale(2, 2));
    EXPECT_EQ(l->frame(), makeRect(30, 35, 80, 60));
    // The transform applies about the anchor, then the position is added: 1 × 2 + 30 = 32 and 1 ×
    // 2 + 35 = 37. The next line undoes both steps.
    EXPECT_EQ(l->convertPointToSuperlayer({1, 1}), (Point{32, 37}));
    EXPECT_EQ(l->convertPointFromSuperlayer({32, 37}), (Point{1, 1}));
}

TEST_F(LayerTest, RendersSublayersYUpWithBoundsOriginAndZOrder) {
    auto root = solid(makeRect(0, 0, 40, 40), Color::white(1));
    root->addSublayer(solid(makeRect(0, 0, 10, 10), kRed)); // bottom-left
    auto scrolled = solid(makeRect(20, 20, 20, 20), kGreen);
    scrolled->setBounds(makeRect(10, 10, 20, 20)); // content shifted: sublayer at (10,10) shows at the corner
    scrolled->addSublayer(solid(makeRect(10, 10, 5, 5), kBlue));
    root->addSublayer(scrolled);
    auto back = solid(makeRect(0, 0, 10, 10), kBlue);
    back->setZPosition(-1); // drawn below the red one although added later
    root->addSublayer(back);

    // The blue sublayer at (10, 10), less the bounds origin (10, 10), covers 20 to 25 in the root,
    // so (22, 22) is blue and (30, 30) shows its green parent. Pixel (15, 15) lies between the two
    // corner squares and stays white.
    QImage img = LayerRenderer::renderToImage(*root, {40, 40});
    EXPECT_TRUE(isColor(at(img, 2, 2), 255, 0, 0));
    EXPECT_TRUE(isColor(at(img, 22, 22), 0, 0, 255));
    EXPECT_TRUE(isColor(at(img, 30, 30), 0, 255, 0));
    EXPECT_TRUE(isColor(at(img, 15, 15), 255, 255, 255));
}

TEST_F(LayerTest, GeometryFlippedPutsSublayersFromTheTop) {
    auto root = solid(makeRect(0, 0, 20, 20), Color::white(1));
    root->setGeometryFlipped(true);
    root->addSublayer(solid(makeRect(0, 0, 5, 5), kRed));
    QImage img = LayerRenderer::renderToImage(*root, {20, 20});
    // Under the flipped root the square at y 0 hangs from the top edge and fills rows 15 to 19
    // counted from the bottom.
    EXPECT_TRUE(isColor(at(img, 2, 17), 255, 0, 0)); // top-left
    EXPECT_TRUE(isColor(at(img, 2, 2), 255, 255, 255));
}

TEST_F(LayerTest, MaskAlphaAndOpacityLimitTheGroup) {
    auto root = Layer::layer();
    root->setFrame(makeRect(0, 0, 20, 10));
    auto content = solid(makeRect(0, 0, 20, 10), kRed);
    auto mask = ShapeLayer::layer();
    mask->setFrame(makeRect(0, 0, 20, 10));
    Path left;
    left.addRect(makeRect(0, 0, 10, 10));
    mask->setPath(left);
    content->setMask(mask);
    content->setOpacity(0.5);
    root->addSublayer(content);
    QImage img = LayerRenderer::renderToImage(*root, {20, 10});
    // The mask's path covers x 0 to 10, so here the red survives at the layer's opacity: 0.5 × 255
    // is about 128. At x 15 the mask has no alpha, and as the root has no background the pixel
    // stays fully transparent.
    EXPECT_TRUE(isColor(at(img, 5, 5), 255, 0, 0, 128, 4));
    EXPECT_TRUE(isColor(at(img, 15, 5), 0, 0, 0, 0));
}

TEST_F(LayerTest, DrawHandlerRunsOnlyWhenDisplayIsNeeded) {
    auto l = Layer::layer();
    l->setFrame(makeRect(0, 0, 10, 10));
    int draws = 0;
    l->setDrawHandler([&](Layer&, GraphicsContext& ctx) {
        ++draws;
        ctx.setFillColor(kGreen);
        ctx.fillRect(makeRect(0, 0, 10, 5)); // lower half, y-up
    });
    // A new layer runs its handler on the first render without setNeedsDisplay(). The second
    // render, whose image is dropped, must reuse what was drawn, which keeps the count at 1.
    QImage a = LayerRenderer::renderToImage(*l, {10, 10});
    LayerRenderer::renderToImage(*l, {10, 10});
    EXPECT_EQ(draws, 1);
    EXPECT_TRUE(isColor(at(a, 5, 2), 0, 255, 0));
    EXPECT_TRUE(isColor(at(a, 5, 8), 0, 0, 0, 0));
    l->setNeedsDisplay();
    LayerRenderer::renderToImage(*l, {10, 10});
    EXPECT_EQ(draws, 2);
}

TEST_F(LayerTest, ImplicitAnimationsStayOffUnlessAskedAndTransactionsDisableThem) {
    auto l = solid(makeRect(0, 0, 10, 10), kRed);
    l->setOpacity(0.2);
    EXPECT_TRUE(l->animationKeys().empty());

    l->setImplicitAnimations(true);
    {
        // The settings last for the lifetime of this object, so the property has to be changed
        // before the closing brace.
        Transaction t;
        t.setDisableActions(true);
        l->setOpacity(0.4);
    }
    EXPECT_TRUE(l->animationKeys().empty());

    {
        Transaction t;
        t.setAnimationDuration(1.0);
        l->setOpacity(1.0);
    }
    ASSERT_EQ(l->animationKeys(), std::vector<std::string>{"opacity"});
    // The model already holds 1.0; the animation starts from the value before the change, 0.4.
    // Half a second into a duration of 1.0 gives 0.4 + 0.5 × 0.6 = 0.7, and the later step to 1.1
    // s lies past the end.
    EXPECT_NEAR(std::get<double>(*l->presentationValue("opacity")), 0.4, 1e-9);
    advance(0.5);
    EXPECT_NEAR(std::get<double>(*l->presentationValue("opacity")), 0.7, 1e-9);
    advance(0.6);
    EXPECT_NEAR(std::get<double>(*l->presentationValue("opacity")), 1.0, 1e-9);
    EXPECT_TRUE(l->animationKeys().empty()); // removed on completion
}

TEST_F(LayerTest, KeyframeAnimationHitsValuesAtKeyTimesAndRepeats) {
    auto l = solid(makeRect(0, 0, 10, 10), kRed);
    // Key times are fractions of the 0.5 s duration, so 1.3 is reached at 0.4 × 0.5 = 0.2 s. Two
    // passes end at 1.0 s.
    auto bounce = Animation::keyframe("transform.scale", {1.0, 1.3, 0.9, 1.0}, {0, 0.4, 0.8, 1.0}, 0.5);
    bounce.repeatCount = 2;
    l->addAnimation(bounce, "scaleBounce");
    // Times count from the start of the animation. At 0.3 the fraction is 0.6, halfway from 1.3 to
    // 0.9, hence 1.1. At 0.7 the second pass is 0.2 s old and shows 1.3 again; at 0.95 its
    // fraction is 0.9, halfway from 0.9 to 1.0.
    struct {
        double t, scale;
    } table[] = {{0, 1.0}, {0.2, 1.3}, {0.3, 1.1}, {0.4, 0.9}, {0.7, 1.3}, {0.9, 0.9}, {0.95, 0.95}};
    for (const auto& row : table) {
        setTime(100 + row.t);
        // The animation drives "transform.scale", but the value is asked for as the whole
        // transform, whose a component holds the horizontal scale.
        auto v = l->presentationValue("transform");
        ASSERT_TRUE(v);
        EXPECT_NEAR(std::get<AffineTransform>(*v).a, row.scale, 1e-9) << "t=" << row.t;
    }
    setTime(101.01);
    EXPECT_EQ(std::get<AffineTransform>(*l->presentationValue("transform")), AffineTransform::identity());
    EXPECT_EQ(l->animationForKey("scaleBounce"), nullptr);

    auto forever = Animation::basic("opacity", 0.0, 1.0, 1.0);
    forever.repeatCount = FLT_MAX;
    l->addAnimation(forever, "pulse");
    // After 1000 full passes of 1 s, 0.25 s remain, which gives 0.25 on the way from 0 to 1. The
    // wider tolerance allows for the precision lost in taking the remainder of a large time.
    advance(1000.25);
    EXPECT_NEAR(std::get<double>(*l->presentationValue("opacity")), 0.25, 1e-6);
}

TEST_F(LayerTest, HitTestFindsFrontMostVisibleLayer) {
    auto root = solid(makeRect(0, 0, 100, 100), Color::white(1));
    auto a = solid(makeRect(10, 10, 50, 50), kRed);
    auto b = solid(makeRect(30, 30, 50, 50), kBlue);
    root->addSublayer(a);
    root->addSublayer(b);
    // Point (40, 40) lies in both squares, and b wins because it was added later. Once b is hidden
    // the same point falls through to a, and a point outside the root gives null.
    EXPECT_EQ(root->hitTest({40, 40}), b);
    EXPECT_EQ(root->hitTest({15, 15}), a);
    EXPECT_EQ(root->hitTest({95, 5}), root);
    b->setHidden(true);
    EXPECT_EQ(root->hitTest({40, 40}), a);
    EXPECT_EQ(root->hitTest({200, 200}), nullptr);
    a->removeFromSuperlayer();
    EXPECT_EQ(a->superlayer(), nullptr);
    EXPECT_EQ(root->sublayers().size(), 1u);
}

TEST_F(LayerTest, TextLayerDrawsFromTheTopWithFontMetrics) {
    const QString fontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    const int id = QFontDatabase::addApplicationFont(fontFile);
    ASSERT_GE(id, 0) << "test font missing";
    QFont font(QFontDatabase::applicationFontFamilies(id).front());
    font.setPixelSize(20);
    auto text = TextLayer::layer();
    text->setFrame(makeRect(0, 0, 200, 60));
    text->setFont(font);
    text->setForegroundColor(Color::black());
    text->setString("HH");
    QImage img = LayerRenderer::renderToImage(*text, {200, 60});
    // Ink lies in the top band, between the top and the baseline.
    const QFontMetricsF m(font);
    // Rows run from the top here, unlike in at(). Minus one means that no ink has been found yet,
    // and the assertion after the loop stops the test if it stays so.
    int inkTop = -1, inkBottom = -1, inkRight = -1;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixelColor(x, y).alpha() > 128) {
                if (inkTop < 0) inkTop = y;
                inkBottom = y;
                // Columns start again at 0 in each row, so the rightmost one needs a maximum,
                // while the last inked row is simply the latest one seen.
                inkRight = std::max(inkRight, x);
            }
    ASSERT_GE(inkTop, 0);
    // Adding 1 turns the index of the last inked row into its lower edge, which is comparable with
    // the baseline, one ascent below the top.
    EXPECT_NEAR(inkBottom + 1, m.ascent(), 1.5);
    EXPECT_NEAR(inkTop, m.ascent() - m.capHeight(), 1.5);
    EXPECT_NEAR(inkRight, m.horizontalAdvance("HH"), 4);
}

TEST_F(LayerTest, BounceScalesThroughItsKeyframesInFrontAndSettles) {
    auto defaults = orvo::UserDefaults::inMemory();
    auto flag = Layer::layer();
    flag->setZPosition(3);
    ASSERT_TRUE(addBounceAnimations(*flag, *defaults));
    EXPECT_EQ(flag->animationKeys(), (std::vector<std::string>{"scaleBounce", "zBounce"}));
    const Animation* scale = flag->animationForKey("scaleBounce");
    ASSERT_NE(scale, nullptr);
    EXPECT_EQ(scale->keyPath, "transform.scale");
    EXPECT_EQ(scale->values, (std::vector<AnimationValue>{0.4, 1.4, 1.0}));
    EXPECT_EQ(scale->keyTimes, (std::vector<double>{0.2, 0.5, 0.8}));
    EXPECT_EQ(scale->duration, 0); // none set: the default applies
    const Animation* lift = flag->animationForKey("zBounce");
    ASSERT_NE(lift, nullptr);
    EXPECT_EQ(lift->keyPath, "zPosition");
    // The lift starts 50 above the layer's own zPosition of 3 and returns to it, so zPosition has
    // to be set before the animations are added.
    EXPECT_EQ(lift->fromValue, AnimationValue(53.0));
    EXPECT_EQ(lift->toValue, AnimationValue(3.0));
    EXPECT_TRUE(lift->removedOnCompletion);

    // On the clock, over the default 0.25 s; the model never changes.
    auto scaleAt = [&](double t) {
        setTime(100 + t);
        return std::get<AffineTransform>(*flag->presentationValue("transform")).a;
    };
    // No time has passed yet, so the lift is still at its starting value.
    EXPECT_DOUBLE_EQ(std::get<double>(*flag->presentationValue("zPosition")), 53);
    EXPECT_DOUBLE_EQ(scaleAt(0.025), 0.4);  // before the first key time
    EXPECT_NEAR(scaleAt(0.125), 1.4, 1e-9); // key time 0.5
    // 0.1625 / 0.25 = 0.65, halfway between key times 0.5 and 0.8, hence 1.2. At 0.3 s both
    // animations have run out and their keys are gone.
    EXPECT_NEAR(scaleAt(0.1625), 1.2, 1e-9); // between 1.4 and 1.0
    EXPECT_DOUBLE_EQ(scaleAt(0.3), 1.0);
    EXPECT_DOUBLE_EQ(std::get<double>(*flag->presentationValue("zPosition")), 3);
    EXPECT_TRUE(flag->animationKeys().empty());
    EXPECT_EQ(flag->transform(), AffineTransform::identity());
    EXPECT_EQ(flag->zPosition(), 3);

    // Not while the default says so, nor inside a transaction without actions.
    auto quiet = Layer::layer();
    defaults->setBool(true, kDisableBounceAnimationsKey);
    EXPECT_FALSE(addBounceAnimations(*quiet, *defaults));
    // Allowed again, so that the refusal below can come from the transaction alone.
    defaults->setBool(false, kDisableBounceAnimationsKey);
    {
        Transaction t;
        t.setDisableActions(true);
        EXPECT_FALSE(addBounceAnimations(*quiet, *defaults));
    }
    EXPECT_TRUE(quiet->animationKeys().empty());
}

int main(int argc, char** argv) {
    // Qt picks its platform plugin when the application object is constructed, so this must come
    // first; offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
