// Annotation entries: beats, time signatures, tempi, chords, notes, keys,
// the standard pitch, markers and regions (verse, chorus, bridge, generic).
//
// An entry is a small mutable record held by std::shared_ptr, identified for
// its whole life by its event id (equality and hash are the event id, across
// kinds). Entries are made only with an event id, normally by the note-entry
// storage, which hands the ids out; there is no plain copy: a copy for
// editing is a new entry with a fresh id (OrvoNoteEntryStorage::copyOf…).
//
// Threading: entries carry no lock. Stored entries are shared read-only
// through the storage's snapshots; edit a copy and commit it with a replace.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Coding.h"
#include "model/VChord.h"
#include "model/VPitch.h"
#include "model/VStringedInstrumentTuning.h"

namespace orvo {

class OrvoUserEntry;
using OrvoUserEntryPtr = std::shared_ptr<OrvoUserEntry>;

// Decoding factory of entry class T (registered in ModelCoding.cpp): null
// without "eventId" or "location" or when the class's required keys fail.
template <class T> CodingPtr decodeUserEntry(Coder& coder);

// {location, length} of a region; also the storage's range queries.
struct OrvoEntryRange {
    uint64_t location = 0;
    uint64_t length = 0;
    bool operator==(const OrvoEntryRange&) const = default;
};

class OrvoUserEntry : public Coding, public std::enable_shared_from_this<OrvoUserEntry> {
public:
    static constexpr const char* kEventIdKey = "eventId";
    static constexpr const char* kLocationKey = "location";

    // initWithEventId: the only construction; location 0, the class defaults.
    explicit OrvoUserEntry(uint64_t eventId) : eventId_(eventId) {}
    OrvoUserEntry(const OrvoUserEntry&) = delete;
    OrvoUserEntry& operator=(const OrvoUserEntry&) = delete;

    uint64_t eventId() const { return eventId_; }
    int64_t location() const { return location_; }
    void setLocation(int64_t location) { location_ = location; }

    // Writes the location and this class's own fields onto `target`, which
    // keeps its event id. The target must be of this entry's kind (or a
    // subclass of it): a mismatch is a precondition failure.
    virtual void copyAttributesToEntry(OrvoUserEntry& target) const;
    // A new entry of this entry's exact class (class defaults) with the id.
    virtual OrvoUserEntryPtr newEntryOfSameClass(uint64_t eventId) const;

    // Any entry with the same event id is equal, whatever its kind.
    bool isEqual(const OrvoUserEntry& other) const { return other.eventId_ == eventId_; }
    bool isEqual(const OrvoUserEntryPtr& other) const { return other && isEqual(*other); }
    std::size_t hash() const { return static_cast<std::size_t>(eventId_); }

    virtual std::string description() const;

