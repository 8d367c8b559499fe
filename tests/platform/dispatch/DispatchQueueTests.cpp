#include "Patience.h"
#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/dispatch/Threads.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Precondition.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace orvo;
using namespace std::chrono_literals;

namespace {
// Generous bound for anything that waits on other threads: a loaded 2-core
// machine may be slow, but never this slow unless the code is wrong.
constexpr auto kPatience = orvo::test::kHangGuard;
} // namespace

TEST(SerialQueue, RunsBlocksOneAtATimeInSubmissionOrderPerProducer) {
    auto queue = DispatchQueue::makeSerial("test.serial");
    constexpr int kProducers = 4;
    constexpr int kPerProducer = 500;
    std::vector<std::pair<int, int>> seen; // (producer, index); only touched on the queue
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i) {
                auto record = [&, p, i] {
                    if (inside.fetch_add(1) != 0) overlapped = true;
                    seen.emplace_back(p, i);
                    inside.fetch_sub(1);
                };
                if (i % 50 == 0)
                    queue->sync(record); // sync blocks take their turn in the same order
                else
                    queue->async(record);
            }
        });
    }
    for (auto& t : producers) t.join();
    std::size_t count = 0;
    queue->sync([&] { count = seen.size(); });
    ASSERT_EQ(count, static_cast<std::size_t>(kProducers * kPerProducer));
    EXPECT_FALSE(overlapped);
    std::vector<int> next(kProducers, 0);
    for (auto [p, i] : seen) EXPECT_EQ(i, next[p]++) << "producer " << p;
}

TEST(SerialQueue, KnowsWhenItIsCurrentAndRefusesSyncOntoItself) {
    auto queue = DispatchQueue::makeSerial("test.current");
    EXPECT_FALSE(queue->isCurrent());
    bool inside = false;
    bool threw = false;
    LogCapture capture;
    queue->sync([&] {
        inside = queue->isCurrent() && DispatchQueue::current() == queue.get();
        try {
            queue->sync([] {});
        } catch (const PreconditionFailure&) {
            threw = true;
        }
    });
    EXPECT_TRUE(inside);
    EXPECT_TRUE(threw);
    // The queue still works after the refused call.
    EXPECT_EQ(queue->syncResult([] { return 42; }), 42);
}

TEST(ConcurrentQueue, RunsBlocksSideBySide) {
    // Two blocks that each wait for the other can only both finish if the
    // queue runs them at the same time.
    auto queue = DispatchQueue::makeConcurrent("test.concurrent");
    DispatchSemaphore a, b;
    std::atomic<int> met{0};
    DispatchGroup group;
    queue->async(group, [&] {
        a.signal();
        if (b.wait(kPatience)) ++met;
    });
    queue->async(group, [&] {
        b.signal();
        if (a.wait(kPatience)) ++met;
    });
    ASSERT_TRUE(group.wait(kPatience));
    EXPECT_EQ(met, 2);
}

TEST(ConcurrentQueue, BarrierNeverOverlapsOtherBlocksAndSplitsTheOrder) {
    auto queue = DispatchQueue::makeConcurrent("test.barrier");
    std::atomic<int> readers{0};
    std::atomic<bool> writing{false};
    std::atomic<int> violations{0};
    std::atomic<int> sequence{0};
    int value = 0; // written only by barriers, read by readers
    constexpr int kRounds = 40;
    constexpr int kReaders = 8;
    std::vector<int> readerRounds(kRounds * kReaders, -1);
    std::vector<int> barrierSeq(kRounds, -1);
    std::vector<int> readerSeq(kRounds * kReaders, -1);

    for (int round = 0; round < kRounds; ++round) {
        for (int r = 0; r < kReaders; ++r) {
            const int slot = round * kReaders + r;
            queue->async([&, slot] {
                readers.fetch_add(1);
                if (writing) ++violations;
                readerRounds[slot] = value; // what the reader saw
                readerSeq[slot] = sequence.fetch_add(1);
                std::this_thread::yield();
                readers.fetch_sub(1);
            });
        }
        auto write = [&, round] {
            writing = true;
            if (readers.load() != 0) ++violations;
            value = round + 1;
            barrierSeq[round] = sequence.fetch_add(1);
            std::this_thread::yield();
            if (readers.load() != 0) ++violations;
            writing = false;
        };
        if (round % 2)
            queue->barrierAsync(write);
        else
            queue->barrierSync(write);
    }
    queue->barrierSync([] {});
    EXPECT_EQ(violations, 0);
    for (int round = 0; round < kRounds; ++round) {
        for (int r = 0; r < kReaders; ++r) {
            const int slot = round * kReaders + r;
            // Readers queued after barrier `round - 1` and before barrier `round` see its value.
            EXPECT_EQ(readerRounds[slot], round);
            EXPECT_LT(readerSeq[slot], barrierSeq[round]);
            if (round > 0) {
                EXPECT_GT(readerSeq[slot], barrierSeq[round - 1]);
            }
        }
    }
}

