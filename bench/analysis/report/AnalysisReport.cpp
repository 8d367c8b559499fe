/*
 * Turns one audio file into one ordered JSON object, either by a direct beat-and-key operation
 * followed by chord detection, or by running the analysis controller and collecting what its
 * notices carry. Both ways end in the same two formatters, putResults for key, pitch, tempo, bar
 * and beat fields and chordsJson for chord segments, so their shared fields have the same form.
 * Entry locations are in sample frames and become seconds through the file's sample rate. A
 * failure becomes an object with an error text and the failed flag, which the caller reads for its
 * exit status.
 */
#include "AnalysisReport.h"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "analysis/AnalysisController.h"
#include "analysis/BeatDetectionOperation.h"
#include "analysis/ModelInformedChordDetector.h"
#include "model/OrvoNoteEntryStorage.h"
#include "model/VChord.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Operation.h"
#include "platform/foundation/NotificationCenter.h"

namespace orvo::report {

namespace {

// Rounded to `perUnit` steps per unit so the printed numbers stay short.
double rounded(double value, double perUnit) { return std::round(value * perUnit) / perUnit; }

// JSON has no NaN or infinity, so a non-finite value is written as null just like a missing one.
ReportJson nullable(bool present, double value) { return present && std::isfinite(value) ? ReportJson(value) : ReportJson(nullptr); }

// Drops notices: the report has no main queue to deliver them on.
struct DiscardNotices final : Executor {
    void async(std::function<void()>) override {}
};

// [[start_s, end_s, label], ...] of chord entries; "N" before the first.
ReportJson chordsJson(const std::vector<OrvoChordEntryPtr>& entries, double rate, double totalSeconds) {
    // A segment is written only when the next entry shows where it ends. Entries C:maj at 2 s and
    // G:maj at 4 s in a 6 s file give [0,2,N], [2,4,C:maj], [4,6,G:maj].
    ReportJson chords = ReportJson::array();
    double start = 0;
    std::string label = "N";
    for (const auto& entry : entries) {
        const double at = rounded(double(entry->location()) / rate, 1e3);
        // Empty segments are left out: a chord at 0 gets no "N" before it, and of two entries that
        // round to the same millisecond the later label wins.
        if (at > start) chords.push_back(ReportJson::array({start, at, label}));
        start = at;
        label = chordLabel(*entry->chord());
    }
    // The last label runs to the end of the file; without entries this is a single "N" over the
    // whole length.
    if (totalSeconds > start) chords.push_back(ReportJson::array({start, rounded(totalSeconds, 1e3), label}));
    return chords;
}

// The fields from "key" to "downbeats_s" of a file's results; the rules are
// the tracker's names, null when it names none (for the tempo: none chosen).
void putResults(ReportJson& object, double rate, const OrvoKeyEntryPtr& key, const OrvoStandardPitchEntryPtr& pitch,
                const OrvoTempoEntryPtr& tempo, const OrvoTimeSignatureEntryPtr& meter,
                const std::optional<BeatChoiceRules>& rules, const std::vector<OrvoBeatEntryPtr>& entries) {
    std::vector<double> tatumSeconds;
    std::vector<size_t> downbeatIndices;
    for (const auto& entry : entries) {
        // The index is taken before the push below, so it is the position this entry's own time
        // will have.
        if (entry->isDownbeat()) downbeatIndices.push_back(tatumSeconds.size());
        tatumSeconds.push_back(rounded(double(entry->location()) / rate, 1e6));
    }
    ReportJson beats = ReportJson::array(), tatums = ReportJson::array(), downbeats = ReportJson::array();
    for (double seconds : tatumSeconds) tatums.push_back(seconds);
    // Beats and downbeats are picked from the same rounded times as the tatums, so a reader can
    // match the three lists by exact value.
    for (size_t i : downbeatIndices) downbeats.push_back(tatumSeconds[i]);
    // Without a tempo entry the 0.0 makes beatIndices return every tatum, so beats_s then equals
    // tatums_s.
    for (size_t i : beatIndices(tatumSeconds, downbeatIndices, tempo ? double(tempo->tempo()) : 0.0))
        beats.push_back(tatumSeconds[i]);
    object["key"] = key && key->tonicChord() ? ReportJson(keyName(*key->tonicChord())) : ReportJson(nullptr);
    // The inner test is needed although nullable checks presence too: arguments are evaluated
    // before the call, so a null pitch would be dereferenced.
    object["standard_pitch_hz"] = nullable(bool(pitch), pitch ? rounded(pitch->frequency(), 100.0) : 0);
    object["tempo_bpm"] = nullable(bool(tempo), tempo ? rounded(double(tempo->tempo()), 1000.0) : 0);
    object["beats_per_bar"] = meter ? ReportJson(int(meter->numerator())) : ReportJson(nullptr);
    // The tempo rule can be absent while the bar rule is there, hence the second test here and
    // none below.
    object["tempo_rule"] = rules && rules->tempo ? ReportJson(nameOf(*rules->tempo)) : ReportJson(nullptr);
    object["bar_rule"] = rules ? ReportJson(nameOf(rules->bar)) : ReportJson(nullptr);
    object["beats_s"] = std::move(beats);
    object["tatums_s"] = std::move(tatums);
    object["downbeats_s"] = std::move(downbeats);
}

// [[start_s, end_s, label], ...] from the model-informed detector, spelled in
// the key (when there is one); "N" before the first chord. Null when the
// chord models do not load or the chromagram cannot be made.
ReportJson chordsOfFile(const std::string& path, const OrvoKeyEntryPtr& key, const OrvoStandardPitchEntryPtr& pitch,
                        double rate, double totalSeconds) {
    const auto detector = analysis::VELKModelInformedChordDetector::init();
    if (!detector) return nullptr;
    // The chromagram is handed a pointer to this object, so it is static and outlives each
    // chromagram made here.
    static DiscardNotices discard;
    auto chromagram = analysis::Chromagram::initWithAudioFileAtURL(path, &discard);
    // The reference is set before process(), which does the computing.
    chromagram->setPitchReference(analysis::standardPitchReferenceForEntry(pitch));
    if (!chromagram->process()) return nullptr;
    // The detector gets a storage of its own holding at most the key, so the beat and tempo
    // entries of the first pass are not in it.
    auto storage = OrvoNoteEntryStorage::create();
    if (key && key->tonicChord()) {
        auto entry = storage->newKeyEntry();
        entry->setTonicChord(key->tonicChord());
        storage->addKeyEntry(entry);
    }
    // Storage and chromagram are the detector's inputs and must be in place before it runs; the
    // chords are then read from the detector itself.
    detector->setNoteEntryStorage(storage);
    detector->setChromagram(chromagram);
    detector->runModelBasedDetection();
    return chordsJson(detector->chordEntries(), rate, totalSeconds);
}

} // namespace

// Joins root, colon, quality and an optional bass degree. The root is dereferenced unchecked, so
// the chord must have one. Row order in the quality table matters, since the position is the id: 2
// gives "min", 13 gives "7".
std::string chordLabel(const VChord& chord) {
    // Qualities of the chord-type table rows, by id.
    static const char* const kQualities[kChordIntervalTableCount] = {
        "(1,5)",      "maj",        "min",      "aug",        "dim",          "maj(9)",    "maj(4)",
        "min(9)",     "min(4)",     "dim7",     "hdim7",      "min7",         "minmaj7",   "7",
        "maj7",       "aug(b7)",    "aug(7)",   "min9",       "9",            "maj9",      "aug(b7,9)",
        "min11",      "11",         "maj9(11)", "min13",      "13",           "maj13",     "(3,b5,b7)",
        "7(b9)",      "aug(b7,b9)", "min7(b9)", "7(#9)",      "aug(b7,#9)",   "min7(#9)",  "13(#11)",
        "sus2",       "sus4",       "maj6",     "min6",       "dim(7)"};
    // Indexed by semitones above the root, so a bass 4 semitones up is written "/3" and one 7 up
    // "/5".
    static const char* const kDegrees[12] = {"1", "b2", "2", "b3", "3", "4", "b5", "5", "b6", "6", "b7", "7"};
    auto name = [](const VNote& note) {
        std::string text = note.string();
        // Only the first letter is raised, which leaves the flat sign in "Eb" a small b. The cast
        // is needed because toupper is undefined for negative char values.
        if (!text.empty()) text[0] = char(std::toupper(static_cast<unsigned char>(text[0])));
        return text;
    };
    std::string label = name(*chord.root()) + ":" + kQualities[chord.chordIntervals().mID % kChordIntervalTableCount];
    // The offset is used as an index without a check, so it has to lie between 0 and 11.
    if (chord.addedBase()) label += std::string("/") + kDegrees[chord.root()->offsetToNote(*chord.addedBase())];
    return label;
}

// A chord without a root is named "?", and whatever isMinor() does not claim counts as major.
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
    // A spacing needs at least two tatums; otherwise the step stays 1 and each tatum is a beat.
    if (tatums.size() >= 2 && tempoBpm > 0 && std::isfinite(tempoBpm)) {
        std::vector<double> gaps;
        for (size_t i = 1; i < tatums.size(); ++i) gaps.push_back(tatums[i] - tatums[i - 1]);
        // The median ignores a few odd gaps: for 0.25, 0.25, 0.5, 0.25 it is 0.25, where the mean
        // would be 0.31. With an even count the upper middle value is taken. The call reorders
        // gaps, which are not used in sequence afterwards.
        std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
        const double gap = gaps[gaps.size() / 2];
        // At 120 BPM a beat lasts 0.5 s, so tatums 0.25 s apart give step 2. A zero gap, from
        // repeated times, would divide by zero. The floor of 1 covers a grid coarser than the
        // beat: a step of 0 would break the modulo below and keep the loop from advancing.
        if (gap > 0) step = size_t(std::max(1.0, std::round(60.0 / tempoBpm / gap)));
    }
    // With step 2 and the first downbeat at index 5 the phase is 1, giving 1, 3, 5 and so on: that
    // downbeat is a beat and the beats before it are kept. Later downbeats do not shift the phase.
    const size_t phase = downbeats.empty() ? 0 : downbeats.front() % step;
    for (size_t i = phase; i < tatums.size(); i += step) beats.push_back(i);
    return beats;
}

