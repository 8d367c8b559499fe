/*
 * Feeds typed text to the chord search and compares the stored names of the results, order
 * included. The search() helper supplies the callback that takes a shown chord back to its stored
 * pitch, and checks on the way that no result claims a detection score. The tests go from a bare
 * root through modifiers and bass notes to text that does not parse.
 */
#include "ui/chords/picker/ChordSearch.h"

#include "PickerTestSupport.h"

#include "model/VChordIntervals.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace orvo::ui {
namespace {

using test::namesOf;

std::vector<std::string> search(const char* text, int displayOffset = 0) {
    // The sign is turned because the offset was added for display: with 2, a typed D goes down two
    // semitones to C.
    auto results = chordSearchResults(text, [displayOffset](const VChordPtr& chord) {
        return chord->chordWithOffset(int8_t(-displayOffset));
    });
    // A score of -1 marks a result that came from text and not from the detector.
    for (const auto& r : results) EXPECT_EQ(r->score(), -1.0f);
    return namesOf(results);
}

long countOf(const std::vector<std::string>& names, const std::string& name) {
    return std::count(names.begin(), names.end(), name);
}

TEST(ChordSearch, ABareRootListsEveryChordTypeOnItOnce) {
    const auto names = search("c");
    ASSERT_EQ(names.size(), std::size_t(kChordIntervalTableCount));
    EXPECT_EQ(names[0], "c5");
    EXPECT_EQ(names[1], "c");
    EXPECT_EQ(countOf(names, "c"), 1);
    EXPECT_EQ(names.back(), "c-Maj7");
    EXPECT_EQ(countOf(names, "<null>"), 0);
}

TEST(ChordSearch, ATypedModifierListsTheTypesContainingIt) {
    const auto names = search("cm");
    ASSERT_GE(names.size(), 4u);
    // Major through its alternate "maj", then minor, augmented, diminished.
    EXPECT_EQ((std::vector<std::string>(names.begin(), names.begin() + 4)),
              (std::vector<std::string>{"c", "cm", "c+", "c-"}));
    // A type that the text matches in more than one way must still be listed once.
    EXPECT_EQ(countOf(names, "cm"), 1);
    for (const char* absent : {"c7", "c9", "csus2", "csus4", "c5", "c6"}) EXPECT_EQ(countOf(names, absent), 0) << absent;
    EXPECT_EQ(countOf(names, "cmaj7"), 1);
    EXPECT_EQ(countOf(names, "cm(maj7)"), 1);
}

TEST(ChordSearch, ATypedBassHeadsTheList) {
    const auto minor = search("cm/g");
    ASSERT_FALSE(minor.empty());
    EXPECT_EQ(minor[0], "cm/g");
    // The typed bass adds one row in front and leaves the rest of the list as it is without a
    // bass.
    EXPECT_EQ(std::vector<std::string>(minor.begin() + 1, minor.end()), search("cm"));

    const auto major = search("c/g");
    ASSERT_EQ(major.size(), std::size_t(kChordIntervalTableCount + 1));
    EXPECT_EQ(major[0], "c/g");
}

TEST(ChordSearch, TextThatDoesNotParseGivesNothing) {
    for (const char* text : {"", "cma", "x7", "cmajj"})
        EXPECT_TRUE(search(text).empty()) << text;
}

TEST(ChordSearch, WhiteSpaceIsIgnoredAndCaseDoesNotMatter) {
    const auto names = search("c maj7");
    EXPECT_EQ(names, (std::vector<std::string>{"cm(maj7)", "cmaj7", "c+Maj7", "c-Maj7"}));
    EXPECT_EQ(search("C MAJ7"), names);
}

TEST(ChordSearch, ResultsAreInStoredTerms) {
    // Shown two semitones up: "d" typed is "c" stored.
    const auto names = search("d", 2);
    ASSERT_EQ(names.size(), std::size_t(kChordIntervalTableCount));
    EXPECT_EQ(names[1], "c");
    // The bass moves with the root: D over E, two semitones down, is C over D.
    EXPECT_EQ(search("d/e", 2)[0], "c/d");
}

} // namespace
} // namespace orvo::ui
