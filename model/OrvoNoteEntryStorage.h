// OrvoNoteEntryStorage: the single store of one song's annotations — nine
// lists of entries (insertion order), the song's instrument description and
// the counter that hands out event ids (0, 1, 2, … shared by all kinds,
// never reused).
//
// Every write (add, remove, replace) announces itself three ways, after the
// change is in the list and with no lock held: will/did-change of the kind's
// observable key ("noteEntries", …), the display's redraw span {first
// location, last location} of the changed entries, and the kind's
// notification on the default centre (object = the storage) whose userInfo
// holds exactly the arrays the caller passed (same array objects, so undo can
// invert the edit).
//
// Threading: any thread may call the storage. A reader-writer lock stands for
// the concurrent access queue: snapshots, range queries, membership and the
// span are read under shared access, changes, id allocation and archiving
// under exclusive access. Observers, the display, the delegate and
// notification observers run on the calling thread and may call back in,
// writes included. Entries are shared read-only through snapshots; edit a
// copy (copyOf…Entry) and commit it with a replace. Not for the render thread.
//
// Always held by std::shared_ptr (create()); the notifications carry it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <tuple>
#include <vector>

#include "model/OrvoUserEntry.h"
#include "model/VStringedInstrumentDescription.h"
#include "platform/foundation/Coding.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Observable.h"
#include "platform/reactive/Signal.h"

