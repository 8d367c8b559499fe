// Test pattern and measurements for the audio file tests.
//
// The pattern: a 600 Hz sine (amplitude 0.5) on the left channel and short
// clicks (a 4-frame pulse of 0.8) at known times on the right. It is written
// to files through the file service and measured after decoding.
#pragma once

#include "platform/audio/ExtAudioFile.h"

#include "TempDir.h"
#include "TestSignals.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orvo::test {

inline constexpr double kSineHz = 600.0;
inline constexpr float kSineAmplitude = 0.5f;
inline constexpr float kClickAmplitude = 0.8f;
inline constexpr int kClickWidth = 4;
// Click times in seconds.
inline const std::vector<double> kClickSeconds = {0.25, 0.75, 1.5, 2.2};

using Planar = std::vector<std::vector<float>>;

// The pattern at `rate` for `frames` frames; channel 0 sine, channel 1 clicks.
Planar makePattern(int rate, int64_t frames);
// The same sine (TestSignals.h) of `hz` on every channel.
Planar makeSine(int rate, int64_t frames, double hz, int channels, float amplitude = 0.5f);

// Writes planar float frames to a new file of `fileType` holding `format`
// through the file service; returns false with a message in *why.
bool writeFile(const std::string& path, uint32_t fileType, AudioStreamBasicDescription format, const Planar& data,
               int rate, std::string* why);
// Writes stereo `data` as a 16-bit wav, an mp3 or an AAC m4a, by `ext`
// ("wav", "mp3", anything else m4a).
bool writeSongFile(const std::string& path, const std::string& ext, const Planar& data, int rate, std::string* why);
// Format records for writing.
AudioStreamBasicDescription pcmFormat(int rate, int channels, int bits, bool isFloat);
AudioStreamBasicDescription codedFormat(uint32_t formatID, int rate, int channels);

// A sparse mono 16-bit wav of `frames` frames: silence, then `last` as the
// final sample. Made by hand, quickly, for lengths beyond 2^24 frames.
void writeSparseWav(const std::string& path, uint32_t rate, uint32_t frames, int16_t last);

// Reads an open file from its current position to the end in blocks.
Planar readAll(ExtAudioFile& file, uint32_t block = 4096);

// Onsets where |x| first exceeds `threshold` after at least `gap` quiet frames.
std::vector<int64_t> findClicks(const std::vector<float>& x, float threshold, int64_t gap);
// Root-mean-square difference over [from, to).
double rmsDifference(const std::vector<float>& a, const std::vector<float>& b, size_t from, size_t to);
double maxDifference(const std::vector<float>& a, const std::vector<float>& b, size_t from, size_t to);

} // namespace orvo::test
