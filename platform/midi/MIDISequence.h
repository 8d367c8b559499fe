// MIDISequence: a small music sequence that is written as a standard MIDI file.
//
// A sequence holds a tempo track and any number of event tracks. Times are
// given in beats (quarter notes) and turned into ticks at the sequence's
// resolution (480 ticks a beat unless told otherwise) when an event is added,
// so what a track holds is exactly what the file will hold. The file is
// format 1: the tempo track first, then the event tracks in the order they
// were made; each track is sorted by tick and ends with an end-of-track meta
// event. Notes are stored as note-on/note-off pairs; no running status is
// written, so every event is complete in itself.
//
// Writing goes through a temporary sibling of the destination that is then
// renamed over it, so an existing file is replaced whole or not at all.
//
// Not thread-safe: one thread builds and writes a sequence. Plain C++, no Qt.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/foundation/Error.h"

namespace orvo::midi {

inline constexpr const char* kMIDIFileErrorDomain = "OrvoMIDIFileErrorDomain";
enum MIDIFileErrorCode : long {
    kMIDIFileEventOutOfRangeError = 1, // a time or value the file format cannot hold
    kMIDIFileWriteError = 2,           // the file could not be written
};

// Ticks a beat when a sequence is made without a resolution.
inline constexpr uint16_t kDefaultMIDIResolution = 480;
// The largest tick any event may have: a delta time is at most four bytes of
// seven bits, and no delta in a track can exceed the largest tick.
inline constexpr uint32_t kMaxMIDITick = 0x0FFFFFFF;

// One event of a track, in file form.
struct MIDITrackEvent {
    enum class Kind : uint8_t { Meta, NoteOff, NoteOn };
    uint32_t tick = 0;
    Kind kind = Kind::Meta;
    // Meta: the meta type. Notes: the status byte (0x80/0x90 | channel).
    uint8_t status = 0;
    // Notes: {note, velocity}. Meta: the event's data.
    std::vector<uint8_t> data;
    // For a note-off: the tick of its note-on (orders zero-length notes).
    uint32_t onTick = 0;
    // Order of addition, keeps equal events in the order they were added.
    uint64_t serial = 0;
};

class MIDITrack {
public:
    // Meta event "set tempo" (FF 51 03): microseconds a beat = 60e6 / bpm,
    // rounded. bpm must be finite and give 1 … 0xFFFFFF microseconds.
    bool addTempo(double beat, double beatsPerMinute, Error* error = nullptr);
    // Meta event "key signature" (FF 59 02 sf mi): sharpsOrFlats -7 … 7
    // (negative = flats), minor 1 or major 0.
    bool addKeySignature(double beat, int sharpsOrFlats, bool minor, Error* error = nullptr);
    // A note-on at beat and its note-off at beat + durationBeats (a negative
    // duration counts as 0). channel 0 … 15, note and velocities 0 … 127.
    // A note-on velocity of 0 would read as a note-off, so it is written as 1.
    bool addNote(double beat, uint8_t channel, uint8_t note, uint8_t velocity, uint8_t releaseVelocity,
                 double durationBeats, Error* error = nullptr);

    // The events sorted for the file: by tick; at one tick meta events first,
    // then note-offs of notes begun earlier, note-ons, and last the note-offs
    // of notes that begin and end at this tick; otherwise in order of addition.
    std::vector<MIDITrackEvent> sortedEvents() const;
    size_t eventCount() const { return events_.size(); }
    uint16_t resolution() const { return resolution_; }

    // The MTrk chunk (header, events, end of track).
    std::vector<uint8_t> chunk() const;

private:
    friend class MIDISequence;
    explicit MIDITrack(uint16_t resolution) : resolution_(resolution) {}
    // The tick of a beat; false and *error when it is not finite, negative
    // or past kMaxMIDITick.
    bool tickForBeat(double beat, uint32_t* tick, Error* error) const;
    void addMeta(uint32_t tick, uint8_t type, std::vector<uint8_t> data);

    uint16_t resolution_;
    std::vector<MIDITrackEvent> events_;
};

class MIDISequence {
public:
    // resolution: ticks a beat, 1 … 0x7FFF.
    explicit MIDISequence(uint16_t resolution = kDefaultMIDIResolution);

    uint16_t resolution() const { return resolution_; }
    MIDITrack& tempoTrack() { return tempoTrack_; }
    const MIDITrack& tempoTrack() const { return tempoTrack_; }
    // A new empty event track after the existing ones. The reference stays
    // valid for the sequence's life. At most 65,534 event tracks.
    MIDITrack& newTrack();
    // Event tracks, the tempo track not counted.
    size_t trackCount() const { return tracks_.size(); }
    MIDITrack& trackAt(size_t index) { return *tracks_.at(index); }

    // The whole file: MThd (format 1, tracks + 1, resolution), then the
    // tempo track and the event tracks.
    std::vector<uint8_t> fileData() const;
    // Writes fileData() to path, replacing an existing file atomically.
    bool writeToFile(const std::filesystem::path& path, Error* error = nullptr) const;

private:
    uint16_t resolution_;
    MIDITrack tempoTrack_;
    std::vector<std::unique_ptr<MIDITrack>> tracks_;
};

// Appends value as a variable-length quantity (7 bits a byte, high bit set on
// all but the last). value must be at most kMaxMIDITick.
void appendVariableLengthQuantity(std::vector<uint8_t>& out, uint32_t value);

} // namespace orvo::midi