    // Keyed coding: "eventId", "location", then the class's keys. The entry
    // is archived under its class name, so region kinds survive.
    std::string codingClassName() const override { return "OrvoUserEntry"; }
    std::vector<std::string> codingClassHierarchy() const override;
    void encodeWithCoder(Coder& coder) const override;

protected:
    // Reads the class's own keys after construction and location; false when
    // the record is not a valid entry of the class.
    virtual bool decodeFields(Coder& coder) { (void)coder; return true; }
    template <class T> friend CodingPtr decodeUserEntry(Coder& coder);

private:
    const uint64_t eventId_;
    int64_t location_ = 0;
};

class OrvoBeatEntry final : public OrvoUserEntry {
public:
    static constexpr const char* kCodingClassName = "OrvoBeatEntry";
    using OrvoUserEntry::OrvoUserEntry;
    bool isDownbeat() const { return downbeat_; }
    void setDownbeat(bool downbeat) { downbeat_ = downbeat; }
    void copyAttributesToEntry(OrvoUserEntry& target) const override;
    OrvoUserEntryPtr newEntryOfSameClass(uint64_t eventId) const override;
    std::string description() const override;
    std::string codingClassName() const override { return kCodingClassName; }
    void encodeWithCoder(Coder& coder) const override;

protected:
    bool decodeFields(Coder& coder) override;

private:
    bool downbeat_ = false;
};

class OrvoTimeSignatureEntry final : public OrvoUserEntry {
public:
    static constexpr const char* kCodingClassName = "OrvoTimeSignatureEntry";
    using OrvoUserEntry::OrvoUserEntry;
    uint8_t numerator() const { return numerator_; }
    void setNumerator(uint8_t value) { numerator_ = value; }
    uint8_t denominator() const { return denominator_; }
    void setDenominator(uint8_t value) { denominator_ = value; }
    void copyAttributesToEntry(OrvoUserEntry& target) const override;
    OrvoUserEntryPtr newEntryOfSameClass(uint64_t eventId) const override;
    std::string description() const override;
    std::string codingClassName() const override { return kCodingClassName; }
    void encodeWithCoder(Coder& coder) const override;

protected:
    bool decodeFields(Coder& coder) override;

private:
    uint8_t numerator_ = 4;
    uint8_t denominator_ = 4;
};

class OrvoTempoEntry final : public OrvoUserEntry {
public:
    static constexpr const char* kCodingClassName = "OrvoTempoEntry";
    using OrvoUserEntry::OrvoUserEntry;
    float tempo() const { return tempo_; }
    void setTempo(float tempo) { tempo_ = tempo; }
    void copyAttributesToEntry(OrvoUserEntry& target) const override;
    OrvoUserEntryPtr newEntryOfSameClass(uint64_t eventId) const override;
    std::string description() const override;
    std::string codingClassName() const override { return kCodingClassName; }
    void encodeWithCoder(Coder& coder) const override;

protected:
    bool decodeFields(Coder& coder) override;

private:
    float tempo_ = 0;
};

class OrvoChordEntry final : public OrvoUserEntry {
public:
    static constexpr const char* kCodingClassName = "OrvoChordEntry";
    using OrvoUserEntry::OrvoUserEntry;
    const VChordPtr& chord() const { return chord_; }
    void setChord(VChordPtr chord) { chord_ = std::move(chord); }
    void copyAttributesToEntry(OrvoUserEntry& target) const override;
    OrvoUserEntryPtr newEntryOfSameClass(uint64_t eventId) const override;
    std::string description() const override;
    std::string codingClassName() const override { return kCodingClassName; }
    void encodeWithCoder(Coder& coder) const override;

protected:
    bool decodeFields(Coder& coder) override; // "chord" required

private:
    VChordPtr chord_;
};

class OrvoNoteEntry final : public OrvoUserEntry {
public:
    static constexpr const char* kCodingClassName = "OrvoNoteEntry";
    using OrvoUserEntry::OrvoUserEntry;
    // Null on a new entry until set; never null on a decoded one.
    const VPitchPtr& pitch() const { return pitch_; }
    void setPitch(VPitchPtr pitch) { pitch_ = std::move(pitch); }
    uint64_t length() const { return length_; }
    void setLength(uint64_t length) { length_ = length; }
    uint8_t fretSelection() const { return fretSelection_; }
    void setFretSelection(uint8_t value) { fretSelection_ = value; }
    uint8_t channel() const { return channel_; }
    void setChannel(uint8_t value) { channel_ = value; }

    // Step through the positions on which the pitch is playable on the
    // tuning (wrapping); nothing changes when there is none or no pitch.
    void increaseFretSelectionWithTuning(const VStringedInstrumentTuning& tuning);
    void decreaseFretSelectionWithTuning(const VStringedInstrumentTuning& tuning);

