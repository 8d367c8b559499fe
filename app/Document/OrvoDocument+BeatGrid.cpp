// Beat grid editing (which beats are downbeats), snap points for the region
// bar, the bar at the playhead, the time signature pass-through, and notes
// made from the chords' shapes.
#include "app/Document/OrvoDocument.h"

#include "model/VStringedInstrumentTuning.h"
#include "platform/foundation/Log.h"

#include <algorithm>
#include <cmath>

namespace orvo {

namespace {

// Flag i belongs to beats[i], so the indices in the computed changes are good only for the same
// beat vector. Callers read beatEntries() once and use that copy both here and in
// applyDownbeatChanges.
std::vector<bool> downbeatFlags(const std::vector<OrvoBeatEntryPtr>& beats) {
    std::vector<bool> flags;
    flags.reserve(beats.size());
    for (const auto& beat : beats) flags.push_back(beat->isDownbeat());
    return flags;
}

// One storage replacement of the changed beats by flagged copies.
void applyDownbeatChanges(OrvoNoteEntryStorage& storage, const std::vector<OrvoBeatEntryPtr>& beats,
                          const std::vector<commands::DownbeatChange>& changes) {
    // No changes means no storage call, so an edit without effect leaves the beats as they are.
    if (changes.empty()) return;
    std::vector<OrvoBeatEntryPtr> old, copies;
    for (const auto& change : changes) {
        // The stored beat is left untouched and a flagged copy takes its place. Old and copies
        // grow together, so entry i of one replaces entry i of the other.
        auto copy = storage.copyOfBeatEntry(*beats[change.index]);
        copy->setDownbeat(change.downbeat);
        old.push_back(beats[change.index]);
        copies.push_back(copy);
    }
    storage.replaceBeatEntriesInArray(old, copies);
}

} // namespace

void OrvoDocument::shiftDownbeatsByOffset(int64_t offset) {
    const auto signatures = noteEntryStorage_->timeSignatureEntries();
    if (signatures.empty()) return;
    const auto& signature = *signatures.front();
    // The period is counted in beat entries, two per count when the denominator is 4: 4/4 gives 8
    // and 3/4 gives 6, while 6/8 stays at 6.
    const int64_t period = int64_t(signature.numerator()) * (signature.denominator() == 4 ? 2 : 1);
    const auto beats = noteEntryStorage_->beatEntries();
    applyDownbeatChanges(*noteEntryStorage_, beats, commands::shiftedDownbeats(downbeatFlags(beats), offset, period));
}

// Makes the beat at the playhead a downbeat and lays the grid through it. Between beats it first
// seeks forward, then searches again from where the playhead really landed.
void OrvoDocument::setDownbeatLocation() {
    if (!playbackController_) return;
    const auto signatures = noteEntryStorage_->timeSignatureEntries();
    if (signatures.empty()) return;
    const int64_t period = int64_t(signatures.front()->numerator()) * 2;
    const auto beats = noteEntryStorage_->beatEntries();
    int64_t frame = currentFrame();
    for (;;) {
        // Takes the first match in list order, which is the nearest beat only because the beats
        // are ordered by location.
        auto at = std::find_if(beats.begin(), beats.end(), [&](const auto& beat) { return beat->location() >= frame; });
        if (at == beats.end()) return; // no beat at or after the playhead
        // Only an exact hit counts. With beats at 500 and 1500 and the playhead at 1000, the first
        // pass seeks to 1500 and the second pass matches there with index 1.
        if ((*at)->location() == frame) {
            const size_t index = size_t(at - beats.begin());
            applyDownbeatChanges(*noteEntryStorage_, beats, commands::downbeatsThrough(downbeatFlags(beats), index, period));
            return;
        }
        // Between beats: on to the next one. A seek that does not reach it
        // (the playhead held back) ends the search instead of repeating it.
        playbackController_->seekToFrame((*at)->location());
        // Read back instead of assuming the target was reached. As frame must grow on each pass,
        // the loop ends; a landing short of the beat leads to another seek.
        const int64_t moved = currentFrame();
        if (moved <= frame) return;
        frame = moved;
    }
}

// Built anew on each call, so it follows marker and beat edits without any cache to clear. The
// next and previous searches below depend on its ascending order.
std::vector<int64_t> OrvoDocument::snapPoints() const {
    return commands::sortedLocations({allMarkers(), commands::entryLocations(noteEntryStorage_->beatEntriesFilteredByTimeSignature())});
}

std::optional<int64_t> OrvoDocument::nextSnapPointForFrame(int64_t frame) { return nextMarkerToFrameInList(frame, snapPoints()); }

std::optional<int64_t> OrvoDocument::previousSnapPointForFrame(int64_t frame) {
    return previousMarkerToFrameInList(frame, snapPoints());
}

uint64_t OrvoDocument::barIndex() const {
    // A negative frame is raised to 0 before the cast, since -1 as an unsigned number would become
    // a huge sample position.
    return beatLocator_->barIndexOfSample(uint64_t(std::max<int64_t>(0, currentFrame())));
}

OrvoTimeSignature OrvoDocument::timeSignature() const {
    ORVO_LOG_ERROR("ERROR - Reading time signature from the document. This call should be made directly.");
    return playbackController_ ? playbackController_->timeSignature() : OrvoTimeSignature{};
}

void OrvoDocument::setTimeSignature(const OrvoTimeSignature& timeSignature) {
    ORVO_LOG_ERROR("ERROR - Writing time signature from the document. This call should be made directly.");
    // Without a playback controller the value is dropped after the log line; the getter returns a
    // default time signature in that case.
    if (playbackController_) playbackController_->setTimeSignature(timeSignature);
}

void OrvoDocument::createChordNoteEntries() {
    // The old notes go before the tuning is looked up, so without a tuning the song ends up with
    // no notes.
    noteEntryStorage_->removeNoteEntriesInArray(noteEntryStorage_->noteEntries());
    const auto tuning = instrumentTuning();
    if (!tuning) return;
    // What the background work reads is taken here, on the main thread.
    struct Chord {
        int64_t location;
        VChordPtr display;
    };
    std::vector<Chord> chords;
    for (const auto& entry : noteEntryStorage_->chordEntries())
        if (entry->chord()) chords.push_back({entry->location(), transposedChordForDisplay(entry->chord())});
    const auto offset = roundedPitchShift();
    auto weak = weakSelf();
    DispatchQueue::global()->async([weak, chords = std::move(chords), tuning, offset] {
        struct Note {
            int64_t location;
            VPitchPtr pitch;
        };
        auto notes = std::make_shared<std::vector<Note>>();
        for (const auto& chord : chords) {
            // Works from its arguments alone, so it can run off the main thread. A chord without a
            // shape is skipped and the others still get their notes.
            const auto shapes = shapesForDisplayChord(chord.display, tuning);
            if (shapes.empty()) continue;
            int64_t location = chord.location;
            // The first shape's pitches are spread out like a strum: for a chord at frame 1000
            // they start at 1000, 1000 + kChordNoteStrumFrames, 1000 + 2 * kChordNoteStrumFrames
            // and so on.
            for (auto& pitch : tuning->pitchesForShape(*shapes.front(), offset)) {
                notes->push_back({location, pitch});
                location += kChordNoteStrumFrames;
            }
        }
        // The storage is changed on the main queue only. The document is held weakly until then,
        // so it may be gone by the time the notes are ready.
        mainQueue().async([weak, notes] {
            auto self = weak.lock();
            if (!self || notes->empty()) return;
            std::vector<OrvoNoteEntryPtr> entries;
            for (const auto& note : *notes) {
                auto entry = self->noteEntryStorage_->newNoteEntry();
                entry->setLocation(note.location);
                entry->setPitch(note.pitch);
                entry->setLength(kChordNoteLength);
                entries.push_back(entry);
            }
            // All notes go in with one call, after their location, pitch and length are set, so
            // the storage never holds a half-filled note from here.
            self->noteEntryStorage_->addNoteEntriesFromArray(std::move(entries));
        });
    });
}

} // namespace orvo
