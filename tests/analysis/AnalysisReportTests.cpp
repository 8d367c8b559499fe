// The orvo-analysis-report program on one generated song written in every
// file type the application reads (wav, aif, aifc, m4a as AAC and Apple
// Lossless, mp3), plus a file that is not audio: one JSON line per file in
// order, the song's key, tuning, tempo, meter, the rules that chose tempo
// and meter, and beats in each, an error object for the bad file and a
// non-zero exit status at the end; the rules of songs that different rules
// decide, and their debug lines; and the choice of the beats at the tempo
// among the tracker's tatums.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "AnalysisReport.h"
#include "SongSignals.h"
#include "audio_TestPattern.h"
#include "platform/foundation/Json.h"

using namespace orvo;

namespace {

constexpr int kRate = 44100;
constexpr double kBpm = 120.0;

struct ReportRun {
    std::vector<std::string> lines;
    int status = -1;
};

// Runs the program on the files; its log lines go to `logFile` (discarded
// when empty) and `environment` ("NAME=value ...") precedes the command.
ReportRun runReport(const std::vector<std::string>& files, const std::string& logFile = "",
                    const std::string& environment = "") {
    std::string command = environment + " '" + ORVO_ANALYSIS_REPORT + "'";
    for (const auto& f : files) command += " '" + f + "'";
    command += logFile.empty() ? " 2>/dev/null" : " 2>'" + logFile + "'";
    ReportRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    std::string current;
    for (int ch; (ch = std::fgetc(pipe)) != EOF;) {
        if (ch == '\n') {
            run.lines.push_back(current);
            current.clear();
        } else {
            current += char(ch);
        }
    }
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(AnalysisReportTest, ReportsEverySupportedFileTypeAndFailsForABadFile) {
    const test::Song song = test::MakeSong(3, kBpm, 4, 14, kRate);  // C major, 28 s
    test::TempDir dir;
    struct Type {
        std::string name;
        uint32_t fileType;
        AudioStreamBasicDescription format;
    };
    const std::vector<Type> types = {
        {"song.wav", kAudioFileWAVEType, test::pcmFormat(kRate, 2, 16, false)},
        {"song.aif", kAudioFileAIFFType, test::pcmFormat(kRate, 2, 16, false)},
        {"song.aifc", kAudioFileAIFCType, test::pcmFormat(kRate, 2, 32, true)},
        {"song.m4a", kAudioFileM4AType, test::codedFormat(kAudioFormatMPEG4AAC, kRate, 2)},
        {"lossless.m4a", kAudioFileM4AType, test::codedFormat(kAudioFormatAppleLossless, kRate, 2)},
        {"song.mp3", kAudioFileMP3Type, test::codedFormat(kAudioFormatMPEGLayer3, kRate, 2)},
    };
    std::vector<std::string> files;
    for (const Type& t : types) {
        std::string why;
        files.push_back(dir.file(t.name));
        ASSERT_TRUE(test::writeFile(files.back(), t.fileType, t.format, song.channels, kRate, &why)) << why;
    }
    const std::string bad = dir.file("notes.wav");
    std::ofstream(bad) << "not a sound file";
    files.insert(files.begin() + 2, bad);

    const std::string log = dir.file("log.txt");
    const ReportRun run = runReport(files, log, "env -u ORVO_DEBUG_LOG");
    EXPECT_EQ(run.status, 1);  // one file failed
    ASSERT_EQ(run.lines.size(), files.size());
    {
        // Debug lines only when asked for.
        std::ifstream in(log);
        for (std::string l; std::getline(in, l);) EXPECT_EQ(l.find("(DEBUG)"), std::string::npos) << l;
    }

    const std::vector<std::string> keys = {"file",     "key",         "standard_pitch_hz", "tempo_bpm",
                                           "beats_per_bar", "tempo_rule", "bar_rule",   "beats_s",
                                           "tatums_s", "downbeats_s", "chords",            "seconds"};
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        Error error;
        const auto parsed = parseJSON(run.lines[i], &error);
        ASSERT_TRUE(parsed && parsed->is_object()) << run.lines[i];
        const Json& report = *parsed;
        EXPECT_EQ(report.value("file", ""), files[i]);
        if (files[i] == bad) {
            EXPECT_EQ(report.size(), 2u);
            EXPECT_TRUE(report.contains("error") && report["error"].is_string() &&
                        !report["error"].get<std::string>().empty());
            continue;
        }
        // Keys in the documented order, nothing else.
        const size_t at = run.lines[i].find("\"file\"");
        EXPECT_EQ(at, 1u);
        for (const auto& k : keys) EXPECT_TRUE(report.contains(k)) << k;
        EXPECT_EQ(report.size(), keys.size());
        size_t last = 0;
        for (const auto& k : keys) {
            const size_t pos = run.lines[i].find("\"" + k + "\":");
            EXPECT_GE(pos, last) << k;
            last = pos;
        }

        EXPECT_EQ(report["key"], "C major");
        EXPECT_NEAR(report["standard_pitch_hz"].get<double>(), 440.0, 1.0);
        EXPECT_NEAR(report["tempo_bpm"].get<double>(), kBpm, kBpm * 0.02);
        EXPECT_EQ(report["beats_per_bar"], 4);
        EXPECT_EQ(report["tempo_rule"], "bar tempo");
        EXPECT_EQ(report["bar_rule"], "eight tatums stand out");
        EXPECT_GT(report["seconds"].get<double>(), 0.0);

        const auto beats = report["beats_s"].get<std::vector<double>>();
        const auto tatums = report["tatums_s"].get<std::vector<double>>();
        const auto downbeats = report["downbeats_s"].get<std::vector<double>>();
        EXPECT_TRUE(std::is_sorted(tatums.begin(), tatums.end()));
        const std::set<double> tatumSet(tatums.begin(), tatums.end()), beatSet(beats.begin(), beats.end());
        for (double b : beats) EXPECT_TRUE(tatumSet.count(b)) << b;
        for (double d : downbeats) EXPECT_TRUE(beatSet.count(d)) << d;
        // Beats at the tempo: one within 30 ms of every true beat, and no more
        // beats than true ones; the tatums are twice as many.
        size_t matched = 0;
        for (int64_t frame : song.rhythm.beats) {
            const double t = double(frame) / kRate;
            const auto it = std::lower_bound(beats.begin(), beats.end(), t - 0.030);
            matched += it != beats.end() && *it <= t + 0.030;
        }
        EXPECT_GE(matched, song.rhythm.beats.size() * 9 / 10);
        EXPECT_NEAR(double(beats.size()), double(song.rhythm.beats.size()), 3.0);
        EXPECT_NEAR(double(tatums.size()), 2.0 * double(song.rhythm.beats.size()), 6.0);
        // A downbeat every 4 beats, on a true bar start.
        ASSERT_FALSE(downbeats.empty());
        EXPECT_NEAR(std::fmod(downbeats.front() + 0.03, 2.0), 0.03, 0.03);
    }
}

// Nothing that starts, no tempo: a held chord of three sines (whose beating
// the onset detector sees as regular onsets) and a single tone report no
// tempo, no meter, no beats and no bars, like silence.
TEST(AnalysisReportTest, AHeldChordOrToneHasNoTempoBeatsOrBars) {
    test::TempDir dir;
    const std::vector<float> chord = test::Chord({60, 64, 67}, 20.0, kRate);
    const std::vector<float> tone = test::sine(440.0, 0.5, kRate, size_t(kRate) * 20);
    const std::vector<std::string> files = {dir.file("chord.wav"), dir.file("tone.wav")};
    ASSERT_TRUE(test::WriteWav(files[0], {chord, chord}, kRate));
    ASSERT_TRUE(test::WriteWav(files[1], {tone, tone}, kRate));

    const ReportRun run = runReport(files);
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.lines.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        Error error;
        const auto parsed = parseJSON(run.lines[i], &error);
        ASSERT_TRUE(parsed && parsed->is_object()) << run.lines[i];
        const Json& report = *parsed;
        for (const char* field : {"tempo_bpm", "beats_per_bar", "tempo_rule", "bar_rule"})
            EXPECT_TRUE(report[field].is_null()) << field << ": " << report[field];
        for (const char* list : {"beats_s", "tatums_s", "downbeats_s"})
            EXPECT_TRUE(report[list].is_array() && report[list].empty()) << list << ": " << report[list].size();
    }
}

