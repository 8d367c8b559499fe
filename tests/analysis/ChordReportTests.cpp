// The report's "chords" field: chord labels and chords of a synthesized song.
#include "AnalysisReport.h"
#include "ChordTestSupport.h"

#include "model/VChord.h"

#include <gtest/gtest.h>

using namespace orvo;

TEST(ChordReport, LabelsUseTheCommonChordLabelForm) {
    // The bass after a slash is written as its interval above the root, not as a note: the G of
    // Am7/G lies ten semitones above A, hence b7.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"C", "C:maj"},     {"Ebm", "Eb:min"},  {"F#7", "F#:7"},        {"Bbmaj7", "Bb:maj7"},
        {"Am7", "A:min7"},  {"Dsus4", "D:sus4"}, {"Gsus2", "G:sus2"},   {"Bdim", "B:dim"},
        {"Caug", "C:aug"},  {"C/E", "C:maj/3"}, {"Am7/G", "A:min7/b7"}, {"Dbm7(b5)", "Db:hdim7"},
    };
    for (const auto& [name, label] : cases) {
        const auto chord = VChord::chordWithString(name);
        ASSERT_NE(chord, nullptr) << name;
        EXPECT_EQ(report::chordLabel(*chord), label) << name;
    }
}

TEST(ChordReport, ReportListsTheSongsChordsAsSpans) {
    chordtest::TempFolder dir;
    // C Am F G7, 2 s each, then a second of silence.
    std::vector<chordtest::PlayedChord> song;
    // State 0 is no chord and each chord type takes twelve states from C upwards, so 13 + 9 is A
    // minor and 49 + 7 is G7.
    for (const std::size_t state : {std::size_t(1), std::size_t(13 + 9), std::size_t(1 + 5), std::size_t(49 + 7)})
        song.push_back({state, chordtest::voiced(state, 0), 2.0});
    song.push_back({0, {}, 1.0});
    const std::string path = chromagramtest::writeSong(dir, "song.wav", chordtest::renderChords(song, 44100), 44100);
    const auto result = report::analyseFile(path);
    ASSERT_FALSE(result.failed) << report::line(result);
    const auto& chords = result.object["chords"];
    ASSERT_TRUE(chords.is_array()) << report::line(result);
    std::vector<std::string> labels;
    double end = 0;
    for (const auto& span : chords) {
        ASSERT_EQ(span.size(), 3u);
        // With end starting at 0, the first span must begin at 0 s and no later one may leave a
        // gap or overlap.
        EXPECT_DOUBLE_EQ(span[0].get<double>(), end); // spans follow each other
        end = span[1].get<double>();
        labels.push_back(span[2].get<std::string>());
    }
    // Four chords of 2 s plus 1 s of silence make 9 s. The expected list has N only at the front,
    // so the last span, G:7, must run on through the closing silence.
    EXPECT_NEAR(end, 9.0, 0.01);
    EXPECT_EQ(labels, (std::vector<std::string>{"N", "C:maj", "A:min", "F:maj", "G:7"}));
}
