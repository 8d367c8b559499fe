#include "app/Document/FreedMemory.h"

#include "platform/dispatch/DispatchQueue.h"

#include <atomic>
#include <cstdlib>
#include <string>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace orvo {

namespace {

constexpr double kPollSeconds = 0.1;
constexpr int kPollLimit = 600;

bool trimPending = false;
std::atomic<long> trims{0};

void pollUntilGone(std::weak_ptr<const void> work, int polls) {
    if (work.expired()) return returnFreedMemorySoon();
    if (polls >= kPollLimit) return; // still running: nothing of it to give back yet
    mainQueue().asyncAfter(secondsInterval(kPollSeconds),
                           [work = std::move(work), polls] { pollUntilGone(work, polls + 1); });
}

// ORVO_KEEP_FREED_MEMORY=1 leaves the allocator as it comes (for measuring
// what the trims and the arena cap give back).
bool trimsWanted() {
    static const bool wanted = [] {
        const char* keep = std::getenv("ORVO_KEEP_FREED_MEMORY");
        return !keep || std::string(keep) != "1";
    }();
    return wanted;
}

} // namespace

void returnFreedMemorySoon() {
    if (trimPending || !trimsWanted()) return;
    trimPending = true;
    mainQueue().async([] {
        trimPending = false;
#if defined(__GLIBC__)
        ::malloc_trim(0);
#endif
        trims.fetch_add(1, std::memory_order_relaxed);
    });
}

void returnFreedMemoryOnceGone(std::weak_ptr<const void> work) { pollUntilGone(std::move(work), 0); }

long freedMemoryTrimCount() { return trims.load(std::memory_order_relaxed); }

void limitAllocatorArenas() {
    if (!trimsWanted()) return;
#if defined(__GLIBC__)
    ::mallopt(M_ARENA_MAX, kAllocatorArenas);
#endif
}

} // namespace orvo
