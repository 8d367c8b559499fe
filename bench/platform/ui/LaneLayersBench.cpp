// A lane of the song view with a real transcription in it: 5,000 layers in
// a 1,400 × 600-point lane, about 200 of them in view, every one drawn at
// opacity 0.88 (an inactive lane). Costs per frame: painting the lane,
// repainting after one layer changed, and hit testing a point.
#include "platform/ui/layers/Layer.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

using namespace orvo::ui;

namespace {

constexpr double kLaneWidth = 1400, kLaneHeight = 600;
constexpr int kEntries = 5000;
constexpr double kSpacing = 7; // 200 entries across the lane

struct Lane {
    LayerPtr root = Layer::layer();
    LayerPtr content = Layer::layer();
    std::vector<LayerPtr> entries;
    QImage frame{int(kLaneWidth), int(kLaneHeight), QImage::Format_ARGB32_Premultiplied};

    Lane() {
        root->setAnchorPoint({0, 0});
        root->setFrame(makeRect(0, 0, kLaneWidth, kLaneHeight));
        root->setBackgroundColor(Color::white(0.97));
        content->setAnchorPoint({0, 0});
        content->setFrame(makeRect(0, 0, kEntries * kSpacing, kLaneHeight));
        root->addSublayer(content);
        for (int i = 0; i < kEntries; ++i) {
            auto entry = Layer::layer();
            entry->setAnchorPoint({0, 0});
            entry->setFrame(makeRect(i * kSpacing, (i * 37) % 580, 24, 14));
            entry->setOpacity(0.88);
            if (i % 2 == 0) {
                // A note bar: its own drawing, kept as a bitmap.
                entry->setDrawHandler([](Layer& layer, GraphicsContext& ctx) {
                    ctx.setFillColor(Color::rgb(0.35, 0.41, 0.49));
                    Path bar;
                    bar.addRoundedRect(layer.bounds(), 4, 4);
                    ctx.fillPath(bar);
                });
            } else {
                // A marker: a rounded, bordered background.
                entry->setBackgroundColor(Color::rgb(0.0, 0.48, 1.0, 0.6));
                entry->setCornerRadius(3);
            }
            content->addSublayer(entry);
            entries.push_back(entry);
        }
        frame.fill(Qt::white);
    }
};

void BM_PaintLaneFrame(benchmark::State& state) {
    Lane lane;
    for (auto _ : state) {
        GraphicsContext ctx(lane.frame);
        LayerRenderer::render(*lane.root, ctx);
    }
}
BENCHMARK(BM_PaintLaneFrame)->Unit(benchmark::kMillisecond);

void BM_RepaintAfterOneLayerChanged(benchmark::State& state) {
    Lane lane;
    {
        GraphicsContext ctx(lane.frame);
        LayerRenderer::render(*lane.root, ctx);
    }
    // As a hosting view does: repaint the part the change made stale.
    Rect damaged;
    lane.root->setDamageHandler([&](Rect r) { damaged = rectUnion(damaged, r); });
    int n = 0;
    for (auto _ : state) {
        // The entry at the middle of the view changes colour.
        damaged = {};
        lane.entries[101]->setBackgroundColor(Color::rgb(0.0, 0.48, 1.0, (n++ % 2) ? 0.6 : 0.7));
        GraphicsContext ctx(lane.frame);
        LayerRenderer::render(*lane.root, ctx, damaged);
    }
}
BENCHMARK(BM_RepaintAfterOneLayerChanged)->Unit(benchmark::kMillisecond);

void BM_HitTestPoint(benchmark::State& state) {
    Lane lane;
    const Point p{101 * kSpacing + 5, double((101 * 37) % 580) + 5};
    for (auto _ : state) benchmark::DoNotOptimize(lane.root->hitTest(p));
}
BENCHMARK(BM_HitTestPoint)->Unit(benchmark::kMicrosecond);

// A drag: one entry moves, then the point under the pointer is hit tested.
void BM_HitTestAfterALayerMoved(benchmark::State& state) {
    Lane lane;
    const Point p{101 * kSpacing + 5, double((101 * 37) % 580) + 5};
    int n = 0;
    for (auto _ : state) {
        lane.entries[300]->setPosition({300 * kSpacing + (n++ % 2), 10});
        benchmark::DoNotOptimize(lane.root->hitTest(p));
    }
}
BENCHMARK(BM_HitTestAfterALayerMoved)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
