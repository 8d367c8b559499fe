/*
 * Formats ordinal numbers and durations as text and builds rounded-rectangle paths; the three jobs
 * share no state. Durations are split from the largest unit down, each step taking its share off
 * the remaining seconds before the next unit is worked out.
 */
#include "ui/toolkit/Formatters.h"

#include "platform/foundation/Localization.h"

#include <algorithm>
#include <cmath>

namespace orvo::toolkit {

std::optional<std::string> VELKOrdinalNumberFormatter::stringForObjectValue(const AnyValue& value) const {
    const std::optional<std::int64_t> number = value.integer();
    // A value that gives no integer has no ordinal text.
    if (!number) return std::nullopt;
    const std::int64_t n = *number;
    const char* suffix = "th";
    switch (n % 10) {
    case 1: suffix = "st"; break;
    case 2: suffix = "nd"; break;
    case 3: suffix = "rd"; break;
    default: break;
    }
    const std::int64_t lastTwo = n % 100;
    // The teens override the last digit: 111 ends in 1 but stays "111th", while 121 becomes
    // "121st".
    if (lastTwo == 11 || lastTwo == 12 || lastTwo == 13) suffix = "th";
    return std::to_string(n) + suffix;
}

namespace {
std::string counted(int count, const char* one, const char* many) {
    return std::to_string(count) + " " + localized(count == 1 ? one : many);
}
} // namespace

std::string DurationFormatter::durationToString(std::int32_t seconds, int style) {
    // An unknown style falls back to 0, the compact form: 3725 seconds gives "1h2m5s", style 1
    // gives "1 hour 2 minutes 5 seconds" before localization, and style 2 gives 62′5″.
    if (style < 0 || style > 2) style = 0;
    float d = float(seconds);
    if (style == 1) {
        std::string text;
        auto add = [&](const std::string& part) { text += (text.empty() ? "" : " ") + part; };
        const int h = int(d / 3600);
        // The comma keeps the subtraction under the same condition as the text, so both happen or
        // neither does.
        if (h > 0) add(counted(h, "hour", "hours")), d -= float(h) * 3600;
        const int m = int(d / 60);
        if (m > 0) add(counted(m, "minute", "minutes")), d -= float(m) * 60;
        const int s = int(std::ceil(d));
        // Zero units are left out here, so 3600 is just "1 hour"; only when no unit was written
        // does the fallback phrase appear.
        if (s > 0) add(counted(s, "second", "seconds"));
        else if (text.empty()) text = localized("less than a second");
        return text;
    }
    std::string text;
    // Style 2 has no hours, so they stay in the minutes count.
    if (style != 2) {
        const int h = int(d / 3600);
        if (h > 0) text += std::to_string(h) + "h", d -= float(h) * 3600;
    }
    const int m = int(d / 60);
    if (m > 0) text += std::to_string(m) + (style == 2 ? "\u2032" : "m"), d -= float(m) * 60;
    // Seconds are written even when zero, so the compact text is never empty: 0 gives "0s" and
    // 3600 gives "1h0s".
    text += std::to_string(int(std::ceil(d))) + (style == 2 ? "\u2033" : "s");
    return text;
}

ui::Path newRoundedRectPath(float cornerWidth, float cornerHeight, ui::Rect rect) {
    ui::Path path;
    // Written as negated tests so that a NaN corner size also takes the plain rectangle, before
    // anything is divided by it.
    if (!(cornerWidth > 0) || !(cornerHeight > 0)) {
        path.addRect(rect);
        return path;
    }
    // Drawn in units of the corner size: radius 1 there is a w × h quarter ellipse.
    const auto t = ui::AffineTransform::makeTranslation(rect.minX(), rect.minY()).scaledBy(cornerWidth, cornerHeight);
    const double fw = rect.width() / cornerWidth, fh = rect.height() / cornerHeight;
    // Each radius stops at half its side, so opposite corners meet but never overlap: width 12
    // with corner width 10 gives fw = 1.2 and rx = 0.6, which is 6 points.
    const double rx = std::min(1.0, fw / 2), ry = std::min(1.0, fh / 2);
    constexpr double kappa = 0.5522847498; // cubic approximation of a quarter circle
    const double kx = rx * kappa, ky = ry * kappa;
    // Starts halfway up the right side, so closing the path draws the lower half of that side.
    path.moveTo({fw, fh / 2}, &t);
    path.lineTo({fw, fh - ry}, &t);
    path.curveTo({fw, fh - ry + ky}, {fw - rx + kx, fh}, {fw - rx, fh}, &t);
    path.lineTo({rx, fh}, &t);
    path.curveTo({rx - kx, fh}, {0, fh - ry + ky}, {0, fh - ry}, &t);
    path.lineTo({0, ry}, &t);
    path.curveTo({0, ry - ky}, {rx - kx, 0}, {rx, 0}, &t);
    path.lineTo({fw - rx, 0}, &t);
    path.curveTo({fw - rx + kx, 0}, {fw, ry - ky}, {fw, ry}, &t);
    path.closeSubpath();
    return path;
}

} // namespace orvo::toolkit
