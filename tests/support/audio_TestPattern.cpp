#include "audio_TestPattern.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

namespace orvo::test {

Planar makePattern(int rate, int64_t frames) {
    Planar p{sine(kSineHz, kSineAmplitude, rate, size_t(frames)), std::vector<float>(size_t(frames), 0.f)};
    for (double s : kClickSeconds) {
        const int64_t at = int64_t(std::llround(s * rate));
        for (int k = 0; k < kClickWidth && at + k < frames; ++k) p[1][size_t(at + k)] = kClickAmplitude;
    }
    return p;
}

Planar makeSine(int rate, int64_t frames, double hz, int channels, float amplitude) {
    return Planar(static_cast<size_t>(channels), sine(hz, amplitude, rate, static_cast<size_t>(frames)));
}

AudioStreamBasicDescription pcmFormat(int rate, int channels, int bits, bool isFloat) {
    AudioStreamBasicDescription d{};
    d.mSampleRate = rate;
    d.mFormatID = kAudioFormatLinearPCM;
    d.mFormatFlags = kAudioFormatFlagIsPacked | (isFloat ? kAudioFormatFlagIsFloat : kAudioFormatFlagIsSignedInteger);
    d.mBitsPerChannel = uint32_t(bits);
    d.mChannelsPerFrame = uint32_t(channels);
    d.mFramesPerPacket = 1;
    d.mBytesPerFrame = d.mBytesPerPacket = uint32_t(bits / 8 * channels);
    return d;
}

AudioStreamBasicDescription codedFormat(uint32_t formatID, int rate, int channels) {
    AudioStreamBasicDescription d{};
    d.mSampleRate = rate;
    d.mFormatID = formatID;
    d.mChannelsPerFrame = uint32_t(channels);
    return d;
}

bool writeSongFile(const std::string& path, const std::string& ext, const Planar& data, int rate, std::string* why) {
    const int channels = int(data.size());
    if (ext == "wav") return writeFile(path, kAudioFileWAVEType, pcmFormat(rate, channels, 16, false), data, rate, why);
    if (ext == "mp3")
        return writeFile(path, kAudioFileMP3Type, codedFormat(kAudioFormatMPEGLayer3, rate, channels), data, rate, why);
    return writeFile(path, kAudioFileM4AType, codedFormat(kAudioFormatMPEG4AAC, rate, channels), data, rate, why);
}

bool writeFile(const std::string& path, uint32_t fileType, AudioStreamBasicDescription format, const Planar& data,
               int rate, std::string* why) {
    Error e;
    auto f = ExtAudioFile::createWithURL(path, fileType, format, &e);
    if (!f) {
        if (why) *why = e.description();
        return false;
    }
    AudioStreamBasicDescription client{};
    client.mSampleRate = rate;
    client.mFormatID = kAudioFormatLinearPCM;
    client.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved;
    client.mBitsPerChannel = 32;
    client.mFramesPerPacket = 1;
    client.mBytesPerFrame = client.mBytesPerPacket = 4;
    client.mChannelsPerFrame = uint32_t(data.size());
    if (!f->setClientDataFormat(client, &e)) {
        if (why) *why = e.description();
        return false;
    }
    const size_t frames = data[0].size();
    const size_t block = 3000; // deliberately not a codec frame size
    std::vector<char> mem(audioBufferListSize(uint32_t(data.size())));
    auto* list = reinterpret_cast<AudioBufferList*>(mem.data());
    list->mNumberBuffers = uint32_t(data.size());
    for (size_t at = 0; at < frames; at += block) {
        const size_t n = std::min(block, frames - at);
        for (size_t c = 0; c < data.size(); ++c) {
            list->mBuffers[c].mNumberChannels = 1;
            list->mBuffers[c].mData = const_cast<float*>(data[c].data() + at);
            list->mBuffers[c].mDataByteSize = uint32_t(n * 4);
        }
        if (!f->write(uint32_t(n), list, &e)) {
            if (why) *why = e.description();
            return false;
        }
    }
    if (!f->dispose(&e)) {
        if (why) *why = e.description();
        return false;
    }
    return true;
}

void writeSparseWav(const std::string& path, uint32_t rate, uint32_t frames, int16_t last) {
    const uint32_t dataBytes = frames * 2;
    {
        std::ofstream out(path, std::ios::binary);
        auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
        auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
        out.write("RIFF", 4), u32(36 + dataBytes), out.write("WAVE", 4);
        out.write("fmt ", 4), u32(16), u16(1), u16(1), u32(rate), u32(rate * 2), u16(2), u16(16);
        out.write("data", 4), u32(dataBytes);
    }
    std::filesystem::resize_file(path, 44 + uint64_t(dataBytes));
    std::fstream io(path, std::ios::binary | std::ios::in | std::ios::out);
    io.seekp(44 + std::streamoff(frames - 1) * 2);
    io.write(reinterpret_cast<const char*>(&last), 2);
}

Planar readAll(ExtAudioFile& file, uint32_t block) {
    const auto client = file.clientDataFormat();
    const uint32_t channels = client.mChannelsPerFrame;
    Planar out(channels);
    std::vector<std::vector<float>> buf(channels, std::vector<float>(block));
    std::vector<char> mem(audioBufferListSize(channels));
    auto* list = reinterpret_cast<AudioBufferList*>(mem.data());
    list->mNumberBuffers = channels;
    while (true) {
        for (uint32_t c = 0; c < channels; ++c) {
            list->mBuffers[c].mNumberChannels = 1;
            list->mBuffers[c].mData = buf[c].data();
            list->mBuffers[c].mDataByteSize = block * 4;
        }
        uint32_t n = block;
        Error e;
        if (!file.read(n, list, &e) || n == 0) break;
        for (uint32_t c = 0; c < channels; ++c) out[c].insert(out[c].end(), buf[c].begin(), buf[c].begin() + n);
    }
    return out;
}

std::vector<int64_t> findClicks(const std::vector<float>& x, float threshold, int64_t gap) {
    std::vector<int64_t> at;
    int64_t quiet = gap;
    for (size_t i = 0; i < x.size(); ++i) {
        if (std::fabs(x[i]) > threshold) {
            if (quiet >= gap) at.push_back(int64_t(i));
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return at;
}

double rmsDifference(const std::vector<float>& a, const std::vector<float>& b, size_t from, size_t to) {
    double s = 0;
    to = std::min({to, a.size(), b.size()});
    for (size_t i = from; i < to; ++i) s += double(a[i] - b[i]) * double(a[i] - b[i]);
    return to > from ? std::sqrt(s / double(to - from)) : 0.0;
}

double maxDifference(const std::vector<float>& a, const std::vector<float>& b, size_t from, size_t to) {
    double m = 0;
    to = std::min({to, a.size(), b.size()});
    for (size_t i = from; i < to; ++i) m = std::max(m, double(std::fabs(a[i] - b[i])));
    return m;
}

} // namespace orvo::test
