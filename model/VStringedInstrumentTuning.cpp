/*
 * Holds the open pitches of an instrument's strings and works out which pitches a chord shape
 * sounds on them. Defaults, copies and decoded archives are built through tuningWithPitches, which
 * enforces the limits and drops an invalid string order before the constructor derives the ASCII
 * name. Decoding screens the archived values first, so that damaged ones give null instead of a
 * failed precondition. A pitch's position in the list is the string index that chord shapes refer
 * to, so that order must be kept.
 */
#include "model/VStringedInstrumentTuning.h"

#include <algorithm>
#include <climits>

#include "platform/foundation/Log.h"
#include "platform/foundation/Precondition.h"

namespace orvo {
namespace {

// With the right length, no index out of range and none repeated, each string must occur exactly
// once. For three strings {2, 0, 1} passes, while {0, 0, 2} fails at the second 0.
bool isPermutation(const std::vector<unsigned>& transform, std::size_t count) {
    if (transform.size() != count) return false;
    std::vector<bool> seen(count, false);
    for (unsigned index : transform) {
        if (index >= count || seen[index]) return false;
        seen[index] = true;
    }
    return true;
}

} // namespace

VStringedInstrumentTuning::VStringedInstrumentTuning(Token, std::vector<VPitchPtr> pitches, uint8_t fretCount,
                                                     uint8_t orvo, std::string name, std::string noteString,
                                                     std::optional<std::vector<unsigned>> stringOrderTransform)
    : stringPitches_(std::move(pitches)), fretCount_(fretCount), orvo_(orvo), name_(std::move(name)),
      noteString_(std::move(noteString)), stringOrderTransform_(std::move(stringOrderTransform)) {
    // Walks from the last string to the first, so the standard tuning, listed from E4 down to E2,
    // gives "eadgbe". Each pitch is dereferenced, which is why tuningWithPitches rules out null
    // entries beforehand.
    for (auto it = stringPitches_.rbegin(); it != stringPitches_.rend(); ++it) {
        std::string spelling = (*it)->note()->string();
        // Two-character spellings end in b or #: "eb" becomes "e-" and "c#" becomes "c+". The size
        // test spares naturals, which have no second character.
        if (spelling.size() == 2) spelling[1] = spelling[1] == 'b' ? '-' : '+';
        asciiNoteString_ += spelling;
    }
}

VStringedInstrumentTuningPtr VStringedInstrumentTuning::stringedInstrumentTuning() {
    // A new tuning each time: tunings are compared by identity.
    std::vector<VPitchPtr> pitches;
    const std::pair<const char*, uint8_t> strings[] = {{"E", 4}, {"B", 3}, {"G", 3}, {"D", 3}, {"A", 2}, {"E", 2}};
    for (auto [note, octave] : strings) pitches.push_back(VPitch::pitchWithNote(VNote::noteWithString(note), octave));
    return tuningWithPitches(std::move(pitches), 22, 0, "Standard", "EADGBE", std::nullopt);
}

VStringedInstrumentTuningPtr VStringedInstrumentTuning::tuningWithPitches(
    std::vector<VPitchPtr> pitches, uint8_t fretCount, uint8_t orvo, std::string name, std::string noteString,
    std::optional<std::vector<unsigned>> stringOrderTransform) {
    ORVO_PRECONDITION(fretCount > 0);
    if (pitches.empty() || std::any_of(pitches.begin(), pitches.end(), [](const VPitchPtr& p) { return !p; }))
        preconditionFailed("pitches && [pitches count] > 0", __FILE__, __LINE__, __func__);
    // Keeps string indices within the uint8_t that fretForString takes.
    ORVO_PRECONDITION(pitches.size() <= 255);
    if (stringOrderTransform && !isPermutation(*stringOrderTransform, pitches.size())) {
        ORVO_LOG_ERROR("Ignoring a stringOrderTransform that is not a permutation of the tuning's " +
                       std::to_string(pitches.size()) + " strings");
        stringOrderTransform.reset();
    }
    return std::make_shared<const VStringedInstrumentTuning>(Token{}, std::move(pitches), fretCount, orvo,
                                                             std::move(name), std::move(noteString),
                                                             std::move(stringOrderTransform));
}

std::vector<VPitchPtr> VStringedInstrumentTuning::pitchesForShape(const VELKChordShape& shape, int8_t offset) const {
    const std::size_t count = stringPitches_.size();
    std::vector<VPitchPtr> bases;
    bases.reserve(count);
    // The cast to int8_t may wrap, but pitchAtOffset works modulo 256, so the sum survives: 40
    // raised by 150 is passed as -106 and gives -66, which is 190 again.
    for (const VPitchPtr& open : stringPitches_) bases.push_back(open->pitchAtOffset(static_cast<int8_t>(orvo_ + offset)));
    const auto raised = [&](std::size_t string, int8_t fret) {
        return bases[string]->pitchAtOffset(static_cast<int8_t>(shape.baseFret() + fret));
    };

    // Null means silent. A string that no indicator covers stays null and is left out of the
    // result.
    std::vector<VPitchPtr> sounding(count);
    // Barres and mutes act in list order: a mute listed after a barre silences its string, one
    // listed before it is overridden.
    for (const VELKFretIndicatorPtr& indicator : shape.indicators()) {
        if (indicator->isBarre()) {
            // The cast is unchecked and relies on isBarre() being true for barre indicators alone.
            const auto& barre = static_cast<const VELKBarreIndicator&>(*indicator);
            // The end string is included; s < count cuts off a shape that reaches past this
            // tuning's last string.
            for (std::size_t s = barre.string(); s <= barre.endString() && s < count; ++s)
                sounding[s] = raised(s, barre.fret());
        } else if (indicator->isMuted()) {
            if (indicator->string() < count) sounding[indicator->string()] = nullptr;
        }
    }
    // Single frets get a second pass so that they win over barres and mutes wherever they are
    // listed: with a barre at fret 1 across all strings and a finger at fret 3 on string 2, string
    // 2 sounds fret 3.
    for (const VELKFretIndicatorPtr& indicator : shape.indicators()) {
        if (indicator->isBarre() || indicator->isMuted() || indicator->string() >= count) continue;
        sounding[indicator->string()] = raised(indicator->string(), indicator->fret());
    }
    std::vector<VPitchPtr> result;
    for (VPitchPtr& pitch : sounding) {
        // Silent strings are squeezed out, so positions in the result need not match string
        // indices; the order remains.
        if (pitch) result.push_back(std::move(pitch));
    }
    return result;
}

VStringedInstrumentTuningPtr VStringedInstrumentTuning::copyWithoutOrvo() const {
    return tuningWithPitches(stringPitches_, fretCount_, 0, name_, noteString_, stringOrderTransform_);
}

void VStringedInstrumentTuning::encodeWithCoder(Coder& coder) const {
    coder.encodeInt32(fretCount_, kFretCountKey);
    coder.encodeInt32(orvo_, kOrvoKey);
    coder.encodeObjectArray(std::vector<ConstCodingPtr>(stringPitches_.begin(), stringPitches_.end()), kStringPitchesKey);
    coder.encodeString(name_, kNameKey);
    coder.encodeString(noteString_, kNoteStringKey);
    // An array of number objects, as instrument dictionaries carry it.
    if (stringOrderTransform_) {
        PlistValue::Array numbers;
        for (unsigned index : *stringOrderTransform_) numbers.emplace_back(static_cast<uint64_t>(index));
        coder.encodePropertyList(PlistValue(std::move(numbers)), kStringOrderTransformKey);
    }
}

VStringedInstrumentTuningPtr VStringedInstrumentTuning::decodeWithCoder(Coder& coder) {
    if (!coder.containsValueForKey(kFretCountKey) || !coder.containsValueForKey(kStringPitchesKey)) return nullptr;
    const int64_t fretCount = coder.decodeInt64(kFretCountKey);
    const int64_t orvo = coder.decodeInt64(kOrvoKey);
    // Tested at 64 bits, since narrowing 256 to uint8_t would give 0 and fail the precondition in
    // tuningWithPitches.
    if (fretCount <= 0 || fretCount > 255 || orvo < 0 || orvo > 255) return nullptr;
    std::vector<VPitchPtr> pitches;
    for (const CodingPtr& object : coder.decodeObjectArray(kStringPitchesKey, {VPitch::kCodingClassName})) {
        auto pitch = std::dynamic_pointer_cast<VPitch>(object);
        if (!pitch) return nullptr; // a damaged string would shift every later one
        pitches.push_back(pitch);
    }
    if (pitches.empty() || pitches.size() > 255) return nullptr;
    std::optional<std::vector<unsigned>> transform;
    if (coder.containsValueForKey(kStringOrderTransformKey)) {
        // An array of numbers; data (one byte per entry) is what earlier
        // builds wrote. Anything else, or an element that is not a small
        // non-negative integer, makes an invalid transform, which
        // tuningWithPitches ignores with a logged line.
        const std::optional<PlistValue> value = coder.decodePropertyList(kStringOrderTransformKey);
        if (value && value->array()) {
            // Present though still empty, so an empty array counts as an invalid order, not as
            // none.
            transform.emplace();
            for (const PlistValue& number : *value->array()) {
                const bool valid = number.type() == PlistValue::Type::Integer &&
                                   (number.isUnsignedInteger() || number.int64Value() >= 0) && number.uint64Value() < 256;
                // UINT_MAX lies above any string index, so one bad element makes isPermutation
                // refuse the whole order.
                transform->push_back(valid ? static_cast<unsigned>(number.uint64Value()) : UINT_MAX);
            }
        } else if (value && value->data()) {
            transform.emplace((*value->data())->begin(), (*value->data())->end());
        } else {
            // This one-element order fails even for a single string, so an unreadable value gets
            // logged rather than passing silently for an absent one.
            transform.emplace(1, UINT_MAX);
        }
    }
    return tuningWithPitches(std::move(pitches), static_cast<uint8_t>(fretCount), static_cast<uint8_t>(orvo),
                             coder.decodeString(kNameKey).value_or(""), coder.decodeString(kNoteStringKey).value_or(""),
                             std::move(transform));
}

} // namespace orvo
