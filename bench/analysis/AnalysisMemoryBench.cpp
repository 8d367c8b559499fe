// Peak resident memory of a whole analysis, as the analysis controller runs
// it, against its budgets. For each song length (44.1 kHz stereo 16-bit WAV,
// a chord progression over a click track, written here block by block) a
// fresh process analyses the song with empty caches (first analysis), and a
// second fresh process opens it again with the caches the first one wrote
// (reopen). Each process reports its peak resident set (VmHWM, from its
// start) and wall time.
//
// Budgets (MiB, 2^20 bytes, as the kernel's kB / 1024): 4 minutes first
// 200; 30 minutes first 450, reopen 300; 60 minutes first 600. Other figures
// are printed without a budget.
//
// Usage: bench_analysis_memory [MINUTES...]   (default: 4 30 60)
//        bench_analysis_memory --write-song MINUTES FILE   (only writes the song, to time
//        or measure other programs on it)
// The program exits non-zero when a figure is over its budget.
#include "analysis/AnalysisController.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

using namespace orvo;
using namespace orvo::analysis;
namespace fs = std::filesystem;

namespace {

constexpr int kRate = 44100;

// A song of `minutes`: four chords (two bars each at 120 BPM) of three sine
// partials per note, a decaying click on every beat. Written in blocks, so
// the writer never holds the song.
void writeSong(const fs::path& path, int minutes) {
    const uint64_t frames = uint64_t(minutes) * 60 * kRate;
    const uint32_t dataBytes = uint32_t(frames * 4);
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + dataBytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(2);
    u32(kRate);
    u32(kRate * 4);
    u16(4);
    u16(16);
    out.write("data", 4);
    u32(dataBytes);

    const double chords[4][3] = {{261.63, 329.63, 392.0}, {220.0, 261.63, 329.63},
                                 {174.61, 220.0, 261.63}, {196.0, 246.94, 293.66}};
    const uint64_t beat = kRate / 2, chordLength = 8 * beat;
    std::vector<int16_t> block(2 * 65536);
    for (uint64_t start = 0; start < frames; start += 65536) {
        const uint64_t n = std::min<uint64_t>(65536, frames - start);
        for (uint64_t i = 0; i < n; ++i) {
            const uint64_t t = start + i;
            const auto& chord = chords[(t / chordLength) % 4];
            const double s = double(t) / kRate;
            double x = 0;
            for (double f : chord) x += 0.08 * std::sin(2 * M_PI * f * s) + 0.03 * std::sin(4 * M_PI * f * s);
            const double sinceBeat = double(t % beat) / kRate;
            x += 0.4 * std::exp(-sinceBeat * 60) * std::sin(2 * M_PI * 90 * sinceBeat);
            const auto v = int16_t(std::lrint(std::clamp(x, -1.0, 1.0) * 32000));
            block[2 * i] = v;
            block[2 * i + 1] = int16_t(v * 3 / 4);
        }
        out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(n * 4));
    }
}

long peakResidentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// In the child: one analysis to its finished notice; prints "<peak kB> <seconds> <computed stages>".
int analyse(const std::string& song, const std::string& caches) {
    setenv("XDG_CACHE_HOME", caches.c_str(), 1);
    auto controller =
        OrvoMusicInformationRetrievalController::initWithAudioFileURL(song, "memory-bench", OrvoNoteEntryStorage::create());
    bool finished = false;
    auto token = NotificationCenter::defaultCenter().addObserver(
        kOrvoMusicInformationRetrievalDidFinishProcessingNotification, controller,
        [&](const Notification&) { finished = true; });
    const auto start = std::chrono::steady_clock::now();
    if (!controller->beginProcessing()) return 2;
    mainQueue().runUntil([&] { return finished; }, secondsInterval(3600));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    mainQueue().runUntilIdle();
    int computed = 0;
    for (const auto& stage : controller->stageTimes()) computed += stage.computed ? 1 : 0;
    std::printf("%ld %.3f %d\n", peakResidentKilobytes(), seconds, computed);
    return finished ? 0 : 3;
}

struct Figure {
    double megabytes = -1;
    double seconds = 0;
    int computed = 0;
};

Figure runChild(const char* self, const fs::path& song, const fs::path& caches) {
    const std::string command = std::string(self) + " --analyse '" + song.string() + "' '" + caches.string() + "'";
    Figure figure;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return figure;
    long kilobytes = -1;
    if (std::fscanf(pipe, "%ld %lf %d", &kilobytes, &figure.seconds, &figure.computed) == 3)
        figure.megabytes = double(kilobytes) / 1024.0;
    ::pclose(pipe);
    return figure;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--analyse") == 0) return analyse(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "--write-song") == 0) {
        writeSong(argv[3], std::atoi(argv[2]));
        return 0;
    }

    std::vector<int> lengths;
    for (int i = 1; i < argc; ++i) lengths.push_back(std::atoi(argv[i]));
    if (lengths.empty()) lengths = {4, 30, 60};
    const std::map<std::pair<int, bool>, double> budgets = {
        {{4, false}, 200}, {{30, false}, 450}, {{30, true}, 300}, {{60, false}, 600}};

    std::string pattern = (fs::temp_directory_path() / "orvo-memory-bench-XXXXXX").string();
    const fs::path folder = ::mkdtemp(pattern.data());
    int status = 0;
    for (int minutes : lengths) {
        const fs::path song = folder / (std::to_string(minutes) + "min.wav");
        const fs::path caches = folder / ("caches-" + std::to_string(minutes));
        writeSong(song, minutes);
        fs::create_directories(caches);
        for (bool reopen : {false, true}) {
            const Figure f = runChild(argv[0], song, caches);
            const auto budget = budgets.find({minutes, reopen});
            const bool over = f.megabytes < 0 || (budget != budgets.end() && f.megabytes > budget->second);
            std::printf("%2d min %-6s peak %7.1f MiB", minutes, reopen ? "reopen" : "first", f.megabytes);
            if (budget != budgets.end()) std::printf(" (budget %4.0f MiB)", budget->second);
            else std::printf("                   ");
            std::printf("  %7.2f s, %d stages computed%s\n", f.seconds, f.computed, over ? "  OVER" : "");
            std::fflush(stdout);
            if (over) status = 1;
        }
        fs::remove_all(caches);
        fs::remove(song);
    }
    fs::remove_all(folder);
    return status;
}
