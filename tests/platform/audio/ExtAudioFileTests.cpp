// The audio file service: one pattern written to every supported format and
// decoded again, exact lengths and seeks, channel conversion, bad input.
#include "audio_TestPattern.h"
#include "platform/audio/ExtAudioFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>

using namespace orvo;
using namespace orvo::test;

namespace {

constexpr int kRate = 44100;
// Neither 1024 nor 1152 divides this length, so the valid frames of an AAC or MP3 file can't fill
// whole packets by themselves, and an exact length depends on trimming.
constexpr int64_t kFrames = 3 * kRate; // 132,300

// One row of the format table. maxError and rmsError apply to channel 0, clickSlack to the clicks
// on channel 1, and seekError to both channels.
struct FormatCase {
    const char* name;
    const char* extension;
    uint32_t fileType;
    AudioStreamBasicDescription format;
    double maxError;      // largest sample difference on the sine channel
    double rmsError;      // RMS difference on the sine channel
    int64_t clickSlack;   // frames a click may move
    double seekError = 1e-6; // seek-then-read against read-from-start
};

// The integer PCM bounds start from one quantisation step: 1/32768 is about 3.1e-5 for 16 bits,
// 1/8388608 about 1.2e-7 for 24 bits, and the maximum gets 1e-6 on top for float rounding. Rows
// that end before seekError take its default of 1e-6; the AAC row alone sets it.
std::vector<FormatCase> formatCases() {
    return {
        {"wav16", "wav", kAudioFileWAVEType, pcmFormat(kRate, 2, 16, false), 1.0 / 32768 + 1e-6, 1.0 / 32768, 0},
        {"wav24", "wav", kAudioFileWAVEType, pcmFormat(kRate, 2, 24, false), 1.0 / 8388608 + 1e-6, 1e-6, 0},
        {"wavFloat", "wav", kAudioFileWAVEType, pcmFormat(kRate, 2, 32, true), 1e-7, 1e-7, 0},
        {"aif16", "aif", kAudioFileAIFFType, pcmFormat(kRate, 2, 16, false), 1.0 / 32768 + 1e-6, 1.0 / 32768, 0},
        {"aifcFloat", "aifc", kAudioFileAIFCType, pcmFormat(kRate, 2, 32, true), 1e-7, 1e-7, 0},
        {"caf16", "caf", kAudioFileCAFType, pcmFormat(kRate, 2, 16, false), 1.0 / 32768 + 1e-6, 1.0 / 32768, 0},
        {"alac", "m4a", kAudioFileM4AType, codedFormat(kAudioFormatAppleLossless, kRate, 2), 1.0 / 32768 + 1e-6,
         1.0 / 32768, 0},
        {"alac24", "m4a", kAudioFileM4AType,
         [] {
             // The lambda is called on the spot, so the row stores a plain format value. Setting
             // 24 bits here is what separates this row from the one above it, whose bounds allow
             // for a 16-bit step.
             auto f = codedFormat(kAudioFormatAppleLossless, kRate, 2);
             f.mBitsPerChannel = 24;
             return f;
         }(),
         1.0 / 8388608 + 1e-6, 1e-6, 0},
        // Lossy codecs: stated bounds on a 0.5-amplitude 600 Hz sine at 128 kbit/s.
        // AAC may substitute noise for bands (random by design), so two decodes
        // of the same frames differ there by up to about -55 dB.
        {"aac", "m4a", kAudioFileM4AType, codedFormat(kAudioFormatMPEG4AAC, kRate, 2), 0.08, 0.01, 3, 2e-3},
        {"mp3", "mp3", kAudioFileMP3Type, codedFormat(kAudioFormatMPEGLayer3, kRate, 2), 0.08, 0.025, 3},
    };
}

// The fixture holds no state. Each format's run makes its own TempDir and files, so the cases
// don't depend on their order.
class EveryFormat : public ::testing::TestWithParam<FormatCase> {};

// A failed open records a non-fatal failure with the error text and still returns the null
// pointer, because gtest's ASSERT macros can't be used in a function that returns a value.
// Stopping the test is up to the caller.
std::unique_ptr<ExtAudioFile> openOrFail(const std::string& path) {
    Error e;
    auto f = ExtAudioFile::openURL(path, &e);
    EXPECT_TRUE(f) << e.description();
    return f;
}

} // namespace

