// What the chord lane pays per chord, for songs of 2,000 chords: building
// the diagram of a six-string barre chord with its base-fret marker,
// drawing a built diagram again from its raster, and building and measuring
// a chord name at 16 points. Run offscreen on one core (taskset -c N).
#include "ui/chords/ChordName.h"
#include "ui/chords/ChordShapeLayer.h"

#include "platform/foundation/UserDefaults.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

using namespace orvo;
using namespace orvo::ui;

namespace {

// B♭ major as the E-form barre at the sixth fret: 6 8 8 7 6 6.
VELKChordShapePtr barreShape() {
    auto shape = std::make_shared<VELKChordShape>();
    shape->setBaseFret(6);
    shape->addIndicatorForFret(2, 4);
    shape->addIndicatorForFret(2, 3);
    shape->addIndicatorForFret(1, 2);
    shape->addBarreIndicatorForFret(0, 0, 5);
    return shape;
}

void BM_BuildBarreDiagram(benchmark::State& state) {
    const auto shape = barreShape();
    const auto scheme = std::make_shared<const VELKChordDrawingScheme>();
    for (auto _ : state) benchmark::DoNotOptimize(VELKChordShapeLayer::layerWithChordShape(shape, scheme));
}
BENCHMARK(BM_BuildBarreDiagram)->Unit(benchmark::kMicrosecond);

// Building plus the first drawing (grid, marks and number into the raster).
void BM_BuildAndFirstDrawBarreDiagram(benchmark::State& state) {
    const auto shape = barreShape();
    const auto scheme = std::make_shared<const VELKChordDrawingScheme>();
    QImage frame(200, 100, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        auto layer = VELKChordShapeLayer::layerWithChordShape(shape, scheme);
        layer->setPosition({60, 50});
        GraphicsContext ctx(frame);
        LayerRenderer::render(*layer, ctx);
    }
}
BENCHMARK(BM_BuildAndFirstDrawBarreDiagram)->Unit(benchmark::kMicrosecond);

void BM_RedrawDiagramFromRaster(benchmark::State& state) {
    auto layer = VELKChordShapeLayer::layerWithChordShape(barreShape(), std::make_shared<const VELKChordDrawingScheme>());
    layer->setPosition({60, 50});
    QImage frame(200, 100, QImage::Format_ARGB32_Premultiplied);
    GraphicsContext ctx(frame);
    LayerRenderer::render(*layer, ctx);
    for (auto _ : state) {
        const LayerRenderStats stats = LayerRenderer::render(*layer, ctx);
        if (stats.rasterizations != 0) state.SkipWithError("the raster was drawn again");
    }
}
BENCHMARK(BM_RedrawDiagramFromRaster)->Unit(benchmark::kMicrosecond);

void BM_BuildAndMeasureChordName(benchmark::State& state) {
    const auto chord = VChord::chordWithString("Bbm7/F");
    chordname::attributedStringDescription(*chord, 16); // the attribute caches, as in a running lane
    for (auto _ : state) {
        const AttributedText name = chordname::attributedStringDescription(*chord, 16);
        benchmark::DoNotOptimize(name.size());
    }
}
BENCHMARK(BM_BuildAndMeasureChordName)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    UserDefaults::setStandardUserDefaults(UserDefaults::inMemory());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
