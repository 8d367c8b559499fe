// VELKExtendedAudioFile: options, client frame arithmetic, seeks, reverse
// reads, recording round trips. Files are written by the tests.
#include "audio/VELKAudio.h"
#include "audio_TestPattern.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/Precondition.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace orvo;
using namespace orvo::test;

namespace {

// Writes a known three-second pattern to files, opens them through VELKExtendedAudioFile and
// compares frame counts, seeks, forward and reverse reads and recordings with it. The fixture
// makes a float WAV, whose samples come back exactly, and an AAC file, which needs tolerances.
// Block is the planar buffer that reads fill and writes drain, and readThrough collects everything
// from the current position. Forward reads follow the file's own position, moved by seekToFrame,
// while reverse reads take their place from the start frame passed in. Frame counts go in as the
// number wanted and come back as the number delivered.
constexpr int kRate = 44100;
constexpr int64_t kFrames = 3 * kRate;

// Planar float destination for reads.
struct Block {
    std::vector<std::vector<float>> data;
    // Raw bytes sized for the channel count, because AudioBufferList ends in an array of variable
    // length. It is declared before list, which points into it and is initialised from it.
    std::vector<char> mem;
    AudioBufferList* list;
    // Samples start at -7, outside the range of the test signals, so frames that a call did not
    // fill stand out.
    Block(uint32_t channels, uint32_t frames)
        : data(channels, std::vector<float>(frames, -7.f)), mem(audioBufferListSize(channels)),
          list(reinterpret_cast<AudioBufferList*>(mem.data())) {
        list->mNumberBuffers = channels;
        reset();
    }
    // Gives each buffer its full size and address again, so a size changed by an earlier call does
    // not limit the next one.
    void reset() {
        for (uint32_t c = 0; c < list->mNumberBuffers; ++c)
            list->mBuffers[c] = {1, uint32_t(data[c].size() * 4), data[c].data()};
    }
};

// Reads until a call delivers 0 frames. A failed read also gives 0, so an error looks like an
// early end, which is why callers check the length or contents of the result.
Planar readThrough(VELKExtendedAudioFile& f, uint32_t block = 4096) {
    const uint32_t channels = f.clientDataFormat().mChannelsPerFrame;
    Block b(channels, block);
    Planar out(channels);
    while (true) {
        b.reset();
        // Set again on each round because the call overwrites it with the frames delivered. A
        // short block adds just those n frames.
        uint32_t n = block;
        f.readIntoAudioBufferList(b.list, 0, &n);
        if (n == 0) break;
        for (uint32_t c = 0; c < channels; ++c) out[c].insert(out[c].end(), b.data[c].begin(), b.data[c].begin() + n);
    }
    return out;
}

// Supplies a native format at a chosen rate, so that recording can take its client rate from a
// device without any hardware.
class FakeRecordingDevice : public VELKAudioRecordingDevice {
public:
    explicit FakeRecordingDevice(double rate) : rate_(rate) {}
    std::shared_ptr<VELKAudioStreamBasicDescription> deviceNativeRecordStreamDescription() override {
        auto d = VELKAudioStreamBasicDescription::nativeStreamDescription();
        d->setSampleRate(rate_);
        return d;
    }

private:
    double rate_;
};

class ExtendedAudioFileTest : public ::testing::Test {
protected:
    // Both files hold the same pattern. The WAV is stored as 32-bit float so that a comparison
    // with the pattern can be exact.
    void SetUp() override {
        wav = dir.file("pattern.wav");
        m4a = dir.file("pattern.m4a");
        ASSERT_TRUE(writeFile(wav, kAudioFileWAVEType, pcmFormat(kRate, 2, 32, true), pattern, kRate, nullptr));
        ASSERT_TRUE(writeFile(m4a, kAudioFileM4AType, codedFormat(kAudioFormatMPEG4AAC, kRate, 2), pattern, kRate,
                              nullptr));
    }
    TempDir dir;
    Planar pattern = makePattern(kRate, kFrames);
    std::string wav, m4a;
};

} // namespace

