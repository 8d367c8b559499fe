#include "AnalysisReport.h"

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

    ReportJson beats = ReportJson::array(), downbeats = ReportJson::array();
    if (auto entries = operation->beatEntries())
        for (const auto& entry : *entries) {
            const double seconds = rounded(double(entry->location()) / rate, 1e6);
            beats.push_back(seconds);
            if (entry->isDownbeat()) downbeats.push_back(seconds);
        }
    const auto key = operation->keyEntry();
    const auto pitch = operation->standardPitchEntry();
    const auto tempo = operation->tempoEntry();
    const auto meter = operation->timeSignatureEntry();

    ReportJson object = ReportJson::object();
    object["file"] = path;
    object["key"] = key && key->tonicChord() ? ReportJson(keyName(*key->tonicChord())) : ReportJson(nullptr);
    object["standard_pitch_hz"] = nullable(bool(pitch), pitch ? rounded(pitch->frequency(), 100.0) : 0);
    object["tempo_bpm"] = nullable(bool(tempo), tempo ? rounded(double(tempo->tempo()), 1000.0) : 0);
    object["beats_per_bar"] = meter ? ReportJson(int(meter->numerator())) : ReportJson(nullptr);
    object["beats_s"] = std::move(beats);
    object["downbeats_s"] = std::move(downbeats);
    object["seconds"] = rounded(report.seconds, 1000.0);
    report.object = std::move(object);
    return report;
}

std::string line(const FileReport& report) {
    return report.object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace orvo::report
