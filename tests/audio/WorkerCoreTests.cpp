// Worker-thread core: the lock-free stack, the owner-recording mutex and
// guard, the buffer worker's order and teardown, and creation failures.
#include "audio/VAtomicStack.h"
#include "audio/VAudioBufferQueueWorker.h"
#include "audio/VAudioNotificationQueueWorker.h"
#include "audio/VELKAudioBufferQueue.h"
#include "audio/VMutex.h"
#include "audio/VWorkerThread.h"
#include "StreamingSupport.h"
#include "Waits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace orvo;
using orvo::test::Gate;
using orvo::test::waitUntil;

namespace {

// The stack stores no nodes of its own. It links items through their own next field by way of the
// two functions below, so an item must outlive its time on the stack and can be on one list at a
// time.
struct Item {
    int id = 0;
    Item* next = nullptr;
};
void* itemNext(void* i) { return static_cast<Item*>(i)->next; }
void itemSetNext(void* i, void* n) { static_cast<Item*>(i)->next = static_cast<Item*>(n); }

} // namespace

TEST(VAtomicStack, PopAllReversedGivesOldestFirstAndPopAllNewestFirst) {
    VAtomicStack* stack = VAtomicStackCreate(itemNext, itemSetNext);
    ASSERT_NE(stack, nullptr);
    EXPECT_TRUE(VAtomicStackIsEmpty(stack));
    EXPECT_EQ(VAtomicStackPopAllReversed(stack), nullptr);
    Item items[4];
    // Ids go on as 0, 1, 2, 3, so 3 ends up on top. The reversed pop hands back a chain that
    // starts at 0, and the plain pop further down one that starts at 3.
    for (int i = 0; i < 4; ++i) {
        items[i].id = i;
        VAtomicStackPush(stack, &items[i]);
    }
    std::vector<int> order;
    for (auto* it = static_cast<Item*>(VAtomicStackPopAllReversed(stack)); it; it = it->next) order.push_back(it->id);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_TRUE(VAtomicStackIsEmpty(stack));

    // The items still carry the links of the first chain (0 to 1 to 2 to 3). Each push has to
    // overwrite next, or the second walk would not come out as 3, 2, 1, 0.
    for (auto& item : items) VAtomicStackPush(stack, &item);
    order.clear();
    for (auto* it = static_cast<Item*>(VAtomicStackPopAll(stack)); it; it = it->next) order.push_back(it->id);
    EXPECT_EQ(order, (std::vector<int>{3, 2, 1, 0}));

    // The atomic and non-atomic calls work on one and the same list: 2 comes off by one kind, 1 by
    // the other, and the third pop finds it empty. The non-atomic kind is allowed here because no
    // other thread uses the stack.
    VAtomicStackNonAtomicPush(stack, &items[1]);
    VAtomicStackNonAtomicPush(stack, &items[2]);
    EXPECT_EQ(static_cast<Item*>(VAtomicStackNonAtomicPop(stack))->id, 2);
    EXPECT_EQ(static_cast<Item*>(VAtomicStackPop(stack))->id, 1);
    EXPECT_EQ(VAtomicStackPop(stack), nullptr);
    VAtomicStackDestroy(stack);
}

TEST(VMutex, RelockByOwnerIsANoOpAndOneUnlockFreesIt) {
    VMutex* m = VMutexCreate("test");
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(VMutexIsFree(m));
    EXPECT_TRUE(VMutexLock(m));
    // False means "you already had it", not that locking failed. No depth is counted, so the
    // single unlock below frees the mutex although lock was called twice.
    EXPECT_FALSE(VMutexLock(m));
    EXPECT_TRUE(VMutexIsOwnedByCurrentThread(m));
    bool didLock = true;
    // The return value tells whether the caller holds the mutex now; didLock tells whether this
    // call took it, and so who has to unlock. The three cases are owner (true, false), busy
    // (false, false) and free (true, true).
    EXPECT_TRUE(VMutexTry(m, &didLock)); // owner
    EXPECT_FALSE(didLock);

    bool otherResult = true, otherDidLock = true;
    // The join comes before the results are read, so plain bools are enough to carry them between
    // the threads.
    std::thread([&] { otherResult = VMutexTry(m, &otherDidLock); }).join();
    EXPECT_FALSE(otherResult); // busy
    EXPECT_FALSE(otherDidLock);

    VMutexUnlock(m);
    EXPECT_TRUE(VMutexIsFree(m));
    std::thread([&] {
        otherResult = VMutexTry(m, &otherDidLock);
        // The unlock has to happen on this same thread, since the mutex records its owner and an
        // unlock by any other thread ends the program.
        if (otherDidLock) VMutexUnlock(m);
    }).join();
    EXPECT_TRUE(otherResult);
    EXPECT_TRUE(otherDidLock);
    VMutexDestroy(m);
}

