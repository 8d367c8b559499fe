#include "AnalysisReport.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "analysis/BeatDetectionOperation.h"
#include "model/OrvoNoteEntryStorage.h"
#include "model/VChord.h"
#include "platform/dispatch/Operation.h"

namespace orvo::report {

namespace {

// Rounded to `perUnit` steps per unit so the printed numbers stay short.
double rounded(double value, double perUnit) { return std::round(value * perUnit) / perUnit; }

ReportJson nullable(bool present, double value) { return present && std::isfinite(value) ? ReportJson(value) : ReportJson(nullptr); }

} // namespace

std::string keyName(const VChord& tonicChord) {
    std::string tonic = tonicChord.root() ? tonicChord.root()->string() : std::string("?");
    if (!tonic.empty()) tonic[0] = char(std::toupper(static_cast<unsigned char>(tonic[0])));
    return tonic + (tonicChord.isMinor() ? " minor" : " major");
}

std::vector<size_t> beatIndices(const std::vector<double>& tatums, const std::vector<size_t>& downbeats,
                                double tempoBpm) {
    std::vector<size_t> beats;
    if (tatums.empty()) return beats;
    size_t step = 1;
    if (tatums.size() >= 2 && tempoBpm > 0 && std::isfinite(tempoBpm)) {
        std::vector<double> gaps;
        for (size_t i = 1; i < tatums.size(); ++i) gaps.push_back(tatums[i] - tatums[i - 1]);
        std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
        const double gap = gaps[gaps.size() / 2];
        if (gap > 0) step = size_t(std::max(1.0, std::round(60.0 / tempoBpm / gap)));
    }
    const size_t phase = downbeats.empty() ? 0 : downbeats.front() % step;
    for (size_t i = phase; i < tatums.size(); i += step) beats.push_back(i);
    return beats;
}

FileReport analyseFile(const std::string& path) {
    FileReport report;
    const auto start = std::chrono::steady_clock::now();

    auto storage = OrvoNoteEntryStorage::create();
    Error error;
    auto operation = BeatDetectionOperation::initWithAudioFileAtURLNoteEntryStorage(path, storage, &error);
    if (!operation) {
        std::string why = error.description();
        if (why.empty()) why = "Failed to load audio file for beat and key detection.";
        report.object = ReportJson::object({{"file", path}, {"error", why}});
        report.failed = true;
        return report;
    }
    const double rate = operation->audioFile()->streamDescription()->sampleRate();

    OperationQueue queue("com.Velkmoor.Orvo.analysisReport");
    queue.setMaxConcurrentOperationCount(1);
    bool ended = false;
    operation->setDidEndBlock([&ended] { ended = true; });
    queue.addOperation(operation);
    queue.waitUntilAllOperationsAreFinished();
    report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    if (!ended) {
        report.object = ReportJson::object({{"file", path}, {"error", "The analysis stopped before it had results."}});
        report.failed = true;
        return report;
    }

    const auto key = operation->keyEntry();
    const auto pitch = operation->standardPitchEntry();
    const auto tempo = operation->tempoEntry();
    const auto meter = operation->timeSignatureEntry();

    std::vector<double> tatumSeconds;
    std::vector<size_t> downbeatIndices;
    if (auto entries = operation->beatEntries())
        for (const auto& entry : *entries) {
            if (entry->isDownbeat()) downbeatIndices.push_back(tatumSeconds.size());
            tatumSeconds.push_back(rounded(double(entry->location()) / rate, 1e6));
        }
    ReportJson beats = ReportJson::array(), tatums = ReportJson::array(), downbeats = ReportJson::array();
    for (double seconds : tatumSeconds) tatums.push_back(seconds);
    for (size_t i : downbeatIndices) downbeats.push_back(tatumSeconds[i]);
    for (size_t i : beatIndices(tatumSeconds, downbeatIndices, tempo ? double(tempo->tempo()) : 0.0))
        beats.push_back(tatumSeconds[i]);

    ReportJson object = ReportJson::object();
    object["file"] = path;
    object["key"] = key && key->tonicChord() ? ReportJson(keyName(*key->tonicChord())) : ReportJson(nullptr);
    object["standard_pitch_hz"] = nullable(bool(pitch), pitch ? rounded(pitch->frequency(), 100.0) : 0);
    object["tempo_bpm"] = nullable(bool(tempo), tempo ? rounded(double(tempo->tempo()), 1000.0) : 0);
    object["beats_per_bar"] = meter ? ReportJson(int(meter->numerator())) : ReportJson(nullptr);
    object["beats_s"] = std::move(beats);
    object["tatums_s"] = std::move(tatums);
    object["downbeats_s"] = std::move(downbeats);
    object["seconds"] = rounded(report.seconds, 1000.0);
    report.object = std::move(object);
    return report;
}

std::string line(const FileReport& report) {
    return report.object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace orvo::report
