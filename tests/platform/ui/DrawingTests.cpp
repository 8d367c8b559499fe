/*
 * Checks the drawing classes by their results: hex colours, transforms and paths by the values
 * they return, and the graphics context by painting small transparent bitmaps and reading single
 * pixels back. Where a test makes its own GraphicsContext, an inner block destroys it before the
 * image is read. Probes count rows from the top of the image whichever way up the context draws,
 * so a y-up drawing has to be converted by hand.
 */
#include "platform/ui/drawing/Drawing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace orvo::ui;

namespace {
QColor pixel(const QImage& img, int x, int yFromTop) { return img.pixelColor(x, yFromTop); }
// The channels are read unpremultiplied: half-covered pure red is 255 with alpha 128, not 128 with
// alpha 128. The tolerance absorbs rounding from 8-bit premultiplied storage.
void expectColor(QColor c, int r, int g, int b, int a, int tol = 2) {
    EXPECT_NEAR(c.red(), r, tol);
    EXPECT_NEAR(c.green(), g, tol);
    EXPECT_NEAR(c.blue(), b, tol);
    EXPECT_NEAR(c.alpha(), a, tol);
}
// A new QImage holds uninitialised memory, so without the fill the "stays clear" probes would read
// garbage.
QImage blank(int w, int h) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}
} // namespace