// The file is decoded once from the start, and that decode is used twice: first measured against
// the pattern, then taken as the reference for the reads after a seek. A lossy format can
// therefore be held to a much tighter bound on seeks than on fidelity.
TEST_P(EveryFormat, DecodesThePatternWithExactLengthClicksAndSeeks) {
    const FormatCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.file(std::string("pattern.") + c.extension);
    const Planar pattern = makePattern(kRate, kFrames);
    std::string why;
    ASSERT_TRUE(writeFile(path, c.fileType, c.format, pattern, kRate, &why)) << why;

    auto f = openOrFail(path);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->fileDataFormat().mFormatID, c.format.mFormatID);
    EXPECT_EQ(f->fileDataFormat().mChannelsPerFrame, 2u);
    EXPECT_EQ(f->fileDataFormat().mSampleRate, kRate);
    // Fatal on mismatch, because the comparison windows and seek positions below are computed from
    // kFrames and would index outside a shorter decode.
    ASSERT_EQ(f->fileLengthFrames(), kFrames) << "priming and remainder must be removed exactly";

    const Planar decoded = readAll(*f);
    ASSERT_EQ(decoded[0].size(), size_t(kFrames));
    // 2048 frames are left out at each end, so a codec's start-up and tail don't count against the
    // bounds. The seek comparison further down has no such margin.
    EXPECT_LE(maxDifference(decoded[0], pattern[0], 2048, kFrames - 2048), c.maxError);
    EXPECT_LE(rmsDifference(decoded[0], pattern[0], 2048, kFrames - 2048), c.rmsError);
    EXPECT_NEAR(zeroCrossingFrequency(decoded[0], kRate, 0, kFrames), kSineHz, 0.05);
    // Priming removed exactly: the decode lines up with the pattern better
    // than it does one frame either way.
    {
        // early[i] is pattern[i + 1] and late[i] is pattern[i - 1]. For a 600 Hz sine of amplitude
        // 0.5, a shift of one frame changes a sample by at most about 0.043, which the lossy
        // maxError of 0.08 would let through; its RMS is about 0.030. Comparing with both
        // neighbours catches the shift without relying on the bounds.
        const std::vector<float> early(pattern[0].begin() + 1, pattern[0].end());
        std::vector<float> late(pattern[0]);
        late.insert(late.begin(), 0.f);
        const double aligned = rmsDifference(decoded[0], pattern[0], 2048, kFrames - 2048);
        EXPECT_LT(aligned, rmsDifference(decoded[0], early, 2048, kFrames - 2048));
        EXPECT_LT(aligned, rmsDifference(decoded[0], late, 2048, kFrames - 2048));
    }

    const auto clicks = findClicks(decoded[1], 0.4f, 2000);
    // The count has to match before the loop pairs clicks with kClickSeconds by index; one missed
    // or extra click would shift all later pairs.
    ASSERT_EQ(clicks.size(), kClickSeconds.size());
    // The expected frame is seconds times rate, rounded to nearest, since truncating the double
    // product could land one frame short. A slack of 0 in the lossless rows demands the exact
    // frame.
    for (size_t i = 0; i < clicks.size(); ++i)
        EXPECT_NEAR(double(clicks[i]), std::llround(kClickSeconds[i] * kRate), double(c.clickSlack)) << i;

    // Seek-then-read gives exactly what the read from the start gave.
    for (int64_t at : {int64_t(0), int64_t(1), int64_t(1000), int64_t(kRate + 7), int64_t(100000), kFrames - 3}) {
        Error e;
        // Position 0 rewinds a file that has just been read to its end. 1 and 1000 lie inside the
        // first 1024 frames, so they need a start in mid-packet, and kFrames - 3 leaves just three
        // frames to deliver.
        ASSERT_TRUE(f->seek(at, &e)) << e.description();
        const Planar part = readAll(*f, 1536);
        ASSERT_EQ(part[0].size(), size_t(kFrames - at)) << at;
        for (int ch = 0; ch < 2; ++ch) {
            // The reference is the tail of the first decode, starting at the sought frame. All of
            // it is compared, so a decoder that needs a few frames to settle after a seek fails at
            // the first samples. AAC's 2e-3 is about -54 dB, in line with the noise described in
            // the table.
            const std::vector<float> ref(decoded[size_t(ch)].begin() + at, decoded[size_t(ch)].end());
            EXPECT_LE(maxDifference(part[size_t(ch)], ref, 0, ref.size()), c.seekError) << "seek to " << at << " ch " << ch;
        }
    }
}

