// Buffer queue, file reader and writer: what the render thread drains is
// compared frame for frame with a direct read of the same file.
#include "audio/VELKAudioBufferQueue.h"
#include "StreamingSupport.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Precondition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

using namespace orvo;
using namespace orvo::test;

namespace {

constexpr int64_t kFileFrames = 100000;

class ReaderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sDir = new test::TempDir();
        sPath = sDir->file("ramp.wav");
        std::string why;
        ASSERT_TRUE(writeRamp(sPath, kFileFrames, &why)) << why;
        auto file = VELKExtendedAudioFile::initForPlaybackWithFilename(sPath);
        ASSERT_TRUE(file);
        ASSERT_EQ(file->frameCount(), kFileFrames);
        sDirect = test::readAll(*file->audioFile());
        ASSERT_EQ(sDirect[0].size(), size_t(kFileFrames));
        for (int64_t i = 0; i < kFileFrames; i += 9973) ASSERT_EQ(rampFrame(sDirect[0][size_t(i)]), i);
    }
    static void TearDownTestSuite() {
        delete sDir;
        sDir = nullptr;
    }

    std::shared_ptr<VELKAudioFileReader> makeReader(uint32_t count = 5, uint32_t frames = 16384) {
        auto file = VELKExtendedAudioFile::initForPlaybackWithFilename(sPath);
        EXPECT_TRUE(file);
        auto reader = VELKAudioFileReader::initWithBufferCount(count, frames, file->streamDescription());
        EXPECT_TRUE(reader);
        reader->setAudioFile(file);
        return reader;
    }

    // Every drained frame equals the direct read at the expected file frame.
    // The file's frame `frame` as a loop plays it: the last 256 frames of a
    // pass (half the loop at most) fade into the frames that lead into the
    // next pass (forward those before its start, in reverse those after its
    // end; silence outside the file).
    struct Loop {
        VELKFrameRange range;
        bool reverse = false;
    };
    static float loopedSample(int c, int64_t frame, const Loop* loop) {
        const float x = sDirect[size_t(c)][size_t(frame)];
        if (!loop) return x;
        const int64_t start = int64_t(loop->range.location), end = start + int64_t(loop->range.length);
        const int64_t seam = std::min<int64_t>(256, int64_t(loop->range.length) / 2);
        // i: the place in the seam, in playing order.
        const int64_t i = loop->reverse ? (start + seam - 1) - frame : frame - (end - seam);
        if (i < 0 || frame < start || frame >= end) return x;
        const int64_t leadFrame = loop->reverse ? end + seam - 1 - i : start - seam + i;
        const float lead = leadFrame < 0 || leadFrame >= kFileFrames ? 0.0f : sDirect[size_t(c)][size_t(leadFrame)];
        const float w = 0.5f - 0.5f * std::cos(float(M_PI) * float(i + 1) / float(seam));
        return x * (1.0f - w) + lead * w;
    }
    static void expectFrames(const test::Planar& got, const std::vector<int64_t>& expected, const Loop* loop = nullptr) {
        ASSERT_EQ(got[0].size(), expected.size());
        for (size_t k = 0; k < expected.size(); ++k)
            for (int c = 0; c < 2; ++c)
                ASSERT_FLOAT_EQ(got[size_t(c)][k], loopedSample(c, expected[k], loop))
                    << "frame " << k << " channel " << c << " expected file frame " << expected[k] << " got "
                    << rampFrame(got[0][k]);
    }

    static test::TempDir* sDir;
    static std::string sPath;
    static test::Planar sDirect;
};

test::TempDir* ReaderTest::sDir = nullptr;
std::string ReaderTest::sPath;
test::Planar ReaderTest::sDirect;

const std::vector<uint32_t> kOddPulls = {1, 511, 7, 4096, 300, 16385, 333, 2};

struct StreamCase {
    const char* name;
    bool reverse;
    bool looping;
    VELKFrameRange range;
    int64_t start;
    std::vector<uint32_t> pulls;
    size_t total;
    bool ends; // the end of the stream is reached after `total` frames
    std::function<int64_t(size_t)> expected;
};

} // namespace

