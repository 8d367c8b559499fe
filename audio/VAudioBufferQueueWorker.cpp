/*
 * Passes buffers to one worker thread through a lock-free stack, with a counting semaphore to wake
 * it and a counter of unfinished buffers. Adding goes flag, counter, push, signal; the worker
 * takes the whole chain, restores hand-over order, runs each callback, clears the flag and then
 * leaves the counter. Teardown raises the stop flag, wakes the thread and waits for its exit mark.
 */
#include "audio/VAudioBufferQueueWorker.h"

#include "audio/QuiescenceCounter.h"
#include "audio/VAtomicStack.h"
#include "audio/VWorkerThread.h"
#include "platform/dispatch/DispatchSemaphore.h"

#include <condition_variable>
#include <mutex>
#include <new>

namespace orvo {

struct OpaqueVAudioBufferQueueWorker {
    std::atomic<int32_t> mStop{0};
    DispatchSemaphore mWake{0};
    VAtomicStack mPending;
    QuiescenceCounter mOutstanding; // handed over, flag not yet cleared
    std::mutex mExitMutex;
    std::condition_variable mExitCondition;
    std::atomic<int32_t> mExited{0};
};

namespace {

void* getNext(void* item) { return static_cast<VQueueableAudioBuffer*>(item)->mNext; }
void setNext(void* item, void* next) {
    static_cast<VQueueableAudioBuffer*>(item)->mNext = static_cast<VQueueableAudioBuffer*>(next);
}

void workerLoop(void* raw) {
    auto* self = static_cast<VAudioBufferQueueWorker*>(raw);
    while (self->mStop.load(std::memory_order_acquire) == 0) {
        self->mWake.wait();
        // One wake may serve several buffers: after three adds the first can drain all three, and
        // the two left-over wakes find the stack empty.
        while (self->mStop.load(std::memory_order_acquire) == 0 && !VAtomicStackIsEmpty(&self->mPending)) {
            auto* buffer = static_cast<VQueueableAudioBuffer*>(VAtomicStackPopAllReversed(&self->mPending));
            while (buffer) {
                // Read the link first: once the flag is clear the buffer may
                // be handed over (and relinked) again at once.
                VQueueableAudioBuffer* next = buffer->mNext;
                if (buffer->mProcessingBlock) buffer->mProcessingBlock(buffer);
                // The buffer is still used after its callback, so the callback must not destroy
                // it. The flag clears before the counter drops, so an owner woken at zero finds it
                // clear.
                VQueueableAudioBufferSetInProgress(buffer, false);
                self->mOutstanding.leave();
                buffer = next;
            }
        }
    }
    // Notifying under the lock keeps the waiting owner from returning, and freeing this record,
    // until the lock is released.
    std::lock_guard<std::mutex> lock(self->mExitMutex);
    self->mExited.fetch_add(1, std::memory_order_acq_rel);
    self->mExitCondition.notify_all();
}

} // namespace

VAudioBufferQueueWorker* VAudioBufferQueueWorkerCreate() {
    auto* worker = new (std::nothrow) VAudioBufferQueueWorker{};
    if (!worker) return nullptr;
    VAtomicStackInitialize(&worker->mPending, getNext, setNext);
    if (!VWorkerThreadStartDetached(workerLoop, worker, "VELK refill")) {
        VAtomicStackDealloc(&worker->mPending);
        delete worker;
        return nullptr;
    }
    return worker;
}

void VAudioBufferQueueWorkerStart(VAudioBufferQueueWorker*) {}

void VAudioBufferQueueWorkerStop(VAudioBufferQueueWorker* worker) {
    if (worker) worker->mWake.signal();
}

void VAudioBufferQueueWorkerAddBuffer(VAudioBufferQueueWorker* worker, VQueueableAudioBuffer* buffer) {
    if (buffer->mInProgress.exchange(true, std::memory_order_acq_rel)) return;
    // Counted before the push, because the worker may finish the buffer as soon as it is visible.
    worker->mOutstanding.enter();
    VAtomicStackPush(&worker->mPending, buffer);
    worker->mWake.signal();
}

void VAudioBufferQueueWorkerWaitUntilIdle(VAudioBufferQueueWorker* worker) {
    if (!worker || worker->mStop.load(std::memory_order_acquire) != 0) return;
    // Must not be reached from a processing callback: that buffer is still counted, so zero would
    // never come.
    worker->mOutstanding.waitUntilZero();
}

void VAudioBufferQueueWorkerTeardown(VAudioBufferQueueWorker* worker) {
    if (!worker) return;
    if (worker->mStop.load(std::memory_order_acquire) != 0) return;
    // Raised before the signal; otherwise the woken worker could still see zero and go back to
    // sleep.
    worker->mStop.fetch_add(1, std::memory_order_acq_rel);
    worker->mWake.signal();
    std::unique_lock<std::mutex> lock(worker->mExitMutex);
    // The predicate covers a thread that left before the wait began.
    worker->mExitCondition.wait(lock, [&] { return worker->mExited.load(std::memory_order_acquire) != 0; });
}

bool VAudioBufferQueueWorkerTeardownBegun(const VAudioBufferQueueWorker* worker) {
    return worker && worker->mStop.load(std::memory_order_acquire) != 0;
}

void VAudioBufferQueueWorkerDestroy(VAudioBufferQueueWorker* worker) {
    if (!worker) return;
    VAudioBufferQueueWorkerTeardown(worker);
    VAtomicStackDealloc(&worker->mPending);
    delete worker;
}

} // namespace orvo