// The row name becomes part of the test name, so a new row needs a unique name made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Formats, EveryFormat, ::testing::ValuesIn(formatCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Checks that all decoded frames are accounted for: packets times frames per packet equals priming
// plus valid frames plus remainder. With 130 AAC packets, for example, 133,120 frames less 132,300
// valid ones would leave 820 for priming and remainder together.
TEST(ExtAudioFile, LossyFilesReportTheirPrimingAndRemainder) {
    TempDir dir;
    for (auto [ext, type, id, framesPerPacket] :
         {std::tuple{"m4a", kAudioFileM4AType, kAudioFormatMPEG4AAC, 1024u},
          std::tuple{"mp3", kAudioFileMP3Type, kAudioFormatMPEGLayer3, 1152u}}) {
        const std::string path = dir.file(std::string("p.") + ext);
        ASSERT_TRUE(writeFile(path, type, codedFormat(id, kRate, 2), makePattern(kRate, kFrames), kRate, nullptr));
        auto f = openOrFail(path);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->fileDataFormat().mFramesPerPacket, framesPerPacket);
        const auto info = f->packetTableInfo();
        ASSERT_TRUE(info) << ext;
        EXPECT_GT(info->mPrimingFrames, 0) << ext;
        EXPECT_EQ(info->mNumberValidFrames, kFrames);
        // The cast makes the product and the subtractions signed 64-bit; framesPerPacket is
        // unsigned, and on its own would pull the arithmetic that way.
        EXPECT_EQ(int64_t(f->packetCount()) * framesPerPacket - info->mPrimingFrames - info->mRemainderFrames, kFrames)
            << ext;
    }
}

TEST(ExtAudioFile, ChannelConversionFollowsTheFixedDownmix) {
    TempDir dir;
    const std::string path = dir.file("lr.wav");
    Planar lr = makeSine(kRate, 4096, 600, 2);
    // A constant right channel makes the two sides easy to tell apart: where the left is 0.5, the
    // mono result must be 0.5 * (0.5 + 0.25) = 0.375.
    std::fill(lr[1].begin(), lr[1].end(), 0.25f);
    ASSERT_TRUE(writeFile(path, kAudioFileWAVEType, pcmFormat(kRate, 2, 32, true), lr, kRate, nullptr));
    auto f = openOrFail(path);
    ASSERT_TRUE(f);
    // Starting from the current client format changes the channel count and nothing else, so the
    // sample rate and float layout stay as the file object set them.
    AudioStreamBasicDescription mono = f->clientDataFormat();
    mono.mChannelsPerFrame = 1;
    Error e;
    ASSERT_TRUE(f->setClientDataFormat(mono, &e)) << e.description();
    const Planar m = readAll(*f);
    ASSERT_EQ(m.size(), 1u);
    ASSERT_EQ(m[0].size(), 4096u);
    for (size_t i = 0; i < 4096; i += 97) EXPECT_NEAR(m[0][i], 0.5f * (lr[0][i] + 0.25f), 1e-6f);

    // Mono to three channels: copied; stereo to three: the third is silent.
    const std::string monoPath = dir.file("m.wav");
    ASSERT_TRUE(writeFile(monoPath, kAudioFileWAVEType, pcmFormat(kRate, 1, 32, true), {lr[0]}, kRate, nullptr));
    // One loop covers both sources; silentThird picks the expected result for channels two and
    // three.
    for (auto [file, silentThird] : {std::pair{monoPath, false}, std::pair{path, true}}) {
        auto g = openOrFail(file);
        AudioStreamBasicDescription three = g->clientDataFormat();
        three.mChannelsPerFrame = 3;
        ASSERT_TRUE(g->setClientDataFormat(three, &e)) << e.description();
        const Planar t = readAll(*g);
        ASSERT_EQ(t.size(), 3u);
        // Exact equality is fair here: the file stores 32-bit floats and the rate is unchanged, so
        // copying a channel must not alter a single value.
        EXPECT_EQ(t[0], lr[0]);
        EXPECT_EQ(t[1], silentThird ? lr[1] : lr[0]);
        EXPECT_EQ(t[2], silentThird ? std::vector<float>(4096, 0.f) : lr[0]);
    }
}

