// VStringedInstrumentTuning: the open-string pitches of a tuning (highest
// string first), its fret count, clamp fret (`orvo`, 0 = none), name and
// note string, and the pitches a chord fingering sounds on it.
//
// Immutable once made, held by std::shared_ptr<const …>; no value equality
// (two tunings are the same only when they are the same object). Safe to
// share between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/VELKChordShape.h"
#include "model/VPitch.h"

namespace orvo {

class VStringedInstrumentTuning;
using VStringedInstrumentTuningPtr = std::shared_ptr<const VStringedInstrumentTuning>;

class VStringedInstrumentTuning final : public Coding {
    struct Token {};

public:
    static constexpr const char* kCodingClassName = "VStringedInstrumentTuning";
    static constexpr const char* kFretCountKey = "fretCount";
    static constexpr const char* kOrvoKey = "orvo";
    static constexpr const char* kStringPitchesKey = "stringPitches";
    static constexpr const char* kNameKey = "name";
    static constexpr const char* kNoteStringKey = "noteString";
    static constexpr const char* kStringOrderTransformKey = "stringOrderTransform";

    // E4 B3 G3 D3 A2 E2, 22 frets, no clamp, "Standard", "EADGBE".
    static VStringedInstrumentTuningPtr stringedInstrumentTuning();

    // Preconditions: fretCount > 0; at least one pitch (and at most 255),
    // none null. A stringOrderTransform that is not a permutation of
    // 0…n−1 is ignored with a logged line (the shape generator indexes
    // strings with it).
    static VStringedInstrumentTuningPtr tuningWithPitches(std::vector<VPitchPtr> pitches, uint8_t fretCount,
                                                          uint8_t orvo, std::string name, std::string noteString,
                                                          std::optional<std::vector<unsigned>> stringOrderTransform);

    const std::vector<VPitchPtr>& stringPitches() const { return stringPitches_; }
    uint8_t fretCount() const { return fretCount_; }
    uint8_t orvo() const { return orvo_; }
    const std::string& name() const { return name_; }
    const std::string& noteString() const { return noteString_; }
    const std::optional<std::vector<unsigned>>& stringOrderTransform() const { return stringOrderTransform_; }
    uint8_t stringCount() const { return static_cast<uint8_t>(stringPitches_.size()); }
    // Lowest string first, "b" → "-", "#" → "+": "eadgbe", "e-a-d-g-b-e-".
    const std::string& asciiNoteString() const { return asciiNoteString_; }

    // The pitches the shape sounds, in string order; muted and untouched
    // strings give nothing. Indicators on strings this tuning does not have
    // are ignored (shapes can come from files and documents).
    std::vector<VPitchPtr> pitchesForShape(const VELKChordShape& shape, int8_t offset) const;

    // A copy with the clamp fret set to 0.
    VStringedInstrumentTuningPtr copyWithoutOrvo() const;

    // Keyed coding; a record that would break the preconditions decodes as null.
    std::string codingClassName() const override { return kCodingClassName; }
    void encodeWithCoder(Coder& coder) const override;
    static VStringedInstrumentTuningPtr decodeWithCoder(Coder& coder);

    VStringedInstrumentTuning(Token, std::vector<VPitchPtr> pitches, uint8_t fretCount, uint8_t orvo, std::string name,
                              std::string noteString, std::optional<std::vector<unsigned>> stringOrderTransform);

private:
    std::vector<VPitchPtr> stringPitches_;
    uint8_t fretCount_;
    uint8_t orvo_;
    std::string name_;
    std::string noteString_;
    std::optional<std::vector<unsigned>> stringOrderTransform_;
    std::string asciiNoteString_;
};

} // namespace orvo
