// The model-informed chord detector: the decoders, entries from a decoded
// path, key spelling, candidates, the model file and its faults, and chords
// detected in synthesized songs with the bundled models.
#include "ChordTestSupport.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/Precondition.h"
#include "platform/foundation/Resources.h"

#include <gtest/gtest.h>

using namespace orvo;
using namespace orvo::analysis;
using chordtest::ManualQueue;
using chordtest::TempFolder;

namespace {

constexpr std::size_t C = 1, G = 8, Dsharpm = 13 + 3, Am = 13 + 9;

std::vector<VELKRealDoubleVector::Pointer> frames(const std::vector<std::vector<std::pair<std::size_t, double>>>& spec) {
    std::vector<VELKRealDoubleVector::Pointer> out;
    for (const auto& frame : spec) {
        auto l = VELKMutableRealDoubleVector::realVectorWithLength(kChordStateCount);
        for (const auto& [state, value] : frame) (*l)[state] = value;
        out.push_back(l);
    }
    return out;
}

std::vector<std::string> names(const std::vector<OrvoChordEntryPtr>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e->chord()->description());
    return out;
}

void addKey(const OrvoNoteEntryStoragePtr& storage, const char* tonic) {
    auto key = storage->newKeyEntry();
    key->setTonicChord(VChord::chordWithString(tonic));
    storage->addKeyEntry(key);
}

} // namespace

TEST(ChordViterbi, GeneralDecoderFindsTheHandComputedPath) {
    // V0 = (0.3, 0.04); V1 = (0.084 from 0, 0.027 from 0);
    // V2 = (0.00588 from 0, 0.01512 from 0): the path ends in 1, back 0, 0.
    const VELKRealMatrix transitions = *VELKRealMatrix::initWithRealVector(VELKRealVector({0.7f, 0.3f, 0.4f, 0.6f}), 2, 2);
    const VELKRealMatrix emissions =
        *VELKRealMatrix::initWithRealVector(VELKRealVector({0.5f, 0.4f, 0.1f, 0.1f, 0.3f, 0.6f}), 2, 3);
    EXPECT_EQ(VELKViterbiPath({0, 1, 2}, {0, 1}, VELKRealVector({0.6f, 0.4f}), transitions, emissions),
              (std::vector<float>{0, 0, 1}));
    // An impossible symbol everywhere: every column is 0, the labels are 0.
    const VELKRealMatrix none = *VELKRealMatrix::initWithRealVector(VELKRealVector({0.f, 1.f, 0.f, 1.f}), 2, 2);
    EXPECT_EQ(VELKViterbiPath({0, 0}, {0, 1}, VELKRealVector({0.5f, 0.5f}), transitions, none),
              (std::vector<float>{0, 0}));
}

TEST(ChordViterbi, DetectorDecoderKeepsAChordThroughAWeakerFrameAndRecoversFromNothing) {
    TempFolder dir;
    const auto sticky = chordtest::toyDetector(dir, 0.001, 0.9);
    ASSERT_NE(sticky, nullptr);
    // delta0 ~ (C 1, G 0.5); frame 1: C 0.9 x 0.6 = 0.54 beats G 0.9 x 0.5 x 1.0 = 0.45,
    // frame 2: C 0.486 beats G 0.2025: C throughout.
    const auto wobble = frames({{{C, 1.0}, {G, 0.5}}, {{C, 0.6}, {G, 1.0}}, {{C, 1.0}, {G, 0.5}}});
    EXPECT_EQ(sticky->decode(wobble), (std::vector<std::size_t>{C, C, C}));
    // With every state equally likely to follow any, the path is the per-frame best.
    const auto even = chordtest::toyDetector(dir, 0.001, 1.0 / double(kChordStateCount));
    EXPECT_EQ(even->decode(wobble), (std::vector<std::size_t>{C, G, C}));
    // A frame where nothing fits continues from no chord.
    EXPECT_EQ(sticky->decode(frames({{{C, 1.0}}, {}, {{C, 1.0}}})), (std::vector<std::size_t>{C, 0, C}));
    EXPECT_TRUE(sticky->decode({}).empty());
}

