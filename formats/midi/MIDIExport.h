// MIDIExport: the note-entry storage's notes and chords as a standard MIDI file.
//
// The file is format 1 at 480 ticks a beat: a tempo track (60 beats a minute
// at beat 0, so one beat is one second of the song), then a notes track when
// "exportNotes" is YES, then a chords track when "exportChords" is YES. Each
// written track starts with the key signature of the storage's first key
// entry when there is one. Notes keep their location and length; a chord
// sounds its tones at octave 4 (bass first) from its location to the next
// chord, the last chord to the last beat entry and for at least one beat.
//
// Frames become seconds with the song's own sample rate; 44,100 frames a
// second is used only when the caller has no rate (0 or not finite).
// Entries the file format cannot hold (a negative location, a missing pitch
// or chord, a time past the file's last tick) are left out and logged.
//
// Synchronous on the caller's thread (the document's main thread); the
// storage's snapshots may be read from any thread. The file is written to a
// temporary sibling and renamed over the destination, so an existing file is
// replaced whole or left as it was. No Qt.
#pragma once

#include <filesystem>

#include "model/OrvoNoteEntryStorage.h"
#include "platform/foundation/AnyValue.h"
#include "platform/foundation/Error.h"

namespace orvo {

inline constexpr const char* OrvoMIDIFileExporterDomain = "OrvoMIDIFileExporterDomain";
inline constexpr long OrvoMIDIFileExporterErrorCode = -1;

// Options keys (Boolean numbers; a missing key counts as NO).
inline constexpr const char* OrvoMIDIExportNotesOptionKey = "exportNotes";
inline constexpr const char* OrvoMIDIExportChordsOptionKey = "exportChords";

// Frames a second when the song's own rate is not known.
inline constexpr double OrvoMIDIExportFallbackSampleRate = 44100.0;
// Ticks a beat of the written file.
inline constexpr uint16_t OrvoMIDIExportResolution = 480;
// The sequence's tempo: one beat a second.
inline constexpr double OrvoMIDIExportBeatsPerMinute = 60.0;
// Octave of the chord tones and the shortest sound of the last chord (beats).
inline constexpr int8_t OrvoMIDIExportChordOctave = 4;
inline constexpr double OrvoMIDIExportMinimumLastChordBeats = 1.0;

namespace MIDIExport {

// Writes the file at url. sampleRate is the song file's frames a second
// (0 = unknown, see above). False and *error (domain
// "OrvoMIDIFileExporterDomain", code -1) when neither option is YES
// ("At least 1 MIDI track *MUST* be specified for export! current options:
// …", nothing written) or when the file cannot be written ("Could not create
// music sequence output file.", the file system's error under userInfo
// "underlyingError").
bool exportToMIDIFileAtURL(const OrvoNoteEntryStorage& storage, const std::filesystem::path& url,
                           const UserInfo& options, double sampleRate, Error* error = nullptr);

// The beat of a frame at the given rate (the fallback for an unusable rate).
double beatForFrame(double frame, double sampleRate);

// Counted, process-wide switch around a file write that must not be cut
// short; a quit path may ask terminationDisabled() before it ends the
// process without waiting. Every disable is paired with an enable.
void disableTermination();
void enableTermination();
bool terminationDisabled();

} // namespace MIDIExport

} // namespace orvo