// Blocks the calling thread until the operation has finished, then detects chords on that same
// thread. The clock starts before the file is opened, so opening counts in the time.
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
    // The block writes to a local by reference, so it is set before the operation is queued, and
    // the wait below keeps this frame alive while the operation runs.
    operation->setDidEndBlock([&ended] { ended = true; });
    queue.addOperation(operation);
    queue.waitUntilAllOperationsAreFinished();
    report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // The queue also drains when an operation stops early, so the flag, not the end of the wait,
    // tells whether there are results to read.
    if (!ended) {
        report.object = ReportJson::object({{"file", path}, {"error", "The analysis stopped before it had results."}});
        report.failed = true;
        return report;
    }

    const auto key = operation->keyEntry();
    const auto pitch = operation->standardPitchEntry();
    const auto tempo = operation->tempoEntry();
    const auto meter = operation->timeSignatureEntry();

    ReportJson object = ReportJson::object();
    object["file"] = path;
    putResults(object, rate, key, pitch, tempo, meter, operation->beatChoiceRules(),
               operation->beatEntries().value_or(std::vector<OrvoBeatEntryPtr>{}));
    // Chord detection is timed separately and added, which leaves building the JSON fields out of
    // the total.
    const auto chordsStart = std::chrono::steady_clock::now();
    object["chords"] = chordsOfFile(path, key, pitch, rate, double(operation->audioFile()->frameCount()) / rate);
    report.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - chordsStart).count();
    object["seconds"] = rounded(report.seconds, 1000.0);
    report.object = std::move(object);
    return report;
}

