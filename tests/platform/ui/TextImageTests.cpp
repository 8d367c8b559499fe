/*
 * Draws text, images and gradients into small transparent bitmaps and measures where the ink
 * lands, comparing it with Qt's font metrics or with known pixel colours. Helpers make the bitmaps
 * and turn them into inked rows and columns counted from the bottom, so the same expectation
 * serves y-up and flipped contexts. Drawing happens inside an inner scope, which ends the
 * GraphicsContext before the image is read. The image catalogue is tested against a temporary
 * resource folder, and its cache is process-wide, so that test clears it before and after use.
 */
#include "platform/foundation/Resources.h"
#include "platform/ui/drawing/AttributedText.h"
#include "platform/ui/drawing/Images.h"
#include "platform/ui/drawing/Text.h"
#include "TempDir.h"

#include <QFontMetricsF>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

using namespace orvo::ui;

namespace {
QImage blank(int w, int h) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents, and the ink searches rely on alpha, so the bitmap must
    // start fully transparent.
    img.fill(Qt::transparent);
    return img;
}
QImage solidImage(int w, int h, QColor c) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(c);
    return img;
}
// y counted from the bottom row
QColor at(const QImage& img, int x, int yUp) { return img.pixelColor(x, img.height() - 1 - yUp); }
// Rows (from the bottom) that hold ink.
std::pair<int, int> inkRows(const QImage& img) {
    // The pair stays (-1, -1) when nothing is inked. As y rises, the first hit is the lowest row
    // and the last hit the highest; faint antialiased edges fall under the alpha limit.
    int lo = -1, hi = -1;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (at(img, x, y).alpha() > 128) {
                if (lo < 0) lo = y;
                hi = y;
            }
    return {lo, hi};
}
} // namespace

TEST(Fonts, MacFaceNamesMapToInstalledFonts) {
    // Weight and slant come from the suffix of the face name, with or without a hyphen; a name
    // without such a suffix gives the normal weight. The condensed face is checked for its weight,
    // not its width.
    struct {
        const char* name;
        QFont::Weight weight;
        bool italic;
    } known[] = {{"HelveticaNeue-Medium", QFont::Medium, false},
                 {"Helvetica-Bold", QFont::Bold, false},
                 {"Helvetica-Light", QFont::Light, false},
                 {"HelveticaNeue-BoldItalic", QFont::Bold, true},
                 {"HelveticaNeue-CondensedBold", QFont::Bold, false},
                 {"Lucida Grande Bold", QFont::Bold, false},
                 {"Apple Symbols", QFont::Normal, false}};
    for (const auto& k : known) {
        auto f = fontWithName(k.name, 12);
        ASSERT_TRUE(f) << k.name;
        EXPECT_EQ(f->weight(), k.weight) << k.name;
        EXPECT_EQ(f->italic(), k.italic) << k.name;
        EXPECT_DOUBLE_EQ(fontSize(*f), 12);
    }
    // An unknown face yields no font, not a substitute, so callers have to test the result before
    // using it.
    EXPECT_FALSE(fontWithName("NoSuchFace-Heavy", 12));
    const QFontMetricsF symbols(*fontWithName("Apple Symbols", 14));
    EXPECT_TRUE(symbols.inFont(QChar(0x266F))); // sharp
    EXPECT_TRUE(symbols.inFont(QChar(0x266D))); // flat
}

TEST(Text, DrawAtPointPutsTheLineBoxBottomAtThePointInYUpSpace) {
    TextAttributes attrs;
    attrs.font = QFont(registerTestFont());
    attrs.font.setPixelSize(20);
    const QFontMetricsF m(attrs.font);
    // The width is the advance, side bearings included, not the inked width. The height is ascent
    // plus descent without any leading.
    const Size size = sizeOfText("H", attrs);
    EXPECT_DOUBLE_EQ(size.width, m.horizontalAdvance("H"));
    EXPECT_DOUBLE_EQ(size.height, m.ascent() + m.descent());

    QImage img = blank(60, 60);
    {
        // False selects y-up space, so the point given below is the lower left corner of the line
        // box.
        GraphicsContext ctx(img, false);
        drawTextAtPoint(ctx, "H", {10, 10}, attrs);
    }
    auto [lo, hi] = inkRows(img);
    EXPECT_NEAR(lo, 10 + m.descent(), 1.5);               // baseline above the point by the descent
    EXPECT_NEAR(hi + 1, 10 + m.descent() + m.capHeight(), 1.5);

    // A shadow offset upwards in y-up space lands above the text.
    attrs.color = Color::clear();
    // With the text itself clear, any ink found is the shadow's. Its blur is 0, so the edge stays
    // sharp enough to compare with the first drawing, 5 rows lower.
    attrs.shadow = TextShadow{{0, 5}, 0, Color::black()};
    QImage shadowed = blank(60, 60);
    {
        GraphicsContext ctx(shadowed, false);
        drawTextAtPoint(ctx, "H", {10, 10}, attrs);
    }
    EXPECT_NEAR(inkRows(shadowed).first, lo + 5, 1);
}

