/*
 * Implements copying, printing and keyed archiving for the annotation entries. Calling
 * newEntryOfSameClass with a fresh id and then copyAttributesToEntry on the result gives an
 * editable copy, since the first sets class defaults and the second overwrites them. Overrides of
 * copyAttributesToEntry and encodeWithCoder run the base version as well as their own part, so
 * location and id handling stay in OrvoUserEntry. decodeFields reads back only the keys its own
 * class wrote and returns false to reject a record. A new field therefore has to be added to the
 * copy, encode and decode methods of its class together.
 */
#include "model/OrvoUserEntry.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "platform/foundation/Localization.h"
#include "platform/foundation/Precondition.h"

namespace orvo {
namespace {

// Declared apart from its definition to carry the attribute, which lets the compiler check the
// arguments against the format string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    // The measuring pass consumes its argument list, so it works on a copy and leaves args intact
    // for the writing pass.
    va_list copy;
    va_copy(copy, args);
    const int size = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    // vsnprintf returns the length without the terminator, or a negative number on error; an error
    // and an empty result both give an empty string.
    std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    // The extra one makes room for the terminator, which lands on the string's own closing null.
    // Without it the last character would be cut off.
    if (size > 0) std::vsnprintf(text.data(), text.size() + 1, fmt, args);
    va_end(args);
    return text;
}

// Ids print as signed numbers, so one of 2^63 or more shows as negative: the largest 64-bit id
// prints as -1.
long long signedId(uint64_t id) { return static_cast<long long>(id); }

// An object's description as "%@" prints it: "(null)" for nil.
template <class P> std::string describe(const P& object) { return object ? object->description() : "(null)"; }

// Reads an unsigned 8-bit number key; `fallback` when absent.
uint8_t decodeUInt8(Coder& coder, const char* key, uint8_t fallback) {
    // The presence check keeps a stored 0 distinct from an absent key. A stored number outside 0
    // to 255 keeps only its low eight bits, so 260 reads as 4.
    if (!coder.containsValueForKey(key)) return fallback;
    return static_cast<uint8_t>(coder.decodeInt64(key));
}

// The target as the source's kind; a mismatch is a programming error.
template <class T> T& targetOfKind(OrvoUserEntry& target) {
    T* typed = dynamic_cast<T*>(&target);
    // The string literal is always true, so it adds text to the condition without changing the
    // test.
    ORVO_PRECONDITION(typed != nullptr && "[target isKindOfClass:[self class]]");
    return *typed;
}

} // namespace

// ---- OrvoUserEntry ----

void OrvoUserEntry::copyAttributesToEntry(OrvoUserEntry& target) const { target.setLocation(location_); }

OrvoUserEntryPtr OrvoUserEntry::newEntryOfSameClass(uint64_t eventId) const {
    return std::make_shared<OrvoUserEntry>(eventId);
}

std::string OrvoUserEntry::description() const {
    // The place after the comma stays empty because this kind has no length; notes and regions
    // print theirs there.
    return format("EventID: %lld, {%lld,}", signedId(eventId_), static_cast<long long>(location_));
}

std::vector<std::string> OrvoUserEntry::codingClassHierarchy() const {
    // Names run from the most derived class to the root. This form suits classes directly below
    // OrvoUserEntry; a deeper level needs its own override, as OrvoRegionEntry has.
    if (codingClassName() == "OrvoUserEntry") return {"OrvoUserEntry", "NSObject"};
    return {codingClassName(), "OrvoUserEntry", "NSObject"};
}

void OrvoUserEntry::encodeWithCoder(Coder& coder) const {
    coder.encodeUInt64(eventId_, kEventIdKey);
    coder.encodeInt64(location_, kLocationKey);
}

// ---- Beat ----

