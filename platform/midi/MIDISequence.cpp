/*
 * Collects tempo, key signature and note events as ticks and serialises them into the bytes of a
 * MIDI file. The add methods check their arguments before storing anything, so a failed call
 * leaves the track unchanged. Events gather in events_ in call order; sortedEvents() orders a
 * copy, chunk() turns that into delta times and bytes, and fileData() joins the chunks behind the
 * file header for writeToFile().
 */
#include "platform/midi/MIDISequence.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/foundation/FileWrapper.h"
#include "platform/foundation/Precondition.h"

namespace orvo::midi {

namespace {

constexpr uint8_t kMetaTempo = 0x51;
constexpr uint8_t kMetaKeySignature = 0x59;
constexpr uint8_t kMetaEndOfTrack = 0x2F;
constexpr uint32_t kMaxMicrosecondsPerBeat = 0xFFFFFF;

Error rangeError(const std::string& what) {
    return ORVO_ERROR_HERE(kMIDIFileErrorDomain, kMIDIFileEventOutOfRangeError, what);
}

// Writes the low `bytes` bytes of value, highest first, and drops anything above them: 500000
// (0x07A120) in 3 bytes gives 07 A1 20.
void appendBigEndian(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

int kindOrder(const MIDITrackEvent& e) {
    switch (e.kind) {
    case MIDITrackEvent::Kind::Meta: return 0;
    // A note from tick 0 to 480 sorts its end (1) before a new note-on at 480 (2), so a repeated
    // pitch is not cut off by the earlier note's end. A note that starts and ends at 480 gets 3,
    // or its end would precede its own start.
    case MIDITrackEvent::Kind::NoteOff: return e.onTick < e.tick ? 1 : 3;
    case MIDITrackEvent::Kind::NoteOn: return 2;
    }
    return 0;
}

} // namespace

void appendVariableLengthQuantity(std::vector<uint8_t>& out, uint32_t value) {
    ORVO_PRECONDITION(value <= kMaxMIDITick);
    // Four groups of 7 bits hold the 28 bits of kMaxMIDITick, hence the precondition. Groups are
    // collected lowest first and written in reverse: 480 splits into 0x60 and 0x03 and comes out
    // as 83 60. The do loop runs once even for 0, which gives the single byte 00.
    uint8_t groups[4];
    int n = 0;
    do {
        groups[n++] = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (n > 1) out.push_back(static_cast<uint8_t>(groups[--n] | 0x80));
    out.push_back(groups[0]);
}

// ---- MIDITrack ----

bool MIDITrack::tickForBeat(double beat, uint32_t* tick, Error* error) const {
    if (!std::isfinite(beat) || beat < 0.0)
        return fail(error, rangeError("The event time " + std::to_string(beat) + " is not a beat at or after 0."));
    const double ticks = std::round(beat * resolution_);
    // The limit is tested on the double, since converting one too large for uint32_t is undefined.
    if (ticks > static_cast<double>(kMaxMIDITick))
        return fail(error, rangeError("The event time " + std::to_string(beat) + " lies beyond the last tick a MIDI file can hold."));
    *tick = static_cast<uint32_t>(ticks);
    return true;
}

void MIDITrack::addMeta(uint32_t tick, uint8_t type, std::vector<uint8_t> data) {
    MIDITrackEvent e;
    e.tick = tick;
    e.kind = MIDITrackEvent::Kind::Meta;
    e.status = type;
    e.data = std::move(data);
    e.serial = events_.size();
    events_.push_back(std::move(e));
}

bool MIDITrack::addTempo(double beat, double beatsPerMinute, Error* error) {
    uint32_t tick = 0;
    if (!tickForBeat(beat, &tick, error)) return false;
    // A tempo that is zero, negative or not finite becomes 0 and fails the range check below. 120
    // beats a minute gives 500000; the slowest that fits three bytes is about 3.58.
    const double micros = std::isfinite(beatsPerMinute) && beatsPerMinute > 0.0 ? std::round(60e6 / beatsPerMinute) : 0.0;
    if (!(micros >= 1.0 && micros <= kMaxMicrosecondsPerBeat))
        return fail(error, rangeError("The tempo " + std::to_string(beatsPerMinute) + " beats a minute cannot be written."));
    std::vector<uint8_t> data;
    appendBigEndian(data, static_cast<uint32_t>(micros), 3);
    addMeta(tick, kMetaTempo, std::move(data));
    return true;
}

bool MIDITrack::addKeySignature(double beat, int sharpsOrFlats, bool minor, Error* error) {
    uint32_t tick = 0;
    if (!tickForBeat(beat, &tick, error)) return false;
    if (sharpsOrFlats < -7 || sharpsOrFlats > 7)
        return fail(error, rangeError("A key signature of " + std::to_string(sharpsOrFlats) + " sharps cannot be written."));
    // Flats are stored as a two's complement byte, so -3 becomes 0xFD.
    addMeta(tick, kMetaKeySignature,
            {static_cast<uint8_t>(static_cast<int8_t>(sharpsOrFlats)), static_cast<uint8_t>(minor ? 1 : 0)});
    return true;
}

bool MIDITrack::addNote(double beat, uint8_t channel, uint8_t note, uint8_t velocity, uint8_t releaseVelocity,
                        double durationBeats, Error* error) {
    if (channel > 15 || note > 127 || velocity > 127 || releaseVelocity > 127)
        return fail(error, rangeError("A note with channel " + std::to_string(channel) + ", number " + std::to_string(note) +
                                      " or velocity " + std::to_string(velocity) + "/" + std::to_string(releaseVelocity) +
                                      " cannot be written."));
    // std::max(0.0, NaN) returns 0.0, so without this test a NaN would pass as a zero-length note.
    // Positive infinity is caught by tickForBeat() instead.
    if (std::isnan(durationBeats)) return fail(error, rangeError("A note without a duration cannot be written."));
    uint32_t onTick = 0, offTick = 0;
    if (!tickForBeat(beat, &onTick, error)) return false;
    if (!tickForBeat(beat + std::max(0.0, durationBeats), &offTick, error)) return false;
    // Rounding both ends separately may not move the end before the start.
    offTick = std::max(offTick, onTick);

    MIDITrackEvent on;
    on.tick = onTick;
    on.kind = MIDITrackEvent::Kind::NoteOn;
    on.status = static_cast<uint8_t>(0x90 | channel);
    on.data = {note, std::max<uint8_t>(velocity, 1)};
    on.serial = events_.size();
    events_.push_back(std::move(on));

    MIDITrackEvent off;
    off.tick = offTick;
    off.kind = MIDITrackEvent::Kind::NoteOff;
    off.status = static_cast<uint8_t>(0x80 | channel);
    off.data = {note, releaseVelocity};
    off.onTick = onTick;
    off.serial = events_.size();
    events_.push_back(std::move(off));
    return true;
}

std::vector<MIDITrackEvent> MIDITrack::sortedEvents() const {
    std::vector<MIDITrackEvent> sorted = events_;
    std::sort(sorted.begin(), sorted.end(), [](const MIDITrackEvent& a, const MIDITrackEvent& b) {
        if (a.tick != b.tick) return a.tick < b.tick;
        const int ka = kindOrder(a), kb = kindOrder(b);
        if (ka != kb) return ka < kb;
        return a.serial < b.serial;
    });
    return sorted;
}

std::vector<uint8_t> MIDITrack::chunk() const {
    std::vector<uint8_t> body;
    body.reserve(events_.size() * 5 + 4);
    uint32_t lastTick = 0;
    for (const MIDITrackEvent& e : sortedEvents()) {
        // Sorting keeps the difference from going below zero, and no tick exceeds kMaxMIDITick, so
        // the precondition of the quantity holds.
        appendVariableLengthQuantity(body, e.tick - lastTick);
        lastTick = e.tick;
        if (e.kind == MIDITrackEvent::Kind::Meta) {
            body.push_back(0xFF);
            body.push_back(e.status);
            appendVariableLengthQuantity(body, static_cast<uint32_t>(e.data.size()));
        } else {
            body.push_back(e.status);
        }
        body.insert(body.end(), e.data.begin(), e.data.end());
    }
    // End of track at the last event's tick.
    body.push_back(0x00);
    body.push_back(0xFF);
    body.push_back(kMetaEndOfTrack);
    body.push_back(0x00);

    std::vector<uint8_t> out = {'M', 'T', 'r', 'k'};
    // The length is known only once the body is complete and includes the four end-of-track bytes,
    // so an empty track has length 4.
    appendBigEndian(out, static_cast<uint32_t>(body.size()), 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// ---- MIDISequence ----

MIDISequence::MIDISequence(uint16_t resolution) : resolution_(resolution), tempoTrack_(resolution) {
    // The top bit of the header's 16-bit division must stay clear, as a set bit marks SMPTE time
    // instead of ticks a beat.
    ORVO_PRECONDITION(resolution >= 1 && resolution <= 0x7FFF);
}

MIDITrack& MIDISequence::newTrack() {
    // The header counts tracks in 16 bits, the tempo track included.
    ORVO_PRECONDITION(tracks_.size() + 1 < 0xFFFF);
    // Holding tracks by pointer keeps returned references valid when the vector grows; plain new
    // is used because make_unique cannot reach the private constructor.
    tracks_.push_back(std::unique_ptr<MIDITrack>(new MIDITrack(resolution_)));
    return *tracks_.back();
}

std::vector<uint8_t> MIDISequence::fileData() const {
    std::vector<uint8_t> out = {'M', 'T', 'h', 'd'};
    // 6 is the length of the header's data: three 16-bit fields for format, track count and
    // resolution.
    appendBigEndian(out, 6, 4);
    appendBigEndian(out, 1, 2); // format 1: simultaneous tracks
    appendBigEndian(out, static_cast<uint32_t>(tracks_.size() + 1), 2);
    appendBigEndian(out, resolution_, 2);
    const std::vector<uint8_t> tempo = tempoTrack_.chunk();
    out.insert(out.end(), tempo.begin(), tempo.end());
    for (const auto& track : tracks_) {
        const std::vector<uint8_t> chunk = track->chunk();
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    return out;
}

bool MIDISequence::writeToFile(const std::filesystem::path& path, Error* error) const {
    const std::vector<uint8_t> data = fileData();
    Error writeError;
    if (!writeFileAtomically(path, data.data(), data.size(), &writeError)) {
        Error e = ORVO_ERROR_HERE(kMIDIFileErrorDomain, kMIDIFileWriteError, writeError.localizedDescription);
        // The write error's userInfo is copied first, so the two keys set next win over entries of
        // the same name.
        e.userInfo = writeError.userInfo;
        e.userInfo["path"] = path.string();
        e.userInfo["underlyingError"] = writeError.description();
        return fail(error, std::move(e));
    }
    return true;
}

} // namespace orvo::midi