TEST(ModelInformedChordDetector, EntriesStartWhereTheChordChangesAndIgnoreNoChordGaps) {
    TempFolder dir;
    ManualQueue notices;
    auto detector = chordtest::toyDetector(dir);
    auto storage = OrvoNoteEntryStorage::create();
    detector->setNoteEntryStorage(storage);
    // C, no chord, C: one entry; then G, a silent segment (skipped), C.
    detector->setChromagram(chordtest::chromagramOfStates(dir, notices, {C, C, 0, C, G, G, SIZE_MAX, C, C}));
    detector->runModelBasedDetection();
    EXPECT_EQ(detector->chordLikelihoods().size(), 8u);
    const auto& entries = detector->chordEntries();
    EXPECT_EQ(names(entries), (std::vector<std::string>{"C", "G", "C"}));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0]->location(), 8192);         // segment location 4,096 at half the file's rate
    EXPECT_EQ(entries[1]->location(), 2 * 4096 * 5); // the fifth segment
    EXPECT_EQ(entries[2]->location(), 2 * 4096 * 8); // after the silent one
    EXPECT_TRUE(storage->chordEntries().empty());    // not added to the storage
    EXPECT_NE(entries[0]->eventId(), entries[1]->eventId());

    // A chromagram of silence leaves the last results in place.
    detector->setChromagram(chordtest::chromagramOfStates(dir, notices, {SIZE_MAX, SIZE_MAX}));
    detector->runModelBasedDetection();
    EXPECT_EQ(detector->chordEntries().size(), 3u);
    EXPECT_EQ(detector->chordLikelihoods().size(), 8u);

    // Without a storage there is nothing to make entries with.
    auto alone = chordtest::toyDetector(dir);
    alone->setChromagram(chordtest::chromagramOfStates(dir, notices, {C, G}));
    alone->runModelBasedDetection();
    EXPECT_TRUE(alone->chordEntries().empty());
    EXPECT_EQ(alone->chordLikelihoods().size(), 2u);
}

TEST(ModelInformedChordDetector, ChordsAreSpelledInTheSongsKey) {
    TempFolder dir;
    ManualQueue notices;
    const auto chromagram = chordtest::chromagramOfStates(dir, notices, {Dsharpm, Dsharpm});
    struct Case {
        const char* key; // null: no key entry
        const char* spelled;
    };
    for (const Case& c : {Case{"Eb", "E♭m"}, Case{"Cm", "E♭m"}, Case{"E", "D♯m"}, Case{nullptr, "D♯m"}}) {
        auto storage = OrvoNoteEntryStorage::create();
        if (c.key) addKey(storage, c.key);
        auto detector = chordtest::toyDetector(dir);
        detector->setNoteEntryStorage(storage);
        detector->setChromagram(chromagram);
        detector->runModelBasedDetection();
        EXPECT_EQ(names(detector->chordEntries()), (std::vector<std::string>{c.spelled})) << (c.key ? c.key : "none");
        const auto results = detector->chordResultsAtSample(0);
        ASSERT_FALSE(results.empty());
        EXPECT_EQ(results.front()->chord()->description(), c.spelled);
    }
}