// The rules that chose each song's tempo and bar, by the engine's names: in
// the report, and with ORVO_DEBUG_LOG set in one debug line per song that
// gives its tempo and bar as well. Three songs whose tempo or bar different
// rules choose: a 3/4 at its bar tempo, a fast 4/4 whose bar tempo folds to
// half its beat, a slow 4/4 whose eighths win and are halved.
TEST(AnalysisReportTest, NamesTheRulesThatChoseTempoAndBar) {
    test::TempDir dir;
    struct Case {
        std::string file;
        test::Song song;
        std::string tempo, tempoRule, barTatums, barRule;
    };
    const std::vector<Case> cases = {
        {dir.file("waltz.wav"), test::MakeSong(10, 100.0, 3, 16, kRate), "100.1", "bar tempo", "6",
         "six tatums stand out"},
        {dir.file("fast.wav"), test::MakeSong(5, 170.0, 4, 20, kRate), "170.0", "plainer octave", "8",
         "eight tatums stand out"},
        {dir.file("slow.wav"), test::MakeSong(7, 62.0, 4, 8, kRate), "62.0", "halved: uneven beats, nothing between",
         "8", "eight tatums stand out"},
    };
    std::vector<std::string> files;
    for (const Case& c : cases) {
        ASSERT_TRUE(test::WriteWav(c.file, c.song.channels, kRate));
        files.push_back(c.file);
    }
    const std::string log = dir.file("log.txt");
    const ReportRun run = runReport(files, log, "ORVO_DEBUG_LOG=1");
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.lines.size(), cases.size());
    std::vector<std::string> debugLines;
    std::ifstream in(log);
    for (std::string l; std::getline(in, l);)
        if (l.rfind("(DEBUG) ", 0) == 0) debugLines.push_back(l);
    ASSERT_EQ(debugLines.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.file);
        Error error;
        const auto parsed = parseJSON(run.lines[i], &error);
        ASSERT_TRUE(parsed && parsed->is_object()) << run.lines[i];
        EXPECT_EQ((*parsed)["tempo_rule"], c.tempoRule);
        EXPECT_EQ((*parsed)["bar_rule"], c.barRule);
        EXPECT_EQ(debugLines[i], "(DEBUG) Beats of " + c.file + ": " + c.tempo + " BPM (tempo rule: " + c.tempoRule +
                                     "), " + c.barTatums + " tatums a bar (bar rule: " + c.barRule + ")");
    }
}

