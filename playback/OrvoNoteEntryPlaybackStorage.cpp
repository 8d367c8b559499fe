/*
 * Turns the song's note and beat entries into flat event arrays for the writer and answers window
 * queries for the reader. An update call collects the entries and hands rebuild a fill lambda,
 * which writes into the inactive buffer before the index is flipped; notes and beats have separate
 * pairs, so one can be rebuilt without touching the other. A query passes through thin wrappers to
 * copyEvents, which holds the active buffer's flag only while it scans. Metronome settings are
 * baked into the events, so a changed one is heard only after a beat rebuild.
 */
#include "playback/OrvoNoteEntryPlaybackStorage.h"

#include "model/VPitch.h"

#include <algorithm>
#include <thread>

namespace orvo {

OrvoNoteEntryPlaybackStorage::OrvoNoteEntryPlaybackStorage()
    : metronomeInstrument_(OrvoMetronomeInstrument::instrumentWithIdentifier(0)) {}

// count is an upper bound used for the allocation, and fill reports through its second argument
// how many events it really wrote, so skipped entries leave no holes. A fill that wrote more than
// count would run past the array.
template <class Fill> void OrvoNoteEntryPlaybackStorage::rebuild(Kind& kind, uint64_t count, Fill&& fill) {
    const int i = kind.inactive.load(std::memory_order_relaxed); // the writer is the only one to change it
    OrvoPlaybackEventBuffer& buffer = kind.buffers[i];
    // Dekker-style hand-shake with the reader: its flag store and our index
    // store are both sequentially consistent, so either we see its flag here
    // or it sees our last index change and chooses again.
    while (buffer.audioAccessing.load(std::memory_order_seq_cst)) std::this_thread::yield();
    // The array only grows: after 100 events, a rebuild with 40 keeps the room for 100 and just
    // sets entryCount to 40. Nothing is copied over, because fill writes from index 0 again.
    if (count > buffer.capacity) {
        buffer.entries = std::make_unique<OrvoPlaybackEvent[]>(count);
        buffer.capacity = count;
    }
    uint64_t filled = 0;
    fill(buffer.entries.get(), filled);
    buffer.entryCount = filled;
    // Published last, so the reader meets the entries and their count complete. With i = 0 the
    // index becomes 1, buffer 0 is now the active one, and the next rebuild works on buffer 1.
    kind.inactive.store(1 - i, std::memory_order_seq_cst);
    rebuilds_.fetch_add(1, std::memory_order_relaxed);
}

void OrvoNoteEntryPlaybackStorage::updatePlaybackStorage(const OrvoNoteEntryStorage* storage) {
    updateNoteEntriesWithNoteEntryStorage(storage);
    updateBeatMarksWithNoteEntryStorage(storage);
}

void OrvoNoteEntryPlaybackStorage::updateNoteEntriesWithNoteEntryStorage(const OrvoNoteEntryStorage* storage) {
    std::vector<OrvoNoteEntryPtr> notes;
    if (storage) notes = storage->noteEntries(); // sorted by location
    rebuild(notes_, notes.size(), [&](OrvoPlaybackEvent* out, uint64_t& n) {
        for (const auto& note : notes) {
            if (!note || !note->pitch()) continue; // nothing to strike
            OrvoPlaybackEvent& e = out[n++];
            e.location = note->location();
            e.length = note->length();
            e.eventId = note->eventId();
            e.channel = note->channel();
            e.midiNote = note->pitch()->midiNote();
            e.velocity = 127;
        }
    });
}

namespace {
// Event ids of the count-in's own clicks (no entry has them).
constexpr uint64_t kCountInClickEventId = 0x7FFF0000u;
} // namespace

void OrvoNoteEntryPlaybackStorage::updateBeatMarksWithNoteEntryStorage(const OrvoNoteEntryStorage* storage) {
    std::vector<OrvoBeatEntryPtr> beats;
    if (storage) beats = storage->beatEntriesFilteredByTimeSignature();
    const OrvoMetronomeInstrumentPtr instrument = metronomeInstrument_;
    const bool accents = accentsDownbeats_;
    rebuild(beats_, countInClicks_.size() + beats.size(), [&](OrvoPlaybackEvent* out, uint64_t& n) {
        for (size_t k = 0; k < countInClicks_.size(); ++k) {
            OrvoPlaybackEvent& e = out[n++];
            e.location = countInClicks_[k];
            e.length = kOrvoClickLength;
            e.eventId = kCountInClickEventId + k;
            e.channel = 0;
            e.midiNote = instrument ? instrument->midiNote() : 0;
            // A count-in click is never accented: with accents on it takes the plain velocity, 64
            // for the built-in sounds, and with accents off the loud 127, as the song's beats do
            // below.
            e.velocity = instrument ? (accents ? instrument->velocity() : instrument->accentedVelocity()) : 0;
        }
        for (const auto& beat : beats) {
            if (!beat) continue;
            OrvoPlaybackEvent& e = out[n++];
            e.location = beat->location();
            e.length = kOrvoClickLength;
            e.eventId = beat->eventId();
            e.channel = 0;
            const bool accented = accents && beat->isDownbeat();
            if (instrument) {
                e.midiNote = accented ? instrument->accentedMidiNote() : instrument->midiNote();
                // Without accents every click is the loud one.
                e.velocity = (accented || !accents) ? instrument->accentedVelocity() : instrument->velocity();
            } else {
                e.midiNote = 0;
                e.velocity = 0;
            }
        }
    });
}

namespace {

// Reader side of the hand-shake: raises the flag of the active buffer and
// confirms it is still active. Null after a few changes under our feet (the
// writer rebuilding continuously); the caller then reports nothing.
OrvoPlaybackEventBuffer* acquireActive(OrvoNoteEntryPlaybackStorage::Kind& kind) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int active = 1 - kind.inactive.load(std::memory_order_seq_cst);
        OrvoPlaybackEventBuffer& buffer = kind.buffers[active];
        buffer.audioAccessing.store(true, std::memory_order_seq_cst);
        // The second look decides: if the writer flipped the index between the first load and the
        // raised flag, this buffer may already be the one being refilled, so the flag is lowered
        // and the choice made again.
        if (1 - kind.inactive.load(std::memory_order_seq_cst) == active) return &buffer;
        buffer.audioAccessing.store(false, std::memory_order_release);
    }
    return nullptr;
}