TEST_F(ExtendedAudioFileTest, OpensAtTheFileFormatAsNonInterleavedFloat) {
    Error e;
    auto f = VELKExtendedAudioFile::initForPlaybackWithFileURLError("file://" + wav, &e);
    ASSERT_TRUE(f) << e.description();
    const auto client = f->streamDescription();
    EXPECT_EQ(client->formatFlags(), 41u);
    // In non-interleaved audio a frame is counted per channel, so two float channels still give 4
    // bytes and not 8.
    EXPECT_EQ(client->bytesPerFrame(), 4u);
    EXPECT_EQ(client->channelsPerFrame(), 2u);
    EXPECT_EQ(client->sampleRate(), kRate);
    EXPECT_TRUE(client->isCanonicalFormat());
    EXPECT_EQ(f->rateScalar(), 1.0f);
    EXPECT_EQ(f->frameCount(), kFrames);
    // The duration is in milliseconds: 132,300 frames at 44,100 Hz are 3 s.
    EXPECT_DOUBLE_EQ(f->estimatedDuration(), 3000.0);
    EXPECT_EQ(f->maxPacketSize(), 4u);
    EXPECT_EQ(f->url(), "file://" + wav);
    // Each call makes a new description the caller may change.
    EXPECT_NE(f->streamDescription(), f->streamDescription());

    const Planar all = readThrough(*f);
    // Compared for equality: float in the file, float for the client and the same rate leave
    // nothing to round.
    EXPECT_EQ(all[0], pattern[0]);
    EXPECT_EQ(all[1], pattern[1]);
    EXPECT_EQ(f->fileStreamDescription()->formatID(), kAudioFormatLinearPCM);

    auto same = VELKExtendedAudioFile::initForPlaybackWithFilename(wav);
    auto other = VELKExtendedAudioFile::initForPlaybackWithFileURL(wav);
    // Equality goes by URL. Both objects opened by filename match, while the one given the bare
    // path as its URL does not, although it reads the same file.
    EXPECT_TRUE(same->isEqual(VELKExtendedAudioFile::initForPlaybackWithFilename(wav).get()));
    EXPECT_FALSE(same->isEqual(other.get())) << "the URLs differ";
}

TEST_F(ExtendedAudioFileTest, NotAudioGivesNullAndAnError) {
    // The extension promises audio, so the refusal has to come from the contents.
    const std::string text = dir.file("notes.m4a");
    std::ofstream(text) << "not audio at all";
    Error e;
    EXPECT_FALSE(VELKExtendedAudioFile::initForPlaybackWithFileURLError(text, &e));
    EXPECT_EQ(e.domain, kAudioFileServiceErrorDomain);
    EXPECT_LT(e.code, 0) << "the service's status";
    EXPECT_FALSE(e.function.empty());
    EXPECT_FALSE(VELKExtendedAudioFile::initForPlaybackWithFilename(dir.file("missing.wav")));
}

