// The key-informed chord detector: the key's scale and spelling, candidates
// over a span, score normalisation, entries per bar, beat and segment, and
// bars of a synthesized song in a flat key.
#include "ChordTestSupport.h"

#include "analysis/KeyInformedChordDetector.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace orvo;
using namespace orvo::analysis;
using chordtest::ManualQueue;
using chordtest::TempFolder;

namespace {

constexpr std::size_t C = 1, G = 8, Asharp = 11, Dm = 13 + 2;

std::vector<std::string> names(const std::vector<OrvoChordEntryPtr>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e->chord()->description());
    return out;
}

std::vector<int64_t> locations(const std::vector<OrvoChordEntryPtr>& entries) {
    std::vector<int64_t> out;
    for (const auto& e : entries) out.push_back(e->location());
    return out;
}

// Beats at the given file frames; every `perBar`-th one (from the first) a downbeat.
void addBeats(const OrvoNoteEntryStoragePtr& storage, const std::vector<int64_t>& frames, std::size_t perBar) {
    std::vector<OrvoBeatEntryPtr> beats;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        auto beat = storage->newBeatEntry();
        beat->setLocation(frames[i]);
        beat->setDownbeat(i % perBar == 0);
        beats.push_back(beat);
    }
    storage->addBeatEntriesFromArray(beats);
}

std::vector<int> setComponents(const VELKRealVector& v) {
    std::vector<int> out;
    for (std::size_t i = 0; i < v.length(); ++i)
        if (v[i] != 0) out.push_back(int(i));
    return out;
}

} // namespace

TEST(KeyInformedChordDetector, ScaleAndSpellingFollowTheKey) {
    struct Case {
        const char* key;
        std::vector<int> scale;
        bool flats;
    };
    for (const auto& c : {Case{"Em", {0, 2, 4, 6, 7, 9, 11}, false}, Case{"Dm", {0, 2, 4, 5, 7, 9, 10}, true},
                          Case{"Eb", {0, 2, 3, 5, 7, 8, 10}, true}, Case{"A", {1, 2, 4, 6, 8, 9, 11}, false},
                          Case{"Bbm", {0, 1, 3, 5, 6, 8, 10}, true}}) {
        VELKKeyInformedChordDetector detector(VChord::chordWithString(c.key), nullptr);
        EXPECT_EQ(setComponents(*detector.scaleChromaVector()), c.scale) << c.key;
        EXPECT_EQ(detector.scaleUsesFlats(), c.flats) << c.key;
    }
}

TEST(KeyInformedChordDetector, CandidatesOverASpanAreSpelledForTheKeyAndNormalised) {
    TempFolder dir;
    ManualQueue notices;
    // Segment k covers file frames [8192 k, 8192 (k + 1)).
    const auto chromagram = chordtest::chromagramOfStates(dir, notices, {G, Asharp, Asharp, Asharp, C, SIZE_MAX, C});
    VELKKeyInformedChordDetector dMinor(VChord::chordWithString("Dm"), nullptr);
    dMinor.setChromagram(chromagram);
    // From segment 0 over three segments: the average of segments 1 ... 3.
    const auto results = dMinor.chordResultsInRange(10, 3 * 8192);
    ASSERT_TRUE(results.has_value());
    ASSERT_EQ(results->size(), 5u);
    EXPECT_EQ(results->front()->chord()->description(), "B♭");
    EXPECT_EQ(results->front()->score(), 0.0f);
    EXPECT_EQ(results->back()->score(), 1.0f);
    for (std::size_t i = 1; i < results->size(); ++i) EXPECT_LE((*results)[i - 1]->score(), (*results)[i]->score());
    // A span shorter than a segment is analysed over the next one.
    const auto next = dMinor.chordResultsInRange(3 * 8192, 0);
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->front()->chord()->description(), "C");
    // In E minor the same chord keeps its sharp (and Gm7, which holds it
    // too, fits the key better).
    VELKKeyInformedChordDetector eMinor(VChord::chordWithString("Em"), nullptr);
    eMinor.setChromagram(chromagram);
    const auto sharp = eMinor.chordResultsInRange(10, 3 * 8192);
    ASSERT_TRUE(sharp.has_value());
    std::vector<std::string> candidates;
    for (const auto& r : *sharp) candidates.push_back(r->chord()->description());
    EXPECT_EQ(candidates.front(), "Gm7");
    EXPECT_NE(std::find(candidates.begin(), candidates.end(), "A♯"), candidates.end());
    EXPECT_EQ(std::find(candidates.begin(), candidates.end(), "B♭"), candidates.end());
    // Over a silent segment, reaching the last segment, or without segments: nothing.
    EXPECT_FALSE(dMinor.chordResultsInRange(4 * 8192, 8192).has_value());
    EXPECT_FALSE(dMinor.chordResultsInRange(6 * 8192, 0).has_value());
    dMinor.setChromagram(chordtest::chromagramOfStates(dir, notices, {}));
    EXPECT_FALSE(dMinor.chordResultsInRange(0, 8192).has_value());
}

