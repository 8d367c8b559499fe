/*
 * Turns the value held in a std::any into a double, a 64-bit integer or a bool when it was stored
 * as one of the listed arithmetic types. One helper tries those types in turn and hands the value
 * to a generic lambda, with which each reader fills an optional. That optional stays empty for
 * other values, such as a string of digits.
 */
#include "platform/foundation/AnyValue.h"

#include <cmath>
#include <limits>

namespace orvo {

namespace {
template <class F>
bool visitArithmetic(const std::any& v, F&& f) {
    // any_cast matches the exact stored type, so each kind needs its own line. The comma drops the
    // result of f and returns true.
    if (auto p = std::any_cast<bool>(&v)) return f(*p), true;
    if (auto p = std::any_cast<char>(&v)) return f(*p), true;
    if (auto p = std::any_cast<signed char>(&v)) return f(*p), true;
    if (auto p = std::any_cast<unsigned char>(&v)) return f(*p), true;
    if (auto p = std::any_cast<short>(&v)) return f(*p), true;
    if (auto p = std::any_cast<unsigned short>(&v)) return f(*p), true;
    if (auto p = std::any_cast<int>(&v)) return f(*p), true;
    if (auto p = std::any_cast<unsigned>(&v)) return f(*p), true;
    if (auto p = std::any_cast<long>(&v)) return f(*p), true;
    if (auto p = std::any_cast<unsigned long>(&v)) return f(*p), true;
    if (auto p = std::any_cast<long long>(&v)) return f(*p), true;
    if (auto p = std::any_cast<unsigned long long>(&v)) return f(*p), true;
    if (auto p = std::any_cast<float>(&v)) return f(*p), true;
    if (auto p = std::any_cast<double>(&v)) return f(*p), true;
    if (auto p = std::any_cast<long double>(&v)) return f(*p), true;
    return false;
}
} // namespace

std::optional<double> AnyValue::number() const {
    std::optional<double> out;
    visitArithmetic(value_, [&](auto x) { out = static_cast<double>(x); });
    return out;
}

std::optional<std::int64_t> AnyValue::integer() const {
    std::optional<std::int64_t> out;
    visitArithmetic(value_, [&](auto x) {
        using T = decltype(x);
        // As a float or double the int64 maximum rounds up to 2^63, which an int64 can't hold, so
        // the upper test has to be >=. 2.9 gives 2, -2.9 gives -2 and 1e30 gives the maximum.
        if constexpr (std::is_floating_point_v<T>) {
            // Truncates toward zero; out-of-range and NaN saturate instead of
            // being undefined behaviour.
            if (std::isnan(x))
                out = 0;
            else if (x >= static_cast<T>(std::numeric_limits<std::int64_t>::max()))
                out = std::numeric_limits<std::int64_t>::max();
            else if (x <= static_cast<T>(std::numeric_limits<std::int64_t>::min()))
                out = std::numeric_limits<std::int64_t>::min();
            else
                out = static_cast<std::int64_t>(x);
        } else {
            out = static_cast<std::int64_t>(x);
        }
    });
    return out;
}

std::optional<bool> AnyValue::boolean() const {
    std::optional<bool> out;
    // Nonzero fractions count as true: 0.5 gives true here but 0 from integer().
    visitArithmetic(value_, [&](auto x) { out = x != 0; });
    return out;
}

} // namespace orvo
