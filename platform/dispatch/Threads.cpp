/*
 * Wraps Linux thread calls for identity, naming and scheduling, and tells the worker pool when one
 * of its threads is about to block. The functions act on the calling thread or query the process,
 * and keep no state of their own.
 */
#include "platform/dispatch/Threads.h"

#include "platform/dispatch/WorkerPool.h"

#include <algorithm>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace orvo {

// On Linux the main thread's id equals the process id.
bool isMainThread() { return static_cast<pid_t>(syscall(SYS_gettid)) == getpid(); }

int processorCount() {
    cpu_set_t set;
    // The affinity mask comes first because a process may be confined to fewer processors than the
    // machine has: 2 of 8 gives 2.
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return count;
    }
    // hardware_concurrency() may return 0 when the number is unknown.
    return std::max(1u, std::thread::hardware_concurrency());
}

void setCurrentThreadName(std::string_view name) {
    // Linux allows 16 bytes including the terminator and rejects longer names. The copy also
    // supplies the terminator a string_view may lack.
    std::string shortName(name.substr(0, 15));
    pthread_setname_np(pthread_self(), shortName.c_str());
}

bool setCurrentThreadRealtimePriority(int priority) {
    const int lowest = sched_get_priority_min(SCHED_FIFO);
    const int highest = sched_get_priority_max(SCHED_FIFO);
    sched_param param{};
    param.sched_priority = std::clamp(priority, lowest, highest);
    // Without privileges the RLIMIT_RTPRIO limit may still allow a lower priority.
    rlimit limit{};
    // A request for 70 under a limit of 20 becomes 20. A limit below the lowest priority, such as
    // 0, leaves the request as it is for the system to decide.
    if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<rlim_t>(param.sched_priority) > limit.rlim_cur && limit.rlim_cur >= static_cast<rlim_t>(lowest))
        param.sched_priority = static_cast<int>(limit.rlim_cur);
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

void setCurrentThreadNiceness(int niceness) {
    const pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
    // getpriority() can return -1 as a real nice value, so only errno tells an error apart and it
    // must be cleared first.
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (errno != 0) return;
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(tid), std::clamp(current + niceness, -20, 19));
}

// The pool is remembered so that the destructor ends the blocking on the same one; when it is
// null, both do nothing.
BlockingRegion::BlockingRegion() : pool_(detail::WorkerPool::current()) {
    if (pool_) static_cast<detail::WorkerPool*>(pool_)->beginBlocking();
}

BlockingRegion::~BlockingRegion() {
    if (pool_) static_cast<detail::WorkerPool*>(pool_)->endBlocking();
}

} // namespace orvo
