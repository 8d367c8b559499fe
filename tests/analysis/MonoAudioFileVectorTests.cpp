// A whole audio file as one mono vector: channels summed, +6 dB, peak
// limited, converted to the requested rate, sized ceil(ratio x frames).
#include "analysis/MonoAudioFileVector.h"

#include "WaveformTestSupport.h"
#include "platform/foundation/Log.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <cmath>
#include <numbers>

using namespace orvo;
using namespace orvo::analysis;
using waveformtest::TempFolder;

namespace {

const float kGain = std::pow(10.0f, kMonoVectorPreGainDecibels / 20.0f);

std::vector<float> tone(double frequency, double amplitude, int rate, std::size_t frames) {
    std::vector<float> x(frames);
    for (std::size_t i = 0; i < frames; ++i)
        x[i] = float(amplitude * std::sin(2 * std::numbers::pi * frequency * double(i) / rate));
    return x;
}

std::string writeSong(const TempFolder& dir, const std::string& name, std::vector<std::vector<float>> channels,
                      int rate) {
    const std::string path = dir.file(name);
    EXPECT_TRUE(orvo::test::WriteWav(path, channels, rate, orvo::test::WavFormat::kFloat32));
    return path;
}

double rms(const VELKRealVector& v, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += double(v[i]) * v[i];
    return std::sqrt(sum / double(to - from));
}

} // namespace

TEST(MonoVectorSliceLimit, ScalesTheOutputSliceByTheRateRatio) {
    struct Case {
        float ratio;
        uint32_t numFrames;
        uint32_t expected;
    };
    for (const Case& c : {Case{0.25f, 512, 2064}, Case{1.0f, 512, 528}, Case{2.0f, 512, 528},
                          Case{11025.0f / 48000.0f, 4096, 17840}, Case{0.5f, 4096, 8208}})
        EXPECT_EQ(mixerMaximumFramesPerSlice(c.ratio, c.numFrames), c.expected) << c.ratio << " " << c.numFrames;
}

// 10-second stereo files at 44.1 and 48 kHz read at 11,025 Hz give 110,250
// values each, equal to the mono file of the channel sum read the same way,
// and carry the sum raised by the limiter's 6 dB.
TEST(MonoVector, StereoFileIsTheChannelSumWithTheLimiterGain) {
    TempFolder dir;
    for (const int rate : {44100, 48000}) {
        SCOPED_TRACE(rate);
        const std::size_t frames = std::size_t(rate) * 10;
        const auto left = tone(440, 0.1, rate, frames), right = tone(660, 0.05, rate, frames);
        std::vector<float> sum(frames);
        for (std::size_t i = 0; i < frames; ++i) sum[i] = left[i] + right[i];
        const auto stereo = writeSong(dir, "stereo.wav", {left, right}, rate);
        const auto mono = writeSong(dir, "mono.wav", {sum}, rate);

        Error error;
        uint32_t fileRate = 0;
        auto fromStereo = realVectorWithContentsOfAudioFileAtURL(stereo, 11025, &fileRate, &error);
        ASSERT_NE(fromStereo, nullptr) << error.description();
        EXPECT_EQ(fileRate, uint32_t(rate));
        EXPECT_EQ(fromStereo->length(), 110'250u);
        auto fromMono = realVectorWithContentsOfAudioFileAtURL(mono, 11025, nullptr, &error);
        ASSERT_NE(fromMono, nullptr);
        ASSERT_EQ(fromMono->length(), 110'250u);
        float largest = 0;
        for (std::size_t i = 0; i < fromStereo->length(); ++i)
            largest = std::max(largest, std::abs((*fromStereo)[i] - (*fromMono)[i]));
        EXPECT_LT(largest, 1e-6f);
        // Two tones of 0.1 and 0.05 (rms 0.079) come out 6 dB up.
        const double expectedRms = kGain * std::sqrt(0.1 * 0.1 / 2 + 0.05 * 0.05 / 2);
        EXPECT_NEAR(rms(*fromStereo, 11025, 99225) / expectedRms, 1.0, 0.01);

        // At the file's own rate nothing is converted: sample for sample the sum x 10^(6/20).
        auto unconverted = realVectorWithContentsOfAudioFileAtURL(stereo, rate, nullptr, &error);
        ASSERT_NE(unconverted, nullptr);
        ASSERT_EQ(unconverted->length(), frames);
        float deviation = 0;
        for (std::size_t i = 0; i < frames; ++i) deviation = std::max(deviation, std::abs((*unconverted)[i] - kGain * sum[i]));
        EXPECT_LT(deviation, 1e-6f);
    }
}

TEST(MonoVector, LoudStereoIsLimitedToFullScale) {
    TempFolder dir;
    const auto loud = tone(220, 0.9, 44100, 44100);
    const auto path = writeSong(dir, "loud.wav", {loud, loud}, 44100);
    auto v = realVectorWithContentsOfAudioFileAtURL(path, 44100, nullptr, nullptr);
    ASSERT_NE(v, nullptr);
    float peak = 0;
    for (std::size_t i = 0; i < v->length(); ++i) peak = std::max(peak, std::abs((*v)[i]));
    EXPECT_LE(peak, 1.0f + 1e-6f);
    EXPECT_GT(peak, 0.9f);
}

// The read starts at the file's first frame even when the open file was
// read from before, and frames past its end are silence.
TEST(MonoVector, ReadsFromTheFirstFrameOfAFileAlreadyReadFrom) {
    TempFolder dir;
    const std::size_t frames = 44100 * 2 + 300; // not a whole number of slices
    const auto x = tone(1000, 0.2, 44100, frames);
    const auto path = writeSong(dir, "song.wav", {x}, 44100);
    auto file = VELKExtendedAudioFile::initForPlaybackWithFileURLError(path, nullptr);
    ASSERT_NE(file, nullptr);
    VELKAudioBuffer buffer(30000, 1);
    uint32_t read = 30000;
    file->readIntoAudioBufferList(buffer.audioBufferList(), 0, &read);
    ASSERT_EQ(read, 30000u);

    auto v = realVectorWithContentsOfAudioFile(file, 44100, nullptr);
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->length(), frames);
    for (std::size_t i : {std::size_t(0), std::size_t(1), std::size_t(500), frames - 1})
        EXPECT_NEAR((*v)[i], kGain * x[i], 1e-6f) << i;
}

TEST(MonoVector, FailuresAnswerNothingWithTheReason) {
    TempFolder dir;
    uint32_t fileRate = 12345;
    Error error;
    waveformtest::writeBytes(dir.file("noise.wav"), std::vector<unsigned char>(4096, 0x33));
    EXPECT_EQ(realVectorWithContentsOfAudioFileAtURL(dir.file("noise.wav"), 11025, &fileRate, &error), nullptr);
    EXPECT_FALSE(error.localizedDescription.empty());
    EXPECT_EQ(fileRate, 12345u);

    const auto path = writeSong(dir, "song.wav", {tone(440, 0.1, 44100, 4410)}, 44100);
    Error rateError;
    EXPECT_EQ(realVectorWithContentsOfAudioFileAtURL(path, 0, &fileRate, &rateError), nullptr);
    EXPECT_FALSE(rateError.localizedDescription.empty());
    EXPECT_EQ(fileRate, 12345u);
}

// A song that ends in silence ends in silence: the last, short read of the
// file leaves no samples of the read before it in the graph's input.
TEST(MonoVector, ShortLastReadAddsNothingOfTheReadBefore) {
    TempFolder dir;
    const std::size_t frames = 512 * 200 + 400;
    auto x = tone(1000, 0.4, 44100, frames);
    std::fill(x.end() - 400, x.end(), 0.0f);
    const auto path = writeSong(dir, "song.wav", {x}, 44100);
    auto v = realVectorWithContentsOfAudioFileAtURL(path, 11025, nullptr, nullptr);
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->length(), (frames + 3) / 4);
    float tail = 0;
    for (std::size_t i = v->length() - 20; i < v->length(); ++i) tail = std::max(tail, std::abs((*v)[i]));
    EXPECT_LT(tail, 1e-3f);
}

