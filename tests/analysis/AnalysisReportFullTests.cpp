// orvo-analysis-report --full: the whole analysis as an opened song runs it,
// the rules that chose tempo and bar, chords and the time of each stage in the JSON; a second run of the same
// file reads the spectrogram, chromagram and waveform caches.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

#include "SongSignals.h"
#include "TempDir.h"
#include "WavWriter.h"
#include "platform/foundation/Json.h"

using namespace orvo;

namespace {

struct ReportOutput {
    std::string out;
    int status = -1;
};

ReportOutput report(const std::string& caches, const std::string& file) {
    const std::string command = "XDG_CACHE_HOME='" + caches + "' '" + ORVO_ANALYSIS_REPORT + "' --full '" + file +
                                "' 2>/dev/null";
    ReportOutput run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    for (int ch; (ch = std::fgetc(pipe)) != EOF;) run.out += char(ch);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(AnalysisReportFullTest, WholeAnalysisWithStageTimesThenFromTheCaches) {
    const test::Song song = test::MakeSong(3, 120, 4, 8, 22050); // C major, 16 s
    test::TempDir dir;
    test::TempDir caches;
    const std::string file = (dir / "song.wav").string();
    ASSERT_TRUE(test::WriteWav(file, song.channels, 22050));

    const std::vector<std::string> stages = {"waveform", "beat_and_key", "spectrogram", "chromagram",
                                             "chord_detection"};
    std::vector<Json> runs;
    for (int i = 0; i < 2; ++i) {
        const ReportOutput run = report(caches.path.string(), file);
        EXPECT_EQ(run.status, 0) << run.out;
        Error error;
        const auto parsed = parseJSON(run.out, &error);
        ASSERT_TRUE(parsed && parsed->is_object()) << run.out;
        runs.push_back(*parsed);
    }
    const Json& cold = runs[0];
    const Json& warm = runs[1];
    EXPECT_EQ(cold["key"], "C major");
    EXPECT_NEAR(cold["tempo_bpm"].get<double>(), 120, 2.4);
    // The rules reach the report through the controller's beat notice.
    EXPECT_EQ(cold["tempo_rule"], "bar tempo");
    EXPECT_EQ(cold["bar_rule"], "eight tatums stand out");
    ASSERT_TRUE(cold["chords"].is_array());
    EXPECT_GT(cold["chords"].size(), 1u);
    EXPECT_EQ(cold["chords"], warm["chords"]);
    EXPECT_EQ(cold["beats_s"], warm["beats_s"]);
    for (const std::string& stage : stages) {
        SCOPED_TRACE(stage);
        ASSERT_TRUE(cold["stages"].contains(stage));
        EXPECT_GE(cold["stages"][stage]["seconds"].get<double>(), 0.0);
        EXPECT_TRUE(cold["stages"][stage]["computed"].get<bool>());
    }
    for (const char* cached : {"waveform", "spectrogram", "chromagram"})
        EXPECT_FALSE(warm["stages"][cached]["computed"].get<bool>()) << cached;
    EXPECT_TRUE(warm["stages"]["beat_and_key"]["computed"].get<bool>()); // no document keeps its results

    const ReportOutput bad = report(caches.path.string(), (dir / "missing.wav").string());
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.out.find("\"error\""), std::string::npos);
}

} // namespace