TEST(ExtAudioFile, ResamplingKeepsFrequencyLengthRatioAndSeeks) {
    TempDir dir;
    struct Case {
        int fileRate, clientRate;
        int64_t fileFrames, clientFrames;
    };
    // Both cases last three seconds, and the ratio gives whole lengths: 132300 * 22050 / 44100 =
    // 66150 and 144000 * 44100 / 48000 = 132300.
    for (const Case& c : {Case{44100, 22050, 132300, 66150}, Case{48000, 44100, 144000, 132300}}) {
        const std::string path = dir.file("s" + std::to_string(c.fileRate) + ".wav");
        ASSERT_TRUE(writeFile(path, kAudioFileWAVEType, pcmFormat(c.fileRate, 1, 32, true),
                              makeSine(c.fileRate, c.fileFrames, 600, 1), c.fileRate, nullptr));
        auto f = openOrFail(path);
        AudioStreamBasicDescription client = f->clientDataFormat();
        client.mSampleRate = c.clientRate;
        Error e;
        ASSERT_TRUE(f->setClientDataFormat(client, &e)) << e.description();
        EXPECT_EQ(f->clientLengthFrames(), c.clientFrames);
        const Planar all = readAll(*f);
        ASSERT_EQ(all[0].size(), size_t(c.clientFrames));
        // The measurement uses the client rate, so frames passed through unconverted would show
        // up: 44.1 kHz samples read as 22.05 kHz would measure 300 Hz. The first and last 1000
        // frames are skipped, where the filter reaches past the signal.
        EXPECT_NEAR(zeroCrossingFrequency(all[0], c.clientRate, 1000, size_t(c.clientFrames) - 1000), 600.0, 0.05);
        // The converted sine keeps its amplitude away from the edges.
        float peak = 0;
        // Written as i + 1000 < size because size() - 1000 is unsigned and would wrap on a short
        // result.
        for (size_t i = 1000; i + 1000 < all[0].size(); ++i) peak = std::max(peak, std::fabs(all[0][i]));
        EXPECT_NEAR(peak, 0.5f, 0.01f);
        for (int64_t at : {int64_t(1), int64_t(777), int64_t(30001)}) {
            // seekClient counts in client frames. At 44.1 kHz from a 48 kHz file, client frame 777
            // falls at file frame 845.71, so the converter has to resume between two file frames
            // and still match the unbroken read to within 1e-5.
            ASSERT_TRUE(f->seekClient(at, &e));
            const Planar part = readAll(*f);
            ASSERT_EQ(part[0].size(), size_t(c.clientFrames - at));
            const std::vector<float> ref(all[0].begin() + at, all[0].end());
            EXPECT_LE(maxDifference(part[0], ref, 0, ref.size()), 1e-5) << at;
        }
    }
}