// Leading spaces and a 0x prefix are skipped and scanning stops at the first non-hex character; it
// fails only when no digit was read. Short input is a plain number, not padded: "ff" is 0x0000ff,
// hence blue 255.
TEST(HexColor, ScansLikeATextScanner) {
    struct Case {
        const char* text;
        bool ok;
        int r, g, b;
    } cases[] = {
        {"F76F7A", true, 247, 111, 122}, {"9080D6", true, 144, 128, 214}, {"  0x00ff00", true, 0, 255, 0},
        {"0XFF0000zz", true, 255, 0, 0}, {"1", true, 0, 0, 1},           {"ff", true, 0, 0, 255},
        {"xyz", false, 0, 0, 0},         {"", false, 0, 0, 0},            {"  ", false, 0, 0, 0},
        {"0x", true, 0, 0, 0}, // "0" scans, the "x" stops it
    };
    for (const auto& c : cases) {
        auto color = colorWithSRGBHexString(c.text, 0.5);
        // Must be an ASSERT: the lines below dereference the optional.
        ASSERT_EQ(color.has_value(), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_DOUBLE_EQ(color->red, c.r / 255.0) << c.text;
        EXPECT_DOUBLE_EQ(color->green, c.g / 255.0) << c.text;
        EXPECT_DOUBLE_EQ(color->blue, c.b / 255.0) << c.text;
        EXPECT_DOUBLE_EQ(color->alpha, 0.5);
    }
}

TEST(AffineTransform, StepsApplyNewestFirst) {
    // identity, translate (0, 0.5), translate (w/2, 0), scale (w/2, w/2): for w = 200
    const auto t = AffineTransform::identity().translatedBy(0, 0.5).translatedBy(100, 0).scaledBy(100, 100);
    // Newest first: the scale gives (-100, 0), the translation by 100 gives (0, 0), the one by 0.5
    // gives (0, 0.5).
    EXPECT_EQ(t.apply({-1, 0}), (Point{0, 0.5}));
    EXPECT_EQ(t.apply({0, 1}), (Point{100, 100.5}));
    EXPECT_EQ(t.apply({1, 0}), (Point{200, 0.5}));

    const auto r = AffineTransform::makeRotation(M_PI / 2);
    const Point p = r.apply({1, 0});
    // A tolerance is needed because the cosine of the rounded M_PI / 2 is not exactly zero.
    EXPECT_NEAR(p.x, 0, 1e-12);
    EXPECT_NEAR(p.y, 1, 1e-12);

    const auto inv = t.inverted();
    const Point back = inv.apply(t.apply({0.3, -0.7}));
    EXPECT_NEAR(back.x, 0.3, 1e-12);
    EXPECT_NEAR(back.y, -0.7, 1e-12);
    // concatenating: first t, then a translation
    const auto c = t.concatenating(AffineTransform::makeTranslation(5, 0));
    // Concatenating appends the step after t: (0, 0.5) moves to (5, 0.5). With translatedBy(5, 0)
    // the point would move before the scale and land on (500, 0.5).
    EXPECT_EQ(c.apply({-1, 0}), (Point{5, 0.5}));
}

TEST(Path, PointsAreMappedByTheGivenTransform) {
    const auto t = AffineTransform::makeScale(2, 3);
    Path p;
    EXPECT_TRUE(p.isEmpty());
    // The transform is applied as the point is added, so the path stores (2, 3); a point added
    // without one is stored as given.
    p.moveTo({1, 1}, &t);
    p.lineTo({2, 0}, &t);
    p.lineTo({0, 0});
    auto els = p.elements();
    ASSERT_EQ(els.size(), 3u);
    EXPECT_EQ(els[0].type, Path::ElementType::moveTo);
    EXPECT_EQ(els[0].points[0], (Point{2, 3}));
    EXPECT_EQ(els[1].points[0], (Point{4, 0}));
    EXPECT_EQ(els[2].points[0], (Point{0, 0}));
    EXPECT_EQ(p.currentPoint(), (Point{0, 0}));
}

TEST(GraphicsContext, UnflippedContextHasOriginBottomLeft) {
    QImage img = blank(20, 20);
    {
        GraphicsContext ctx(img, /*flipped*/ false);
        ctx.setFillColor(Color::rgb(1, 0, 0));
        ctx.fillRect(makeRect(0, 0, 10, 10));
    }
    // Row 17 of 20 lies about 2 units above the bottom edge, inside the y-up square, which covers
    // rows 10 to 19.
    expectColor(pixel(img, 2, 17), 255, 0, 0, 255); // bottom-left quadrant
    expectColor(pixel(img, 2, 2), 0, 0, 0, 0);      // top-left stays clear

    QImage flipped = blank(20, 20);
    {
        GraphicsContext ctx(flipped, /*flipped*/ true);
        ctx.setFillColor(Color::rgb(0, 0, 1));
        ctx.fillRect(makeRect(0, 0, 10, 10));
    }
    expectColor(pixel(flipped, 2, 2), 0, 0, 255, 255);
    expectColor(pixel(flipped, 2, 17), 0, 0, 0, 0);
}

TEST(GraphicsContext, EvenOddClipAndSaveRestore) {
    QImage img = blank(30, 30);
    {
        GraphicsContext ctx(img, true);
        Path ring;
        ring.addRect(makeRect(0, 0, 30, 30));
        // A point in the inner square lies inside both rectangles; two is even, so the clip leaves
        // it out.
        ring.addRect(makeRect(10, 10, 10, 10));
        ctx.saveGState();
        ctx.clipToPath(ring, FillRule::evenOdd);
        ctx.setFillColor(Color::rgb(0, 1, 0));
        ctx.fillRect(makeRect(0, 0, 30, 30));
        ctx.restoreGState();
        EXPECT_EQ(ctx.fillColor(), Color::black()); // restored state
        ctx.setFillColor(Color::rgb(0, 0, 1, 1));
        ctx.fillRect(makeRect(28, 28, 2, 2)); // no clip after restore
    }
    expectColor(pixel(img, 5, 5), 0, 255, 0, 255);
    expectColor(pixel(img, 15, 15), 0, 0, 0, 0); // the hole
    expectColor(pixel(img, 29, 29), 0, 0, 255, 255);
}

TEST(GraphicsContext, SourceInTintsOnlyWhereCoverageExists) {
    QImage img = blank(20, 10);
    {
        GraphicsContext ctx(img, true);
        ctx.setFillColor(Color::black(0.5));
        ctx.fillRect(makeRect(0, 0, 10, 10));
        // Source-in multiplies the new colour by the alpha already there: 0.5 on the left half, 0
        // on the right.
        ctx.setBlendMode(BlendMode::sourceIn);
        ctx.setFillColor(Color::rgb(1, 0, 0));
        ctx.fillRect(makeRect(0, 0, 20, 10));
    }
    expectColor(pixel(img, 5, 5), 255, 0, 0, 128, 3); // red at the shape's coverage
    expectColor(pixel(img, 15, 5), 0, 0, 0, 0);      // nothing where nothing was
}

TEST(GraphicsContext, LinearGradientWithoutExtensionStopsAtItsEnds) {
    QImage img = blank(40, 4);
    {
        GraphicsContext ctx(img, true);
        ctx.drawLinearGradient(gradientWithStartColor(Color::rgb(1, 0, 0), Color::rgb(0, 0, 1)), {10, 0}, {30, 0});
    }
    expectColor(pixel(img, 5, 2), 0, 0, 0, 0);   // before start
    expectColor(pixel(img, 35, 2), 0, 0, 0, 0);  // after end
    // Sampled at the pixel centre, 10.5, which is 0.5 / 20 = 2.5% along: red about 249, blue about
    // 6.
    expectColor(pixel(img, 10, 2), 250, 0, 6, 255, 8);
    const QColor mid = pixel(img, 20, 2);
    EXPECT_NEAR(mid.red(), 128, 10);
    EXPECT_NEAR(mid.blue(), 128, 10);
    QImage extended = blank(40, 4);
    {
        GraphicsContext ctx(extended, true);
        // With both flags the end colours continue outward, so the pixels left clear above are now
        // filled.
        ctx.drawLinearGradient(gradientWithStartColor(Color::rgb(1, 0, 0), Color::rgb(0, 0, 1)), {10, 0}, {30, 0},
                               kGradientDrawsBeforeStartLocation | kGradientDrawsAfterEndLocation);
    }
    expectColor(pixel(extended, 2, 2), 255, 0, 0, 255);
    expectColor(pixel(extended, 38, 2), 0, 0, 255, 255);
}

TEST(DrawnImage, HandlerDrawsIntoCurrentContextEachTimeFromAnyThread) {
    int calls = 0;
    Rect seen;
    DrawnImage image({8, 6}, false, [&](Rect r) {
        ++calls;
        seen = r;
        GraphicsContext* ctx = GraphicsContext::current();
        if (!ctx) return false;
        ctx->setFillColor(Color::rgb(1, 1, 0));
        // Covers y 0 to 3 of 6, which is rows 3 to 5 at scale 1 and rows 6 to 11 at scale 2.
        ctx->fillRect(makeRect(0, 0, 8, 3)); // lower half in y-up
        return true;
    });
    QImage a = image.render(1.0);
    EXPECT_EQ(calls, 1);
    // The handler is given the rectangle in the image's own units; the render scale changes only
    // the bitmap's size.
    EXPECT_EQ(seen, makeRect(0, 0, 8, 6));
    EXPECT_EQ(a.size(), QSize(8, 6));
    expectColor(pixel(a, 4, 5), 255, 255, 0, 255);
    expectColor(pixel(a, 4, 0), 0, 0, 0, 0);

    QImage b;
    // Joining at once keeps the unsynchronised writes to calls, seen and b free of races with the
    // checks below.
    std::thread([&] { b = image.render(2.0); }).join();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(b.size(), QSize(16, 12));
    expectColor(pixel(b, 8, 11), 255, 255, 0, 255);
    EXPECT_EQ(GraphicsContext::current(), nullptr);
}
