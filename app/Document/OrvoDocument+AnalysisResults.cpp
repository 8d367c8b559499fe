// The document's side of the analysis: beats, time signature, tempo, key,
// standard pitch and chords are written into the storage with undo
// registration off, a kind the user has changed since the analysis began is
// left as the user made it, and nothing is written once the document closed.
#include "app/Document/OrvoDocument.h"

#include "platform/foundation/Log.h"

namespace orvo {

namespace {

// The single entry of a result replacing every current entry of its kind.
template <class E> OrvoEntryArray<E> single(const std::shared_ptr<E>& entry) { return makeEntryArray<E>({entry}); }

} // namespace

void OrvoDocument::observeAnalysis(const char* name, void (OrvoDocument::*handler)(const Notification&)) {
    auto weak = weakSelf();
    analysisObservers_.push_back(NotificationCenter::defaultCenter().addObserver(
        name, analysisController_, [weak, handler](const Notification& n) {
            auto self = weak.lock();
            if (self && !self->analysisClosed_) (self.get()->*handler)(n);
        }));
}

void OrvoDocument::registerForMusicInformationRetrievalNotifications() {
    observeAnalysis(analysis::kOrvoBeatDetectionDidFinishProcessingNotification, &OrvoDocument::beatDetectionDidFinishProcessing);
    observeAnalysis(analysis::kOrvoKeyDetectionDidFinishProcessingNotification, &OrvoDocument::keyDetectionDidFinishProcessing);
}

void OrvoDocument::beatDetectionDidFinishProcessing(const Notification& notification) {
    if (notification.userInfo.empty()) return;
    auto& storage = *noteEntryStorage_;
    auto beats = notification.userInfoValue<std::vector<OrvoBeatEntryPtr>>(analysis::kAnalysisBeatEntriesKey);
    auto timeSignature = notification.userInfoValue<OrvoTimeSignatureEntryPtr>(analysis::kAnalysisTimeSignatureKey);
    auto tempo = notification.userInfoValue<OrvoTempoEntryPtr>(analysis::kAnalysisTempoKey);
    const bool writeBeats = beats && !userEdited(OrvoNoteEntryStorageDidChangeBeatEntriesNotification);
    const bool writeTimeSignature =
        timeSignature && *timeSignature && !userEdited(OrvoNoteEntryStorageDidChangeTimeSignatureEntriesNotification);

    undoManager_.disableUndoRegistration();
    if (writeBeats) storage.replaceBeatEntriesInArray(storage.beatEntries(), *beats);
    // The time-signature observer re-marks the downbeats of the beats.
    if (writeTimeSignature)
        storage.replaceTimeSignatureEntriesInArray(makeEntryArray(storage.timeSignatureEntries()), single(*timeSignature));
    else if (writeBeats)
        // The user's time signature stays: the detected beats follow it.
        if (auto kept = storage.timeSignatureEntries(); !kept.empty()) remarkDownbeats(*kept.front());
    if (tempo && *tempo && !userEdited(OrvoNoteEntryStorageDidChangeTempoEntriesNotification))
        storage.replaceTempoEntriesInArray(makeEntryArray(storage.tempoEntries()), single(*tempo));
    undoManager_.enableUndoRegistration();
    beatLocator_->updateWithNoteEntryStorage(storage);
}

void OrvoDocument::keyDetectionDidFinishProcessing(const Notification& notification) {
    if (notification.userInfo.empty()) return;
    auto& storage = *noteEntryStorage_;
    auto pitch = notification.userInfoValue<OrvoStandardPitchEntryPtr>(analysis::kAnalysisStandardPitchKey);
    auto key = notification.userInfoValue<OrvoKeyEntryPtr>(analysis::kAnalysisKeyKey);
    undoManager_.disableUndoRegistration();
    if (pitch && *pitch && !userEdited(OrvoNoteEntryStorageDidChangeStandardPitchEntriesNotification))
        storage.replaceStandardPitchEntriesInArray(makeEntryArray(storage.standardPitchEntries()), single(*pitch));
    if (key && *key && !userEdited(OrvoNoteEntryStorageDidChangeKeyEntriesNotification))
        storage.replaceKeyEntriesInArray(makeEntryArray(storage.keyEntries()), single(*key));
    undoManager_.enableUndoRegistration();
}

void OrvoDocument::chordDetectionDidFinishProcessing(const Notification& notification) {
    auto detector = notification.userInfoValue<analysis::VELKModelInformedChordDetectorPtr>(analysis::kAnalysisChordDetectorKey);
    if (detector && *detector && *detector != chordDetector_) {
        willChangeValueForKey("chordDetector");
        chordDetector_ = *detector;
        didChangeValueForKey("chordDetector");
        // The chord picker waits for this to ask for candidates.
        NotificationCenter::defaultCenter().post(OrvoChordManager::kDetectorReadyNotification, shared_from_this(),
                                                 {{analysis::kAnalysisChordDetectorKey, chordDetector_}});
    }
    // Chords the document already has (read, or entered) are never replaced
    // by the first analysis.
    if (!hasChords()) detectAndReplaceChordsWithUndoDisabled(true);
}

void OrvoDocument::detectAndReplaceChordsWithUndoDisabled(bool undoDisabled) {
    if (!chordDetectionQueue_) chordDetectionQueue_ = DispatchQueue::makeSerial("com.orvo.document.chord-detection");
    auto weak = weakSelf();
    // Counted as analysis work, which the program's quit waits for.
    auto running = std::make_shared<analysis::RunningAnalysisWork>();
    chordDetectionQueue_->async([weak, held = chordDetector_, undoDisabled, running]() mutable {
        // The detector goes with this call, before `running` is let go.
        const auto detector = std::exchange(held, nullptr);
        // A document already gone takes nothing: no need to detect.
        if (weak.expired()) return;
        if (!detector) {
            ORVO_LOG_ERROR("nil chordDetector");
            return;
        }
        if (detector->chordEntries().empty()) detector->runModelBasedDetection();
        auto detected = makeEntryArray(detector->chordEntries());
        mainQueue().async([weak, detected, undoDisabled] {
            auto self = weak.lock();
            // A document that closed meanwhile takes nothing.
            if (!self || self->analysisClosed_ || self->isClosed()) return;
            auto& storage = *self->noteEntryStorage_;
            // The first detection never replaces chords the user entered
            // while it ran.
            if (undoDisabled && self->hasChords()) return;
            if (undoDisabled) self->undoManager_.disableUndoRegistration();
            storage.replaceChordEntriesInArray(makeEntryArray(storage.chordEntries()), detected);
            if (undoDisabled) self->undoManager_.enableUndoRegistration();
        });
    });
}

void OrvoDocument::chromagramDidBeginProcessing(const Notification& notification) {
    if (auto chromagram = notification.userInfoValue<std::shared_ptr<analysis::Chromagram>>(analysis::kAnalysisChromagramKey))
        chromagram_ = *chromagram;
}

void OrvoDocument::waveformDidBeginProcessing(const Notification& notification) {
    if (auto waveform = notification.userInfoValue<std::shared_ptr<analysis::Waveform>>(analysis::kAnalysisWaveformKey)) {
        // The song view's waveform lane follows "waveform".
        willChangeValueForKey("waveform");
        waveform_ = *waveform;
        didChangeValueForKey("waveform");
    }
}

void OrvoDocument::stopBackgroundWork() {
    analysisClosed_ = true;
    if (analysisController_) analysisController_->cancelProcessing();
    analysisObservers_.clear();
    if (metadataImport_) metadataImport_->cancel();
}

} // namespace orvo
