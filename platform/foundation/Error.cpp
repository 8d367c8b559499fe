/*
 * Builds error records, stamps them with the place of detection and renders them as one line of
 * text, which ErrorException prepares when it is constructed.
 */
#include "platform/foundation/Error.h"

#include <utility>

namespace orvo {

Error::Error(std::string d, long c, std::string desc, std::string recovery)
    : domain(std::move(d)), code(c), localizedDescription(std::move(desc)), recoverySuggestion(std::move(recovery)) {}

Error& Error::at(const char* f, int l, const char* fn, const char* expr) {
    file = f ? f : "";
    line = l;
    function = fn ? fn : "";
    expression = expr ? expr : "";
    return *this;
}

std::string Error::description() const {
    std::string s = domain + " (" + std::to_string(code) + "): " + localizedDescription;
    if (!recoverySuggestion.empty()) s += " " + recoverySuggestion;
    // The place is added only when a file is set, as in "D (5): Failed [f() at a.cpp:12 in run]".
    if (!file.empty()) {
        s += " [";
        if (!expression.empty()) s += expression + " at ";
        s += file + ":" + std::to_string(line);
        if (!function.empty()) s += " in " + function;
        s += "]";
    }
    return s;
}

// what_ is computed from error_, so error_ must stay declared before it in the class.
ErrorException::ErrorException(Error error) : error_(std::move(error)), what_(error_.description()) {}

} // namespace orvo
