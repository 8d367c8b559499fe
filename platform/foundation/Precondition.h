// Programming-error checks: ORVO_PRECONDITION(cond) fails with
// "Invalid parameter not satisfying: <cond>".
//
// A failure logs the message and throws PreconditionFailure, so a test can
// expect it without the process dying; in the program an uncaught one ends
// the process as an assertion would. Not for the render thread.
#pragma once

#include <stdexcept>
#include <string>

namespace orvo {

class PreconditionFailure : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

[[noreturn]] void preconditionFailed(const char* condition, const char* file, int line, const char* function);

} // namespace orvo

#define ORVO_PRECONDITION(cond)                                                                             \
    do {                                                                                                    \
        if (!(cond)) ::orvo::preconditionFailed(#cond, __FILE__, __LINE__, __func__);                       \
    } while (0)