TEST_F(ReaderTest, DrainedFramesMatchADirectReadForwardLoopedAndReverse) {
    const VELKFrameRange loop{10000, 20000};
    const std::vector<StreamCase> cases = {
        {"forward, 512-frame pulls", false, false, {}, 0, {512}, size_t(kFileFrames), true,
         [](size_t k) { return int64_t(k); }},
        {"forward, odd pulls", false, false, {}, 0, kOddPulls, size_t(kFileFrames), true,
         [](size_t k) { return int64_t(k); }},
        {"forward from inside the file", false, false, {}, 44100, kOddPulls, size_t(kFileFrames - 44100), true,
         [](size_t k) { return int64_t(44100 + k); }},
        {"forward loop, seamless across the wrap", false, true, loop, 10000, kOddPulls, 70000, false,
         [](size_t k) { return int64_t(10000 + k % 20000); }},
        {"forward loop entered from before it", false, true, loop, 0, kOddPulls, 70000, false,
         [](size_t k) { return k < 30000 ? int64_t(k) : int64_t(10000 + (k - 30000) % 20000); }},
        {"looping with an empty range restarts at its location", false, true, {1000, 0}, 95000, kOddPulls, 10000,
         false, [](size_t k) { return k < 5000 ? int64_t(95000 + k) : int64_t(1000 + k - 5000); }},
        {"reverse loop, seamless across the wrap", true, true, loop, 30000, kOddPulls, 70000, false,
         [](size_t k) { return int64_t(29999 - int64_t(k % 20000)); }},
        {"forward loop shorter than a pull", false, true, {20000, 700}, 20000, kOddPulls, 20000, false,
         [](size_t k) { return int64_t(20000 + k % 700); }},
        {"reverse loop shorter than a pull", true, true, {20000, 700}, 20700, kOddPulls, 20000, false,
         [](size_t k) { return int64_t(20699 - int64_t(k % 700)); }},
        {"reverse loop at the file's end (it fades out)", true, true, {90000, 10000}, 100000, kOddPulls, 30000,
         false, [](size_t k) { return int64_t(99999 - int64_t(k % 10000)); }},
        {"forward loop at the file's start (it fades out)", false, true, {0, 10000}, 0, kOddPulls, 30000, false,
         [](size_t k) { return int64_t(k % 10000); }},
        {"reverse to the start of the file", true, false, {}, 5000, kOddPulls, 5000, true,
         [](size_t k) { return int64_t(4999 - int64_t(k)); }},
        {"reverse over several blocks", true, false, {}, 40000, {512}, 40000, true,
         [](size_t k) { return int64_t(39999 - int64_t(k)); }},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto reader = makeReader();
        reader->setReverse(c.reverse);
        reader->setLooping(c.looping);
        reader->setLoopRange(c.range);
        reader->setCurrentFrame(c.start);
        reader->start();
        bool ended = false;
        // Ask for more than expected when the stream should end, so that a
        // missing end shows up as extra frames.
        const size_t ask = c.ends ? c.total + 50000 : c.total;
        test::Planar got = drain(reader.get(), 2, c.pulls, ask, &ended);
        EXPECT_EQ(ended, c.ends);
        std::vector<int64_t> expected(c.total);
        for (size_t k = 0; k < c.total; ++k) expected[k] = c.expected(k);
        const Loop loop{c.range, c.reverse};
        expectFrames(got, expected, c.looping && c.range.length > 0 ? &loop : nullptr);
        if (c.ends) {
            PlanarList list(2, 512);
            uint32_t n = 512;
            VELKAudioBufferQueueCopyInto(reader.get(), list.list(), &n);
            EXPECT_EQ(n, 0u);
        }
        reader->stop();
        reader->teardownWorkerThread();
    }
}

