/*
 * Builds instrument descriptions from a built-in default, a JSON dictionary or an archive. The
 * dictionary route checks the fields one by one and gives up with a logged reason at the first
 * unusable one, except a bad string order, which is merely dropped. Only checked values reach
 * tuningWithPitches, whose preconditions would fail on bad ones. All routes end in
 * descriptionWithTuning, which insists on a tuning but not on a name.
 */
#include "model/VStringedInstrumentDescription.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/Precondition.h"

namespace orvo {
namespace {

constexpr const char* kJsonNameKey = "name";
constexpr const char* kFretsKey = "frets";
constexpr const char* kOrvoKey = "orvo";
constexpr const char* kTuningKey = "tuning";
constexpr const char* kNotesKey = "notes";
constexpr const char* kNoteKey = "note";
constexpr const char* kOctaveKey = "octave";
constexpr const char* kNoteStringKey = "noteString";
constexpr const char* kStringOrderTransformKey = "stringOrderTransform";

// An integer-valued number kept in 8 bits, as the stored form defines it.
std::optional<uint8_t> byteValue(const nlohmann::json& value) {
    // The cast keeps the low 8 bits: -1 becomes 255 and 278 becomes 22. An octave of -1 relies on
    // this, as pitchWithNote turns C with octave 255 into MIDI 0.
    if (value.is_number_integer()) return static_cast<uint8_t>(value.get<int64_t>());
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // Converting a double outside the int64_t range is undefined, so the limits are tested
        // first. The negated form also catches NaN, for which both comparisons are false. What
        // passes is cut towards zero: 22.9 gives 22.
        if (!(d > -1e15 && d < 1e15)) return std::nullopt; // NaN and huge values are no integers
        return static_cast<uint8_t>(static_cast<int64_t>(d));
    }
    return std::nullopt;
}

VStringedInstrumentDescriptionPtr rejected(const std::string& why) {
    ORVO_LOG_ERROR("Invalid instrument dictionary: " + why);
    return nullptr;
}

} // namespace

VStringedInstrumentDescription::VStringedInstrumentDescription(Token, VStringedInstrumentTuningPtr tuning,
                                                               std::optional<std::string> instrumentName)
    : tuning_(std::move(tuning)), instrumentName_(std::move(instrumentName)) {}

VStringedInstrumentDescriptionPtr VStringedInstrumentDescription::stringedInstrumentDescription() {
    return descriptionWithTuning(VStringedInstrumentTuning::stringedInstrumentTuning(), "Guitar");
}

VStringedInstrumentDescriptionPtr VStringedInstrumentDescription::descriptionWithTuning(
    VStringedInstrumentTuningPtr tuning, std::optional<std::string> instrumentName) {
    ORVO_PRECONDITION(tuning != nullptr);
    return std::make_shared<const VStringedInstrumentDescription>(Token{}, std::move(tuning), std::move(instrumentName));
}

