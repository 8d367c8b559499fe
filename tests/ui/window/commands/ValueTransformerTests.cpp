/*
 * Checks the two conversions behind the go-to sheet, seconds to minutes text and zero-based bar
 * and beat to one-based text, in both directions. Each table function builds its own transformer
 * and compares results with fixed text, which lets the locale test run the same tables again under
 * other settings. Refused input comes back as an empty AnyValue and never as a default. The
 * remaining tests cover wrong value kinds, the loss in a round trip and lookup by name.
 */
#include "ui/window/commands/ValueTransformers.h"

#include <gtest/gtest.h>

#include <clocale>
#include <locale>
#include <cmath>
#include <vector>

namespace orvo {
namespace {

using Path = std::vector<std::int64_t>;

struct TimeCase {
    double seconds;
    const char* text;
};

void expectTimeTable() {
    const TimeValueTransformer t;
    // Milliseconds are cut, so 59.9995 stays below the full minute. 1.001 prints as 00:01.000
    // because the nearest double lies just under it. Minutes do not roll over into hours: 6000
    // seconds give 100.
    const TimeCase forward[] = {{0, "00:00.000"},      {83.4567, "01:23.456"}, {3599.5, "59:59.500"},
                                {59.9995, "00:59.999"}, {1.001, "00:01.000"},   {6000, "100:00.000"},
                                {90, "01:30.000"}};
    for (const auto& c : forward) {
        const AnyValue out = t.transformedValue(c.seconds);
        ASSERT_TRUE(out.string()) << c.seconds;
        EXPECT_EQ(*out.string(), c.text) << c.seconds;
    }
    struct Reverse {
        const char* text;
        std::optional<double> seconds;
    };
    // A missing part counts as zero, so "1:" is 60 and ":30" is 30, and a third part is ignored:
    // "1:2:3" is 60 + 2. More than two minute digits are refused, so the text printed for 6000
    // seconds cannot be read back.
    const Reverse reverse[] = {{"1:30", 90},   {"90", 90},        {"1:", 60},          {":30", 30},
                               {"1:30.5", 90.5}, {"1:2:3", 62},   {"", 0},             {"1m30", std::nullopt},
                               {"0000:00.000", std::nullopt},     {"100:00.000", std::nullopt},
                               {"2:05.5", 125.5}, {"1,5", std::nullopt}};
    for (const auto& c : reverse) {
        const AnyValue out = t.reverseTransformedValue(std::string(c.text));
        if (!c.seconds) {
            EXPECT_FALSE(out.hasValue()) << c.text;
            continue;
        }
        ASSERT_TRUE(out.number()) << c.text;
        EXPECT_DOUBLE_EQ(*out.number(), *c.seconds) << c.text;
    }
}

void expectBarBeatTable() {
    const BarBeatValueTransformer t;
    struct Forward {
        Path path;
        const char* text; // null: refused
    };
    // Each number gains one, so {11, 2} prints as 0012.03. INT64_MAX is refused because adding one
    // would overflow, and a path must have exactly two entries.
    const Forward forward[] = {{{0, 0}, "0001.01"},
                               {{11, 2}, "0012.03"},
                               {{4, 2}, "0005.03"},
                               {{3}, nullptr},
                               {{1, 2, 3}, nullptr},
                               {{INT64_MAX, 0}, nullptr},
                               {{0, INT64_MAX}, nullptr}};
    for (const auto& c : forward) {
        const AnyValue out = t.transformedValue(c.path);
        if (!c.text) {
            EXPECT_FALSE(out.hasValue());
            continue;
        }
        ASSERT_TRUE(out.string());
        EXPECT_EQ(*out.string(), c.text);
    }
    struct Reverse {
        const char* text;
        std::optional<Path> path;
    };
    // Each number loses one, and a bar without a beat gets beat 0: "12" gives {11, 0}. A third
    // part is ignored, but a dot needs digits on both sides, bar 0 has no zero-based counterpart,
    // and five bar digits are too many.
    const Reverse reverse[] = {{"12.3", Path{11, 2}},    {"12", Path{11, 0}},     {"0012.03", Path{11, 2}},
                               {"1.2.3", Path{0, 1}},    {"12.1", Path{11, 0}},   {"0.1", std::nullopt},
                               {"12.", std::nullopt},    {".3", std::nullopt},    {"", std::nullopt},
                               {"12:3", std::nullopt},   {"00012.03", std::nullopt}};
    for (const auto& c : reverse) {
        const AnyValue out = t.reverseTransformedValue(std::string(c.text));
        if (!c.path) {
            EXPECT_FALSE(out.hasValue()) << c.text;
            continue;
        }
        // The type must match exactly: get returns a pointer to the stored path, which is null for
        // another type.
        const auto* path = out.get<Path>();
        ASSERT_TRUE(path) << c.text;
        EXPECT_EQ(*path, *c.path) << c.text;
    }
}

TEST(GoToValueTransformers, TimeAndBarBeatTables) {
    expectTimeTable();
    expectBarBeatTable();
}

TEST(GoToValueTransformers, WrongKindsGiveNothing) {
    const TimeValueTransformer time;
    const BarBeatValueTransformer barBeat;
    EXPECT_FALSE(time.transformedValue(AnyValue()).hasValue());
    EXPECT_FALSE(time.transformedValue(std::string("12")).hasValue());
    EXPECT_FALSE(time.reverseTransformedValue(12.0).hasValue());
    // The kind is right here but the value cannot be printed, so it is refused like a wrong kind.
    EXPECT_FALSE(time.transformedValue(std::nan("")).hasValue());
    EXPECT_FALSE(barBeat.transformedValue(std::string("0001.01")).hasValue());
    EXPECT_FALSE(barBeat.reverseTransformedValue(Path{1, 1}).hasValue());
}

TEST(GoToValueTransformers, TimeRoundTripWithinOneMillisecond) {
    const TimeValueTransformer t;
    // Stops below 6000 seconds, where the minutes would need a third digit that the reverse
    // direction refuses. The uneven step varies the fractions.
    for (double seconds = 0; seconds < 5999; seconds += 7.3219) {
        const AnyValue text = t.transformedValue(seconds);
        ASSERT_TRUE(text.string());
        const AnyValue back = t.reverseTransformedValue(*text.string());
        ASSERT_TRUE(back.number()) << *text.string();
        // The difference has one sign only: the text is cut, so the value read back is at most a
        // millisecond low and never high.
        EXPECT_LE(seconds - *back.number(), 0.001) << *text.string();
        EXPECT_GE(seconds - *back.number(), 0.0) << *text.string();
    }
}

// A decimal comma in the program's C++ locale, and in the C library's when
// the machine has such a locale, changes neither direction.
struct CommaDecimal : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // Groups of three digits, so a number printed through this locale would read 1.000 for one
    // thousand.
    std::string do_grouping() const override { return "\3"; }
};

TEST(GoToValueTransformers, CommaDecimalLocaleChangesNothing) {
    // The locale takes ownership of the new facet and deletes it. A locale built with an added
    // facet has no name, so the C library's locale is set separately below.
    const std::locale savedGlobal = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
    expectTimeTable();
    expectBarBeatTable();
    // Copied into a string because later setlocale calls may overwrite the buffer that the pointer
    // refers to.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    // The first locale the machine has is enough. Where none is installed, only the C++ half of
    // the test runs.
    for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE", "fr_FR"})
        if (std::setlocale(LC_ALL, name)) {
            expectTimeTable();
            expectBarBeatTable();
            break;
        }
    // Both locales are process-wide, so they are put back for the tests that follow.
    std::setlocale(LC_ALL, saved.c_str());
    std::locale::global(savedGlobal);
}

TEST(GoToValueTransformers, RegisteredUnderPlainNames) {
    registerGoToValueTransformers();
    // The cast gives null for an unregistered name as well as for a wrong type, so one check
    // covers both.
    EXPECT_TRUE(std::dynamic_pointer_cast<TimeValueTransformer>(
        ui::ValueTransformer::valueTransformerForName("TimeValueTransformer")));
    EXPECT_TRUE(std::dynamic_pointer_cast<BarBeatValueTransformer>(
        ui::ValueTransformer::valueTransformerForName("BarBeatValueTransformer")));
}

} // namespace
} // namespace orvo