namespace {
QFont testFont(int pixels) {
    QFont f(registerTestFont());
    f.setPixelSize(pixels);
    return f;
}
// Columns and rows (from the bottom) holding ink of a colour.
struct Ink {
    int left = -1, right = -1, bottom = -1, top = -1;
};
// Takes a colour test, so two runs on the same image can be measured apart. The fields stay -1 if
// nothing matches.
Ink inkOf(const QImage& img, bool (*match)(QColor)) {
    Ink ink;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (match(at(img, x, y))) {
                // The leftmost column needs a comparison because a later row may start further
                // left; the bottom row is fixed by the first match, as rows are scanned upwards.
                if (ink.left < 0 || x < ink.left) ink.left = x;
                ink.right = std::max(ink.right, x);
                if (ink.bottom < 0) ink.bottom = y;
                ink.top = y;
            }
    return ink;
}
// The limits leave out faint edge pixels and blends of red with blue, so a pixel cannot count for
// both runs.
bool reddish(QColor c) { return c.alpha() > 160 && c.red() > 160 && c.blue() < 90; }
bool bluish(QColor c) { return c.alpha() > 160 && c.blue() > 160 && c.red() < 90; }

// "H" in red, then "H" in blue raised by 6 points and smaller.
AttributedText twoRuns() {
    AttributedText text;
    // The fields are text, font, colour, baseline offset and shadow; an empty colour or shadow
    // means that the run sets none.
    text.append(TextRun{"H", testFont(20), Color::rgb(1, 0, 0), 0, std::nullopt});
    text.append(TextRun{"H", testFont(14), Color::rgb(0, 0, 1), 6, std::nullopt});
    return text;
}
} // namespace

TEST(AttributedText, EqualWhenEveryRunMatches) {
    const AttributedText base = twoRuns();
    EXPECT_EQ(base, twoRuns());
    EXPECT_EQ(base.string(), "HH");
    // Each entry alters one field of the second run, so a field left out of the comparison would
    // show up as an unexpected match.
    const std::function<void(TextRun&)> changes[] = {
        [](TextRun& r) { r.text = "I"; },
        [](TextRun& r) { r.font.setPixelSize(15); },
        [](TextRun& r) { r.color = Color::rgb(0, 0, 0.9); },
        [](TextRun& r) { r.color.reset(); },
        [](TextRun& r) { r.baselineOffset = 5; },
        [](TextRun& r) { r.shadow = TextShadow{{0, -1}, 0, Color::white(1, 0.8)}; },
    };
    for (const auto& change : changes) {
        AttributedText other;
        // This has to be a copy: the text returned by twoRuns() is a temporary that is gone after
        // this statement.
        TextRun second = twoRuns().runs()[1];
        change(second);
        other.append(twoRuns().runs()[0]);
        other.append(second);
        EXPECT_NE(base, other);
    }
    EXPECT_TRUE(AttributedText().empty());
    EXPECT_FALSE(base.empty());
}

