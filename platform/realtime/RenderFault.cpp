/*
 * Turns the faults counted since the last call into a single log line, using the difference
 * between two running totals.
 */
#include "platform/realtime/RenderFault.h"

#include "platform/foundation/Log.h"

#include <string>

namespace orvo {

std::uint64_t RenderFault::logPending(std::string_view owner) {
    const std::uint64_t raised = raised_.load(std::memory_order_acquire);
    // Storing the new total claims these faults: with 5 raised and 3 logged, 2 are reported.
    const std::uint64_t before = logged_.exchange(raised, std::memory_order_acq_rel);
    if (raised <= before) return 0;
    const std::uint64_t pending = raised - before;
    const char* reason = lastReason();
    std::string message(owner);
    message += ": render failure, output silenced: ";
    message += reason ? reason : "unknown";
    message += " (" + std::to_string(pending) + (pending == 1 ? " time)" : " times)");
    ORVO_LOG_ERROR(message);
    return pending;
}

} // namespace orvo
