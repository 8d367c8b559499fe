// The four product operations of a song's analysis: waveform, spectrogram,
// chromagram and chord detection. The analysis controller makes them, gives
// them their inputs and cached products, hooks its begin action on them and
// runs them one at a time on its serial processing queue.
//
// Each operation owns its product from creation on (the controller and the
// document hold the same object), calls its begin action once its work
// starts, skips the work when the product came complete from a cache, and
// checks for cancellation between blocks so that closing the song stops it
// within one block. A cancelled operation leaves its product incomplete; it
// is never archived and never counts as complete.
//
// Threads: setters run before the operation is queued; main() runs on the
// processing queue and writes the product without locks while other threads
// read its finished parts (the products' own rules). Properties are guarded
// by a mutex. Not for the render thread.
#pragma once

#include "analysis/BeatDetectionOperation.h"
#include "analysis/Chromagram.h"
#include "analysis/ModelInformedChordDetector.h"
#include "analysis/Spectrogram.h"
#include "analysis/SpectrogramCalculation.h"
#include "analysis/Waveform.h"
#include "model/OrvoNoteEntryStorage.h"
#include "platform/dispatch/Operation.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Executor.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace orvo::analysis {

class OrvoMusicInformationRetrievalOperation : public Operation {
public:
    OrvoMusicInformationRetrievalOperation(std::string audioFileURL, OrvoNoteEntryStoragePtr storage)
        : audioFileURL_(std::move(audioFileURL)), noteEntryStorage_(std::move(storage)) {}

    const std::string& audioFileURL() const { return audioFileURL_; }
    const OrvoNoteEntryStoragePtr& noteEntryStorage() const { return noteEntryStorage_; }

    std::function<void()> didBeginBlock() const;
    void setDidBeginBlock(std::function<void()> block);
    // Kept until the operation is destroyed, and let go after everything
    // else the operation holds (the quit counts the analysis as running
    // while it is held).
    void holdWhileAlive(std::shared_ptr<const void> held) { heldWhileAlive_ = std::move(held); }

    // True once main() computed its product (false when it came from a cache,
    // or the operation was cancelled before computing).
    bool computedProduct() const;

protected:
    void callDidBeginBlock() const;
    void setComputedProduct();

private:
    std::shared_ptr<const void> heldWhileAlive_; // first: destroyed last
    const std::string audioFileURL_;
    const OrvoNoteEntryStoragePtr noteEntryStorage_;
    mutable std::mutex mutex_;
    std::function<void()> didBeginBlock_;
    bool computedProduct_ = false;
};

// The standard-pitch reference of the beat-and-key result: its entry's
// frequency when above 0, else 440 Hz (also without an operation).
VELKStandardPitchReference standardPitchReferenceOfOperation(const std::shared_ptr<BeatDetectionOperation>& operation);

class OrvoSpectrogramOperation final : public OrvoMusicInformationRetrievalOperation {
    struct Token {};

public:
    static constexpr uint64_t defaultProcessingSampleRate = 11025;
    static constexpr uint8_t startNote = kSongSpectrogramStartNote;
    static constexpr uint8_t endNote = kSongSpectrogramEndNote;
    static constexpr uint32_t binsPerOctave = 60;
    static constexpr uint32_t skipLength = kSongSpectrogramSkipLength;
    static constexpr uint64_t blockLength = 65536; // samples of the processing rate

    // The processing rate for a song rate: the rate (truncated) below 11,025 Hz, else 11,025.
    static uint64_t processingSampleRateForFileRate(double fileSampleRate);

    // initWithAudioFileAtURL:UUID:noteEntryStorage: — null (and *error with
    // the file library's error) when the song does not open. Notices of the
    // spectrogram go to `notices` (null: the main queue).
    static std::shared_ptr<OrvoSpectrogramOperation> initWithAudioFileAtURL(const std::string& url,
                                                                            OrvoNoteEntryStoragePtr storage,
                                                                            Error* error = nullptr,
                                                                            Executor* notices = nullptr);
    OrvoSpectrogramOperation(Token, std::string url, OrvoNoteEntryStoragePtr storage)
        : OrvoMusicInformationRetrievalOperation(std::move(url), std::move(storage)) {}

    void main() override;

