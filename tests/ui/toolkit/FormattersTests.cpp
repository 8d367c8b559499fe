/*
 * Pins down the exact output of the toolkit's text formatters, the shape of its rounded rectangle
 * path, its seconds clock and its file name sanitizer. The tests share no state. The text tests
 * walk tables of input and expected result, and stream the input into the failure message so that
 * a failing row can be told from the others.
 */
#include "ui/toolkit/FileNames.h"
#include "ui/toolkit/Formatters.h"

#include <gtest/gtest.h>

using namespace orvo;
using namespace orvo::toolkit;

TEST(Formatters, OrdinalsOfNumbersAndNothingForOtherValues) {
    const VELKOrdinalNumberFormatter formatter;
    // The last digit picks the suffix unless the last two digits are 11 to 13: 21 gives "21st",
    // but 111 gives "111th". Below zero the suffix is "th" whatever the digits, so -22 gives
    // "-22th".
    const std::vector<std::pair<long long, const char*>> table{
        {1, "1st"},     {2, "2nd"},     {3, "3rd"},     {4, "4th"},     {11, "11th"}, {12, "12th"},
        {13, "13th"},   {21, "21st"},   {22, "22nd"},   {101, "101st"}, {102, "102nd"},
        {111, "111th"}, {112, "112th"}, {-1, "-1th"},   {-22, "-22th"}, {0, "0th"}};
    for (auto [n, text] : table) EXPECT_EQ(formatter.stringForObjectValue(AnyValue(n)), text) << n;
    EXPECT_EQ(formatter.stringForObjectValue(AnyValue(3)), "3rd");
    // A double with a whole value counts as a number, but a string of digits does not. Refusal is
    // nullopt, not an empty string.
    EXPECT_EQ(formatter.stringForObjectValue(AnyValue(2.0)), "2nd");
    EXPECT_EQ(formatter.stringForObjectValue(AnyValue(std::string("3"))), std::nullopt);
    EXPECT_EQ(formatter.stringForObjectValue(AnyValue()), std::nullopt);
}

TEST(Formatters, DurationsInTheThreeStyles) {
    struct Case {
        int seconds, style;
        const char* text;
    };
    // Style 0 leaves out zero minutes but keeps zero seconds (3600 is "1h0s"), and style 7 reads
    // the same here. Style 2 has no hours: 3725 = 62 × 60 + 5. Style 1 drops zero parts and picks
    // singular or plural for each.
    for (const Case& c : {Case{3725, 0, "1h2m5s"}, Case{3600, 0, "1h0s"}, Case{59, 0, "59s"}, Case{0, 0, "0s"},
                          Case{7322, 7, "2h2m2s"}, Case{3725, 2, "62\u20325\u2033"}, Case{65, 2, "1\u20325\u2033"},
                          Case{0, 2, "0\u2033"}, Case{3725, 1, "1 hour 2 minutes 5 seconds"},
                          Case{7260, 1, "2 hours 1 minute"}, Case{1, 1, "1 second"}, Case{0, 1, "less than a second"}})
        EXPECT_EQ(DurationFormatter::durationToString(c.seconds, c.style), c.text) << c.seconds << " " << c.style;
    EXPECT_EQ(DurationFormatter::durationToString(61), "1m1s");
}

TEST(Formatters, TheRoundedPathContainsTheCentreAndMissesTheCutCorners) {
    const ui::Rect r = ui::makeRect(10, 20, 100, 50);
    // The corner ellipses are 12 wide and 8 high. The one at the origin is centred on (22, 28), so
    // (11, 21) falls outside it: (11/12)² + (7/8)² is about 1.6, over 1.
    const ui::Path path = newRoundedRectPath(12, 8, r);
    EXPECT_EQ(path.boundingBox(), r);
    EXPECT_TRUE(path.contains({60, 45}));
    for (ui::Point corner : {ui::Point{11, 21}, ui::Point{109, 21}, ui::Point{11, 69}, ui::Point{109, 69}})
        EXPECT_FALSE(path.contains(corner)) << corner.x << "," << corner.y;
    // Along the edges between the corners the rectangle is whole.
    for (ui::Point edge : {ui::Point{23, 20.5}, ui::Point{97, 69.5}, ui::Point{10.5, 29}, ui::Point{109.5, 61}})
        EXPECT_TRUE(path.contains(edge)) << edge.x << "," << edge.y;

    // No corner: the plain rectangle, corners included.
    for (auto [w, h] : {std::pair<float, float>{0, 8}, {12, 0}, {-3, -3}}) {
        // One zero radius is enough to lose the rounding, and negative radii act like zero.
        const ui::Path plain = newRoundedRectPath(w, h, r);
        EXPECT_EQ(plain.boundingBox(), r);
        EXPECT_TRUE(plain.contains({11, 21}));
        EXPECT_TRUE(plain.contains({109, 69}));
    }
    // Corners larger than half the rectangle round it to an ellipse, not a loop.
    const ui::Path round = newRoundedRectPath(200, 200, r);
    EXPECT_EQ(round.boundingBox(), r);
    EXPECT_TRUE(round.contains({60, 45}));
    // The half axes are now 50 and 25, so this point, well inside the rectangle, is outside the
    // ellipse.
    EXPECT_FALSE(round.contains({12, 22}));
}

TEST(Formatters, SecondsClockReadsTheInstalledClock) {
    // The clock must be installed before the first reading, or the difference would mix two
    // clocks.
    ui::ManualClock clock(100);
    const double start = currentTimeInSeconds();
    clock.advance(0.25);
    EXPECT_DOUBLE_EQ(currentTimeInSeconds() - start, 0.25);
}

TEST(FileNames, SanitizedNames) {
    // Each slash or colon becomes its own "_", while a NUL is dropped. Names left empty, "." and
    // ".." turn into "_", but "..." is kept. Strings holding a NUL need their explicit length,
    // since the plain constructor stops at it.
    const std::vector<std::pair<std::string, std::string>> table{
        {"Live/Take 2: Mix", "Live_Take 2_ Mix"},
        {"Plain name.orvo", "Plain name.orvo"},
        {"a//b::c", "a__b__c"},
        {std::string("nul\0here", 8), "nulhere"},
        {"caf\xC3\xA9 \xE2\x99\xAF", "caf\xC3\xA9 \xE2\x99\xAF"}, // é and ♯ stay
        {"x\xEF\xB7\x90y", "x_y"},                                 // U+FDD0
        {"x\xEF\xBF\xBEy", "x_y"},                                 // U+FFFE
        {"x\xF0\x9F\xBF\xBFy", "x_y"},                             // U+1FFFF: one code point, one "_"
        {"x\xF0\x9F\x8E\xB8y", "x\xF0\x9F\x8E\xB8y"},              // U+1F3B8 stays
        {"bad\xFF\xC3", "bad__"},                                  // not UTF-8: a "_" per byte
        {"", "_"},
        {".", "_"},
        {"..", "_"},
        {std::string("\0", 1), "_"},
        {"...", "..."},
        {"/", "_"},
    };
    for (auto& [in, out] : table) EXPECT_EQ(sanitizedForFilenameUse(in), out) << in;
}
