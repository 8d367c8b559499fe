/*
 * Turns a block of mono samples into a 12-value pitch-class vector of unit length, and maps MIDI
 * notes to Hz for a given tuning. The factory fixes what depends on pitch: the tuning goes into
 * the two end frequencies of the constant-Q plan and is not kept. A block then passes through the
 * plan's transform, log compression and two weightings, one across the whole range and one within
 * each semitone, before its octaves are added together.
 */
#include "analysis/ChromagramCalculator.h"

#include "analysis/VectorUtilities.h"
#include "platform/foundation/Precondition.h"

#include <algorithm>
#include <cmath>

namespace orvo::analysis {

float VELKStandardPitchReference::frequencyForMIDINote(float note) const {
    return _standardPitch * std::pow(2.0f, (note - 69.0f) / 12.0f);
}

VELKStandardPitchReference VELKStandardPitchReference::clampedForAnalysis() const {
    return VELKStandardPitchReference(analysisStandardPitch(_standardPitch));
}

float analysisStandardPitch(double frequency) {
    // Written as a negated comparison so that not-a-number, which fails the test, also takes the
    // default; infinity does too, rather than clamping to 480.
    if (!(frequency > 0.0) || !std::isfinite(frequency)) return kDefaultStandardPitch;
    return std::clamp(static_cast<float>(frequency), kLowestAnalysisStandardPitch, kHighestAnalysisStandardPitch);
}

VELKStandardPitchReference standardPitchReferenceForEntry(const OrvoStandardPitchEntryPtr& entry) {
    return VELKStandardPitchReference(entry ? analysisStandardPitch(entry->frequency()) : kDefaultStandardPitch);
}

std::shared_ptr<VELKChromagramCalculator> VELKChromagramCalculator::initWithSampleRate(
    uint64_t sampleRate, uint64_t binsPerOctave, const VELKStandardPitchReference& reference, uint8_t minMIDINote,
    uint8_t maxMIDINote, std::size_t planThreads) {
    ORVO_PRECONDITION(binsPerOctave >= 24 && binsPerOctave <= 1200);
    ORVO_PRECONDITION(minMIDINote < maxMIDINote);
    ORVO_PRECONDITION(sampleRate > 0 && sampleRate <= UINT32_MAX);
    std::shared_ptr<VELKChromagramCalculator> c(new VELKChromagramCalculator());
    c->_minMIDINote = minMIDINote;
    c->_maxMIDINote = maxMIDINote;
    c->_binsPerOctave = static_cast<uint32_t>(binsPerOctave);
    c->_sampleRate = sampleRate;
    c->_plan = VELKFastConstantQPlan::initWithSampleRate(
        static_cast<uint32_t>(sampleRate), minMIDINote, reference.frequencyForMIDINote(minMIDINote),
        reference.frequencyForMIDINote(maxMIDINote), c->_binsPerOctave, planThreads);
    // Whole bins per semitone: 36 per octave give 3. The semitones share one set of weights, so it
    // is made once here.
    const long perSemitone = static_cast<long>(c->_binsPerOctave / 12);
    for (long j = 0; j < perSemitone; ++j) c->_semitoneWeights.push_back(VELKGaussianWindowValue(j, perSemitone, 0.4f));
    return c;
}

void VELKChromagramCalculator::chromaWithInput(const float* x, std::size_t n, VELKFastConstantQWorkingSet& workingSet,
                                               Chroma& chroma) const {
    // Zero-padding to the next power of two changes only the window length:
    // the transform zero-fills up to the FFT size anyway.
    const std::size_t padded = n == 0 ? 0 : fastConstantQPowerOfTwo(n);
    const float* cq = _plan->transform(x, n, workingSet, padded);
    const float* window = workingSet.chromaWindowVector().components();
    const std::size_t perSemitone = _semitoneWeights.size();
    // Only whole semitones are folded, so bins above the last full group are not read: 263 bins at
    // 3 each give 87 groups.
    const std::size_t groups = static_cast<std::size_t>(_plan->binCount()) / perSemitone;
    chroma.fill(0.0f);
    for (std::size_t g = 0; g < groups; ++g) {
        float sum = 0.0f;
        for (std::size_t j = 0; j < perSemitone; ++j) {
            const std::size_t bin = g * perSemitone + j;
            // The added 1 makes a silent bin contribute 0 instead of minus infinity; a magnitude
            // of 0.001 gives ln 2, about 0.69.
            const float compressed = std::log(1000.0f * cq[bin] + 1.0f) * window[bin];
            sum += _semitoneWeights[j] * compressed;
        }
        // Group 0 is the lowest note, so adding that note puts C at index 0: from note 21, group 0
        // lands in 9 and group 3 in 0, where group 15 adds to it an octave later.
        chroma[(g + _minMIDINote) % kChromaLength] += sum;
    }
    float squares = 0.0f;
    for (float c : chroma) squares += c * c;
    // A silent block has norm 0: every component becomes 0 x inf, not a number.
    const float scale = 1.0f / std::sqrt(squares);
    for (float& c : chroma) c *= scale;
}

VELKMutableRealVector::Pointer VELKChromagramCalculator::chromaVectorWithInput(
    const VELKRealVector& input, VELKFastConstantQWorkingSet* workingSet) const {
    Chroma chroma;
    chromaWithInput(input.components(), input.length(), workingSet ? *workingSet : _plan->workingSet(), chroma);
    return VELKMutableRealVector::realVectorWithComponents(chroma.data(), chroma.size());
}

} // namespace orvo::analysis