void OrvoBeatEntry::copyAttributesToEntry(OrvoUserEntry& target) const {
    // The kind is checked before the base copy, so a mismatch is detected while the target's
    // location is still unchanged.
    auto& beat = targetOfKind<OrvoBeatEntry>(target);
    OrvoUserEntry::copyAttributesToEntry(target);
    beat.setDownbeat(downbeat_);
}
OrvoUserEntryPtr OrvoBeatEntry::newEntryOfSameClass(uint64_t eventId) const {
    return std::make_shared<OrvoBeatEntry>(eventId);
}
std::string OrvoBeatEntry::description() const {
    return format("<%s: EventID: %lld, {%lld,}%s>", kCodingClassName, signedId(eventId()),
                  static_cast<long long>(location()), downbeat_ ? " isDownbeat" : "");
}
void OrvoBeatEntry::encodeWithCoder(Coder& coder) const {
    OrvoUserEntry::encodeWithCoder(coder);
    coder.encodeBool(downbeat_, "downbeat");
}
bool OrvoBeatEntry::decodeFields(Coder& coder) {
    downbeat_ = coder.decodeBool("downbeat");
    return true;
}

// ---- Time signature ----

void OrvoTimeSignatureEntry::copyAttributesToEntry(OrvoUserEntry& target) const {
    auto& signature = targetOfKind<OrvoTimeSignatureEntry>(target);
    OrvoUserEntry::copyAttributesToEntry(target);
    signature.setNumerator(numerator_);
    signature.setDenominator(denominator_);
}
OrvoUserEntryPtr OrvoTimeSignatureEntry::newEntryOfSameClass(uint64_t eventId) const {
    return std::make_shared<OrvoTimeSignatureEntry>(eventId);
}
std::string OrvoTimeSignatureEntry::description() const {
    return format("<%s: EventID: %lld, {%lld,} time signature=%d/%d>", kCodingClassName, signedId(eventId()),
                  static_cast<long long>(location()), numerator_, denominator_);
}
void OrvoTimeSignatureEntry::encodeWithCoder(Coder& coder) const {
    OrvoUserEntry::encodeWithCoder(coder);
    coder.encodeInt32(numerator_, "numerator");
    coder.encodeInt32(denominator_, "denominator");
}
bool OrvoTimeSignatureEntry::decodeFields(Coder& coder) {
    // The fallbacks match the class defaults, so a record lacking both keys reads as 4/4.
    numerator_ = decodeUInt8(coder, "numerator", 4);
    denominator_ = decodeUInt8(coder, "denominator", 4);
    return true;
}

// ---- Tempo ----

void OrvoTempoEntry::copyAttributesToEntry(OrvoUserEntry& target) const {
    auto& tempo = targetOfKind<OrvoTempoEntry>(target);
    OrvoUserEntry::copyAttributesToEntry(target);
    tempo.setTempo(tempo_);
}
OrvoUserEntryPtr OrvoTempoEntry::newEntryOfSameClass(uint64_t eventId) const {
    return std::make_shared<OrvoTempoEntry>(eventId);
}
std::string OrvoTempoEntry::description() const {
    // A float is passed to a variadic function as a double, which is what %f expects; a tempo of
    // 120 prints as 120.000000.
    return format("<%s: EventID: %lld, {%lld,} tempo=%f>", kCodingClassName, signedId(eventId()),
                  static_cast<long long>(location()), static_cast<double>(tempo_));
}
void OrvoTempoEntry::encodeWithCoder(Coder& coder) const {
    OrvoUserEntry::encodeWithCoder(coder);
    coder.encodeFloat(tempo_, "tempo");
}
bool OrvoTempoEntry::decodeFields(Coder& coder) {
    tempo_ = coder.decodeFloat("tempo");
    return true;
}

// ---- Chord ----

