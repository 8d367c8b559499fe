/*
 * Keeps nine entry lists, an instrument description and an id counter behind one reader-writer
 * lock. Adds, removes and replaces of all kinds meet in write(), which edits the list and then
 * informs key observers, the display and notification observers. Removal goes by event id, so the
 * shared counter has to stay above every stored id; decodeWithCoder() adds archived lists through
 * write() and then checks that. populateWithNoteEntryStorageEntries() bypasses write() and swaps
 * the whole state at once. The lock is not recursive, so it must be released before a callback or
 * a helper that takes it again.
 */
#include "model/OrvoNoteEntryStorage.h"

#include <algorithm>
#include <unordered_set>

#include "platform/foundation/Log.h"
#include "platform/foundation/Precondition.h"

namespace orvo {

// ---- Per-kind names ----

#define ORVO_KIND(Class, propertyKey, notificationName, archiveKey)                                  \
    template <> struct OrvoNoteEntryStorage::Kind<Class> {                                           \
        static constexpr const char* kPropertyKey = propertyKey;                                     \
        static constexpr const char* kNotification = notificationName;                               \
        static constexpr const char* kArchiveKey = archiveKey;                                       \
    };
// The property key is what write() announces and must match the literal that valueForKey()
// compares with. The archive key is used by both encoding and decoding, so changing one makes
// lists in existing archives look absent.
ORVO_KIND(OrvoNoteEntry, "noteEntries", OrvoNoteEntryStorageDidChangeNoteEntriesNotification, "noteEntryArray")
ORVO_KIND(OrvoChordEntry, "chordEntries", OrvoNoteEntryStorageDidChangeChordEntriesNotification, "chordEntryArray")
ORVO_KIND(OrvoBeatEntry, "beatEntries", OrvoNoteEntryStorageDidChangeBeatEntriesNotification, "beatEntryArray")
ORVO_KIND(OrvoTempoEntry, "tempoEntries", OrvoNoteEntryStorageDidChangeTempoEntriesNotification, "tempoEntryArray")
ORVO_KIND(OrvoTimeSignatureEntry, "timeSignatureEntries",
          OrvoNoteEntryStorageDidChangeTimeSignatureEntriesNotification, "timeSignatureEntryArray")
ORVO_KIND(OrvoRegionEntry, "regionEntries", OrvoNoteEntryStorageDidChangeRegionEntriesNotification, "regionEntryArray")
ORVO_KIND(OrvoMarkerEntry, "markerEntries", OrvoNoteEntryStorageDidChangeMarkerEntriesNotification, "markerEntryArray")
ORVO_KIND(OrvoStandardPitchEntry, "standardPitchEntries",
          OrvoNoteEntryStorageDidChangeStandardPitchEntriesNotification, "standardPitchEntryArray")
ORVO_KIND(OrvoKeyEntry, "keyEntries", OrvoNoteEntryStorageDidChangeKeyEntriesNotification, "keyEntryArray")
#undef ORVO_KIND

namespace {

constexpr const char* kNextEventIdKey = "nextEventId";
// Serves both as the observed property key and as the archive key, so a change here affects both
// uses.
constexpr const char* kInstrumentDescriptionKey = "instrumentDescription";

// Unsigned comparison of both ends; the end wraps modulo 2^64.
bool inRange(const OrvoUserEntry& entry, OrvoEntryRange range) {
    // A range {100, 50} takes in locations 100 to 150, both included, so the adjoining range {150,
    // 50} also matches an entry at 150. A negative location turns into a very large unsigned value
    // here.
    const uint64_t location = static_cast<uint64_t>(entry.location());
    return range.location <= location && location <= range.location + range.length;
}

// Works on its own copy of the pointers, so the stored insertion order is untouched. The sort is
// stable: entries at the same location keep the order in which they were added, which keeps
// positions in a snapshot repeatable.
template <class E> std::vector<std::shared_ptr<E>> sortedByLocation(std::vector<std::shared_ptr<E>> entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a->location() < b->location(); });
    return entries;
}

