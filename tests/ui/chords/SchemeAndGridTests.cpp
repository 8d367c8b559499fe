/*
 * Checks the colours a drawing scheme hands out and the grid layer that draws strings, frets and
 * nut with them. Geometry tests ask the grid where an indicator belongs, in the coordinates of the
 * grid's parent, while drawing tests render it to an image and compare single pixels by darkness
 * over white. The grid takes its string count from the shape's highest string and derives the
 * spacing from that count, with six strings as the fallback for shapes that give no usable count.
 */
#include "ChordTestSupport.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "ui/chords/ChordDrawingScheme.h"
#include "ui/chords/ChordGridLayer.h"

#include <gtest/gtest.h>

namespace orvo::ui {
namespace {

using test::darkness;
using test::pixelAt;
using test::shapeOf;
using test::renderLayer;
using test::cMajorShape;

// ---- Scheme and styles -------------------------------------------------------

TEST(ChordDrawingStyle, VariantsChangeFourAlphasAndInheritTheRest) {
    // Alphas are floats, widened only when compared: double(0.1f) is slightly more than 0.1, so an
    // exact comparison with the double literal would fail.
    struct Row {
        VELKChordDrawingStylePtr style;
        float inner, outer, marker, nut;
    };
    const Row rows[] = {
        {VELKChordDrawingStyle::style(), 1, 1, 1, 1},
        {VELKChordDrawingStyle::style<VELKChordDrawingStyleInactive>(), 0.1f, 0.3f, 0.4f, 0.4f},
        {VELKChordDrawingStyle::style<VELKChordDrawingStyleNormal>(), 0.15f, 0.35f, 0.4f, 0.4f},
        {VELKChordDrawingStyle::style<VELKChordDrawingStyleSelected>(), 0.35f, 0.6f, 0.6f, 0.4f},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.style->innerLineColor(), Color::black(double(r.inner)));
        EXPECT_EQ(r.style->outerLineColor(), Color::black(double(r.outer)));
        EXPECT_EQ(r.style->markerBackgroundColor(), Color::black(double(r.marker)));
        EXPECT_EQ(r.style->nutIndicatorColor(), Color::black(double(r.nut)));
        EXPECT_EQ(r.style->fretboardColor(), Color::white(1));
        EXPECT_EQ(r.style->indicatorColor(), Color::black());
        EXPECT_EQ(r.style->chordLabelColor(), Color::black());
    }
}

TEST(ChordDrawingScheme, HandsOutFreshStylesOfTheRightKind) {
    VELKChordDrawingScheme scheme;
    // The first check compares pointers and the next one values: two calls give separate objects
    // with the same look.
    auto a = scheme.normalStyle(), b = scheme.normalStyle();
    EXPECT_NE(a, b);
    EXPECT_EQ(a->innerLineColor(), b->innerLineColor());
    EXPECT_NE(dynamic_cast<const VELKChordDrawingStyleNormal*>(a.get()), nullptr);
    EXPECT_NE(dynamic_cast<const VELKChordDrawingStyleSelected*>(scheme.selectedStyle().get()), nullptr);
    // A point, not a size.
    EXPECT_EQ(scheme.fretMarkerTextAlignmentOffset(), (Point{0, 1}));
}

// The picker's look: no fretboard fill, everything else as the base scheme.
class UnfilledScheme : public VELKChordDrawingScheme {
public:
    bool drawBackground() const override { return false; }
};

// ---- Grid geometry -------------------------------------------------------------

VELKChordGridLayerPtr gridFor(VELKChordShapePtr shape, Rect frame = makeRect(10, 0, 56, 57),
                              VELKChordDrawingSchemePtr scheme = std::make_shared<const VELKChordDrawingScheme>()) {
    // The default frame starts at x 10, so the positions expected in the tests below include those
    // 10 points. A null shape is allowed here.
    auto grid = VELKChordGridLayer::layerWithScheme(std::move(scheme));
    grid->setFrame(frame);
    grid->setShape(std::move(shape));
    return grid;
}

TEST(ChordGridLayer, PlacesMarksRightAndLeftHanded) {
    // The rows keep raw pointers to these three, so they have to outlive the loop.
    auto dot = VELKFretIndicator::indicatorAtFret(1, 0);
    VELKOpenFretIndicator open(0);
    VELKBarreIndicator barre(1, 0, 5);
    struct Row {
        bool leftHanded;
        const VELKFretIndicator* indicator;
        Point expected;
    } rows[] = {
        {false, dot.get(), {63, 50}}, {true, dot.get(), {13, 50}},  {false, &open, {63, 64}},
        {true, &open, {13, 64}},      {false, &barre, {38, 50}},    {true, &barre, {38, 50}},
    };
    auto grid = gridFor(shapeOf(0, {{1, 0}, {0, 1}, {0, 5}}));
    // String 0 moves between columns x 63 and x 13, while a barre over strings 0 to 5 is centred
    // at (63 + 13) / 2 = 38 for both hands. Heights count from the grid's top at 57: fret 1 lies 7
    // below it at 50, an open ring 7 above it at 64.
    for (const Row& r : rows) {
        grid->setDrawsLeftHanded(r.leftHanded);
        EXPECT_EQ(grid->positionForIndicator(*r.indicator), r.expected) << r.leftHanded;
    }
    // The barre's centre lies 25 left of string 0 right-handed, 25 right of it left-handed.
    EXPECT_DOUBLE_EQ(grid->widthForBarre(barre), 50);
}

TEST(ChordGridLayer, RelativeFretsUpTheNeckStartAtTheFirstRow) {
    auto grid = gridFor(shapeOf(5, {{0, 0}, {2, 5}}));
    // Relative fret 0 is row 1, 7 points below the top; fret 2 is row 3.
    EXPECT_DOUBLE_EQ(grid->positionForIndicator(*VELKFretIndicator::indicatorAtFret(0, 0)).y, 50);
    // Rows are 11 points apart, so row 3 lies at 50 - 2 × 11 = 28. At base fret 0 the same fret 2
    // would be row 2, at 39.
    EXPECT_DOUBLE_EQ(grid->positionForIndicator(*VELKFretIndicator::indicatorAtFret(2, 0)).y, 28);
}

TEST(ChordGridLayer, StringCountAndSpacing) {
    // The count is the highest string plus one, and the pitch divides the width by the gaps
    // between strings: 50 / 5 = 10 for six strings and 50 / 6 = 25 / 3 for seven. Four strings
    // span 48 points instead, giving 48 / 3 = 16. The fret spacing does not depend on the count.
    struct Row {
        int highestString;
        int strings;
        double pitch;
    } rows[] = {{5, 6, 10}, {3, 4, 16}, {6, 7, 25.0 / 3}};
    for (const Row& r : rows) {
        auto grid = gridFor(shapeOf(0, {{1, 0}, {2, r.highestString}}));
        EXPECT_EQ(grid->stringCount(), r.strings);
        EXPECT_NEAR(grid->stringSpacing() + grid->stringLineThickness(), r.pitch, 1e-12);
        EXPECT_DOUBLE_EQ(grid->fretSpacing(), 11);
    }
}

TEST(ChordGridLayer, ShapesWithoutStringsBeyondTheFirstDrawSixLoggedStrings) {
    // The middle shape names string 0 alone. Counted literally that is one string with no gaps,
    // which leaves nothing to divide the width by, so it falls back to six like the empty and null
    // shapes.
    for (VELKChordShapePtr shape : {shapeOf(0, {}), shapeOf(0, {{2, 0}}), VELKChordShapePtr()}) {
        // A new capture in each pass keeps a message from an earlier shape from satisfying the
        // check.
        LogCapture log;
        auto grid = gridFor(shape);
        EXPECT_EQ(grid->stringCount(), 6);
        EXPECT_TRUE(log.contains("invalid chord shape encountered: "));
        // Placing and drawing never need the shape.
        EXPECT_EQ(grid->positionForIndicator(*VELKFretIndicator::indicatorAtFret(1, 0)), (Point{63, 50}));
        renderLayer(*grid);
    }
}

TEST(ChordGridLayer, StringTwoFiftyFiveCountsTwoHundredFiftySixStrings) {
    // A user shape decoded from a document may name any string.
    auto grid = gridFor(shapeOf(0, {{1, 0}, {1, 255}}));
    // The count must be held in more than 8 bits, as 255 + 1 would wrap to 0 there. With 255 gaps
    // the pitch is a fraction of a point, so the spacing is only required to be finite.
    EXPECT_EQ(grid->stringCount(), 256);
    EXPECT_TRUE(std::isfinite(grid->stringSpacing()));
    renderLayer(*grid);
}

// ---- Grid drawing (pixel probes, y-up points) ---------------------------------------

TEST(ChordGridLayer, FourStringGridIsTwoPointsNarrower) {
    const int normalOuter = darkness(QColor::fromRgbF(0, 0, 0, 0.35f));
    // The right edge line is 2 points wide around the last string's centre: 3 + 48 = 51 covers x
    // 50 and 51, and 3 + 50 = 53 covers x 52 and 53.
    for (auto [highest, edgeFrom] : {std::pair{3, 50}, std::pair{5, 52}}) {
        auto grid = gridFor(shapeOf(2, {{1, 0}, {1, highest}}), makeRect(0, 0, 56, 57));
        const QImage image = renderLayer(*grid);
        // Probing one pixel beyond each side fixes the line's width as well as its place.
        for (int x = edgeFrom - 1; x <= edgeFrom + 2; ++x) {
            const bool onEdge = x == edgeFrom || x == edgeFrom + 1;
            EXPECT_EQ(darkness(pixelAt(image, x + 0.5, 5.5)) == normalOuter, onEdge) << highest << " x " << x;
        }
    }
}

TEST(ChordGridLayer, NutAndFretLinesByBaseFret) {
    // Black at alpha 0.15 has darkness 38, while the nut's 0.4 gives 102, so matching this exact
    // value counts fret lines without the nut.
    const int inner = darkness(QColor::fromRgbF(0, 0, 0, 0.15f));
    struct Row {
        uint8_t baseFret;
        bool nut;
        int fretLines;
    } rows[] = {{0, true, 5}, {1, true, 5}, {2, false, 6}};
    for (const Row& r : rows) {
        auto grid = gridFor(shapeOf(r.baseFret, {{1, 0}, {1, 5}}), makeRect(0, 0, 56, 57));
        const QImage image = renderLayer(*grid);
        int lines = 0;
        bool inLine = false;
        for (int y = 0; y < 57; ++y) { // between the strings at x 7
            const bool dark = darkness(pixelAt(image, 7.5, y + 0.5)) == inner;
            // A line is counted where a dark run begins, so its thickness in pixels does not
            // matter. The nut takes the place of the top line, which leaves five instead of six.
            lines += dark && !inLine;
            inLine = dark;
        }
        EXPECT_EQ(lines, r.fretLines) << int(r.baseFret);
        // The nut spans the whole width, out to x 0.
        EXPECT_EQ(darkness(pixelAt(image, 0.5, 56.5)) > 0, r.nut) << int(r.baseFret);
    }
}

TEST(ChordGridLayer, UnfilledSchemeLeavesTheFretboardTransparent) {
    for (bool filled : {true, false}) {
        VELKChordDrawingSchemePtr scheme = filled ? std::make_shared<const VELKChordDrawingScheme>()
                                                  : std::make_shared<const UnfilledScheme>();
        auto grid = gridFor(cMajorShape(), makeRect(0, 0, 56, 57), scheme);
        const QImage image = renderLayer(*grid);
        // x 7.5 falls between the first two strings, at x 3 and x 13, so nothing but the fill can
        // colour this pixel.
        EXPECT_EQ(pixelAt(image, 7.5, 5.5).alpha(), filled ? 255 : 0);
        EXPECT_GT(pixelAt(image, 3.5, 5.5).alpha(), 0); // the left edge is drawn either way
    }
}

} // namespace
} // namespace orvo::ui
