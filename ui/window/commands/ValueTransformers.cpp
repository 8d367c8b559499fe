/*
 * Converts between the positions behind the go-to sheets and the text in their entry fields, in
 * both directions. The static functions do the printing and parsing; the virtual methods unpack an
 * AnyValue, call them, and turn a refusal into an empty AnyValue. Parsing first limits the length
 * and the characters, so the later steps need no checks for signs, exponents or letters.
 * registerGoToValueTransformers() has to run before a transformer can be found by its name.
 */
#include "ui/window/commands/ValueTransformers.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

namespace orvo {

namespace {

// The number the text starts with (C locale), 0 when it starts with none.
double leadingDouble(std::string_view text) {
    double value = 0;
    // Reading stops at the first character that cannot belong to the number, so "12:30" reads as
    // 12.
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc() ? value : 0.0;
}

bool onlyCharacters(const std::string& text, std::string_view allowed) {
    return text.find_first_not_of(allowed) == std::string::npos;
}

} // namespace

std::optional<std::string> TimeValueTransformer::textForSeconds(double v) {
    // Beyond this the minutes no longer fit the printed integer.
    if (!std::isfinite(v) || std::fabs(v) > 60.0 * std::numeric_limits<int>::max() / 2) return std::nullopt;
    // For 75.5 the whole seconds are 75, which split into 1 minute and 15 seconds; the rest is 500
    // thousandths, printed as "01:15.500".
    const double whole = std::floor(v);
    const double minutes = std::floor(whole / 60.0);
    const double seconds = whole - 60.0 * minutes;
    const double millis = std::trunc(std::fmod(v * 1000.0, 1000.0));
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d.%03d", static_cast<int>(minutes), static_cast<int>(seconds),
                  static_cast<int>(millis));
    return std::string(buffer);
}

std::optional<double> TimeValueTransformer::secondsForText(const std::string& text) {
    // Nine characters is the length of "MM:SS.mmm". An empty text passes and reads as 0.
    if (text.size() > 9 || !onlyCharacters(text, "0123456789.:")) return std::nullopt;
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) return leadingDouble(text);
    // Text without a colon was taken as plain seconds above. With one, "1:30.5" gives 1 * 60 +
    // 30.5 = 90.5, and "2:" gives 120.
    double seconds = leadingDouble(std::string_view(text).substr(0, colon)) * 60.0;
    if (colon + 1 < text.size()) seconds += leadingDouble(std::string_view(text).substr(colon + 1));
    return seconds;
}

AnyValue TimeValueTransformer::transformedValue(const AnyValue& value) const {
    // A text is refused even if number() could read a value from it.
    if (value.string() || !value.number()) return {};
    if (auto text = textForSeconds(*value.number())) return *text;
    return {};
}

AnyValue TimeValueTransformer::reverseTransformedValue(const AnyValue& value) const {
    const std::string* text = value.string();
    if (!text) return {};
    if (auto seconds = secondsForText(*text)) return *seconds;
    return {};
}

std::optional<std::string> BarBeatValueTransformer::textForIndexPath(const std::vector<std::int64_t>& path) {
    if (path.size() != 2) return std::nullopt;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    if (path[0] == kMax || path[1] == kMax) return std::nullopt; // cannot be shown plus one
    // Both numbers are shown plus one: {3, 1} prints as "0004.02".
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04lld.%02lld", static_cast<long long>(path[0] + 1),
                  static_cast<long long>(path[1] + 1));
    return std::string(buffer);
}

std::optional<std::vector<std::int64_t>> BarBeatValueTransformer::indexPathForText(const std::string& text) {
    if (text.size() > 7 || !onlyCharacters(text, "0123456789.")) return std::nullopt;
    std::vector<std::string_view> parts;
    std::string_view rest(text);
    for (;;) {
        const std::size_t dot = rest.find('.');
        // When no point is left, `dot` is npos and substr() takes the whole rest, so there is at
        // least one part and parts[0] exists.
        parts.push_back(rest.substr(0, dot));
        if (dot == std::string_view::npos) break;
        rest = rest.substr(dot + 1);
    }
    // Each part holds digits only (at most 7), so it always fits.
    auto decimal = [](std::string_view part) {
        std::int64_t value = 0;
        std::from_chars(part.data(), part.data() + part.size(), value);
        return value;
    };
    // The text counts from 1, so "5.3" gives {4, 2} and "5" alone gives {4, 0}. A part that is
    // zero or empty becomes -1 and is refused, as in "0.1" or "5.".
    const std::int64_t bar = decimal(parts[0]) - 1;
    if (bar < 0) return std::nullopt;
    std::int64_t beat = 0;
    if (parts.size() > 1) {
        beat = decimal(parts[1]) - 1;
        if (beat < 0) return std::nullopt;
    }
    return std::vector<std::int64_t>{bar, beat};
}

AnyValue BarBeatValueTransformer::transformedValue(const AnyValue& value) const {
    const auto* path = value.get<std::vector<std::int64_t>>();
    if (!path) return {};
    if (auto text = textForIndexPath(*path)) return *text;
    return {};
}

AnyValue BarBeatValueTransformer::reverseTransformedValue(const AnyValue& value) const {
    const std::string* text = value.string();
    if (!text) return {};
    if (auto path = indexPathForText(*text)) return *path;
    return {};
}

void registerGoToValueTransformers() {
    // The initializer of a function's static runs on the first call only, so repeated calls do not
    // replace the registered objects.
    static const bool registered = [] {
        ui::ValueTransformer::setValueTransformer(std::make_shared<TimeValueTransformer>(), kTimeValueTransformerName);
        ui::ValueTransformer::setValueTransformer(std::make_shared<BarBeatValueTransformer>(),
                                                  kBarBeatValueTransformerName);
        return true;
    }();
    (void)registered;
}

} // namespace orvo
