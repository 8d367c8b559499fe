// What the song view controller pays on the main thread per user step, with
// the drawing of the ruler, the waveform and the playheads that follows:
// a 200-point scroll, a 0.05 pinch around the pointer, and one 120 Hz
// follow-playback update. A song of 10 minutes at 44.1 kHz and of 30
// minutes at 48 kHz, beats at 120 bpm, in a 1400 × 600-point song view
// (transcribe mode), offscreen with the spectrogram view faked. Each
// benchmark iteration is one step; the median and the 99th percentile of
// the steps' thread CPU time are reported as counters (budget: 4 ms median,
// 8 ms at the 99th percentile).
#include "tests/ui/songview/ControllerFakes.h"

#include <QApplication>
#include <QImage>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>

using namespace orvo;
using namespace orvo::songview;
using namespace orvo::songview::test;

namespace {

double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

struct Song {
    QTemporaryDir dir;
    SongViewFixture beats;
    std::unique_ptr<ControllerFixture> view;
    QImage image{1400, 600, QImage::Format_ARGB32_Premultiplied};
    int64_t rate;

    Song(int minutes, int64_t sampleRate) : rate(sampleRate) {
        const int64_t frames = int64_t(minutes) * 60 * rate;
        view = std::make_unique<ControllerFixture>(frames, rate, false);
        auto& doc = *view->document;
        beats.addBeats(uint64_t(minutes) * 120, rate / 2);
        doc.locator = beats.locator;
        doc.setStorage(beats.storage);
        std::vector<float> peaks(uint64_t(frames) / analysis::kWaveformFramesPerSample);
        for (std::size_t i = 0; i < peaks.size(); ++i) peaks[i] = float(0.5 + 0.4 * std::sin(double(i) * 0.01));
        doc.waveform = waveformWithValues(dir, peaks, rate);
        view->controller->setRepresentedObject(AnyValue(std::shared_ptr<SongViewDocument>(view->document)));
        view->controller->setZoomLevel(0.6);
    }
    VELKSpectrogramViewController& controller() { return *view->controller; }
    void draw() { view->controller->view()->render(&image); }
};

void report(benchmark::State& state, std::vector<double>& steps) {
    std::sort(steps.begin(), steps.end());
    if (steps.empty()) return;
    state.counters["median_ms"] = steps[steps.size() / 2];
    state.counters["p99_ms"] = steps[std::min(steps.size() - 1, steps.size() * 99 / 100)];
}

Song& song(int which) {
    static Song ten(10, 44100);
    static Song thirty(30, 48000);
    return which == 0 ? ten : thirty;
}

void BM_ScrollStep(benchmark::State& state) {
    Song& s = song(int(state.range(0)));
    auto& c = s.controller();
    std::vector<double> steps;
    double x = 0;
    for (auto _ : state) {
        x = x + 200 + 1400 > c.contentSize().width ? 0 : x + 200;
        const double t0 = threadCpuMs();
        c.setVisibleStartFrame(c.sampleFromPoint(x));
        s.draw();
        steps.push_back(threadCpuMs() - t0);
    }
    report(state, steps);
}

void BM_PinchStep(benchmark::State& state) {
    Song& s = song(int(state.range(0)));
    auto& c = s.controller();
    ui::View* note = c.lane(LaneKind::noteLane);
    std::vector<double> steps;
    double delta = 0.05;
    c.setVisibleStartFrame(c.totalFrames() / 3);
    for (auto _ : state) {
        if (c.zoomLevel() + delta > 0.9 || c.zoomLevel() + delta < 0.3) delta = -delta;
        const int64_t frame = c.sampleFromPoint(c.pointFromSample(c.visibleStartFrame()) + 700);
        const double t0 = threadCpuMs();
        NotificationCenter::defaultCenter().post(
            OrvoSpectrogramChildViewDidMagnifyNotification, identityOf(static_cast<const ui::View*>(note)),
            UserInfo{{"cursorFrame", AnyValue(frame)}, {"magnification", AnyValue(1 + delta)}});
        s.draw();
        steps.push_back(threadCpuMs() - t0);
    }
    report(state, steps);
}

void BM_FollowPlayback120Hz(benchmark::State& state) {
    Song& s = song(int(state.range(0)));
    auto& c = s.controller();
    auto& info = *s.view->document->info;
    info.setPlaying(true);
    c.documentDidBeginPlayingAudio();
    std::vector<double> steps;
    int64_t frame = 0;
    for (auto _ : state) {
        frame += s.rate / 120;
        if (frame >= c.totalFrames()) frame = 0;
        const double t0 = threadCpuMs();
        info.setFrame(frame);
        s.draw();
        steps.push_back(threadCpuMs() - t0);
    }
    info.setPlaying(false);
    report(state, steps);
}

} // namespace

// Argument: 0 = 10 minutes at 44.1 kHz, 1 = 30 minutes at 48 kHz.
BENCHMARK(BM_ScrollStep)->Arg(0)->Arg(1)->Iterations(400)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PinchStep)->Arg(0)->Arg(1)->Iterations(400)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FollowPlayback120Hz)->Arg(0)->Arg(1)->Iterations(1200)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
