/*
 * Builds a MIDI sequence in memory from the storage's entries and writes it to disk in one call at
 * the end. exportToMIDIFileAtURL sets the tempo, reads the key signature once, then fills a track
 * for each option that is set. Notes and chord tones take the same path: beatForFrame turns frames
 * into beats, and addNote hands the result to the track. Trouble with a single entry or the key
 * signature is logged and skipped, while a refused tempo, an empty selection or a failed write
 * ends the export with an Error. The termination count is the one piece of state shared between
 * calls.
 */
#include "formats/midi/MIDIExport.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/foundation/Log.h"
#include "platform/midi/MIDISequence.h"

namespace orvo {
namespace MIDIExport {

namespace {

constexpr uint8_t kChannel = 0;
constexpr uint8_t kVelocity = 127;
constexpr uint8_t kReleaseVelocity = 0;

// A count and not a flag, because exports may overlap: with two writes running it is 2, and the
// first to finish brings it to 1, which still holds termination back.
std::atomic<int> terminationDisableCount{0};

Error exporterError(const std::string& text) {
    return ORVO_ERROR_HERE(OrvoMIDIFileExporterDomain, OrvoMIDIFileExporterErrorCode, text);
}

// A missing key and a value that yields no Boolean both count as not set.
bool optionIsSet(const UserInfo& options, const char* key) {
    const auto it = options.find(key);
    return it != options.end() && it->second.boolean().value_or(false);
}

// The options as a dictionary prints: "{\n    key = value;\n}".
std::string describeOptions(const UserInfo& options) {
    std::string out = "{\n";
    for (const auto& [key, value] : options) {
        std::string text;
        // Booleans are tested ahead of numbers so that a flag prints as 1 or 0 from its own
        // branch. The 32-byte buffer is enough for %.15g, whose longest output, such as
        // -1.23456789012345e-308, takes 22 characters.
        if (const std::string* s = value.string()) {
            text = "\"" + *s + "\"";
        } else if (value.is<bool>()) {
            text = *value.get<bool>() ? "1" : "0";
        } else if (const auto number = value.number()) {
            char buffer[32];
            std::snprintf(buffer, sizeof buffer, "%.15g", *number);
            text = buffer;
        } else {
            text = "<object>";
        }
        out += "    " + key + " = " + text + ";\n";
    }
    return out + "}";
}

// Pairs disableTermination with enableTermination on every path.
struct TerminationGuard {
    TerminationGuard() { disableTermination(); }
    ~TerminationGuard() { enableTermination(); }
    TerminationGuard(const TerminationGuard&) = delete;
    TerminationGuard& operator=(const TerminationGuard&) = delete;
};

struct KeySignature {
    int sharpsOrFlats = 0;
    bool minor = false;
};

// Only the first key entry counts; later key changes do not reach the file. An empty result covers
// both no key entry and one without a tonic chord, and the export goes on in either case.
std::optional<KeySignature> keySignatureOf(const OrvoNoteEntryStorage& storage) {
    const auto keys = storage.keyEntries();
    if (keys.empty()) return std::nullopt;
    const VChordPtr& tonic = keys.front()->tonicChord();
    if (!tonic) {
        ORVO_LOG_ERROR("The first key entry has no tonic chord; the file gets no key signature.");
        return std::nullopt;
    }
    return KeySignature{tonic->midiKeyValue(), tonic->isMinor()};
}

void addKeySignature(midi::MIDITrack& track, const std::optional<KeySignature>& key) {
    if (!key) return;
    Error error;
    if (!track.addKeySignature(0, key->sharpsOrFlats, key->minor, &error))
        ORVO_LOG_ERROR("The key signature is left out: " + error.localizedDescription);
}

// Adds one note, or logs why the file cannot hold it.
void addNote(midi::MIDITrack& track, double beat, uint8_t note, double durationBeats, const std::string& what) {
    Error error;
    if (!track.addNote(beat, kChannel, note, kVelocity, kReleaseVelocity, durationBeats, &error))
        ORVO_LOG_ERROR(what + " is left out: " + error.localizedDescription);
}

// The length goes through the same conversion as the location, which works because beatForFrame is
// a plain scaling without an offset. At 44100 frames a second, location 22050 and length 11025
// give beat 0.5 and duration 0.25.
void addNotes(midi::MIDITrack& track, const OrvoNoteEntryStorage& storage, double sampleRate) {
    for (const OrvoNoteEntryPtr& entry : storage.noteEntries()) {
        const std::string what = "The note entry " + std::to_string(entry->eventId());
        if (!entry->pitch()) {
            ORVO_LOG_ERROR(what + " has no pitch and is left out.");
            continue;
        }
        const double beat = beatForFrame(static_cast<double>(entry->location()), sampleRate);
        const double duration = beatForFrame(static_cast<double>(entry->length()), sampleRate);
        addNote(track, beat, entry->pitch()->midiNote(), duration, what);
    }
}

void addChordTones(midi::MIDITrack& track, const OrvoChordEntry& entry, double beat, double durationBeats) {
    if (!entry.chord()) {
        ORVO_LOG_ERROR("The chord entry " + std::to_string(entry.eventId()) + " has no chord and is left out.");
        return;
    }
    // Each tone is added on its own with the same start and duration, so a tone the track refuses
    // is logged and the others still sound.
    const std::string what = "A tone of the chord entry " + std::to_string(entry.eventId());
    for (const VPitchPtr& pitch : entry.chord()->pitchesAtOctave(OrvoMIDIExportChordOctave))
        addNote(track, beat, pitch->midiNote(), durationBeats, what);
}

// Durations are differences between neighbouring entries, so the chords have to come in order of
// location. Chords at beats 0, 2 and 5 with the last beat at 8 sound for 2, 3 and 3 beats; with
// the last beat at 5.5 the final chord gets the minimum of 1.
void addChords(midi::MIDITrack& track, const OrvoNoteEntryStorage& storage, double sampleRate) {
    const auto chords = storage.chordEntries();
    if (chords.empty()) return;
    // Each chord sounds until the next one.
    for (size_t i = 1; i < chords.size(); ++i) {
        // Pass i writes chord i - 1, so a single chord skips the loop and is handled as the last
        // one below.
        const double start = beatForFrame(static_cast<double>(chords[i - 1]->location()), sampleRate);
        const double end = beatForFrame(static_cast<double>(chords[i]->location()), sampleRate);
        addChordTones(track, *chords[i - 1], start, end - start);
    }
    // The last one until the last beat, and for at least one beat when the
    // song has no beat after it.
    const OrvoChordEntry& last = *chords.back();
    const double start = beatForFrame(static_cast<double>(last.location()), sampleRate);
    double duration = OrvoMIDIExportMinimumLastChordBeats;
    const auto beats = storage.beatEntries();
    if (!beats.empty()) {
        const double lastBeat = beatForFrame(static_cast<double>(beats.back()->location()), sampleRate);
        // The difference is negative when the last beat lies before the chord; max then keeps the
        // minimum.
        duration = std::max(duration, lastBeat - start);
    }
    addChordTones(track, last, start, duration);
}

} // namespace

double beatForFrame(double frame, double sampleRate) {
    // The test also turns away NaN and infinity, so the division below has a positive, finite
    // divisor.
    const double rate = std::isfinite(sampleRate) && sampleRate > 0 ? sampleRate : OrvoMIDIExportFallbackSampleRate;
    // 60 beats a minute: a beat is a second.
    return frame / rate * (OrvoMIDIExportBeatsPerMinute / 60.0);
}

bool exportToMIDIFileAtURL(const OrvoNoteEntryStorage& storage, const std::filesystem::path& url,
                           const UserInfo& options, double sampleRate, Error* error) {
    midi::MIDISequence sequence(OrvoMIDIExportResolution);
    Error tempoError;
    if (!sequence.tempoTrack().addTempo(0, OrvoMIDIExportBeatsPerMinute, &tempoError))
        return fail(error, exporterError("Could not get tempo track."));

    const std::optional<KeySignature> key = keySignatureOf(storage);

    if (optionIsSet(options, OrvoMIDIExportNotesOptionKey)) {
        midi::MIDITrack& notes = sequence.newTrack();
        addKeySignature(notes, key);
        addNotes(notes, storage, sampleRate);
    }
    if (optionIsSet(options, OrvoMIDIExportChordsOptionKey)) {
        midi::MIDITrack& chords = sequence.newTrack();
        addKeySignature(chords, key);
        addChords(chords, storage, sampleRate);
    }

    // An option that is set makes a track even when the storage has no entries for it, so this is
    // reached only when neither option is set.
    if (sequence.trackCount() == 0) {
        const std::string text =
            "At least 1 MIDI track *MUST* be specified for export! current options: " + describeOptions(options);
        ORVO_LOG_ERROR(text);
        return fail(error, exporterError(text));
    }

    Error writeError;
    bool written = false;
    {
        // The guard's block ends right after the write, so termination is allowed again before the
        // error is put together.
        TerminationGuard guard;
        written = sequence.writeToFile(url, &writeError);
    }
    if (!written) {
        Error e = exporterError("Could not create music sequence output file.");
        // The writer's userInfo is taken over first and the description added after it; the other
        // order would lose the added key.
        e.userInfo = writeError.userInfo;
        e.userInfo["underlyingError"] = writeError.description();
        return fail(error, std::move(e));
    }
    return true;
}

void disableTermination() { terminationDisableCount.fetch_add(1, std::memory_order_acq_rel); }
void enableTermination() { terminationDisableCount.fetch_sub(1, std::memory_order_acq_rel); }
bool terminationDisabled() { return terminationDisableCount.load(std::memory_order_acquire) > 0; }

} // namespace MIDIExport
} // namespace orvo
