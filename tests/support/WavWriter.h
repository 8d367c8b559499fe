#pragma once
// Minimal RIFF/WAVE writer for test material: 16-bit PCM or 32-bit float,
// any channel count, little-endian. Lets a failing analysis test leave its
// input behind for listening (set ORVO_TEST_WAV_DIR).

#include <string>
#include <vector>

namespace orvo::test {

enum class WavFormat { kPcm16, kFloat32 };

// channels[c][i]: sample i of channel c; all channels must have one length.
// Answers false and fills *error when the file cannot be written or the
// channels are empty or of unequal length. PCM samples are clipped to
// [-1, 1] and rounded to nearest.
bool WriteWav(const std::string& path, const std::vector<std::vector<float>>& channels, int sampleRate,
              WavFormat format = WavFormat::kPcm16, std::string* error = nullptr);

// The bytes WriteWav would write, for tests.
std::vector<unsigned char> EncodeWav(const std::vector<std::vector<float>>& channels, int sampleRate,
                                     WavFormat format);

// Writes name into $ORVO_TEST_WAV_DIR when that variable is set; otherwise
// does nothing and answers true.
bool DumpWavIfRequested(const std::string& name, const std::vector<std::vector<float>>& channels, int sampleRate);

// Writes the channels as AAC in an m4a (with the ffmpeg tool, which the
// audio packages install), keeping every channel. False when it fails.
bool WriteM4a(const std::string& path, const std::vector<std::vector<float>>& channels, int sampleRate);

}  // namespace orvo::test