TEST_F(ExtendedAudioFileTest, ClientRateAndPreferredFormatOptions) {
    auto mono11k = VELKAudioStreamBasicDescription::nativeStreamDescription();
    mono11k->setChannelsPerFrame(1);
    mono11k->setSampleRate(11025);

    // A client rate wins over a preferred format, channel count included.
    VELKExtendedAudioFileOptions both{{kVELKExtendedAudioFileClientSampleRateKey, 22050.0},
                                      {kVELKExtendedAudioFileClientDataFormatKey, mono11k}};
    auto f = VELKExtendedAudioFile::initForPlaybackWithFileURLOptions(wav, &both);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->clientDataFormat().mChannelsPerFrame, 2u);
    EXPECT_EQ(f->clientDataFormat().mSampleRate, 22050.0);
    // The scalar is file rate over client rate, 44,100 / 22,050 = 2, and client frame counts are
    // file frames divided by it: 66,150.
    EXPECT_EQ(f->rateScalar(), 2.0f);
    EXPECT_EQ(f->frameCount(), kFrames / 2);
    EXPECT_EQ(f->clientSampleRate(), 22050.0);

    // Only the preferred format: its channel count and rate.
    VELKExtendedAudioFileOptions preferred{{kVELKExtendedAudioFileClientDataFormatKey, mono11k}};
    auto g = VELKExtendedAudioFile::initForPlaybackWithFilenameOptions(wav, &preferred);
    ASSERT_TRUE(g);
    // 44,100 / 11,025 = 4, which leaves 33,075 client frames. The channel count now comes from the
    // preferred format too.
    EXPECT_EQ(g->rateScalar(), 4.0f);
    EXPECT_EQ(g->streamDescription()->channelsPerFrame(), 1u);
    EXPECT_EQ(g->frameCount(), kFrames / 4);
    const Planar all = readThrough(*g);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(int64_t(all[0].size()), kFrames / 4);
    // The mono mix of a 0.5 sine and the (mostly silent) click channel.
    EXPECT_NEAR(zeroCrossingFrequency(all[0], 11025, 0, all[0].size()), 600.0, 0.1);

    // Seeking at rate scalar 2: client frame 1,000 is file frame 2,000.
    f->seekToFrame(1000);
    Block b(2, 8);
    uint32_t n = 8;
    f->readIntoAudioBufferList(b.list, 0, &n);
    ASSERT_EQ(n, 8u);
    // A second object with the same options is read straight through, so the frames after the seek
    // are compared with the same conversion and not with the original pattern.
    auto h = VELKExtendedAudioFile::initForPlaybackWithFileURLOptions(wav, &both);
    const Planar whole = readThrough(*h);
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(b.data[0][size_t(i)], whole[0][size_t(1000 + i)], 1e-6f);
}

TEST_F(ExtendedAudioFileTest, AacFrameCountRemovesPrimingAndRemainder) {
    auto f = VELKExtendedAudioFile::initForPlaybackWithFileURL(m4a);
    ASSERT_TRUE(f);
    const auto info = f->primeInfo();
    EXPECT_GT(info.leadingFrames, 0u);
    EXPECT_EQ(f->primeOffset(), info.leadingFrames + info.trailingFrames);
    const int64_t packets = int64_t(f->audioFile()->packetCount());
    // The packets hold more than the audio: frames of priming before it and padding that fills up
    // the last packet. Taking both from packets * 1,024 must give back exactly the 132,300 frames
    // written.
    EXPECT_EQ(f->frameCount(), packets * 1024 - f->primeOffset());
    EXPECT_EQ(f->frameCount(), kFrames);
    EXPECT_EQ(int64_t(readThrough(*f)[0].size()), kFrames);
    // The file's own format: AAC at the file rate.
    EXPECT_EQ(f->fileDataFormat().mFormatID, kAudioFormatMPEG4AAC);
    EXPECT_EQ(f->fileDataFormat().mFramesPerPacket, 1024u);
}

TEST_F(ExtendedAudioFileTest, FrameCountIsExactForEveryWrittenType) {
    struct Case {
        const char* name;
        uint32_t type;
        AudioStreamBasicDescription format;
    };
    for (const Case& c : {Case{"a.wav", kAudioFileWAVEType, pcmFormat(kRate, 2, 16, false)},
                          Case{"a.aif", kAudioFileAIFFType, pcmFormat(kRate, 2, 24, false)},
                          Case{"a.aifc", kAudioFileAIFCType, pcmFormat(kRate, 2, 32, true)},
                          Case{"alac.m4a", kAudioFileM4AType, codedFormat(kAudioFormatAppleLossless, kRate, 2)},
                          Case{"a.mp3", kAudioFileMP3Type, codedFormat(kAudioFormatMPEGLayer3, kRate, 2)}}) {
        const std::string path = dir.file(c.name);
        ASSERT_TRUE(writeFile(path, c.type, c.format, pattern, kRate, nullptr)) << c.name;
        auto f = VELKExtendedAudioFile::initForPlaybackWithFilename(path);
        ASSERT_TRUE(f) << c.name;
        EXPECT_EQ(f->frameCount(), kFrames) << c.name;
        // Each type is opened again at half the rate. The count must be 66,150, and reading to the
        // end must deliver just as many, so the promised length and the real one agree.
        VELKExtendedAudioFileOptions half{{kVELKExtendedAudioFileClientSampleRateKey, 22050.0}};
        auto g = VELKExtendedAudioFile::initForPlaybackWithFilenameOptions(path, &half);
        EXPECT_EQ(g->frameCount(), kFrames / 2) << c.name;
        EXPECT_EQ(int64_t(readThrough(*g)[0].size()), kFrames / 2) << c.name;
    }
}

