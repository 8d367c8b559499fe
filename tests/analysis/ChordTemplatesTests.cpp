// Chord templates, template matching, the match vectors, the FFT chroma and
// the smoothing buffer.
#include "analysis/ChordTemplates.h"

#include "platform/foundation/Precondition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace orvo;
using namespace orvo::analysis;

namespace {

// Components not listed in `on` stay zero, which the exact matches below rely on. Indices must be
// below 12.
VELKRealVector chroma(std::initializer_list<std::size_t> on, float value = 1.0f) {
    VELKRealVector v(12);
    for (const auto i : on) v[i] = value;
    return v;
}

// Indices come out in ascending order, so expected lists must be sorted too. The length is not
// fixed at 12: the scale chord vector has components up to 23.
std::vector<std::size_t> setComponents(const VELKRealVector& v) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < v.length(); ++i)
        if (v[i] != 0) out.push_back(i);
    return out;
}

} // namespace

TEST(ChordTemplates, TemplatesSetTheChordsPitchClassesRotatedToTheRoot) {
    const auto d = VChord::chordWithString("D");
    EXPECT_EQ(setComponents(*chromaVector(*d)), (std::vector<std::size_t>{2, 6, 9}));
    const auto weighted = weightedChromaVector(*d);
    for (const auto i : {2, 6, 9}) EXPECT_FLOAT_EQ((*weighted)[i], 0.5f);
    // A ninth (14) lands on D; Bbm7 wraps around the octave.
    EXPECT_EQ(setComponents(*chromaVector(*VChord::chordWithString("Cadd9"))), (std::vector<std::size_t>{0, 2, 4, 7}));
    EXPECT_EQ(setComponents(*chromaVector(*VChord::chordWithString("Bbm7"))), (std::vector<std::size_t>{1, 5, 8, 10}));
    // Index 2 is the minor triad on root 0: the result holds everything except 0, 3 and 7.
    EXPECT_EQ(setComponents(*invertedChromaVectorForChordIntervalsAtIndex(2)),
              (std::vector<std::size_t>{1, 2, 4, 5, 6, 8, 9, 10, 11}));
    // Two slots per root, major at 2 * root and minor at 2 * root + 1, as in the major/minor match
    // vector. The set slots are C, Dm, Em, F, G, Am and Bm: Dm, for example, is 2 * 2 + 1 = 5.
    EXPECT_EQ(setComponents(*majorScaleChordChromaVector()), (std::vector<std::size_t>{0, 5, 9, 10, 14, 19, 23}));
}

// A score is a distance, so 0 is a perfect match and lower is better. All five chords contain C, E
// and G and tie at 0, which is why their names are compared as a set and not in order.
TEST(ChordTemplates, ATriadMatchesExactlyTheChordsThatContainIt) {
    const auto c = chroma({0, 4, 7});
    const auto matches = likelyChordMatchesWithLowChroma(c, c);
    ASSERT_EQ(matches.size(), 5u);
    std::set<std::string> names;
    for (const auto& m : matches) {
        names.insert(m.chord->stringValue());
        EXPECT_EQ(m.score, 0.0f) << m.chord->stringValue();
    }
    EXPECT_EQ(names, (std::set<std::string>{"c", "am7", "cmaj7", "c7", "cadd9"}));
    // Energy off the chord ranks the chord that covers it first.
    const auto a = chroma({9, 0, 4});
    auto noisy = a;
    noisy[2] = 0.2f;
    // The 0.2 on D lies outside A minor, yet that chord must still come first. The loop below
    // allows equal scores, so ties among the rest may fall in either order.
    const auto best = likelyChordMatchesWithLowChroma(noisy, noisy);
    EXPECT_EQ(best.front().chord->stringValue(), "am");
    for (std::size_t i = 1; i < best.size(); ++i) EXPECT_LE(best[i - 1].score, best[i].score);
    EXPECT_THROW(likelyChordMatchesWithLowChroma(VELKRealVector(11), c), PreconditionFailure);
}

