/*
 * Checks the pan envelope drawing in two stages: the paths built from a spread of powers and
 * window values, and the images a PanEnvelopeRenderer draws from such a spread. The geometry tests
 * work in points on a half disc whose radius is half the rectangle's width. The renderer tests
 * pick single pixels whose distance from the disc's centre tells which shape covers them.
 */
#include "isolation/drawing/KeldraUI.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace orvo::ui;

namespace {
// Gives every entry the same power and window value, so each path becomes an arc of constant
// radius that is easy to predict.
std::shared_ptr<KeldraPannedPowerSpread> spreadOf(std::size_t n, float power, float window) {
    auto s = KeldraPannedPowerSpread::initWithLength(long(n));
    for (std::size_t i = 0; i < n; ++i) {
        (*s->powers())[i] = power;
        (*s->envelope())[i] = window;
    }
    return s;
}
// Takes y counted upwards from the bottom row, as the paths do, while QImage counts rows from the
// top: in an image 120 high, yUp 80 reads row 39.
QColor at(const QImage& img, int x, int yUp) { return img.pixelColor(x, img.height() - 1 - yUp); }
double distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }
} // namespace

TEST(PanEnvelopeGeometry, UnitHalfDiscSpansTheWidth) {
    const auto t = pathTransformInRect(makeRect(7, 9, 200, 120)); // origin and height are not used
    // With a width of 200, x maps to 100 * (x + 1) and y to 100 * y + 0.5, so the base line sits
    // half a point above the bottom.
    EXPECT_EQ(t.apply({-1, 0}), (Point{0, 0.5}));
    EXPECT_EQ(t.apply({0, 1}), (Point{100, 100.5}));
    EXPECT_EQ(t.apply({1, 0}), (Point{200, 0.5}));
    // An angle of pi/2 lies along positive x, so angles are not measured from the x axis.
    const Point c = cartesianWithMag(2, M_PI / 2);
    EXPECT_NEAR(c.x, 2, 1e-12);
    EXPECT_NEAR(c.y, 0, 1e-12);
}

TEST(PanEnvelopeGeometry, SilentSpreadGivesInnerHalfCircleJoinedToTheBaseLine) {
    const Path p = pathInRect(*spreadOf(128, 0, 0.5f), makeRect(0, 0, 200, 120));
    const auto els = p.elements();
    ASSERT_GE(els.size(), 128u);
    EXPECT_EQ(els.front().type, Path::ElementType::moveTo);
    EXPECT_NEAR(distance(els.front().points[0], {0, 0.5}), 0, 1e-9);
    EXPECT_NEAR(distance(els.back().points[0], {200, 0.5}), 0, 1e-9);
    // Everything between the outer ends lies on the inner circle (radius
    // 0.2 = 20 points); it starts and ends on the base line.
    for (std::size_t i = 1; i + 1 < els.size(); ++i) {
        EXPECT_EQ(els[i].type, Path::ElementType::lineTo);
        EXPECT_NEAR(distance(els[i].points[0], {100, 0.5}), 20, 1e-9) << i;
    }
    // The path runs from left to right: 100 - 20 = 80 is where the inner arc begins and 100 + 20 =
    // 120 where it ends.
    EXPECT_NEAR(els[1].points[0].x, 80, 1e-9);
    EXPECT_NEAR(els[els.size() - 2].points[0].x, 120, 1e-9);
    const Rect box = p.boundingBox();
    EXPECT_NEAR(box.maxY(), 20.5, 0.01); // top of the half circle
}

TEST(PanEnvelopeGeometry, NonFinitePowerDropsOnlyFromThePowerPath) {
    auto clean = spreadOf(16, 0.5f, 0.3f);
    auto s = spreadOf(16, 0.5f, 0.3f);
    (*s->powers())[5] = NAN;
    (*s->powers())[6] = INFINITY;
    const Rect r = makeRect(0, 0, 100, 60);
    const auto power = pathInRect(*s, r).elements();
    // The two non-finite entries are skipped, not replaced, so the path is exactly two elements
    // shorter.
    EXPECT_EQ(power.size() + 2, pathInRect(*clean, r).elements().size());
    for (const auto& e : power)
        for (const Point& pt : e.points) EXPECT_TRUE(std::isfinite(pt.x) && std::isfinite(pt.y));
    // The envelope path reads the window values, which are all finite here, so bad powers cost it
    // no points.
    const auto env = envelopePathInRect(*s, r).elements();
    EXPECT_EQ(env.size(), envelopePathInRect(*clean, r).elements().size());
    ASSERT_EQ(env.size(), 16u); // a move to the first point, lines through the rest
    EXPECT_EQ(env[0].type, Path::ElementType::moveTo);
    // The window value 0.3 is added to the inner radius 0.2, giving 0.5 of the 50-point half
    // width, or 25 points.
    EXPECT_NEAR(distance(env[0].points[0], {50, 0.5}), 0.5 * 50, 1e-4);

    auto empty = KeldraPannedPowerSpread::initWithIndexes(VELKMutableRealVector::realVectorWithLength(0),
                                                          VELKMutableRealVector::realVectorWithLength(0),
                                                          VELKMutableRealVector::realVectorWithLength(0));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(envelopePathInRect(*empty, r).isEmpty());
}