void OrvoChordEntry::copyAttributesToEntry(OrvoUserEntry& target) const {
    auto& chord = targetOfKind<OrvoChordEntry>(target);
    OrvoUserEntry::copyAttributesToEntry(target);
    // Copies the pointer, not the chord: both entries then share one chord object.
    chord.setChord(chord_);
}
OrvoUserEntryPtr OrvoChordEntry::newEntryOfSameClass(uint64_t eventId) const {
    return std::make_shared<OrvoChordEntry>(eventId);
}
std::string OrvoChordEntry::description() const {
    // The temporary string from describe lives until the whole return expression ends, so its
    // c_str() stays valid while format runs.
    return format("Chord EventID: %lld, {%lld,}, %s", signedId(eventId()), static_cast<long long>(location()),
                  describe(chord_).c_str());
}
void OrvoChordEntry::encodeWithCoder(Coder& coder) const {
    OrvoUserEntry::encodeWithCoder(coder);
    coder.encodeObject(chord_, "chord");
}
bool OrvoChordEntry::decodeFields(Coder& coder) {
    // The cast gives null both for a missing object and for one of another type, so a single null
    // test rejects either.
    chord_ = std::dynamic_pointer_cast<const VChord>(coder.decodeObject("chord", {VChord::kCodingClassName}));
    return chord_ != nullptr;
}

// ---- Note ----

void OrvoNoteEntry::increaseFretSelectionWithTuning(const VStringedInstrumentTuning& tuning) {
    if (!pitch_) return;
    unsigned count = 0;
    // A negative fret marks a position where the pitch cannot be played, so only frets from 0 up
    // are counted.
    for (int8_t fret : pitch_->possibleFretsWithTuning(tuning)) count += fret >= 0 ? 1 : 0;
    count &= 0xff; // the count is an unsigned byte
    // Also guards the modulo below against division by zero, including a count of 256, which the
    // mask turns into 0.
    if (count == 0) return;
    // With three positions, selection 2 wraps to 0. A selection left out of range, say 7 after a
    // change of tuning, comes back into range: 8 % 3 is 2.
    fretSelection_ = static_cast<uint8_t>((unsigned{fretSelection_} + 1) % count);
}

void OrvoNoteEntry::decreaseFretSelectionWithTuning(const VStringedInstrumentTuning& tuning) {
    if (!pitch_) return;
    unsigned count = 0;
    for (int8_t fret : pitch_->possibleFretsWithTuning(tuning)) count += fret >= 0 ? 1 : 0;
    count &= 0xff;
    if (count == 0) return;
    // The count is cast to int to keep the arithmetic signed. With three positions, selection 0
    // gives -1 % 3 = -1, and adding 3 selects 2; unsigned arithmetic would turn -1 into 4294967295
    // and give 0.
    const int remainder = (int{fretSelection_} - 1) % static_cast<int>(count);
    fretSelection_ = static_cast<uint8_t>(remainder < 0 ? remainder + static_cast<int>(count) : remainder);
}

void OrvoNoteEntry::copyAttributesToEntry(OrvoUserEntry& target) const {
    auto& note = targetOfKind<OrvoNoteEntry>(target);
    OrvoUserEntry::copyAttributesToEntry(target);
    note.setPitch(pitch_);
    note.setLength(length_);
    note.setFretSelection(fretSelection_);
    note.setChannel(channel_);
}
OrvoUserEntryPtr OrvoNoteEntry::newEntryOfSameClass(uint64_t eventId) const {
    return std::make_shared<OrvoNoteEntry>(eventId);
}
std::string OrvoNoteEntry::description() const {
    return format("Note EventID: %lld, {%lld,%lld}, %s", signedId(eventId()), static_cast<long long>(location()),
                  static_cast<long long>(length_), describe(pitch_).c_str());
}
void OrvoNoteEntry::encodeWithCoder(Coder& coder) const {
    OrvoUserEntry::encodeWithCoder(coder);
    coder.encodeObject(pitch_, "pitch");
    coder.encodeUInt64(length_, "length");
    coder.encodeInt32(fretSelection_, "fretSelection");
    coder.encodeInt32(channel_, "channel");
}
bool OrvoNoteEntry::decodeFields(Coder& coder) {
    // A note without a pitch would reach playback, export and the tablature
    // as a null pitch: it does not decode, like a chord without its chord.
    pitch_ = std::dynamic_pointer_cast<const VPitch>(coder.decodeObject("pitch", {VPitch::kCodingClassName}));
    // Returns before the remaining keys are read, so a rejected entry still has its default
    // length, fret selection and channel.
    if (!pitch_) return false;
    length_ = coder.decodeUInt64("length");
    fretSelection_ = decodeUInt8(coder, "fretSelection", 0);
    channel_ = decodeUInt8(coder, "channel", 0);
    return true;
}