TEST(ExtAudioFile, ReadingPastTheEndReturnsWhatExists) {
    TempDir dir;
    const std::string path = dir.file("e.wav");
    ASSERT_TRUE(writeFile(path, kAudioFileWAVEType, pcmFormat(kRate, 1, 16, false), makeSine(kRate, 5000, 600, 1),
                          kRate, nullptr));
    auto f = openOrFail(path);
    Error e;
    ASSERT_TRUE(f->seek(4990, &e));
    std::vector<float> buf(100, -9.f);
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0] = {1, 400, buf.data()};
    // n is both request and result: it goes in as the frames wanted and comes back as the frames
    // delivered. A true return with n at 0 means the end of the file, not an error.
    uint32_t n = 100;
    ASSERT_TRUE(f->read(n, &list, &e));
    EXPECT_EQ(n, 10u);
    EXPECT_EQ(list.mBuffers[0].mDataByteSize, 40u);
    n = 100;
    // The read above cut the byte size to the 40 bytes it filled. Left at that, the buffer would
    // offer room for just 10 frames.
    list.mBuffers[0].mDataByteSize = 400;
    ASSERT_TRUE(f->read(n, &list, &e));
    EXPECT_EQ(n, 0u);
    // A seek past the end is clamped to the end.
    ASSERT_TRUE(f->seek(1 << 30, &e));
    n = 100;
    ASSERT_TRUE(f->read(n, &list, &e));
    EXPECT_EQ(n, 0u);
}

TEST(ExtAudioFile, LengthsBeyondSinglePrecisionAreExact) {
    // A sparse 8 kHz mono 16-bit wav of 2^24 + 3 frames (a float holds 2^24 + 4).
    TempDir dir;
    const std::string path = dir.file("long.wav");
    const uint32_t frames = (1u << 24) + 3;
    writeSparseWav(path, 8000, frames, 16384);
    auto f = openOrFail(path);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->fileLengthFrames(), int64_t(frames));
    Error e;
    // Only the last frame is non-zero: 16384 / 32768 = 0.5. Reading 0 and then 0.5 proves that the
    // seek hit the exact frame, as an error of one either way would change the values or the
    // count.
    ASSERT_TRUE(f->seek(int64_t(frames) - 2, &e));
    std::vector<float> buf(8);
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0] = {1, 32, buf.data()};
    uint32_t n = 8;
    ASSERT_TRUE(f->read(n, &list, &e));
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(buf[0], 0.f);
    EXPECT_EQ(buf[1], 0.5f);
}

// ------------------------------------------------------------------ bad input

namespace {

// The temporary stream closes at the end of the statement, so the bytes are written out before a
// reader opens the path. Passing the length keeps embedded zero bytes.
void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Opens and, when that succeeds, reads everything: the length read must be
// the length reported and every sample a finite value in range.
void expectErrorOrSaneAudio(const std::string& path, bool mustOpen, int64_t maxFrames) {
    Error e;
    auto f = ExtAudioFile::openURL(path, &e);
    // With mustOpen false either outcome passes, but a refusal must still carry the service's
    // domain, a non-zero code and a readable text.
    if (!f) {
        EXPECT_FALSE(mustOpen) << e.description();
        EXPECT_EQ(e.domain, kAudioFileServiceErrorDomain);
        EXPECT_NE(e.code, 0);
        EXPECT_FALSE(e.localizedDescription.empty());
        return;
    }
    const int64_t length = f->fileLengthFrames();
    // A file without frames has to be refused at open rather than opened with length 0.
    EXPECT_GT(length, 0);
    EXPECT_LE(length, maxFrames);
    const Planar all = readAll(*f);
    EXPECT_EQ(int64_t(all[0].size()), length);
    // The ASSERT leaves at the first bad sample instead of logging thousands. The limit of 2
    // leaves room for damaged lossy data to overshoot full scale.
    for (const auto& ch : all)
        for (float v : ch) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 2.f) << v;
}

} // namespace

