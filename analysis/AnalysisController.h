// OrvoMusicInformationRetrievalController: the background analysis of one
// opened song. It makes the five analysis operations (waveform, beat-and-key,
// spectrogram, chromagram, chord detection), feeds the song's annotations to
// the beat-and-key operation as presets, takes the spectrogram and chromagram
// from their per-song caches when they are there, and queues everything on a
// serial processing queue in that order, followed by a completion operation.
// A second serial queue, the progress queue, carries the progress steps.
//
// Products reach the rest of the program only through the notifications
// below, all with the controller as object and all posted on the main
// thread: product notices asynchronously, the beat and key notices with a
// synchronous hop from the beat-and-key finish action, the progress steps
// and the finished notice synchronously from the progress queue (so they
// come strictly in order).
//
// Faults this controller guards: a missing chord model (no detector) ends
// the analysis without chords (the chord notices carry no "chordDetector");
// key and standard pitch are delivered even when the beat results are
// missing; a cancelled operation posts nothing and writes no cache, and only
// complete products are archived (atomically), so no cache file a later
// opening reads is ever partial.
//
// Caches: an unusable cache folder (cannot be made or written) or a cache that
// cannot be written (a full disk) costs only the cache: the products stay in
// memory while the song is open, the analysis goes on, and one log line per
// song says that its caches are off and why. After a cache is written the
// folder is trimmed to its size cap (AnalysisCacheStore.h); the song counts
// as open, and its caches stay, while the controller lives.
//
// Quitting: every analysis begun counts as running until the last of its
// operations and progress steps has ended (cancelled or not);
// cancelAllAndWait() cancels them all and runs the main queue until none
// runs, so no analysis thread outlives the program's main().
//
// Threads: beginProcessing, cancelProcessing, progress and stageTimes belong
// to the main thread (stageTimes may be read from any thread). The operations
// run on the processing queue; finish actions on a worker thread, where the
// cache archives are written. Notices hop to the main queue, so the main
// thread must run it (the program's event loop, or the test driver).
#pragma once