// ---- Key ----

void OrvoKeyEntry::copyAttributesToEntry(OrvoUserEntry& target) const {
    auto& key = targetOfKind<OrvoKeyEntry>(target);
    OrvoUserEntry::copyAttributesToEntry(target);
    key.setTonicChord(tonicChord_);
}
OrvoUserEntryPtr OrvoKeyEntry::newEntryOfSameClass(uint64_t eventId) const {
    return std::make_shared<OrvoKeyEntry>(eventId);
}
std::string OrvoKeyEntry::description() const {
    return format("Key EventID: %lld, {%lld,}, %s", signedId(eventId()), static_cast<long long>(location()),
                  describe(tonicChord_).c_str());
}
void OrvoKeyEntry::encodeWithCoder(Coder& coder) const {
    OrvoUserEntry::encodeWithCoder(coder);
    coder.encodeObject(tonicChord_, "tonicChord");
}
bool OrvoKeyEntry::decodeFields(Coder& coder) {
    tonicChord_ = std::dynamic_pointer_cast<const VChord>(coder.decodeObject("tonicChord", {VChord::kCodingClassName}));
    return tonicChord_ != nullptr;
}

// ---- Standard pitch ----

OrvoStandardPitchEntry::OrvoStandardPitchEntry(uint64_t eventId)
    : OrvoUserEntry(eventId), pitch_(VPitch::pitchWithNote(VNote::noteWithValueFlat(9, false), 4)) {}

void OrvoStandardPitchEntry::copyAttributesToEntry(OrvoUserEntry& target) const {
    auto& standard = targetOfKind<OrvoStandardPitchEntry>(target);
    OrvoUserEntry::copyAttributesToEntry(target);
    standard.setPitch(pitch_);
    // Pitch and frequency travel together, since the frequency is the tuning of that pitch;
    // copying one alone would change the reference.
    standard.setFrequency(frequency_);
}
OrvoUserEntryPtr OrvoStandardPitchEntry::newEntryOfSameClass(uint64_t eventId) const {
    return std::make_shared<OrvoStandardPitchEntry>(eventId);
}
std::string OrvoStandardPitchEntry::description() const {
    return format("Standard Pitch EventID: %lld, {%lld,}, %s@%.3fHz", signedId(eventId()),
                  static_cast<long long>(location()), describe(pitch_).c_str(), frequency_);
}
void OrvoStandardPitchEntry::encodeWithCoder(Coder& coder) const {
    OrvoUserEntry::encodeWithCoder(coder);
    coder.encodeObject(pitch_, "pitch");
    coder.encodeDouble(frequency_, "frequency");
}
bool OrvoStandardPitchEntry::decodeFields(Coder& coder) {
    pitch_ = std::dynamic_pointer_cast<const VPitch>(coder.decodeObject("pitch", {VPitch::kCodingClassName}));
    // The frequency must be present in the record; otherwise the 440 Hz set at construction would
    // pass for a stored value.
    if (!pitch_ || !coder.containsValueForKey("frequency")) return false;
    frequency_ = coder.decodeDouble("frequency");
    return true;
}

// ---- Marker ----

