// orvo-analysis-report FILE...
// Analyses each file as the application does (beat-and-key detection) and
// prints one JSON object per file, one per line, in the order given. Exit
// status 0 when every file was analysed, 1 when any failed, 2 for usage.
#include <cstdio>
#include <string>

#include "AnalysisReport.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: orvo-analysis-report FILE...\n"
                             "Prints one JSON object per file: key, standard pitch, tempo, beats per bar,\n"
                             "beats and downbeats in seconds, and the seconds decoding and analysis took.\n");
        return 2;
    }
    bool anyFailed = false;
    for (int i = 1; i < argc; ++i) {
        const orvo::report::FileReport report = orvo::report::analyseFile(argv[i]);
        anyFailed = anyFailed || report.failed;
        std::printf("%s\n", orvo::report::line(report).c_str());
        std::fflush(stdout);
    }
    return anyFailed ? 1 : 0;
}