VStringedInstrumentDescriptionPtr VStringedInstrumentDescription::stringedInstrumentDescriptionWithDictionary(
    const nlohmann::json& dictionary) {
    if (!dictionary.is_object()) return rejected("not a dictionary");

    std::optional<std::string> instrumentName;
    // A missing or null name means an unnamed instrument; a value of another type rejects the
    // whole dictionary.
    if (auto it = dictionary.find(kJsonNameKey); it != dictionary.end() && !it->is_null()) {
        if (!it->is_string()) return rejected("\"name\" is not a text");
        instrumentName = it->get<std::string>();
    }
    // The key is tested first because operator[] on a const json must not be given a missing one.
    auto frets = dictionary.contains(kFretsKey) ? byteValue(dictionary[kFretsKey]) : std::nullopt;
    // Zero is tested after the narrowing, so 256 is turned away too; tuningWithPitches would fail
    // its precondition on it.
    if (!frets || *frets == 0) return rejected("\"frets\" is missing or not a fret count above 0");
    uint8_t orvo = 0;
    // Absent means 0, but an explicit null is refused, unlike for the name.
    if (auto it = dictionary.find(kOrvoKey); it != dictionary.end()) {
        auto value = byteValue(*it);
        if (!value) return rejected("\"orvo\" is not a number");
        orvo = *value;
    }

    auto tuningIt = dictionary.find(kTuningKey);
    if (tuningIt == dictionary.end() || !tuningIt->is_object()) return rejected("\"tuning\" is missing");
    const nlohmann::json& tuning = *tuningIt;
    auto notesIt = tuning.find(kNotesKey);
    if (notesIt == tuning.end() || !notesIt->is_array() || notesIt->empty())
        return rejected("the tuning's \"notes\" are missing or empty");
    // Turned away here because tuningWithPitches treats a longer list as a broken precondition,
    // not as bad input.
    if (notesIt->size() > 255) return rejected("the tuning has more than 255 strings");
    std::vector<VPitchPtr> pitches;
    for (const nlohmann::json& entry : *notesIt) {
        if (!entry.is_object() || !entry.contains(kNoteKey) || !entry[kNoteKey].is_string())
            return rejected("a string of the tuning has no \"note\"");
        // Unknown text gives null, which must not reach pitchWithNote.
        VNotePtr note = VNote::noteWithString(entry[kNoteKey].get<std::string>());
        if (!note) return rejected("\"" + entry[kNoteKey].get<std::string>() + "\" is not a note");
        auto octave = entry.contains(kOctaveKey) ? byteValue(entry[kOctaveKey]) : std::nullopt;
        if (!octave) return rejected("a string of the tuning has no \"octave\"");
        // Appending keeps the dictionary's order, so an entry's position becomes its string index.
        pitches.push_back(VPitch::pitchWithNote(note, *octave));
    }
    auto nameIt = tuning.find(kJsonNameKey);
    if (nameIt == tuning.end() || !nameIt->is_string()) return rejected("the tuning has no \"name\"");
    auto noteStringIt = tuning.find(kNoteStringKey);
    if (noteStringIt == tuning.end() || !noteStringIt->is_string()) return rejected("the tuning has no \"noteString\"");

    std::optional<std::vector<unsigned>> transform;
    // A bad order does not cost the user the instrument: it is logged and the tuning is made
    // without one. Missing and null both mean none.
    if (auto it = tuning.find(kStringOrderTransformKey); it != tuning.end() && !it->is_null()) {
        std::vector<unsigned> values;
        bool valid = it->is_array();
        if (valid) {
            for (const nlohmann::json& v : *it) {
                // Numbers out of range are refused here, not wrapped as in byteValue: 256 cut to 0
                // could pass for a real string index.
                if (!v.is_number_integer() || v.get<int64_t>() < 0 || v.get<int64_t>() > 255) {
                    valid = false;
                    break;
                }
                values.push_back(static_cast<unsigned>(v.get<int64_t>()));
            }
        }
        if (valid) {
            transform = std::move(values); // the tuning checks it is a permutation
        } else {
            ORVO_LOG_ERROR("Ignoring a stringOrderTransform that is not an array of string indices");
        }
    }
    auto made = VStringedInstrumentTuning::tuningWithPitches(std::move(pitches), *frets, orvo, nameIt->get<std::string>(),
                                                             noteStringIt->get<std::string>(), std::move(transform));
    return descriptionWithTuning(std::move(made), std::move(instrumentName));
}

VStringedInstrumentDescriptionPtr VStringedInstrumentDescription::copyWithoutOrvo() const {
    return descriptionWithTuning(tuning_->copyWithoutOrvo(), instrumentName_);
}

void VStringedInstrumentDescription::encodeWithCoder(Coder& coder) const {
    if (instrumentName_) coder.encodeString(*instrumentName_, kInstrumentNameKey);
    coder.encodeObject(tuning_, kTuningKey);
}

VStringedInstrumentDescriptionPtr VStringedInstrumentDescription::decodeWithCoder(Coder& coder) {
    auto tuning = coder.decodeObjectOfClass<VStringedInstrumentTuning>(kTuningKey);
    // Tested here so that an archive without a usable tuning gives null instead of failing the
    // precondition in descriptionWithTuning.
    if (!tuning) return nullptr;
    return descriptionWithTuning(std::move(tuning), coder.decodeString(kInstrumentNameKey));
}

} // namespace orvo
