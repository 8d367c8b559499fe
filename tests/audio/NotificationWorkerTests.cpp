// Notification worker: callbacks on the worker thread in posting order,
// wakes that are never lost, teardown, and posts of a notification still in
// progress.
#include "audio/VAudioNotificationQueueWorker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace orvo;
using namespace std::chrono_literals;

namespace {

template <class Pred> bool waitUntil(Pred pred, std::chrono::milliseconds limit = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(100us);
    }
    return true;
}

struct Blocker {
    std::atomic<bool> open{false};
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};
};

VQueueableAudioNotification* blocking(Blocker& b) {
    return VQueueableAudioNotificationCreate([&b](VQueueableAudioNotification*) {
        b.entered = true;
        while (!b.open.load()) std::this_thread::sleep_for(50us);
        b.finished = true;
    });
}

} // namespace

TEST(VAudioNotificationQueueWorker, RunsCallbacksOnItsThreadInPostingOrder) {
    VAudioNotificationQueueWorker* worker = VAudioNotificationQueueWorkerCreate();
    ASSERT_NE(worker, nullptr);
    VAudioNotificationQueueWorkerStart(worker);
    Blocker blocker;
    VQueueableAudioNotification* first = blocking(blocker);
    std::mutex m;
    std::vector<int> order;
    std::thread::id callbackThread;
    auto make = [&](int id) {
        return VQueueableAudioNotificationCreate([&, id](VQueueableAudioNotification*) {
            std::lock_guard<std::mutex> lock(m);
            order.push_back(id);
            callbackThread = std::this_thread::get_id();
        });
    };
    VQueueableAudioNotification* a = make(1);
    VQueueableAudioNotification* b = make(2);

    VAudioNotificationQueueWorkerAddNotification(worker, first);
    ASSERT_TRUE(waitUntil([&] { return blocker.entered.load(); }));
    VAudioNotificationQueueWorkerAddNotification(worker, a);
    VAudioNotificationQueueWorkerAddNotification(worker, b);
    blocker.open = true;
    ASSERT_TRUE(waitUntil([&] { return !VQueueableAudioNotificationInProgress(b); }));
    {
        std::lock_guard<std::mutex> lock(m);
        EXPECT_EQ(order, (std::vector<int>{1, 2}));
        EXPECT_NE(callbackThread, std::this_thread::get_id());
    }
    EXPECT_FALSE(VQueueableAudioNotificationInProgress(a));

    // A Stop with nothing pending: the worker sleeps again and later posts run.
    VAudioNotificationQueueWorkerStop(worker);
    std::this_thread::sleep_for(5ms);
    VAudioNotificationQueueWorkerAddNotification(worker, a);
    ASSERT_TRUE(waitUntil([&] { return !VQueueableAudioNotificationInProgress(a); }));
    {
        std::lock_guard<std::mutex> lock(m);
        EXPECT_EQ(order, (std::vector<int>{1, 2, 1}));
    }
    VAudioNotificationQueueWorkerTeardown(worker);
    VAudioNotificationQueueWorkerDestroy(worker);
    for (auto* n : {first, a, b}) VQueueableAudioNotificationDestroy(n);
}

TEST(VAudioNotificationQueueWorker, APostWhileInProgressIsDroppedNotLinkedTwice) {
    VAudioNotificationQueueWorker* worker = VAudioNotificationQueueWorkerCreate();
    ASSERT_NE(worker, nullptr);
    Blocker blocker;
    std::atomic<int> runs{0};
    VQueueableAudioNotification* n = VQueueableAudioNotificationCreate([&](VQueueableAudioNotification*) {
        ++runs;
        blocker.entered = true;
        while (!blocker.open.load()) std::this_thread::sleep_for(50us);
    });
    VAudioNotificationQueueWorkerAddNotification(worker, n);
    ASSERT_TRUE(waitUntil([&] { return blocker.entered.load(); }));
    for (int i = 0; i < 100; ++i) VAudioNotificationQueueWorkerAddNotification(worker, n);
    blocker.open = true;
    ASSERT_TRUE(waitUntil([&] { return !VQueueableAudioNotificationInProgress(n); }));
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(runs.load(), 1);
    VAudioNotificationQueueWorkerAddNotification(worker, n); // idle again: runs again
    ASSERT_TRUE(waitUntil([&] { return runs.load() == 2; }));
    VAudioNotificationQueueWorkerTeardown(worker);
    VAudioNotificationQueueWorkerDestroy(worker);
    VQueueableAudioNotificationDestroy(n);
}

TEST(VAudioNotificationQueueWorker, TeardownWaitsForTheCallbackInProgressAndDropsPendingOnes) {
    VAudioNotificationQueueWorker* worker = VAudioNotificationQueueWorkerCreate();
    ASSERT_NE(worker, nullptr);
    Blocker blocker;
    VQueueableAudioNotification* first = blocking(blocker);
    std::atomic<int> pendingRuns{0};
    VQueueableAudioNotification* pending =
        VQueueableAudioNotificationCreate([&](VQueueableAudioNotification*) { ++pendingRuns; });
    VAudioNotificationQueueWorkerAddNotification(worker, first);
    ASSERT_TRUE(waitUntil([&] { return blocker.entered.load(); }));
    VAudioNotificationQueueWorkerAddNotification(worker, pending);
    std::atomic<bool> done{false};
    std::thread owner([&] {
        VAudioNotificationQueueWorkerTeardown(worker);
        done = true;
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(done.load());
    blocker.open = true;
    owner.join();
    EXPECT_TRUE(blocker.finished.load());
    EXPECT_EQ(pendingRuns.load(), 0);
    VAudioNotificationQueueWorkerTeardown(worker); // once only
    VAudioNotificationQueueWorkerDestroy(worker);
    VQueueableAudioNotificationDestroy(first);
    VQueueableAudioNotificationDestroy(pending);
}

TEST(VAudioNotificationQueueWorker, TeardownRightAfterCreateNeverHangs) {
    for (int i = 0; i < 1000; ++i) {
        VAudioNotificationQueueWorker* worker = VAudioNotificationQueueWorkerCreate();
        ASSERT_NE(worker, nullptr);
        VAudioNotificationQueueWorkerTeardown(worker);
        VAudioNotificationQueueWorkerDestroy(worker);
    }
}