TEST(GlobalQueue, WaitingBlocksDoNotStarveThePool) {
    // More blocks than worker threads wait for a block queued after them; the
    // pool must make room for it instead of deadlocking.
    auto queue = DispatchQueue::global(DispatchQoS::utility);
    const int waiters = 4 * processorCount() + 4;
    DispatchSemaphore gate;
    std::atomic<int> released{0};
    DispatchGroup group;
    for (int i = 0; i < waiters; ++i)
        queue->async(group, [&] {
            if (gate.wait(kPatience)) ++released;
        });
    queue->async(group, [&] {
        for (int i = 0; i < waiters; ++i) gate.signal();
    });
    ASSERT_TRUE(group.wait(kPatience + 5s));
    EXPECT_EQ(released, waiters);
}

TEST(DispatchQueue, ServesAsExecutorAndRunsDelayedWork) {
    auto queue = DispatchQueue::makeSerial("test.executor");
    Executor& executor = *queue;
    DispatchSemaphore done;
    bool ranOnQueue = false;
    executor.async([&] {
        ranOnQueue = queue->isCurrent();
        done.signal();
    });
    ASSERT_TRUE(done.wait(kPatience));
    EXPECT_TRUE(ranOnQueue);

    const auto before = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point ranAt;
    queue->asyncAfter(20ms, [&] {
        ranAt = std::chrono::steady_clock::now();
        done.signal();
    });
    ASSERT_TRUE(done.wait(kPatience));
    EXPECT_GE(ranAt - before, 20ms); // never early; how late depends on the machine
}

TEST(DedicatedQueue, RunsInOrderWhetherOrNotRealtimePriorityIsGranted) {
    LogCapture capture;
    auto queue = DispatchQueue::makeDedicated("test.rt", /*realtime=*/true);
    std::vector<int> order;
    for (int i = 0; i < 100; ++i) queue->async([&order, i] { order.push_back(i); });
    std::size_t count = queue->syncResult([&] { return order.size(); });
    EXPECT_EQ(count, 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
    // Asking for real-time priority on a plain thread is allowed to fail, quietly.
    std::thread([] { (void)setCurrentThreadRealtimePriority(); }).join();
    EXPECT_TRUE(capture.lines().empty());
}

// MARK: Main queue

class MainQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(isMainThread());
        mainQueue().runUntilIdle();
    }
    void TearDown() override {
        mainQueue().setDriver(nullptr);
        mainQueue().setClock(nullptr);
        mainQueue().runUntilIdle();
    }
};

TEST_F(MainQueueTest, AsyncFromOtherThreadsRunsInFifoOrderOnTheMainThread) {
    std::vector<int> order;
    bool allOnMain = true;
    std::thread poster([&] {
        for (int i = 0; i < 200; ++i)
            dispatchAsyncMain([&, i] {
                allOnMain = allOnMain && isMainThread() && mainQueue().isCurrent();
                order.push_back(i);
            });
    });
    ASSERT_TRUE(mainQueue().runUntil([&] { return order.size() == 200; }, kPatience));
    poster.join();
    EXPECT_TRUE(allOnMain);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
}

TEST_F(MainQueueTest, SyncFromAWorkerWaitsForTheDrivenMainThread) {
    std::atomic<int> phase{0};
    int valueSeenOnMain = 0;
    int mainValue = 7; // only touched on the main thread
    std::thread worker([&] {
        mainQueue().sync([&] {
            valueSeenOnMain = mainValue;
            mainValue = 8;
        });
        phase = 1; // the block has run when sync returns
    });
    ASSERT_TRUE(mainQueue().runUntil([&] { return phase.load() == 1; }, kPatience));
    worker.join();
    EXPECT_EQ(valueSeenOnMain, 7);
    EXPECT_EQ(mainValue, 8);
}

TEST_F(MainQueueTest, SyncOnTheMainThreadRunsInlineAndAsyncNeverDoes) {
    bool ran = false;
    mainQueue().sync([&] { ran = true; });
    EXPECT_TRUE(ran);

    std::vector<std::string> order;
    mainQueue().async([&] {
        order.push_back("first");
        mainQueue().async([&] { order.push_back("queued by first"); });
    });
    mainQueue().async([&] { order.push_back("second"); });
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(mainQueue().drain(), 2u); // a drain runs what was waiting when it began
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(mainQueue().runUntilIdle(), 1u);
    EXPECT_EQ(order.back(), "queued by first");
}