TEST(VMutex, NestedGuardLockerLeavesTheGuardHeld) {
    VGuard* guard = VGuardCreate("guard");
    ASSERT_NE(guard, nullptr);
    VGuardLocker* outer = VGuardLockerCreate(guard);
    EXPECT_TRUE(outer->mDidLock);
    // The inner locker finds the guard already owned and notes that in mDidLock. Its destruction
    // therefore leaves the guard held, and the outer locker, which did lock, is the one that frees
    // it.
    VGuardLocker* inner = VGuardLockerCreate(guard);
    EXPECT_FALSE(inner->mDidLock);
    VGuardLockerDestroy(inner);
    EXPECT_TRUE(VMutexIsOwnedByCurrentThread(&guard->mMutex));
    VGuardLockerDestroy(outer);
    EXPECT_TRUE(VMutexIsFree(&guard->mMutex));
    VGuardDestroy(guard);
}

TEST(VMutexDeathTest, UnlockOrWaitByANonOwnerStopsTheProgram) {
    // In this style the child process runs the test binary afresh instead of going on from a bare
    // fork, which is unreliable once other tests have started threads in this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The last argument is matched against what the dying child prints to stderr, so the text of
    // the failed check is part of the expectation. Rewording that check breaks this test.
    EXPECT_DEATH(
        {
            VMutex* m = VMutexCreate("x");
            VMutexUnlock(m);
        },
        "false");
    EXPECT_DEATH(
        {
            VGuard* g = VGuardCreate("g");
            VGuardWait(g);
        },
        "pthread_equal");
}

// A frame range that claims more than the channel memory (a refill that set
// a wrong end frame) is never read past its memory on the render thread; the
// frames it claims beyond it come out as silence, not as stale list data.
TEST(VAudioBuffer, CopyIntoGivesSilenceWhereTheRangeOutrunsTheMemory) {
    VAudioBuffer* buffer = VAudioBufferCreate(16, 2);
    ASSERT_NE(buffer, nullptr);
    for (uint32_t c = 0; c < 2; ++c) {
        auto* data = static_cast<float*>(VAudioBufferAudioBufferList(buffer)->mBuffers[c].mData);
        // A sample is its frame index plus one, so frame 10 holds 11 and frame 15, the last, holds
        // 16. No stored sample is 0, which keeps silence distinguishable from data.
        for (int i = 0; i < 16; ++i) data[i] = float(i + 1);
    }
    VAudioBufferSetStartFrame(buffer, 10);
    VAudioBufferSetEndFrame(buffer, 20);
    test::PlanarList list(2, 12);
    for (uint32_t c = 0; c < 2; ++c) std::fill(list.channel(c).begin(), list.channel(c).end(), -1.0f);
    // Produced is both the offset to write at and the running total, and wanted counts down. From
    // 2 and 10 they go to 12 and 0. Source frames 10 to 15 land in places 2 to 7, the four claimed
    // frames beyond the memory become zeros in places 8 to 11, and places 0 and 1 keep their -1.
    uint32_t produced = 2, wanted = 10;
    EXPECT_TRUE(VAudioBufferCopyInto(buffer, list.list(), 4, &produced, &wanted));
    EXPECT_EQ(produced, 12u);
    EXPECT_EQ(wanted, 0u);
    for (uint32_t c = 0; c < 2; ++c)
        EXPECT_EQ(list.channel(c), (std::vector<float>{-1, -1, 11, 12, 13, 14, 15, 16, 0, 0, 0, 0})) << c;
    VAudioBufferDestroy(buffer);
}

