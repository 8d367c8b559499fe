// Chord and scale templates on 12-bin chroma vectors (index 0 = C) and the
// matching that ranks candidate chords for a chroma.
//
// Templates are 0/1 vectors built from the chord-type table; matching scores
// a chord on a root by how much of the chroma lies outside its notes
// (square root of the out-of-chord sum), divided by the number of notes
// outside the chord and by the chord kind's weight; suspended and augmented
// chords are further divided by how strongly the low chroma holds the root
// with its fifth (augmented fifth). Lower scores are better.
//
// Also here: a direct FFT chroma of a block of samples, folding a
// many-bins-per-octave vector into 12, the vector operations these need and
// a ring buffer that averages the last n vectors.
//
// All functions are pure computations on values the caller owns: any thread.
// A smoothing buffer is used by one thread at a time. Preconditions
// (ORVO_PRECONDITION) guard lengths; they throw.
#pragma once

#include "model/VChord.h"
#include "platform/math/RealVector.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvo::analysis {

// ---- Templates ----
// Root and each interval of the chord's type (mod 12) set, rotated by the
// root's value.
VELKMutableRealVector::Pointer chromaVector(const VChord& chord);
// chromaVector divided by the number of non-zero intervals (when there is
// one): a major triad gives 0.5 on its three notes.
VELKMutableRealVector::Pointer weightedChromaVector(const VChord& chord);
VELKMutableRealVector::Pointer majorChordChromaVector(); // 0, 4, 7
VELKMutableRealVector::Pointer minorChordChromaVector(); // 0, 3, 7
VELKMutableRealVector::Pointer majorScaleChromaVector(); // 0, 2, 4, 5, 7, 9, 11
// 24 components in the interleaved layout of matchesToMajorMinorChromas
// (2r major on root r, 2r + 1 minor): I, ii, iii, IV, V, vi, vii of C major.
VELKMutableRealVector::Pointer majorScaleChordChromaVector();
// Root C: component 0 and each interval of the table row `id` set.
VELKMutableRealVector::Pointer chromaVectorForChordIntervalsAtIndex(uint32_t id);
// 1 exactly on the pitch classes outside that chord.
VELKMutableRealVector::Pointer invertedChromaVectorForChordIntervalsAtIndex(uint32_t id);
// v[i] = low[i] + 0.5 low[(i + interval) mod 12], peak-normalised.
VELKMutableRealVector::Pointer weightingVectorWithChromaLow(const VELKRealVector& low, unsigned interval);
VELKMutableRealVector::Pointer susWeightingVectorWithChromaLow(const VELKRealVector& low); // interval 7
VELKMutableRealVector::Pointer augWeightingVectorWithChromaLow(const VELKRealVector& low); // interval 8

enum class ChordWeighting : int { none = 0, augmented = 1, suspended = 2 };
struct ChordWeight {
    float weight = 1.0f;
    ChordWeighting weighting = ChordWeighting::none;
};

// n x 12: row c = 1 / ((12 - notes_c) weight_c), divided element by element
// by the suspended or augmented weighting vector of `low` for those kinds.
VELKMutableRealMatrix::Pointer chordWeightMatrixWithChromaLow(const VELKRealVector& low, const uint32_t* chordList,
                                                              const ChordWeight* weightList, std::size_t count);
// 12 x n: column c is the inverted template of chordList[c].
VELKMutableRealMatrix::Pointer invertedChromaMatchMatrixWithChordList(const uint32_t* chordList, std::size_t count);

// ---- Matching ----
struct ChordMatch {
    VChordPtr chord;
    float score = 0; // lower is better
};

// The ten chord kinds ranked (major, m, dim, aug, m7, Maj7, 7, sus4, sus2,
// add9) and their weights.
inline constexpr std::size_t kLikelyChordCount = 10;
extern const uint32_t kLikelyChordList[kLikelyChordCount];
extern const ChordWeight kLikelyChordWeights[kLikelyChordCount];

// The five best matches for a 12-component chroma, best first; among equal
// scores the lower kind-row-and-root index first. Sharp spellings, no bass.
std::vector<ChordMatch> likelyChordMatchesWithLowChroma(const VELKRealVector& chroma, const VELKRealVector& low);
VChordPtr likelyChordMatchWithLowChroma(const VELKRealVector& chroma, const VELKRealVector& low);

// 24 components: [2r] = sqrt(sum of chroma^2 outside the major triad on r),
// [2r + 1] the same for the minor triad.
VELKMutableRealVector::Pointer matchesToMajorMinorChromas(const VELKRealVector& chroma);
// 12 components: [r] = sqrt(sum of chroma^2 on the major scale of r).
VELKMutableRealVector::Pointer matchesToMajorScaleChromas(const VELKRealVector& chroma);
// Of a 24-component vector from matchesToMajorMinorChromas: [k] = sqrt(sum
// of the squares on the seven diatonic triads of major key k).
VELKMutableRealVector::Pointer matchesToMajorScaleChordChromas(const VELKRealVector& majorMinor);

// out[floor(i / (b / 12)) mod 12] += v[i]; bin 0 counts as C.
VELKMutableRealVector::Pointer chromaVectorWithBinsPerOctave(const VELKRealVector& v, unsigned binsPerOctave);

// A direct FFT chroma of a block whose length is a power of two: the
// Hamming-windowed magnitudes, log-compressed, read at C3 ... B3 (chroma_low)
// and also at their octaves (chroma), then the fifth of each pitch class
// reduced by a tenth of it.
struct FFTChroma {
    VELKMutableRealVector::Pointer chroma;
    VELKMutableRealVector::Pointer chromaLow;
};
FFTChroma chromaVectorWithSampleRate(const VELKRealVector& block, float sampleRate);

// ---- Vector operations ----
float dotProductOfVector(const VELKRealVector& a, const VELKRealVector& b); // lengths must agree
float euclideanDistanceFrom(const VELKRealVector& self, const VELKRealVector& other);

// The element-wise mean of the last `capacity` vectors added.
class VELKRealVectorSmoothingBuffer {
public:
    VELKRealVectorSmoothingBuffer(uint64_t capacity, uint64_t vectorLength); // capacity >= 1
    // Stores a copy; the oldest is replaced once the ring is full.
    void addRealVector(const VELKRealVector& vector);
    // Null while fewer than `capacity` vectors are held.
    VELKMutableRealVector::Pointer average() const;
    uint64_t length() const { return mLength; }
    uint64_t capacity() const { return mCapacity; }
    const std::vector<VELKRealVector::Pointer>& realVectors() const { return realVectors_; }

private:
    uint64_t mCapacity;
    uint64_t mVectorLength;
    uint64_t mLength = 0;
    uint64_t mIndex = 0;
    std::vector<VELKRealVector::Pointer> realVectors_;
};

} // namespace orvo::analysis
