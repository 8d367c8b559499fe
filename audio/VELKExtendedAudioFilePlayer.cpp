/*
 * Wires one file to one device in either direction. In playback the reader pulls from the file and
 * the output unit drains the reader; in recording the input unit's block pushes slices to a writer
 * bound to the file. Both ends of a chain are built from the file's stream description, so they
 * agree on rate and channel count. The file side starts before the device side and stops after it.
 * Stop and end-of-file notices reach a delegate on the main queue, through weak pointers.
 */
#include "audio/VELKExtendedAudioFilePlayer.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Precondition.h"

#include <cmath>

namespace orvo {

// --- Player ------------------------------------------------------------------------

std::shared_ptr<VELKExtendedAudioFilePlayer>
VELKExtendedAudioFilePlayer::initWithAudioFile(std::shared_ptr<VELKExtendedAudioFile> file,
                                               std::shared_ptr<VELKAudioDevice> device) {
    // The shared pointer must exist before the wiring below, since setDelegate() and the weak
    // capture are both made from it.
    std::shared_ptr<VELKExtendedAudioFilePlayer> player(new VELKExtendedAudioFilePlayer);
    player->mAudioFile = file;
    const auto description = file->streamDescription();
    player->mOutputAudioUnit = VELKOutputAudioUnit::initWithStreamDescription(description, std::move(device));
    player->mOutputAudioUnit->setDelegate(player);
    // Three buffers of 4096 frames hold 12288 frames, about 279 ms at 44.1 kHz, as slack for a
    // slow file read.
    player->mFileReader = VELKAudioFileReader::initWithBufferCount(3, 4096, description);
    if (!player->mFileReader)
        throw ErrorException(ORVO_ERROR_HERE(kAudioUnitErrorDomain, kAudioUnitErr_FailedInitialization,
                                             "The file reader could not be made."));
    player->mFileReader->setAudioFile(file);
    player->mOutputAudioUnit->setAudioBufferQueue(player->mFileReader);
    // The block runs on the notification worker; it holds the player weakly.
    std::weak_ptr<VELKExtendedAudioFilePlayer> weak = player;
    player->mOutputAudioUnit->setEndOfStreamNotificationBlock([weak](VQueueableAudioNotification*) {
        dispatchAsyncMain([weak] {
            // Locked here and not on the worker, so a last reference held by this block is dropped
            // on the main queue. It also keeps the player alive through stop() if the delegate
            // lets go of it.
            auto self = weak.lock();
            if (!self) return;
            if (auto d = self->delegate()) d->audioFilePlayerDidReachEndOfFile(*self);
            self->mOutputAudioUnit->stop();
        });
    });
    return player;
}

// A failed open gives null, but an error while the player itself is being built still leaves
// initWithAudioFile() as an exception.
std::shared_ptr<VELKExtendedAudioFilePlayer>
VELKExtendedAudioFilePlayer::initWithFileURL(const std::string& url, std::shared_ptr<VELKAudioDevice> device) {
    Error error;
    auto file = VELKExtendedAudioFile::initForPlaybackWithFileURLError(url, &error);
    if (!file) {
        logError(__FILE__, "Could not load audio file at URL " + url + ". " + error.description());
        return nullptr;
    }
    return initWithAudioFile(std::move(file), std::move(device));
}

std::shared_ptr<VELKExtendedAudioFilePlayer>
VELKExtendedAudioFilePlayer::initWithFilename(const std::string& path, std::shared_ptr<VELKAudioDevice> device) {
    return initWithFileURL(path, std::move(device));
}

// The delegate is cleared first so that stopping the output does not report to a player being
// destroyed. Both members are tested because construction can fail before they are set.
VELKExtendedAudioFilePlayer::~VELKExtendedAudioFilePlayer() {
    if (mOutputAudioUnit) {
        mOutputAudioUnit->setDelegate({});
        // The output drains the reader: stop it before the reader goes.
        mOutputAudioUnit->stop();
    }
    if (mFileReader && mFileReader->running()) mFileReader->stop();
}

// The reader goes first so that it is already running when the output asks for frames.
void VELKExtendedAudioFilePlayer::startFilePlaying() {
    mFileReader->start();
    mOutputAudioUnit->start();
}

void VELKExtendedAudioFilePlayer::stopFilePlaying() {
    mOutputAudioUnit->stop();
    mFileReader->stop();
}

bool VELKExtendedAudioFilePlayer::isPlaying() const { return mOutputAudioUnit->isRunning(); }

// Splits the speed: the sign becomes the reader's direction and the magnitude the output's rate,
// so -1.5 reads backwards at rate 1.5.
void VELKExtendedAudioFilePlayer::setPlaybackSpeed(float speed) {
    // NaN fails both comparisons, so this form rejects it together with zero.
    if (!(speed > 0.0 || speed < 0.0))
        preconditionFailed("speed > 0.0 || speed < 0.0", __FILE__, __LINE__, __func__);
    mFileReader->setReverse(speed < 0);
    mOutputAudioUnit->setPlaybackRate(std::abs(speed));
}

float VELKExtendedAudioFilePlayer::playbackSpeed() const { return float(mOutputAudioUnit->playbackRate()); }

// Decibels become a linear amplitude factor: 0 gives 1.0, -20 gives 0.1 and -6 about 0.5.
void VELKExtendedAudioFilePlayer::setPlaybackVolume(double decibels) {
    mOutputAudioUnit->setPlaybackLevel(std::pow(10.0, decibels / 20.0));
}

void VELKExtendedAudioFilePlayer::setPlaybackLevel(double level) { mOutputAudioUnit->setPlaybackLevel(level); }

void VELKExtendedAudioFilePlayer::setCurrentFrame(int64_t frame) { mFileReader->setCurrentFrame(frame); }

int64_t VELKExtendedAudioFilePlayer::currentFrame() const { return mFileReader->currentFrame(); }

// Rounds down to a whole frame: 10.01 ms at 44100 Hz is 441.441 and lands on frame 441.
void VELKExtendedAudioFilePlayer::setCurrentTime(double milliseconds) {
    setCurrentFrame(int64_t(std::floor(milliseconds / 1000.0 * mAudioFile->streamDescription()->sampleRate())));
}

double VELKExtendedAudioFilePlayer::currentTime() const {
    return double(currentFrame()) / mAudioFile->streamDescription()->sampleRate() * 1000.0;
}

double VELKExtendedAudioFilePlayer::maxTime() const {
    return double(mAudioFile->frameCount()) / mAudioFile->streamDescription()->sampleRate() * 1000.0;
}

// The delegate is looked up when the main queue runs the block, so one set or released in the
// meantime is respected.
void VELKExtendedAudioFilePlayer::notifyDidStop() {
    std::weak_ptr<VELKExtendedAudioFilePlayer> weak = weak_from_this();
    dispatchAsyncMain([weak] {
        if (auto self = weak.lock())
            if (auto d = self->delegate()) d->audioFilePlayerDidStop(*self);
    });
}

// --- Recorder ---------------------------------------------------------------------------

std::shared_ptr<VELKExtendedAudioFileRecorder>
VELKExtendedAudioFileRecorder::initWithFile(std::shared_ptr<VELKExtendedAudioFile> file,
                                            std::shared_ptr<VELKAudioDevice> device,
                                            VELKInputAudioUnit::Channels channels) {
    const auto description = file->streamDescription();
    // No channel list passes; a list for a two-channel file must have exactly two entries. Checked
    // before any unit or writer is made.
    if (!(!channels || channels->size() == description->channelsPerFrame()))
        preconditionFailed("!inChannels || ( [inChannels count] == [[file streamDescription] channelsPerFrame] )",
                           __FILE__, __LINE__, __func__);
    std::shared_ptr<VELKExtendedAudioFileRecorder> recorder(new VELKExtendedAudioFileRecorder);
    recorder->mRecordFile = file;
    recorder->mInputAudioUnit = VELKInputAudioUnit::initWithStreamDescription(description, std::move(device), channels);
    recorder->mInputAudioUnit->setDelegate(recorder);
    recorder->mAudioFileWriter = VELKAudioFileWriter::initWithBufferCount(3, 32768, description);
    if (!recorder->mAudioFileWriter)
        throw ErrorException(ORVO_ERROR_HERE(kAudioUnitErrorDomain, kAudioUnitErr_FailedInitialization,
                                             "The file writer could not be made."));
    recorder->mAudioFileWriter->setAudioFile(file);
    // Runs on the input thread: copies into the ring and counts, no lock. It
    // holds what it touches, not the recorder.
    std::shared_ptr<VELKAudioFileWriter> writer = recorder->mAudioFileWriter;
    // Capturing the recorder instead would close a cycle: recorder, input unit, block, recorder.
    // The counter is a shared allocation so that a late slice can still add to it.
    std::shared_ptr<std::atomic<int64_t>> counter = recorder->mCurrentFrame;
    recorder->mInputAudioUnit->setInputProcessingBlock(
        [writer, counter](AudioUnitRenderActionFlags*, const AudioTimeStamp&, uint32_t, uint32_t frames,
                          AudioBufferList* list) {
            VELKAudioBufferQueueCopyFrom(writer.get(), list, frames);
            counter->fetch_add(frames, std::memory_order_relaxed);
        });
    return recorder;
}

// Others may still hold the input unit through inputAudioUnit(); without its block it no longer
// feeds the writer.
VELKExtendedAudioFileRecorder::~VELKExtendedAudioFileRecorder() {
    if (mInputAudioUnit) mInputAudioUnit->setInputProcessingBlock(nullptr);
}

void VELKExtendedAudioFileRecorder::startRecording() {
    mAudioFileWriter->start();
    mInputAudioUnit->start();
}

// Capture ends first, so the writer is still running for the last slices.
void VELKExtendedAudioFileRecorder::stopRecording() {
    mInputAudioUnit->stop();
    mAudioFileWriter->stop();
}

bool VELKExtendedAudioFileRecorder::isFileRecording() const { return mInputAudioUnit->isRunning(); }

double VELKExtendedAudioFileRecorder::currentTime() const {
    return double(currentFrame()) / mRecordFile->streamDescription()->sampleRate() * 1000.0;
}

void VELKExtendedAudioFileRecorder::audioUnitDidStop(VELKAudioUnit&) {
    std::weak_ptr<VELKExtendedAudioFileRecorder> weak = weak_from_this();
    dispatchAsyncMain([weak] {
        if (auto self = weak.lock())
            if (auto d = self->delegate()) d->audioFileRecorderDidStop(*self);
    });
}

} // namespace orvo
