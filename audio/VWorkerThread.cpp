/*
 * Hands a heap record from the starting thread to a new detached thread, which names itself, asks
 * for real-time precedence and then runs the entry function. A refused request does not stop the
 * entry from running, but a failed start means it never runs.
 */
#include "audio/VWorkerThread.h"

#include "platform/dispatch/Threads.h"
#include "platform/foundation/Log.h"

#include <atomic>
#include <new>
#include <pthread.h>
#include <string>

namespace orvo {

namespace {

std::atomic<int> gFailNextStarts{0};
std::atomic<bool> gRefusalLogged{false};

struct StartRecord {
    void (*entry)(void*);
    void* argument;
    const char* name;
};

void* threadMain(void* raw) {
    // Copied and freed at once, so the record does not stay allocated for as long as the entry
    // runs.
    const StartRecord record = *static_cast<StartRecord*>(raw);
    delete static_cast<StartRecord*>(raw);
    if (record.name) setCurrentThreadName(record.name);
    VWorkerThreadRequestPrecedence();
    record.entry(record.argument);
    return nullptr;
}

} // namespace

bool VWorkerThreadRequestPrecedence() {
    if (setCurrentThreadRealtimePriority(kVWorkerThreadRealtimePriority)) return true;
    // The exchange returns false to one thread only, so simultaneous refusals still log once.
    if (!gRefusalLogged.exchange(true))
        logInfo("VELKAudio worker threads run at normal priority: the system refused real-time scheduling "
                "(priority " + std::to_string(kVWorkerThreadRealtimePriority) + ")");
    return false;
}

bool VWorkerThreadStartDetached(void (*entry)(void*), void* argument, const char* name) {
    int pending = gFailNextStarts.load();
    // A failed exchange reloads pending, so concurrent starts each use up one count: with 2 set,
    // exactly two starts fail.
    while (pending > 0)
        if (gFailNextStarts.compare_exchange_weak(pending, pending - 1)) return false;
    auto* record = new (std::nothrow) StartRecord{entry, argument, name};
    if (!record) return false;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        delete record;
        return false;
    }
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    // On success the new thread owns the record; on failure it is still ours to delete.
    const int status = pthread_create(&thread, &attributes, threadMain, record);
    pthread_attr_destroy(&attributes);
    if (status != 0) {
        delete record;
        return false;
    }
    return true;
}

void VWorkerThreadFailNextStartsForTesting(int count) { gFailNextStarts.store(count > 0 ? count : 0); }

} // namespace orvo