TEST_F(ExtendedAudioFileTest, CountsAndSeeksBeyondSinglePrecisionAreExact) {
    // 2^24 + 3 frames: single precision would say 2^24 + 4 and seek 1 off.
    const std::string path = dir.file("long.wav");
    const uint32_t frames = (1u << 24) + 3;
    writeSparseWav(path, 8000, frames, 16384);
    auto f = VELKExtendedAudioFile::initForPlaybackWithFilename(path);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->frameCount(), int64_t(frames));
    // Seeks to the last frame. Four frames are asked for and one is left, so landing even one
    // frame off would change the count.
    f->seekToFrame(int64_t(frames) - 1);
    Block b(1, 4);
    uint32_t n = 4;
    f->readIntoAudioBufferList(b.list, 0, &n);
    ASSERT_EQ(n, 1u);
    // The last sample was written as 16,384, which is half of the 16-bit full scale of 32,768.
    EXPECT_EQ(b.data[0][0], 0.5f);
    // At half the rate the count is exact too.
    VELKExtendedAudioFileOptions half{{kVELKExtendedAudioFileClientSampleRateKey, 4000.0}};
    auto g = VELKExtendedAudioFile::initForPlaybackWithFilenameOptions(path, &half);
    // The odd count is rounded down: 16,777,219 / 2 gives 8,388,609.
    EXPECT_EQ(g->frameCount(), int64_t(frames) / 2);
}

TEST_F(ExtendedAudioFileTest, SeeksClampAndLandExactly) {
    auto f = VELKExtendedAudioFile::initForPlaybackWithFileURL(m4a);
    const Planar whole = readThrough(*f);
    Block b(2, 64);
    // The positions are one before the start, the start itself, one inside the file and one so
    // near the end that 10 of the 64 frames are left.
    for (int64_t at : {int64_t(-5), int64_t(0), int64_t(12345), kFrames - 10}) {
        f->seekToFrame(at);
        b.reset();
        uint32_t n = 64;
        f->readIntoAudioBufferList(b.list, 0, &n);
        const int64_t from = std::max<int64_t>(at, 0);
        ASSERT_EQ(n, uint32_t(std::min<int64_t>(64, kFrames - from)));
        // A tolerance is needed because AAC decoded from a seek point may differ slightly from the
        // same frames decoded in one run.
        for (uint32_t i = 0; i < n; ++i) EXPECT_NEAR(b.data[1][i], whole[1][size_t(from) + i], 2e-3f) << at;
    }
    // A forward read at the end: 0 frames, no error.
    f->seekToFrame(kFrames);
    b.reset();
    uint32_t n = 64;
    f->readIntoAudioBufferList(b.list, 0, &n);
    EXPECT_EQ(n, 0u);
}

