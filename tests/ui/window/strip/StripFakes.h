// Test material for the window strip: waveforms from given peaks, song
// sections of each kind.
#pragma once

#include "analysis/Waveform.h"
#include "model/OrvoUserEntry.h"
#include "platform/foundation/Executor.h"

#include <QTemporaryDir>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace orvo::window::test {

// Runs nothing: the waveform's notices are dropped.
class DroppingExecutor final : public Executor {
public:
    void async(std::function<void()>) override {}
};

// A complete waveform cache file of `values` in `dir`, opened as a Waveform.
inline std::shared_ptr<analysis::Waveform> waveformWithValues(const QTemporaryDir& dir, const std::vector<float>& values,
                                                              int64_t rate = 44100) {
    static DroppingExecutor executor;
    const std::string path = dir.filePath("song.waveform").toStdString();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        const uint64_t count = values.size(), framesPerSample = analysis::kWaveformFramesPerSample;
        out.write(analysis::kWaveformMagic, 4);
        out.write(reinterpret_cast<const char*>(&count), 8);
        out.write(reinterpret_cast<const char*>(&framesPerSample), 8);
        out.write(reinterpret_cast<const char*>(&rate), 8);
        out.write(reinterpret_cast<const char*>(values.data()), std::streamsize(values.size() * sizeof(float)));
        out.put(0);
    }
    return analysis::Waveform::initWithFileURL(dir.filePath("missing-song.wav").toStdString(), path, &executor);
}

// A section of kind E over waveform samples [first, last) (512 frames each).
template <class E> std::shared_ptr<E> sectionOverSamples(uint64_t first, uint64_t last, uint64_t id = 1) {
    auto entry = std::make_shared<E>(id);
    entry->setRange({first * analysis::kWaveformFramesPerSample, (last - first) * analysis::kWaveformFramesPerSample});
    return entry;
}

} // namespace orvo::window::test