TEST(AttributedText, MeasuresTheRunsWithTheirBaselineOffsets) {
    const QFontMetricsF big(testFont(20)), small(testFont(14));
    const auto line = twoRuns().lineMetrics();
    EXPECT_DOUBLE_EQ(line.width, big.horizontalAdvance("H") + small.horizontalAdvance("H"));
    // Raising a run by 6 adds 6 to its reach above the common baseline and takes 6 from its reach
    // below. The line takes the larger value on either side, so the big run may still decide both.
    EXPECT_DOUBLE_EQ(line.ascent, std::max(big.ascent(), small.ascent() + 6));
    EXPECT_DOUBLE_EQ(line.descent, std::max(big.descent(), small.descent() - 6));
    EXPECT_DOUBLE_EQ(twoRuns().size().height, line.ascent + line.descent);

    // Lowered far enough, a run deepens the line instead.
    AttributedText low;
    low.append(TextRun{"H", testFont(20), std::nullopt, 0, std::nullopt});
    low.append(TextRun{"H", testFont(14), std::nullopt, -12, std::nullopt});
    // An offset of -12 works the other way: the small run now reaches 12 further down and sets the
    // line's descent by itself.
    EXPECT_DOUBLE_EQ(low.lineMetrics().descent, small.descent() + 12);
    // One run made from attributes keeps them.
    TextAttributes attrs;
    attrs.font = testFont(20);
    attrs.baselineOffset = 3;
    EXPECT_EQ(AttributedText("H", attrs).runs()[0].baselineOffset, 3);
    // With a single run the offset cancels out of the height: (ascent + 3) + (descent - 3).
    EXPECT_EQ(AttributedText("H", attrs).size().height, big.ascent() + big.descent());
}

TEST(AttributedText, DrawsEachRunAfterTheLastOnOneBaselineWithItsOffset) {
    const QFontMetricsF big(testFont(20)), small(testFont(14));
    const AttributedText text = twoRuns();
    const auto line = text.lineMetrics();
    for (const bool flipped : {false, true}) {
        SCOPED_TRACE(flipped ? "flipped" : "y-up");
        QImage img = blank(80, 60);
        {
            GraphicsContext ctx(img, flipped);
            // The same place on the image either way: 10 from the left, the
            // line box's bottom 10 from the bottom.
            text.drawAtPoint(ctx, {10, flipped ? 60 - 10 - (line.ascent + line.descent) : 10});
        }
        // Both searches count rows from the bottom in either orientation, so the checks below need
        // no case for flipped.
        const Ink red = inkOf(img, reddish), blue = inkOf(img, bluish);
        ASSERT_GE(red.left, 0);
        ASSERT_GE(blue.left, 0);
        // The line box's bottom sits 10 rows up, and the baseline lies the whole line's descent
        // above that, not the descent of one run.
        const double baseline = 10 + line.descent;
        EXPECT_NEAR(red.bottom, baseline, 1.5);
        EXPECT_NEAR(blue.bottom, baseline + 6, 1.5);                   // raised by its offset
        EXPECT_NEAR(blue.top + 1, baseline + 6 + small.capHeight(), 1.5);
        EXPECT_NEAR(red.top + 1, baseline + big.capHeight(), 1.5);
        EXPECT_LT(red.right, blue.left);                              // after the first run
        // The second run starts one full advance after the first. The tolerance covers the empty
        // space between a glyph's origin and its ink.
        EXPECT_NEAR(blue.left, 10 + big.horizontalAdvance("H"), 3);
    }
    // A shadow belongs to its run; runs without a colour take the default.
    AttributedText shadowed;
    // The run has no colour of its own, so it takes the red passed to drawAtPoint, while its
    // shadow keeps its own blue and falls 4 rows lower.
    shadowed.append(TextRun{"H", testFont(20), std::nullopt, 0, TextShadow{{0, -4}, 0, Color::rgb(0, 0, 1)}});
    QImage img = blank(60, 60);
    {
        GraphicsContext ctx(img, false);
        shadowed.drawAtPoint(ctx, {10, 10}, Color::rgb(1, 0, 0));
    }
    const Ink red = inkOf(img, reddish), blue = inkOf(img, bluish);
    EXPECT_NEAR(blue.bottom, red.bottom - 4, 1);
}

TEST(Text, GlyphPathIsUprightFromItsBaseline) {
    QFont font(registerTestFont());
    font.setPixelSize(40);
    const QFontMetricsF m(font);
    // The point is the baseline origin, not the line box corner as in drawTextAtPoint. An H has no
    // descender, so its box starts at y 7, and its left bearing puts the ink to the right of x 5.
    const Rect box = glyphPathForText("H", font, {5, 7}).boundingBox();
    EXPECT_NEAR(box.minY(), 7, 0.5);
    EXPECT_NEAR(box.maxY(), 7 + m.capHeight(), 1.0);
    EXPECT_GT(box.minX(), 5);
}