namespace orvo {

class OrvoNoteEntryStorage;
using OrvoNoteEntryStoragePtr = std::shared_ptr<OrvoNoteEntryStorage>;

// The array form the write operations take and the notifications carry.
template <class E> using OrvoEntryArray = std::shared_ptr<const std::vector<std::shared_ptr<E>>>;
template <class E> OrvoEntryArray<E> makeEntryArray(std::vector<std::shared_ptr<E>> entries) {
    return std::make_shared<const std::vector<std::shared_ptr<E>>>(std::move(entries));
}

inline constexpr const char* OrvoNoteEntryStorageDidChangeNoteEntriesNotification =
    "OrvoNoteEntryStorageDidChangeNoteEntriesNotification";
inline constexpr const char* OrvoNoteEntryStorageDidChangeChordEntriesNotification =
    "OrvoNoteEntryStorageDidChangeChordEntriesNotification";
inline constexpr const char* OrvoNoteEntryStorageDidChangeBeatEntriesNotification =
    "OrvoNoteEntryStorageDidChangeBeatEntriesNotification";
inline constexpr const char* OrvoNoteEntryStorageDidChangeTempoEntriesNotification =
    "OrvoNoteEntryStorageDidChangeTempoEntriesNotification";
inline constexpr const char* OrvoNoteEntryStorageDidChangeTimeSignatureEntriesNotification =
    "OrvoNoteEntryStorageDidChangeTimeSignatureEntriesNotification";
inline constexpr const char* OrvoNoteEntryStorageDidChangeRegionEntriesNotification =
    "OrvoNoteEntryStorageDidChangeRegionEntriesNotification";
inline constexpr const char* OrvoNoteEntryStorageDidChangeMarkerEntriesNotification =
    "OrvoNoteEntryStorageDidChangeMarkerEntriesNotification";
inline constexpr const char* OrvoNoteEntryStorageDidChangeStandardPitchEntriesNotification =
    "OrvoNoteEntryStorageDidChangeStandardPitchEntriesNotification";
inline constexpr const char* OrvoNoteEntryStorageDidChangeKeyEntriesNotification =
    "OrvoNoteEntryStorageDidChangeKeyEntriesNotification";
inline constexpr const char* OrvoNoteEntryStorageDidChangeInstrumentDescriptionNotification =
    "OrvoNoteEntryStorageDidChangeInstrumentDescriptionNotification";
inline constexpr const char* OrvoNoteEntryStorageAddedEntriesKey = "OrvoNoteEntryStorageAddedEntriesKey";
inline constexpr const char* OrvoNoteEntryStorageRemovedEntriesKey = "OrvoNoteEntryStorageRemovedEntriesKey";
inline constexpr const char* OrvoNoteEntryStorageChangedEntriesKey = "OrvoNoteEntryStorageChangedEntriesKey";

// "Not found" of indexOfBeatEntry / barIndexOfBeatEntry.
inline constexpr int64_t OrvoNotFound = INT64_MAX;

// The song view's role: redraw a span, show a new instrument.
class OrvoNoteEntryStorageDisplay {
public:
    virtual ~OrvoNoteEntryStorageDisplay() = default;
    // span.location = smallest, span.length = largest changed location (an
    // end position, not a length); {0, 0} for an empty change.
    virtual void noteStorageInvalidateDisplayInRange(OrvoNoteEntryStorage& storage, OrvoEntryRange span) = 0;
    virtual void noteStorageDidChangeInstrumentDescription(OrvoNoteEntryStorage& storage) = 0;
};

// The document's role; every method is optional (default: nothing).
class OrvoNoteEntryStorageDelegate {
public:
    virtual ~OrvoNoteEntryStorageDelegate() = default;
    virtual void noteStorageDidChangeInstrumentDescriptionToDescription(
        OrvoNoteEntryStorage& storage, const VStringedInstrumentDescriptionPtr& previous,
        const VStringedInstrumentDescriptionPtr& current) {
        (void)storage, (void)previous, (void)current;
    }
};

// Per kind <Kind>/<kind>/<Class>: new<Kind>Entry, copyOf<Kind>Entry,
// <kind>Entries (sorted by location), <kind>EntriesInRange (stored order,
// both ends included, unsigned comparisons), add/remove/replace in the
// one-entry and array forms, contains<Kind>Entry.
#define ORVO_NOTE_ENTRY_STORAGE_KIND(Kind, kind, Class)                                                          \
    std::shared_ptr<Class> new##Kind##Entry() { return newUserEntryOfClass<Class>(); }                             \
    std::shared_ptr<Class> copyOf##Kind##Entry(const Class& entry) { return copyOfUserEntry<Class>(entry); }       \
    std::vector<std::shared_ptr<Class>> kind##Entries() const { return sortedUserEntries<Class>(); }               \
    std::vector<std::shared_ptr<Class>> kind##EntriesInRange(OrvoEntryRange range) const {                         \
        return userEntriesInRange<Class>(range);                                                                   \
    }                                                                                                              \
    void add##Kind##Entry(std::shared_ptr<Class> entry) { add##Kind##EntriesFromArray(makeEntryArray<Class>({std::move(entry)})); } \
    void add##Kind##EntriesFromArray(OrvoEntryArray<Class> entries) { write<Class>(Write::Add, nullptr, std::move(entries)); } \
    void add##Kind##EntriesFromArray(std::vector<std::shared_ptr<Class>> entries) {                                \
        add##Kind##EntriesFromArray(makeEntryArray<Class>(std::move(entries)));                                    \
    }                                                                                                              \
    void remove##Kind##Entry(std::shared_ptr<Class> entry) {                                                       \
        remove##Kind##EntriesInArray(makeEntryArray<Class>({std::move(entry)}));                                   \
    }                                                                                                              \
    void remove##Kind##EntriesInArray(OrvoEntryArray<Class> entries) {                                             \
        write<Class>(Write::Remove, std::move(entries), nullptr);                                                  \
    }                                                                                                              \
    void remove##Kind##EntriesInArray(std::vector<std::shared_ptr<Class>> entries) {                               \
        remove##Kind##EntriesInArray(makeEntryArray<Class>(std::move(entries)));                                   \
    }                                                                                                              \
    void replace##Kind##Entry(std::shared_ptr<Class> oldEntry, std::shared_ptr<Class> newEntry) {                  \
        replace##Kind##EntriesInArray(makeEntryArray<Class>({std::move(oldEntry)}),                                \
                                      makeEntryArray<Class>({std::move(newEntry)}));                               \
    }                                                                                                              \
    void replace##Kind##EntriesInArray(OrvoEntryArray<Class> oldEntries, OrvoEntryArray<Class> newEntries) {       \
        write<Class>(Write::Replace, std::move(oldEntries), std::move(newEntries));                                \
    }                                                                                                              \
    void replace##Kind##EntriesInArray(std::vector<std::shared_ptr<Class>> oldEntries,                             \
                                       std::vector<std::shared_ptr<Class>> newEntries) {                           \
        replace##Kind##EntriesInArray(makeEntryArray<Class>(std::move(oldEntries)),                                \
                                      makeEntryArray<Class>(std::move(newEntries)));                               \
    }                                                                                                              \
    bool contains##Kind##Entry(const OrvoUserEntry& entry) const { return userEntriesContain<Class>(entry); }