// The region list can hold the typed region classes beside the plain one, so its archive must
// admit all five names. A new region subclass has to be listed here to be accepted when decoding;
// the other kinds admit just their own class.
template <class E> std::vector<std::string> allowedClassesFor() {
    if constexpr (std::is_same_v<E, OrvoRegionEntry>)
        return {OrvoRegionEntry::kCodingClassName, OrvoVerseRegionEntry::kCodingClassName,
                OrvoChorusRegionEntry::kCodingClassName, OrvoBridgeRegionEntry::kCodingClassName,
                OrvoMarkerRegionEntry::kCodingClassName};
    else
        return {E::kCodingClassName};
}

} // namespace

// ---- Construction ----

OrvoNoteEntryStorage::OrvoNoteEntryStorage(Token)
    : instrumentDescription_(VStringedInstrumentDescription::stringedInstrumentDescription()) {
    // Runs for each storage constructed, so it has to tolerate repeated calls. decodeWithCoder()
    // calls create() before it reads the first list, which puts this registration ahead of the
    // decoding of entries.
    registerModelCodingClasses();
}

OrvoNoteEntryStorage::~OrvoNoteEntryStorage() = default;

// Sets up the four stored signals once the object exists, replacing the empty signals the members
// start with. The storage must be owned by a shared_ptr, because post() takes its owning reference
// from weak_from_this().
OrvoNoteEntryStoragePtr OrvoNoteEntryStorage::create() {
    auto storage = std::make_shared<OrvoNoteEntryStorage>(Token{});
    storage->beatSignal_ = storage->changeSignalForNotification(OrvoNoteEntryStorageDidChangeBeatEntriesNotification);
    storage->tempoSignal_ = storage->changeSignalForNotification(OrvoNoteEntryStorageDidChangeTempoEntriesNotification);
    storage->timeSignatureSignal_ =
        storage->changeSignalForNotification(OrvoNoteEntryStorageDidChangeTimeSignatureEntriesNotification);
    storage->keySignal_ = storage->changeSignalForNotification(OrvoNoteEntryStorageDidChangeKeyEntriesNotification);
    return storage;
}

// Each call builds a new pipe and a new observer, filtered to this storage's identity so that
// other storages posting the same name are not heard. The observer holds its own copy of the
// input.
reactive::Signal<Notification> OrvoNoteEntryStorage::changeSignalForNotification(const std::string& name) {
    auto [signal, input] = reactive::Signal<Notification>::pipe();
    // The registration lives as long as the storage; when it ends, the input
    // goes with it and the signal is interrupted.
    auto token = NotificationCenter::defaultCenter().addObserver(
        name, identityOf(this), [input = input](const Notification& notification) { input.sendValue(notification); });
    // Guards just the vector of registrations, since signals may be requested from several
    // threads. The tokens are kept until the storage is destroyed.
    std::lock_guard lock(signalsMutex_);
    signalRegistrations_.push_back(std::move(token));
    return signal;
}

// ---- Event ids and entries ----

uint64_t OrvoNoteEntryStorage::takeEventId() {
    // Handing out an id changes the counter, so shared access would not do: two threads could draw
    // the same number. With the counter at 7 the caller gets 7 and 8 is next. An id drawn for an
    // entry that is never added is not given back.
    std::unique_lock lock(access_);
    return nextEventId_++;
}

// Peeks without reserving: another thread may take this id right after the lock is released.
uint64_t OrvoNoteEntryStorage::nextEventId() const {
    std::shared_lock lock(access_);
    return nextEventId_;
}

// The copy gets a fresh id and is not in any list yet. Committing it with a replace removes the
// original by the original's id and appends the copy. Ids are drawn before any list lock is held,
// as takeEventId() locks access_ itself.
template <class E> std::shared_ptr<E> OrvoNoteEntryStorage::copyOfUserEntry(const E& entry) {
    auto copy = std::dynamic_pointer_cast<E>(entry.newEntryOfSameClass(takeEventId()));
    entry.copyAttributesToEntry(*copy);
    return copy;
}

// ---- Reads ----

template <class E> std::vector<std::shared_ptr<E>> OrvoNoteEntryStorage::sortedUserEntries() const {
    std::vector<std::shared_ptr<E>> copy;
    {
        // Only the pointers are copied under the lock; sorting happens after it is released, so
        // writers do not wait for the sort.
        std::shared_lock lock(access_);
        copy = list<E>();
    }
    return sortedByLocation(std::move(copy));
}

