/*
 * Builds chord and scale templates over twelve pitch classes and ranks chords by how little of a
 * chroma falls outside them. Ranking multiplies the rotated chroma by the inverted templates,
 * which covers every root of every listed chord in one matrix product, then scales the results by
 * weights that may depend on the low chroma. The major and minor triad matches form a second path,
 * whose 24 values feed the matching of major keys. The FFT routine yields a chroma and a low
 * chroma of the lengths that the ranking takes. The smoothing buffer stands apart and holds the
 * only state that lasts between calls.
 */
#include "analysis/ChordTemplates.h"

#include "analysis/VectorUtilities.h"
#include "model/VChordIntervals.h"
#include "platform/foundation/Precondition.h"

#include <cmath>
#include <limits>

namespace orvo::analysis {

namespace {

constexpr std::size_t kPitchClasses = 12;

// Writes just the listed indexes, so it relies on realVectorWithLength starting from zeros, as the
// other builders here do.
VELKMutableRealVector::Pointer setComponents(std::size_t length, std::initializer_list<std::size_t> indexes) {
    auto v = VELKMutableRealVector::realVectorWithLength(length);
    for (const auto i : indexes) (*v)[i] = 1.0f;
    return v;
}

// Root C, the row's intervals up to the first zero.
VELKMutableRealVector::Pointer templateOfIntervals(const VChordIntervals& intervals) {
    auto v = VELKMutableRealVector::realVectorWithLength(kPitchClasses);
    (*v)[0] = 1.0f;
    // Zero marks the end of the row. Intervals beyond the octave fold back, so 14 sets component
    // 2.
    for (const auto interval : intervals.mIntervals) {
        if (interval == 0) break;
        (*v)[static_cast<std::size_t>(interval % 12)] = 1.0f;
    }
    return v;
}

// An id without a table row stops here, which lets the callers use the reference without a check.
const VChordIntervals& intervalsForID(uint32_t id) {
    const VChordIntervals* row = chordIntervalsForID(static_cast<int32_t>(id));
    ORVO_PRECONDITION(row != nullptr);
    return *row;
}

// Pitch p is looked up in the mask at p - rotation, which moves the mask up to that root. The
// second modulo is needed because % keeps the sign: for p = 2 and rotation 7, -5 becomes 7, so D
// counts as the fifth of G.
float sqrtOfSquaresWhere(const VELKRealVector& x, const VELKRealVector& mask, long rotation) {
    float sum = 0;
    for (std::size_t p = 0; p < kPitchClasses; ++p) {
        const std::size_t m = static_cast<std::size_t>(((long(p) - rotation) % 12 + 12) % 12);
        if (mask[m] != 0) sum += x[p] * x[p];
    }
    return std::sqrt(sum);
}

} // namespace

const uint32_t kLikelyChordList[kLikelyChordCount] = {1, 2, 4, 3, 11, 14, 13, 36, 35, 5};
const ChordWeight kLikelyChordWeights[kLikelyChordCount] = {
    {1.06f, ChordWeighting::none},      {1.06f, ChordWeighting::none}, {1.06f, ChordWeighting::none},
    {1.06f, ChordWeighting::augmented}, {1.06f, ChordWeighting::none}, {1.0f, ChordWeighting::none},
    {1.06f, ChordWeighting::none},      {1.0f, ChordWeighting::suspended}, {1.0f, ChordWeighting::suspended},
    {1.0f, ChordWeighting::none},
};

// The template is built on C and then shifted: a major triad on D moves from 0, 4, 7 to 2, 6, 9.
VELKMutableRealVector::Pointer chromaVector(const VChord& chord) {
    auto v = templateOfIntervals(chord.chordIntervals());
    v->circularShiftBy(chord.root()->noteValue());
    return v;
}

VELKMutableRealVector::Pointer weightedChromaVector(const VChord& chord) {
    auto v = chromaVector(chord);
    // The count includes the root, so a triad gives 2. A chord of the root alone gives 0 and is
    // left undivided.
    const unsigned notes = chordIntervalsNoteCount(chord.chordIntervals()) - 1;
    if (notes > 0) v->divideByScalar(static_cast<float>(notes));
    return v;
}

VELKMutableRealVector::Pointer majorChordChromaVector() { return setComponents(12, {0, 4, 7}); }
VELKMutableRealVector::Pointer minorChordChromaVector() { return setComponents(12, {0, 3, 7}); }
VELKMutableRealVector::Pointer majorScaleChromaVector() { return setComponents(12, {0, 2, 4, 5, 7, 9, 11}); }
// In the interleaved layout 5 is the minor triad on 2 (D), 14 the major triad on 7 (G) and 23 the
// minor triad on 11 (B).
VELKMutableRealVector::Pointer majorScaleChordChromaVector() { return setComponents(24, {0, 5, 9, 10, 14, 19, 23}); }

VELKMutableRealVector::Pointer chromaVectorForChordIntervalsAtIndex(uint32_t id) {
    return templateOfIntervals(intervalsForID(id));
}

VELKMutableRealVector::Pointer invertedChromaVectorForChordIntervalsAtIndex(uint32_t id) {
    auto v = chromaVectorForChordIntervalsAtIndex(id);
    for (std::size_t i = 0; i < kPitchClasses; ++i) (*v)[i] = 1.0f - (*v)[i];
    return v;
}

// Component i rates pitch class i as a root. The index wraps, so with interval 7 the entry for G
// (7) adds half of D (2). As the result is used as a divisor, a root with weak support gets a
// higher, worse score than the peak root.
VELKMutableRealVector::Pointer weightingVectorWithChromaLow(const VELKRealVector& low, unsigned interval) {
    ORVO_PRECONDITION(low.length() == kPitchClasses);
    auto v = VELKMutableRealVector::realVectorWithLength(kPitchClasses);
    for (std::size_t i = 0; i < kPitchClasses; ++i) (*v)[i] = low[i] + 0.5f * low[(i + interval) % kPitchClasses];
    v->normalize();
    return v;
}

VELKMutableRealVector::Pointer susWeightingVectorWithChromaLow(const VELKRealVector& low) {
    return weightingVectorWithChromaLow(low, 7);
}
VELKMutableRealVector::Pointer augWeightingVectorWithChromaLow(const VELKRealVector& low) {
    return weightingVectorWithChromaLow(low, 8);
}

// Column p stands for a chord root, not for a note within the chord; this is how the ranking reads
// it.
VELKMutableRealMatrix::Pointer chordWeightMatrixWithChromaLow(const VELKRealVector& low, const uint32_t* chordList,
                                                              const ChordWeight* weightList, std::size_t count) {
    auto w = VELKMutableRealMatrix::matrixWithRows(count, kPitchClasses);
    VELKMutableRealVector::Pointer sus, aug;
    for (std::size_t c = 0; c < count; ++c) {
        const unsigned notes = chordIntervalsNoteCount(intervalsForID(chordList[c]));
        // A triad with weight 1.06 gives 1 / (9 * 1.06), about 0.105; four notes give 1 / (8 *
        // 1.06), about 0.118. Dividing by the number of outside classes keeps chords with more
        // notes from winning merely because less can lie outside them.
        const float value = 1.0f / (static_cast<float>(12 - notes) * weightList[c].weight);
        const VELKRealVector* divisor = nullptr;
        if (weightList[c].weighting == ChordWeighting::suspended) {
            // Built on first use and shared by later rows; a list with neither special kind does
            // not read low at all.
            if (!sus) sus = susWeightingVectorWithChromaLow(low);
            divisor = sus.get();
        } else if (weightList[c].weighting == ChordWeighting::augmented) {
            if (!aug) aug = augWeightingVectorWithChromaLow(low);
            divisor = aug.get();
        }
        for (std::size_t p = 0; p < kPitchClasses; ++p) (*w)(c, p) = divisor ? value / (*divisor)[p] : value;
    }
    return w;
}

VELKMutableRealMatrix::Pointer invertedChromaMatchMatrixWithChordList(const uint32_t* chordList, std::size_t count) {
    auto m = VELKMutableRealMatrix::matrixWithRows(kPitchClasses, count);
    for (std::size_t c = 0; c < count; ++c) {
        const auto column = invertedChromaVectorForChordIntervalsAtIndex(chordList[c]);
        for (std::size_t p = 0; p < kPitchClasses; ++p) (*m)(p, c) = (*column)[p];
    }
    return m;
}

// Scores all 120 pairs of chord kind and root, then picks the smallest five times.
std::vector<ChordMatch> likelyChordMatchesWithLowChroma(const VELKRealVector& chroma, const VELKRealVector& low) {
    ORVO_PRECONDITION(chroma.length() == 12);
    const auto inverted = invertedChromaMatchMatrixWithChordList(kLikelyChordList, kLikelyChordCount);
    const auto weights = chordWeightMatrixWithChromaLow(low, kLikelyChordList, kLikelyChordWeights, kLikelyChordCount);
    // R: row r is the chroma rotated by -r; E = R I; S = sqrt(E)^T (.) W.
    VELKMutableRealMatrix rotated(kPitchClasses, kPitchClasses);
    // Rotating the chroma instead of the templates lets one set of C templates serve all roots.
    // For r = 7, G moves to 0, B to 4 and D to 7, where the major template expects them.
    for (std::size_t r = 0; r < kPitchClasses; ++r)
        for (std::size_t p = 0; p < kPitchClasses; ++p) rotated(r, p) = chroma[(p + r) % kPitchClasses];
    // Element (r, c) is the sum of the chroma outside chord c on root r.
    const VELKMutableRealMatrix outside = rotated.multiply(*inverted); // 12 x n
    std::vector<float> scores(kLikelyChordCount * kPitchClasses);
    for (std::size_t c = 0; c < kLikelyChordCount; ++c)
        for (std::size_t r = 0; r < kPitchClasses; ++r)
            scores[c * kPitchClasses + r] = std::sqrt(outside(r, c)) * (*weights)(c, r);

    std::vector<ChordMatch> matches;
    matches.reserve(5);
    for (int n = 0; n < 5; ++n) {
        std::size_t best = 0;
        for (std::size_t m = 1; m < scores.size(); ++m)
            if (scores[m] < scores[best]) best = m;
        const float score = scores[best];
        // Infinity takes the winner out of the later rounds without shifting the indexes that
        // encode kind and root.
        scores[best] = std::numeric_limits<float>::infinity();
        // Undoes c * 12 + r: index 40 is list entry 3 on root 4, an augmented chord on E.
        const std::size_t c = best / kPitchClasses, r = best % kPitchClasses;
        matches.push_back({VChord::chordWithRootNote(VNote::noteWithValue(static_cast<uint8_t>(r)),
                                                     &intervalsForID(kLikelyChordList[c]), nullptr),
                           score});
    }
    return matches;
}

// front() has an element to return because the ranking pushes five matches on each call.
VChordPtr likelyChordMatchWithLowChroma(const VELKRealVector& chroma, const VELKRealVector& low) {
    return likelyChordMatchesWithLowChroma(chroma, low).front().chord;
}

VELKMutableRealVector::Pointer matchesToMajorMinorChromas(const VELKRealVector& chroma) {
    ORVO_PRECONDITION(chroma.length() == 12);
    auto out = VELKMutableRealVector::realVectorWithLength(24);
    auto major = majorChordChromaVector(), minor = minorChordChromaVector();
    // Turns the templates into masks of the notes outside the triad, so a small result means a
    // good fit.
    for (std::size_t i = 0; i < kPitchClasses; ++i) {
        (*major)[i] = 1.0f - (*major)[i];
        (*minor)[i] = 1.0f - (*minor)[i];
    }
    for (long r = 0; r < 12; ++r) {
        (*out)[2 * r] = sqrtOfSquaresWhere(chroma, *major, r);
        (*out)[2 * r + 1] = sqrtOfSquaresWhere(chroma, *minor, r);
    }
    return out;
}

// The scale mask is not inverted, so here a larger value means a better fit, unlike in
// matchesToMajorMinorChromas.
VELKMutableRealVector::Pointer matchesToMajorScaleChromas(const VELKRealVector& chroma) {
    ORVO_PRECONDITION(chroma.length() == 12);
    auto out = VELKMutableRealVector::realVectorWithLength(12);
    const auto scale = majorScaleChromaVector();
    for (long r = 0; r < 12; ++r) (*out)[r] = sqrtOfSquaresWhere(chroma, *scale, r);
    return out;
}

// The inputs measure what lies outside each triad, so the key whose seven triads fit best has the
// smallest value.
VELKMutableRealVector::Pointer matchesToMajorScaleChordChromas(const VELKRealVector& majorMinor) {
    ORVO_PRECONDITION(majorMinor.length() == 24);
    auto out = VELKMutableRealVector::realVectorWithLength(12);
    const auto chords = majorScaleChordChromaVector();
    for (std::size_t k = 0; k < 12; ++k) {
        float sum = 0;
        // One semitone of key is two places in the interleaved layout. Adding 24 first keeps the
        // unsigned index from wrapping below zero: p = 0 with k = 11 gives 2.
        for (std::size_t p = 0; p < 24; ++p)
            if ((*chords)[(p + 24 - 2 * k) % 24] != 0) sum += majorMinor[p] * majorMinor[p];
        (*out)[k] = std::sqrt(sum);
    }
    return out;
}

VELKMutableRealVector::Pointer chromaVectorWithBinsPerOctave(const VELKRealVector& v, unsigned binsPerOctave) {
    // Fewer than 12 bins would make perClass zero and the division below invalid. With 36 bins, 0
    // to 2 go to C and bin 36 is C again.
    ORVO_PRECONDITION(binsPerOctave >= 12);
    const std::size_t perClass = binsPerOctave / 12;
    auto out = VELKMutableRealVector::realVectorWithLength(12);
    for (std::size_t i = 0; i < v.length(); ++i) (*out)[(i / perClass) % 12] += v[i];
    return out;
}

FFTChroma chromaVectorWithSampleRate(const VELKRealVector& block, float sampleRate) {
    const std::size_t n = block.length();
    // A power of two shares no bit with the number below it: 4096 & 4095 is 0.
    ORVO_PRECONDITION(n > 0 && (n & (n - 1)) == 0);
    // The window is applied in place, so it works on a copy and leaves the caller's block as it
    // was.
    auto windowed = block.copy();
    applyHammingWindow(*windowed);
    const auto all = windowed->fft().abs(); // bins 0 ... N/2
    std::vector<float> m(n / 2);
    // Bin 0, the constant offset, is dropped, so m[k] holds bin k + 1. Adding 1 inside the
    // logarithm maps silence to 0.
    for (std::size_t k = 0; k < m.size(); ++k) m[k] = std::log(1000.0f * (*all)[k + 1] + 1.0f);

    FFTChroma result{VELKMutableRealVector::realVectorWithLength(12), VELKMutableRealVector::realVectorWithLength(12)};
    const float delta = sampleRate / static_cast<float>(n);
    for (std::size_t h = 0; h < 12; ++h) {
        // The pitch as a fractional bin number: at 44100 Hz and 16384 samples a bin is about 2.69
        // Hz wide and the lowest note lies at about 48.6. Rounding waits until after the
        // multiplication by the harmonic, giving 49 and 97.
        const float position = 130.8127899169922f * std::pow(2.0f, static_cast<float>(h) / 12.0f) / delta;
        float values[2];
        for (int harmonic = 1; harmonic <= 2; ++harmonic) {
            const long q = std::lrint(static_cast<float>(harmonic) * position);
            // Keeps q - 2 inside the vector. Short blocks fail here: 256 samples at 44100 Hz put
            // the lowest note at q = 1.
            ORVO_PRECONDITION(q >= 2 && "Bad seek - below start of vector");
            ORVO_PRECONDITION(static_cast<std::size_t>(q + 2) < m.size() && "Bad seek - past end of vector");
            const float peak = std::max({m[q - 2], m[q - 1], m[q], m[q + 1]});
            values[harmonic - 1] = m[0] + 0.5f * peak;
        }
        (*result.chromaLow)[h] = values[0];
        (*result.chroma)[h] = values[0] + values[1];
    }
    auto& chroma = *result.chroma;
    // Runs in place and in order, so from i = 7 on the subtracted tenth comes from values already
    // reduced: G is lowered by C first, then D by the lowered G. The clamp keeps components from
    // going negative.
    for (std::size_t i = 0; i < 12; ++i) chroma[(i + 7) % 12] = std::max(0.0f, chroma[(i + 7) % 12] - 0.1f * chroma[i]);
    return result;
}

float dotProductOfVector(const VELKRealVector& a, const VELKRealVector& b) {
    ORVO_PRECONDITION(a.length() == b.length());
    float sum = 0;
    for (std::size_t i = 0; i < a.length(); ++i) sum += a[i] * b[i];
    return sum;
}

float euclideanDistanceFrom(const VELKRealVector& self, const VELKRealVector& other) {
    ORVO_PRECONDITION(other.length() == self.length());
    float sum = 0;
    for (std::size_t i = 0; i < self.length(); ++i) sum += (self[i] - other[i]) * (self[i] - other[i]);
    return std::sqrt(sum);
}

VELKRealVectorSmoothingBuffer::VELKRealVectorSmoothingBuffer(uint64_t capacity, uint64_t vectorLength)
    : mCapacity(capacity), mVectorLength(vectorLength) {
    ORVO_PRECONDITION(capacity >= 1);
    realVectors_.reserve(capacity);
}

void VELKRealVectorSmoothingBuffer::addRealVector(const VELKRealVector& vector) {
    ORVO_PRECONDITION(vector.length() == mVectorLength);
    if (mLength < mCapacity) {
        ++mLength;
        realVectors_.push_back(vector.copy());
    } else {
        realVectors_[mIndex] = vector.copy();
    }
    // mIndex is the next slot to write, which is also the oldest vector once the ring is full.
    mIndex = (mIndex + 1) % mCapacity;
}

VELKMutableRealVector::Pointer VELKRealVectorSmoothingBuffer::average() const {
    if (mLength < mCapacity) return nullptr;
    std::vector<VELKRealVector::Pointer> oldestFirst;
    oldestFirst.reserve(mLength);
    // Starting at mIndex gives the order of arrival: with capacity 3 and four vectors added,
    // mIndex is 1 and the slots are read as 1, 2, 0.
    for (uint64_t i = 0; i < mLength; ++i) oldestFirst.push_back(realVectors_[(mIndex + i) % mCapacity]);
    return VELKRealVector::averageOfVectors(oldestFirst);
}

} // namespace orvo::analysis