TEST(Text, TruncationEndsWithAnEllipsisAndFits) {
    TextAttributes attrs;
    attrs.font = QFont(registerTestFont());
    attrs.font.setPixelSize(12);
    const std::string cut = truncatedText("A rather long region title", attrs, 60);
    EXPECT_LE(sizeOfText(cut, attrs).width, 60);
    // Converted to QString first, because in UTF-8 the ellipsis takes three bytes and the last
    // char of the std::string would be just a part of it.
    EXPECT_EQ(QString::fromStdString(cut).back(), QChar(0x2026));
    EXPECT_EQ(truncatedText("Intro", attrs, 200), "Intro");
}

TEST(ImageCatalog, FindsNamedImagesCachesThemAndRefusesPaths) {
    const orvo::test::TempDir temp("orvo-image-catalog");
    const auto root = temp.path;
    const auto dir = root / "images";
    std::filesystem::create_directories(dir);
    solidImage(4, 2, Qt::red).save(QString::fromStdString((dir / "Knob.png").string()));
    solidImage(8, 8, Qt::blue).save(QString::fromStdString((dir / "Grid@2x.png").string()));
    // Asserted here because Qt writes TIFF through an optional image plugin; without it the lookup
    // below would fail for an unrelated reason.
    ASSERT_TRUE(solidImage(3, 3, Qt::green).save(QString::fromStdString((dir / "Notation.tiff").string()), "TIFF"));
    orvo::ScopedResourceRoot scoped(root);
    // Images are cached across lookups, so entries from before the switch of root have to go.
    ImageCatalog::clearCache();

    auto knob = ImageCatalog::named("Knob");
    ASSERT_FALSE(knob.isNull());
    EXPECT_EQ(knob.size(), (Size{4, 2}));
    auto grid = ImageCatalog::named("Grid");
    ASSERT_FALSE(grid.isNull());
    // The lookup by plain name finds the @2x file, and its 8 × 8 pixels count as 4 × 4 points.
    EXPECT_EQ(grid.size(), (Size{4, 4})); // 2× bitmap, same point size
    auto tiff = ImageCatalog::named("Notation");
    ASSERT_FALSE(tiff.isNull());
    EXPECT_EQ(tiff.bitmap.pixelColor(1, 1), QColor(Qt::green));
    EXPECT_TRUE(ImageCatalog::named("Missing").isNull());
    EXPECT_TRUE(ImageCatalog::named("../Knob").isNull());

    // With the file gone, a successful lookup can only come from the cache.
    std::filesystem::remove(dir / "Knob.png");
    EXPECT_FALSE(ImageCatalog::named("Knob").isNull()); // cached for the process
    // Keeps images of the temporary folder from being served to later lookups in this process.
    ImageCatalog::clearCache();
}

TEST(ImageDrawing, ThreePartImageKeepsCapsAndTilesTheMiddle) {
    QImage img = blank(20, 4);
    {
        GraphicsContext ctx(img, false);
        // The caps keep their widths of 2 and 3, which leaves columns 2 to 16 for the middle: 15
        // copies of its single column. The checks sit on both sides of each seam.
        drawThreePartImage(ctx, makeRect(0, 0, 20, 4), solidImage(2, 4, Qt::red), solidImage(1, 4, Qt::green),
                           solidImage(3, 4, Qt::blue));
    }
    EXPECT_EQ(at(img, 1, 1), QColor(Qt::red));
    EXPECT_EQ(at(img, 2, 1), QColor(Qt::green));
    EXPECT_EQ(at(img, 16, 1), QColor(Qt::green));
    EXPECT_EQ(at(img, 17, 1), QColor(Qt::blue));
    EXPECT_EQ(at(img, 19, 1), QColor(Qt::blue));
}

