// Notification worker: callbacks on the worker thread in posting order,
// wakes that are never lost, teardown, and posts of a notification still in
// progress.
#include "audio/VAudioNotificationQueueWorker.h"

#include "Waits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace orvo;
using orvo::test::Gate;
using orvo::test::waitUntil;

namespace {

// The tests wait on this straight after a post, so it relies on a post marking the notification as
// in progress before it returns; otherwise the wait would end before the callback had run.
bool finished(const VQueueableAudioNotification* n) { return !VQueueableAudioNotificationInProgress(n); }

} // namespace

TEST(VAudioNotificationQueueWorker, RunsCallbacksOnItsThreadInPostingOrder) {
    VAudioNotificationQueueWorker* worker = VAudioNotificationQueueWorkerCreate();
    ASSERT_NE(worker, nullptr);
    VAudioNotificationQueueWorkerStart(worker);
    // The gate holds the worker inside the first callback until both a and b have been posted, so
    // the order check covers two notifications pending together rather than two that ran one at a
    // time.
    Gate gate;
    VQueueableAudioNotification* first = VQueueableAudioNotificationCreate([&](VQueueableAudioNotification*) { gate.pass(); });
    std::mutex m;
    std::vector<int> order;
    std::thread::id callbackThread;
    auto make = [&](int id) {
        // The id is captured by value because the parameter is gone once make returns; the rest is
        // captured by reference and outlives the worker's teardown.
        return VQueueableAudioNotificationCreate([&, id](VQueueableAudioNotification*) {
            std::lock_guard<std::mutex> lock(m);
            order.push_back(id);
            callbackThread = std::this_thread::get_id();
        });
    };
    VQueueableAudioNotification* a = make(1);
    VQueueableAudioNotification* b = make(2);

    VAudioNotificationQueueWorkerAddNotification(worker, first);
    ASSERT_TRUE(gate.waitUntilArrived());
    VAudioNotificationQueueWorkerAddNotification(worker, a);
    VAudioNotificationQueueWorkerAddNotification(worker, b);
    gate.open();
    // Waiting for b is enough: with posting order kept, a has run by then, which the check on a
    // below confirms.
    ASSERT_TRUE(waitUntil([&] { return finished(b); }));
    {
        std::lock_guard<std::mutex> lock(m);
        EXPECT_EQ(order, (std::vector<int>{1, 2}));
        EXPECT_NE(callbackThread, std::this_thread::get_id());
    }
    EXPECT_TRUE(finished(a));

    // A Stop with nothing pending leaves the worker running: a later post
    // runs whether the worker takes the Stop's wake before the post lands or
    // together with it (repeated so that both orders occur).
    for (int round = 0; round < 100; ++round) {
        VAudioNotificationQueueWorkerStop(worker);
        VAudioNotificationQueueWorkerAddNotification(worker, a);
        // Waiting here also keeps the count exact, since a post made while a is still in progress
        // would be dropped and the round would add nothing.
        ASSERT_TRUE(waitUntil([&] { return finished(a); })) << "round " << round;
    }
    {
        std::lock_guard<std::mutex> lock(m);
        // Two entries from the first part plus 100 rounds give 102; a accounts for 1 + 100 = 101
        // of them.
        EXPECT_EQ(order.size(), 102u);
        EXPECT_EQ(std::count(order.begin(), order.end(), 1), 101);
    }
    VAudioNotificationQueueWorkerTeardown(worker);
    VAudioNotificationQueueWorkerDestroy(worker);
    // The notifications go after the worker, because until teardown returns its thread may still
    // be running or holding one of them.
    for (auto* n : {first, a, b}) VQueueableAudioNotificationDestroy(n);
}

