/*
 * Runs the waveform, spectrogram, chromagram and chord stages as cancellable operations. Each
 * main() calls the begin block, returns early when its product is already filled, and otherwise
 * computes it and sets the computed flag, which stays false after an early return. The spectrogram
 * and chromagram stages read the standard pitch from the beat operation handed to them, so that
 * operation has to be done before they compute. Chord detection works on the chromagram object it
 * was created with, so it has to run after the chromagram stage has filled it. The fields that can
 * change are guarded by one mutex, which is let go before long work starts.
 */
#include "analysis/AnalysisOperations.h"

#include "analysis/MonoAudioFileVector.h"
#include "platform/foundation/Log.h"

#include <cmath>

namespace orvo::analysis {

// ---- Base ----

std::function<void()> OrvoMusicInformationRetrievalOperation::didBeginBlock() const {
    std::lock_guard lock(mutex_);
    return didBeginBlock_;
}

void OrvoMusicInformationRetrievalOperation::setDidBeginBlock(std::function<void()> block) {
    std::lock_guard lock(mutex_);
    didBeginBlock_ = std::move(block);
}

bool OrvoMusicInformationRetrievalOperation::computedProduct() const {
    std::lock_guard lock(mutex_);
    return computedProduct_;
}

void OrvoMusicInformationRetrievalOperation::callDidBeginBlock() const {
    // The getter returns a copy and has released the mutex by now, so a block that calls this
    // operation's accessors does not wait for a lock its own thread holds.
    if (auto block = didBeginBlock()) block();
}

void OrvoMusicInformationRetrievalOperation::setComputedProduct() {
    std::lock_guard lock(mutex_);
    computedProduct_ = true;
}

VELKStandardPitchReference standardPitchReferenceOfOperation(const std::shared_ptr<BeatDetectionOperation>& operation) {
    // The entry is read at the moment of the call, so a call made before beat detection has stored
    // its pitch would not see it. No operation is treated like an operation without an entry.
    return standardPitchReferenceForEntry(operation ? operation->standardPitchEntry() : nullptr);
}

// ---- Spectrogram ----

uint64_t OrvoSpectrogramOperation::processingSampleRateForFileRate(double fileSampleRate) {
    const double rate = std::trunc(fileSampleRate);
    // The negated test also catches NaN, which a plain rate <= 0 would let through. A rate of 0.5
    // truncates to 0 and takes the default as well.
    if (!(rate > 0)) return defaultProcessingSampleRate;
    // Files are never upsampled: a rate below the default is kept without its fraction, a higher
    // one is brought down to the default. Comparing as double before the cast keeps a huge or
    // infinite rate from overflowing the integer.
    return rate < double(defaultProcessingSampleRate) ? uint64_t(rate) : defaultProcessingSampleRate;
}

std::shared_ptr<OrvoSpectrogramOperation> OrvoSpectrogramOperation::initWithAudioFileAtURL(
    const std::string& url, OrvoNoteEntryStoragePtr storage, Error* error, Executor* notices) {
    auto operation = std::make_shared<OrvoSpectrogramOperation>(Token{}, url, std::move(storage));
    // Opening the file here rather than in main() lets the caller learn of an unreadable song
    // before anything is queued.
    operation->audioFile_ = VELKExtendedAudioFile::initForPlaybackWithFileURLError(url, error);
    if (!operation->audioFile_) return nullptr;
    operation->processingSampleRate_ =
        processingSampleRateForFileRate(operation->audioFile_->streamDescription()->sampleRate());
    // An octave has 12 semitones, so the quotient is the number of bins per semitone. The
    // spectrogram starts empty, and its zero length is what tells main() to compute it.
    operation->spectrogram_ = Spectrogram::initWithSampleRate(operation->processingSampleRate_, skipLength,
                                                              binsPerOctave / 12, startNote, endNote, notices);
    return operation;
}

std::shared_ptr<BeatDetectionOperation> OrvoSpectrogramOperation::beatDetectionOperation() const {
    std::lock_guard lock(mutex_);
    return beatDetectionOperation_;
}

void OrvoSpectrogramOperation::setBeatDetectionOperation(std::shared_ptr<BeatDetectionOperation> operation) {
    std::lock_guard lock(mutex_);
    beatDetectionOperation_ = std::move(operation);
}

std::shared_ptr<Spectrogram> OrvoSpectrogramOperation::spectrogram() const {
    std::lock_guard lock(mutex_);
    return spectrogram_;
}

void OrvoSpectrogramOperation::setSpectrogram(std::shared_ptr<Spectrogram> spectrogram) {
    std::lock_guard lock(mutex_);
    // Swaps the pointer only. main() takes it once, after any hold, so a cached spectrogram has to
    // be set before then to be used.
    spectrogram_ = std::move(spectrogram);
}

void OrvoSpectrogramOperation::setCalculationOptions(SpectrogramCalculationOptions options) {
    std::lock_guard lock(mutex_);
    options_ = std::move(options);
}

void OrvoSpectrogramOperation::setHeldUntilForTesting(std::shared_ptr<Operation> held) {
    std::lock_guard lock(mutex_);
    heldUntil_ = std::move(held);
}

void OrvoSpectrogramOperation::main() {
    if (isCancelled()) return;
    callDidBeginBlock();
    std::shared_ptr<Operation> held;
    {
        std::lock_guard lock(mutex_);
        // Copied out so that the wait happens without the mutex; waiting with it held would block
        // every accessor of this operation.
        held = heldUntil_;
    }
    if (held) held->waitUntilFinished();
    const std::shared_ptr<Spectrogram> target = spectrogram();
    if (!target || target->length() != 0) return; // complete from the cache
    // The hold may have ended because the analysis was cancelled, so this is tested again before
    // the file is read.
    if (isCancelled()) return;
    Error readError;
    VELKMutableRealVector::Pointer samples = realVectorWithContentsOfAudioFile(
        audioFile_, int64_t(processingSampleRate_), &readError, [this] { return isCancelled(); });
    // Tested before the null check, so that a read stopped by cancellation is not logged as an
    // unreadable song.
    if (isCancelled()) return;
    if (!samples) {
        // An unreadable song: a spectrogram of 0 rows.
        ORVO_LOG_ERROR("Could not read the song for its spectrogram: " + readError.description());
        samples = VELKMutableRealVector::realVectorWithLength(0);
    }
    samples->normalize();
    if (isCancelled()) return;
    const VELKStandardPitchReference reference = standardPitchReferenceOfOperation(beatDetectionOperation());
    SpectrogramCalculationOptions options;
    {
        std::lock_guard lock(mutex_);
        options = options_;
    }
    // Both ends of the range follow the song's tuning. In equal temperament, A4 (MIDI note 69) at
    // 442 Hz puts note 57, an octave lower, at 221 Hz instead of 220.
    calculateSpectrogram(*target, samples, reference.frequencyForMIDINote(float(startNote)),
                         reference.frequencyForMIDINote(float(endNote)), options, [this] { return isCancelled(); });
    // A cancelled calculation can leave the target partly filled; the flag stays false so that it
    // does not count as a product.
    if (!isCancelled()) setComputedProduct();
}

// ---- Chromagram ----

std::shared_ptr<OrvoChromagramOperation> OrvoChromagramOperation::initWithAudioFileAtURL(
    const std::string& url, OrvoNoteEntryStoragePtr storage, Executor* notices) {
    auto operation = std::make_shared<OrvoChromagramOperation>(Token{}, url, std::move(storage));
    // The result is stored unchecked; a null chromagram makes main() return right after its begin
    // block.
    operation->chromagram_ = Chromagram::initWithAudioFileAtURL(url, notices);
    return operation;
}

std::shared_ptr<BeatDetectionOperation> OrvoChromagramOperation::beatDetectionOperation() const {
    std::lock_guard lock(mutex_);
    return beatDetectionOperation_;
}

void OrvoChromagramOperation::setBeatDetectionOperation(std::shared_ptr<BeatDetectionOperation> operation) {
    std::lock_guard lock(mutex_);
    beatDetectionOperation_ = std::move(operation);
}

std::shared_ptr<Chromagram> OrvoChromagramOperation::chromagram() const {
    std::lock_guard lock(mutex_);
    return chromagram_;
}

void OrvoChromagramOperation::setChromagram(std::shared_ptr<Chromagram> chromagram) {
    std::lock_guard lock(mutex_);
    chromagram_ = std::move(chromagram);
}

void OrvoChromagramOperation::main() {
    if (isCancelled()) return;
    callDidBeginBlock();
    const std::shared_ptr<Chromagram> target = chromagram();
    if (!target || target->segmentCount() != 0) return; // complete from the cache
    // process() is given no pitch, so the reference has to be in the chromagram before it runs.
    target->setPitchReference(standardPitchReferenceOfOperation(beatDetectionOperation()));
    Error error;
    if (target->process(&error, [this] { return isCancelled(); }))
        setComputedProduct();
    else if (!isCancelled())
        ORVO_LOG_ERROR("The chromagram could not be made: " + error.description());
}

// ---- Chord detection ----

std::shared_ptr<OrvoChordDetectionOperation>
OrvoChordDetectionOperation::initWithChromagram(std::shared_ptr<Chromagram> chromagram,
                                                OrvoNoteEntryStoragePtr storage) {
    // Keeps the pointer given here. A later setChromagram() on the chromagram operation is not
    // followed, so a cached chromagram has to be chosen before this call.
    return std::make_shared<OrvoChordDetectionOperation>(Token{}, std::move(chromagram), std::move(storage));
}

std::shared_ptr<Chromagram> OrvoChordDetectionOperation::chromagram() const {
    std::lock_guard lock(mutex_);
    return chromagram_;
}

VELKModelInformedChordDetectorPtr OrvoChordDetectionOperation::chordDetector() const {
    std::lock_guard lock(mutex_);
    // Null until main() has made the detector, and still null afterwards when no detector could be
    // made.
    return chordDetector_;
}

void OrvoChordDetectionOperation::setDetectorFactory(DetectorFactory factory) {
    std::lock_guard lock(mutex_);
    factory_ = std::move(factory);
}

void OrvoChordDetectionOperation::main() {
    if (isCancelled()) return;
    DetectorFactory factory;
    {
        std::lock_guard lock(mutex_);
        factory = factory_;
    }
    // Called without the mutex, since making a detector can take long. An empty factory falls back
    // to the standard initialiser, and either may return null.
    VELKModelInformedChordDetectorPtr detector = factory ? factory() : VELKModelInformedChordDetector::init();
    if (detector) {
        detector->setNoteEntryStorage(noteEntryStorage());
        detector->setChromagram(chromagram());
    } else {
        ORVO_LOG_ERROR("No chord detector: the chord models are missing; the song is analysed without chords.");
    }
    {
        std::lock_guard lock(mutex_);
        // Published only after storage and chromagram are attached, so another thread never gets a
        // half-prepared detector.
        chordDetector_ = detector;
    }
    // Called later than in the other stages, so that a begin block reading chordDetector() already
    // finds it, or null when there is none.
    callDidBeginBlock();
    if (!detector || isCancelled()) return;
    const auto chromagram = detector->chromagram();
    if (!chromagram || chromagram->segmentCount() == 0) return; // nothing to detect from
    // A single existing chord entry is enough to skip detection, which keeps the song's stored
    // chords; the computed flag then stays false.
    if (noteEntryStorage() && noteEntryStorage()->chordEntries().empty()) {
        detector->runModelBasedDetection();
        setComputedProduct();
    }
}

// ---- Waveform ----

std::shared_ptr<OrvoWaveformOperation> OrvoWaveformOperation::initWithAudioFileAtURL(const std::string& url,
                                                                                     const std::string& cacheFileURL,
                                                                                     OrvoNoteEntryStoragePtr storage,
                                                                                     Executor* notices) {
    auto waveform = Waveform::initWithFileURL(url, cacheFileURL, notices);
    if (!waveform) return nullptr;
    return std::make_shared<OrvoWaveformOperation>(Token{}, url, std::move(storage), std::move(waveform));
}

void OrvoWaveformOperation::main() {
    if (isCancelled()) return;
    callDidBeginBlock();
    if (waveform_->isProcessingComplete()) return; // complete cache file
    waveform_->preProcess();
    bool ended = false;
    // Cancellation is looked at between blocks, so a running block is completed first. If the
    // cancel arrives during the call that reports the end, the scan still counts as whole and is
    // finished.
    while (!isCancelled()) {
        if (!waveform_->processAudioBlock()) {
            ended = true;
            break;
        }
    }
    // Only a whole scan marks the cache file complete; a cancelled one keeps
    // no header, so the next opening rebuilds it.
    if (!ended) return;
    waveform_->finishProcessing();
    setComputedProduct();
}

} // namespace orvo::analysis
