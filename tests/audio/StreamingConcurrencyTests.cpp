// Streaming under concurrency (run under ThreadSanitizer too): hand-overs
// from several threads, a cut of the buffer being drained racing the copy,
// notification wakes racing the worker, repositioning
// while a thread drains the ring as the render thread does, and the end of
// the stream reaching the main queue exactly once.
#include "audio/VAudioBufferQueueWorker.h"
#include "audio/VAudioNotificationQueueWorker.h"
#include "audio/VELKAudioBufferQueue.h"
#include "StreamingSupport.h"
#include "platform/dispatch/DispatchQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <vector>

using namespace orvo;
using namespace orvo::test;

TEST(StreamingConcurrency, EveryHandOverFromSeveralThreadsIsProcessedExactlyOnce) {
    VAudioBufferQueueWorker* worker = VAudioBufferQueueWorkerCreate();
    ASSERT_NE(worker, nullptr);
    constexpr int kProducers = 4, kBuffersEach = 4, kHandOversEach = 25000;
    std::vector<std::unique_ptr<std::atomic<int>>> processed;
    std::vector<VQueueableAudioBuffer*> buffers;
    for (int i = 0; i < kProducers * kBuffersEach; ++i) {
        processed.push_back(std::make_unique<std::atomic<int>>(0));
        std::atomic<int>* counter = processed.back().get();
        buffers.push_back(VQueueableAudioBufferCreate([counter](VQueueableAudioBuffer*) { ++*counter; }, 8, 1));
    }
    std::vector<int> handedOver(buffers.size(), 0);
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&, p] {
            int done = 0;
            while (done < kHandOversEach)
                for (int b = 0; b < kBuffersEach && done < kHandOversEach; ++b) {
                    const size_t index = size_t(p * kBuffersEach + b);
                    if (VQueueableAudioBufferInProgress(buffers[index])) continue;
                    VAudioBufferQueueWorkerAddBuffer(worker, buffers[index]);
                    ++handedOver[index];
                    ++done;
                }
        });
    for (auto& t : producers) t.join();
    for (auto* b : buffers) ASSERT_TRUE(waitUntil([&] { return !VQueueableAudioBufferInProgress(b); }));
    int total = 0;
    for (size_t i = 0; i < buffers.size(); ++i) {
        EXPECT_EQ(processed[i]->load(), handedOver[i]) << "buffer " << i;
        total += processed[i]->load();
    }
    EXPECT_EQ(total, kProducers * kHandOversEach);
    VAudioBufferQueueWorkerTeardown(worker);
    VAudioBufferQueueWorkerDestroy(worker);
    for (auto* b : buffers) VQueueableAudioBufferDestroy(b);
}

// The owner cuts the end of a buffer short while a thread drains it in
// pulls, at a frame just ahead of the drain's (within one pull, so a copy
// under way often crosses it). A cut is all or nothing: accepted, the drain
// hands out exactly the frames before it and then finds the buffer drained;
// refused (the drain had passed it), the buffer drains whole. Never a frame
// from beyond an accepted cut, never a gap.
TEST(StreamingConcurrency, ACutOfTheBufferBeingDrainedHoldsForACopyUnderWay) {
    constexpr uint32_t kFrames = 4096, kPull = 64;
    VAudioBuffer* buffer = VAudioBufferCreate(kFrames, 1);
    ASSERT_NE(buffer, nullptr);
    auto* samples = static_cast<float*>(VAudioBufferAudioBufferList(buffer)->mBuffers[0].mData);
    for (uint32_t i = 0; i < kFrames; ++i) samples[i] = float(i);
    std::mt19937 random(11);
    for (int round = 0; round < 400; ++round) {
        VAudioBufferSetEmpty(buffer);
        VAudioBufferSetEndFrame(buffer, kFrames);
        std::vector<float> out(kFrames + kPull, -1.0f);
        uint32_t produced = 0;
        std::thread drain([&] {
            AudioBufferList list{};
            list.mNumberBuffers = 1;
            bool drained = false;
            while (!drained) {
                list.mBuffers[0] = {1, uint32_t((out.size() - produced) * sizeof(float)), out.data() + produced};
                uint32_t placed = 0, wanted = kPull;
                drained = VAudioBufferCopyInto(buffer, &list, sizeof(float), &placed, &wanted);
                produced += placed;
            }
        });
        // The cut comes once the drain has reached a frame chosen at random.
        const uint32_t reached = uint32_t(random() % (kFrames - 2 * kPull));
        while (VAudioBufferStartFrame(buffer) < reached) std::this_thread::yield();
        const uint32_t cut = std::min(VAudioBufferStartFrame(buffer) + uint32_t(random() % (2 * kPull)), kFrames - 1);
        const bool cutHeld = VAudioBufferCutEnd(buffer, cut);
        drain.join();
        const uint32_t expected = cutHeld ? cut : kFrames;
        ASSERT_EQ(produced, expected) << "round " << round << (cutHeld ? ": cut accepted" : ": cut refused");
        int wrong = 0;
        for (uint32_t i = 0; i < produced; ++i) wrong += out[i] == float(i) ? 0 : 1;
        ASSERT_EQ(wrong, 0) << "round " << round << ": frames out of place";
    }
    VAudioBufferDestroy(buffer);
}

