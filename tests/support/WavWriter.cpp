#include "WavWriter.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <fstream>

namespace orvo::test {

namespace {
void Put16(std::vector<unsigned char>& b, uint16_t v) {
    b.push_back(static_cast<unsigned char>(v & 0xff));
    b.push_back(static_cast<unsigned char>(v >> 8));
}
void Put32(std::vector<unsigned char>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>((v >> (8 * i)) & 0xff));
}
void PutTag(std::vector<unsigned char>& b, const char* tag) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(tag[i]));
}
}  // namespace

std::vector<unsigned char> EncodeWav(const std::vector<std::vector<float>>& channels, int sampleRate,
                                     WavFormat format) {
    const uint16_t nch = static_cast<uint16_t>(channels.size());
    const uint32_t frames = channels.empty() ? 0 : static_cast<uint32_t>(channels[0].size());
    const uint16_t bytes = format == WavFormat::kPcm16 ? 2 : 4;
    const uint32_t dataBytes = frames * nch * bytes;
    std::vector<unsigned char> b;
    b.reserve(44 + dataBytes);
    PutTag(b, "RIFF");
    Put32(b, 36 + dataBytes);
    PutTag(b, "WAVE");
    PutTag(b, "fmt ");
    Put32(b, 16);
    Put16(b, format == WavFormat::kPcm16 ? 1 : 3);
    Put16(b, nch);
    Put32(b, static_cast<uint32_t>(sampleRate));
    Put32(b, static_cast<uint32_t>(sampleRate) * nch * bytes);
    Put16(b, static_cast<uint16_t>(nch * bytes));
    Put16(b, static_cast<uint16_t>(bytes * 8));
    PutTag(b, "data");
    Put32(b, dataBytes);
    for (uint32_t i = 0; i < frames; ++i) {
        for (uint16_t c = 0; c < nch; ++c) {
            const float v = channels[c][i];
            if (format == WavFormat::kPcm16) {
                const float clipped = v > 1.0f ? 1.0f : (v < -1.0f ? -1.0f : v);
                const long s = std::lround(clipped * 32767.0f);
                Put16(b, static_cast<uint16_t>(static_cast<int16_t>(s)));
            } else {
                uint32_t bits;
                std::memcpy(&bits, &v, 4);
                Put32(b, bits);
            }
        }
    }
    return b;
}

bool WriteWav(const std::string& path, const std::vector<std::vector<float>>& channels, int sampleRate,
              WavFormat format, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (channels.empty()) return fail("no channels");
    for (const auto& c : channels)
        if (c.size() != channels[0].size()) return fail("channels of unequal length");
    if (sampleRate <= 0) return fail("sample rate must be positive");
    const auto bytes = EncodeWav(channels, sampleRate, format);
    std::ofstream out(path, std::ios::binary);
    if (!out) return fail("cannot open " + path);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) return fail("cannot write " + path);
    return true;
}

bool DumpWavIfRequested(const std::string& name, const std::vector<std::vector<float>>& channels, int sampleRate) {
    const char* dir = std::getenv("ORVO_TEST_WAV_DIR");
    if (!dir || !*dir) return true;
    return WriteWav(std::string(dir) + "/" + name, channels, sampleRate, WavFormat::kFloat32);
}

bool WriteM4a(const std::string& path, const std::vector<std::vector<float>>& channels, int sampleRate) {
    const std::string wav = path + ".source.wav";
    if (!WriteWav(wav, channels, sampleRate, WavFormat::kFloat32)) return false;
    const std::string command = "ffmpeg -v error -y -i '" + wav + "' -ac " + std::to_string(channels.size()) +
                                " -c:a aac -b:a 256k '" + path + "'";
    const bool written = std::system(command.c_str()) == 0;
    std::remove(wav.c_str());
    return written;
}

}  // namespace orvo::test