TEST_F(ExtendedAudioFileTest, ReverseReadsReturnTheBlockBeforeStartFrameReversed) {
    auto f = VELKExtendedAudioFile::initForPlaybackWithFileURL(wav);
    f->setReverse(true);
    Block b(2, 4096);
    uint32_t n = 4096;
    // Asks for 4,096 frames before frame 100, where there are 100. They arrive as frames 99 down
    // to 0.
    f->readIntoAudioBufferList(b.list, 100, &n);
    ASSERT_EQ(n, 100u);
    for (uint32_t i = 0; i < 100; ++i) EXPECT_EQ(b.data[0][i], pattern[0][99 - i]);

    b.reset();
    n = 4096;
    // Nothing lies before frame 0, so a reverse read there ends with 0 frames.
    f->readIntoAudioBufferList(b.list, 0, &n);
    EXPECT_EQ(n, 0u);

    // Walking backwards from the end gives the whole file reversed.
    std::vector<float> left, right;
    // In reverse the caller keeps the position and moves it back by the frames received. 132,300
    // frames give 44 blocks of 3,000 and one of 300; start is then 0 and the next read ends the
    // loop.
    int64_t start = kFrames;
    while (true) {
        b.reset();
        n = 3000;
        f->readIntoAudioBufferList(b.list, start, &n);
        if (n == 0) break;
        left.insert(left.end(), b.data[0].begin(), b.data[0].begin() + n);
        right.insert(right.end(), b.data[1].begin(), b.data[1].begin() + n);
        start -= n;
    }
    std::vector<float> expectLeft(pattern[0].rbegin(), pattern[0].rend());
    std::vector<float> expectRight(pattern[1].rbegin(), pattern[1].rend());
    EXPECT_EQ(left, expectLeft);
    EXPECT_EQ(right, expectRight);
}

TEST_F(ExtendedAudioFileTest, ReverseReadKeepsChannelOrderInInterleavedBuffers) {
    // An interleaved list (one buffer of two channels) reversed in place.
    auto f = VELKExtendedAudioFile::initForPlaybackWithFileURL(wav);
    AudioStreamBasicDescription client = f->clientDataFormat();
    // The 41 of the default format without the non-interleaved bit, 32. A frame now holds both
    // channels, so its size doubles to 8 bytes.
    client.mFormatFlags = 9;
    client.mBytesPerFrame = client.mBytesPerPacket = 8;
    Error e;
    // Set on the underlying audio file, so the reads that follow deliver interleaved samples into
    // the single buffer.
    ASSERT_TRUE(f->audioFile()->setClientDataFormat(client, &e)) << e.description();
    f->setReverse(true);
    std::vector<float> inter(2 * 16);
    AudioBufferList l;
    l.mNumberBuffers = 1;
    l.mBuffers[0] = {2, uint32_t(inter.size() * 4), inter.data()};
    uint32_t n = 16;
    f->readIntoAudioBufferList(&l, 11033, &n); // frames 11,017..11,032, across the first click
    ASSERT_EQ(n, 16u);
    for (uint32_t i = 0; i < 16; ++i) {
        // Frames are reversed but the samples inside each keep their places. Reversing the float
        // array as a whole would put the second channel where the first belongs.
        EXPECT_EQ(inter[2 * i], pattern[0][11032 - i]);
        EXPECT_EQ(inter[2 * i + 1], pattern[1][11032 - i]);
    }
}