TEST(VAudioBufferQueueWorker, ProcessesInHandOverOrderEvenWhenAllArriveBeforeItWakes) {
    VAudioBufferQueueWorker* worker = VAudioBufferQueueWorkerCreate();
    ASSERT_NE(worker, nullptr);
    Gate gate;
    std::mutex orderMutex;
    std::vector<int> order;
    auto record = [&](int id) {
        // The id is captured by value because it is a parameter of record and gone once record
        // returns. The vector and its mutex are captured by reference and outlive the worker.
        return [&, id](VQueueableAudioBuffer*) {
            std::lock_guard<std::mutex> lock(orderMutex);
            order.push_back(id);
        };
    };
    VQueueableAudioBuffer* blocker = VQueueableAudioBufferCreate([&](VQueueableAudioBuffer*) { gate.pass(); }, 16, 1);
    VQueueableAudioBuffer* buffers[3];
    for (int i = 0; i < 3; ++i) buffers[i] = VQueueableAudioBufferCreate(record(i), 16, 1);

    VAudioBufferQueueWorkerAddBuffer(worker, blocker);
    // Once the blocker's callback has arrived, the worker is stuck inside it and can take nothing
    // else. That makes certain that the three buffers pile up before it looks again.
    ASSERT_TRUE(gate.waitUntilArrived());
    for (auto* b : buffers) VAudioBufferQueueWorkerAddBuffer(worker, b);
    EXPECT_TRUE(VQueueableAudioBufferInProgress(buffers[0]));
    VAudioBufferQueueWorkerAddBuffer(worker, buffers[0]); // still pending: not linked twice
    gate.open();
    VAudioBufferQueueWorkerWaitUntilIdle(worker);
    {
        std::lock_guard<std::mutex> lock(orderMutex);
        // Buffer 0 was handed over twice but appears once, and the order is that of the hand-over
        // although a stack gives the newest first.
        EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    }
    // Stop does not end the worker: the buffer added right after it is still processed.
    VAudioBufferQueueWorkerStop(worker); // a wake with nothing to do
    VAudioBufferQueueWorkerAddBuffer(worker, buffers[1]);
    VAudioBufferQueueWorkerWaitUntilIdle(worker);
    EXPECT_FALSE(VQueueableAudioBufferInProgress(buffers[1]));
    {
        std::lock_guard<std::mutex> lock(orderMutex);
        EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 1}));
    }

    // The worker goes before the buffers. Until teardown has returned its thread may still be
    // using them, and their callbacks refer to the gate, mutex and vector of this function.
    VAudioBufferQueueWorkerTeardown(worker);
    VAudioBufferQueueWorkerDestroy(worker);
    VQueueableAudioBufferDestroy(blocker);
    for (auto* b : buffers) VQueueableAudioBufferDestroy(b);
}

TEST(VAudioBufferQueueWorker, TeardownLeavesPendingBuffersUnprocessedAndHappensOnce) {
    VAudioBufferQueueWorker* worker = VAudioBufferQueueWorkerCreate();
    ASSERT_NE(worker, nullptr);
    Gate gate;
    std::atomic<bool> callbackFinished{false};
    std::atomic<int> pendingRuns{0};
    VQueueableAudioBuffer* blocker = VQueueableAudioBufferCreate(
        [&](VQueueableAudioBuffer*) {
            gate.pass();
            // Set after the gate, so it marks the end of the callback and not just its arrival.
            callbackFinished = true;
        },
        16, 1);
    VQueueableAudioBuffer* pending = VQueueableAudioBufferCreate([&](VQueueableAudioBuffer*) { ++pendingRuns; }, 16, 1);
    VAudioBufferQueueWorkerAddBuffer(worker, blocker);
    ASSERT_TRUE(gate.waitUntilArrived());
    VAudioBufferQueueWorkerAddBuffer(worker, pending);
    EXPECT_FALSE(VAudioBufferQueueWorkerTeardownBegun(worker));

    std::atomic<bool> tornDown{false};
    bool callbackFinishedAtReturn = false;
    // Teardown waits for the callback in progress, and that callback waits for the gate this
    // thread opens. Called directly from here, it would never return.
    std::thread owner([&] {
        VAudioBufferQueueWorkerTeardown(worker);
        callbackFinishedAtReturn = callbackFinished.load();
        tornDown = true;
    });
    // The stop flag is up while the callback is still held: teardown cannot
    // have returned, and the worker must not take the pending buffer.
    ASSERT_TRUE(waitUntil([&] { return VAudioBufferQueueWorkerTeardownBegun(worker); }));
    EXPECT_FALSE(tornDown.load());
    gate.open();
    owner.join();
    EXPECT_TRUE(callbackFinishedAtReturn) << "teardown returned before the callback in progress had finished";
    EXPECT_EQ(pendingRuns.load(), 0);
    EXPECT_TRUE(VQueueableAudioBufferInProgress(pending)); // still the owner's
    VAudioBufferQueueWorkerTeardown(worker);               // second call returns at once
    EXPECT_TRUE(VAudioBufferQueueWorkerTeardownBegun(worker));
    VAudioBufferQueueWorkerDestroy(worker);
    VQueueableAudioBufferDestroy(blocker);
    VQueueableAudioBufferDestroy(pending);
}