TEST(StreamingConcurrency, APostRacingTheEndOfABatchIsDeliveredWithoutAnotherWake) {
    VAudioNotificationQueueWorker* worker = VAudioNotificationQueueWorkerCreate();
    ASSERT_NE(worker, nullptr);
    std::atomic<int> runs{0};
    VQueueableAudioNotification* a = VQueueableAudioNotificationCreate([&](VQueueableAudioNotification*) { ++runs; });
    VQueueableAudioNotification* b = VQueueableAudioNotificationCreate([&](VQueueableAudioNotification*) { ++runs; });
    std::thread poster([&] {
        for (int i = 0; i < 10000; ++i) {
            VQueueableAudioNotification* n = (i % 2) ? a : b;
            VAudioNotificationQueueWorkerAddNotification(worker, n);
            // A lost wake would leave the flag set until the time-out.
            if (!waitUntil([&] { return !VQueueableAudioNotificationInProgress(n); })) {
                ADD_FAILURE() << "notification " << i << " never ran";
                return;
            }
        }
    });
    poster.join();
    EXPECT_EQ(runs.load(), 10000);
    VAudioNotificationQueueWorkerTeardown(worker);
    VAudioNotificationQueueWorkerDestroy(worker);
    VQueueableAudioNotificationDestroy(a);
    VQueueableAudioNotificationDestroy(b);
}

class StreamingFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        mPath = mDir.file("ramp.wav");
        std::string why;
        ASSERT_TRUE(writeRamp(mPath, kFrames, &why)) << why;
    }
    std::shared_ptr<VELKAudioFileReader> makeReader(uint32_t count, uint32_t frames) {
        auto file = VELKExtendedAudioFile::initForPlaybackWithFilename(mPath);
        EXPECT_TRUE(file);
        auto reader = VELKAudioFileReader::initWithBufferCount(count, frames, file->streamDescription());
        EXPECT_TRUE(reader);
        reader->setAudioFile(file);
        return reader;
    }
    static constexpr int64_t kFrames = 100000;
    test::TempDir mDir;
    std::string mPath;
};

// A drain thread pulls continuously while the owner repositions the running
// reader again and again. Every pull is a run of consecutive file frames
// that starts at the frame the drain names for it; every jump lands on a
// reposition target, in order; and the first pull that starts after
// setCurrentFrame has returned continues the run that began at the new
// target: no frame of the old position arrives after it.
TEST_F(StreamingFileTest, RepositioningWhileTheRenderThreadDrainsDeliversOnlyTheNewPosition) {
    auto reader = makeReader(4, 1024); // small blocks keep the worker busy
    reader->start();
    constexpr int kRepositions = 300;
    std::vector<int64_t> targets(kRepositions + 1, 0);
    for (int g = 1; g <= kRepositions; ++g) targets[size_t(g)] = ((g % 2) ? 60000 : 5000) + g * 7;

    struct Chunk {
        int generation;
        int64_t first;
        uint32_t count;
    };
    std::vector<Chunk> chunks;
    chunks.reserve(1 << 20);
    std::atomic<int> generation{0};
    std::atomic<int> generationSeen{0};
    std::atomic<bool> stop{false};
    std::atomic<long> badPulls{0};
    std::atomic<long> misnamedPulls{0};
    std::thread render([&] {
        PlanarList list(2, 256);
        while (!stop.load(std::memory_order_acquire)) {
            const int g = generation.load(std::memory_order_acquire);
            uint32_t n = 256;
            int64_t named = -1;
            VELKAudioFileReaderCopyInto(reader.get(), list.list(), &n, &named, nullptr);
            if (n > 0) {
                const int64_t first = rampFrame(list.channel(0)[0]);
                if (named != first) ++misnamedPulls;
                for (uint32_t i = 0; i < n; ++i)
                    if (rampFrame(list.channel(0)[i]) != first + i || list.channel(1)[i] != -list.channel(0)[i])
                        ++badPulls;
                if (chunks.size() < chunks.capacity()) chunks.push_back({g, first, n});
                generationSeen.store(g, std::memory_order_release);
            }
            std::this_thread::yield();
        }
    });
    std::mt19937 random(7);
    int reached = 0;
    for (int g = 1; g <= kRepositions; ++g) {
        reader->setCurrentFrame(targets[size_t(g)]);
        generation.store(g, std::memory_order_release);
        if (!waitUntil([&] { return generationSeen.load(std::memory_order_acquire) >= g; })) break;
        reached = g;
        // Vary the interleaving by a count of idle turns, not by a time.
        for (volatile uint32_t spin = uint32_t(random() % 4000); spin > 0; spin = spin - 1) {
        }
    }
    stop = true;
    render.join();
    EXPECT_EQ(reached, kRepositions);
    EXPECT_EQ(badPulls.load(), 0);
    EXPECT_EQ(misnamedPulls.load(), 0) << "pulls whose named first frame is not the first frame copied";

    int lastTarget = 0;
    int64_t runStart = 0, expectedNext = 0;
    int firstOfGeneration = 0;
    for (const Chunk& c : chunks) {
        if (c.first != expectedNext) {
            int k = lastTarget + 1;
            while (k <= kRepositions && targets[size_t(k)] != c.first) ++k;
            ASSERT_LE(k, kRepositions) << "jump to " << c.first << " is no reposition target";
            lastTarget = k;
            runStart = c.first;
        }
        if (c.generation > firstOfGeneration) {
            ASSERT_EQ(runStart, targets[size_t(c.generation)]) << "generation " << c.generation;
            firstOfGeneration = c.generation;
        }
        expectedNext = c.first + c.count;
    }
    reader->stop();
    reader->teardownWorkerThread();
}

