// Error records and the checks that make them.
//
// An operation that can fail returns bool (or a pointer / std::optional) and
// fills an optional Error* out-parameter. Every failing system or library
// status is turned into an Error at once, carrying where it was seen (file,
// line, function and the failing expression), so a report read months later
// still says what went wrong and where.
#pragma once

#include <exception>
#include <map>
#include <string>

namespace orvo {

struct Error {
    std::string domain;
    long code = 0;
    std::string localizedDescription;
    std::string recoverySuggestion;
    // Where the failure was detected.
    std::string file;
    int line = 0;
    std::string function;
    std::string expression;
    // Further string-valued details (for example "path").
    std::map<std::string, std::string> userInfo;

    Error() = default;
    Error(std::string domain, long code, std::string description, std::string recovery = {});

    // Adds the place of detection; returns *this for chaining.
    Error& at(const char* file, int line, const char* function, const char* expression = "");

    // One line for logs: "domain (code): description [expression at file:line in function]".
    std::string description() const;

    bool operator==(const Error& other) const { return domain == other.domain && code == other.code; }
};

// Fills *out when out is not null. Returns false so callers can write
// `return fail(error, ...)`.
inline bool fail(Error* out, Error error) {
    if (out) *out = std::move(error);
    return false;
}

// Domain of raw integer statuses from C libraries (FFmpeg, FluidSynth, ...).
inline constexpr const char* kStatusErrorDomain = "OrvoStatusErrorDomain";

// Raised where an operation reports its failure by exception; the error is
// reachable as userInfo "error" of the exception (error()).
class ErrorException : public std::exception {
public:
    explicit ErrorException(Error error);
    const Error& error() const noexcept { return error_; }
    const char* what() const noexcept override { return what_.c_str(); }
    static constexpr const char* kUserInfoKey = "error";

private:
    Error error_;
    std::string what_;
};

} // namespace orvo

#define ORVO_ERROR_HERE(domain, code, description)                                                          \
    (::orvo::Error((domain), (code), (description)).at(__FILE__, __LINE__, __func__))

// Evaluates an integer status; a non-zero status fills *errorOut with a record
// in `domain` whose code is the status and returns `retval`.
#define ORVO_RETURN_IF_STATUS(expr, domain, errorOut, retval)                                               \
    do {                                                                                                    \
        const long orvoStatus_ = static_cast<long>(expr);                                                   \
        if (orvoStatus_ != 0) {                                                                             \
            ::orvo::fail((errorOut), ::orvo::Error((domain), orvoStatus_, "The operation failed: " #expr)   \
                                         .at(__FILE__, __LINE__, __func__, #expr));                         \
            return retval;                                                                                  \
        }                                                                                                   \
    } while (0)

// As above, but raises an ErrorException instead of returning.
#define ORVO_THROW_IF_STATUS(expr, domain)                                                                  \
    do {                                                                                                    \
        const long orvoStatus_ = static_cast<long>(expr);                                                   \
        if (orvoStatus_ != 0)                                                                               \
            throw ::orvo::ErrorException(::orvo::Error((domain), orvoStatus_, "The operation failed: " #expr) \
                                             .at(__FILE__, __LINE__, __func__, #expr));                     \
    } while (0)
