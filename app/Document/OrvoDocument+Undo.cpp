// The document's side of annotation edits: every storage change notification
// becomes the inverse storage call, registered with the undo manager (undo
// posts the same notification with added and removed exchanged, so the same
// observer registers the redo), followed by the derived state of each kind.
#include "app/Document/OrvoDocument.h"

#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/Log.h"

#include <utility>

namespace orvo {

namespace {

// The storage calls that invert an edit of one kind.
template <class E> struct UndoKind;
// Kind is pasted into the names of the notification and the storage methods, while Class is the
// entry type. The general template has no body, so registerInverseEdit for a class without a line
// below does not compile.
#define ORVO_UNDO_KIND(Kind, Class)                                                                                    \
    template <> struct UndoKind<Class> {                                                                               \
        static constexpr const char* kNotification = OrvoNoteEntryStorageDidChange##Kind##EntriesNotification;        \
        static void add(OrvoNoteEntryStorage& s, OrvoEntryArray<Class> a) { s.add##Kind##EntriesFromArray(std::move(a)); } \
        static void remove(OrvoNoteEntryStorage& s, OrvoEntryArray<Class> a) {                                         \
            s.remove##Kind##EntriesInArray(std::move(a));                                                              \
        }                                                                                                              \
        static void replace(OrvoNoteEntryStorage& s, OrvoEntryArray<Class> oldEntries, OrvoEntryArray<Class> newEntries) { \
            s.replace##Kind##EntriesInArray(std::move(oldEntries), std::move(newEntries));                             \
        }                                                                                                              \
    };
// For example, this line binds OrvoNoteEntry to addNoteEntriesFromArray, removeNoteEntriesInArray
// and replaceNoteEntriesInArray.
ORVO_UNDO_KIND(Note, OrvoNoteEntry)
ORVO_UNDO_KIND(Chord, OrvoChordEntry)
ORVO_UNDO_KIND(Region, OrvoRegionEntry)
ORVO_UNDO_KIND(Marker, OrvoMarkerEntry)
ORVO_UNDO_KIND(Beat, OrvoBeatEntry)
ORVO_UNDO_KIND(TimeSignature, OrvoTimeSignatureEntry)
ORVO_UNDO_KIND(Tempo, OrvoTempoEntry)
ORVO_UNDO_KIND(Key, OrvoKeyEntry)
#undef ORVO_UNDO_KIND

// An array the notification carries that holds anything.
template <class E> OrvoEntryArray<E> nonEmpty(const Notification& n, const char* key) {
    // A missing key, a null array and an empty array all become null, so callers need to test only
    // the pointer before using front or an index.
    auto array = n.userInfoValue<OrvoEntryArray<E>>(key);
    return array && *array && !(*array)->empty() ? *array : nullptr;
}

} // namespace

// shared_from_this yields a pointer to a base type, hence the cast. The document must already be
// owned by a shared_ptr, so this cannot be used from its constructor.
std::weak_ptr<OrvoDocument> OrvoDocument::weakSelf() {
    return std::dynamic_pointer_cast<OrvoDocument>(shared_from_this());
}

// For values that are derived from the storage. The change has already happened when this is
// called, so the two calls only tell observers to read the value again.
void OrvoDocument::announceKeyChange(const char* key) {
    willChangeValueForKey(key);
    didChangeValueForKey(key);
}

// The key depends on the event id alone, so an entry replaced by one with another id is looked up
// under another key. The chord observer moves user shapes for that reason.
std::string OrvoDocument::keyForEntry(const OrvoUserEntry& entry) const { return keyForEntryEventId(entry.eventId()); }

// Must run again whenever the document gets another storage, because each observer is bound to the
// storage present at the time of the call.
void OrvoDocument::addNoteEntryStorageObservers() {
    storageObservers_.clear(); // only the current storage is observed
    auto weak = weakSelf();
    auto& center = NotificationCenter::defaultCenter();
    auto observe = [&](const char* name, void (OrvoDocument::*handler)(const Notification&)) {
        // The callback holds the document weakly, so being registered does not keep it alive, and
        // a notification that arrives after its end is ignored.
        storageObservers_.push_back(center.addObserver(name, noteEntryStorage_, [weak, handler](const Notification& n) {
            if (auto self = weak.lock()) {
                // A kind changed while registration is on is the user's: the
                // analysis leaves it alone from then on.
                if (self->undoManager_.isUndoRegistrationEnabled()) self->userEditedKinds_.insert(n.name);
                (self.get()->*handler)(n);
            }
        }));
    };
    // Kinds without derived state go straight to registerInverseEdit. The chord, beat, time
    // signature, tempo and key handlers call it themselves before they update what depends on the
    // entries.
    observe(OrvoNoteEntryStorageDidChangeNoteEntriesNotification, &OrvoDocument::registerInverseEdit<OrvoNoteEntry>);
    observe(OrvoNoteEntryStorageDidChangeChordEntriesNotification, &OrvoDocument::noteEntryStorageDidChangeChordEntries);
    observe(OrvoNoteEntryStorageDidChangeRegionEntriesNotification, &OrvoDocument::registerInverseEdit<OrvoRegionEntry>);
    observe(OrvoNoteEntryStorageDidChangeMarkerEntriesNotification, &OrvoDocument::registerInverseEdit<OrvoMarkerEntry>);
    observe(OrvoNoteEntryStorageDidChangeBeatEntriesNotification, &OrvoDocument::noteEntryStorageDidChangeBeatEntries);
    observe(OrvoNoteEntryStorageDidChangeTimeSignatureEntriesNotification,
            &OrvoDocument::noteEntryStorageDidChangeTimeSignatureEntries);
    observe(OrvoNoteEntryStorageDidChangeTempoEntriesNotification, &OrvoDocument::noteEntryStorageDidChangeTempoEntries);
    observe(OrvoNoteEntryStorageDidChangeKeyEntriesNotification, &OrvoDocument::noteEntryStorageDidChangeKeyEntries);
    observe(OrvoNoteEntryStorageDidChangeInstrumentDescriptionNotification,
            &OrvoDocument::noteEntryStorageDidChangeInstrumentDescription);
    // Standard pitch is not undoable; it is observed only so the analysis
    // knows the user set it.
    observe(OrvoNoteEntryStorageDidChangeStandardPitchEntriesNotification, &OrvoDocument::noteEntryStorageDidChangeNothing);
}

// Chooses the inverse from which arrays are present: both mean a replacement, only added entries
// are undone by removal, and only removed ones by adding them back. With neither, nothing is
// registered.
template <class E> void OrvoDocument::registerInverseEdit(const Notification& notification) {
    using K = UndoKind<E>;
    auto added = nonEmpty<E>(notification, OrvoNoteEntryStorageAddedEntriesKey);
    auto removed = nonEmpty<E>(notification, OrvoNoteEntryStorageRemovedEntriesKey);
    if (added && removed)
        undoManager_.registerUndo<OrvoNoteEntryStorage>(noteEntryStorage_, [added, removed](OrvoNoteEntryStorage& s) {
            // The arrays are exchanged: the added entries are the ones now in the storage, so they
            // are passed as the old ones and the removed entries take their place.
            K::replace(s, added, removed);
        });
    else if (added)
        undoManager_.registerUndo<OrvoNoteEntryStorage>(noteEntryStorage_, [added](OrvoNoteEntryStorage& s) { K::remove(s, added); });
    else if (removed)
        undoManager_.registerUndo<OrvoNoteEntryStorage>(noteEntryStorage_, [removed](OrvoNoteEntryStorage& s) { K::add(s, removed); });
}

void OrvoDocument::noteEntryStorageDidChangeNothing(const Notification&) {}

void OrvoDocument::noteEntryStorageDidChangeChordEntries(const Notification& notification) {
    registerInverseEdit<OrvoChordEntry>(notification);
    auto added = nonEmpty<OrvoChordEntry>(notification, OrvoNoteEntryStorageAddedEntriesKey);
    auto removed = nonEmpty<OrvoChordEntry>(notification, OrvoNoteEntryStorageRemovedEntriesKey);
    // Only a replacement moves shapes. After a plain removal they stay under their keys, so an
    // undo that brings the same entries back finds them again.
    if (added && removed) {
        // User shapes follow the replaced entries pairwise. A removed entry
        // with no counterpart loses its shape: keeping it under some shared
        // key would let shapes of unrelated entries collide and be saved.
        std::vector<std::pair<size_t, VELKChordShapePtr>> moving;
        // All shapes are taken out before any is put back. If an added entry has the key of a
        // removed entry further on, storing at once would overwrite that entry's shape before it
        // was read.
        for (size_t i = 0; i < removed->size(); ++i) {
            auto it = userShapes_.find(keyForEntry(*(*removed)[i]));
            if (it == userShapes_.end()) continue;
            moving.emplace_back(i, it->second);
            userShapes_.erase(it);
        }
        // The index pairs old and new entries. With three removed and two added, shapes 0 and 1
        // move over and shape 2 is dropped.
        for (auto& [i, shape] : moving)
            if (i < added->size()) userShapes_[keyForEntry(*(*added)[i])] = std::move(shape);
    }
    // Sent for every chord change, plain additions and removals included, and only after the
    // shapes have moved, so a listener that looks one up finds it under the new entry.
    NotificationCenter::defaultCenter().post(kChordEntryReplacedWithEntryNotification, shared_from_this(),
                                             notification.userInfo);
}

void OrvoDocument::noteEntryStorageDidChangeBeatEntries(const Notification& notification) {
    registerInverseEdit<OrvoBeatEntry>(notification);
    // The locator is brought up to date before the change is announced, so that observers reading
    // the bar and beat index get it from the new beats.
    beatLocator_->updateWithNoteEntryStorage(*noteEntryStorage_);
    announceKeyChange("barBeatIndex");
}

void OrvoDocument::noteEntryStorageDidChangeTempoEntries(const Notification& notification) {
    registerInverseEdit<OrvoTempoEntry>(notification);
    announceKeyChange("playbackTempo");
}

void OrvoDocument::noteEntryStorageDidChangeKeyEntries(const Notification& notification) {
    registerInverseEdit<OrvoKeyEntry>(notification);
    announceKeyChange("songKeyTonicChord");
}

void OrvoDocument::noteEntryStorageDidChangeTimeSignatureEntries(const Notification& notification) {
    // Has to come before registration is switched off below, or the time signature edit itself
    // could not be undone.
    registerInverseEdit<OrvoTimeSignatureEntry>(notification);
    // The re-marked beats are never a step of their own: undoing the time
    // signature re-marks them again through this observer.
    undoManager_.disableUndoRegistration();
    // Only the first added time signature is applied to the beats. A plain removal leaves the
    // downbeats as they are.
    if (auto added = nonEmpty<OrvoTimeSignatureEntry>(notification, OrvoNoteEntryStorageAddedEntriesKey))
        remarkDownbeats(*added->front());
    // Done here too because remarkDownbeats may leave the beats alone, and then no beat
    // notification updates the locator.
    beatLocator_->updateWithNoteEntryStorage(*noteEntryStorage_);
    // Balances the disabling call above. A return added between the two would leave undo
    // registration off.
    undoManager_.enableUndoRegistration();
    announceKeyChange("timeSignature");
}

void OrvoDocument::remarkDownbeats(const OrvoTimeSignatureEntry& timeSignature) {
    // A separate copy of the list, since it is moved into the replacement as the old entries. When
    // there is no downbeat to count from, no replacement is made.
    auto beats = noteEntryStorage_->beatEntries();
    if (auto remarked = beatEntriesWithTimeSignatureAppliedToBeatEntries(timeSignature, beats))
        noteEntryStorage_->replaceBeatEntriesInArray(std::move(beats), std::move(*remarked));
}

// Here the two keys carry a single description each and not an array, so nonEmpty does not apply.
// The first description ever set has no predecessor and gets no undo step.
void OrvoDocument::noteEntryStorageDidChangeInstrumentDescription(const Notification& notification) {
    auto previous = notification.userInfoValue<VStringedInstrumentDescriptionPtr>(OrvoNoteEntryStorageRemovedEntriesKey);
    auto current = notification.userInfoValue<VStringedInstrumentDescriptionPtr>(OrvoNoteEntryStorageAddedEntriesKey);
    if (previous && *previous)
        undoManager_.registerUndo<OrvoNoteEntryStorage>(
            noteEntryStorage_, [description = *previous](OrvoNoteEntryStorage& s) { s.setInstrumentDescription(description); });
    // The latest description is also kept in the defaults. Undo goes through
    // setInstrumentDescription. If archiving fails, the stored default stays unchanged.
    if (current && *current)
        if (auto archive = KeyedArchiver::archivedDataWithRootObject(*current))
            defaults_->setObject(PlistValue(std::move(*archive)), kInferredInstrumentDefault);
}

// Keeps the first existing downbeat as the anchor and marks every bar from there, working on
// copies so that the entries passed in stay unchanged. The copies are in the order of the given
// beats, which the pairwise replacement relies on.
std::optional<std::vector<OrvoBeatEntryPtr>> OrvoDocument::beatEntriesWithTimeSignatureAppliedToBeatEntries(
    const OrvoTimeSignatureEntry& timeSignature, const std::vector<OrvoBeatEntryPtr>& beats) {
    // A time signature with a zero in it defines no bar, so the beats come back unmodified. This
    // also keeps the step below from being 0, which would make the marking loop endless.
    if (timeSignature.numerator() == 0 || timeSignature.denominator() == 0) return beats;
    size_t first = 0;
    while (first < beats.size() && !beats[first]->isDownbeat()) ++first;
    // Without a downbeat there is no anchor. An empty list ends here as well.
    if (first == beats.size()) return std::nullopt;
    std::vector<OrvoBeatEntryPtr> copies;
    copies.reserve(beats.size());
    for (const auto& beat : beats) {
        auto copy = noteEntryStorage_->copyOfBeatEntry(*beat);
        // Old marks are cleared on every copy, otherwise downbeats of the former bar length would
        // remain between the new ones.
        copy->setDownbeat(false);
        copies.push_back(std::move(copy));
    }
    // Over a quarter a bar spans two beat entries per counted beat.
    const size_t step = timeSignature.denominator() == 4 ? size_t(timeSignature.numerator()) * 2 : timeSignature.numerator();
    // With the first downbeat at index 2 and a step of 6, the entries 2, 8 and 14 are marked.
    // Beats before the anchor stay unmarked as an upbeat.
    for (size_t i = first; i < copies.size(); i += step) copies[i]->setDownbeat(true);
    return copies;
}

} // namespace orvo