// Looks at the whole list, because it is kept in insertion order and a location past the range
// says nothing about the entries after it.
template <class E>
std::vector<std::shared_ptr<E>> OrvoNoteEntryStorage::userEntriesInRange(OrvoEntryRange range) const {
    std::vector<std::shared_ptr<E>> result;
    std::shared_lock lock(access_);
    for (const auto& entry : list<E>())
        if (inRange(*entry, range)) result.push_back(entry);
    return result;
}

// Matches by isEqual(), not by event id as the removal in write() does.
template <class E> bool OrvoNoteEntryStorage::userEntriesContain(const OrvoUserEntry& entry) const {
    std::shared_lock lock(access_);
    const auto& entries = list<E>();
    return std::any_of(entries.begin(), entries.end(), [&](const auto& stored) { return stored->isEqual(entry); });
}

// Both ends count, so regions that touch share a frame: with one at 100 of length 100 and one at
// 200, frame 200 belongs to whichever was added first. Returns null when no region covers the
// frame.
OrvoRegionEntryPtr OrvoNoteEntryStorage::regionEntryForLocation(uint64_t frame) const {
    std::shared_lock lock(access_);
    for (const auto& region : list<OrvoRegionEntry>()) {
        const uint64_t location = static_cast<uint64_t>(region->location());
        if (location <= frame && frame <= location + region->length()) return region;
    }
    return nullptr;
}

std::vector<OrvoBeatEntryPtr> OrvoNoteEntryStorage::beatEntriesFilteredByTimeSignature() const {
    auto beats = beatEntries();
    const auto firstDownbeat =
        std::find_if(beats.begin(), beats.end(), [](const OrvoBeatEntryPtr& beat) { return beat->isDownbeat(); });
    // Without a downbeat there is nothing to align the thinning with, so all beats are returned.
    if (firstDownbeat == beats.end()) return beats;
    const auto signatures = timeSignatureEntries();
    // Only the earliest signature by location decides, for the whole song; later changes of
    // signature are not looked at.
    if (signatures.empty() || signatures.front()->denominator() != 4) return beats;
    // The remainder picks even or odd positions so that the first downbeat is kept. If it sits at
    // index 3 the phase is 1 and beats 1, 3, 5 and so on remain, including beats ahead of the
    // downbeat.
    const size_t phase = static_cast<size_t>(firstDownbeat - beats.begin()) % 2;
    std::vector<OrvoBeatEntryPtr> result;
    for (size_t i = phase; i < beats.size(); i += 2) result.push_back(beats[i]);
    return result;
}

// Thins the whole song first and cuts to the range afterwards. The other way round, the choice of
// every other beat would depend on where the range starts.
std::vector<OrvoBeatEntryPtr> OrvoNoteEntryStorage::beatEntriesFilteredByTimeSignatureInRange(OrvoEntryRange range) const {
    std::vector<OrvoBeatEntryPtr> result;
    for (auto& beat : beatEntriesFilteredByTimeSignature())
        if (inRange(*beat, range)) result.push_back(std::move(beat));
    return result;
}

// Counts in the full sorted beat list, not the one thinned by time signature, so the result is no
// index into beatEntriesFilteredByTimeSignature().
int64_t OrvoNoteEntryStorage::indexOfBeatEntry(const OrvoUserEntry& entry) const {
    const auto beats = beatEntries();
    for (size_t i = 0; i < beats.size(); ++i)
        if (beats[i]->isEqual(entry)) return static_cast<int64_t>(i);
    return OrvoNotFound;
}

// Bars are numbered from 0 by counting downbeats in location order. With downbeats at beat
// positions 0 and 4, the second one gives bar 1, while indexOfBeatEntry() gives 4. Beats that are
// not downbeats are skipped before the comparison, so they are never matched.
int64_t OrvoNoteEntryStorage::barIndexOfBeatEntry(const OrvoUserEntry& entry) const {
    int64_t bar = 0;
    for (const auto& beat : beatEntries()) {
        if (!beat->isDownbeat()) continue;
        if (beat->isEqual(entry)) return bar;
        ++bar;
    }
    return OrvoNotFound;
}

// ---- Writes ----