class OrvoNoteEntryStorage final : public Observable,
                                   public Coding,
                                   public std::enable_shared_from_this<OrvoNoteEntryStorage> {
    struct Token {};

public:
    static constexpr const char* kCodingClassName = "OrvoNoteEntryStorage";
    static constexpr const char* kStorageAccessQueueLabel = "com.Velkmoor.OrvoKit.NoteEntryStorage.storageAccessQueue";

    // Empty lists, the default instrument description, next id 0.
    static OrvoNoteEntryStoragePtr create();
    explicit OrvoNoteEntryStorage(Token);
    ~OrvoNoteEntryStorage() override;

    ORVO_NOTE_ENTRY_STORAGE_KIND(Note, note, OrvoNoteEntry)
    ORVO_NOTE_ENTRY_STORAGE_KIND(Chord, chord, OrvoChordEntry)
    ORVO_NOTE_ENTRY_STORAGE_KIND(Beat, beat, OrvoBeatEntry)
    ORVO_NOTE_ENTRY_STORAGE_KIND(Tempo, tempo, OrvoTempoEntry)
    ORVO_NOTE_ENTRY_STORAGE_KIND(TimeSignature, timeSignature, OrvoTimeSignatureEntry)
    ORVO_NOTE_ENTRY_STORAGE_KIND(Region, region, OrvoRegionEntry)
    ORVO_NOTE_ENTRY_STORAGE_KIND(Marker, marker, OrvoMarkerEntry)
    ORVO_NOTE_ENTRY_STORAGE_KIND(StandardPitch, standardPitch, OrvoStandardPitchEntry)
    ORVO_NOTE_ENTRY_STORAGE_KIND(Key, key, OrvoKeyEntry)

    // Typed region constructors (newRegionEntry makes a plain, unnamed one).
    std::shared_ptr<OrvoVerseRegionEntry> newVerseRegionEntry() { return newUserEntryOfClass<OrvoVerseRegionEntry>(); }
    std::shared_ptr<OrvoChorusRegionEntry> newChorusRegionEntry() { return newUserEntryOfClass<OrvoChorusRegionEntry>(); }
    std::shared_ptr<OrvoBridgeRegionEntry> newBridgeRegionEntry() { return newUserEntryOfClass<OrvoBridgeRegionEntry>(); }
    std::shared_ptr<OrvoMarkerRegionEntry> newMarkerRegionEntry() { return newUserEntryOfClass<OrvoMarkerRegionEntry>(); }
    // The first region in stored order with location ≤ frame ≤ location + length.
    OrvoRegionEntryPtr regionEntryForLocation(uint64_t frame) const;

    // Beats as the bar/beat grid counts them: with a downbeat and a first
    // time signature of x/4, every other beat in step with the first
    // downbeat; otherwise all beats. A new array, sorted by location.
    std::vector<OrvoBeatEntryPtr> beatEntriesFilteredByTimeSignature() const;
    std::vector<OrvoBeatEntryPtr> beatEntriesFilteredByTimeSignatureInRange(OrvoEntryRange range) const;
    // Position of the equal entry in the sorted beats / among the sorted
    // downbeats, or OrvoNotFound.
    int64_t indexOfBeatEntry(const OrvoUserEntry& entry) const;
    int64_t barIndexOfBeatEntry(const OrvoUserEntry& entry) const;

    uint64_t nextEventId() const;

    // The stored description (immutable, so the copy is the same object).
    VStringedInstrumentDescriptionPtr instrumentDescription() const;
    // Required (precondition). Observers of "instrumentDescription", the
    // delegate, the display and the notification are told, in that order
    // (did-change of the key last).
    void setInstrumentDescription(VStringedInstrumentDescriptionPtr description);

    // Replaces everything with the other storage's contents (counter, lists,
    // description) and posts each kind's notification, then the instrument
    // one; no observation, display or delegate calls.
    void populateWithNoteEntryStorageEntries(const OrvoNoteEntryStorage& other);

    // Roles, held weakly; safe to set from any thread.
    void setDisplay(std::weak_ptr<OrvoNoteEntryStorageDisplay> display);
    std::shared_ptr<OrvoNoteEntryStorageDisplay> display() const;
    void setDelegate(std::weak_ptr<OrvoNoteEntryStorageDelegate> delegate);
    std::shared_ptr<OrvoNoteEntryStorageDelegate> delegate() const;

    // Each notification of that name posted by this storage, as it is posted.
    reactive::Signal<Notification> changeSignalForNotification(const std::string& name);
    const reactive::Signal<Notification>& didChangeBeatEntriesSignal() const { return beatSignal_; }
    const reactive::Signal<Notification>& didChangeTempoEntriesSignal() const { return tempoSignal_; }
    const reactive::Signal<Notification>& didChangeTimeSignatureEntriesSignal() const { return timeSignatureSignal_; }
    const reactive::Signal<Notification>& didChangeKeyEntriesSignal() const { return keySignal_; }

    // Observable: the nine snapshot keys and "instrumentDescription".
    AnyValue valueForKey(const std::string& key) const override;

    // Keyed coding: "nextEventId" (required), "instrumentDescription", then
    // "noteEntryArray" … "keyEntryArray". Decoding adds through the ordinary
    // add operations; entries that do not decode are left out, and the
    // counter is raised above every decoded id.
    std::string codingClassName() const override { return kCodingClassName; }
    void encodeWithCoder(Coder& coder) const override;
    static OrvoNoteEntryStoragePtr decodeWithCoder(Coder& coder);

private:
    enum class Write { Add, Remove, Replace };
    template <class E> struct Kind;

    using Lists = std::tuple<std::vector<OrvoNoteEntryPtr>, std::vector<OrvoChordEntryPtr>, std::vector<OrvoBeatEntryPtr>,
                             std::vector<OrvoTempoEntryPtr>, std::vector<OrvoTimeSignatureEntryPtr>,
                             std::vector<OrvoRegionEntryPtr>, std::vector<OrvoMarkerEntryPtr>,
                             std::vector<OrvoStandardPitchEntryPtr>, std::vector<OrvoKeyEntryPtr>>;
    template <class E> std::vector<std::shared_ptr<E>>& list() { return std::get<std::vector<std::shared_ptr<E>>>(lists_); }
    template <class E> const std::vector<std::shared_ptr<E>>& list() const {
        return std::get<std::vector<std::shared_ptr<E>>>(lists_);
    }

    uint64_t takeEventId();
    template <class T> std::shared_ptr<T> newUserEntryOfClass() { return std::make_shared<T>(takeEventId()); }
    template <class E> std::shared_ptr<E> copyOfUserEntry(const E& entry);
    template <class E> std::vector<std::shared_ptr<E>> sortedUserEntries() const;
    template <class E> std::vector<std::shared_ptr<E>> userEntriesInRange(OrvoEntryRange range) const;
    template <class E> bool userEntriesContain(const OrvoUserEntry& entry) const;
    template <class E> void write(Write operation, OrvoEntryArray<E> oldEntries, OrvoEntryArray<E> newEntries);
    template <class E> OrvoEntryRange rangeOfUserEntries(const OrvoEntryArray<E>& first, const OrvoEntryArray<E>& second) const;
    void post(const char* name, UserInfo userInfo);
    template <class E> void decodeList(Coder& coder, uint64_t& highestId, bool& anyDecoded);
    template <class E>
    void postPopulated(std::vector<std::shared_ptr<E>> previous, std::vector<std::shared_ptr<E>> current);

    mutable std::shared_mutex access_; // the storage access queue: shared reads, exclusive writes
    Lists lists_;
    uint64_t nextEventId_ = 0;
    VStringedInstrumentDescriptionPtr instrumentDescription_;

    mutable std::mutex rolesMutex_;
    std::weak_ptr<OrvoNoteEntryStorageDisplay> display_;
    std::weak_ptr<OrvoNoteEntryStorageDelegate> delegate_;

    std::mutex signalsMutex_;
    std::vector<NotificationToken> signalRegistrations_;
    reactive::Signal<Notification> beatSignal_ = reactive::Signal<Notification>::empty();
    reactive::Signal<Notification> tempoSignal_ = reactive::Signal<Notification>::empty();
    reactive::Signal<Notification> timeSignatureSignal_ = reactive::Signal<Notification>::empty();
    reactive::Signal<Notification> keySignal_ = reactive::Signal<Notification>::empty();
};

#undef ORVO_NOTE_ENTRY_STORAGE_KIND

} // namespace orvo