TEST(VAudioNotificationQueueWorker, APostWhileInProgressIsDroppedNotLinkedTwice) {
    VAudioNotificationQueueWorker* worker = VAudioNotificationQueueWorkerCreate();
    ASSERT_NE(worker, nullptr);
    Gate gate;
    std::atomic<int> runs{0};
    // The count rises before the gate, so arrival at the gate implies runs is 1. The gate stays
    // open once opened, which lets the second run at the end pass straight through.
    VQueueableAudioNotification* n = VQueueableAudioNotificationCreate([&](VQueueableAudioNotification*) {
        ++runs;
        gate.pass();
    });
    // A value of -1 would mean that the marker never ran. The plain int is written on the worker
    // thread and read after the marker is seen to have finished.
    int runsBeforeMarker = -1;
    VQueueableAudioNotification* marker =
        VQueueableAudioNotificationCreate([&](VQueueableAudioNotification*) { runsBeforeMarker = runs.load(); });
    // There is no Start call in this test: a post to a newly created worker is enough to get the
    // callback run.
    VAudioNotificationQueueWorkerAddNotification(worker, n);
    ASSERT_TRUE(gate.waitUntilArrived());
    for (int i = 0; i < 100; ++i) VAudioNotificationQueueWorkerAddNotification(worker, n);
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return finished(n); }));
    // Callbacks run in posting order: a post that had been queued would
    // have run before the marker posted after it.
    VAudioNotificationQueueWorkerAddNotification(worker, marker);
    ASSERT_TRUE(waitUntil([&] { return finished(marker); }));
    // Had one of the 100 posts made at the gate been queued, the marker would have seen 2 or more.
    EXPECT_EQ(runsBeforeMarker, 1);
    VAudioNotificationQueueWorkerAddNotification(worker, n); // idle again: runs again
    // This wait can end while the callback is still on its way out, as the count rises first; the
    // teardown below waits for it before n is destroyed.
    ASSERT_TRUE(waitUntil([&] { return runs.load() == 2; }));
    VAudioNotificationQueueWorkerTeardown(worker);
    VAudioNotificationQueueWorkerDestroy(worker);
    VQueueableAudioNotificationDestroy(n);
    VQueueableAudioNotificationDestroy(marker);
}

TEST(VAudioNotificationQueueWorker, TeardownWaitsForTheCallbackInProgressAndDropsPendingOnes) {
    VAudioNotificationQueueWorker* worker = VAudioNotificationQueueWorkerCreate();
    ASSERT_NE(worker, nullptr);
    Gate gate;
    std::atomic<bool> callbackFinished{false};
    VQueueableAudioNotification* first = VQueueableAudioNotificationCreate([&](VQueueableAudioNotification*) {
        gate.pass();
        callbackFinished = true;
    });
    std::atomic<int> pendingRuns{0};
    VQueueableAudioNotification* pending =
        VQueueableAudioNotificationCreate([&](VQueueableAudioNotification*) { ++pendingRuns; });
    VAudioNotificationQueueWorkerAddNotification(worker, first);
    ASSERT_TRUE(gate.waitUntilArrived());
    VAudioNotificationQueueWorkerAddNotification(worker, pending);
    EXPECT_FALSE(VAudioNotificationQueueWorkerTeardownBegun(worker));
    std::atomic<bool> done{false};
    bool callbackFinishedAtReturn = false;
    // Teardown needs a thread of its own: it blocks until the callback ends, and the callback ends
    // only after this thread opens the gate, so calling it here would deadlock.
    std::thread owner([&] {
        VAudioNotificationQueueWorkerTeardown(worker);
        // The flag is sampled directly after Teardown returns and before done is set; a check made
        // later on the test thread could pass even if teardown had returned too early. The join
        // makes the plain bool readable.
        callbackFinishedAtReturn = callbackFinished.load();
        done = true;
    });
    // The stop flag is up while the callback is still held: teardown cannot
    // have returned, and the pending notification must not be taken.
    ASSERT_TRUE(waitUntil([&] { return VAudioNotificationQueueWorkerTeardownBegun(worker); }));
    EXPECT_FALSE(done.load());
    gate.open();
    owner.join();
    EXPECT_TRUE(callbackFinishedAtReturn) << "teardown returned before the callback in progress had finished";
    EXPECT_EQ(pendingRuns.load(), 0);
    VAudioNotificationQueueWorkerTeardown(worker); // once only
    VAudioNotificationQueueWorkerDestroy(worker);
    VQueueableAudioNotificationDestroy(first);
    VQueueableAudioNotificationDestroy(pending);
}

// Teardown here races with the start of the worker thread, and the many rounds vary where the two
// meet. A lost wake would show as a test that does not end, since nothing here times out.
TEST(VAudioNotificationQueueWorker, TeardownRightAfterCreateNeverHangs) {
    for (int i = 0; i < 1000; ++i) {
        VAudioNotificationQueueWorker* worker = VAudioNotificationQueueWorkerCreate();
        ASSERT_NE(worker, nullptr);
        VAudioNotificationQueueWorkerTeardown(worker);
        VAudioNotificationQueueWorkerDestroy(worker);
    }
}