#include "analysis/AnalysisCacheStore.h"
#include "analysis/AnalysisOperations.h"
#include "analysis/BeatDetectionOperation.h"
#include "model/OrvoNoteEntryStorage.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Operation.h"
#include "platform/foundation/Coding.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/LiveInstances.h"

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvo::analysis {

inline constexpr const char* kOrvoMusicInformationRetrievalDidBeginProcessingNotification =
    "OrvoMusicInformationRetrievalDidBeginProcessingNotification";
inline constexpr const char* kOrvoMusicInformationRetrievalProgressNotification =
    "OrvoMusicInformationRetrievalProgressNotification";
inline constexpr const char* kOrvoMusicInformationRetrievalDidFinishProcessingNotification =
    "OrvoMusicInformationRetrievalDidFinishProcessingNotification";
inline constexpr const char* kOrvoWaveformDidBeginProcessingNotification = "OrvoWaveformDidBeginProcessingNotification";
inline constexpr const char* kOrvoWaveformDidFinishProcessingNotification = "OrvoWaveformDidFinishProcessingNotification";
inline constexpr const char* kOrvoBeatDetectionDidBeginProcessingNotification =
    "OrvoBeatDetectionDidBeginProcessingNotification";
inline constexpr const char* kOrvoKeyDetectionDidBeginProcessingNotification =
    "OrvoKeyDetectionDidBeginProcessingNotification";
inline constexpr const char* kOrvoBeatDetectionDidFinishProcessingNotification =
    "OrvoBeatDetectionDidFinishProcessingNotification";
inline constexpr const char* kOrvoKeyDetectionDidFinishProcessingNotification =
    "OrvoKeyDetectionDidFinishProcessingNotification";
inline constexpr const char* kOrvoSpectrogramDidBeginProcessingNotification =
    "OrvoSpectrogramDidBeginProcessingNotification";
inline constexpr const char* kOrvoSpectrogramDidFinishProcessingNotification =
    "OrvoSpectrogramDidFinishProcessingNotification";
inline constexpr const char* kOrvoChromagramDidBeginProcessingNotification =
    "OrvoChromagramDidBeginProcessingNotification";
inline constexpr const char* kOrvoChromagramDidFinishProcessingNotification =
    "OrvoChromagramDidFinishProcessingNotification";
inline constexpr const char* kOrvoChordDetectionDidBeginProcessingNotification =
    "OrvoChordDetectionDidBeginProcessingNotification";
inline constexpr const char* kOrvoChordDetectionDidFinishProcessingNotification =
    "OrvoChordDetectionDidFinishProcessingNotification";

// userInfo keys.
inline constexpr const char* kAnalysisDescriptionKey = "description";   // std::string
inline constexpr const char* kAnalysisWaveformKey = "waveform";         // std::shared_ptr<Waveform>
inline constexpr const char* kAnalysisSpectrogramKey = "spectrogram";   // std::shared_ptr<Spectrogram>
inline constexpr const char* kAnalysisChromagramKey = "chromagram";     // std::shared_ptr<Chromagram>
inline constexpr const char* kAnalysisChordDetectorKey = "chordDetector"; // VELKModelInformedChordDetectorPtr
inline constexpr const char* kAnalysisBeatEntriesKey = "beatEntries";   // std::vector<OrvoBeatEntryPtr>
inline constexpr const char* kAnalysisTimeSignatureKey = "timeSignature"; // OrvoTimeSignatureEntryPtr
inline constexpr const char* kAnalysisTempoKey = "tempo";               // OrvoTempoEntryPtr
inline constexpr const char* kAnalysisBeatChoiceRulesKey = "beatChoiceRules"; // BeatChoiceRules (when named)
inline constexpr const char* kAnalysisKeyKey = "key";                   // OrvoKeyEntryPtr
inline constexpr const char* kAnalysisStandardPitchKey = "standardPitch"; // OrvoStandardPitchEntryPtr

// The analysis stages in the order they run.
enum class AnalysisStage { waveform, beatAndKey, spectrogram, chromagram, chordDetection };
inline constexpr std::size_t kAnalysisStageCount = 5;
const char* analysisStageName(AnalysisStage stage); // "waveform", "beat_and_key", ...

struct AnalysisStageTime {
    bool ran = false;       // began and finished uncancelled
    bool computed = false;  // did its work (false: from a cache, preset, or skipped)
    double seconds = 0;     // from the begin action to the finish action
};

// How the stages compute (the report and the benchmark pin them; the program
// keeps the defaults).
struct AnalysisOptions {
    SpectrogramCalculationOptions spectrogram;
    int chromagramWorkers = 0; // 0: the processor count
    OrvoChordDetectionOperation::DetectorFactory chordDetector; // empty: the bundled models
    uint64_t cacheSizeLimit = 0; // bytes; 0: the user default (2 GB unless set)
};

// Counts a piece of analysis work as running for as long as it lives (see
// OrvoMusicInformationRetrievalController::runningAnalysisCount). Shared by
// the closures of that work; any thread.
class RunningAnalysisWork {
public:
    RunningAnalysisWork();
    ~RunningAnalysisWork();
    RunningAnalysisWork(const RunningAnalysisWork&) = delete;
    RunningAnalysisWork& operator=(const RunningAnalysisWork&) = delete;
};

// The role under which the progress and completion operations reach the controller.
class ProgressParent {
public:
    virtual ~ProgressParent() = default;
    virtual double progressValue() const = 0;
    virtual void setProgressValue(double value) = 0;
};

// One progress step: on the main queue, adds 1 to the parent's value and
// posts the progress notice with the parent as object.
class OrvoMusicInformationRetrievalProgressOperation final : public Operation {
public:
    OrvoMusicInformationRetrievalProgressOperation(std::weak_ptr<ProgressParent> parent, std::string localizedMessage)
        : parent_(std::move(parent)), localizedMessage_(std::move(localizedMessage)) {}
    void main() override;
    const std::string& localizedMessage() const { return localizedMessage_; }

private:
    std::weak_ptr<ProgressParent> parent_;
    std::string localizedMessage_;
};

// After every analysis operation: queues on the progress queue the finished
// notice, posted synchronously on the main queue.
class OrvoMusicInformationRetrievalCompletionOperation final : public Operation {
public:
    // `running` (may be null) is held until the finished notice is posted.
    OrvoMusicInformationRetrievalCompletionOperation(std::weak_ptr<ProgressParent> parent,
                                                     std::shared_ptr<OperationQueue> progressQueue,
                                                     std::shared_ptr<RunningAnalysisWork> running = {})
        : running_(std::move(running)), parent_(std::move(parent)), progressQueue_(std::move(progressQueue)) {}
    void main() override;

private:
    std::shared_ptr<RunningAnalysisWork> running_; // first: destroyed last
    std::weak_ptr<ProgressParent> parent_;
    std::shared_ptr<OperationQueue> progressQueue_;
};

class OrvoMusicInformationRetrievalController final
    : public ProgressParent,
      public std::enable_shared_from_this<OrvoMusicInformationRetrievalController> {
    struct Token {};

public:
    static constexpr double kProgressCount = 7; // five steps are taken: progress ends at 5/7

    // initWithAudioFileURL:uuid:noteEntryStorage: — stores the three, no other work.
    static std::shared_ptr<OrvoMusicInformationRetrievalController>
    initWithAudioFileURL(std::string audioFileURL, std::string uuidString, OrvoNoteEntryStoragePtr storage);
    OrvoMusicInformationRetrievalController(Token, std::string url, std::string uuid, OrvoNoteEntryStoragePtr storage);

    // Before beginProcessing only.
    void setOptions(AnalysisOptions options) { options_ = std::move(options); }
    // Before beginProcessing: the song belongs to a saved document (its
    // caches are removed after those of unsaved songs).
    void setSongKept(bool kept) { songKept_ = kept; }

    // beginProcessingError: — builds and queues the analysis; false with
    // *error (nothing queued) when an operation cannot be made. Once, on the
    // main thread.
    bool beginProcessing(Error* error = nullptr);
    // Cancels every operation of the processing queue: a running one stops at
    // its next block, the others never start, no product or finished notice
    // follows and no cache is written. Steps already on the progress queue
    // still post.
    void cancelProcessing();

    double progress() const { return progressValue() / progressCount(); }
    double progressCount() const { return kProgressCount; }
    double progressValue() const override;
    void setProgressValue(double value) override;

    const std::string& audioFileURL() const { return audioFileURL_; }
    const std::string& uuidString() const { return uuidString_; }
    const OrvoNoteEntryStoragePtr& noteEntryStorage() const { return noteEntryStorage_; }

    // The stages' times so far (any thread).
    std::array<AnalysisStageTime, kAnalysisStageCount> stageTimes() const;
    bool spectrogramFromCache() const { return spectrogramFromCache_; }
    bool chromagramFromCache() const { return chromagramFromCache_; }
    // True once the song's caches were turned off (any thread).
    bool cachesOff() const { return cachesOff_.load(); }

    // The operations (after beginProcessing; null once they are gone).
    std::shared_ptr<BeatDetectionOperation> beatDetectionOperation() const { return beatOperation_.lock(); }
    std::shared_ptr<OrvoChordDetectionOperation> chordDetectionOperation() const { return chordOperation_.lock(); }

    // Blocks until every queued operation and progress step has run. Not on
    // the main thread (the notices wait for it).
    void waitUntilFinished();

    // The analysis work of the whole process still running: each begun
    // analysis until its last operation and progress step has ended, and
    // each RunningAnalysisWork alive. Any thread.
    static long runningAnalysisCount();
    // The program's quit: cancels every analysis of the process, then runs
    // the main queue (which their last notices wait for) until no analysis
    // work runs or `timeout` passes. False, with a log line, when some still
    // runs. Main thread only.
    static bool cancelAllAndWait(DispatchInterval timeout);

    // Test hook: every analysis begun while `gate` is set stops once its
    // spectrogram has begun (the song's window is made then) until the gate
    // finishes (the test calls its start()); the stages after it wait in the
    // queue. Cancelling the analysis still ends it at once. Null turns it
    // off. Main thread.
    static void holdAnalysesUntilForTesting(std::shared_ptr<Operation> gate);

    // readCacheFromURL:ofClass: — the root object when it is of that class, else null.
    static CodingPtr readCacheFromURL(const std::filesystem::path& url, const std::string& className);
    // <user caches>/Orvo/<folder>/<uuid>.<extension>; nothing for a UUID that
    // cannot be a file name.
    static std::optional<std::filesystem::path> spectrogramPathForUUID(const std::string& uuid);
    static std::optional<std::filesystem::path> cachedChromagramURLForUUID(const std::string& uuid);
    static std::optional<std::filesystem::path> waveformPathForUUID(const std::string& uuid);
    std::optional<std::filesystem::path> cachedSpectrogramURL() const { return spectrogramPathForUUID(uuidString_); }
    std::optional<std::filesystem::path> cachedChromagramURL() const { return cachedChromagramURLForUUID(uuidString_); }
    std::optional<std::filesystem::path> cachedWaveformURL() const { return waveformPathForUUID(uuidString_); }

private:
    LiveInstances<OrvoMusicInformationRetrievalController> liveInstances_;
    using Clock = std::chrono::steady_clock;
    void addProgressStep(const char* text);
    void postAsync(const char* name, UserInfo info);
    void stageBegan(AnalysisStage stage);
    void stageFinished(AnalysisStage stage, bool cancelled, bool computed);
    // Logs once why the caches are off; no cache is read or written after.
    void turnCachesOff(const std::string& reason);
    // A product was written: keep the folder under its cap.
    void cacheWritten();

    const std::string audioFileURL_;
    const std::string uuidString_;
    const OrvoNoteEntryStoragePtr noteEntryStorage_;
    AnalysisOptions options_;
    std::shared_ptr<OperationQueue> processingQueue_;
    std::shared_ptr<OperationQueue> progressQueue_;
    double progressValue_ = 0; // main thread
    bool spectrogramFromCache_ = false;
    bool chromagramFromCache_ = false;
    bool beatAndKeyPreset_ = false;
    bool songKept_ = false;
    std::atomic<bool> cachesOff_{false};
    std::unique_ptr<OpenSongCaches> openSong_;
    std::weak_ptr<BeatDetectionOperation> beatOperation_;
    std::weak_ptr<OrvoChordDetectionOperation> chordOperation_;
    // The test hook's hold of this analysis: finishes with the gate, or
    // when cancelled (it runs on its own queue).
    std::shared_ptr<Operation> heldUntil_;
    std::shared_ptr<OperationQueue> holdQueue_;
    // Held by the queued operations, let go last as each is destroyed, and
    // by the progress steps (weak here: the controller alone does not keep
    // the analysis counted as running).
    std::weak_ptr<RunningAnalysisWork> running_;

    mutable std::mutex stageMutex_;
    std::array<AnalysisStageTime, kAnalysisStageCount> stages_{};
    std::array<Clock::time_point, kAnalysisStageCount> began_{};
};

} // namespace orvo::analysis