// Beats picked from the tatums: the step follows the tempo over the median
// spacing, the phase the first downbeat.
TEST(AnalysisReportTest, BeatsAreTheTatumsAtTheTempoInTheDownbeatsPhase) {
    const std::vector<double> halves = {0.0, 0.25, 0.5, 0.75, 1.0, 1.25, 1.5, 1.75};  // 120 BPM, tatums at 240
    const std::vector<double> thirds = {0.0, 0.2, 0.4, 0.6, 0.8, 1.0, 1.2};           // 100 BPM, three a beat
    struct Case {
        const char* name;
        std::vector<double> tatums;
        std::vector<size_t> downbeats;
        double tempo;
        std::vector<size_t> beats;
    };
    const std::vector<Case> cases = {
        {"two a beat", halves, {0, 4}, 120.0, {0, 2, 4, 6}},
        {"two a beat, downbeat on an odd tatum", halves, {1, 5}, 120.0, {1, 3, 5, 7}},
        {"no downbeats", halves, {}, 120.0, {0, 2, 4, 6}},
        {"tempo at the tatums", halves, {3}, 240.0, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"unknown tempo", halves, {1}, 0.0, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"three a beat", thirds, {2}, 100.0, {2, 5}},
        {"one tatum", {0.5}, {0}, 120.0, {0}},
    };
    for (const Case& c : cases) EXPECT_EQ(report::beatIndices(c.tatums, c.downbeats, c.tempo), c.beats) << c.name;
    EXPECT_TRUE(report::beatIndices({}, {}, 120.0).empty());
}

TEST(AnalysisReportTest, WithoutFilesPrintsUsage) {
    const ReportRun run = runReport({});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.lines.empty());
}

} // namespace