template <class E>
OrvoEntryRange OrvoNoteEntryStorage::rangeOfUserEntries(const OrvoEntryArray<E>& first,
                                                        const OrvoEntryArray<E>& second) const {
    // Takes access_ itself, so write() must have left its exclusive block before calling this.
    std::shared_lock lock(access_);
    bool any = false;
    int64_t lowest = 0, highest = 0;
    for (const auto* entries : {first.get(), second.get()}) {
        if (!entries) continue;
        for (const auto& entry : *entries) {
            const int64_t location = entry->location();
            // The first entry sets both bounds; comparing with the initial 0 instead would pin the
            // lowest location to 0. Locations 400 and 250 give {250, 400}, with the second number
            // an end position.
            lowest = any ? std::min(lowest, location) : location;
            highest = any ? std::max(highest, location) : location;
            any = true;
        }
    }
    return {static_cast<uint64_t>(lowest), static_cast<uint64_t>(highest)};
}

// The sender identity is the one changeSignalForNotification() filters on. The shared pointer
// keeps the storage alive for as long as the notification is held.
void OrvoNoteEntryStorage::post(const char* name, UserInfo userInfo) {
    Notification notification{name, identityOf(this), std::shared_ptr<const void>(weak_from_this().lock()),
                              std::move(userInfo)};
    NotificationCenter::defaultCenter().post(std::move(notification));
}

template <class E>
void OrvoNoteEntryStorage::write(Write operation, OrvoEntryArray<E> oldEntries, OrvoEntryArray<E> newEntries) {
    // A missing array becomes an empty one for the sides this operation uses, so the code below
    // can dereference it and the notification carries an array rather than null. Add leaves the
    // old side null and Remove the new side.
    if (operation != Write::Add && !oldEntries) oldEntries = makeEntryArray<E>({});
    if (operation != Write::Remove && !newEntries) newEntries = makeEntryArray<E>({});
    for (const auto* entries : {oldEntries.get(), newEntries.get()})
        if (entries)
            for (const auto& entry : *entries) ORVO_PRECONDITION(entry != nullptr);

    const char* key = Kind<E>::kPropertyKey;
    // Announced before the lock is taken, because an observer may read the old value through
    // valueForKey(), which needs shared access.
    willChangeValueForKey(key);
    // A replace of nothing by nothing skips the lock and the display, but the key change and the
    // notification still go out. An empty add or remove does not take this shortcut.
    const bool nothing = operation == Write::Replace && oldEntries->empty() && newEntries->empty();
    if (!nothing) {
        {
            std::unique_lock lock(access_);
            auto& entries = list<E>();
            if (operation != Write::Add && !oldEntries->empty()) {
                // Entries are matched by id, so the caller may pass a different object with the
                // same id. Unknown ids remove nothing, yet the array is still reported as removed.
                // From ids 3, 5, 7, replacing 5 by 8 leaves 3, 7, 8: the new entry goes to the
                // end, not into the old place.
                std::unordered_set<uint64_t> ids;
                for (const auto& entry : *oldEntries) ids.insert(entry->eventId());
                std::erase_if(entries, [&](const auto& stored) { return ids.count(stored->eventId()) != 0; });
            }
            if (operation != Write::Remove) entries.insert(entries.end(), newEntries->begin(), newEntries->end());
        }
        const OrvoEntryRange span = rangeOfUserEntries<E>(oldEntries, newEntries);
        // Uses a strong reference taken for this call, so the display cannot be destroyed halfway
        // through it.
        if (auto display = this->display()) display->noteStorageInvalidateDisplayInRange(*this, span);
    }
    didChangeValueForKey(key);

    UserInfo userInfo;
    // A key is present only if the operation has that side: add carries the added array, remove
    // the removed one, replace both.
    if (operation != Write::Remove) userInfo[OrvoNoteEntryStorageAddedEntriesKey] = newEntries;
    if (operation != Write::Add) userInfo[OrvoNoteEntryStorageRemovedEntriesKey] = oldEntries;
    post(Kind<E>::kNotification, std::move(userInfo));
}

// ---- Instrument description ----

VStringedInstrumentDescriptionPtr OrvoNoteEntryStorage::instrumentDescription() const {
    std::shared_lock lock(access_);
    return instrumentDescription_;
}