// Starts the controller, pumps the main queue until its final notice, then builds the object from
// what the observers stored. This file handle serves only for the sample rate and length; the
// controller is given the path.
FileReport analyseFileFull(const std::string& path, const FullAnalysisOptions& options) {
    using namespace orvo::analysis;
    FileReport report;
    const auto start = std::chrono::steady_clock::now();
    // Fills the shared report and returns a copy, so that each early exit is a single return
    // statement.
    auto failed = [&](std::string why) {
        report.object = ReportJson::object({{"file", path}, {"error", std::move(why)}});
        report.failed = true;
        return report;
    };
    Error error;
    const auto file = VELKExtendedAudioFile::initForPlaybackWithFileURLError(path, &error);
    if (!file) return failed(error.description().empty() ? "The file does not open." : error.description());
    const double rate = file->streamDescription()->sampleRate();
    const double totalSeconds = double(file->frameCount()) / rate;

    std::string cacheName = options.cacheName;
    if (cacheName.empty()) {
        std::error_code ec;
        // Making the path absolute and normal gives "a.mp3" and "./a.mp3" one cache name.
        // Normalising is purely textual, so a symbolic link keeps a name of its own. The
        // error_code form reports a failure without throwing.
        const auto absolute = std::filesystem::absolute(path, ec).lexically_normal().string();
        // Sixteen hex digits and the terminating zero.
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016zx", std::hash<std::string>{}(absolute));
        cacheName = std::string("report-") + hex;
    }
    auto storage = OrvoNoteEntryStorage::create();
    auto controller = OrvoMusicInformationRetrievalController::initWithAudioFileURL(path, cacheName, storage);
    AnalysisOptions analysisOptions;
    if (options.cpuSpectrogram) analysisOptions.spectrogram.path = ConstantQPathPreference::cpu;
    // Negative counts are raised to 0 first; converted directly to size_t, -1 would become a huge
    // thread count.
    analysisOptions.spectrogram.threads = std::size_t(std::max(0, options.threads));
    analysisOptions.chromagramWorkers = std::max(0, options.threads);
    controller->setOptions(analysisOptions);

    // The results, as the document takes them from the notices.
    UserInfo beatInfo, keyInfo;
    VELKModelInformedChordDetectorPtr detector;
    bool finished = false;
    auto& center = NotificationCenter::defaultCenter();
    // Declared after the variables the observers capture by reference, so the tokens are destroyed
    // before those variables.
    std::vector<NotificationToken> tokens;
    // All observers are added before beginProcessing, so that no notice can come too early for
    // them, and each is tied to this controller.
    tokens.push_back(center.addObserver(kOrvoBeatDetectionDidFinishProcessingNotification, controller,
                                        [&](const Notification& n) { beatInfo = n.userInfo; }));
    tokens.push_back(center.addObserver(kOrvoKeyDetectionDidFinishProcessingNotification, controller,
                                        [&](const Notification& n) { keyInfo = n.userInfo; }));
    tokens.push_back(center.addObserver(kOrvoChordDetectionDidFinishProcessingNotification, controller,
                                        [&](const Notification& n) {
                                            if (auto d = n.userInfoValue<VELKModelInformedChordDetectorPtr>(kAnalysisChordDetectorKey))
                                                detector = *d;
                                        }));
    tokens.push_back(center.addObserver(kOrvoMusicInformationRetrievalDidFinishProcessingNotification, controller,
                                        [&](const Notification&) { finished = true; }));
    if (!controller->beginProcessing(&error)) return failed(error.localizedDescription);
    mainQueue().runUntil([&] { return finished; }, secondsInterval(24 * 3600));
    // Runs what is still queued after the final notice, before the stored results are read.
    mainQueue().runUntilIdle();
    report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // The tag argument only supplies the pointer type; a missing value becomes a null pointer,
    // which putResults writes as null.
    auto get = [](const UserInfo& info, const char* key, auto tag) {
        using Ptr = decltype(tag);
        const Ptr* value = userInfoValue<Ptr>(info, key);
        return value ? *value : Ptr();
    };
    ReportJson object = ReportJson::object();
    object["file"] = path;
    // These point into beatInfo, which therefore has to stay unchanged until putResults has copied
    // the values out.
    const auto beats = userInfoValue<std::vector<OrvoBeatEntryPtr>>(beatInfo, kAnalysisBeatEntriesKey);
    const auto rules = userInfoValue<BeatChoiceRules>(beatInfo, kAnalysisBeatChoiceRulesKey);
    putResults(object, rate, get(keyInfo, kAnalysisKeyKey, OrvoKeyEntryPtr()),
               get(keyInfo, kAnalysisStandardPitchKey, OrvoStandardPitchEntryPtr()),
               get(beatInfo, kAnalysisTempoKey, OrvoTempoEntryPtr()),
               get(beatInfo, kAnalysisTimeSignatureKey, OrvoTimeSignatureEntryPtr()),
               rules ? std::optional<BeatChoiceRules>(*rules) : std::nullopt,
               beats ? *beats : std::vector<OrvoBeatEntryPtr>{});
    object["chords"] = detector ? chordsJson(detector->chordEntries(), rate, totalSeconds) : ReportJson(nullptr);
    ReportJson stages = ReportJson::object();
    const auto times = controller->stageTimes();
    for (std::size_t i = 0; i < kAnalysisStageCount; ++i)
        stages[analysisStageName(AnalysisStage(i))] =
            ReportJson::object({{"seconds", rounded(times[i].seconds, 1000.0)}, {"computed", times[i].computed}});
    object["stages"] = std::move(stages);
    object["seconds"] = rounded(report.seconds, 1000.0);
    report.object = std::move(object);
    return report;
}

std::string line(const FileReport& report) {
    // An indent of -1 keeps the object on one line. The replace handler substitutes invalid UTF-8,
    // as a file name may contain, where the default handler would throw.
    return report.object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace orvo::report
