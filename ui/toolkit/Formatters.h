// Formatters and small drawing helpers: English ordinals, durations, the
// seconds clock for timing mouse gestures and rounded-rectangle paths.
// Pure functions and stateless objects; any thread (the clock: main thread).
#pragma once

#include "platform/foundation/AnyValue.h"
#include "platform/ui/drawing/Drawing.h"
#include "platform/ui/tracking/Clock.h"

#include <cstdint>
#include <optional>
#include <string>

namespace orvo::toolkit {

// Seconds from the main queue's clock (tests install a ManualClock); only
// differences between two readings mean anything.
using ui::currentTimeInSeconds;

// "1st", "2nd", "3rd", "4th", "11th", "21st", "102nd", "111th"; negative
// numbers take "th" ("-1th"). Nothing for a value that is not a number.
class VELKOrdinalNumberFormatter {
public:
    std::optional<std::string> stringForObjectValue(const AnyValue& value) const;
};

// Durations of whole seconds:
// - style 0: "1h2m5s", "1h0s", "59s", "0s" (the seconds part always shown);
// - style 1, in words: "1 hour 2 minutes 5 seconds", "1 hour", "less than a
//   second" (parts that are 0 are left out, except a lone 0);
// - style 2, minutes and seconds only: "62′5″", "1′5″", "0″".
// Other styles are style 0.
class DurationFormatter {
public:
    static std::string durationToString(std::int32_t seconds, int style);
    static std::string durationToString(std::int32_t seconds) { return durationToString(seconds, 0); }
};

// A rectangle with quarter-ellipse corners of cornerWidth × cornerHeight
// (clamped to half the rectangle). A corner size of 0 or less gives the
// plain rectangle.
ui::Path newRoundedRectPath(float cornerWidth, float cornerHeight, ui::Rect rect);

} // namespace orvo::toolkit
