/*
 * Builds whole chord diagrams as layer trees and checks their sizes, sublayer order, colours and
 * redrawing. A diagram stacks the grid, one layer per indicator and, higher up the neck, a marker
 * with its number; the grid decides where the indicators go. The factory returns the tree fully
 * built, so tests read the sublayers without a layout pass. A style or contents scale set on the
 * diagram is passed down to its parts, and the tests look for it there.
 */
#include "ChordTestSupport.h"

#include "platform/foundation/Log.h"
#include "ui/chords/ChordShapeLayer.h"

#include <gtest/gtest.h>

namespace orvo::ui {
namespace {

using test::darkness;
using test::pixelAt;
using test::renderLayer;
using test::shapeOf;

VELKChordShapeLayerPtr diagram(VELKChordShapePtr shape, bool leftHanded = false) {
    return VELKChordShapeLayer::layerWithChordShape(std::move(shape), std::make_shared<const VELKChordDrawingScheme>(),
                                                    leftHanded);
}

TEST(ChordShapeLayer, SizeAndMarkerByBaseFret) {
    // The marker starts at x 71, where the plain diagram ends, so its width of 11 or 15 adds
    // directly to 71. Base fret 1 gets no marker, just like 0. The height of 69 leaves 12 points
    // above the 57-point grid for open and muted marks.
    struct Row {
        uint8_t baseFret;
        Size bounds;
        std::optional<Rect> markerFrame;
        const char* number;
    } rows[] = {
        {0, {71, 69}, std::nullopt, nullptr},
        {1, {71, 69}, std::nullopt, nullptr},
        {5, {82, 69}, makeRect(71, 44, 11, 11), "5"},
        {12, {86, 69}, makeRect(71, 44, 15, 11), "12"},
    };
    for (const Row& r : rows) {
        auto layer = diagram(shapeOf(r.baseFret, {{1, 0}, {2, 5}}));
        EXPECT_EQ(layer->bounds().size, r.bounds) << int(r.baseFret);
        EXPECT_EQ(layer->grid()->frame(), makeRect(10, 0, 56, 57));
        if (!r.markerFrame) {
            EXPECT_EQ(layer->marker(), nullptr);
            EXPECT_EQ(layer->fretMarkerBounds(), Rect{});
            continue;
        }
        ASSERT_NE(layer->marker(), nullptr);
        EXPECT_EQ(layer->marker()->frame(), *r.markerFrame) << int(r.baseFret);
        EXPECT_DOUBLE_EQ(layer->marker()->cornerRadius(), 5.5);
        // The number is added after the marker so that it is painted on top of it.
        auto number = std::dynamic_pointer_cast<TextLayer>(layer->sublayers().back());
        ASSERT_NE(number, nullptr);
        EXPECT_EQ(number->string(), r.number);
        EXPECT_EQ(number->foregroundColor(), Color::white(1));
        // The marker's centre is (71 + 5.5, 44 + 5.5) = (76.5, 49.5), and the number is lifted 1
        // point above it.
        if (r.baseFret == 5) {
            EXPECT_EQ(number->position(), (Point{76.5, 50.5}));
        }
    }
}

TEST(ChordShapeLayer, SublayersInOrderWithTheirSizes) {
    // Muted, open, fretted, then a barre over strings 1–5.
    auto handMade = std::make_shared<VELKChordShape>();
    // A base fret above 1 brings in the marker and number, so the total is the grid, four marks
    // and these two: seven.
    handMade->setBaseFret(3);
    handMade->addMutedIndicatorForString(0);
    handMade->addOpenIndicatorForString(2);
    handMade->addIndicatorForFret(2, 3);
    handMade->addBarreIndicatorForFret(1, 1, 5);
    auto layer = diagram(handMade);

    const auto& subs = layer->sublayers();
    ASSERT_EQ(subs.size(), 7u);
    EXPECT_EQ(subs[0], layer->grid());
    EXPECT_NE(dynamic_cast<VELKMutedIndicatorLayer*>(subs[1].get()), nullptr);
    EXPECT_NE(dynamic_cast<VELKOpenIndicatorLayer*>(subs[2].get()), nullptr);
    EXPECT_EQ(subs[5], layer->marker());
    EXPECT_NE(dynamic_cast<TextLayer*>(subs[6].get()), nullptr);

    // The barre covers four gaps of 10 plus 6, which makes 46; its radius of 3 is half its height,
    // so the ends are round.
    const struct {
        Size size;
        double radius;
    } expected[] = {{{7, 7}, 0}, {{8, 8}, 4}, {{8, 8}, 4}, {{46, 6}, 3}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(subs[i + 1]->bounds().size, expected[i].size) << i;
        EXPECT_DOUBLE_EQ(subs[i + 1]->cornerRadius(), expected[i].radius) << i;
        // The grid answers in its parent's coordinates, so its result can be used as a sublayer
        // position unchanged.
        EXPECT_EQ(subs[i + 1]->position(), layer->grid()->positionForIndicator(*handMade->indicators()[i])) << i;
    }
    // The open ring sits above the grid, the barre between strings 1 and 5.
    EXPECT_DOUBLE_EQ(subs[2]->position().y, 64);
    // String 1 is at x 53 and string 5 at x 13, with their middle at 33.
    EXPECT_DOUBLE_EQ(subs[4]->position().x, 10 + 2 + 1 + 2 * 10);
}

TEST(ChordShapeLayer, SetupTwiceAddsNothing) {
    auto layer = diagram(test::dAtFifthShape());
    // This has to be a copy: a reference would follow the layer's own list and compare equal
    // whatever was added. Equality then means the same layer objects in the same order.
    const auto before = layer->sublayers();
    layer->setupShapeLayers();
    EXPECT_EQ(layer->sublayers(), before);
}

TEST(ChordShapeLayer, NullShapeDrawsTheLoggedEmptyGrid) {
    // The message is logged while the factory builds the grid, so the capture must already be in
    // place.
    LogCapture log;
    auto layer = diagram(nullptr);
    EXPECT_TRUE(log.contains("invalid chord shape encountered"));
    EXPECT_EQ(layer->bounds().size, (Size{71, 69}));
    ASSERT_EQ(layer->sublayers().size(), 1u);
    EXPECT_EQ(layer->grid()->stringCount(), 6);
    const QImage image = renderLayer(*layer);
    EXPECT_GT(darkness(pixelAt(image, 13.5, 5.5)), 0); // the left edge string
}

// Probes of the rendered D-at-the-fifth diagram: an outer line, an inner
// line, the marker and a fretted dot.
struct Probes {
    // Darkness values from 0 for white to 255 for black, so a larger number means a darker line or
    // fill.
    int edge, fret, marker, dot;
};
// Renders at two pixels a point; pixelAt needs the same scale or it would read the wrong place.
// The dot's probe is its centre: string 1 is at 10 + 3 + 4 × 10 = 53, and relative fret 2 is the
// third row, at y 28.
Probes probe(Layer& layer) {
    const QImage image = renderLayer(layer, 2.0);
    return {darkness(pixelAt(image, 13, 30, 2.0)),  // left edge string
            darkness(pixelAt(image, 20, 11.5, 2.0)), // a fret line between strings
            darkness(pixelAt(image, 74, 47, 2.0)),   // the marker, off the number
            darkness(pixelAt(image, 53, 28, 2.0))};  // the dot on string 1, relative fret 2
}

TEST(ChordShapeLayer, SelectedStyleDarkensLinesAndMarkerNotDots) {
    auto layer = diagram(test::dAtFifthShape());
    const Probes normal = probe(*layer);
    EXPECT_EQ(normal.dot, 255);

    layer->setDrawingStyle(layer->drawingStyleSelected());
    const Probes selected = probe(*layer);
    EXPECT_GT(selected.edge, normal.edge);
    EXPECT_GT(selected.fret, normal.fret);
    EXPECT_GT(selected.marker, normal.marker);
    EXPECT_EQ(selected.dot, normal.dot);
    // The style holds float alphas, so the expected one must be widened from 0.6f rather than
    // written as 0.6.
    EXPECT_EQ(layer->grid()->drawingStyle()->outerLineColor(), Color::black(double(0.6f)));
    EXPECT_EQ(layer->marker()->backgroundColor(), Color::black(double(0.6f)));

    // Returning to the normal style has to give the first readings again, with nothing left over
    // from the selected one.
    layer->setDrawingStyle(layer->drawingStyleNormal());
    const Probes back = probe(*layer);
    EXPECT_EQ(back.edge, normal.edge);
    EXPECT_EQ(back.fret, normal.fret);
    EXPECT_EQ(back.marker, normal.marker);
}

TEST(ChordShapeLayer, RasterIsRedrawnAfterAStyleChangeOnly) {
    auto layer = diagram(test::cMajorShape());
    layer->setPosition({40, 40});
    QImage image(100, 100, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    GraphicsContext context(image);
    // The first render has to fill the bitmaps and the second finds them ready. The tests ask for
    // more than zero because the number of layers redrawn is not fixed here.
    EXPECT_GT(LayerRenderer::render(*layer, context).rasterizations, 0);
    EXPECT_EQ(LayerRenderer::render(*layer, context).rasterizations, 0);
    layer->setPosition({50, 40}); // moving reuses the bitmap
    EXPECT_EQ(LayerRenderer::render(*layer, context).rasterizations, 0);
    // A style change makes the bitmaps stale once: the next render redraws them and the one after
    // reuses them again.
    layer->setDrawingStyle(layer->drawingStyleSelected());
    EXPECT_GT(LayerRenderer::render(*layer, context).rasterizations, 0);
    EXPECT_EQ(LayerRenderer::render(*layer, context).rasterizations, 0);
}

TEST(ChordShapeLayer, ContentsScaleReachesEverySublayer) {
    // This shape has a barre, a muted string and a marker with its number, so the loop covers more
    // than the grid and dots.
    auto layer = diagram(test::dAtFifthShape());
    layer->setContentsScale(2);
    EXPECT_DOUBLE_EQ(layer->rasterizationScale(), 2);
    for (const auto& sub : layer->sublayers()) {
        EXPECT_DOUBLE_EQ(sub->contentsScale(), 2);
        EXPECT_DOUBLE_EQ(sub->rasterizationScale(), 2);
    }
}

TEST(ChordShapeLayer, LeftHandedDiagramMirrorsItsMarks) {
    auto layer = diagram(test::cMajorShape(), true);
    EXPECT_TRUE(layer->grid()->drawsLeftHanded());
    // String 0 (open e) is the leftmost column, the muted low E the rightmost.
    EXPECT_EQ(layer->sublayers()[1]->position(), (Point{13, 64}));
    // Mirroring changes positions but not the sublayer order: index 6 is still string 5, now in
    // the column at 10 + 3 + 5 × 10 = 63.
    EXPECT_EQ(layer->sublayers()[6]->position(), (Point{63, 64}));
}

} // namespace
} // namespace orvo::ui