TEST(ExtAudioFile, BadInputGivesAnErrorOrSaneAudioNeverACrash) {
    TempDir dir;
    const Planar pattern = makePattern(kRate, kFrames);
    const std::string wav = dir.file("good.wav"), mp3 = dir.file("good.mp3"), m4a = dir.file("good.m4a");
    ASSERT_TRUE(writeFile(wav, kAudioFileWAVEType, pcmFormat(kRate, 2, 16, false), pattern, kRate, nullptr));
    ASSERT_TRUE(writeFile(mp3, kAudioFileMP3Type, codedFormat(kAudioFormatMPEGLayer3, kRate, 2), pattern, kRate, nullptr));
    ASSERT_TRUE(writeFile(m4a, kAudioFileM4AType, codedFormat(kAudioFormatMPEG4AAC, kRate, 2), pattern, kRate, nullptr));

    // Not audio at all: a clear error.
    writeBytes(dir.file("empty.wav"), "");
    writeBytes(dir.file("text.mp3"), "This is a shopping list, not a song.\nMilk\nEggs\n");
    // In a plain 44-byte WAV header the first 36 bytes are the RIFF header and the format chunk,
    // so this file stops right before its data chunk.
    writeBytes(dir.file("header-only.wav"), readBytes(wav).substr(0, 44 - 8));
    for (const char* name : {"empty.wav", "text.mp3", "header-only.wav"}) {
        Error e;
        EXPECT_FALSE(ExtAudioFile::openURL(dir.file(name), &e)) << name;
        EXPECT_EQ(e.domain, kAudioFileServiceErrorDomain) << name;
        EXPECT_NE(e.code, 0) << name;
        EXPECT_EQ(e.userInfo["path"], dir.file(name));
    }
    Error missing;
    EXPECT_FALSE(ExtAudioFile::openURL(dir.file("nothing-here.wav"), &missing));
    // A file that doesn't exist is reported with the negated errno rather than one of the
    // service's own codes.
    EXPECT_EQ(missing.code, -ENOENT);

    // Truncated: what exists is read, with the shorter length reported.
    const std::string wavBytes = readBytes(wav), mp3Bytes = readBytes(mp3), m4aBytes = readBytes(m4a);
    writeBytes(dir.file("cut.wav"), wavBytes.substr(0, wavBytes.size() / 2 + 3));
    writeBytes(dir.file("cut.mp3"), mp3Bytes.substr(0, mp3Bytes.size() / 2 + 3));
    // An MP4 index may sit behind the audio, where this cut removes it, so the m4a may fail to
    // open. The wav and mp3 have what they need at the front and must open.
    writeBytes(dir.file("cut.m4a"), m4aBytes.substr(0, m4aBytes.size() / 2 + 3));
    expectErrorOrSaneAudio(dir.file("cut.wav"), true, kFrames / 2 + 1);
    expectErrorOrSaneAudio(dir.file("cut.mp3"), true, kFrames / 2 + 1152);
    expectErrorOrSaneAudio(dir.file("cut.m4a"), false, kFrames);
    const size_t dataChunk = wavBytes.find("data");
    ASSERT_NE(dataChunk, std::string::npos);
    {
        Error e;
        auto f = ExtAudioFile::openURL(dir.file("cut.wav"), &e);
        ASSERT_TRUE(f);
        // Skips the four-byte tag and four-byte size, then divides by 4 bytes per stereo 16-bit
        // frame, rounding down so that a partial frame is dropped. With a 44-byte header, 264,625
        // bytes remain after the cut: 264,581 of audio, or 66,145 frames.
        EXPECT_EQ(f->fileLengthFrames(), int64_t((wavBytes.size() / 2 + 3 - dataChunk - 8) / 4));
    }

    // A header that lies: the data chunk claims ten times what is there.
    std::string liar = wavBytes;
    const uint32_t claimed = uint32_t(kFrames * 4 * 10);
    // The size field follows the four-byte tag. It now claims 5,292,000 bytes, and the length must
    // come from the 529,200 that are there.
    std::memcpy(liar.data() + dataChunk + 4, &claimed, 4);
    writeBytes(dir.file("liar.wav"), liar);
    {
        Error e;
        auto f = ExtAudioFile::openURL(dir.file("liar.wav"), &e);
        ASSERT_TRUE(f) << e.description();
        EXPECT_EQ(f->fileLengthFrames(), kFrames);
    }

    // Corrupt middles: random bytes over a tenth of the file.
    std::mt19937 rng(7);
    for (auto [name, bytes] : {std::pair{"corrupt.mp3", mp3Bytes}, std::pair{"corrupt.m4a", m4aBytes},
                               std::pair{"corrupt.wav", wavBytes}}) {
        std::string b = bytes;
        // The damage covers the bytes from 40% to 50%, leaving the start of the file intact, and
        // the generator's constant seed repeats it on each run.
        for (size_t i = b.size() * 4 / 10; i < b.size() / 2; ++i) b[i] = char(rng());
        writeBytes(dir.file(name), b);
        expectErrorOrSaneAudio(dir.file(name), false, kFrames + 4096);
    }

    // Mislabelled: an mp3 named .wav is recognised by its content.
    writeBytes(dir.file("mp3-named.wav"), mp3Bytes);
    {
        Error e;
        auto f = ExtAudioFile::openURL(dir.file("mp3-named.wav"), &e);
        ASSERT_TRUE(f) << e.description();
        EXPECT_EQ(f->fileDataFormat().mFormatID, kAudioFormatMPEGLayer3);
        EXPECT_EQ(f->fileLengthFrames(), kFrames);
    }
}