TEST(ModelInformedChordDetector, CandidatesAreRankedByLikelihoodWithoutNoChord) {
    TempFolder dir;
    ManualQueue notices;
    auto detector = chordtest::toyDetector(dir, 0.05);
    detector->setChromagram(chordtest::chromagramOfStates(dir, notices, {Am, 0, SIZE_MAX}));
    const auto am = detector->chordResultsAtSample(10);
    ASSERT_EQ(am.size(), 5u); // no chord is not among the five best
    EXPECT_EQ(am.front()->chord()->description(), "Am");
    for (std::size_t i = 1; i < am.size(); ++i) EXPECT_GE(am[i - 1]->score(), am[i]->score());
    EXPECT_EQ(detector->chordResultsAtSample(8192 + 10).size(), 4u); // no chord is the best: four left
    // A silent segment, frames past the end (the last segment), no segments, no chromagram: no candidates.
    EXPECT_TRUE(detector->chordResultsAtSample(2 * 8192 + 10).empty());
    EXPECT_TRUE(detector->chordResultsAtSample(1u << 30).empty());
    auto empty = chordtest::chromagramOfStates(dir, notices, {});
    detector->setChromagram(empty);
    EXPECT_TRUE(detector->chordResultsAtSample(0).empty());
    detector->setChromagram(nullptr);
    EXPECT_TRUE(detector->chordResultsAtSample(0).empty());
    detector->runModelBasedDetection(); // nothing to do, no crash
    EXPECT_TRUE(detector->chordEntries().empty());
}