    std::shared_ptr<BeatDetectionOperation> beatDetectionOperation() const;
    void setBeatDetectionOperation(std::shared_ptr<BeatDetectionOperation> operation);
    std::shared_ptr<Spectrogram> spectrogram() const;
    // A cached (complete) spectrogram replaces the fresh one before queuing.
    void setSpectrogram(std::shared_ptr<Spectrogram> spectrogram);
    std::shared_ptr<VELKExtendedAudioFile> audioFile() const { return audioFile_; }
    uint64_t processingSampleRate() const { return processingSampleRate_; }
    // How the constant-Q transform runs (tests and benchmarks pin the path).
    void setCalculationOptions(SpectrogramCalculationOptions options);
    // Test hook (OrvoMusicInformationRetrievalController::holdAnalysesUntilForTesting):
    // once begun, the work waits until `held` has finished. Before queuing.
    void setHeldUntilForTesting(std::shared_ptr<Operation> held);

private:
    mutable std::mutex mutex_;
    std::shared_ptr<BeatDetectionOperation> beatDetectionOperation_;
    std::shared_ptr<Spectrogram> spectrogram_;
    SpectrogramCalculationOptions options_;
    std::shared_ptr<Operation> heldUntil_;
    std::shared_ptr<VELKExtendedAudioFile> audioFile_;
    uint64_t processingSampleRate_ = 0;
};

class OrvoChromagramOperation final : public OrvoMusicInformationRetrievalOperation {
    struct Token {};

public:
    // initWithAudioFileAtURL:noteEntryStorage: — never fails (the file is
    // first opened by process()).
    static std::shared_ptr<OrvoChromagramOperation> initWithAudioFileAtURL(const std::string& url,
                                                                           OrvoNoteEntryStoragePtr storage,
                                                                           Executor* notices = nullptr);
    OrvoChromagramOperation(Token, std::string url, OrvoNoteEntryStoragePtr storage)
        : OrvoMusicInformationRetrievalOperation(std::move(url), std::move(storage)) {}

    void main() override;

    std::shared_ptr<BeatDetectionOperation> beatDetectionOperation() const;
    void setBeatDetectionOperation(std::shared_ptr<BeatDetectionOperation> operation);
    std::shared_ptr<Chromagram> chromagram() const;
    void setChromagram(std::shared_ptr<Chromagram> chromagram);

private:
    mutable std::mutex mutex_;
    std::shared_ptr<BeatDetectionOperation> beatDetectionOperation_;
    std::shared_ptr<Chromagram> chromagram_;
};

class OrvoChordDetectionOperation final : public OrvoMusicInformationRetrievalOperation {
    struct Token {};

public:
    // The detector source: the bundled models by default; tests give another
    // (one answering null stands for missing models).
    using DetectorFactory = std::function<VELKModelInformedChordDetectorPtr()>;

    // initWithChromagram:noteEntryStorage: — audioFileURL stays empty.
    static std::shared_ptr<OrvoChordDetectionOperation> initWithChromagram(std::shared_ptr<Chromagram> chromagram,
                                                                           OrvoNoteEntryStoragePtr storage);
    OrvoChordDetectionOperation(Token, std::shared_ptr<Chromagram> chromagram, OrvoNoteEntryStoragePtr storage)
        : OrvoMusicInformationRetrievalOperation({}, std::move(storage)), chromagram_(std::move(chromagram)) {}

    // Makes the detector (null when its models are missing: logged, and no
    // detection runs), calls the begin action, and runs the detection when
    // the storage has no chord entries and the chromagram has segments.
    void main() override;

    std::shared_ptr<Chromagram> chromagram() const;
    VELKModelInformedChordDetectorPtr chordDetector() const;
    void setDetectorFactory(DetectorFactory factory);

private:
    mutable std::mutex mutex_;
    std::shared_ptr<Chromagram> chromagram_;
    VELKModelInformedChordDetectorPtr chordDetector_;
    DetectorFactory factory_;
};

class OrvoWaveformOperation final : public OrvoMusicInformationRetrievalOperation {
    struct Token {};

public:
    // initWithAudioFileAtURL:cacheFileURL:noteEntryStorage: — null when the
    // Waveform cannot be made (its cache file or the song).
    static std::shared_ptr<OrvoWaveformOperation> initWithAudioFileAtURL(const std::string& url,
                                                                         const std::string& cacheFileURL,
                                                                         OrvoNoteEntryStoragePtr storage,
                                                                         Executor* notices = nullptr);
    OrvoWaveformOperation(Token, std::string url, OrvoNoteEntryStoragePtr storage, std::shared_ptr<Waveform> waveform)
        : OrvoMusicInformationRetrievalOperation(std::move(url), std::move(storage)), waveform_(std::move(waveform)) {}

    // Scans block by block; finishProcessing (which marks the cache file
    // complete) only when the scan ran to the end uncancelled.
    void main() override;

    const std::shared_ptr<Waveform>& waveform() const { return waveform_; }

private:
    const std::shared_ptr<Waveform> waveform_;
};

} // namespace orvo::analysis
