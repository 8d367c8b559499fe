// Render-thread copies of a song's annotated notes and metronome beats.
//
// OrvoNoteEntryPlaybackStorage keeps two lists (notes; beats as the bar/beat
// grid counts them), each held twice. The main thread rebuilds the inactive
// buffer of a kind and then makes it the active one; the render thread reads
// the active one through the OrvoPlaybackStorageCopy… functions.
//
// Threads: one writer (the main thread: the update… calls and the setters)
// and one reader (the render thread: the Copy… functions) per storage. The
// reader announces itself by raising the flag of the buffer it chose and then
// checks that the buffer is still the active one (otherwise it lowers the flag
// and chooses again), so a writer that finished a rebuild and started the
// next one never refills a buffer under the reader. The writer waits (yielding)
// until the flag of the buffer it is about to refill is clear. The Copy…
// functions allocate nothing, take no lock and never wait.
//
// Frames are signed 64-bit song frames (count-in beats lie before frame 0);
// query windows are half-open, [start, start + length), so contiguous windows
// never return one event twice.
#pragma once

#include "model/OrvoNoteEntryStorage.h"
#include "playback/OrvoMetronomeInstrument.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace orvo {

// One note or click, plain data.
struct OrvoPlaybackEvent {
    int64_t location = 0;   // start, song frames
    uint64_t length = 0;    // frames
    uint64_t eventId = 0;   // id of the entry it was made from
    uint8_t midiNote = 0;
    uint8_t velocity = 0;
    uint8_t channel = 0;    // the sampler's group
};

// One half of a double buffer. `entries` and `entryCount` belong to the
// writer while the buffer is inactive and its flag is clear.
struct OrvoPlaybackEventBuffer {
    std::atomic<bool> audioAccessing{false};
    std::unique_ptr<OrvoPlaybackEvent[]> entries;
    uint64_t entryCount = 0;
    uint64_t capacity = 0; // writer only
};

// Frames every click lasts.
inline constexpr uint64_t kOrvoClickLength = 11025;

class OrvoNoteEntryPlaybackStorage {
public:
    // Instrument 0 ("Metronome"), downbeats accented, both lists empty.
    OrvoNoteEntryPlaybackStorage();
    OrvoNoteEntryPlaybackStorage(const OrvoNoteEntryPlaybackStorage&) = delete;
    OrvoNoteEntryPlaybackStorage& operator=(const OrvoNoteEntryPlaybackStorage&) = delete;

    // Main thread. Rebuilds the notes, then the beats (storage may be null:
    // both lists become empty).
    void updatePlaybackStorage(const OrvoNoteEntryStorage* storage);
    // Notes by location; entries without a pitch are left out; velocity 127.
    void updateNoteEntriesWithNoteEntryStorage(const OrvoNoteEntryStorage* storage);
    // Beats of beatEntriesFilteredByTimeSignature, clicks of kOrvoClickLength
    // frames on group 0; keys and velocities from the metronome instrument
    // (no instrument: key 0, velocity 0).
    void updateBeatMarksWithNoteEntryStorage(const OrvoNoteEntryStorage* storage);

    // Main thread; take effect at the next beat rebuild.
    OrvoMetronomeInstrumentPtr metronomeInstrument() const { return metronomeInstrument_; }
    void setMetronomeInstrument(OrvoMetronomeInstrumentPtr instrument) { metronomeInstrument_ = std::move(instrument); }
    bool accentsDownbeats() const { return accentsDownbeats_; }
    void setAccentsDownbeats(bool accents) { accentsDownbeats_ = accents; }
    // Clicks of a count-in before the song's first beat (ascending song
    // frames): plain clicks ahead of the beats' own, never part of the
    // document.
    const std::vector<int64_t>& countInClicks() const { return countInClicks_; }
    void setCountInClicks(std::vector<int64_t> frames) { countInClicks_ = std::move(frames); }

    // Buffer pairs and inactive indexes, for the Copy… functions.
    struct Kind {
        OrvoPlaybackEventBuffer buffers[2];
        std::atomic<int> inactive{0};
    };
    Kind& notes() { return notes_; }
    Kind& beats() { return beats_; }

    // Rebuilds made so far (writer side; for tests).
    uint64_t rebuildCount() const { return rebuilds_.load(std::memory_order_relaxed); }

private:
    template <class Fill> void rebuild(Kind& kind, uint64_t count, Fill&& fill);

    Kind notes_;
    Kind beats_;
    OrvoMetronomeInstrumentPtr metronomeInstrument_;
    bool accentsDownbeats_ = true;
    std::vector<int64_t> countInClicks_;
    std::atomic<uint64_t> rebuilds_{0};
};

// Render thread. Copy the events of the active buffer whose key lies in
// [windowStart, windowStart + windowLength) into `out`, in list order, at most
// *ioCount of them; *ioCount becomes the number copied. The key is `location`
// for onsets and `location + length` for ends. Return true.
bool OrvoPlaybackStorageCopyNoteOnsets(OrvoNoteEntryPlaybackStorage* storage, int64_t windowStart,
                                       uint64_t windowLength, uint64_t* ioCount, OrvoPlaybackEvent* out);
bool OrvoPlaybackStorageCopyNoteEnds(OrvoNoteEntryPlaybackStorage* storage, int64_t windowStart,
                                     uint64_t windowLength, uint64_t* ioCount, OrvoPlaybackEvent* out);
bool OrvoPlaybackStorageCopyBeatOnsets(OrvoNoteEntryPlaybackStorage* storage, int64_t windowStart,
                                       uint64_t windowLength, uint64_t* ioCount, OrvoPlaybackEvent* out);
bool OrvoPlaybackStorageCopyBeatEnds(OrvoNoteEntryPlaybackStorage* storage, int64_t windowStart,
                                     uint64_t windowLength, uint64_t* ioCount, OrvoPlaybackEvent* out);

// The two functions the four wrap, over one kind's buffer pair.
bool OrvoPlaybackEventBuffersCopyOnsets(OrvoNoteEntryPlaybackStorage::Kind& kind, int64_t windowStart,
                                        uint64_t windowLength, uint64_t* ioCount, OrvoPlaybackEvent* out);
bool OrvoPlaybackEventBuffersCopyEnds(OrvoNoteEntryPlaybackStorage::Kind& kind, int64_t windowStart,
                                      uint64_t windowLength, uint64_t* ioCount, OrvoPlaybackEvent* out);

} // namespace orvo
