// Shared fixtures of the streaming tests: a float WAV ramp whose samples name
// their own frame (channel 0 = frame / 2^20, channel 1 = its negative, exact
// in float), a planar buffer list, and a drain loop standing in for the
// render thread.
#pragma once

#include "audio/VELKAudioBufferQueue.h"
#include "audio_TestPattern.h"
#include "platform/foundation/Log.h"
#include "Waits.h"

#include <atomic>
#include <functional>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace orvo::test {

inline constexpr int kRate = 44100;
inline constexpr double kRampScale = 1048576.0; // 2^20

inline float rampValue(int64_t frame) { return float(double(frame) / kRampScale); }
inline int64_t rampFrame(float value) { return int64_t(std::llround(double(value) * kRampScale)); }

// Writes a 2-channel float WAV ramp of `frames` frames.
inline bool writeRamp(const std::string& path, int64_t frames, std::string* why) {
    test::Planar data(2, std::vector<float>(size_t(frames)));
    for (int64_t i = 0; i < frames; ++i) {
        data[0][size_t(i)] = rampValue(i);
        data[1][size_t(i)] = -rampValue(i);
    }
    return test::writeFile(path, kAudioFileWAVEType, test::pcmFormat(kRate, 2, 32, true), data, kRate, why);
}

// A planar list over owned vectors, sized for `frames` frames.
class PlanarList {
public:
    PlanarList(uint32_t channels, uint32_t frames)
        : mData(channels, std::vector<float>(frames)), mMemory(audioBufferListSize(channels)) {
        mList = reinterpret_cast<AudioBufferList*>(mMemory.data());
        mList->mNumberBuffers = channels;
        for (uint32_t c = 0; c < channels; ++c) {
            mList->mBuffers[c].mNumberChannels = 1;
            mList->mBuffers[c].mDataByteSize = frames * 4;
            mList->mBuffers[c].mData = mData[c].data();
        }
    }
    AudioBufferList* list() { return mList; }
    std::vector<float>& channel(uint32_t c) { return mData[c]; }

private:
    std::vector<std::vector<float>> mData;
    std::vector<char> mMemory;
    AudioBufferList* mList;
};

// Drains the queue in pulls of the given sizes (cycled) until `total` frames
// or the end of the stream; after a pull that gets nothing it waits until
// the ring's worker has refilled what was handed to it. The owner's thread
// only, while nobody else repositions the ring. Returns the frames per
// channel.
inline test::Planar drain(VELKAudioBufferQueue* queue, uint32_t channels, const std::vector<uint32_t>& pulls,
                               size_t total, bool* reachedEnd = nullptr) {
    uint32_t biggest = 0;
    for (uint32_t p : pulls) biggest = std::max(biggest, p);
    PlanarList scratch(channels, biggest);
    test::Planar out(channels);
    size_t pull = 0;
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    while (out[0].size() < total && std::chrono::steady_clock::now() < deadline) {
        uint32_t n = uint32_t(std::min<size_t>(pulls[pull++ % pulls.size()], total - out[0].size()));
        VELKAudioBufferQueueCopyInto(queue, scratch.list(), &n);
        for (uint32_t c = 0; c < channels; ++c)
            out[c].insert(out[c].end(), scratch.channel(c).begin(), scratch.channel(c).begin() + n);
        if (VELKAudioBufferQueueReachedEndOfStream(queue)) break;
        if (n == 0) {
            waitUntilRingWorkerIdle(*queue);
            std::this_thread::yield();
        }
    }
    if (reachedEnd) *reachedEnd = VELKAudioBufferQueueReachedEndOfStream(queue);
    return out;
}

// A file opened for writing float WAV (the recording path of the library
// makes only compressed files; the tests need exact samples).
class WavRecordingFile : public VELKExtendedAudioFile {
public:
    static std::shared_ptr<VELKExtendedAudioFile> create(const std::string& path, uint32_t channels) {
        std::shared_ptr<WavRecordingFile> self(new WavRecordingFile());
        Error error;
        std::shared_ptr<ExtAudioFile> file = ExtAudioFile::createWithURL(
            path, kAudioFileWAVEType, test::pcmFormat(kRate, int(channels), 32, true), &error);
        if (!file) return nullptr;
        AudioStreamBasicDescription client{};
        client.mSampleRate = kRate;
        client.mFormatID = kAudioFormatLinearPCM;
        client.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved;
        client.mBitsPerChannel = 32;
        client.mFramesPerPacket = 1;
        client.mBytesPerFrame = client.mBytesPerPacket = 4;
        client.mChannelsPerFrame = channels;
        if (!file->setClientDataFormat(client, &error)) return nullptr;
        self->setAudioFile(file);
        return self;
    }
};

// The client description of the ring: non-interleaved float.
inline std::shared_ptr<VELKAudioStreamBasicDescription> floatDescription(uint32_t channels) {
    auto d = VELKAudioStreamBasicDescription::nativeStreamDescription();
    d->setSampleRate(kRate);
    d->setChannelsPerFrame(channels);
    d->setNativeFormat();
    d->setIsInterleaved(false);
    return d;
}

inline bool waitForLog(const LogCapture& capture, const std::string& fragment) {
    return waitUntil([&] { return capture.contains(fragment); });
}

} // namespace orvo::test