TEST_F(MainQueueTest, ReleaseAfterTheCurrentEventOutlivesTheCallThatDropsIt) {
    struct Owner {
        explicit Owner(bool* flag) : released(flag) {}
        ~Owner() { *released = true; }
        bool* released;
    };
    bool released = false;
    auto owner = std::make_shared<Owner>(&released);
    std::weak_ptr<Owner> weak = owner;
    mainQueue().async([&] {
        releaseAfterCurrentEvent(std::move(owner));
        EXPECT_FALSE(released); // still alive for the rest of this block
    });
    mainQueue().drain();
    EXPECT_FALSE(released);
    mainQueue().runUntilIdle();
    EXPECT_TRUE(released);
    EXPECT_TRUE(weak.expired());
    // A unique owner goes the same way.
    bool uniqueReleased = false;
    releaseAfterCurrentEvent(std::make_unique<Owner>(&uniqueReleased));
    EXPECT_FALSE(uniqueReleased);
    mainQueue().runUntilIdle();
    EXPECT_TRUE(uniqueReleased);
}

TEST_F(MainQueueTest, RunUntilGivesUpAfterTheTimeout) {
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(mainQueue().runUntil([] { return false; }, 10ms));
    EXPECT_GE(std::chrono::steady_clock::now() - before, 10ms) << "never before the timeout";
}

TEST_F(MainQueueTest, DriverIsWokenOncePerDrainAndDrainsOnTheMainThread) {
    struct CountingDriver : MainQueueDriver {
        std::atomic<int> wakeUps{0};
        void wakeUp() override { ++wakeUps; }
    } driver;
    mainQueue().setDriver(&driver);
    int ran = 0;
    std::thread poster([&] {
        for (int i = 0; i < 3; ++i) dispatchAsyncMain([&] { ++ran; });
    });
    poster.join();
    EXPECT_EQ(driver.wakeUps, 1); // coalesced until the event loop drains
    EXPECT_EQ(ran, 0);            // nothing runs until the driver drains
    EXPECT_EQ(mainQueue().drain(), 3u);
    EXPECT_EQ(ran, 3);
    // A block that queues another asks for another wake-up.
    dispatchAsyncMain([&] { dispatchAsyncMain([&] { ++ran; }); });
    EXPECT_EQ(driver.wakeUps, 2);
    mainQueue().drain();
    EXPECT_EQ(driver.wakeUps, 3);
    mainQueue().drain();
    EXPECT_EQ(ran, 4);
}

// A driver may go as soon as it is uninstalled: uninstalling waits for a
// wake-up another thread is making, never leaving that thread to call a
// driver that is gone.
TEST_F(MainQueueTest, UninstallingTheDriverWaitsForAWakeUpUnderWay) {
    struct HeldDriver : MainQueueDriver {
        std::atomic<bool> entered{false}, released{false}, inside{false};
        void wakeUp() override {
            inside = true;
            entered = true;
            while (!released) std::this_thread::yield();
            inside = false;
        }
    } driver;
    mainQueue().setDriver(&driver);
    std::thread poster([] { dispatchAsyncMain([] {}); });
    while (!driver.entered) std::this_thread::yield();
    std::atomic<bool> uninstalling{false};
    bool insideWhenUninstalled = true;
    std::thread owner([&] {
        uninstalling = true;
        mainQueue().setDriver(nullptr);
        insideWhenUninstalled = driver.inside;
    });
    while (!uninstalling) std::this_thread::yield();
    driver.released = true;
    owner.join();
    poster.join();
    EXPECT_FALSE(insideWhenUninstalled) << "the driver was uninstalled while it was being woken";
    mainQueue().runUntilIdle();
}

TEST_F(MainQueueTest, GroupNotifiesOnTheMainQueueWhenAllHaveLeft) {
    DispatchGroup group;
    auto workers = DispatchQueue::makeConcurrent("test.group");
    std::atomic<int> done{0};
    int doneWhenNotified = -1;
    for (int i = 0; i < 16; ++i) workers->async(group, [&] { ++done; });
    group.enter(); // one more participant, left from the test thread below
    group.notify(DispatchQueue::main(), [&] { doneWhenNotified = done.load(); });
    EXPECT_FALSE(group.wait(1ms)); // still entered
    mainQueue().runUntil([&] { return done.load() == 16; }, kPatience);
    mainQueue().runUntilIdle();
    EXPECT_EQ(doneWhenNotified, -1);
    group.leave();
    ASSERT_TRUE(mainQueue().runUntil([&] { return doneWhenNotified != -1; }, kPatience));
    EXPECT_EQ(doneWhenNotified, 16);
    EXPECT_TRUE(group.wait(0ms));
    // A notify on an empty group fires at once; an extra leave is refused.
    bool fired = false;
    group.notify(DispatchQueue::main(), [&] { fired = true; });
    mainQueue().runUntilIdle();
    EXPECT_TRUE(fired);
    LogCapture capture;
    EXPECT_THROW(group.leave(), PreconditionFailure);
}