// A loop wraps in the block that reaches its end (forward) or its start
// (reverse): no empty block sits between two passes, so every buffer of the
// ring holds loop frames. The worker is ended right after start, so what the
// drain gets is exactly what start put in the ring.
TEST_F(ReaderTest, ALoopWrapsInTheBlockThatReachesItsBoundary) {
    const VELKFrameRange loop{10000, 1500}; // 1,000 + 500 frames per pass in 1,000-frame blocks
    struct Case {
        const char* name;
        bool reverse;
        int64_t start;
        std::function<int64_t(size_t)> expected;
    };
    const std::vector<Case> cases = {
        {"forward", false, 10000, [](size_t k) { return int64_t(10000 + k % 1500); }},
        {"reverse", true, 11500, [](size_t k) { return int64_t(11499 - int64_t(k % 1500)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto reader = makeReader(4, 1000);
        reader->setReverse(c.reverse);
        reader->setLooping(true);
        reader->setLoopRange(loop);
        reader->setCurrentFrame(c.start);
        reader->start();
        reader->teardownWorkerThread();
        PlanarList list(2, 4000);
        uint32_t n = 4000;
        VELKAudioBufferQueueCopyInto(reader.get(), list.list(), &n);
        // Four buffers: two whole passes of the loop.
        ASSERT_EQ(n, 3000u);
        test::Planar got{{list.channel(0).begin(), list.channel(0).begin() + n},
                              {list.channel(1).begin(), list.channel(1).begin() + n}};
        std::vector<int64_t> expected(n);
        for (size_t k = 0; k < n; ++k) expected[k] = c.expected(k);
        const Loop played{loop, c.reverse};
        expectFrames(got, expected, &played);
        reader->stop();
    }
}

TEST_F(ReaderTest, CurrentFrameFollowsTheDrainAndRepositioningWhileStoppedWaitsForStart) {
    auto reader = makeReader();
    reader->setCurrentFrame(44100);
    reader->start();
    EXPECT_EQ(VELKAudioFileReaderGetCurrentFrame(reader.get()), 44100);
    PlanarList list(2, 512);
    uint32_t n = 512;
    VELKAudioBufferQueueCopyInto(reader.get(), list.list(), &n);
    ASSERT_EQ(n, 512u);
    EXPECT_EQ(reader->currentFrame(), 44612);

    reader->stop();
    reader->setCurrentFrame(70000);
    EXPECT_EQ(reader->currentFrame(), 70000);
    n = 1;
    VELKAudioBufferQueueCopyInto(reader.get(), list.list(), &n); // the ring keeps its contents
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(rampFrame(list.channel(0)[0]), 44612);

    reader->start();
    test::Planar got = drain(reader.get(), 2, kOddPulls, 1000);
    std::vector<int64_t> expected(1000);
    for (size_t k = 0; k < 1000; ++k) expected[k] = 70000 + int64_t(k);
    expectFrames(got, expected);
    EXPECT_EQ(reader->errorCount(), 0u);

    // Repositioning a running reader: the first frames come from the new place.
    reader->setCurrentFrame(123);
    got = drain(reader.get(), 2, {77}, 5000);
    expected.assign(5000, 0);
    for (size_t k = 0; k < 5000; ++k) expected[k] = 123 + int64_t(k);
    expectFrames(got, expected);
    reader->stop();
    reader->teardownWorkerThread();
}

TEST_F(ReaderTest, AFailingSeekOnTheWorkerIsLoggedAndReadAsZeroFrames) {
    LogCapture capture;
    auto reader = makeReader(4, 2048);
    reader->setLooping(true);
    reader->setLoopRange({0, 5000});
    reader->start();
    reader->audioFile()->closeFile(); // every later read and seek fails
    // The ring filled at start still plays (2,048 + 2,048 + 904 frames, the
    // wrap, then 2,048 again); after it, refills read nothing and the wrap's
    // seek raises on the worker thread.
    constexpr size_t kPrimed = 3 * 2048 + 904;
    test::Planar got = drain(reader.get(), 2, {256}, kPrimed);
    std::vector<int64_t> expected(kPrimed);
    for (size_t k = 0; k < kPrimed; ++k) expected[k] = int64_t(k % 5000);
    const Loop loop{{0, 5000}};
    expectFrames(got, expected, &loop);
    EXPECT_TRUE(waitForLog(capture, "refill of the audio file reader failed"));
    EXPECT_TRUE(capture.contains("(ERROR)"));
    // Every pull after the worker has refilled all it was handed still
    // gets nothing.
    PlanarList list(2, 256);
    uint32_t more = 0;
    for (int i = 0; i < 100; ++i) {
        waitUntilRingWorkerIdle(*reader);
        uint32_t n = 256;
        VELKAudioBufferQueueCopyInto(reader.get(), list.list(), &n);
        more += n;
    }
    EXPECT_EQ(more, 0u);
    EXPECT_FALSE(reader->endOfStream());

    // Without looping the same failure ends the stream.
    reader->setLooping(false);
    bool ended = false;
    drain(reader.get(), 2, {256}, 100000, &ended);
    EXPECT_TRUE(ended);
    reader->stop();
    reader->teardownWorkerThread();
}

// A list that does not fit the call never reaches past its memory on the
// render/input thread: the drain gives silence and 0 frames, the fill drops
// the input, the render fault is raised for the owner to log, and nothing of
// the ring is consumed or corrupted.
TEST_F(ReaderTest, AListThatDoesNotFitGivesSilenceAndARenderFault) {
    LogCapture capture;
    auto reader = makeReader(4, 2048);
    reader->start();
    struct Case {
        const char* name;
        uint32_t buffers;
        uint32_t bytes;     // per buffer
        int missingData;    // index of a buffer without memory, or -1
        bool noList;
    };
    const std::vector<Case> drains = {
        {"a buffer shorter than the request", 2, 511 * 4, -1, false},
        {"a buffer without memory", 2, 512 * 4, 1, false},
        {"more buffers than the ring has channels", 3, 512 * 4, -1, false},
        {"no list at all", 0, 0, -1, true},
    };
    uint64_t raised = 0;
    for (const Case& c : drains) {
        SCOPED_TRACE(c.name);
        PlanarList list(3, 512);
        for (uint32_t ch = 0; ch < 3; ++ch) std::fill(list.channel(ch).begin(), list.channel(ch).end(), 1.0f);
        list.list()->mNumberBuffers = c.buffers;
        for (uint32_t ch = 0; ch < c.buffers; ++ch) list.list()->mBuffers[ch].mDataByteSize = c.bytes;
        if (c.missingData >= 0) list.list()->mBuffers[c.missingData].mData = nullptr;
        uint32_t n = 512;
        VELKAudioBufferQueueCopyInto(reader.get(), c.noList ? nullptr : list.list(), &n);
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(reader->renderFault().count(), ++raised);
        for (uint32_t ch = 0; ch < c.buffers; ++ch) {
            if (int(ch) == c.missingData) continue;
            for (uint32_t i = 0; i < c.bytes / 4; ++i) ASSERT_EQ(list.channel(ch)[i], 0.0f) << "channel " << ch;
        }
    }
    // The ring is untouched: the next pull that fits starts at frame 0.
    test::Planar got = drain(reader.get(), 2, {512}, 4096);
    std::vector<int64_t> expected(4096);
    for (size_t k = 0; k < expected.size(); ++k) expected[k] = int64_t(k);
    expectFrames(got, expected);
    EXPECT_EQ(reader->errorCount(), 0u);
    reader->stop(); // the owner logs what the render thread raised
    EXPECT_TRUE(capture.contains("audio file reader: render failure, output silenced"));
    EXPECT_TRUE(capture.contains("(ERROR)"));
    EXPECT_EQ(reader->renderFault().logPending("audio file reader"), 0u);
    reader->teardownWorkerThread();

    // The fill: a source without a large enough buffer for every channel.
    auto writer = VELKAudioFileWriter::initWithBufferCount(2, 1024, floatDescription(2));
    ASSERT_TRUE(writer);
    writer->start();
    const std::vector<Case> fills = {
        {"fewer buffers than the ring has channels", 1, 512 * 4, -1, false},
        {"a buffer shorter than the count", 2, 100 * 4, -1, false},
        {"a buffer without memory", 2, 512 * 4, 0, false},
        {"no list at all", 0, 0, -1, true},
    };
    for (const Case& c : fills) {
        SCOPED_TRACE(c.name);
        PlanarList source(2, 512);
        source.list()->mNumberBuffers = c.buffers;
        for (uint32_t ch = 0; ch < c.buffers; ++ch) source.list()->mBuffers[ch].mDataByteSize = c.bytes;
        if (c.missingData >= 0) source.list()->mBuffers[c.missingData].mData = nullptr;
        const uint64_t before = writer->renderFault().count();
        VELKAudioBufferQueueCopyFrom(writer.get(), c.noList ? nullptr : source.list(), 512);
        EXPECT_EQ(writer->renderFault().count(), before + 1);
        EXPECT_EQ(VELKAudioBufferQueueCurrentFrame(writer.get()), 0u);
    }
    PlanarList source(2, 512);
    VELKAudioBufferQueueCopyFrom(writer.get(), source.list(), 512);
    EXPECT_EQ(VELKAudioBufferQueueCurrentFrame(writer.get()), 512u);
    EXPECT_EQ(writer->renderFault().count(), 4u);
    writer->teardownWorkerThread();
}

// A queue whose refill writes a running counter in blocks of chosen sizes,
// and whose worker can be held.
class CountingQueue : public VELKAudioBufferQueue {
public:
    static std::shared_ptr<CountingQueue> make(uint32_t count, uint32_t frames, std::vector<uint32_t> blocks) {
        auto q = VELKAudioBufferQueue::make<CountingQueue>(count, frames, floatDescription(1));
        if (q) q->mBlocks = std::move(blocks);
        return q;
    }
    // While `holding` is set, the worker's refills wait at the gate.
    std::atomic<bool> holding{false};
    Gate hold;
    std::thread::id owner = std::this_thread::get_id();
    ~CountingQueue() override { teardownWorkerThread(); }

    // Worker refills of a buffer that the drain still named as its current one.
    std::atomic<int> refillsOfTheCurrentBuffer{0};

protected:
    friend class VELKAudioBufferQueue;
    CountingQueue() = default;
    void processBuffer(VQueueableAudioBuffer* buffer) override {
        if (std::this_thread::get_id() != owner && mBufferArray[mCurrentBuffer.load()] == buffer)
            refillsOfTheCurrentBuffer.fetch_add(1);
        if (std::this_thread::get_id() != owner && holding.load()) hold.pass();
        const uint32_t n = mBlocks[mBlock++ % mBlocks.size()];
        auto* data = static_cast<float*>(VAudioBufferAudioBufferList(buffer)->mBuffers[0].mData);
        for (uint32_t i = 0; i < n; ++i) data[i] = float(mNext++);
        VAudioBufferSetStartFrame(buffer, 0);
        VAudioBufferSetEndFrame(buffer, n);
    }

private:
    std::vector<uint32_t> mBlocks;
    size_t mBlock = 0;
    int64_t mNext = 0;
};

TEST(VELKAudioBufferQueue, AnUnderrunReturnsAShortCountAndTheNextCallContinues) {
    auto queue = CountingQueue::make(2, 1024, {1024, 300, 1024});
    ASSERT_TRUE(queue);
    queue->prime(); // buffer 0: frames 0..1023, buffer 1: 1024..1323
    queue->holding = true;
    PlanarList list(1, 2048);
    uint32_t n = 1024;
    VELKAudioBufferQueueCopyInto(queue.get(), list.list(), &n);
    ASSERT_EQ(n, 1024u); // buffer 0 drained and handed to the (held) worker
    ASSERT_TRUE(queue->hold.waitUntilArrived());

    n = 512; // 300 from buffer 1, then buffer 0 is still in progress
    VELKAudioBufferQueueCopyInto(queue.get(), list.list(), &n);
    EXPECT_EQ(n, 300u);
    EXPECT_EQ(queue->errorCount(), 1u);
    EXPECT_EQ(list.channel(0)[0], 1024.0f);
    EXPECT_EQ(list.channel(0)[299], 1323.0f);

    queue->holding = false;
    queue->hold.open();
    test::Planar got = drain(queue.get(), 1, {512}, 2048);
    ASSERT_EQ(got[0].size(), 2048u);
    for (size_t k = 0; k < got[0].size(); ++k) ASSERT_EQ(got[0][k], float(1324 + k)) << k;
    queue->teardownWorkerThread();
}

// The drain leaves a buffer before the worker gets it: refilled, the buffer
// holds frames a whole ring later, and whoever took the next frame from the
// current buffer meanwhile (the reader's position, a loop edit planning from
// it) would jump a ring ahead.
TEST(VELKAudioBufferQueue, TheWorkerNeverRefillsTheBufferTheDrainStandsIn) {
    auto queue = CountingQueue::make(3, 256, {256});
    ASSERT_TRUE(queue);
    queue->prime();
    PlanarList list(1, 256);
    for (int k = 0; k < 300; ++k) {
        uint32_t n = 256;
        VELKAudioBufferQueueCopyInto(queue.get(), list.list(), &n);
        ASSERT_EQ(n, 256u) << "pull " << k;
        ASSERT_EQ(list.channel(0)[0], float(256 * k)) << "pull " << k;
        queue->waitUntilWorkerIdle();
    }
    EXPECT_EQ(queue->refillsOfTheCurrentBuffer.load(), 0);
    queue->teardownWorkerThread();
}

TEST(VELKAudioBufferQueue, BaseClassAndStreamerRefuseWhatOnlySubclassesDo) {
    auto queue = VELKAudioBufferQueue::initWithBufferCount(2, 64, floatDescription(1));
    ASSERT_TRUE(queue);
    EXPECT_THROW(queue->prime(), PreconditionFailure);
    EXPECT_THROW(VELKAudioBufferQueue::initWithBufferCount(2, 64, nullptr), PreconditionFailure);
}

TEST(VELKAudioFileWriter, WritesExactlyTheFramesInOrder) {
    test::TempDir dir;
    const std::string path = dir.file("recorded.wav");
    auto file = WavRecordingFile::create(path, 2);
    ASSERT_TRUE(file);
    // 16 x 4096 frames hold the whole recording, so a worker starved by a
    // loaded machine delays the file but never makes the ring drop frames.
    auto writer = VELKAudioFileWriter::initWithBufferCount(16, 4096, floatDescription(2));
    ASSERT_TRUE(writer);
    writer->setAudioFile(file);
    writer->start();

    constexpr int64_t kFrames = 50001;
    // Odd chunk sizes, some larger than a buffer, while the worker writes
    // alongside; however the two threads interleave, the ring has room.
    const std::vector<uint32_t> chunks = {1, 511, 333, 5000, 512, 3, 997, 60};
    PlanarList source(2, 5000);
    int64_t written = 0;
    size_t chunk = 0;
    while (written < kFrames) {
        const uint32_t n = uint32_t(std::min<int64_t>(chunks[chunk++ % chunks.size()], kFrames - written));
        for (uint32_t i = 0; i < n; ++i) {
            source.channel(0)[i] = rampValue(written + i);
            source.channel(1)[i] = -rampValue(written + i);
        }
        VELKAudioBufferQueueCopyFrom(writer.get(), source.list(), n);
        written += n;
        std::this_thread::yield();
    }
    writer->stop(); // writes the partly filled buffer after the worker's
    EXPECT_EQ(writer->errorCount(), 0u);
    EXPECT_FALSE(writer->writeFailed());
    writer->teardownWorkerThread();
    file->closeFile();

    Error error;
    auto back = ExtAudioFile::openURL(path, &error);
    ASSERT_TRUE(back) << error.description();
    test::Planar got = test::readAll(*back);
    ASSERT_EQ(got[0].size(), size_t(kFrames));
    for (int64_t i = 0; i < kFrames; ++i) {
        ASSERT_EQ(got[0][size_t(i)], rampValue(i)) << i;
        ASSERT_EQ(got[1][size_t(i)], -rampValue(i)) << i;
    }
}

TEST(VELKAudioFileWriter, AFailingWriteOnTheWorkerIsLoggedAndStopsWriting) {
    LogCapture capture;
    test::TempDir dir;
    auto file = WavRecordingFile::create(dir.file("broken.wav"), 1);
    ASSERT_TRUE(file);
    auto writer = VELKAudioFileWriter::initWithBufferCount(3, 256, floatDescription(1));
    ASSERT_TRUE(writer);
    writer->setAudioFile(file);
    writer->start();
    file->closeFile();
    PlanarList source(1, 600);
    VELKAudioBufferQueueCopyFrom(writer.get(), source.list(), 600); // two full buffers go to the worker
    writer->stop();
    EXPECT_TRUE(writer->writeFailed());
    EXPECT_TRUE(capture.contains("(ERROR)"));
    EXPECT_TRUE(capture.contains("writing the recorded audio failed"));
    writer->teardownWorkerThread();
}
