/*
 * Checks how pitches and note names become fret numbers on a stringed instrument. A pitch gives
 * one fret per string, with -1 where it cannot be played, and a selection number picks among the
 * playable ones. A note name gives all its frets on one string. The tests share a helper that
 * varies the fret count and the orvo value of the default tuning.
 */
#include <gtest/gtest.h>

#include "model/VStringedInstrumentTuning.h"
#include "platform/foundation/Precondition.h"

using namespace orvo;

namespace {
VStringedInstrumentTuningPtr standardWith(uint8_t orvo, uint8_t frets = 22) {
    auto standard = VStringedInstrumentTuning::stringedInstrumentTuning();
    return VStringedInstrumentTuning::tuningWithPitches(standard->stringPitches(), frets, orvo, "Standard", "EADGBE", {});
}
} // namespace

TEST(PitchFrets, PossibleFretsWithAndWithoutClamp) {
    auto e4 = VPitch::pitchWithMIDINote(64);
    EXPECT_EQ(e4->possibleFretsWithTuning(*standardWith(0)), (std::vector<int8_t>{0, 5, 9, 14, 19, -1}));
    // Frets are counted from two higher: 5 becomes 3 and 9 becomes 7, while 0 falls below zero and
    // turns into -1. The lowest string stays at -1 because it needs fret 24 of 22, even though 24
    // - 2 would fit.
    EXPECT_EQ(e4->possibleFretsWithTuning(*standardWith(2)), (std::vector<int8_t>{-1, 3, 7, 12, 17, -1}));
    // The fret count itself is reachable for a pitch.
    EXPECT_EQ(VPitch::pitchWithMIDINote(86)->fretForString(0, *standardWith(0)), 22);
    EXPECT_EQ(VPitch::pitchWithMIDINote(87)->fretForString(0, *standardWith(0)), -1);
    // 39 is one below the lowest open string, so all six strings give -1.
    EXPECT_EQ(VPitch::pitchWithMIDINote(39)->possibleFretsWithTuning(*standardWith(0)), std::vector<int8_t>(6, -1));
}

TEST(PitchFrets, UserSelectionCountsPlayableStrings) {
    auto e4 = VPitch::pitchWithMIDINote(64);
    auto tuning = standardWith(0);
    struct Case {
        // Counts playable strings from 0. A number past the end, or a negative one, picks the
        // last: 7 and -1 both give fret 19 on string 4.
        int selection;
        int fret;
        int string;
    } cases[] = {{0, 0, 0}, {1, 5, 1}, {2, 9, 2}, {4, 19, 4}, {7, 19, 4}, {-1, 19, 4}};
    for (const Case& c : cases) {
        uint8_t string = 99;
        EXPECT_EQ(e4->fretWithTuning(*tuning, static_cast<int8_t>(c.selection), &string), c.fret) << c.selection;
        EXPECT_EQ(string, c.string) << c.selection;
    }
    EXPECT_EQ(e4->fretWithTuning(*tuning, 1, nullptr), 5);
    // When nothing is playable the string output is not written, so it must still hold 77.
    uint8_t untouched = 77;
    EXPECT_EQ(VPitch::pitchWithMIDINote(39)->fretWithTuning(*tuning, 0, &untouched), -1);
    EXPECT_EQ(untouched, 77);
}

TEST(NoteFrets, EveryFretOfAPitchClassOnAString) {
    auto e = VNote::noteWithString("e");
    EXPECT_EQ(e->fretsForString(0, *standardWith(0), false), (std::vector<int8_t>{0, 12}));
    EXPECT_EQ(e->fretsForString(0, *standardWith(2), false), (std::vector<int8_t>{0, 12}));
    // The last argument applies the orvo offset: fret 12 becomes 10 and fret 0 drops out. With
    // false, as above, the offset is ignored.
    EXPECT_EQ(e->fretsForString(0, *standardWith(2), true), (std::vector<int8_t>{10}));
    EXPECT_EQ(VNote::noteWithString("c")->fretsForString(4, *standardWith(0), false), (std::vector<int8_t>{3, 15}));
    // Frets are signed bytes: the list stops at 127 whatever the fret count.
    auto many = e->fretsForString(0, *standardWith(0, 255), false);
    ASSERT_FALSE(many.empty());
    // E repeats every 12 frets from 0. 120 is the last that fits, as 132 exceeds 127, and 0 to 120
    // makes 11 frets.
    EXPECT_EQ(many.back(), 120);
    EXPECT_EQ(many.size(), 11u);
}

TEST(Frets, StringIndexMustExist) {
    auto tuning = standardWith(0);
    // Written as try and catch because the message is compared too. The tuning has six strings, so
    // 6 is the first bad index.
    try {
        VPitch::pitchWithMIDINote(64)->fretForString(6, *tuning);
        FAIL() << "no precondition failure";
    } catch (const PreconditionFailure& failure) {
        EXPECT_STREQ(failure.what(), "Invalid parameter not satisfying: stringIndex < [pitches count]");
    }
    EXPECT_THROW(VNote::noteWithString("e")->fretsForString(6, *tuning, false), PreconditionFailure);
}
