// VStringedInstrumentDescription: an instrument name with its tuning, and
// the dictionary form that the instrument list and the user's instrument
// files carry.
//
// Immutable, held by std::shared_ptr<const …>. Instrument dictionaries come
// from user files: a malformed one is logged and gives null, never asserts.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "model/VStringedInstrumentTuning.h"

namespace orvo {

class VStringedInstrumentDescription;
using VStringedInstrumentDescriptionPtr = std::shared_ptr<const VStringedInstrumentDescription>;

class VStringedInstrumentDescription final : public Coding {
    struct Token {};

public:
    static constexpr const char* kCodingClassName = "VStringedInstrumentDescription";
    static constexpr const char* kInstrumentNameKey = "instrumentName";
    static constexpr const char* kTuningKey = "tuning";

    // "Guitar" with the default tuning.
    static VStringedInstrumentDescriptionPtr stringedInstrumentDescription();
    // {"name", "frets", "orvo", "tuning": {"notes": [{"note", "octave"}…],
    // "name", "noteString", "stringOrderTransform"}}; null (and a logged
    // "(ERROR) …" line) when it does not describe an instrument.
    static VStringedInstrumentDescriptionPtr stringedInstrumentDescriptionWithDictionary(const nlohmann::json& dictionary);
    // `tuning` must not be null. No name is allowed.
    static VStringedInstrumentDescriptionPtr descriptionWithTuning(VStringedInstrumentTuningPtr tuning,
                                                                    std::optional<std::string> instrumentName);

    const VStringedInstrumentTuningPtr& tuning() const { return tuning_; }
    const std::optional<std::string>& instrumentName() const { return instrumentName_; }
    // Same name; the tuning with clamp fret 0.
    VStringedInstrumentDescriptionPtr copyWithoutOrvo() const;

    // "instrumentName" (absent without a name), "tuning". Reading requires
    // the tuning only: a description without a name keeps its tuning.
    std::string codingClassName() const override { return kCodingClassName; }
    void encodeWithCoder(Coder& coder) const override;
    static VStringedInstrumentDescriptionPtr decodeWithCoder(Coder& coder);

    VStringedInstrumentDescription(Token, VStringedInstrumentTuningPtr tuning, std::optional<std::string> instrumentName);

private:
    VStringedInstrumentTuningPtr tuning_;
    std::optional<std::string> instrumentName_;
};

} // namespace orvo