    void copyAttributesToEntry(OrvoUserEntry& target) const override;
    OrvoUserEntryPtr newEntryOfSameClass(uint64_t eventId) const override;
    std::string description() const override;
    std::string codingClassName() const override { return kCodingClassName; }
    void encodeWithCoder(Coder& coder) const override;

protected:
    bool decodeFields(Coder& coder) override; // "pitch" required

private:
    VPitchPtr pitch_;
    uint64_t length_ = 0;
    uint8_t fretSelection_ = 0;
    uint8_t channel_ = 0;
};

class OrvoKeyEntry final : public OrvoUserEntry {
public:
    static constexpr const char* kCodingClassName = "OrvoKeyEntry";
    using OrvoUserEntry::OrvoUserEntry;
    const VChordPtr& tonicChord() const { return tonicChord_; }
    void setTonicChord(VChordPtr chord) { tonicChord_ = std::move(chord); }
    void copyAttributesToEntry(OrvoUserEntry& target) const override;
    OrvoUserEntryPtr newEntryOfSameClass(uint64_t eventId) const override;
    std::string description() const override;
    std::string codingClassName() const override { return kCodingClassName; }
    void encodeWithCoder(Coder& coder) const override;

protected:
    bool decodeFields(Coder& coder) override; // "tonicChord" required

private:
    VChordPtr tonicChord_;
};

class OrvoStandardPitchEntry final : public OrvoUserEntry {
public:
    static constexpr const char* kCodingClassName = "OrvoStandardPitchEntry";
    // A4 at 440 Hz.
    explicit OrvoStandardPitchEntry(uint64_t eventId);
    const VPitchPtr& pitch() const { return pitch_; }
    void setPitch(VPitchPtr pitch) { pitch_ = std::move(pitch); }
    double frequency() const { return frequency_; }
    void setFrequency(double frequency) { frequency_ = frequency; }
    void copyAttributesToEntry(OrvoUserEntry& target) const override;
    OrvoUserEntryPtr newEntryOfSameClass(uint64_t eventId) const override;
    std::string description() const override;
    std::string codingClassName() const override { return kCodingClassName; }
    void encodeWithCoder(Coder& coder) const override;

protected:
    bool decodeFields(Coder& coder) override; // "pitch" and "frequency" required

private:
    VPitchPtr pitch_;
    double frequency_ = 440.0;
};

class OrvoMarkerEntry final : public OrvoUserEntry {
public:
    static constexpr const char* kCodingClassName = "OrvoMarkerEntry";
    using OrvoUserEntry::OrvoUserEntry;
    const std::optional<std::string>& name() const { return name_; }
    void setName(std::optional<std::string> name) { name_ = std::move(name); }
    void copyAttributesToEntry(OrvoUserEntry& target) const override;
    OrvoUserEntryPtr newEntryOfSameClass(uint64_t eventId) const override;
    std::string description() const override;
    std::string codingClassName() const override { return kCodingClassName; }
    void encodeWithCoder(Coder& coder) const override;

protected:
    bool decodeFields(Coder& coder) override;

private:
    std::optional<std::string> name_;
};

// A named song section; the plain kind has no default name.
class OrvoRegionEntry : public OrvoUserEntry {
public:
    static constexpr const char* kCodingClassName = "OrvoRegionEntry";
    using OrvoUserEntry::OrvoUserEntry;
    const std::optional<std::string>& name() const { return name_; }
    void setName(std::optional<std::string> name) { name_ = std::move(name); }
    uint64_t length() const { return length_; }
    void setLength(uint64_t length) { length_ = length; }
    // {location, length}; the setter sets the location, then the length.
    OrvoEntryRange range() const { return {static_cast<uint64_t>(location()), length_}; }
    void setRange(OrvoEntryRange range);
    void copyAttributesToEntry(OrvoUserEntry& target) const override;
    OrvoUserEntryPtr newEntryOfSameClass(uint64_t eventId) const override;
    std::string description() const override;
    std::string codingClassName() const override { return kCodingClassName; }
    std::vector<std::string> codingClassHierarchy() const override;
    void encodeWithCoder(Coder& coder) const override;

protected:
    bool decodeFields(Coder& coder) override;

private:
    std::optional<std::string> name_;
    uint64_t length_ = 0;
};

// Region kinds: default names "Verse", "Chorus", "Bridge", "Region" (localized).
#define ORVO_REGION_KIND(Class, Word)                                                                 \
    class Class final : public OrvoRegionEntry {                                                      \
    public:                                                                                           \
        static constexpr const char* kCodingClassName = #Class;                                       \
        static constexpr const char* kDefaultNameKey = Word;                                          \
        explicit Class(uint64_t eventId);                                                             \
        OrvoUserEntryPtr newEntryOfSameClass(uint64_t eventId) const override;                        \
        std::string codingClassName() const override { return kCodingClassName; }                     \
    };
ORVO_REGION_KIND(OrvoVerseRegionEntry, "Verse")
ORVO_REGION_KIND(OrvoChorusRegionEntry, "Chorus")
ORVO_REGION_KIND(OrvoBridgeRegionEntry, "Bridge")
ORVO_REGION_KIND(OrvoMarkerRegionEntry, "Region")
#undef ORVO_REGION_KIND

using OrvoBeatEntryPtr = std::shared_ptr<OrvoBeatEntry>;
using OrvoTimeSignatureEntryPtr = std::shared_ptr<OrvoTimeSignatureEntry>;
using OrvoTempoEntryPtr = std::shared_ptr<OrvoTempoEntry>;
using OrvoChordEntryPtr = std::shared_ptr<OrvoChordEntry>;
using OrvoNoteEntryPtr = std::shared_ptr<OrvoNoteEntry>;
using OrvoKeyEntryPtr = std::shared_ptr<OrvoKeyEntry>;
using OrvoStandardPitchEntryPtr = std::shared_ptr<OrvoStandardPitchEntry>;
using OrvoMarkerEntryPtr = std::shared_ptr<OrvoMarkerEntry>;
using OrvoRegionEntryPtr = std::shared_ptr<OrvoRegionEntry>;

} // namespace orvo