template <bool Ends>
bool copyEvents(OrvoNoteEntryPlaybackStorage::Kind& kind, int64_t start, uint64_t length, uint64_t* ioCount,
                OrvoPlaybackEvent* out) {
    const uint64_t capacity = *ioCount;
    uint64_t copied = 0;
    if (OrvoPlaybackEventBuffer* buffer = acquireActive(kind)) {
        const OrvoPlaybackEvent* entries = buffer->entries.get();
        const uint64_t count = buffer->entryCount;
        // Goes through the whole list, since ends are not in order when lengths differ: notes at 0
        // and 100 with lengths 500 and 50 end at 500 and 150. It stops early once out is full, and
        // later matches are then left out.
        for (uint64_t k = 0; k < count && copied < capacity; ++k) {
            const OrvoPlaybackEvent& e = entries[k];
            // A note at 1000 lasting 500 has the key 1000 for onsets and 1500 for ends, so a
            // window of 512 frames from 1500 returns its end but not its onset.
            const int64_t key = Ends ? e.location + int64_t(e.length) : e.location;
            // key - start as unsigned: below start wraps to a huge value.
            if (key >= start && uint64_t(key - start) < length) out[copied++] = e;
        }
        buffer->audioAccessing.store(false, std::memory_order_release);
    }
    *ioCount = copied;
    // True also when no buffer could be claimed; the caller sees that only as a count of 0.
    return true;
}

} // namespace

bool OrvoPlaybackEventBuffersCopyOnsets(OrvoNoteEntryPlaybackStorage::Kind& kind, int64_t windowStart,
                                        uint64_t windowLength, uint64_t* ioCount, OrvoPlaybackEvent* out) {
    return copyEvents<false>(kind, windowStart, windowLength, ioCount, out);
}

bool OrvoPlaybackEventBuffersCopyEnds(OrvoNoteEntryPlaybackStorage::Kind& kind, int64_t windowStart,
                                      uint64_t windowLength, uint64_t* ioCount, OrvoPlaybackEvent* out) {
    return copyEvents<true>(kind, windowStart, windowLength, ioCount, out);
}

bool OrvoPlaybackStorageCopyNoteOnsets(OrvoNoteEntryPlaybackStorage* storage, int64_t windowStart,
                                       uint64_t windowLength, uint64_t* ioCount, OrvoPlaybackEvent* out) {
    return OrvoPlaybackEventBuffersCopyOnsets(storage->notes(), windowStart, windowLength, ioCount, out);
}

bool OrvoPlaybackStorageCopyNoteEnds(OrvoNoteEntryPlaybackStorage* storage, int64_t windowStart,
                                     uint64_t windowLength, uint64_t* ioCount, OrvoPlaybackEvent* out) {
    return OrvoPlaybackEventBuffersCopyEnds(storage->notes(), windowStart, windowLength, ioCount, out);
}

bool OrvoPlaybackStorageCopyBeatOnsets(OrvoNoteEntryPlaybackStorage* storage, int64_t windowStart,
                                       uint64_t windowLength, uint64_t* ioCount, OrvoPlaybackEvent* out) {
    return OrvoPlaybackEventBuffersCopyOnsets(storage->beats(), windowStart, windowLength, ioCount, out);
}

bool OrvoPlaybackStorageCopyBeatEnds(OrvoNoteEntryPlaybackStorage* storage, int64_t windowStart,
                                     uint64_t windowLength, uint64_t* ioCount, OrvoPlaybackEvent* out) {
    return OrvoPlaybackEventBuffersCopyEnds(storage->beats(), windowStart, windowLength, ioCount, out);
}

} // namespace orvo
