/*
 * Delivers posted notifications on one worker thread, in posting order. A post sets the item's
 * in-progress flag, pushes it on a lock-free stack and signals the semaphore; the worker takes the
 * whole chain, runs each callback with a guard locker alive and clears the flag, after which the
 * item can be posted again. Teardown stops the loop and waits for its exit mark, and items still
 * queued then keep their flag set and are not freed here.
 */
#include "audio/VAudioNotificationQueueWorker.h"

#include "audio/VAtomicStack.h"
#include "audio/VMutex.h"
#include "audio/VWorkerThread.h"
#include "platform/dispatch/DispatchSemaphore.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>

namespace orvo {

struct OpaqueVQueueableAudioNotification {
    VQueueableAudioNotificationCallback mProcessingBlock;
    // While this is set by a post, mNext belongs to the queue; changing the link or destroying the
    // item then would break the chain.
    std::atomic<bool> mInProgress{false};
    OpaqueVQueueableAudioNotification* mNext = nullptr;
};

// Wakes go through a counting semaphore, not a bare condition signal: a post
// or a teardown that arrives while the worker is busy or about to sleep is
// kept as a count, so no wake is lost and posting stays lock-free.
struct OpaqueVAudioNotificationQueueWorker {
    std::atomic<int32_t> mStop{0};
    VGuard mGuard;
    DispatchSemaphore mWake{0};
    VAtomicStack mPending;
    std::mutex mExitMutex;
    std::condition_variable mExitCondition;
    // Written under mExitMutex and never reset, so a teardown that starts waiting after the exit
    // does not sleep.
    std::atomic<int32_t> mExited{0};
};

namespace {

void* notificationNext(void* item) { return static_cast<VQueueableAudioNotification*>(item)->mNext; }
void setNotificationNext(void* item, void* next) {
    static_cast<VQueueableAudioNotification*>(item)->mNext = static_cast<VQueueableAudioNotification*>(next);
}

void notificationWorkerLoop(void* raw) {
    auto* self = static_cast<VAudioNotificationQueueWorker*>(raw);
    while (self->mStop.load(std::memory_order_acquire) == 0) {
        self->mWake.wait();
        // Created after the wait, so no locker exists while the thread sleeps; it then spans all
        // batches taken in this wake.
        VGuardLocker* locker = VGuardLockerCreate(&self->mGuard);
        // Looks again after each batch for items posted meanwhile. The stop flag is read between
        // batches only, so a chain already taken is finished even during teardown.
        while (self->mStop.load(std::memory_order_acquire) == 0 && !VAtomicStackIsEmpty(&self->mPending)) {
            auto* item = static_cast<VQueueableAudioNotification*>(VAtomicStackPopAllReversed(&self->mPending));
            while (item) {
                // Read before the flag clears: a new post may overwrite mNext from then on and
                // would lead this loop into another chain.
                VQueueableAudioNotification* next = item->mNext;
                if (item->mProcessingBlock) item->mProcessingBlock(item);
                // This write follows the callback, so a callback must not destroy its own
                // notification. Posting the same item from inside its callback has no effect,
                // because the flag is still set.
                item->mInProgress.store(false, std::memory_order_release);
                item = next;
            }
        }
        VGuardLockerDestroy(locker);
    }
    // The owner cannot return from its wait until this lock is released, so the record outlives
    // the notify call.
    std::lock_guard<std::mutex> lock(self->mExitMutex);
    self->mExited.fetch_add(1, std::memory_order_acq_rel);
    self->mExitCondition.notify_all();
}

} // namespace

VAudioNotificationQueueWorker* VAudioNotificationQueueWorkerCreate() {
    auto* worker = new (std::nothrow) VAudioNotificationQueueWorker{};
    if (!worker) return nullptr;
    VAtomicStackInitialize(&worker->mPending, notificationNext, setNotificationNext);
    // The guard must be ready before the thread starts, since the loop uses it on its first wake.
    if (!VGuardInitialize(&worker->mGuard, kVAudioNotificationWorkerGuardName)) {
        delete worker;
        return nullptr;
    }
    if (!VWorkerThreadStartDetached(notificationWorkerLoop, worker, "VELK notify")) {
        // Undone by hand because no thread runs here: Destroy would wait for an exit mark that
        // nobody sets.
        VGuardDealloc(&worker->mGuard);
        delete worker;
        return nullptr;
    }
    return worker;
}

void VAudioNotificationQueueWorkerStart(VAudioNotificationQueueWorker*) {}

void VAudioNotificationQueueWorkerStop(VAudioNotificationQueueWorker* worker) {
    if (worker) worker->mWake.signal();
}

void VAudioNotificationQueueWorkerAddNotification(VAudioNotificationQueueWorker* worker,
                                                  VQueueableAudioNotification* notification) {
    if (!worker || !notification) return;
    // Posting twice before delivery gives one callback; a second push would overwrite the link of
    // an item already in the chain.
    if (notification->mInProgress.exchange(true, std::memory_order_acq_rel)) return;
    VAtomicStackPush(&worker->mPending, notification);
    worker->mWake.signal();
}

void VAudioNotificationQueueWorkerTeardown(VAudioNotificationQueueWorker* worker) {
    if (!worker) return;
    if (worker->mStop.load(std::memory_order_acquire) != 0) return;
    worker->mStop.fetch_add(1, std::memory_order_acq_rel);
    worker->mWake.signal();
    std::unique_lock<std::mutex> lock(worker->mExitMutex);
    // A callback must not get here, as its thread would be waiting for its own exit.
    worker->mExitCondition.wait(lock, [&] { return worker->mExited.load(std::memory_order_acquire) != 0; });
}

bool VAudioNotificationQueueWorkerTeardownBegun(const VAudioNotificationQueueWorker* worker) {
    return worker && worker->mStop.load(std::memory_order_acquire) != 0;
}

void VAudioNotificationQueueWorkerDestroy(VAudioNotificationQueueWorker* worker) {
    if (!worker) return;
    // Comes first because the loop still uses the guard, the stack and the semaphore. If another
    // thread began the teardown, it must have finished: this call then returns without waiting.
    VAudioNotificationQueueWorkerTeardown(worker);
    VGuardDealloc(&worker->mGuard);
    VAtomicStackDealloc(&worker->mPending);
    delete worker;
}

VQueueableAudioNotification* VQueueableAudioNotificationCreate(VQueueableAudioNotificationCallback callback) {
    auto* notification = new (std::nothrow) VQueueableAudioNotification{};
    if (notification) notification->mProcessingBlock = std::move(callback);
    return notification;
}

void VQueueableAudioNotificationDestroy(VQueueableAudioNotification* notification) { delete notification; }

const VQueueableAudioNotificationCallback& VQueueableAudioNotificationProcessingBlock(
    VQueueableAudioNotification* notification) {
    return notification->mProcessingBlock;
}

bool VQueueableAudioNotificationInProgress(const VQueueableAudioNotification* notification) {
    return notification->mInProgress.load(std::memory_order_acquire);
}

void VQueueableAudioNotificationSetInProgress(VQueueableAudioNotification* notification, bool inProgress) {
    // Clearing the flag by hand while the item is queued would let a second post link it twice.
    notification->mInProgress.store(inProgress, std::memory_order_release);
}

VQueueableAudioNotification* VQueueableAudioNotificationNext(const VQueueableAudioNotification* notification) {
    return notification->mNext;
}

void VQueueableAudioNotificationSetNext(VQueueableAudioNotification* notification, VQueueableAudioNotification* next) {
    notification->mNext = next;
}

} // namespace orvo