TEST(VAudioBufferQueueWorker, WaitUntilIdleSleepsUntilEveryHandedOverBufferIsDone) {
    VAudioBufferQueueWorker* worker = VAudioBufferQueueWorkerCreate();
    ASSERT_NE(worker, nullptr);
    VAudioBufferQueueWorkerWaitUntilIdle(worker); // nothing handed over: at once
    Gate gate;
    std::atomic<int> runs{0};
    VQueueableAudioBuffer* blocker = VQueueableAudioBufferCreate([&](VQueueableAudioBuffer*) { gate.pass(); }, 16, 1);
    VQueueableAudioBuffer* after = VQueueableAudioBufferCreate([&](VQueueableAudioBuffer*) { ++runs; }, 16, 1);
    VAudioBufferQueueWorkerAddBuffer(worker, blocker);
    ASSERT_TRUE(gate.waitUntilArrived());
    VAudioBufferQueueWorkerAddBuffer(worker, after);

    // What the owner sees the moment the wait returns: both buffers
    // processed and handed back (both flags clear), however late the gate
    // opens relative to the wait.
    int runsAtIdle = -1;
    bool blockerBusyAtIdle = true, afterBusyAtIdle = true;
    std::thread owner([&] {
        VAudioBufferQueueWorkerWaitUntilIdle(worker);
        runsAtIdle = runs.load();
        blockerBusyAtIdle = VQueueableAudioBufferInProgress(blocker);
        afterBusyAtIdle = VQueueableAudioBufferInProgress(after);
    });
    gate.open();
    owner.join();
    EXPECT_EQ(runsAtIdle, 1);
    EXPECT_FALSE(blockerBusyAtIdle);
    EXPECT_FALSE(afterBusyAtIdle);

    // A buffer still pending at teardown is never processed: waiting for
    // idle afterwards returns instead of hanging.
    gate.reset();
    VAudioBufferQueueWorkerAddBuffer(worker, blocker);
    ASSERT_TRUE(gate.waitUntilArrived());
    VAudioBufferQueueWorkerAddBuffer(worker, after);
    std::thread closer([&] { VAudioBufferQueueWorkerTeardown(worker); });
    ASSERT_TRUE(waitUntil([&] { return VAudioBufferQueueWorkerTeardownBegun(worker); }));
    // The gate opens only after the teardown flag is seen. Opened earlier, the worker could still
    // take the second buffer, and runs would reach 2 instead of staying at 1.
    gate.open();
    closer.join();
    VAudioBufferQueueWorkerWaitUntilIdle(worker);
    EXPECT_EQ(runs.load(), 1);
    EXPECT_TRUE(VQueueableAudioBufferInProgress(after));
    VAudioBufferQueueWorkerDestroy(worker);
    VQueueableAudioBufferDestroy(blocker);
    VQueueableAudioBufferDestroy(after);
}

TEST(VAudioBufferQueueWorker, CreateThenTeardownNeverHangs) {
    // Many rounds vary who is first: the new thread reaching its wait, or the teardown asking it
    // to end. A request lost in between would leave the loop hanging.
    for (int i = 0; i < 1000; ++i) {
        VAudioBufferQueueWorker* worker = VAudioBufferQueueWorkerCreate();
        ASSERT_NE(worker, nullptr);
        VAudioBufferQueueWorkerTeardown(worker);
        VAudioBufferQueueWorkerDestroy(worker);
    }
}

TEST(VWorkerThread, FailedThreadStartMakesCreateReturnNull) {
    // The number is how many of the next thread starts are to fail. It is set again before each
    // creation, so that each one meets a failure of its own.
    VWorkerThreadFailNextStartsForTesting(1);
    EXPECT_EQ(VAudioBufferQueueWorkerCreate(), nullptr);
    VWorkerThreadFailNextStartsForTesting(1);
    EXPECT_EQ(VAudioNotificationQueueWorkerCreate(), nullptr);
    VWorkerThreadFailNextStartsForTesting(1);
    {
        LogCapture capture;
        EXPECT_EQ(VELKAudioFileReader::initWithBufferCount(2, 256, test::floatDescription(2)), nullptr);
        EXPECT_TRUE(capture.contains("could not start"));
    }
    // With no failure pending the very same call succeeds, which shows that the null above came
    // from the thread start and not from the arguments.
    VWorkerThreadFailNextStartsForTesting(0);
    EXPECT_NE(VELKAudioFileReader::initWithBufferCount(2, 256, test::floatDescription(2)), nullptr);
}