// Converted to 11,025 Hz, a chord of tones up to 4 kHz (the spectrogram's
// range) is the chord sampled at 11,025 Hz: in time (no delay) and level,
// from 44.1 kHz (a ratio of 4) and 48 kHz (no whole ratio) alike.
TEST(MonoVector, ConvertedSongIsTheSongSampledAtTheAnalysisRate) {
    TempFolder dir;
    const double notes[] = {33, 57, 69, 88, 100, 107}; // 55 Hz ... 3.95 kHz
    auto chord = [&](double t) {
        double x = 0;
        for (double note : notes) x += 0.03 * std::sin(2 * std::numbers::pi * 440 * std::pow(2, (note - 69) / 12) * t + note);
        return x;
    };
    for (const int rate : {44100, 48000}) {
        SCOPED_TRACE(rate);
        const std::size_t frames = std::size_t(rate) * 3;
        std::vector<float> x(frames);
        for (std::size_t i = 0; i < frames; ++i) x[i] = float(chord(double(i) / rate));
        auto v = realVectorWithContentsOfAudioFileAtURL(writeSong(dir, "chord.wav", {x}, rate), 11025, nullptr, nullptr);
        ASSERT_NE(v, nullptr);
        ASSERT_EQ(v->length(), 3u * 11025);
        float largest = 0; // away from the song's abrupt ends
        for (std::size_t i = 1102; i + 1102 < v->length(); ++i)
            largest = std::max(largest, std::abs((*v)[i] - kGain * float(chord(double(i) / 11025))));
        EXPECT_LT(largest, 2e-5f); // of a peak of about 0.36 (measured 1.7e-6 and 2.9e-6)
    }
}

// With processors to spare the slices are converted beside the rendering;
// the values are those of a read on one processor, bit for bit.
TEST(MonoVector, ConversionBesideTheRenderingGivesTheValuesOfOneProcessor) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "one processor: the conversion always runs inline";
    TempFolder dir;
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &all)) {
            CPU_SET(c, &one);
            break;
        }
    for (const int rate : {44100, 48000}) { // a whole ratio and the windowed sinc
        SCOPED_TRACE(rate);
        std::vector<float> x(std::size_t(rate) * 4);
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = float(0.3 * std::sin(0.05 * double(i)) + 0.2 * std::sin(0.31 * double(i)));
        const auto path = writeSong(dir, "song.wav", {x, x}, rate);
        const auto beside = realVectorWithContentsOfAudioFileAtURL(path, 11025, nullptr, nullptr);
        ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
        const auto inline_ = realVectorWithContentsOfAudioFileAtURL(path, 11025, nullptr, nullptr);
        ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
        ASSERT_NE(beside, nullptr);
        ASSERT_NE(inline_, nullptr);
        ASSERT_EQ(beside->length(), inline_->length());
        EXPECT_TRUE(std::equal(beside->components(), beside->components() + beside->length(), inline_->components()));
    }
}
