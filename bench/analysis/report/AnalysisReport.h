// The analysis report: runs the beat-and-key detection operation on one
// audio file the way the application does (on a serial operation queue,
// results taken from new storage entries) and describes the outcome as one
// JSON object:
//   {"file", "key", "standard_pitch_hz", "tempo_bpm", "beats_per_bar",
//    "beats_s", "downbeats_s", "chords", "seconds"}
// or {"file", "error"} when the file cannot be analysed. Missing results are
// null. Shared by the orvo-analysis-report program and the benchmark.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace orvo {
class VChord;
}

namespace orvo::report {

// Keys stay in the order written.
using ReportJson = nlohmann::ordered_json;

struct FileReport {
    ReportJson object;          // the line to print
    bool failed = false;  // object is {"file", "error"}
    double seconds = 0;   // decoding plus analysis, wall time
};

FileReport analyseFile(const std::string& path);
// The object as one line of UTF-8 text.
std::string line(const FileReport& report);

// "Eb:min", "C:maj7", "F#:sus4", "A:maj/3": the root as spelled, the
// quality in the common chord-label form, a bass as its degree.
std::string chordLabel(const VChord& chord);

// "Eb minor", "A major": the tonic as written, capitalised, and the mode.
std::string keyName(const VChord& tonicChord);

} // namespace orvo::report
