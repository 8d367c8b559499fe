// What the heads-up display costs: one readout refresh during playback
// (time and bar/beat from a playback controller whose position moved by
// 1/15 s, i.e. 8 frames of a 120 Hz clock, then painting the panel), and one
// step of a speed drag (knob, labels, write-back, undo registration).
// At 15 refreshes a second, the share of one core is 15 × the refresh time.
// Run offscreen on one core (QT_QPA_PLATFORM=offscreen taskset -c N).
#include "ui/window/OrvoHUDViewController.h"

#include "model/OrvoBeatLocator.h"

#include "platform/ui/bindings/KeyValue.h"

#include <QApplication>
#include <QPainter>

#include <benchmark/benchmark.h>

using namespace orvo;
using namespace orvo::window;

namespace {

class Playback : public Observable, public ui::KeyValueCoding {
public:
    double speed = 1, pitch = 0, time = 0;
    OrvoBarBeatIndex barBeat;
    void advanceFrames(int frames) {
        for (int i = 0; i < frames; ++i) time += 1000.0 / 120;
    }
    // What the window's 15 Hz timer pushes: time, then bar/beat.
    void publish() {
        willChangeValueForKey("currentTime");
        didChangeValueForKey("currentTime");
        const auto beat = std::uint64_t(time / 500);
        OrvoBarBeatIndex index{beat / 4, beat % 4};
        setValueForKey("barBeatIndex", barBeat, index);
    }
    AnyValue valueForKey(const std::string& key) const override {
        if (key == "playbackSpeed") return speed;
        if (key == "pitchAdjustment") return pitch;
        if (key == "currentTime") return time;
        if (key == "barBeatIndex") return barBeat;
        return {};
    }
    bool setValue(const AnyValue& v, const std::string& key) override {
        const auto n = v.number();
        if (!n) return false;
        if (key == "playbackSpeed") setValueForKey(key, speed, *n);
        else if (key == "pitchAdjustment") setValueForKey(key, pitch, *n);
        else return false;
        return true;
    }
};

class Document : public Observable {
public:
    std::shared_ptr<Playback> playback = std::make_shared<Playback>();
    AnyValue valueForKey(const std::string& key) const override {
        if (key == "playbackControl" || key == "beatsInfoManager") return playback;
        return {};
    }
};

void BM_PlaybackRefresh(benchmark::State& state) {
    registerKeyPathObjectType<Playback>();
    auto undoOwner = std::make_shared<UndoManager>();
    UndoManager& undo = *undoOwner;
    auto document = std::make_shared<Document>();
    OrvoHUDViewController hud(undoOwner);
    hud.setRepresentedObject(document);
    hud.view()->resize(284, 100);
    QImage frame(284, 100, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        document->playback->advanceFrames(8);
        document->playback->publish();
        frame.fill(Qt::transparent);
        QPainter painter(&frame);
        hud.view()->render(&painter);
    }
}
BENCHMARK(BM_PlaybackRefresh)->Unit(benchmark::kMicrosecond);

void BM_SpeedDragStep(benchmark::State& state) {
    registerKeyPathObjectType<Playback>();
    auto undoOwner = std::make_shared<UndoManager>();
    UndoManager& undo = *undoOwner;
    auto document = std::make_shared<Document>();
    OrvoHUDViewController hud(undoOwner);
    hud.setRepresentedObject(document);
    HUDSpeedControlView& speed = *hud.speedControlView();
    const ui::Point knob = speed.scrollKnobLayer()->position();
    speed.pressAt(knob);
    const double a = speed.markPoint(1) + 6, b = speed.markPoint(3) - 7;
    bool flip = false;
    for (auto _ : state) {
        speed.dragTo({flip ? a : b, knob.y}, true);
        flip = !flip;
    }
    speed.releaseAt(knob, false);
    benchmark::DoNotOptimize(document->playback->speed);
}
BENCHMARK(BM_SpeedDragStep)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
