// The event lists under a writer that rebuilds as fast as it can while a
// reader queries: every answer comes from one rebuild, never a mix, and
// nothing is read after it was freed (ThreadSanitizer / AddressSanitizer).
#include "playback/OrvoNoteEntryPlaybackStorage.h"

#include "model/VPitch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace orvo;

TEST(PlaybackEventListsConcurrency, ReadersSeeWholeRebuildsWhileTheWriterRebuilds) {
    // Three storages told apart by the channel of their notes and their size.
    std::vector<OrvoNoteEntryStoragePtr> versions;
    const int sizes[] = {3, 40, 128};
    for (int v = 0; v < 3; ++v) {
        auto s = OrvoNoteEntryStorage::create();
        for (int i = 0; i < sizes[v]; ++i) {
            auto n = s->newNoteEntry();
            n->setLocation(i * 100);
            n->setLength(10);
            n->setPitch(VPitch::pitchWithMIDINote(60));
            n->setChannel(uint8_t(v + 1));
            s->addNoteEntry(n);
            auto b = s->newBeatEntry();
            b->setLocation(i * 100);
            s->addBeatEntry(b);
        }
        versions.push_back(s);
    }
    OrvoNoteEntryPlaybackStorage storage;
    std::atomic<bool> done{false};
    std::atomic<long> mixed{0}, reads{0};
    std::thread reader([&] {
        std::vector<OrvoPlaybackEvent> out(256);
        while (!done.load(std::memory_order_acquire)) {
            uint64_t count = out.size();
            OrvoPlaybackStorageCopyNoteOnsets(&storage, 0, 1 << 20, &count, out.data());
            if (count == 0) continue;
            const uint8_t channel = out[0].channel;
            bool whole = channel >= 1 && channel <= 3 && count == uint64_t(sizes[channel - 1]);
            for (uint64_t i = 0; i < count; ++i) whole = whole && out[i].channel == channel;
            if (!whole) mixed.fetch_add(1);
            uint64_t beats = out.size();
            OrvoPlaybackStorageCopyBeatEnds(&storage, 0, 1 << 20, &beats, out.data());
            reads.fetch_add(1);
        }
    });
    for (int i = 0; i < 20000; ++i) storage.updatePlaybackStorage(versions[i % 3].get());
    while (reads.load() < 1000) storage.updatePlaybackStorage(versions[reads.load() % 3].get());
    done.store(true, std::memory_order_release);
    reader.join();
    EXPECT_EQ(mixed.load(), 0);
    EXPECT_GE(reads.load(), 1000);
}
