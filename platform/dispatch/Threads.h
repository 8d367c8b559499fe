// Thread facts and priorities used by the dispatch layer and its clients.
#pragma once

#include <string_view>

namespace orvo {

// True on the process's main thread (the one that runs main() and, in the
// program, the Qt event loop).
bool isMainThread();

// Number of processors available to this process (at least 1).
int processorCount();

// Names the calling thread for debuggers and `top -H` (15 characters kept).
void setCurrentThreadName(std::string_view name);

// Best effort: moves the calling thread to SCHED_FIFO at `priority` (1..99,
// clamped to what the system allows). Returns false without complaint when
// the system refuses (no rtprio limit, no CAP_SYS_NICE): the thread then keeps
// its normal priority, which is a supported way to run.
bool setCurrentThreadRealtimePriority(int priority = 70);

// Lowers (positive) or raises (negative) the calling thread's nice value
// relative to the process; best effort, silent on refusal.
void setCurrentThreadNiceness(int niceness);

// Marks a stretch where a dispatch worker thread waits for other work
// (semaphore, group, sync, operation queue waits). The worker pool lets one
// more thread run meanwhile, so waiting blocks cannot starve the pool into a
// deadlock. Harmless on threads that are not dispatch workers.
class BlockingRegion {
public:
    BlockingRegion();
    ~BlockingRegion();
    BlockingRegion(const BlockingRegion&) = delete;
    BlockingRegion& operator=(const BlockingRegion&) = delete;

private:
    void* pool_;
};

} // namespace orvo