void OrvoNoteEntryStorage::setInstrumentDescription(VStringedInstrumentDescriptionPtr description) {
    ORVO_PRECONDITION(description != nullptr);
    willChangeValueForKey(kInstrumentDescriptionKey);
    // Keeps the outgoing description alive past the swap, since the delegate and the notification
    // still need it once the lock is gone.
    VStringedInstrumentDescriptionPtr previous;
    {
        std::unique_lock lock(access_);
        previous = std::move(instrumentDescription_);
        instrumentDescription_ = description;
    }
    if (auto delegate = this->delegate())
        delegate->noteStorageDidChangeInstrumentDescriptionToDescription(*this, previous, description);
    if (auto display = this->display()) display->noteStorageDidChangeInstrumentDescription(*this);
    post(OrvoNoteEntryStorageDidChangeInstrumentDescriptionNotification,
               UserInfo{{OrvoNoteEntryStorageChangedEntriesKey, description},
                        {OrvoNoteEntryStorageAddedEntriesKey, description},
                        {OrvoNoteEntryStorageRemovedEntriesKey, previous}});
    didChangeValueForKey(kInstrumentDescriptionKey);
}

// ---- Roles ----

void OrvoNoteEntryStorage::setDisplay(std::weak_ptr<OrvoNoteEntryStorageDisplay> display) {
    // The roles have their own mutex, so looking them up never waits for a reader or writer of the
    // lists.
    std::lock_guard lock(rolesMutex_);
    display_ = std::move(display);
}
std::shared_ptr<OrvoNoteEntryStorageDisplay> OrvoNoteEntryStorage::display() const {
    std::lock_guard lock(rolesMutex_);
    // Returns a strong reference, or null when none was set or the object is gone; callers have to
    // test it.
    return display_.lock();
}
void OrvoNoteEntryStorage::setDelegate(std::weak_ptr<OrvoNoteEntryStorageDelegate> delegate) {
    std::lock_guard lock(rolesMutex_);
    delegate_ = std::move(delegate);
}
std::shared_ptr<OrvoNoteEntryStorageDelegate> OrvoNoteEntryStorage::delegate() const {
    std::lock_guard lock(rolesMutex_);
    return delegate_.lock();
}

// ---- Observation ----

AnyValue OrvoNoteEntryStorage::valueForKey(const std::string& key) const {
    // The literals repeat the property keys of the Kind table. Each list getter takes its own
    // shared lock and returns a sorted snapshot, so this must not be called with access_ held.
    if (key == "noteEntries") return noteEntries();
    if (key == "chordEntries") return chordEntries();
    if (key == "beatEntries") return beatEntries();
    if (key == "tempoEntries") return tempoEntries();
    if (key == "timeSignatureEntries") return timeSignatureEntries();
    if (key == "regionEntries") return regionEntries();
    if (key == "markerEntries") return markerEntries();
    if (key == "standardPitchEntries") return standardPitchEntries();
    if (key == "keyEntries") return keyEntries();
    if (key == kInstrumentDescriptionKey) return instrumentDescription();
    return Observable::valueForKey(key);
}

// ---- Populate ----

template <class E>
void OrvoNoteEntryStorage::postPopulated(std::vector<std::shared_ptr<E>> previous, std::vector<std::shared_ptr<E>> current) {
    post(Kind<E>::kNotification, UserInfo{{OrvoNoteEntryStorageRemovedEntriesKey, makeEntryArray<E>(std::move(previous))},
                                          {OrvoNoteEntryStorageAddedEntriesKey, makeEntryArray<E>(std::move(current))}});
}