TEST(KeyInformedChordDetector, NormalisationNeverDividesByZero) {
    auto make = [](std::vector<float> scores) {
        std::vector<VELKChordDetectionResultPtr> results;
        for (const float s : scores) results.push_back(VELKChordDetectionResult::resultForChord(VChord::chordWithString("C"), s));
        return results;
    };
    auto spread = make({9, 7, 5});
    VELKKeyInformedChordDetector::normalizeResultScores(spread);
    EXPECT_EQ(spread[0]->score(), 0.0f);
    EXPECT_EQ(spread[1]->score(), 0.5f);
    EXPECT_EQ(spread[2]->score(), 1.0f);
    for (auto results : {make({4, 4, 4}), make({3})}) {
        VELKKeyInformedChordDetector::normalizeResultScores(results);
        for (const auto& r : results) EXPECT_EQ(r->score(), 0.0f);
    }
    // A perfect template match (score 0) ranks first with finite scores.
    VELKKeyInformedChordDetector detector(VChord::chordWithString("C"), nullptr);
    const auto c = chordtest::stateChroma(C);
    const VELKRealVector chroma(std::vector<float>(c.begin(), c.end()));
    const auto results =
        detector.strengthenMatchResults(likelyChordMatchesWithLowChroma(chroma, chroma), *detector.scaleChromaVector());
    ASSERT_EQ(results.size(), 5u);
    EXPECT_EQ(results.front()->chord()->description(), "C");
    for (const auto& r : results) EXPECT_TRUE(std::isfinite(r->score()));
    EXPECT_EQ(results.back()->score(), 1.0f);
}

TEST(KeyInformedChordDetector, EntriesAppearWhereTheBestChordChanges) {
    TempFolder dir;
    ManualQueue notices;
    auto storage = OrvoNoteEntryStorage::create();
    // Bars of two segments: C, C, G, then the last downbeat.
    const auto chromagram =
        chordtest::chromagramOfStates(dir, notices, {C, C, C, C, C, G, G, Dm, Dm, Dm, Dm});
    addBeats(storage, {0, 8192, 2 * 8192, 3 * 8192, 4 * 8192, 5 * 8192, 6 * 8192}, 2);
    auto detector = VELKKeyInformedChordDetector::initWithKeyDefinedByRootChord(VChord::chordWithString("C"), storage);
    detector->setChromagram(chromagram);
    // Bars from 0, 2, 4 (C C | C G ... averaged over the next segments) and 6 (one segment).
    const auto bars = detector->chordEntries();
    EXPECT_EQ(names(bars), (std::vector<std::string>{"C", "G", "Dm"}));
    EXPECT_EQ(locations(bars), (std::vector<int64_t>{0, 4 * 8192, 6 * 8192}));
    EXPECT_TRUE(storage->chordEntries().empty());
    // Per beat: the segment after each beat (1 ... 6).
    const auto beats = detector->eighthNoteAlignedChordResults();
    EXPECT_EQ(names(beats), (std::vector<std::string>{"C", "G"}));
    EXPECT_EQ(locations(beats), (std::vector<int64_t>{0, 4 * 8192}));
    // Per segment, at the segments' centres (file frame 2 x location).
    const auto full = detector->fullChromaChordResults();
    EXPECT_EQ(names(full), (std::vector<std::string>{"C", "G", "Dm"}));
    EXPECT_EQ(locations(full), (std::vector<int64_t>{8192, 6 * 8192, 8 * 8192}));

    auto none = OrvoNoteEntryStorage::create();
    addBeats(none, {0}, 1);
    auto lonely = VELKKeyInformedChordDetector::initWithKeyDefinedByRootChord(VChord::chordWithString("C"), none);
    lonely->setChromagram(chromagram);
    EXPECT_TRUE(lonely->eighthNoteAlignedChordResults().empty()); // fewer than two beats
    auto noDownbeats = OrvoNoteEntryStorage::create();
    addBeats(noDownbeats, {0, 8192}, 3);
    noDownbeats->removeBeatEntry(noDownbeats->beatEntries().front());
    auto unbarred = VELKKeyInformedChordDetector::initWithKeyDefinedByRootChord(VChord::chordWithString("C"), noDownbeats);
    unbarred->setChromagram(chromagram);
    EXPECT_TRUE(unbarred->barBeatAlignedChordResults().empty());
}

TEST(KeyInformedChordDetector, BarsOfASynthesizedSongInAFlatKeyAreSpelledWithFlats) {
    TempFolder dir;
    ManualQueue notices;
    // F major: F Bb Gm C, one 2-second bar each, close and wide voicings.
    const std::vector<std::size_t> truth = {1 + 5, 1 + 10, 13 + 7, 1 + 0};
    std::vector<chordtest::PlayedChord> song;
    for (std::size_t i = 0; i < truth.size(); ++i) song.push_back({truth[i], chordtest::voiced(truth[i], int(i % 2) * 2), 2.0});
    song.push_back({0, {}, 1.0});
    auto storage = OrvoNoteEntryStorage::create();
    std::vector<int64_t> beats;
    for (int b = 0; b < 18; ++b) beats.push_back(int64_t(b) * 22050 / 2);
    addBeats(storage, beats, 4);
    auto detector = VELKKeyInformedChordDetector::initWithKeyDefinedByRootChord(VChord::chordWithString("F"), storage);
    detector->setChromagram(chordtest::chromagramOfChords(dir, notices, song));
    ASSERT_NE(detector->chromagram(), nullptr);
    EXPECT_EQ(names(detector->barBeatAlignedChordResults()), (std::vector<std::string>{"F", "B♭", "Gm", "C"}));
}