// The render thread posts the end-of-stream notification when the flag turns
// true; the callback passes it to the main queue. Once per end, also after a
// restart.
TEST_F(StreamingFileTest, EndOfStreamIsPostedExactlyOnceOnTheMainQueue) {
    auto reader = makeReader(4, 4096);
    reader->setCurrentFrame(kFrames - 10000);
    reader->start();
    VAudioNotificationQueueWorker* worker = VAudioNotificationQueueWorkerCreate();
    ASSERT_NE(worker, nullptr);
    int ends = 0; // main thread only
    VQueueableAudioNotification* endOfStream = VQueueableAudioNotificationCreate(
        [&ends](VQueueableAudioNotification*) { DispatchQueue::main()->async([&ends] { ++ends; }); });
    VAudioNotificationQueueWorkerStart(worker);

    std::atomic<bool> stop{false};
    std::atomic<int64_t> drained{0};
    std::atomic<long> cycles{0};
    std::thread render([&] {
        PlanarList list(2, 512);
        bool wasAtEnd = false;
        while (!stop.load(std::memory_order_acquire)) {
            uint32_t n = 512;
            VELKAudioBufferQueueCopyInto(reader.get(), list.list(), &n);
            drained.fetch_add(n, std::memory_order_relaxed);
            const bool atEnd = VELKAudioBufferQueueReachedEndOfStream(reader.get());
            if (atEnd && !wasAtEnd) VAudioNotificationQueueWorkerAddNotification(worker, endOfStream);
            wasAtEnd = atEnd;
            cycles.fetch_add(1, std::memory_order_release);
            std::this_thread::yield();
        }
    });
    const auto main = DispatchQueue::main();
    // No second notice: checked once the render thread has run many more
    // cycles at the end, the worker has passed on all it was given and the
    // main queue has run everything.
    auto expectNoFurtherNotice = [&](int expected) {
        const long seen = cycles.load(std::memory_order_acquire);
        ASSERT_TRUE(waitUntil([&] { return cycles.load(std::memory_order_acquire) >= seen + 200; }));
        ASSERT_TRUE(waitUntil([&] { return !VQueueableAudioNotificationInProgress(endOfStream); }));
        main->runUntilIdle();
        EXPECT_EQ(ends, expected);
    };
    EXPECT_TRUE(main->runUntil([&] { return ends == 1; }, kHangGuard));
    expectNoFurtherNotice(1);
    EXPECT_EQ(drained.load(), 10000);

    reader->setCurrentFrame(kFrames - 3000); // restart while the drain runs
    EXPECT_TRUE(main->runUntil([&] { return ends == 2; }, kHangGuard));
    expectNoFurtherNotice(2);
    EXPECT_EQ(drained.load(), 13000);

    stop = true;
    render.join();
    reader->stop();
    reader->teardownWorkerThread();
    VAudioNotificationQueueWorkerStop(worker);
    VAudioNotificationQueueWorkerTeardown(worker);
    VAudioNotificationQueueWorkerDestroy(worker);
    VQueueableAudioNotificationDestroy(endOfStream);
    main->runUntilIdle();
}
