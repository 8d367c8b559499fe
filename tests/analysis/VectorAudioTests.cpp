// Vectors from buffer lists and audio files, and vectors written as files.
#include "analysis/VectorAudio.h"

#include "TestSignals.h"
#include "WavWriter.h"
#include "audio/VELKAudioBuffer.h"
#include "platform/audio/ExtAudioFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace orvo;
using namespace orvo::analysis;
namespace fs = std::filesystem;

namespace {

// Every test keeps one as a local variable, so its files disappear when the test function returns,
// including the early return of a failed ASSERT.
class TempFolder {
public:
    TempFolder() {
        // mkdtemp rewrites the six trailing X characters in place, which is why the pattern is a
        // modifiable string and must end with them.
        std::string pattern = (fs::temp_directory_path() / "orvo-vector-audio-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempFolder() {
        // The error_code overload reports failure through its argument, so a folder that cannot be
        // removed does not throw out of the destructor.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    std::string file(const std::string& name) const { return (fs::path(path_) / name).string(); }

private:
    std::string path_;
};

// A two-channel list over caller-owned samples.
struct StereoList {
    // These come first so that aggregate initialisation can fill them directly, as in {{1, 2}, {3,
    // 4}, {}}. The list stores only pointers to their elements, so neither vector may be resized
    // or destroyed while the list is in use.
    std::vector<float> left, right;
    // The list ends in a variable number of buffers, so raw bytes for two are reserved here and
    // aligned for the struct that list() places over them.
    alignas(AudioBufferList) unsigned char storage[audioBufferListSize(2)];
    AudioBufferList* list() {
        auto* l = reinterpret_cast<AudioBufferList*>(storage);
        l->mNumberBuffers = 2;
        // Sizes are in bytes, four for each float: two samples give 8. Each buffer holds one
        // channel, so channel 1 is the whole second buffer.
        l->mBuffers[0] = {1, uint32_t(left.size() * 4), left.data()};
        l->mBuffers[1] = {1, uint32_t(right.size() * 4), right.data()};
        return l;
    }
};

} // namespace

TEST(AudioBufferListVectors, CopyViewAndChannelSum) {
    StereoList s{{1, 2}, {3, 4}, {}};
    AudioBufferList* list = s.list();
    // Element by element: 1 + 3 = 4 and 2 + 4 = 6. An average would give 2 and 3.
    auto sum = initWithAudioBufferList(list);
    ASSERT_NE(sum, nullptr);
    EXPECT_EQ(*sum, VELKRealVector(std::vector<float>{4, 6})) << "channels are summed, not averaged";
    EXPECT_EQ(*realVectorWithAudioBufferList(list), *sum);

    auto copy = initWithAudioBufferListForChannel(list, 1);
    auto view = initWithAudioBufferListNoCopyForChannel(list, 1);
    // Both vectors must exist before this write. Only then does the changed sample tell the copy,
    // still 3, from the view, now 30.
    s.right[0] = 30;
    EXPECT_EQ((*copy)[0], 3.0f) << "the copy keeps the values it was made with";
    EXPECT_EQ((*view)[0], 30.0f) << "the no-copy vector reads the buffer itself";
    EXPECT_EQ(view->components(), s.right.data());
    // Channels count from 0, so 2 is the first index past a two-channel list.
    EXPECT_THROW(initWithAudioBufferListForChannel(list, 2), orvo::PreconditionFailure);

    AudioBufferList empty;
    // Only the count is set, because a list of zero buffers has nothing else to read. The answer
    // is null, not a vector of length 0.
    empty.mNumberBuffers = 0;
    EXPECT_EQ(initWithAudioBufferList(&empty), nullptr);
}

TEST(AudioFileVectors, ReadsEveryChannelAcrossManyReadsExactly) {
    TempFolder dir;
    const std::string path = dir.file("stereo.wav");
    // 100,000 is three full reads (98,304 frames) and a last one of 1,696.
    const int frames = 100'000; // several 32,768-frame reads and a short last one
    auto left = test::sine(441.0, 0.5, 44100, frames);
    // Fixes the length, so both channels handed to the writer have exactly the same number of
    // frames.
    left.resize(frames);
    std::vector<float> right(frames);
    // A ramp from -0.5 to 0.499 that repeats every 1,000 frames. A read of 32,768 frames is not a
    // multiple of that, so a lost or repeated read would shift the values and break the
    // comparison.
    for (int i = 0; i < frames; ++i) right[size_t(i)] = float(i % 1000) / 1000.0f - 0.5f;
    ASSERT_TRUE(test::WriteWav(path, {left, right}, 44100, test::WavFormat::kFloat32));

    uint32_t rate = 0;
    Error error;
    // The path is given as a file URL here and as a plain path further down; both forms are
    // accepted.
    auto vectors = realVectorsWithContentsOfAudioFileAtURL("file://" + path, &rate, &error);
    ASSERT_TRUE(vectors) << error.description();
    ASSERT_EQ(vectors->size(), 2u);
    EXPECT_EQ(rate, 44100u);
    ASSERT_EQ((*vectors)[0]->length(), size_t(frames));
    ASSERT_EQ((*vectors)[1]->length(), size_t(frames));
    EXPECT_EQ(*(*vectors)[0], VELKRealVector(left)) << "float files read back exactly";
    EXPECT_EQ(*(*vectors)[1], VELKRealVector(right));

    // Despite its name the function also reads this WAV file. It answers the first channel only,
    // and the rate pointer may be null.
    auto mono = realVectorWithContentsOfAIFFFile(path, nullptr);
    ASSERT_NE(mono, nullptr);
    EXPECT_EQ(*mono, VELKRealVector(left)) << "channel 0";
}

TEST(AudioFileVectors, OpenErrorIsPassedOnAndTheRateLeftAlone) {
    TempFolder dir;
    // The temporary stream is destroyed at the end of the statement, so the text is on disk before
    // the reader opens the file.
    std::ofstream(dir.file("junk.wav")) << "not audio at all";
    // A value no file here would give, so any write to the rate on the failing path shows.
    uint32_t rate = 7;
    Error error;
    EXPECT_FALSE(realVectorsWithContentsOfAudioFileAtURL(dir.file("junk.wav"), &rate, &error));
    EXPECT_FALSE(error.domain.empty());
    EXPECT_EQ(rate, 7u);
    EXPECT_EQ(realVectorWithContentsOfAIFFFile(dir.file("missing.aif"), nullptr), nullptr);
}

TEST(VectorFileWriter, RefusesInvalidArgumentsWithItsErrorTexts) {
    TempFolder dir;
    VELKRealVector v(std::vector<float>{0.0f, 0.5f, -0.5f});
    struct Case {
        std::string path;
        double rate;
        uint32_t depth;
        uint32_t type;
        const char* text;
    };
    // Each row spoils one argument and keeps the others valid, so the text identifies the check
    // that refused it. The last row fails because its parent folders do not exist.
    const std::vector<Case> cases = {
        {dir.file("a.aif"), 44100, 8, kAudioFileAIFFType, "Invalid bit depth supplied for export."},
        {dir.file("a.aif"), 44100, 20, kAudioFileAIFFType, "Invalid bit depth supplied for export."},
        {dir.file("a.aif"), 0, 16, kAudioFileAIFFType, "Invalid sample rate specified for export."},
        {dir.file("no/such/folder/a.aif"), 44100, 16, kAudioFileAIFFType, "Could not create destination audio file."},
    };
    for (const auto& c : cases) {
        // A new Error for each row, so a text left by the previous row cannot satisfy the checks.
        Error error;
        EXPECT_FALSE(writeToAudioFileAtURL(v, c.path, c.rate, c.depth, c.type, &error)) << c.text;
        EXPECT_EQ(error.domain, "VELKFoundation");
        EXPECT_EQ(error.code, -1);
        EXPECT_EQ(error.localizedDescription, c.text);
    }
    EXPECT_FALSE(writeToAudioFileAtURL(v, dir.file("b.aif"), 44100, 8, kAudioFileAIFFType, nullptr))
        << "no error out-parameter is needed";

    // The file formats asked for.
    const auto caf = exportFileFormat(44100, 16, kAudioFileCAFType);
    // Float is chosen although 16 bits were asked for: the container type decides, not the depth.
    EXPECT_TRUE(caf.mFormatFlags & kAudioFormatFlagIsFloat) << "'caff' always describes float";
    const auto aiff = exportFileFormat(48000, 24, kAudioFileAIFFType);
    // The whole flag word is compared, so an extra flag fails too. The WAVE case below differs by
    // lacking the big-endian flag.
    EXPECT_EQ(aiff.mFormatFlags, kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked | kAudioFormatFlagIsBigEndian);
    // 24 bits are 3 bytes, times one channel.
    EXPECT_EQ(aiff.mBytesPerFrame, 3u);
    EXPECT_EQ(aiff.mChannelsPerFrame, 1u);
    const auto wav = exportFileFormat(48000, 32, kAudioFileWAVEType);
    EXPECT_EQ(wav.mFormatFlags, kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked);
}

TEST(VectorFileWriter, WritesMonoPcmThatReadsBackWithinOneStep) {
    TempFolder dir;
    const auto sine = test::sine(1000.0, 0.8, 22050, 11025);
    VELKRealVector v(sine);
    struct Case {
        const char* name;
        uint32_t depth;
        uint32_t type;
        double step;
    };
    // The last column is the largest error allowed for a sample. For 16 and 24 bits it is one
    // integer step, 2^-15 and 2^-23. For 32-bit integers the float's own precision is the limit,
    // about 6e-8 just below 1. The float file must match exactly.
    const std::vector<Case> cases = {{"s16.aif", 16, kAudioFileAIFFType, 1.0 / 32768},
                                     {"s24.aif", 24, kAudioFileAIFFType, 1.0 / 8388608},
                                     {"s16.wav", 16, kAudioFileWAVEType, 1.0 / 32768},
                                     {"s32.wav", 32, kAudioFileWAVEType, 1e-7},
                                     {"f32.caf", 32, kAudioFileCAFType, 0.0}};
    for (const auto& c : cases) {
        const std::string path = dir.file(c.name);
        std::ofstream(path) << "an older file that must be replaced";
        Error error;
        ASSERT_TRUE(writeToAudioFileAtURL(v, "file://" + path, 22050, c.depth, c.type, &error))
            << c.name << ": " << error.description();
        // Opened directly as well, because the vector reader answers only samples and rate;
        // channel count and bit depth have to come from the file's own format.
        auto file = ExtAudioFile::openURL(path, &error);
        ASSERT_NE(file, nullptr) << c.name;
        EXPECT_EQ(file->fileDataFormat().mChannelsPerFrame, 1u);
        EXPECT_EQ(file->fileDataFormat().mBitsPerChannel, c.depth) << c.name;
        uint32_t rate = 0;
        auto back = realVectorWithContentsOfAIFFFile(path, &rate);
        ASSERT_NE(back, nullptr) << c.name;
        EXPECT_EQ(rate, 22050u);
        // Must hold before the loop below, which indexes both vectors up to v.length().
        ASSERT_EQ(back->length(), v.length()) << c.name;
        double worst = 0;
        for (size_t i = 0; i < v.length(); ++i) worst = std::max(worst, std::fabs(double((*back)[i]) - double(v[i])));
        EXPECT_LE(worst, c.step) << c.name;
    }
    Error error;
    ASSERT_TRUE(writeToAIFFFile(VELKRealVector(), dir.file("empty.aif"), 8000, 16, &error)) << error.description();
    EXPECT_TRUE(fs::exists(dir.file("empty.aif"))) << "an empty vector still makes a file";
}