TEST(ExtAudioFile, RefusesUnusableRequests) {
    TempDir dir;
    Error e;
    EXPECT_FALSE(ExtAudioFile::createWithURL(dir.file("x.xyz"), fourCC("xyz "), pcmFormat(kRate, 2, 16, false), &e));
    EXPECT_EQ(e.code, kAudioFileServiceUnsupportedFileTypeError);
    EXPECT_FALSE(ExtAudioFile::createWithURL(dir.file("x.wav"), kAudioFileWAVEType,
                                             codedFormat(kAudioFormatAppleLossless, kRate, 2), &e));
    EXPECT_EQ(e.code, kAudioFileServiceUnsupportedDataFormatError);
    EXPECT_FALSE(ExtAudioFile::createWithURL(dir.file("no/such/dir/x.wav"), kAudioFileWAVEType,
                                             pcmFormat(kRate, 2, 16, false), &e));

    const std::string path = dir.file("ok.wav");
    ASSERT_TRUE(writeFile(path, kAudioFileWAVEType, pcmFormat(kRate, 2, 16, false), makeSine(kRate, 100, 600, 2),
                          kRate, nullptr));
    auto f = openOrFail(path);
    AudioStreamBasicDescription bad = f->clientDataFormat();
    bad.mChannelsPerFrame = 0;
    EXPECT_FALSE(f->setClientDataFormat(bad, &e));
    // Fetched afresh, so the zero channel count from the previous check can't be the reason for
    // this refusal; here it is the 16-bit integer samples.
    bad = f->clientDataFormat();
    bad.mBitsPerChannel = 16;
    bad.mFormatFlags = kAudioFormatFlagIsSignedInteger;
    EXPECT_FALSE(f->setClientDataFormat(bad, &e));
    // A list with fewer buffers than client channels is refused, not overrun.
    float one[16];
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0] = {1, sizeof one, one};
    uint32_t n = 4;
    EXPECT_FALSE(f->read(n, &list, &e));
    // n is set to 0 on failure too, so a caller that looks only at the count doesn't use frames
    // that were never written.
    EXPECT_EQ(n, 0u);
    // A buffer smaller than asked is filled to its size only.
    float a[3], b[3];
    // AudioBufferList declares room for one buffer, so a list of two needs raw storage of the
    // computed size.
    std::vector<char> mem(audioBufferListSize(2));
    auto* two = reinterpret_cast<AudioBufferList*>(mem.data());
    two->mNumberBuffers = 2;
    // 12 bytes hold three floats, which caps the request for 50 frames at 3.
    two->mBuffers[0] = {1, sizeof a, a};
    two->mBuffers[1] = {1, sizeof b, b};
    n = 50;
    ASSERT_TRUE(f->read(n, two, &e));
    EXPECT_EQ(n, 3u);
}
