// The chroma of one block of mono samples, and the standard-pitch reference
// that tunes it.
//
// VELKChromagramCalculator: a fast constant-Q transform with (normally) 36
// bins per octave from MIDI note 21 to 108, tuned to the reference; every
// magnitude compressed to ln(1000 x + 1); weighted by the working set's
// Gaussian centred on middle C; every semitone's bins folded into its pitch
// class with a narrow Gaussian (0.044, 1, 0.044 for three bins); the 12
// values scaled to unit Euclidean length. Index 0 is C. A silent block has a
// norm of 0 and gives 12 not-a-number values, which the chord detectors skip.
//
// VELKStandardPitchReference: MIDI note -> Hz for an A4 frequency (a value).
// Standard pitches that come from the analysis or the user's entries are
// clamped to 400 ... 480 Hz (440 for none, 0 or not a number) before they
// size a plan.
//
// Threads: a calculator holds no mutable state after construction; many
// threads may call it at once if each passes its own working set. The
// raw-array form allocates nothing.
#pragma once

#include "analysis/FastConstantQ.h"
#include "model/OrvoUserEntry.h"

#include <array>
#include <cstdint>
#include <memory>

namespace orvo::analysis {

inline constexpr float kDefaultStandardPitch = 440.0f;
inline constexpr float kLowestAnalysisStandardPitch = 400.0f;
inline constexpr float kHighestAnalysisStandardPitch = 480.0f;
inline constexpr std::size_t kChromaLength = 12;

using Chroma = std::array<float, kChromaLength>;

class VELKStandardPitchReference {
public:
    // A reference of 440 Hz.
    static VELKStandardPitchReference standardPitchReference() { return VELKStandardPitchReference(); }
    VELKStandardPitchReference() = default;
    // initWithStandardPitch:
    explicit VELKStandardPitchReference(float standardPitch) : _standardPitch(standardPitch) {}

    float standardPitch() const { return _standardPitch; }
    void setStandardPitch(float standardPitch) { _standardPitch = standardPitch; }
    // standardPitch x 2^((note - 69) / 12).
    float frequencyForMIDINote(float note) const;

    // This reference with its pitch clamped for analysis (see below).
    VELKStandardPitchReference clampedForAnalysis() const;

    bool operator==(const VELKStandardPitchReference&) const = default;

private:
    float _standardPitch = kDefaultStandardPitch;
};

// A standard pitch fit to size an analysis plan: 440 for 0, a negative value
// or not a number; otherwise clamped to 400 ... 480 Hz.
float analysisStandardPitch(double frequency);
// The reference the chromagram uses for a song's standard-pitch entry (from
// the beat-and-key analysis or the user): 440 Hz without an entry.
VELKStandardPitchReference standardPitchReferenceForEntry(const OrvoStandardPitchEntryPtr& entry);

class VELKChromagramCalculator {
public:
    // initWithSampleRate:binsPerOctave:pitchReference:minMIDINote:maxMIDINote:
    // Makes the plan from the reference's frequencies of the two notes; the
    // reference is used only here. Preconditions: binsPerOctave >= 24 (fewer
    // leaves no bins to group per semitone) and minMIDINote < maxMIDINote.
    // `planThreads`: blocks that make the plan's kernels at once.
    static std::shared_ptr<VELKChromagramCalculator> initWithSampleRate(uint64_t sampleRate, uint64_t binsPerOctave,
                                                                        const VELKStandardPitchReference& reference,
                                                                        uint8_t minMIDINote, uint8_t maxMIDINote,
                                                                        std::size_t planThreads = 1);

    uint8_t minMIDINote() const { return _minMIDINote; }
    uint8_t maxMIDINote() const { return _maxMIDINote; }
    uint32_t binsPerOctave() const { return _binsPerOctave; }
    const VELKFastConstantQPlan& plan() const { return *_plan; }
    uint64_t sampleRate() const { return _sampleRate; }

    // A new 12-component chroma of the block. The input is zero-padded to
    // the next power of two first. With no working set the plan's own is
    // used (not for concurrent use).
    VELKMutableRealVector::Pointer chromaVectorWithInput(const VELKRealVector& input,
                                                         VELKFastConstantQWorkingSet* workingSet) const;
    // The same into `chroma`, allocating nothing: x[0 ... n), zero-padded to
    // the next power of two (which must not exceed the plan's FFT size).
    void chromaWithInput(const float* x, std::size_t n, VELKFastConstantQWorkingSet& workingSet, Chroma& chroma) const;

private:
    VELKChromagramCalculator() = default;

    uint8_t _minMIDINote = 0;
    uint8_t _maxMIDINote = 0;
    uint32_t _binsPerOctave = 0;
    std::shared_ptr<VELKFastConstantQPlan> _plan;
    uint64_t _sampleRate = 0;
    std::vector<float> _semitoneWeights; // VELKGaussianWindowValue(j, bins per semitone, 0.4)
};

} // namespace orvo::analysis
