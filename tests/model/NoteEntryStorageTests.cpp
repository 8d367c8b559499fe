// The note-entry storage: the per-kind family, the write sequence, the beat
// filter, the instrument description, signals and the archive.
#include <gtest/gtest.h>

#include <thread>

#include "MemoryCoder.h"
#include "model/OrvoNoteEntryStorage.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Precondition.h"

using namespace orvo;
using orvo::test::MemoryCoder;

namespace {

// Generates a struct of static forwarders for one entry kind, so that a single templated test can
// drive methods whose names differ from kind to kind. Token pasting needs the name in two
// spellings: Kind builds names such as addBeatEntry, and kind builds getters such as beatEntries.
// A storage method added to the per-kind family needs a forwarder here before the shared test can
// reach it.
#define KIND_TRAITS(Kind, kind, Class, propertyKey)                                                               \
    struct Kind##Traits {                                                                                          \
        using Entry = Class;                                                                                       \
        using Array = OrvoEntryArray<Class>;                                                                       \
        static constexpr const char* kNotification = OrvoNoteEntryStorageDidChange##Kind##EntriesNotification;     \
        static constexpr const char* kKey = propertyKey;                                                           \
        static std::shared_ptr<Class> make(OrvoNoteEntryStorage& s) { return s.new##Kind##Entry(); }               \
        static std::shared_ptr<Class> copyOf(OrvoNoteEntryStorage& s, const Class& e) { return s.copyOf##Kind##Entry(e); } \
        static auto entries(OrvoNoteEntryStorage& s) { return s.kind##Entries(); }                                 \
        static auto inRange(OrvoNoteEntryStorage& s, OrvoEntryRange r) { return s.kind##EntriesInRange(r); }       \
        static void add(OrvoNoteEntryStorage& s, Array a) { s.add##Kind##EntriesFromArray(std::move(a)); }         \
        static void addOne(OrvoNoteEntryStorage& s, std::shared_ptr<Class> e) { s.add##Kind##Entry(std::move(e)); } \
        static void remove(OrvoNoteEntryStorage& s, Array a) { s.remove##Kind##EntriesInArray(std::move(a)); }     \
        static void removeOne(OrvoNoteEntryStorage& s, std::shared_ptr<Class> e) { s.remove##Kind##Entry(std::move(e)); } \
        static void replace(OrvoNoteEntryStorage& s, Array o, Array n) {                                           \
            s.replace##Kind##EntriesInArray(std::move(o), std::move(n));                                           \
        }                                                                                                          \
        static void replaceOne(OrvoNoteEntryStorage& s, std::shared_ptr<Class> o, std::shared_ptr<Class> n) {      \
            s.replace##Kind##Entry(std::move(o), std::move(n));                                                    \
        }                                                                                                          \
        static bool contains(OrvoNoteEntryStorage& s, const OrvoUserEntry& e) { return s.contains##Kind##Entry(e); } \
    };
// The last argument is the property name used for observation. It has to match the name the
// storage announces, as the compiler cannot check a string.
KIND_TRAITS(Note, note, OrvoNoteEntry, "noteEntries")
KIND_TRAITS(Chord, chord, OrvoChordEntry, "chordEntries")
KIND_TRAITS(Beat, beat, OrvoBeatEntry, "beatEntries")
KIND_TRAITS(Tempo, tempo, OrvoTempoEntry, "tempoEntries")
KIND_TRAITS(TimeSignature, timeSignature, OrvoTimeSignatureEntry, "timeSignatureEntries")
KIND_TRAITS(Region, region, OrvoRegionEntry, "regionEntries")
KIND_TRAITS(Marker, marker, OrvoMarkerEntry, "markerEntries")
KIND_TRAITS(StandardPitch, standardPitch, OrvoStandardPitchEntry, "standardPitchEntries")
KIND_TRAITS(Key, key, OrvoKeyEntry, "keyEntries")
#undef KIND_TRAITS

const char* const kAllNotifications[] = {
    OrvoNoteEntryStorageDidChangeNoteEntriesNotification, OrvoNoteEntryStorageDidChangeChordEntriesNotification,
    OrvoNoteEntryStorageDidChangeBeatEntriesNotification, OrvoNoteEntryStorageDidChangeTempoEntriesNotification,
    OrvoNoteEntryStorageDidChangeTimeSignatureEntriesNotification,
    OrvoNoteEntryStorageDidChangeRegionEntriesNotification, OrvoNoteEntryStorageDidChangeMarkerEntriesNotification,
    OrvoNoteEntryStorageDidChangeStandardPitchEntriesNotification,
    OrvoNoteEntryStorageDidChangeKeyEntriesNotification,
    OrvoNoteEntryStorageDidChangeInstrumentDescriptionNotification};

struct DisplayRecorder : OrvoNoteEntryStorageDisplay {
    // Borrowed from the recorder that owns the list. It has to be set before the first callback,
    // since both callbacks write through it unchecked.
    std::vector<std::string>* events = nullptr;
    std::vector<OrvoEntryRange> spans;
    void noteStorageInvalidateDisplayInRange(OrvoNoteEntryStorage&, OrvoEntryRange span) override {
        events->push_back("display");
        spans.push_back(span);
    }
    void noteStorageDidChangeInstrumentDescription(OrvoNoteEntryStorage&) override { events->push_back("display instrument"); }
};

// Records the three announcements of one storage in order, with the
// locations the kind's snapshot held at did-change and at the notification.
template <class Traits> struct WriteRecorder {
    OrvoNoteEntryStoragePtr storage = OrvoNoteEntryStorage::create();
    std::vector<std::string> events;
    std::shared_ptr<DisplayRecorder> display = std::make_shared<DisplayRecorder>();
    // Each is overwritten by the latest callback, so they describe the most recent write only.
    std::vector<int64_t> atDidChange, atNotification;
    // Whole notifications are kept so that a test can look at their user info after the write has
    // returned.
    std::vector<Notification> notifications;
    ObservationToken observation;
    std::vector<NotificationToken> tokens;

    // The callbacks registered here capture this, and the display holds a pointer to events. A
    // recorder must therefore stay where it was constructed and not be copied or moved.
    WriteRecorder() {
        display->events = &events;
        storage->setDisplay(display);
        // With the Prior option the callback runs twice for each write, once before the change and
        // once after it, and isPrior tells the two apart.
        observation = storage->observe(Traits::kKey, ObservingOptions::Prior, [this](const ObservedChange& change) {
            events.push_back(change.isPrior ? "will" : "did");
            // Reading the storage from inside the callback is part of the test: the new list must
            // already be in place by now, and the read must not block.
            if (!change.isPrior) atDidChange = locations(Traits::entries(*storage));
        });
        // Listening to all the notifications, not just the one for this kind, means that a post
        // for the wrong kind shows up as an extra event and breaks the comparison.
        for (const char* name : kAllNotifications)
            tokens.push_back(NotificationCenter::defaultCenter().addObserver(
                name, storage, [this](const Notification& n) {
                    // The tested kind is recorded as a plain "post", so one expected sequence fits
                    // all the kinds. Other notifications keep their full name.
                    events.push_back(n.name == Traits::kNotification ? "post" : "post " + n.name);
                    atNotification = locations(Traits::entries(*storage));
                    notifications.push_back(n);
                }));
    }
    template <class V> static std::vector<int64_t> locations(const V& entries) {
        std::vector<int64_t> out;
        for (const auto& e : entries) out.push_back(e->location());
        return out;
    }
    // The entry takes an id from the storage but is not stored yet; the test has to add it.
    std::shared_ptr<typename Traits::Entry> make(int64_t location) {
        auto entry = Traits::make(*storage);
        entry->setLocation(location);
        return entry;
    }
    // atDidChange and atNotification are left alone, so after a clear they still hold the values
    // of the last write until another one replaces them.
    void clear() {
        events.clear();
        display->spans.clear();
        notifications.clear();
    }
    // Looks at the latest notification only. The result is null when nothing has been posted since
    // the last clear, or when the key is not in the user info.
    const typename Traits::Array* userInfoArray(const char* key) const {
        return notifications.empty() ? nullptr : notifications.back().template userInfoValue<typename Traits::Array>(key);
    }
};

template <class Traits> class StorageKind : public ::testing::Test {};
using AllKinds = ::testing::Types<NoteTraits, ChordTraits, BeatTraits, TempoTraits, TimeSignatureTraits, RegionTraits,
                                  MarkerTraits, StandardPitchTraits, KeyTraits>;
TYPED_TEST_SUITE(StorageKind, AllKinds);

TYPED_TEST(StorageKind, AddReplaceRemoveAnnounceThreeWaysWithTheCallersArrays) {
    using T = TypeParam;
    using E = typename T::Entry;
    // The steps below build on one another in this one storage. The ids run on from step to step,
    // and each expected list depends on the writes before it, so a step cannot be moved or dropped
    // alone.
    WriteRecorder<T> r;
    const std::vector<std::string> fullSequence = {"will", "display", "did", "post"};

    // Add: ids from 0, sorted snapshot, change visible at did-change and post.
    auto a = r.make(300), b = r.make(100), c = r.make(200);
    EXPECT_EQ(a->eventId(), 0u);
    EXPECT_EQ(c->eventId(), 2u);
    EXPECT_TRUE(T::entries(*r.storage).empty());
    auto added = makeEntryArray<E>({a, b, c});
    T::add(*r.storage, added);
    EXPECT_EQ(r.events, fullSequence);
    // The pair handed to the display holds the lowest and the highest location, here 100 and 300.
    // A single entry at 300 gives 300 twice further down.
    EXPECT_EQ(r.display->spans, (std::vector<OrvoEntryRange>{{100, 300}}));
    ASSERT_TRUE(r.userInfoArray(OrvoNoteEntryStorageAddedEntriesKey));
    EXPECT_EQ(*r.userInfoArray(OrvoNoteEntryStorageAddedEntriesKey), added); // the same array object
    EXPECT_FALSE(r.userInfoArray(OrvoNoteEntryStorageRemovedEntriesKey));
    EXPECT_EQ(r.notifications.back().object, identityOf(r.storage));
    EXPECT_EQ(r.atDidChange, (std::vector<int64_t>{100, 200, 300}));
    EXPECT_EQ(r.atNotification, (std::vector<int64_t>{100, 200, 300}));
    EXPECT_TRUE(T::contains(*r.storage, *b));

    // Range queries: stored order, both ends, unsigned comparison.
    auto negative = r.make(-1);
    // Compared as unsigned, -1 is the largest 64-bit value. It therefore falls outside 0 to 1000
    // and is found only by the range that reaches UINT64_MAX.
    T::addOne(*r.storage, negative);
    EXPECT_EQ(r.locations(T::inRange(*r.storage, {0, 1000})), (std::vector<int64_t>{300, 100, 200}));
    // The second number of a query range is a length and both ends count, so this one covers 100
    // to 200 and finds both entries that sit on its edges.
    EXPECT_EQ(r.locations(T::inRange(*r.storage, {100, 100})), (std::vector<int64_t>{100, 200}));
    // This covers 201 to 299 and just misses the entries at 200 and 300.
    EXPECT_EQ(r.locations(T::inRange(*r.storage, {201, 98})), (std::vector<int64_t>{}));
    EXPECT_EQ(r.locations(T::inRange(*r.storage, {0, UINT64_MAX})), (std::vector<int64_t>{300, 100, 200, -1}));
    // The full list is sorted by signed location, so -1 comes first here although the range query
    // above put it last.
    EXPECT_EQ(r.locations(T::entries(*r.storage)), (std::vector<int64_t>{-1, 100, 200, 300}));

    // Replace with an edited copy: old and new arrays, span over both.
    auto edited = T::copyOf(*r.storage, *b);
    // The ids 0 to 3 went to a, b, c and negative, so the copy receives 4. A copy is a new entry
    // with the same content, not a second handle on the old one.
    EXPECT_EQ(edited->eventId(), 4u);
    EXPECT_EQ(edited->location(), 100);
    edited->setLocation(500);
    // Moving the copy must leave the stored entry untouched, otherwise the list would change
    // without any announcement.
    EXPECT_EQ(b->location(), 100);
    r.clear();
    auto olds = makeEntryArray<E>({b});
    auto news = makeEntryArray<E>({edited});
    T::replace(*r.storage, olds, news);
    EXPECT_EQ(r.events, fullSequence);
    EXPECT_EQ(r.display->spans, (std::vector<OrvoEntryRange>{{100, 500}}));
    EXPECT_EQ(*r.userInfoArray(OrvoNoteEntryStorageRemovedEntriesKey), olds);
    EXPECT_EQ(*r.userInfoArray(OrvoNoteEntryStorageAddedEntriesKey), news);
    EXPECT_EQ(r.atNotification, (std::vector<int64_t>{-1, 200, 300, 500}));
    // The copy came from b, yet b no longer counts as contained: entries are told apart by event
    // id and not by content.
    EXPECT_FALSE(T::contains(*r.storage, *b));
    EXPECT_TRUE(T::contains(*r.storage, *edited));

    // Replacing nothing with nothing: no display call, both keys, empty.
    r.clear();
    auto emptyOld = makeEntryArray<E>({}), emptyNew = makeEntryArray<E>({});
    T::replace(*r.storage, emptyOld, emptyNew);
    EXPECT_EQ(r.events, (std::vector<std::string>{"will", "did", "post"}));
    EXPECT_EQ(*r.userInfoArray(OrvoNoteEntryStorageRemovedEntriesKey), emptyOld);
    EXPECT_EQ(*r.userInfoArray(OrvoNoteEntryStorageAddedEntriesKey), emptyNew);

    // Remove by a stand-in that only shares the event id.
    r.clear();
    // Constructed directly with a's id, so the storage's counter does not move.
    auto standIn = std::make_shared<E>(a->eventId());
    standIn->setLocation(300);
    auto removed = makeEntryArray<E>({standIn});
    T::remove(*r.storage, removed);
    EXPECT_EQ(r.events, fullSequence);
    EXPECT_EQ(r.display->spans, (std::vector<OrvoEntryRange>{{300, 300}}));
    EXPECT_EQ(*r.userInfoArray(OrvoNoteEntryStorageRemovedEntriesKey), removed);
    EXPECT_FALSE(r.userInfoArray(OrvoNoteEntryStorageAddedEntriesKey));
    EXPECT_EQ(r.locations(T::entries(*r.storage)), (std::vector<int64_t>{-1, 200, 500}));

    // Removing what is not stored still runs the whole sequence; the
    // one-entry forms wrap their argument.
    r.clear();
    // The entry with this id has already gone, so the display call can only be based on the
    // argument.
    T::removeOne(*r.storage, a);
    EXPECT_EQ(r.events, fullSequence);
    ASSERT_EQ(r.userInfoArray(OrvoNoteEntryStorageRemovedEntriesKey)->get()->size(), 1u);
    EXPECT_EQ(r.userInfoArray(OrvoNoteEntryStorageRemovedEntriesKey)->get()->front(), a);
    // An entry that was removed may be stored again with its old id. The one at -1 leaves and the
    // one at 300 returns.
    T::replaceOne(*r.storage, negative, a);
    EXPECT_EQ(r.locations(T::entries(*r.storage)), (std::vector<int64_t>{200, 300, 500}));

    // A null entry is a programming error, refused before anything happens.
    r.clear();
    EXPECT_THROW(T::add(*r.storage, makeEntryArray<E>({nullptr})), PreconditionFailure);
    // No event at all, not even "will", shows that the check comes before the write begins.
    EXPECT_TRUE(r.events.empty());
}

TEST(NoteEntryStorage, EventIdsAreSharedByAllKindsAndNeverReused) {
    auto storage = OrvoNoteEntryStorage::create();
    EXPECT_EQ(storage->newNoteEntry()->eventId(), 0u);
    auto chord = storage->newChordEntry();
    EXPECT_EQ(chord->eventId(), 1u);
    auto verse = storage->newVerseRegionEntry();
    EXPECT_EQ(verse->eventId(), 2u);
    EXPECT_EQ(verse->name(), "Verse");
    // Storing and removing the chord must not give its id 1 back. The copy made next still
    // receives 3.
    storage->addChordEntry(chord);
    storage->removeChordEntry(chord);
    auto copy = storage->copyOfRegionEntry(*verse);
    EXPECT_EQ(copy->eventId(), 3u);
    EXPECT_EQ(copy->codingClassName(), "OrvoVerseRegionEntry"); // the copy keeps the region kind
    EXPECT_EQ(storage->newMarkerRegionEntry()->name(), "Region");
    EXPECT_FALSE(storage->newRegionEntry()->name());
    // Six entries were made: a note, a chord, a verse, its copy, a marker region and a plain
    // region. They hold ids 0 to 5, whether stored or not.
    EXPECT_EQ(storage->nextEventId(), 6u);
}

TEST(NoteEntryStorage, BeatFilterAndBeatIndexes) {
    struct Case {
        const char* what;
        int firstDownbeat; // −1: none
        int numerator, denominator; // 0: no time signature
        std::vector<int> kept;
    };
    // With a denominator of 4, the beats kept are those that share the parity of the first
    // downbeat: downbeat 3 keeps the odd indexes and downbeat 2 the even ones. The other rows each
    // take away one condition for filtering and expect all eight beats.
    const std::vector<Case> cases = {
        {"4/4 keeps every other beat in step with the first downbeat", 3, 4, 4, {1, 3, 5, 7}},
        {"2/4 is filtered the same", 2, 2, 4, {0, 2, 4, 6}},
        {"6/8 keeps all", 3, 6, 8, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"no downbeat keeps all", -1, 4, 4, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"no time signature keeps all", 3, 0, 0, {0, 1, 2, 3, 4, 5, 6, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto storage = OrvoNoteEntryStorage::create();
        std::vector<OrvoBeatEntryPtr> beats;
        for (int i = 7; i >= 0; --i) { // stored out of order
            auto beat = storage->newBeatEntry();
            beat->setLocation(i * 500);
            // A bar is four beats long here, so a first downbeat at 3 also marks 7. The test for a
            // negative value matters, as -1 + 4 would otherwise mark beat 3 in the case that must
            // have no downbeat.
            beat->setDownbeat(i == c.firstDownbeat || (c.firstDownbeat >= 0 && i == c.firstDownbeat + 4));
            // Beats are created from 7 down to 0 and each goes in at the front, so beats[i] is the
            // beat at i * 500 even though its id runs the other way.
            beats.insert(beats.begin(), beat);
        }
        // The reverse iterators hand the beats over from last to first, so the filter and the
        // index lookups cannot lean on stored order.
        storage->addBeatEntriesFromArray(std::vector<OrvoBeatEntryPtr>(beats.rbegin(), beats.rend()));
        if (c.denominator) {
            auto late = storage->newTimeSignatureEntry(); // a later signature does not count
            late->setLocation(3000);
            // The later signature gets the opposite kind of denominator, so choosing it by mistake
            // would turn the expected result around. It also comes first in the array, which rules
            // out choosing by stored order.
            late->setDenominator(c.denominator == 4 ? 8 : 4);
            auto first = storage->newTimeSignatureEntry();
            first->setNumerator(static_cast<uint8_t>(c.numerator));
            first->setDenominator(static_cast<uint8_t>(c.denominator));
            storage->addTimeSignatureEntriesFromArray({late, first});
        }
        std::vector<int> kept;
        for (const auto& beat : storage->beatEntriesFilteredByTimeSignature()) kept.push_back(int(beat->location() / 500));
        EXPECT_EQ(kept, c.kept);
        std::vector<int> inRange;
        // The range starts at 1000 and is 1500 long, so it ends at 2500 and takes in beats 2 to 5.
        // For the first case that leaves 3 and 5, which shows that the filter is worked out over
        // the whole list and then cut to the range.
        for (const auto& beat : storage->beatEntriesFilteredByTimeSignatureInRange({1000, 1500}))
            inRange.push_back(int(beat->location() / 500));
        std::vector<int> expected;
        for (int k : c.kept)
            if (k >= 2 && k <= 5) expected.push_back(k);
        EXPECT_EQ(inRange, expected);
        EXPECT_EQ(storage->indexOfBeatEntry(*beats[6]), 6);
        // An id that was never stored has no index.
        EXPECT_EQ(storage->indexOfBeatEntry(OrvoBeatEntry(999)), OrvoNotFound);
        if (c.firstDownbeat >= 0) {
            // Bars are counted by downbeats from 0, so the first downbeat is bar 0 and the one
            // four beats later is bar 1.
            EXPECT_EQ(storage->barIndexOfBeatEntry(*beats[size_t(c.firstDownbeat)]), 0);
            EXPECT_EQ(storage->barIndexOfBeatEntry(*beats[size_t(c.firstDownbeat + 4)]), 1);
        }
        // Beat 1 is not a downbeat in any of the cases, so each run expects OrvoNotFound: a bar
        // index belongs to downbeats alone.
        EXPECT_EQ(storage->barIndexOfBeatEntry(*beats[1]), c.firstDownbeat == 1 ? 0 : OrvoNotFound);
    }
}

TEST(NoteEntryStorage, RegionForLocation) {
    auto storage = OrvoNoteEntryStorage::create();
    auto verse = storage->newVerseRegionEntry();
    verse->setRange({1000, 500});
    auto chorus = storage->newChorusRegionEntry();
    chorus->setRange({1500, 500});
    // The verse covers 1000 to 1500 and the chorus 1500 to 2000, with both ends included, so the
    // two share 1500. Adding the chorus first is what decides which of them answers there.
    storage->addRegionEntriesFromArray({chorus, verse});
    EXPECT_FALSE(storage->regionEntryForLocation(999));
    EXPECT_EQ(storage->regionEntryForLocation(1000), verse);
    EXPECT_EQ(storage->regionEntryForLocation(1500), chorus); // first in stored order
    EXPECT_EQ(storage->regionEntryForLocation(2000), chorus);
    EXPECT_FALSE(storage->regionEntryForLocation(2001));
}

struct InstrumentDelegate : OrvoNoteEntryStorageDelegate {
    std::vector<std::string>* events = nullptr;
    VStringedInstrumentDescriptionPtr previous, current;
    // Keeps both descriptions it is given, so the test can check that the previous one comes
    // before the current one in the argument list.
    void noteStorageDidChangeInstrumentDescriptionToDescription(OrvoNoteEntryStorage&,
                                                                const VStringedInstrumentDescriptionPtr& p,
                                                                const VStringedInstrumentDescriptionPtr& c) override {
        events->push_back("delegate");
        previous = p;
        current = c;
    }
};

TEST(NoteEntryStorage, InstrumentDescriptionSequence) {
    WriteRecorder<NoteTraits> r;
    auto delegate = std::make_shared<InstrumentDelegate>();
    delegate->events = &r.events;
    r.storage->setDelegate(delegate);
    // This observation is separate from the recorder's own, which watches the notes. Both write to
    // the same list, so their order relative to the other announcements is visible.
    auto observation = r.storage->observe("instrumentDescription", ObservingOptions::Prior | ObservingOptions::New,
                                          [&](const ObservedChange& change) {
                                              r.events.push_back(change.isPrior ? "will instrument" : "did instrument");
                                          });
    const auto original = r.storage->instrumentDescription();
    ASSERT_TRUE(original);
    EXPECT_EQ(original->instrumentName(), "Guitar");
    // The tuning is shared with the original and only the name differs.
    auto bass = VStringedInstrumentDescription::descriptionWithTuning(original->tuning(), "Bass");
    r.storage->setInstrumentDescription(bass);
    // The order is not that of an entry write: the delegate is told first, and the closing "did"
    // arrives after the notification instead of before it.
    EXPECT_EQ(r.events, (std::vector<std::string>{"will instrument", "delegate", "display instrument",
                                                  std::string("post ") +
                                                      OrvoNoteEntryStorageDidChangeInstrumentDescriptionNotification,
                                                  "did instrument"}));
    EXPECT_EQ(delegate->previous, original);
    EXPECT_EQ(delegate->current, bass);
    EXPECT_EQ(r.storage->instrumentDescription(), bass);
    const Notification& n = r.notifications.back();
    using D = VStringedInstrumentDescriptionPtr;
    // The new description is posted under two keys, changed and added, and the old one under
    // removed.
    EXPECT_EQ(*n.userInfoValue<D>(OrvoNoteEntryStorageChangedEntriesKey), bass);
    EXPECT_EQ(*n.userInfoValue<D>(OrvoNoteEntryStorageAddedEntriesKey), bass);
    EXPECT_EQ(*n.userInfoValue<D>(OrvoNoteEntryStorageRemovedEntriesKey), original);
    // An equal description is announced like any other; none is refused.
    r.clear();
    r.storage->setInstrumentDescription(bass);
    // Setting the same object a second time goes through all five steps again, so listeners have
    // to cope with a change that alters nothing.
    EXPECT_EQ(r.events.size(), 5u);
    EXPECT_THROW(r.storage->setInstrumentDescription(nullptr), PreconditionFailure);
    // Without a display or delegate the write still runs.
    r.storage->setDisplay({});
    r.storage->setDelegate({});
    r.clear();
    r.storage->addNoteEntry(r.make(5));
    // Only the display step is missing; the observation and the notification do not depend on a
    // display being set.
    EXPECT_EQ(r.events, (std::vector<std::string>{"will", "did", "post"}));
}

TEST(NoteEntryStorage, FourChangeSignalsDeliverTheirKindOnly) {
    auto storage = OrvoNoteEntryStorage::create();
    // A second storage checks that a signal carries the changes of its own storage, not of every
    // storage that posts the same notification name.
    auto other = OrvoNoteEntryStorage::create();
    std::vector<std::string> received;
    std::vector<reactive::DisposablePtr> observations;
    const std::pair<const reactive::Signal<Notification>*, std::string> signals[] = {
        {&storage->didChangeBeatEntriesSignal(), "beat"},
        {&storage->didChangeTempoEntriesSignal(), "tempo"},
        {&storage->didChangeTimeSignatureEntriesSignal(), "timeSignature"},
        {&storage->didChangeKeyEntriesSignal(), "key"}};
    for (const auto& [signal, label] : signals)
        observations.push_back(signal->observeValues([&, label = label](const Notification& n) {
            EXPECT_EQ(n.object, identityOf(storage));
            // The sender is passed as an untyped pointer to const, so it takes two casts to get
            // back to the storage.
            EXPECT_EQ(std::static_pointer_cast<const OrvoNoteEntryStorage>(
                          std::const_pointer_cast<const void>(n.sender)), storage);
            received.push_back(label);
        }));
    // The note and chord writes come first and must leave no trace in any of the four signals.
    storage->addNoteEntry(storage->newNoteEntry());
    storage->addChordEntry(storage->newChordEntry());
    other->addKeyEntry(other->newKeyEntry());
    storage->addBeatEntry(storage->newBeatEntry());
    storage->addTempoEntry(storage->newTempoEntry());
    storage->addTimeSignatureEntry(storage->newTimeSignatureEntry());
    storage->addKeyEntry(storage->newKeyEntry());
    // Replacing nothing with nothing still counts as a change, which is why "key" is expected
    // twice.
    storage->replaceKeyEntriesInArray(std::vector<OrvoKeyEntryPtr>{}, std::vector<OrvoKeyEntryPtr>{});
    EXPECT_EQ(received, (std::vector<std::string>{"beat", "tempo", "timeSignature", "key", "key"}));

    // Kinds without a ready-made signal can be watched by giving the name of their notification.
    auto custom = storage->changeSignalForNotification(OrvoNoteEntryStorageDidChangeMarkerEntriesNotification);
    int markers = 0;
    auto markerObservation = custom.observeValues([&](const Notification&) { ++markers; });
    storage->addMarkerEntry(storage->newMarkerEntry());
    EXPECT_EQ(markers, 1);
    // The signals end with the storage.
    bool interrupted = false;
    // Of the three callbacks only the last one is set, the one that reports the interruption.
    auto ending = storage->didChangeBeatEntriesSignal().observe(
        reactive::Observer<Notification>({}, {}, [&] { interrupted = true; }));
    // This drops the last owner. The callbacks above capture storage by reference; a captured copy
    // would keep the storage alive and the interruption would not arrive.
    storage.reset();
    EXPECT_TRUE(interrupted);
}

TEST(NoteEntryStorage, ObserversMayReadAndWriteAndOtherThreadsSeeTheChange) {
    auto storage = OrvoNoteEntryStorage::create();
    std::vector<size_t> seenByObserver;
    auto token = NotificationCenter::defaultCenter().addObserver(
        OrvoNoteEntryStorageDidChangeNoteEntriesNotification, storage, [&](const Notification&) {
            seenByObserver.push_back(storage->noteEntries().size());
            // The empty check limits this to one marker. The nested write posts for markers and
            // not for notes, so it does not call this observer again.
            if (storage->markerEntries().empty()) storage->addMarkerEntry(storage->newMarkerEntry()); // a nested write
        });
    auto observation = storage->observe("noteEntries", ObservingOptions::New, [&](const ObservedChange& change) {
        seenByObserver.push_back(change.newValue.get<std::vector<OrvoNoteEntryPtr>>()->size());
    });
    auto note = storage->newNoteEntry();
    storage->addNoteEntry(note);
    // The property observer and the notification observer each see one note, so the nested marker
    // write has not disturbed the list of notes.
    EXPECT_EQ(seenByObserver, (std::vector<size_t>{1, 1}));
    EXPECT_EQ(storage->markerEntries().size(), 1u);
    bool seen = false;
    // The flag is written in the other thread and read after the join, so it needs no lock of its
    // own.
    std::thread reader([&] { seen = storage->containsNoteEntry(*note) && storage->noteEntries().size() == 1; });
    reader.join();
    EXPECT_TRUE(seen);
}

TEST(NoteEntryStorage, PopulateReplacesEverythingAndPostsEachKind) {
    auto source = OrvoNoteEntryStorage::create();
    // These five notes are made but not stored. They push the chord's id to 5 and the source's
    // counter to 6, a value that the stored entries alone would not reveal by their number.
    for (int i = 0; i < 5; ++i) source->newNoteEntry();
    auto chord = source->newChordEntry();
    source->addChordEntry(chord);
    auto bass = VStringedInstrumentDescription::descriptionWithTuning(
        VStringedInstrumentTuning::stringedInstrumentTuning(), "Bass");
    source->setInstrumentDescription(bass);

    WriteRecorder<ChordTraits> r;
    auto old = r.make(10);
    r.storage->addChordEntry(old);
    r.clear();
    r.storage->populateWithNoteEntryStorageEntries(*source);
    std::vector<std::string> expected;
    // The empty name stands for the chord notification, which this recorder writes down as a plain
    // "post". Each kind is posted in this order, including those that are empty on both sides.
    for (const char* name : {OrvoNoteEntryStorageDidChangeNoteEntriesNotification, "",
                             OrvoNoteEntryStorageDidChangeBeatEntriesNotification,
                             OrvoNoteEntryStorageDidChangeTempoEntriesNotification,
                             OrvoNoteEntryStorageDidChangeTimeSignatureEntriesNotification,
                             OrvoNoteEntryStorageDidChangeRegionEntriesNotification,
                             OrvoNoteEntryStorageDidChangeMarkerEntriesNotification,
                             OrvoNoteEntryStorageDidChangeStandardPitchEntriesNotification,
                             OrvoNoteEntryStorageDidChangeKeyEntriesNotification,
                             OrvoNoteEntryStorageDidChangeInstrumentDescriptionNotification})
        expected.push_back(*name ? std::string("post ") + name : "post");
    EXPECT_EQ(r.events, expected); // no observation or display call
    // Chords are posted second, straight after the notes.
    const Notification& chords = r.notifications[1];
    using A = OrvoEntryArray<OrvoChordEntry>;
    EXPECT_EQ(*chords.userInfoValue<A>(OrvoNoteEntryStorageRemovedEntriesKey)->get(), std::vector<OrvoChordEntryPtr>{old});
    EXPECT_EQ(*chords.userInfoValue<A>(OrvoNoteEntryStorageAddedEntriesKey)->get(), std::vector<OrvoChordEntryPtr>{chord});
    const Notification& instrument = r.notifications.back();
    EXPECT_EQ(*instrument.userInfoValue<VStringedInstrumentDescriptionPtr>(OrvoNoteEntryStorageChangedEntriesKey), bass);
    // Unlike a direct set, populating posts the new description under the changed key only.
    EXPECT_FALSE(instrument.userInfoValue<VStringedInstrumentDescriptionPtr>(OrvoNoteEntryStorageAddedEntriesKey));
    // The source's counter is taken over, otherwise new entries here could repeat the ids of the
    // ones just received.
    EXPECT_EQ(r.storage->nextEventId(), 6u);
    // This compares pointers, so the two storages share the same chord object and not equal copies
    // of it.
    EXPECT_EQ(r.storage->chordEntries(), std::vector<OrvoChordEntryPtr>{chord});
    EXPECT_EQ(r.storage->instrumentDescription(), bass);
}

// ---- Archive ----

OrvoNoteEntryStoragePtr populatedStorage() {
    // Ids are given out in the order of creation: notes 0 and 1, chord 2, beats 3 to 6, time
    // signature 7, tempo 8, regions 9 and 10, marker 11, standard pitch 12, key 13. The unstored
    // note takes 14, so the counter ends at 15. The archive tests rely on these numbers, so a new
    // entry belongs in front of the last note only if they are adjusted.
    auto s = OrvoNoteEntryStorage::create();
    auto note = s->newNoteEntry();
    note->setPitch(VPitch::pitchWithMIDINote(64));
    note->setLocation(4410);
    note->setLength(2205);
    auto note2 = s->newNoteEntry();
    note2->setPitch(VPitch::pitchWithMIDINote(40));
    s->addNoteEntriesFromArray({note, note2}); // stored order is kept
    auto chord = s->newChordEntry();
    chord->setChord(VChord::chordWithString("Am7/G"));
    s->addChordEntry(chord);
    for (int i = 0; i < 4; ++i) {
        auto beat = s->newBeatEntry();
        beat->setLocation(i * 22050);
        beat->setDownbeat(i == 0);
        s->addBeatEntry(beat);
    }
    auto signature = s->newTimeSignatureEntry();
    signature->setNumerator(3);
    s->addTimeSignatureEntry(signature);
    auto tempo = s->newTempoEntry();
    tempo->setTempo(96.5f);
    s->addTempoEntry(tempo);
    auto chorus = s->newChorusRegionEntry();
    chorus->setRange({44100, 88200});
    auto plain = s->newRegionEntry();
    s->addRegionEntriesFromArray({chorus, plain});
    auto marker = s->newMarkerEntry();
    marker->setName("Solo");
    s->addMarkerEntry(marker);
    auto standard = s->newStandardPitchEntry();
    standard->setFrequency(441.5);
    s->addStandardPitchEntry(standard);
    auto key = s->newKeyEntry();
    key->setTonicChord(VChord::chordWithString("Eb"));
    s->addKeyEntry(key);
    s->newNoteEntry(); // made but not stored: the counter runs ahead
    std::vector<VPitchPtr> strings;
    for (int midi : {43, 38, 33, 28}) strings.push_back(VPitch::pitchWithMIDINote(static_cast<uint8_t>(midi)));
    s->setInstrumentDescription(VStringedInstrumentDescription::descriptionWithTuning(
        VStringedInstrumentTuning::tuningWithPitches(strings, 20, 0, "Bass", "EADG", std::nullopt), "Bass"));
    return s;
}

// Decoded entries are new objects, so their pointers cannot be compared with the originals; their
// descriptions can.
template <class V> std::vector<std::string> describe(const V& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e->description());
    return out;
}

std::vector<std::string> everything(OrvoNoteEntryStorage& s) {
    std::vector<std::string> all;
    // Notes and regions go through a range query over everything because it returns stored order,
    // while the plain getters sort. That way a round trip that shuffled the stored order would be
    // noticed.
    for (auto part : {describe(s.noteEntriesInRange({0, UINT64_MAX})), describe(s.chordEntries()),
                      describe(s.beatEntries()), describe(s.tempoEntries()), describe(s.timeSignatureEntries()),
                      describe(s.regionEntriesInRange({0, UINT64_MAX})), describe(s.markerEntries()),
                      describe(s.standardPitchEntries()), describe(s.keyEntries())})
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

OrvoNoteEntryStoragePtr viaKeyedArchive(const OrvoNoteEntryStoragePtr& storage, std::vector<Error>* errors = nullptr) {
    KeyedArchiver archiver;
    archiver.encodeObject(storage, "annotations");
    auto bytes = archiver.finishEncoding();
    if (!bytes) return nullptr;
    auto reader = KeyedUnarchiver::create(*bytes);
    auto back = std::dynamic_pointer_cast<OrvoNoteEntryStorage>(
        reader->decodeObject("annotations", {OrvoNoteEntryStorage::kCodingClassName}));
    // The errors are gathered while decoding, so they can only be copied after decodeObject has
    // run.
    if (errors) *errors = reader->errors();
    return back;
}

TEST(NoteEntryStorageArchive, PopulatedStorageRoundTrips) {
    auto storage = populatedStorage();
    std::vector<std::string> decodedNotifications;
    // The null object means any sender. The storage being decoded does not exist yet, so there is
    // nothing more exact to name.
    auto token = NotificationCenter::defaultCenter().addObserver(
        OrvoNoteEntryStorageDidChangeRegionEntriesNotification, nullptr,
        [&](const Notification& n) { decodedNotifications.push_back(n.name); });
    std::vector<Error> errors;
    auto back = viaKeyedArchive(storage, &errors);
    // The in-memory round trip below decodes regions as well, so the observer is taken away before
    // that.
    token.remove();
    ASSERT_TRUE(back);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(everything(*back), everything(*storage));
    // Sorted by location, the plain region comes first and the chorus at 44100 second, although
    // they were stored the other way round. The class name shows that the region's kind was kept.
    EXPECT_EQ(back->regionEntries()[1]->codingClassName(), "OrvoChorusRegionEntry");
    EXPECT_EQ(back->nextEventId(), storage->nextEventId());
    EXPECT_EQ(back->newTempoEntry()->eventId(), 15u); // continues from the archived counter
    EXPECT_EQ(back->instrumentDescription()->instrumentName(), "Bass");
    EXPECT_EQ(back->instrumentDescription()->tuning()->stringCount(), 4);
    EXPECT_EQ(decodedNotifications.size(), 1u); // decoding adds through the ordinary write sequence

    auto memory = MemoryCoder::roundTrip<OrvoNoteEntryStorage>(storage);
    ASSERT_TRUE(memory);
    EXPECT_EQ(everything(*memory), everything(*storage));
}

TEST(NoteEntryStorageArchive, SparseAndCorruptArchives) {
    // Only the counter: empty lists, the default description.
    {
        MemoryCoder::Record record{OrvoNoteEntryStorage::kCodingClassName, {}, {}};
        record.values["nextEventId"] = uint64_t{41};
        auto s = std::dynamic_pointer_cast<OrvoNoteEntryStorage>(
            MemoryCoder::unarchive(std::make_shared<MemoryCoder::Record>(record)));
        ASSERT_TRUE(s);
        EXPECT_EQ(s->nextEventId(), 41u);
        EXPECT_TRUE(s->noteEntries().empty());
        EXPECT_EQ(s->instrumentDescription()->instrumentName(), "Guitar");
    }
    const auto good = MemoryCoder::archive(populatedStorage());
    const auto damaged = [&](const std::function<void(MemoryCoder::Record&)>& damage) {
        // This copies the record but not the records nested in it, which good and the copy share.
        // A damage function must therefore copy a nested record before changing it, or it would
        // spoil the cases that follow.
        auto copy = std::make_shared<MemoryCoder::Record>(*good);
        damage(*copy);
        return std::dynamic_pointer_cast<OrvoNoteEntryStorage>(MemoryCoder::unarchive(copy));
    };
    // The counter is the one value whose absence makes the whole storage fail to decode; without
    // it, ids could be given out twice.
    EXPECT_FALSE(damaged([](MemoryCoder::Record& r) { r.values.erase("nextEventId"); }));

    // A counter at or below a stored id is raised above the highest one.
    {
        LogCapture log;
        auto s = damaged([](MemoryCoder::Record& r) { r.values["nextEventId"] = uint64_t{3}; });
        ASSERT_TRUE(s);
        // The archived counter of 15 was overwritten with 3, so the new value comes from the
        // highest stored id: 13 + 1 = 14.
        EXPECT_EQ(s->nextEventId(), 14u); // the key entry carries id 13
        EXPECT_EQ(s->newNoteEntry()->eventId(), 14u);
        EXPECT_TRUE(log.contains("next event id"));
    }
    // Elements that do not decode are left out, never kept as null: a note
    // without its pitch, an unknown class, a null element.
    {
        auto s = damaged([](MemoryCoder::Record& r) {
            auto& notes = std::get<MemoryCoder::ObjectArray>(r.values.at("noteEntryArray"));
            // The note is copied, changed and put back into this record's own array, which leaves
            // the shared original whole.
            auto pitchless = std::make_shared<MemoryCoder::Record>(*notes[0]);
            pitchless->values.erase("pitch");
            notes[0] = pitchless;
            notes.push_back(nullptr);
            auto& chords = std::get<MemoryCoder::ObjectArray>(r.values.at("chordEntryArray"));
            auto stranger = std::make_shared<MemoryCoder::Record>(*chords[0]);
            stranger->className = "OrvoNoteEntry"; // a note where chords belong
            chords.push_back(stranger);
        });
        ASSERT_TRUE(s);
        ASSERT_EQ(s->noteEntries().size(), 1u);
        // The remaining note is the second of the two, so it was the damaged one that was dropped
        // and not just any.
        EXPECT_EQ(s->noteEntries()[0]->pitch()->midiNote(), 40);
        EXPECT_EQ(s->chordEntries().size(), 1u);
    }
    // The largest id cannot be followed by a fresh one: that entry is left out.
    {
        auto s = damaged([](MemoryCoder::Record& r) {
            auto& tempi = std::get<MemoryCoder::ObjectArray>(r.values.at("tempoEntryArray"));
            auto copy = std::make_shared<MemoryCoder::Record>(*tempi[0]);
            // Adding one to this id would wrap around to 0, and new entries would then start to
            // repeat ids.
            copy->values["eventId"] = UINT64_MAX;
            tempi[0] = copy;
        });
        ASSERT_TRUE(s);
        EXPECT_TRUE(s->tempoEntries().empty());
        // The dropped entry has no influence on the counter, which stays at the archived 15.
        EXPECT_EQ(s->nextEventId(), 15u);
    }
    // A real archive: the pitchless note is left out with an error record,
    // everything else comes back.
    {
        auto s = populatedStorage();
        // The storage accepts a note without a pitch; it is the decoding that leaves it out. This
        // note has id 15.
        s->addNoteEntry(s->newNoteEntry());
        std::vector<Error> errors;
        auto back = viaKeyedArchive(s, &errors);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->noteEntries().size(), 2u);
        EXPECT_FALSE(errors.empty());
        // The counter still moves past the id of the lost note, so that id is not given to another
        // entry.
        EXPECT_EQ(back->nextEventId(), s->nextEventId());
    }
}

} // namespace