// Copies pointers, not entries, so afterwards both storages share the same entry objects and ids.
// New ids here continue from the other's counter.
void OrvoNoteEntryStorage::populateWithNoteEntryStorageEntries(const OrvoNoteEntryStorage& other) {
    uint64_t counter;
    Lists lists;
    VStringedInstrumentDescriptionPtr description;
    {
        // The source lock is released before this storage's own is taken. Holding both could
        // deadlock when two storages populate from each other, or when a storage is given itself.
        std::shared_lock lock(other.access_);
        counter = other.nextEventId_;
        lists = other.lists_;
        description = other.instrumentDescription_;
    }
    Lists previous;
    {
        std::unique_lock lock(access_);
        nextEventId_ = counter;
        // Assigns a copy and keeps the local lists, which are still needed as the added entries of
        // the notifications. All state is swapped in one exclusive block, so no reader sees a mix
        // of old and new.
        previous = std::exchange(lists_, lists);
        instrumentDescription_ = description;
    }
// Picks the list by its element type and moves it out of both tuples, so each kind may be named
// only once. A kind is posted even if both of its lists are empty.
#define ORVO_POST_POPULATED(E) \
    postPopulated<E>(std::move(std::get<std::vector<std::shared_ptr<E>>>(previous)), \
                     std::move(std::get<std::vector<std::shared_ptr<E>>>(lists)));
    ORVO_POST_POPULATED(OrvoNoteEntry)
    ORVO_POST_POPULATED(OrvoChordEntry)
    ORVO_POST_POPULATED(OrvoBeatEntry)
    ORVO_POST_POPULATED(OrvoTempoEntry)
    ORVO_POST_POPULATED(OrvoTimeSignatureEntry)
    ORVO_POST_POPULATED(OrvoRegionEntry)
    ORVO_POST_POPULATED(OrvoMarkerEntry)
    ORVO_POST_POPULATED(OrvoStandardPitchEntry)
    ORVO_POST_POPULATED(OrvoKeyEntry)
#undef ORVO_POST_POPULATED
    post(OrvoNoteEntryStorageDidChangeInstrumentDescriptionNotification,
         UserInfo{{OrvoNoteEntryStorageChangedEntriesKey, description}});
}

// ---- Archive ----

void OrvoNoteEntryStorage::encodeWithCoder(Coder& coder) const {
    // One consistent state: nothing changes while the archive is written.
    std::unique_lock lock(access_);
    coder.encodeUInt64(nextEventId_, kNextEventIdKey);
    coder.encodeObject(instrumentDescription_, kInstrumentDescriptionKey);
    // Writes the stored lists directly, in insertion order. The public getters would lock access_
    // a second time on this thread.
    const auto encodeList = [&coder](const auto& entries, const char* key) {
        coder.encodeObjectArray(std::vector<ConstCodingPtr>(entries.begin(), entries.end()), key);
    };
    encodeList(list<OrvoNoteEntry>(), Kind<OrvoNoteEntry>::kArchiveKey);
    encodeList(list<OrvoChordEntry>(), Kind<OrvoChordEntry>::kArchiveKey);
    encodeList(list<OrvoBeatEntry>(), Kind<OrvoBeatEntry>::kArchiveKey);
    encodeList(list<OrvoTimeSignatureEntry>(), Kind<OrvoTimeSignatureEntry>::kArchiveKey);
    encodeList(list<OrvoTempoEntry>(), Kind<OrvoTempoEntry>::kArchiveKey);
    encodeList(list<OrvoRegionEntry>(), Kind<OrvoRegionEntry>::kArchiveKey);
    encodeList(list<OrvoMarkerEntry>(), Kind<OrvoMarkerEntry>::kArchiveKey);
    encodeList(list<OrvoStandardPitchEntry>(), Kind<OrvoStandardPitchEntry>::kArchiveKey);
    encodeList(list<OrvoKeyEntry>(), Kind<OrvoKeyEntry>::kArchiveKey);
}

// Adds one kind's entries in archived order. The two reference parameters run on through all nine
// calls, because ids are shared across kinds and the counter check needs the highest of them all.
template <class E> void OrvoNoteEntryStorage::decodeList(Coder& coder, uint64_t& highestId, bool& anyDecoded) {
    const char* key = Kind<E>::kArchiveKey;
    // An absent list is skipped without a write, so no change is announced for it.
    if (!coder.containsValueForKey(key)) return;
    std::vector<std::shared_ptr<E>> entries;
    for (const CodingPtr& object : coder.decodeObjectArray(key, allowedClassesFor<E>())) {
        auto entry = std::dynamic_pointer_cast<E>(object);
        if (!entry) continue; // an element that did not decode is left out, never kept as null
        if (entry->eventId() == UINT64_MAX) {
            // No counter value can lie above it: later ids would repeat.
            coder.failWithError(Error("OrvoKeyedArchiveErrorDomain", 4866, "An entry of \"" + std::string(key) +
                                                               "\" carries the largest event id and was left out."));
            continue;
        }
        // The flag tells "nothing decoded" apart from a highest id of 0, which is a valid first
        // id.
        highestId = anyDecoded ? std::max(highestId, entry->eventId()) : entry->eventId();
        anyDecoded = true;
        entries.push_back(std::move(entry));
    }
    write<E>(Write::Add, nullptr, makeEntryArray<E>(std::move(entries)));
}