TEST(ModelInformedChordDetector, AMissingOrMalformedModelFileGivesNoDetectorAndOneLogLine) {
    TempFolder dir;
    auto json = chordtest::toyModelJson(0.001, 0.9);
    auto sevenModels = json;
    sevenModels["models"].erase(sevenModels["models"].begin());
    auto ragged = json;
    ragged["models"][3]["sigma"][5].erase(ragged["models"][3]["sigma"][5].begin());
    auto singular = json;
    for (auto& row : singular["models"][2]["sigma"]) row = Json(std::vector<double>(12, 0.0));
    auto shortPriors = json;
    shortPriors["viterbi"]["priors"].erase(shortPriors["viterbi"]["priors"].begin());
    auto noViterbi = json;
    noViterbi.erase("viterbi");
    auto textModel = json;
    textModel["models"][0]["mu"][0] = "zero";
    struct Case {
        std::string name, text, logged;
    };
    const std::vector<Case> cases = {
        {"not JSON", "{\"models\": [", "Encountered JSON decoding error"},
        {"seven models", dumpJSON(sevenModels), "Loaded unexpected number of chord models"},
        {"ragged covariance", dumpJSON(ragged), "Malformed chord model data"},
        {"singular covariance", dumpJSON(singular), "Malformed chord model data"},
        {"84 priors", dumpJSON(shortPriors), "Malformed chord model data"},
        {"no viterbi", dumpJSON(noViterbi), "Malformed chord model data"},
        {"text for a number", dumpJSON(textModel), "Malformed chord model data"},
        {"an array", "[1, 2]", "Malformed chord model data"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        EXPECT_EQ(VELKModelInformedChordDetector::initWithJSONModelAtURL(chordtest::writeText(dir, "m.json", c.text)),
                  nullptr)
            << c.name;
        ASSERT_EQ(log.lines().size(), 1u) << c.name;
        EXPECT_TRUE(log.contains(c.logged)) << c.name << ": " << log.lines().front();
    }
    LogCapture log;
    EXPECT_EQ(VELKModelInformedChordDetector::initWithJSONModelAtURL(dir.file("absent.json")), nullptr);
    EXPECT_TRUE(log.contains("Could not load JSON file data"));
    ScopedResourceRoot nowhere(dir.path());
    EXPECT_EQ(VELKModelInformedChordDetector::init(), nullptr);
    EXPECT_EQ(log.lines().size(), 2u);
}

TEST(ModelInformedChordDetector, BundledModelsFindTheChordsOfSynthesizedProgressions) {
    const auto detector = VELKModelInformedChordDetector::init();
    ASSERT_NE(detector, nullptr) << "resources/modelParameters.json does not load";
    EXPECT_EQ(detector->models().size(), kChordModelCount);
    TempFolder dir;
    ManualQueue notices;
    // Progressions in four keys, each in another voicing, 1.5 s a chord:
    // I vi IV V7, i iv V7 i, Imaj7 ii7 V7 I, I V vi IV.
    const std::vector<std::vector<std::size_t>> progressions = {
        {1 + 0, 13 + 9, 1 + 5, 49 + 7},          // C: C Am F G7
        {13 + 4, 13 + 9, 49 + 11, 13 + 4},       // Em: Em Am B7 Em
        {25 + 10, 37 + 0, 49 + 5, 1 + 10},       // Bb: Bbmaj7 Cm7 F7 Bb
        {1 + 2, 1 + 9, 13 + 11, 1 + 7},          // D: D A Bm G
    };
    std::vector<chordtest::PlayedChord> song;
    for (std::size_t p = 0; p < progressions.size(); ++p)
        for (const auto state : progressions[p]) song.push_back({state, chordtest::voiced(state, int(p % 3)), 1.5});
    auto storage = OrvoNoteEntryStorage::create();
    detector->setNoteEntryStorage(storage);
    detector->setChromagram(chordtest::chromagramOfChords(dir, notices, song));
    ASSERT_NE(detector->chromagram(), nullptr);
    detector->runModelBasedDetection();

    // Time (in 10 ms steps) with the exact chord, and candidates at each chord's middle.
    const auto& entries = detector->chordEntries();
    ASSERT_FALSE(entries.empty());
    auto stateOf = [](const VChord& chord) {
        for (std::size_t k = 0; k < kChordKindCount; ++k)
            if (chord.chordIntervals().mID == kChordKindIDs[k]) return 1 + 12 * k + chord.root()->noteValue();
        return std::size_t(0);
    };
    std::size_t right = 0, steps = 0, listed = 0, next = 0, estimate = 0;
    double start = 0;
    for (const auto& chord : song) {
        for (double t = start; t < start + chord.seconds; t += 0.01, ++steps) {
            while (next < entries.size() && double(entries[next]->location()) / 22050.0 <= t)
                estimate = stateOf(*entries[next++]->chord());
            right += estimate == chord.state;
        }
        const auto results = detector->chordResultsAtSample(uint64_t((start + chord.seconds / 2) * 22050));
        for (std::size_t i = 0; i < results.size() && i < 4; ++i) listed += stateOf(*results[i]->chord()) == chord.state;
        start += chord.seconds;
    }
    EXPECT_GE(double(right) / double(steps), 0.8);
    EXPECT_GE(listed, song.size() - 1); // the true chord among the first four, at most one miss
}

TEST(ChordGaussian, DensitiesMatchTheHandComputedValues) {
    // Mean (0, 0), covariance diag(1, 4): det 4, c = sqrt((2 pi)^2 4) = 4 pi; at (1, 2) q = 1 + 1 = 2.
    TempFolder dir;
    const auto path = chordtest::writeText(dir, "one.json", R"({"mu": [0, 0], "sigma": [[1, 0], [0, 4]]})");
    const auto gaussian = VELKGaussianDistribution::gaussianDistributionWithJSONFileURL(path);
    ASSERT_NE(gaussian, nullptr);
    EXPECT_DOUBLE_EQ(gaussian->determinant(), 4.0);
    EXPECT_DOUBLE_EQ(gaussian->inverse()(1, 1), 0.25);
    const VELKRealDoubleVector x(std::vector<double>{1, 2});
    EXPECT_NEAR(gaussian->logFitWithVector(x), -1.0 - std::log(4 * M_PI), 1e-12);
    EXPECT_NEAR(gaussian->fitWithVector(x), std::exp(-1.0) / (4 * M_PI), 1e-12);
    EXPECT_THROW(gaussian->logFitWithVector(VELKRealDoubleVector(3)), PreconditionFailure);
    EXPECT_THROW(VELKGaussianDistribution::initWithMean(VELKRealDoubleVector(2), VELKRealDoubleMatrix(3, 3)),
                 PreconditionFailure);
    LogCapture log;
    EXPECT_EQ(VELKGaussianDistribution::gaussianDistributionWithJSONFileURL(chordtest::writeText(dir, "bad.json", "{")),
              nullptr);
    EXPECT_TRUE(log.contains("Encountered JSON decoding error"));
}