TEST_F(ExtendedAudioFileTest, RecordingWritesAacAndAppleLosslessThatReadBack) {
    FakeRecordingDevice device(kRate);
    for (auto [name, description] :
         {std::pair{"rec-aac.m4a", VELKAudioStreamBasicDescription::aacStreamDescription()},
          std::pair{"rec-alac.m4a", VELKAudioStreamBasicDescription::alacStreamDescription()}}) {
        const std::string path = dir.file(name);
        auto rec = VELKExtendedAudioFile::initForRecordingWithFilename(path, description, 96000, &device);
        ASSERT_TRUE(rec);
        // The client rate is the one the device reports.
        EXPECT_EQ(rec->clientDataFormat().mSampleRate, kRate);
        EXPECT_EQ(rec->clientDataFormat().mFormatFlags, 41u);
        if (description->formatID() == kAudioFormatMPEG4AAC) {
            EXPECT_EQ(rec->bitrate(), 96000u);
        }
        Block b(2, 1000);
        for (int64_t at = 0; at < kFrames; at += 1000) {
            // The last block is short: after 132 blocks of 1,000 frames, 300 are left.
            const uint32_t n = uint32_t(std::min<int64_t>(1000, kFrames - at));
            for (int c = 0; c < 2; ++c)
                std::copy_n(pattern[size_t(c)].begin() + at, n, b.data[size_t(c)].begin());
            uint32_t frames = n;
            rec->writeAudioBufferList(b.list, &frames);
            EXPECT_EQ(frames, n);
            // The write trims the buffer sizes to the frames passed, 1,200 bytes for the last 300,
            // so the list need not be adjusted before the call.
            EXPECT_EQ(b.list->mBuffers[1].mDataByteSize, n * 4);
        }
        // Checked while the file is still open, so it is the null count that breaks the
        // precondition and not the closed file.
        EXPECT_THROW(rec->writeAudioBufferList(b.list, nullptr), PreconditionFailure);
        // Closed before it is opened for playback, so that the reader finds a finished file.
        rec->closeFile();
        EXPECT_THROW(rec->frameCount(), ErrorException) << "a closed file raises";

        auto back = VELKExtendedAudioFile::initForPlaybackWithFilename(path);
        ASSERT_TRUE(back) << name;
        EXPECT_EQ(back->fileDataFormat().mFormatID, description->formatID());
        EXPECT_EQ(back->frameCount(), kFrames) << name;
        const Planar all = readThrough(*back);
        // The lossless file may be off by one 16-bit step, 1 / 32,768. AAC alters the samples, so
        // it gets a much wider margin.
        const double tolerance = description->formatID() == kAudioFormatAppleLossless ? 1.0 / 32768 : 0.02;
        // 2,048 frames at each end are left out of the comparison; the exact frame count has been
        // checked separately above.
        EXPECT_LE(rmsDifference(all[0], pattern[0], 2048, kFrames - 2048), tolerance) << name;
    }
}

TEST_F(ExtendedAudioFileTest, RecordingFailuresRaise) {
    FakeRecordingDevice device(kRate);
    EXPECT_THROW(VELKExtendedAudioFile::initForRecordingWithFilename(
                     dir.file("no/such/folder/x.m4a"), VELKAudioStreamBasicDescription::aacStreamDescription(), 0,
                     &device),
                 ErrorException);
    // No device and no default input device: no client rate can be set.
    try {
        VELKExtendedAudioFile::initForRecordingWithFilename(dir.file("x.m4a"),
                                                            VELKAudioStreamBasicDescription::aacStreamDescription(),
                                                            0, nullptr);
        // Reached if no exception came; without it, a recording that opened would pass the test.
        FAIL();
    } catch (const ErrorException& e) {
        EXPECT_EQ(e.error().code, kAudioFileServiceUnsupportedDataFormatError);
    }
}

TEST_F(ExtendedAudioFileTest, ReadErrorsGiveZeroFramesNotExceptions) {
    auto f = VELKExtendedAudioFile::initForPlaybackWithFileURL(wav);
    // Must exist before the read whose log message it is to catch.
    LogCapture capture;
    AudioBufferList one; // fewer buffers than channels
    float x[4];
    // One buffer for a file with two channels. The read has to refuse it as a whole and not fill
    // the channel that would fit.
    one.mNumberBuffers = 1;
    one.mBuffers[0] = {1, sizeof x, x};
    uint32_t n = 4;
    f->readIntoAudioBufferList(&one, 0, &n);
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(capture.contains("fewer buffers"));
    f->closeFile();
    // Asks for 4 again, since the failed read set n to 0 and the check below would otherwise prove
    // nothing. A read from a closed file gives 0 frames, whereas frameCount raises there.
    n = 4;
    f->readIntoAudioBufferList(&one, 0, &n);
    EXPECT_EQ(n, 0u);
}
