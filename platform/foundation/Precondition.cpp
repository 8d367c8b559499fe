/*
 * Logs a failed check with its file, line and function, then throws PreconditionFailure carrying
 * the message with just the condition text.
 */
#include "platform/foundation/Precondition.h"

#include "platform/foundation/Log.h"

namespace orvo {

void preconditionFailed(const char* condition, const char* file, int line, const char* function) {
    std::string message = std::string("Invalid parameter not satisfying: ") + condition;
    logError(file, message + " (line " + std::to_string(line) + ", " + function + ")");
    throw PreconditionFailure(message);
}

} // namespace orvo