void OrvoMarkerEntry::copyAttributesToEntry(OrvoUserEntry& target) const {
    auto& marker = targetOfKind<OrvoMarkerEntry>(target);
    OrvoUserEntry::copyAttributesToEntry(target);
    marker.setName(name_);
}
OrvoUserEntryPtr OrvoMarkerEntry::newEntryOfSameClass(uint64_t eventId) const {
    return std::make_shared<OrvoMarkerEntry>(eventId);
}
std::string OrvoMarkerEntry::description() const {
    // The fallback text keeps a null pointer from reaching %s, where it would be undefined
    // behaviour.
    return format("<%s: >: EventID: %lld, {%lld}: %s", kCodingClassName, signedId(eventId()),
                  static_cast<long long>(location()), name_ ? name_->c_str() : "(null)");
}
void OrvoMarkerEntry::encodeWithCoder(Coder& coder) const {
    OrvoUserEntry::encodeWithCoder(coder);
    // An absent name writes no key, while an empty one is still written, so the archive keeps the
    // two apart.
    if (name_) coder.encodeString(*name_, "name");
}
bool OrvoMarkerEntry::decodeFields(Coder& coder) {
    name_ = coder.decodeString("name");
    return true;
}

// ---- Regions ----

void OrvoRegionEntry::setRange(OrvoEntryRange range) {
    // A location of 2^63 or more becomes negative here, and range() casts it back to the same
    // unsigned value.
    setLocation(static_cast<int64_t>(range.location));
    length_ = range.length;
}

void OrvoRegionEntry::copyAttributesToEntry(OrvoUserEntry& target) const {
    // Asks only for a region, not the same kind, so a verse can be copied onto a chorus. The
    // target keeps its class but takes the source's name, even an absent one, in place of its own
    // default.
    auto& region = targetOfKind<OrvoRegionEntry>(target);
    OrvoUserEntry::copyAttributesToEntry(target);
    region.setLength(length_);
    region.setName(name_);
}
OrvoUserEntryPtr OrvoRegionEntry::newEntryOfSameClass(uint64_t eventId) const {
    return std::make_shared<OrvoRegionEntry>(eventId);
}
std::string OrvoRegionEntry::description() const {
    // Uses the virtual codingClassName() rather than the constant, so a verse or chorus prints its
    // own class through this shared method.
    return format("<%s: >: EventID: %lld, {%lld,%lld}", codingClassName().c_str(), signedId(eventId()),
                  static_cast<long long>(location()), static_cast<long long>(length_));
}
std::vector<std::string> OrvoRegionEntry::codingClassHierarchy() const {
    // Region kinds sit one level deeper than the other entries, so their list has four names with
    // OrvoRegionEntry second, while the plain region has three.
    if (codingClassName() == kCodingClassName) return {kCodingClassName, "OrvoUserEntry", "NSObject"};
    return {codingClassName(), kCodingClassName, "OrvoUserEntry", "NSObject"};
}
void OrvoRegionEntry::encodeWithCoder(Coder& coder) const {
    OrvoUserEntry::encodeWithCoder(coder);
    coder.encodeUInt64(length_, "length");
    if (name_) coder.encodeString(*name_, "name");
}
bool OrvoRegionEntry::decodeFields(Coder& coder) {
    length_ = coder.decodeUInt64("length");
    name_ = coder.decodeString("name"); // the kind's default name is not kept
    return true;
}

// Supplies the constructor and factory of one region kind; copying, printing and coding are
// inherited. The default name is looked up once, at construction, and then held as ordinary text,
// so a later language change does not alter existing regions.
#define ORVO_REGION_KIND_IMPL(Class)                                                                  \
    Class::Class(uint64_t eventId) : OrvoRegionEntry(eventId) { setName(localizedString(kDefaultNameKey)); } \
    OrvoUserEntryPtr Class::newEntryOfSameClass(uint64_t eventId) const { return std::make_shared<Class>(eventId); }
// This list must match the kinds declared in the header: a kind declared there but left out here
// has no constructor or factory to link against.
ORVO_REGION_KIND_IMPL(OrvoVerseRegionEntry)
ORVO_REGION_KIND_IMPL(OrvoChorusRegionEntry)
ORVO_REGION_KIND_IMPL(OrvoBridgeRegionEntry)
ORVO_REGION_KIND_IMPL(OrvoMarkerRegionEntry)
#undef ORVO_REGION_KIND_IMPL

} // namespace orvo
