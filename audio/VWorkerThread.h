// Start-up of the library's worker threads (the buffer-queue worker and the
// notification worker): one detached thread, asking for real-time precedence
// so that refills get the processor before ordinary application threads.
#pragma once

namespace orvo {

// SCHED_FIFO priority the worker threads ask for: below the usual priority of
// audio callback threads (70 and up under JACK/PipeWire), above everything
// that runs timeshared.
inline constexpr int kVWorkerThreadRealtimePriority = 60;

// Starts a detached thread running entry(argument). The thread first asks for
// kVWorkerThreadRealtimePriority (see VWorkerThreadRequestPrecedence). False
// when the thread cannot be created.
bool VWorkerThreadStartDetached(void (*entry)(void*), void* argument, const char* name);

// Asks for fixed real-time precedence for the calling thread. Without the
// privilege (no rtprio limit, no CAP_SYS_NICE) the thread keeps its normal
// priority; that is logged once per process, not treated as an error.
// Answers whether the request succeeded.
bool VWorkerThreadRequestPrecedence();

// Test hook: the next `count` thread starts fail as if the system had refused
// them (0 turns it off).
void VWorkerThreadFailNextStartsForTesting(int count);

} // namespace orvo
