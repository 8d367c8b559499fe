// The storage under concurrent writers and readers: ids unique and
// increasing per thread, snapshots never show half of a replace, and every
// change is visible once its write has returned.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "model/OrvoNoteEntryStorage.h"
#include "platform/foundation/KeyedArchiver.h"

using namespace orvo;

TEST(NoteEntryStorageConcurrency, WritersAndReadersStayConsistent) {
    constexpr int kWriters = 4;
    constexpr int kReaders = 3;
    constexpr int kRounds = 400;
    auto storage = OrvoNoteEntryStorage::create();

    // One chord "slot" per writer, replaced by an edited copy every round:
    // a reader must always see exactly kWriters chords.
    std::vector<OrvoChordEntryPtr> slots;
    for (int w = 0; w < kWriters; ++w) {
        auto slot = storage->newChordEntry();
        slot->setLocation(w);
        slot->setChord(VChord::chordWithString("Am"));
        slots.push_back(slot);
    }
    // The slots are stored before any thread starts, so a reader cannot catch the list while it is
    // still filling up. They have used up ids 0 to 3.
    storage->addChordEntriesFromArray(slots);

    std::atomic<int> notifications{0};
    auto token = NotificationCenter::defaultCenter().addObserver(
        OrvoNoteEntryStorageDidChangeNoteEntriesNotification, storage,
        [&](const Notification& n) {
            // The change is in the list when the notification arrives.
            auto added = n.userInfoValue<OrvoEntryArray<OrvoNoteEntry>>(OrvoNoteEntryStorageAddedEntriesKey);
            // Removals post the same notification without added entries, so this condition leaves
            // them out and the final count covers additions alone.
            if (added && !(*added)->empty() && storage->containsNoteEntry(*(*added)->front()))
                notifications.fetch_add(1, std::memory_order_relaxed);
        });

    // The outer vector gets its full size now and each writer appends only to its own inner
    // vector, so the ids need no lock.
    std::vector<std::vector<uint64_t>> ids(kWriters);
    std::atomic<bool> writing{true};
    std::atomic<int> badSnapshots{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w)
        threads.emplace_back([&, w] {
            OrvoChordEntryPtr slot = slots[size_t(w)];
            for (int i = 0; i < kRounds; ++i) {
                auto note = storage->newNoteEntry();
                note->setLocation(int64_t(w) * 1'000'000 + i);
                note->setPitch(VPitch::pitchWithMIDINote(60));
                ids[size_t(w)].push_back(note->eventId());
                storage->addNoteEntry(note);
                if (!storage->containsNoteEntry(*note)) badSnapshots.fetch_add(1); // visible once add returned
                auto edited = storage->copyOfChordEntry(*slot);
                ids[size_t(w)].push_back(edited->eventId());
                // The edit is finished before the copy is stored, because readers can reach it
                // from then on. Steps of kWriters keep the slots apart: writer 1 moves through 1,
                // 5, 9.
                edited->setLocation(slot->location() + kWriters);
                storage->replaceChordEntry(slot, edited);
                // The old slot has left the storage, so the next round has to replace the new one.
                slot = edited;
                if (i % 3 == 0) storage->removeNoteEntry(note);
            }
        });
    for (int r = 0; r < kReaders; ++r)
        threads.emplace_back([&, r] {
            size_t rounds = 0;
            // The lower bound makes every reader do some work even if the writers finish before it
            // gets going.
            while (writing.load() || rounds < 10) {
                ++rounds;
                const auto chords = storage->chordEntries();
                if (chords.size() != size_t(kWriters)) badSnapshots.fetch_add(1);
                const auto notes = storage->noteEntries();
                if (!std::is_sorted(notes.begin(), notes.end(),
                                    [](const auto& a, const auto& b) { return a->location() < b->location(); }))
                    badSnapshots.fetch_add(1);
                if (r == 0) {
                    // Archiving is one consistent state as well.
                    auto bytes = KeyedArchiver::archivedDataWithRootObject(storage);
                    auto back = std::dynamic_pointer_cast<OrvoNoteEntryStorage>(KeyedUnarchiver::unarchivedObjectOfClasses(
                        *bytes, {OrvoNoteEntryStorage::kCodingClassName}));
                    if (!back || back->chordEntries().size() != size_t(kWriters)) badSnapshots.fetch_add(1);
                } else {
                    storage->noteEntriesInRange({0, 2'000'000});
                }
            }
        });
    for (int w = 0; w < kWriters; ++w) threads[size_t(w)].join();
    // The readers loop until this flag falls, so it has to be cleared after the writers are joined
    // and before the readers are.
    writing = false;
    for (size_t t = kWriters; t < threads.size(); ++t) threads[t].join();

    EXPECT_EQ(badSnapshots.load(), 0);
    std::set<uint64_t> all;
    for (const auto& perThread : ids) {
        EXPECT_TRUE(std::is_sorted(perThread.begin(), perThread.end()));
        // Sorted order alone would allow repeats; with no equal neighbours the ids are strictly
        // increasing.
        EXPECT_EQ(std::adjacent_find(perThread.begin(), perThread.end()), perThread.end());
        all.insert(perThread.begin(), perThread.end());
    }
    const size_t made = size_t(kWriters) * kRounds * 2;
    EXPECT_EQ(all.size(), made); // unique across threads
    // The threads made 4 * 400 * 2 = 3200 ids. The four slots took 0 to 3 beforehand, so the
    // highest is 3203 and the next is 3204.
    EXPECT_EQ(*all.rbegin(), made + kWriters - 1);
    EXPECT_EQ(storage->nextEventId(), made + kWriters);
    EXPECT_EQ(notifications.load(), kWriters * kRounds);
    // Rounds 0, 3, 6 up to 399 remove their note again, which is (400 + 2) / 3 = 134 per writer.
    // That leaves 266 notes each and 1064 in all.
    const size_t removedPerWriter = (kRounds + 2) / 3;
    EXPECT_EQ(storage->noteEntries().size(), size_t(kWriters) * (kRounds - removedPerWriter));
    EXPECT_EQ(storage->chordEntries().size(), size_t(kWriters));
}