// Each chord value is the root of the summed squares of the components the chord lacks: D major
// (D, F#, A) lacks C, E and G, giving sqrt(3).
TEST(ChordTemplates, MatchVectorsMeasureTheEnergyOutsideEachChordAndScale) {
    const auto c = chroma({0, 4, 7});
    const auto majorMinor = matchesToMajorMinorChromas(c);
    ASSERT_EQ(majorMinor->length(), 24u);
    EXPECT_FLOAT_EQ((*majorMinor)[0], 0.0f);               // C major holds all three
    EXPECT_FLOAT_EQ((*majorMinor)[1], 1.0f);               // C minor misses E
    EXPECT_FLOAT_EQ((*majorMinor)[2 * 9 + 1], 1.0f);       // A minor misses G
    EXPECT_FLOAT_EQ((*majorMinor)[2 * 2], std::sqrt(3.0f)); // D major misses all three
    // The scale vector reads the other way round from the chord vector: it grows with the energy
    // on the scale, so the best scale has the largest value, not the smallest.
    const auto scales = matchesToMajorScaleChromas(c);
    EXPECT_FLOAT_EQ((*scales)[0], std::sqrt(3.0f)); // C, E, G on the C major scale
    EXPECT_FLOAT_EQ((*scales)[1], 1.0f);            // C# major scale holds only C (B#)
    // The input here is the 24-component major/minor match vector, and the result has one
    // component per major scale. Passing the 12-component chroma itself is refused.
    EXPECT_EQ(matchesToMajorScaleChordChromas(*majorMinor)->length(), 12u);
    EXPECT_THROW(matchesToMajorScaleChordChromas(c), PreconditionFailure);
}

// At 36 bins per octave each pitch class owns three neighbouring bins, and the two octaves are
// summed without averaging: class 0 gets 3 + 111 = 114.
TEST(ChordTemplates, BinsFoldIntoPitchClasses) {
    VELKRealVector bins(72);
    for (std::size_t i = 0; i < bins.length(); ++i) bins[i] = float(i);
    const auto folded = chromaVectorWithBinsPerOctave(bins, 36);
    EXPECT_FLOAT_EQ((*folded)[0], 0 + 1 + 2 + 36 + 37 + 38);
    EXPECT_FLOAT_EQ((*folded)[1], 3 + 4 + 5 + 39 + 40 + 41);
}

TEST(ChordTemplates, FFTChromaPeaksAtThePlayedPitchClass) {
    const float rate = 11025;
    for (const int pitchClass : {0, 4, 9}) {
        VELKRealVector block(4096);
        // The base is C3, so the pitch class is also the number of semitones above it. A
        // 4096-sample block at 11,025 Hz has bins about 2.7 Hz apart, while C3 and C#3 are nearly
        // 8 Hz apart, enough to tell them apart.
        const double f = 130.8127899169922 * std::pow(2.0, pitchClass / 12.0);
        for (std::size_t i = 0; i < block.length(); ++i) block[i] = float(std::sin(2 * M_PI * f * double(i) / rate));
        const auto result = chromaVectorWithSampleRate(block, rate);
        std::size_t low = 0;
        result.chromaLow->getMaximum(&low);
        EXPECT_EQ(low, std::size_t(pitchClass));
        std::size_t full = 0;
        result.chroma->getMaximum(&full);
        EXPECT_EQ(full, std::size_t(pitchClass));
    }
    EXPECT_THROW(chromaVectorWithSampleRate(VELKRealVector(1000), rate), PreconditionFailure);
}

TEST(ChordTemplates, VectorOperations) {
    // Only 0 and 7 are shared, giving 2; the distance below comes from the two components that
    // differ, 3 and 4.
    EXPECT_FLOAT_EQ(dotProductOfVector(chroma({0, 4, 7}), chroma({0, 3, 7})), 2.0f);
    EXPECT_FLOAT_EQ(euclideanDistanceFrom(chroma({0, 4, 7}), chroma({0, 3, 7})), std::sqrt(2.0f));
    // Empty vectors are valid input with distance 0.
    EXPECT_FLOAT_EQ(euclideanDistanceFrom(VELKRealVector(0), VELKRealVector(0)), 0.0f);
    EXPECT_THROW(dotProductOfVector(VELKRealVector(3), VELKRealVector(4)), PreconditionFailure);
}

TEST(ChordTemplates, SmoothingBufferAveragesTheLastVectorsOnceFull) {
    VELKRealVectorSmoothingBuffer buffer(3, 2);
    buffer.addRealVector(VELKRealVector(std::vector<float>{1, 10}));
    buffer.addRealVector(VELKRealVector(std::vector<float>{2, 20}));
    // Two of three places are filled, so there is no average yet: callers must expect a null
    // result until the buffer is full.
    EXPECT_EQ(buffer.average(), nullptr);
    buffer.addRealVector(VELKRealVector(std::vector<float>{3, 30}));
    buffer.addRealVector(VELKRealVector(std::vector<float>{4, 40}));
    const auto mean = buffer.average();
    ASSERT_NE(mean, nullptr);
    // The fourth vector pushed out the first, leaving (2 + 3 + 4) / 3 = 3 and (20 + 30 + 40) / 3 =
    // 30.
    EXPECT_FLOAT_EQ((*mean)[0], 3.0f);
    EXPECT_FLOAT_EQ((*mean)[1], 30.0f);
    EXPECT_EQ(buffer.length(), 3u);
    EXPECT_THROW(buffer.addRealVector(VELKRealVector(3)), PreconditionFailure);
}
