// The analysis report: runs the beat-and-key detection operation on one
// audio file the way the application does (on a serial operation queue,
// results taken from new storage entries) and describes the outcome as one
// JSON object:
//   {"file", "key", "standard_pitch_hz", "tempo_bpm", "beats_per_bar",
//    "tempo_rule", "bar_rule", "beats_s", "tatums_s", "downbeats_s", "chords",
//    "seconds"}
// where tempo_rule and bar_rule name the beat engine's rules that chose the
// tempo and the bar (nameOf in engines/beat/TempoChoice.h, BarChoice.h),
// tatums_s is the tracker's whole grid (two or more per beat), beats_s the
// tatums that fall on the beats of tempo_bpm and downbeats_s those that start
// a bar.
// or {"file", "error"} when the file cannot be analysed. Missing results are
// null. Shared by the orvo-analysis-report program and the benchmark.
//
// The full analysis (analyseFileFull, `--full`) runs the analysis controller
// as an opened song does: waveform, beat and key, spectrogram, chromagram and
// chord detection, with the per-song caches of the user caches folder (the
// song's cache name comes from its absolute path, so a second run reads them).
// Its object has the same fields, "chords" from the controller's chord
// detector, and "stages": {"waveform", "beat_and_key", "spectrogram",
// "chromagram", "chord_detection"}, each {"seconds", "computed"} (false: read
// from a cache or skipped), before "seconds" (the whole analysis, wall time).
// Main thread only: it drives the main queue until the analysis ends.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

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

// Indices of the tatums (seconds, ascending) that are beats at the tempo:
// every n-th, n = the tempo's beat period over the median tatum spacing
// rounded (at least 1), counted from the first downbeat's phase (from the
// first tatum without downbeats). All tatums when the tempo is unknown.
std::vector<size_t> beatIndices(const std::vector<double>& tatums, const std::vector<size_t>& downbeats,
                                double tempoBpm);

FileReport analyseFile(const std::string& path);

struct FullAnalysisOptions {
    int threads = 0;         // spectrogram and chromagram workers; 0: the processor count
    std::string cacheName;   // the song's cache name; empty: from its absolute path
    bool cpuSpectrogram = false; // the multirate CPU path only (no OpenCL)
};
FileReport analyseFileFull(const std::string& path, const FullAnalysisOptions& options = {});
// The object as one line of UTF-8 text.
std::string line(const FileReport& report);

// "Eb:min", "C:maj7", "F#:sus4", "A:maj/3": the root as spelled, the
// quality in the common chord-label form, a bass as its degree.
std::string chordLabel(const VChord& chord);

// "Eb minor", "A major": the tonic as written, capitalised, and the mode.
std::string keyName(const VChord& tonicChord);

} // namespace orvo::report
