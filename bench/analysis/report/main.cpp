// orvo-analysis-report [--full] FILE...
// Analyses each file as the application does and prints one JSON object per
// file, one per line, in the order given: by default the beat-and-key
// detection and the chords; with --full the whole analysis as an opened song
// runs it (the analysis controller, its caches included) with the time of
// each stage. Exit status 0 when every file was analysed, 1 when any failed,
// 2 for usage.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "AnalysisReport.h"

int main(int argc, char** argv) {
    bool full = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--full") == 0) full = true;
        else files.emplace_back(argv[i]);
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: orvo-analysis-report [--full] FILE...\n"
                             "Prints one JSON object per file: key, standard pitch, tempo, beats per bar,\n"
                             "the rules that chose the tempo and the bar, beats and downbeats in seconds,\n"
                             "chords, and the seconds the analysis took.\n"
                             "--full runs the whole analysis as an opened song does (waveform, beats and key,\n"
                             "spectrogram, chromagram, chords; the per-song caches are read and written) and\n"
                             "adds the seconds of each stage.\n");
        return 2;
    }
    bool anyFailed = false;
    for (const std::string& file : files) {
        const orvo::report::FileReport report =
            full ? orvo::report::analyseFileFull(file) : orvo::report::analyseFile(file);
        anyFailed = anyFailed || report.failed;
        std::printf("%s\n", orvo::report::line(report).c_str());
        std::fflush(stdout);
    }
    return anyFailed ? 1 : 0;
}
