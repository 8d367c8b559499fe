/*
 * Runs a song's analysis as a set of operations whose results reach the rest of the program as
 * notifications on the main queue. beginProcessing creates the operations, fills in what the
 * caches already hold, attaches begin and completion blocks, sets the dependencies and only then
 * queues the work. One serial queue does the processing; a second one delivers progress steps, so
 * they arrive in order. A shared RunningAnalysisWork token travels with the operations and steps,
 * and the process-wide count of these tokens tells cancelAllAndWait when everything has let go.
 */
#include "analysis/AnalysisController.h"

#include "analysis/AnalysisCache.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"

namespace orvo::analysis {

namespace {

Error analysisError(const char* text) {
    return Error(kMusicInformationRetrievalErrorDomain, -1, localizedString(text));
}

// An overload for plain message texts. It returns false so that beginProcessing can report and
// leave in one statement.
bool fail(Error* error, const char* text) {
    if (error) *error = analysisError(text);
    return false;
}

std::string pathString(const std::optional<std::filesystem::path>& path) { return path ? path->string() : std::string(); }

// The analyses of the process, for the quit. Never destroyed: an analysis
// thread may still count down while the program's static objects go.
struct AnalysesInProcess {
    // Guards `controllers` only; `running` is atomic, so work can end without taking the lock.
    std::mutex mutex;
    std::vector<std::weak_ptr<OrvoMusicInformationRetrievalController>> controllers;
    std::atomic<long> running{0};
};
AnalysesInProcess& analysesInProcess() {
    static auto* analyses = new AnalysesInProcess;
    return *analyses;
}

// The test hook's gate (main thread).
std::shared_ptr<Operation>& analysisGate() {
    static auto* gate = new std::shared_ptr<Operation>;
    return *gate;
}

} // namespace

RunningAnalysisWork::RunningAnalysisWork() { analysesInProcess().running.fetch_add(1, std::memory_order_relaxed); }
// The release pairs with the acquire in runningAnalysisCount: a thread that reads zero also sees
// what the finished work wrote.
RunningAnalysisWork::~RunningAnalysisWork() { analysesInProcess().running.fetch_sub(1, std::memory_order_release); }

const char* analysisStageName(AnalysisStage stage) {
    switch (stage) {
    case AnalysisStage::waveform: return "waveform";
    case AnalysisStage::beatAndKey: return "beat_and_key";
    case AnalysisStage::spectrogram: return "spectrogram";
    case AnalysisStage::chromagram: return "chromagram";
    case AnalysisStage::chordDetection: return "chord_detection";
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new stage lacks a name.
    return "";
}

// ---- Progress and completion ----

void OrvoMusicInformationRetrievalProgressOperation::main() {
    // Reading and raising the progress value happen together on the main queue, so two steps
    // cannot lose an increment. The wait keeps this step unfinished until its notice has been
    // delivered. If the parent is gone, the step does nothing.
    mainQueue().sync([this] {
        auto parent = parent_.lock();
        if (!parent) return;
        parent->setProgressValue(parent->progressValue() + 1);
        NotificationCenter::defaultCenter().post(kOrvoMusicInformationRetrievalProgressNotification, parent,
                                                 {{kAnalysisDescriptionKey, localizedMessage_}});
    });
}

void OrvoMusicInformationRetrievalCompletionOperation::main() {
    std::weak_ptr<ProgressParent> parent = parent_;
    // Adding the notice to the serial progress queue puts it behind the progress steps already
    // waiting there. The token moves into the block, so the analysis still counts as running until
    // the block is destroyed.
    progressQueue_->addOperationWithBlock([parent, running = std::move(running_)] {
        mainQueue().sync([parent] {
            if (auto p = parent.lock())
                NotificationCenter::defaultCenter().post(kOrvoMusicInformationRetrievalDidFinishProcessingNotification,
                                                         p, {{kAnalysisDescriptionKey, localizedString("All done!")}});
        });
    });
}

// ---- Controller ----

std::shared_ptr<OrvoMusicInformationRetrievalController>
OrvoMusicInformationRetrievalController::initWithAudioFileURL(std::string audioFileURL, std::string uuidString,
                                                              OrvoNoteEntryStoragePtr storage) {
    // The controller must be owned by a shared_ptr, because beginProcessing and postAsync call
    // shared_from_this.
    return std::make_shared<OrvoMusicInformationRetrievalController>(Token{}, std::move(audioFileURL),
                                                                     std::move(uuidString), std::move(storage));
}

OrvoMusicInformationRetrievalController::OrvoMusicInformationRetrievalController(Token, std::string url,
                                                                                 std::string uuid,
                                                                                 OrvoNoteEntryStoragePtr storage)
    : audioFileURL_(std::move(url)), uuidString_(std::move(uuid)), noteEntryStorage_(std::move(storage)) {}

double OrvoMusicInformationRetrievalController::progressValue() const { return progressValue_; }
void OrvoMusicInformationRetrievalController::setProgressValue(double value) { progressValue_ = value; }

std::array<AnalysisStageTime, kAnalysisStageCount> OrvoMusicInformationRetrievalController::stageTimes() const {
    std::lock_guard lock(stageMutex_);
    // Returns a copy made under the lock, so the caller can read it while other stages finish.
    return stages_;
}

void OrvoMusicInformationRetrievalController::stageBegan(AnalysisStage stage) {
    std::lock_guard lock(stageMutex_);
    began_[std::size_t(stage)] = Clock::now();
}

void OrvoMusicInformationRetrievalController::stageFinished(AnalysisStage stage, bool cancelled, bool computed) {
    std::lock_guard lock(stageMutex_);
    const std::size_t i = std::size_t(stage);
    // A cancelled stage leaves its entry untouched, and so does one that never began, which the
    // zero time point shows.
    if (cancelled || began_[i] == Clock::time_point{}) return;
    stages_[i] = {true, computed, std::chrono::duration<double>(Clock::now() - began_[i]).count()};
}

void OrvoMusicInformationRetrievalController::addProgressStep(const char* text) {
    auto step = std::make_shared<OrvoMusicInformationRetrievalProgressOperation>(weak_from_this(), localizedString(text));
    // The empty block exists only to hold the token, so a step still waiting in the queue counts
    // as running work.
    if (auto running = running_.lock()) step->setCompletionBlock([running] {});
    progressQueue_->addOperation(std::move(step));
}

// Returns without waiting and keeps the controller alive until the notice is posted. Only the
// pointer to `name` is captured, so it must be a string that lasts, such as a constant.
void OrvoMusicInformationRetrievalController::postAsync(const char* name, UserInfo info) {
    auto self = shared_from_this();
    dispatchAsyncMain([self, name, info = std::move(info)]() mutable {
        NotificationCenter::defaultCenter().post(name, self, std::move(info));
    });
}

CodingPtr OrvoMusicInformationRetrievalController::readCacheFromURL(const std::filesystem::path& url,
                                                                    const std::string& className) {
    // The spectrogram's reader reads its matrix straight into place.
    if (className == kSpectrogramClassName) return readSpectrogramCacheFile(url);
    // No error is requested: an unreadable cache is treated like a missing one, and the product is
    // computed.
    return readKeyedArchiveCacheFile(url, className);
}

std::optional<std::filesystem::path> OrvoMusicInformationRetrievalController::spectrogramPathForUUID(const std::string& uuid) {
    return spectrogramCacheFileURL(uuid);
}
std::optional<std::filesystem::path> OrvoMusicInformationRetrievalController::cachedChromagramURLForUUID(const std::string& uuid) {
    return chromagramCacheFileURL(uuid);
}
std::optional<std::filesystem::path> OrvoMusicInformationRetrievalController::waveformPathForUUID(const std::string& uuid) {
    return waveformCacheFileURL(uuid);
}

void OrvoMusicInformationRetrievalController::turnCachesOff(const std::string& reason) {
    // The exchange lets only the first caller log its reason, even when operations on different
    // threads fail together. Nothing here turns the caches on again.
    if (cachesOff_.exchange(true)) return;
    logInfo("Analysis caches are off for this song; its analysis is kept in memory: " + reason);
}

// Called only after a successful write. The song was registered as open in beginProcessing, so
// this trim passes over its own caches.
void OrvoMusicInformationRetrievalController::cacheWritten() {
    trimAnalysisCaches(options_.cacheSizeLimit > 0 ? options_.cacheSizeLimit : analysisCacheSizeLimit());
}

// Each failing return comes before anything is queued, so false means that no stage has started.
// The caches, by contrast, are optional, and trouble with them does not stop the analysis.
bool OrvoMusicInformationRetrievalController::beginProcessing(Error* error) {
    // The caches first: a folder that cannot be written costs only them.
    if (auto problem = analysisCacheFolderProblem()) {
        turnCachesOff(*problem);
    } else {
        // Registered before the files are touched, so a trim started by another analysis in this
        // process already sees the song as open.
        openSong_ = std::make_unique<OpenSongCaches>(uuidString_);
        touchSongCaches(uuidString_);
        if (songKept_) markSongKept(uuidString_);
    }
    // Looks at cachesOff_ at each call, so a problem found while one stage is set up also
    // withholds the file from stages set up later.
    auto cacheURL = [this](std::optional<std::filesystem::path> url) {
        return cachesOff_ ? std::nullopt : std::move(url);
    };
    processingQueue_ = std::make_shared<OperationQueue>("com.orvo.analysis.processing", DispatchQoS::utility);
    // One operation at a time: stages never overlap, and dependencies and queue order decide which
    // comes next.
    processingQueue_->setMaxConcurrentOperationCount(1);
    progressQueue_ = std::make_shared<OperationQueue>("com.orvo.analysis.progress", DispatchQoS::utility);
    progressQueue_->setMaxConcurrentOperationCount(1);
    // The blocks below hold this pointer, so the controller outlives the operations that report to
    // it.
    auto self = shared_from_this();
    const OrvoNoteEntryStoragePtr& storage = noteEntryStorage_;
    // Every operation below holds it until it is destroyed (after all else
    // it holds, the controller included), every progress step until it has
    // run: the analysis runs until the last of them lets go.
    auto running = std::make_shared<RunningAnalysisWork>();
    // The member only observes the token. The local pointer goes at the end of this function,
    // leaving the count to those that still hold the token.
    running_ = running;

    // Beat and key, with the song's own entries as presets.
    Error beatError;
    auto beat = BeatDetectionOperation::initWithAudioFileAtURLNoteEntryStorage(audioFileURL_, storage, &beatError);
    // The error's domain decides: any other domain means the file could not be loaded and the
    // whole analysis stops, while the analysis domain lets it go on without beats and key.
    if (!beat && beatError.domain != kOrvoAnalysisErrorDomain)
        return fail(error, "Failed to load audio file for beat and key detection.");
    // A song the beat and key engines cannot take by its format (a low rate
    // they read resampled): the rest of the analysis runs without them.
    if (!beat) orvo::logInfo("beat and key detection skipped: " + beatError.description());
    if (beat) {
        auto beats = storage->beatEntries();
        if (!beats.empty()) beat->setBeatEntries(beats);
        // Picks the first entry, or null when the storage has none; null leaves that value without
        // a preset.
        auto first = [](const auto& entries) { return entries.empty() ? nullptr : entries.front(); };
        beat->setTempoEntry(first(storage->tempoEntries()));
        beat->setTimeSignatureEntry(first(storage->timeSignatureEntries()));
        beat->setStandardPitchEntry(first(storage->standardPitchEntries()));
        beat->setKeyEntry(first(storage->keyEntries()));
        // True when the song supplied something for the beat part and something for the key part.
        // A tempo with a key is enough; beats without a key or pitch are not. It is used only to
        // report the stage as not computed.
        beatAndKeyPreset_ = (!beats.empty() || beat->tempoEntry() || beat->timeSignatureEntry()) &&
                            (beat->standardPitchEntry() || beat->keyEntry());
    }
    if (beat) beat->setDidBeginBlock([self] {
        self->stageBegan(AnalysisStage::beatAndKey);
        self->addProgressStep("Calculating beat locations");
        self->postAsync(kOrvoBeatDetectionDidBeginProcessingNotification, {});
        self->postAsync(kOrvoKeyDetectionDidBeginProcessingNotification, {});
    });
    // The operation stores its own blocks, so a strong pointer in them would form a cycle and the
    // operation, with the token it holds, might never be released.
    std::weak_ptr<BeatDetectionOperation> weakBeat = beat;
    if (beat) beat->setCompletionBlock([self, weakBeat] {
        auto op = weakBeat.lock();
        const bool cancelled = !op || op->isCancelled();
        self->stageFinished(AnalysisStage::beatAndKey, cancelled, !self->beatAndKeyPreset_);
        if (cancelled) return;
        UserInfo beatInfo;
        const auto beats = op->beatEntries();
        // An empty beat list is left out of the notice, yet with a tempo and a time signature the
        // beat result below still counts as complete.
        if (beats && !beats->empty()) beatInfo[kAnalysisBeatEntriesKey] = *beats;
        const bool beatComplete = beats && op->timeSignatureEntry() && op->tempoEntry();
        if (beatComplete) {
            beatInfo[kAnalysisTimeSignatureKey] = op->timeSignatureEntry();
            beatInfo[kAnalysisTempoKey] = op->tempoEntry();
            if (auto rules = op->beatChoiceRules()) beatInfo[kAnalysisBeatChoiceRulesKey] = *rules;
        }
        // The key notice stands on its own: a song whose beats could not be
        // tracked still gets its key and tuning.
        UserInfo keyInfo;
        if (auto key = op->keyEntry()) keyInfo[kAnalysisKeyKey] = key;
        if (auto pitch = op->standardPitchEntry()) keyInfo[kAnalysisStandardPitchKey] = pitch;
        if (!beatComplete && keyInfo.empty()) return;
        // Waiting here is what makes it valid to capture the locals by reference. Both notices go
        // out in one block, beats before key.
        mainQueue().sync([&] {
            auto& center = NotificationCenter::defaultCenter();
            if (beatComplete) center.post(kOrvoBeatDetectionDidFinishProcessingNotification, self, beatInfo);
            if (!keyInfo.empty()) center.post(kOrvoKeyDetectionDidFinishProcessingNotification, self, keyInfo);
        });
    });

    // Spectrogram, from the cache when it is there.
    Error openError;
    auto spectrogram = OrvoSpectrogramOperation::initWithAudioFileAtURL(audioFileURL_, storage, &openError);
    if (!spectrogram) return fail(error, "Failed to load audio file for spectrogram processing.");
    // May be null when beat detection was skipped; the same holds for the chromagram below.
    spectrogram->setBeatDetectionOperation(beat);
    spectrogram->setCalculationOptions(options_.spectrogram);
    const auto spectrogramURL = cacheURL(cachedSpectrogramURL());
    if (spectrogramURL) {
        if (auto cached = std::dynamic_pointer_cast<Spectrogram>(readCacheFromURL(*spectrogramURL, kSpectrogramClassName));
            cached && cached->isComplete()) {
            // Only a complete spectrogram is accepted; a partial one is computed again. The flag
            // set next also keeps the cached product from being written back.
            spectrogram->setSpectrogram(cached);
            spectrogramFromCache_ = true;
        }
    }
    std::weak_ptr<OrvoSpectrogramOperation> weakSpectrogram = spectrogram;
    spectrogram->setDidBeginBlock([self, weakSpectrogram] {
        auto op = weakSpectrogram.lock();
        if (!op) return;
        self->stageBegan(AnalysisStage::spectrogram);
        self->addProgressStep("Calculating spectrogram");
        self->postAsync(kOrvoSpectrogramDidBeginProcessingNotification, {{kAnalysisSpectrogramKey, op->spectrogram()}});
    });
    // The path is captured as it stood during setup. cachesOff() is asked again when the stage
    // ends, because another stage may have turned the caches off since.
    spectrogram->setCompletionBlock([self, weakSpectrogram, spectrogramURL] {
        auto op = weakSpectrogram.lock();
        const bool cancelled = !op || op->isCancelled();
        self->stageFinished(AnalysisStage::spectrogram, cancelled, op && op->computedProduct());
        if (cancelled) return;
        const auto product = op->spectrogram();
        self->postAsync(kOrvoSpectrogramDidFinishProcessingNotification, {{kAnalysisSpectrogramKey, product}});
        // Only a complete, freshly computed spectrogram is archived.
        if (!self->spectrogramFromCache_ && spectrogramURL && product && product->isComplete() && !self->cachesOff()) {
            Error writeError;
            // Trimming follows only a successful write. A failure turns the caches off, so a
            // chromagram finishing later does not try to write either.
            if (writeSpectrogramCacheFile(product, *spectrogramURL, &writeError)) self->cacheWritten();
            else self->turnCachesOff(writeError.description());
        }
    });

    // Waveform: the Waveform keeps its own cache file.
    auto waveform =
        OrvoWaveformOperation::initWithAudioFileAtURL(audioFileURL_, pathString(cacheURL(cachedWaveformURL())), storage);
    if (!waveform) return fail(error, "Failed to load audio file for waveform processing.");
    const std::shared_ptr<Waveform> waveformProduct = waveform->waveform();
    // This happens during setup, so it also stops the chromagram cache from being read and the
    // spectrogram from filling its file, both decided further down.
    if (!waveformProduct->isCached() && !cachesOff_) turnCachesOff(waveformProduct->cacheError());
    waveform->setDidBeginBlock([self, waveformProduct] {
        self->stageBegan(AnalysisStage::waveform);
        self->addProgressStep("Building waveform");
        self->postAsync(kOrvoWaveformDidBeginProcessingNotification, {{kAnalysisWaveformKey, waveformProduct}});
    });
    std::weak_ptr<OrvoWaveformOperation> weakWaveform = waveform;
    waveform->setCompletionBlock([self, weakWaveform] {
        auto op = weakWaveform.lock();
        const bool cancelled = !op || op->isCancelled();
        self->stageFinished(AnalysisStage::waveform, cancelled, op && op->computedProduct());
        if (cancelled) return;
        self->postAsync(kOrvoWaveformDidFinishProcessingNotification, {{kAnalysisWaveformKey, op->waveform()}});
    });

    // Chromagram, from the cache when it is there.
    auto chromagram = OrvoChromagramOperation::initWithAudioFileAtURL(audioFileURL_, storage);
    if (!chromagram) return fail(error, "Failed to load audio file for chromagram processing.");
    chromagram->setBeatDetectionOperation(beat);
    // A worker count of 0 leaves the chromagram's own setting alone.
    if (options_.chromagramWorkers > 0) chromagram->chromagram()->setWorkerCount(options_.chromagramWorkers);
    const auto chromagramURL = cacheURL(cachedChromagramURL());
    if (chromagramURL) {
        // A cached chromagram without segments is treated as a miss, so an empty result is not
        // taken for a finished one.
        if (auto cached = std::dynamic_pointer_cast<Chromagram>(readCacheFromURL(*chromagramURL, kChromagramCodingClassName));
            cached && cached->segmentCount() > 0) {
            chromagram->setChromagram(cached);
            chromagramFromCache_ = true;
        }
    }
    // Fetched only after the cache was tried, because the begin notice and the chord detection
    // must use the same object that the operation ends up with.
    const std::shared_ptr<Chromagram> chromagramProduct = chromagram->chromagram();
    chromagram->setDidBeginBlock([self, chromagramProduct] {
        self->stageBegan(AnalysisStage::chromagram);
        self->addProgressStep("Calculating chromagram");
        self->postAsync(kOrvoChromagramDidBeginProcessingNotification, {{kAnalysisChromagramKey, chromagramProduct}});
    });
    std::weak_ptr<OrvoChromagramOperation> weakChromagram = chromagram;
    chromagram->setCompletionBlock([self, weakChromagram, chromagramURL] {
        auto op = weakChromagram.lock();
        const bool cancelled = !op || op->isCancelled();
        self->stageFinished(AnalysisStage::chromagram, cancelled, op && op->computedProduct());
        if (cancelled) return;
        const auto product = op->chromagram();
        self->postAsync(kOrvoChromagramDidFinishProcessingNotification, {{kAnalysisChromagramKey, product}});
        // Only a chromagram computed to its end is archived (a cancelled or
        // failed one has no segments and would read as an empty song).
        if (!self->chromagramFromCache_ && chromagramURL && op->computedProduct() && product->segmentCount() > 0 &&
            !self->cachesOff()) {
            // As with the spectrogram, a failed write costs only the caches; the finished notice
            // has already been sent.
            Error writeError;
            if (writeChromagramCacheToURL(*product, *chromagramURL, &writeError)) self->cacheWritten();
            else self->turnCachesOff(writeError.description());
        }
    });

    // Chord detection over that chromagram.
    auto chords = OrvoChordDetectionOperation::initWithChromagram(chromagramProduct, storage);
    if (options_.chordDetector) chords->setDetectorFactory(options_.chordDetector);
    std::weak_ptr<OrvoChordDetectionOperation> weakChords = chords;
    // The detector key is present only when the operation has a detector, so observers must expect
    // notices without it.
    auto detectorInfo = [](const std::shared_ptr<OrvoChordDetectionOperation>& op) {
        UserInfo info;
        if (auto detector = op->chordDetector()) info[kAnalysisChordDetectorKey] = detector;
        return info;
    };
    chords->setDidBeginBlock([self, weakChords, detectorInfo] {
        auto op = weakChords.lock();
        if (!op) return;
        self->stageBegan(AnalysisStage::chordDetection);
        self->addProgressStep("Detecting chords");
        self->postAsync(kOrvoChordDetectionDidBeginProcessingNotification, detectorInfo(op));
    });
    chords->setCompletionBlock([self, weakChords, detectorInfo] {
        auto op = weakChords.lock();
        const bool cancelled = !op || op->isCancelled();
        self->stageFinished(AnalysisStage::chordDetection, cancelled, op && op->computedProduct());
        if (cancelled) return;
        self->postAsync(kOrvoChordDetectionDidFinishProcessingNotification, detectorInfo(op));
    });

    // Added before any stage is queued, so this notice is handed to the main queue ahead of the
    // first progress step. The weak pointer lets the block do nothing if the controller has gone,
    // while the captured token keeps the count up.
    progressQueue_->addOperationWithBlock([weak = weak_from_this(), running] {
        if (auto controller = weak.lock())
            controller->postAsync(kOrvoMusicInformationRetrievalDidBeginProcessingNotification, {});
    });

    // A spectrogram to compute writes its rows to its cache file as they
    // are made rather than holding them (the file is stored when complete).
    if (spectrogramURL && !spectrogramFromCache_ && !cachesOff_)
        spectrogram->spectrogram()->setCacheFileToFill(*spectrogramURL);

    // Dependencies must be complete before anything is queued, because a queue may start an
    // operation as soon as it is added. Without beat detection, the spectrogram and chromagram
    // simply have nothing to wait for.
    if (beat) spectrogram->addDependency(beat);
    chords->addDependency(chromagram);
    if (beat) chromagram->addDependency(beat);
    // Depends on all the stages that exist, so the closing notice is queued after the last of
    // them.
    auto completion = std::make_shared<OrvoMusicInformationRetrievalCompletionOperation>(weak_from_this(), progressQueue_, running);
    for (const std::shared_ptr<Operation>& op :
         std::initializer_list<std::shared_ptr<Operation>>{waveform, beat, chromagram, chords, spectrogram})
        if (op) completion->addDependency(op);

    // Handed out before queueing, so the count cannot drop to zero between two stages. beat is
    // handled apart because it may be null.
    if (beat) beat->holdWhileAlive(running);
    for (const auto& op : std::initializer_list<std::shared_ptr<OrvoMusicInformationRetrievalOperation>>{
             waveform, spectrogram, chromagram, chords})
        op->holdWhileAlive(running);
    if (const auto& gate = analysisGate()) {
        // A separate operation waits for the gate on its own queue. Cancelling this controller can
        // then cancel its own wait without cancelling the gate, which other analyses may share.
        heldUntil_ = std::make_shared<Operation>();
        heldUntil_->addDependency(gate);
        holdQueue_ = std::make_shared<OperationQueue>("com.orvo.analysis.hold");
        holdQueue_->addOperation(heldUntil_);
        spectrogram->setHeldUntilForTesting(heldUntil_);
    }
    beatOperation_ = beat;
    chordOperation_ = chords;
    // The waveform goes first, as it depends on no other stage. The rest follow in an order that
    // agrees with their dependencies.
    processingQueue_->addOperation(waveform);
    if (beat) processingQueue_->addOperation(beat);
    processingQueue_->addOperation(spectrogram);
    processingQueue_->addOperation(chromagram);
    processingQueue_->addOperation(chords);
    processingQueue_->addOperation(completion);
    {
        auto& analyses = analysesInProcess();
        std::lock_guard lock(analyses.mutex);
        // Expired entries are dropped at each start, so the list does not grow with every song
        // opened. The entries are weak, so being listed does not keep a controller alive.
        std::erase_if(analyses.controllers, [](const auto& weak) { return weak.expired(); });
        analyses.controllers.push_back(weak_from_this());
    }
    return true;
}

// The gate is read in beginProcessing, so a change affects only analyses started afterwards; null
// removes it. Call it on the main thread.
void OrvoMusicInformationRetrievalController::holdAnalysesUntilForTesting(std::shared_ptr<Operation> gate) {
    analysisGate() = std::move(gate);
}

// Does nothing before beginProcessing. The progress queue is not cancelled, so steps already added
// there still run. heldUntil_ sits on a queue of its own and has to be cancelled separately.
void OrvoMusicInformationRetrievalController::cancelProcessing() {
    if (processingQueue_) processingQueue_->cancelAllOperations();
    if (heldUntil_) heldUntil_->cancel();
}

void OrvoMusicInformationRetrievalController::waitUntilFinished() {
    // The order matters: stages and the completion operation add to the progress queue, so waiting
    // for that queue first could return too early. Progress steps wait for the main queue, so this
    // ends only if something serves that queue meanwhile.
    if (processingQueue_) processingQueue_->waitUntilAllOperationsAreFinished();
    if (progressQueue_) progressQueue_->waitUntilAllOperationsAreFinished();
}

long OrvoMusicInformationRetrievalController::runningAnalysisCount() {
    return analysesInProcess().running.load(std::memory_order_acquire);
}

bool OrvoMusicInformationRetrievalController::cancelAllAndWait(DispatchInterval timeout) {
    // Strong pointers are collected under the lock and used after it is released, so cancelling,
    // or destroying a controller, never happens with the registry locked.
    std::vector<std::shared_ptr<OrvoMusicInformationRetrievalController>> controllers;
    {
        auto& analyses = analysesInProcess();
        std::lock_guard lock(analyses.mutex);
        for (const auto& weak : analyses.controllers)
            if (auto controller = weak.lock()) controllers.push_back(std::move(controller));
    }
    for (const auto& controller : controllers) controller->cancelProcessing();
    // Dropped before counting, since these pointers would otherwise keep the controllers, and
    // whatever they own, alive through the wait.
    controllers.clear();
    if (runningAnalysisCount() == 0) return true;
    // The last steps of a cancelled analysis post on the main queue and wait
    // for it: run it here.
    if (mainQueue().runUntil([] { return runningAnalysisCount() == 0; }, timeout)) return true;
    // Reached when the timeout passes first. The remaining work is not stopped by force and may
    // still be running when false is returned.
    ORVO_LOG_ERROR("background analysis still running after it was cancelled (" +
                   std::to_string(runningAnalysisCount()) + " pieces of work)");
    return false;
}

} // namespace orvo::analysis