OrvoNoteEntryStoragePtr OrvoNoteEntryStorage::decodeWithCoder(Coder& coder) {
    // The counter key marks a usable archive; without it the result is null, not an empty storage.
    if (!coder.containsValueForKey(kNextEventIdKey)) return nullptr;
    auto storage = create();
    const uint64_t archivedCounter = coder.decodeUInt64(kNextEventIdKey);
    uint64_t highestId = 0;
    bool anyDecoded = false;
    storage->decodeList<OrvoNoteEntry>(coder, highestId, anyDecoded);
    storage->decodeList<OrvoChordEntry>(coder, highestId, anyDecoded);
    storage->decodeList<OrvoBeatEntry>(coder, highestId, anyDecoded);
    storage->decodeList<OrvoTimeSignatureEntry>(coder, highestId, anyDecoded);
    storage->decodeList<OrvoTempoEntry>(coder, highestId, anyDecoded);
    storage->decodeList<OrvoRegionEntry>(coder, highestId, anyDecoded);
    storage->decodeList<OrvoMarkerEntry>(coder, highestId, anyDecoded);
    storage->decodeList<OrvoKeyEntry>(coder, highestId, anyDecoded);
    storage->decodeList<OrvoStandardPitchEntry>(coder, highestId, anyDecoded);
    // The counter must lie above every stored id, or new entries would share
    // ids with old ones (and a remove or replace would hit both).
    uint64_t counter = archivedCounter;
    // The counter is the next id to hand out, so equality is already a clash. Archived 9 with a
    // highest id of 9 becomes 10, while archived 12 stays 12. The sum cannot overflow, because
    // decodeList() leaves out the largest possible id.
    if (anyDecoded && counter <= highestId) {
        ORVO_LOG_ERROR("The archived next event id " + std::to_string(archivedCounter) +
                       " is not above the stored id " + std::to_string(highestId) + "; raised.");
        counter = highestId + 1;
    }
    {
        std::unique_lock lock(storage->access_);
        storage->nextEventId_ = counter;
    }
    if (coder.containsValueForKey(kInstrumentDescriptionKey)) {
        auto description = std::dynamic_pointer_cast<const VStringedInstrumentDescription>(
            coder.decodeObject(kInstrumentDescriptionKey, {VStringedInstrumentDescription::kCodingClassName}));
        // If the key is missing or the object is not a description, the default set by the
        // constructor stays.
        if (description) storage->setInstrumentDescription(std::move(description));
    }
    return storage;
}

// The per-kind operations in the header use these.
#define ORVO_INSTANTIATE(E)                                                                                      \
    template std::shared_ptr<E> OrvoNoteEntryStorage::copyOfUserEntry<E>(const E&);                            \
    template std::vector<std::shared_ptr<E>> OrvoNoteEntryStorage::sortedUserEntries<E>() const;               \
    template std::vector<std::shared_ptr<E>> OrvoNoteEntryStorage::userEntriesInRange<E>(OrvoEntryRange) const; \
    template bool OrvoNoteEntryStorage::userEntriesContain<E>(const OrvoUserEntry&) const;                      \
    template void OrvoNoteEntryStorage::write<E>(Write, OrvoEntryArray<E>, OrvoEntryArray<E>);
// The inline methods in the header call these templates, whose bodies are visible only here, so
// each kind must be instantiated for other source files to link. A new kind also needs its place
// in Lists, the Kind table, valueForKey(), populating, encoding and decoding.
ORVO_INSTANTIATE(OrvoNoteEntry)
ORVO_INSTANTIATE(OrvoChordEntry)
ORVO_INSTANTIATE(OrvoBeatEntry)
ORVO_INSTANTIATE(OrvoTempoEntry)
ORVO_INSTANTIATE(OrvoTimeSignatureEntry)
ORVO_INSTANTIATE(OrvoRegionEntry)
ORVO_INSTANTIATE(OrvoMarkerEntry)
ORVO_INSTANTIATE(OrvoStandardPitchEntry)
ORVO_INSTANTIATE(OrvoKeyEntry)
#undef ORVO_INSTANTIATE

} // namespace orvo