TEST(PanEnvelopeRenderer, LifetimeEndsWithTheRenderer) {
    // Declared outside the block because the callback writes to it while the renderer is being
    // destroyed.
    bool ended = false;
    {
        PanEnvelopeRenderer r;
        r.lifetime().observeEnded([&] { ended = true; });
        EXPECT_FALSE(r.lifetime().hasEnded());
    }
    EXPECT_TRUE(ended);
}

TEST(PanEnvelopeRenderer, BackgroundGradientRunsPinkToViolet) {
    const Gradient g = PanEnvelopeRenderer::backgroundGradient();
    ASSERT_EQ(g.colors.size(), 2u);
    EXPECT_EQ(g.colors[0], (Color{247 / 255.0, 111 / 255.0, 122 / 255.0, 1}));
    EXPECT_EQ(g.colors[1], (Color{144 / 255.0, 128 / 255.0, 214 / 255.0, 1}));
    EXPECT_EQ(g.locations, (std::vector<double>{0, 1}));
}

TEST(PanEnvelopeRenderer, WithoutSpreadTheImageIsTransparent) {
    PanEnvelopeRenderer r;
    for (bool enabled : {false, true}) {
        r.setEnabled(enabled);
        const QImage img = r.panEnvelopeImage({200, 120}).render();
        for (int y = 0; y < img.height(); y += 7)
            for (int x = 0; x < img.width(); x += 7) ASSERT_EQ(img.pixelColor(x, y).alpha(), 0);
    }
}

TEST(PanEnvelopeRenderer, DisabledImageIsUniformGreyAtTheShapesOpacity) {
    PanEnvelopeRenderer r;
    const DrawnImage image = r.panEnvelopeImage({200, 120}); // made before the state is set
    r.setPannedPowerSpread(spreadOf(128, 0, 0.3f));          // window at radius 0.5 = 50 points
    // The spread set after the image was made still shows up, because the renderer's state is read
    // when the image is rendered.
    const QImage img = image.render();
    // From the centre at x = 100, height 80 lies outside the window's 50 points, 35 lies between
    // the window edge and the inner circle, and 20 lies on the power line.
    const QColor background = at(img, 100, 80), window = at(img, 100, 35), line = at(img, 100, 20);
    EXPECT_NEAR(background.alpha(), 0.07 * 255, 2);
    // The window's 0.15 is laid over the background's 0.07: 0.07 + 0.15 * 0.93 = 0.2095, an alpha
    // of about 53 against 18 for the background alone.
    EXPECT_NEAR(window.alpha(), (0.07 + 0.15 * 0.93) * 255, 3); // the window area stands out
    EXPECT_GT(line.alpha(), 100);                               // the power line
    // Grey 0.8 everywhere, within the rounding of premultiplied pixels at
    // low opacity.
    for (QColor c : {background, window, line}) {
        EXPECT_NEAR(c.red(), 204, 8);
        EXPECT_EQ(c.red(), c.green());
        EXPECT_EQ(c.green(), c.blue());
    }
}

TEST(PanEnvelopeRenderer, EnabledImageIsTintedAndDrawsTheSameOnAnyThread) {
    PanEnvelopeRenderer r;
    r.setPannedPowerSpread(spreadOf(128, 1.0f, 0.3f));
    r.setEnabled(true);
    const DrawnImage image = r.panEnvelopeImage({200, 120});
    const QImage here = image.render();
    QImage there;
    // Joining at once ensures the other thread has finished writing the image before it is
    // compared.
    std::thread([&] { there = image.render(); }).join();
    EXPECT_EQ(here, there);
    const QColor left = at(here, 3, 3), right = at(here, 196, 3);
    EXPECT_GT(left.alpha(), 0);
    EXPECT_GT(left.red(), left.blue());  // pink end near the origin
    EXPECT_GT(right.blue(), right.red()); // violet towards (width, height)
}