TEST(ImageDrawing, StretchedAroundItsCentreKeepsTheHalvesAndRepeatsTheMiddle) {
    // 21 × 11 pixels: red tells the column's part (0 start, 128 middle, 255
    // end), blue the row's (0 top, 128 middle, 255 bottom).
    QImage image(21, 11, QImage::Format_ARGB32_Premultiplied);
    // Integer division makes n / 2 the middle index: of 21 columns, 0 to 9 give 0, column 10 gives
    // 128 and 11 to 20 give 255. An odd size is what leaves a single middle line.
    auto part = [](int i, int n) { return i < n / 2 ? 0 : i == n / 2 ? 128 : 255; };
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 21; ++x) image.setPixel(x, y, qRgb(part(x, 21), 0, part(y, 11)));
    for (const bool flipped : {false, true}) {
        SCOPED_TRACE(flipped ? "flipped" : "y-up");
        QImage img = blank(100, 40);
        {
            GraphicsContext ctx(img, flipped);
            drawImageStretchedAroundCenter(ctx, makeRect(0, 0, 100, 40), image);
        }
        // Columns: 10 start, 80 middle, 10 end; rows (from the top): 5, 30, 5.
        struct Probe {
            int x, yFromTop, red, blue;
        };
        // The probes sit close to the seams: columns 9 and 10, 89 and 90, and rows 4, 34 and 35.
        // The same table holds for both orientations, since the image must stay upright in either.
        for (const Probe& pr : {Probe{2, 2, 0, 0}, {9, 4, 0, 0}, {10, 2, 128, 0}, {50, 20, 128, 128},
                                {89, 34, 128, 128}, {90, 35, 255, 255}, {97, 38, 255, 255}, {5, 20, 0, 128},
                                {50, 37, 128, 255}}) {
            const QColor c = img.pixelColor(pr.x, pr.yFromTop);
            EXPECT_EQ(c.red(), pr.red) << pr.x << "," << pr.yFromTop;
            EXPECT_EQ(c.blue(), pr.blue) << pr.x << "," << pr.yFromTop;
        }
    }
    // Narrower than its halves: they shrink alike and the middle vanishes.
    QImage narrow = blank(10, 11);
    {
        GraphicsContext ctx(narrow, true);
        // The halves need 10 + 10 columns but get 10, so each shrinks to 5. Scaling may blend
        // neighbouring columns, so the checks below use loose limits instead of exact colours.
        drawImageStretchedAroundCenter(ctx, makeRect(0, 0, 10, 11), image);
    }
    EXPECT_LT(narrow.pixelColor(1, 1).red(), 60);
    EXPECT_GT(narrow.pixelColor(8, 1).red(), 200);
}

TEST(ImageDrawing, GreyMaskShowsWhiteAndHidesBlack) {
    QImage mask(10, 1, QImage::Format_Grayscale8);
    // The mask is a single row, stretched over the 10 × 10 target: its white left half lets
    // drawing through and its black right half blocks it.
    for (int x = 0; x < 10; ++x) mask.setPixel(x, 0, x < 5 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    QImage img = blank(20, 10);
    {
        GraphicsContext ctx(img, false);
        // The callback draws into the context it is handed. Its fill is 20 wide, twice the mask's
        // rectangle, so the check at x 15 shows that nothing spills outside.
        drawThroughMask(ctx, makeRect(0, 0, 10, 10), mask, [](GraphicsContext& g) {
            g.setFillColor(Color::rgb(1, 0, 0));
            g.fillRect(makeRect(0, 0, 20, 10));
        });
    }
    EXPECT_EQ(at(img, 2, 5).alpha(), 255);
    EXPECT_EQ(at(img, 8, 5).alpha(), 0);
    EXPECT_EQ(at(img, 15, 5).alpha(), 0); // outside the mask's rectangle
}

TEST(ImageDrawing, GradientAnglesRunInYUpSpace) {
    const Gradient g = gradientWithStartColor(Color::rgb(1, 0, 0), Color::rgb(0, 0, 1));
    // Each row gives an angle with a point near the gradient's start and one near its end. Angle 0
    // runs left to right and 90 runs from bottom to top, so the angle turns anticlockwise.
    struct {
        double angle;
        int startX, startY, endX, endY;
    } table[] = {{0, 0, 5, 19, 5}, {90, 5, 0, 5, 19}, {270, 5, 19, 5, 0}, {180, 19, 5, 0, 5}};
    for (const auto& row : table) {
        QImage img = blank(20, 20);
        {
            GraphicsContext ctx(img, false);
            drawGradientInRect(ctx, g, makeRect(0, 0, 20, 20), row.angle);
        }
        // A pixel at the very edge is already slightly into the blend, so the end colours are
        // checked with a limit and not exactly.
        EXPECT_GT(at(img, row.startX, row.startY).red(), 220) << row.angle;
        EXPECT_GT(at(img, row.endX, row.endY).blue(), 220) << row.angle;
    }
}

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Font lookups need a running QGuiApplication, so it is created before the tests start.
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
