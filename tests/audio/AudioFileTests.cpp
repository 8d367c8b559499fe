// VELKAudioFile, the older file class: file-frame lengths, queue buffers,
// recording by extension.
#include "audio/VELKAudio.h"
#include "audio_TestPattern.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace orvo;
using namespace orvo::test;

// Checks the file class by round trips: a generated sine is written to a temporary file, then
// reopened and compared by length, samples and container bytes. Playback and recording both pass
// samples as 32-bit floats through a caller-owned queue buffer, whose byte size says how much of
// it is filled. Failures are expected as thrown ErrorExceptions. The recording case also depends
// on a static sample rate provider, which is set before the formats are built and cleared at the
// end.
TEST(VELKAudioFile, PlaybackLengthsAndFailures) {
    TempDir dir;
    const std::string wav = dir.file("s.wav");
    ASSERT_TRUE(writeFile(wav, kAudioFileWAVEType, pcmFormat(44100, 1, 16, false), makeSine(44100, 10000, 600, 1),
                          44100, nullptr));
    auto f = VELKAudioFile::initForPlaybackWithFilename(wav);
    EXPECT_EQ(f->frameCount(), 10000);
    EXPECT_EQ(f->clientDataFormat().mFormatFlags, 41u);
    EXPECT_EQ(f->streamDescription()->sampleRate(), 44100.0);
    // The duration is in milliseconds: 10000 frames at 44.1 frames per millisecond give about
    // 226.76.
    EXPECT_NEAR(f->estimatedDuration(), 10000.0 / 44.1, 1e-9);
    // The second object is opened separately from the same path, so equality cannot rest on object
    // identity.
    EXPECT_TRUE(f->isEqual(VELKAudioFile::initForPlaybackWithFilename(wav).get()));
    EXPECT_THROW(VELKAudioFile::initForPlaybackWithFilename(dir.file("missing.wav")), ErrorException);
}

TEST(VELKAudioFile, QueueBuffersCarryOneChannel) {
    TempDir dir;
    const std::string mono = dir.file("m.wav"), stereo = dir.file("s.aif");
    const Planar sine = makeSine(44100, 5000, 600, 1);
    ASSERT_TRUE(writeFile(mono, kAudioFileWAVEType, pcmFormat(44100, 1, 32, true), sine, 44100, nullptr));
    ASSERT_TRUE(writeFile(stereo, kAudioFileAIFFType, pcmFormat(44100, 2, 16, false), makeSine(44100, 5000, 600, 2),
                          44100, nullptr));
    auto f = VELKAudioFile::initForPlaybackWithFilename(mono);
    std::vector<float> data(256, -1.f);
    AudioQueueBuffer q{uint32_t(data.size() * 4), data.data(), 0};
    uint32_t read = 0;
    // Starting at frame 4900 of 5000 leaves 100 frames, though the buffer has room for 256. The
    // read comes back short, and the byte size becomes 100 * 4 = 400.
    f->readIntoQueueBuffer(&q, 4900, &read);
    EXPECT_EQ(read, 100u);
    EXPECT_EQ(q.mAudioDataByteSize, 400u);
    EXPECT_EQ(data[0], sine[0][4900]);
    EXPECT_EQ(data[99], sine[0][4999]);
    EXPECT_EQ(data[100], -1.f);

    // A stereo client format does not fit one queue buffer: refused, the
    // memory past the buffer untouched.
    auto s = VELKAudioFile::initForPlaybackWithFilename(stereo);
    // The buffer declares only the first 64 floats; the other 64 are a guard that a second
    // channel's samples would overrun.
    std::vector<float> guarded(128, -1.f);
    AudioQueueBuffer small{64 * 4, guarded.data(), 0};
    try {
        s->readIntoQueueBuffer(&small, 0, &read);
        FAIL();
    } catch (const ErrorException& e) {
        EXPECT_EQ(e.error().code, kAudioFileServiceUnsupportedDataFormatError);
    }
    // This covers the declared half too, so the refusal has to come before any sample is written.
    for (float v : guarded) EXPECT_EQ(v, -1.f);
    EXPECT_THROW(s->writeQueueBuffer(&small), ErrorException);
}

TEST(VELKAudioFile, RecordingPicksTheTypeFromTheExtension) {
    TempDir dir;
    VELKAudioStreamBasicDescription::setDefaultDeviceSampleRateProvider(
        [](bool) -> std::optional<double> { return 22050.0; });
    auto pcm = VELKAudioStreamBasicDescription::pcm16StreamDescription();
    pcm->setChannelsPerFrame(1);
    pcm->setSampleRate(22050);
    const Planar sine = makeSine(22050, 3000, 600, 1);
    for (auto [name, type] : {std::pair{"take.aif", kAudioFileAIFFType}, std::pair{"take", kAudioFileCAFType},
                              std::pair{"take.wav", kAudioFileWAVEType}}) {
        const std::string path = dir.file(name);
        {
            // The inner scope destroys the recorder before the same path is opened for playback.
            auto rec = VELKAudioFile::initForRecordingWithFilename(path, pcm, 0);
            EXPECT_EQ(rec->clientDataFormat().mSampleRate, 22050.0);
            std::vector<float> data = sine[0];
            // For writing, the byte size starts full, 3000 * 4 = 12000, since it tells how much to
            // take; the read buffers start at 0.
            AudioQueueBuffer q{uint32_t(data.size() * 4), data.data(), uint32_t(data.size() * 4)};
            rec->writeQueueBuffer(&q);
            // The big-endian flag follows what the file type holds.
            EXPECT_EQ(bool(rec->fileDataFormat().mFormatFlags & kAudioFormatFlagIsBigEndian),
                      type == kAudioFileAIFFType);
        }
        auto back = VELKAudioFile::initForPlaybackWithFilename(path);
        EXPECT_EQ(back->frameCount(), 3000) << name;
        std::vector<float> data(3000);
        AudioQueueBuffer q{uint32_t(data.size() * 4), data.data(), 0};
        uint32_t read = 0;
        back->readIntoQueueBuffer(&q, 0, &read);
        ASSERT_EQ(read, 3000u);
        // Storing floats as 16-bit integers may move a sample by up to one step, 1/32768; the rest
        // is float rounding slack.
        EXPECT_LE(maxDifference(data, sine[0], 0, 3000), 1.0 / 32768 + 1e-6) << name;
        // The container is what the extension named.
        char magic[4] = {};
        std::ifstream(path, std::ios::binary).read(magic, 4);
        const std::string expected = type == kAudioFileAIFFType ? "FORM" : type == kAudioFileCAFType ? "caff" : "RIFF";
        EXPECT_EQ(std::string(magic, 4), expected) << name;
        Error e;
        auto raw = ExtAudioFile::openURL(path, &e);
        ASSERT_TRUE(raw);
        EXPECT_EQ(raw->fileDataFormat().mBitsPerChannel, 16u);
    }
    // The provider is static, so it would otherwise outlive this test and keep supplying 22050.
    VELKAudioStreamBasicDescription::setDefaultDeviceSampleRateProvider({});
}
