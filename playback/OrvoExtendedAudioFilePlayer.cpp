#include "playback/OrvoExtendedAudioFilePlayer.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Log.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace orvo {

namespace {

// True when both paths name the same file (existing or not).
bool sameFile(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    std::error_code ec;
    if (std::filesystem::equivalent(a, b, ec) && !ec) return true;
    const auto ca = std::filesystem::weakly_canonical(a, ec);
    if (ec) return false;
    const auto cb = std::filesystem::weakly_canonical(b, ec);
    return !ec && ca == cb;
}

std::string pathOfURL(const std::string& url) {
    constexpr std::string_view scheme = "file://";
    return url.rfind(scheme, 0) == 0 ? url.substr(scheme.size()) : url;
}

} // namespace

std::shared_ptr<VELKExtendedAudioFile> OrvoOpenAudioFileForPlayback(const std::string& url, Error* error) {
    const std::string address = url.rfind("file://", 0) == 0 ? url : "file://" + url;
    auto file = VELKExtendedAudioFile::initForPlaybackWithFileURLError(address, error);
    if (!file) return nullptr;
    const auto fileFormat = file->fileStreamDescription();
    if (!fileFormat || fileFormat->channelsPerFrame() <= 2) return file;
    // More than two channels: opened again, folded to two.
    VELKExtendedAudioFileOptions options{
        {kVELKExtendedAudioFileClientDataFormatKey, OrvoPlaybackClientStreamDescription(*fileFormat)}};
    file.reset();
    return VELKExtendedAudioFile::initForPlaybackWithFileURLOptionsError(address, &options, error);
}

std::shared_ptr<OrvoExtendedAudioFilePlayer>
OrvoExtendedAudioFilePlayer::initWithAudioFile(std::shared_ptr<VELKExtendedAudioFile> file, Error* error) {
    ORVO_PRECONDITION(file != nullptr);
    std::shared_ptr<OrvoExtendedAudioFilePlayer> player(new OrvoExtendedAudioFilePlayer);
    player->mAudioFile = std::move(file);
    const auto description = player->mAudioFile->streamDescription();
    player->mOutputAudioUnit = OrvoOutputAudioUnit::initWithStreamDescription(description, error);
    if (!player->mOutputAudioUnit) return nullptr;
    player->mOutputAudioUnit->setDelegate(player);
    player->mFileReader = VELKAudioFileReader::initWithBufferCount(kOrvoPlayerBufferCount, kOrvoPlayerBufferFrames,
                                                                   description);
    if (!player->mFileReader) {
        fail(error, ORVO_ERROR_HERE(OrvoExtendedAudioFilePlayerErrorDomain, kOrvoPlayerErrorReader,
                                    "The audio file could not be streamed."));
        return nullptr;
    }
    player->mFileReader->setAudioFile(player->mAudioFile);
    player->mOutputAudioUnit->setAudioBufferQueue(player->mFileReader);
    // The notification worker runs the block; the main queue tells the
    // delegate and then stops the unit (the reader runs on until stop).
    std::weak_ptr<OrvoExtendedAudioFilePlayer> weak = player;
    player->mOutputAudioUnit->setEndOfStreamNotificationBlock([weak](VQueueableAudioNotification*) {
        dispatchAsyncMain([weak] {
            if (auto self = weak.lock()) {
                self->notifyDelegateOfEOF();
                self->mOutputAudioUnit->stop();
            }
        });
    });
    return player;
}

OrvoExtendedAudioFilePlayer::~OrvoExtendedAudioFilePlayer() {
    if (mOutputAudioUnit) {
        mOutputAudioUnit->setDelegate({});
        mOutputAudioUnit->stop();
    }
    if (mFileReader) {
        mFileReader->stop();
        mFileReader->teardownWorkerThread();
    }
}

// --- Transport --------------------------------------------------------------------------

void OrvoExtendedAudioFilePlayer::startFilePlaying() {
    mFileReader->setCurrentFrame(mCurrentFrame);
    mFileReader->start();
    mOutputAudioUnit->start();
}

void OrvoExtendedAudioFilePlayer::stopFilePlaying() {
    mOutputAudioUnit->stop();
    mFileReader->stop();
}

bool OrvoExtendedAudioFilePlayer::isPlaying() const { return mOutputAudioUnit->isRunning(); }
bool OrvoExtendedAudioFilePlayer::isRunning() const { return mFileReader->running(); }

bool OrvoExtendedAudioFilePlayer::setPlaybackSpeed(double speed, Error* error) {
    if (!std::isfinite(speed) || speed == 0.0) {
        ORVO_LOG_ERROR("playback speed refused: " + std::to_string(speed));
        return fail(error, ORVO_ERROR_HERE(OrvoExtendedAudioFilePlayerErrorDomain, kOrvoPlayerErrorInvalidSpeed,
                                           "The playback speed must be a number other than 0."));
    }
    const bool reverse = speed < 0;
    if (reverse != mFileReader->reverse()) {
        // The ring holds audio read in the old direction: a running reader
        // starts again from the frame heard, in the new direction.
        const bool running = mFileReader->running();
        const int64_t from = running ? currentFrame() : mCurrentFrame;
        mFileReader->setReverse(reverse);
        if (running) setCurrentFrame(from);
    }
    mOutputAudioUnit->setPlaybackRate(std::fabs(speed));
    return true;
}

double OrvoExtendedAudioFilePlayer::playbackSpeed() const { return mOutputAudioUnit->playbackRate(); }

void OrvoExtendedAudioFilePlayer::setPlaybackPitchInSemitones(double semitones) {
    mOutputAudioUnit->setPlaybackPitch(semitones * 100.0);
}

double OrvoExtendedAudioFilePlayer::playbackPitchInSemitones() const { return mOutputAudioUnit->playbackPitch() / 100.0; }

void OrvoExtendedAudioFilePlayer::setLooping(bool looping) {
    if (looping == mFileReader->isLooping()) return;
    const VELKFrameRange range = mFileReader->loopRange();
    mFileReader->setLooping(looping);
    followLoopChange(!looping, range);
}

bool OrvoExtendedAudioFilePlayer::isLooping() const { return mFileReader->isLooping(); }

void OrvoExtendedAudioFilePlayer::setLoopRange(VELKFrameRange range) {
    const VELKFrameRange old = mFileReader->loopRange();
    if (range == old) return;
    mFileReader->setLoopRange(range);
    if (mFileReader->isLooping()) followLoopChange(true, old);
}

void OrvoExtendedAudioFilePlayer::followLoopChange(bool wasLooping, VELKFrameRange wasRange) {
    if (!mFileReader->running()) return;
    const bool looping = mFileReader->isLooping();
    const VELKFrameRange loop = mFileReader->loopRange();
    const bool loopActive = looping && loop.length > 0;
    const int64_t start = int64_t(loop.location), end = int64_t(loop.location + loop.length);
    const bool reverse = mFileReader->reverse();
    const bool countingIn = mOutputAudioUnit->preroll();
    // The tracked frame less the isolator's latency lies before the old
    // loop's start (after its end, backwards) while the old loop's last
    // frames are heard after a wrap: the frame heard is then in its tail.
    const int64_t tracked = mOutputAudioUnit->currentTrackedReadFrame();
    int64_t heard = tracked;
    const int64_t wasStart = int64_t(wasRange.location), wasEnd = int64_t(wasRange.location + wasRange.length);
    if (wasLooping && wasRange.length > 0 && !countingIn) {
        if (!reverse && heard < wasStart) heard += int64_t(wasRange.length);
        if (reverse && heard > wasEnd) heard -= int64_t(wasRange.length);
    }
    const bool wrapInIsolator = heard != tracked;
    // The frames between the one heard and the one the reader gives next
    // are in the kit and the isolator already; they stay when they are one
    // stretch of song inside the new loop. During a count-in nothing of the
    // song is on its way yet.
    // Whether the song from `heard` to `to` is one stretch inside the new loop.
    auto keeps = [&](int64_t to) {
        const bool contiguous = reverse ? to <= heard : heard <= to;
        if (!contiguous) return false; // a wrap of the old loop is on its way
        if (!loopActive) return true;
        const int64_t lo = std::min(heard, to), hi = std::max(heard, to);
        return lo >= start && hi <= end;
    };
    if (mFileReader->refillFromNextFrame([&](int64_t next) { return countingIn || keeps(next); })) return;
    // The isolator holds the song from the frame heard to the frame leaving
    // the kit: when that much still stands, the kit starts afresh there
    // (the isolator plays on, no gap).
    const int64_t leavingKit =
        heard + (reverse ? -1 : 1) * int64_t(mOutputAudioUnit->playbackRate() * double(processingLatency()));
    if (!wrapInIsolator && keeps(leavingKit)) {
        mFileReader->setCurrentFrame(leavingKit);
        mOutputAudioUnit->setCurrentTrackedReadFrame(leavingKit);
        return;
    }
    // Else what is on its way is dropped: the song goes on from the frame
    // heard, or from the loop's start when the loop no longer holds it.
    const bool heardInside = !loopActive || (start <= heard && heard < end);
    const int64_t restart = heardInside ? heard : (reverse ? end : start);
    mFileReader->setCurrentFrame(restart);
    mOutputAudioUnit->restartTrackedReadFrame(restart);
}

VELKFrameRange OrvoExtendedAudioFilePlayer::loopRange() const { return mFileReader->loopRange(); }

// --- Levels -----------------------------------------------------------------------------

void OrvoExtendedAudioFilePlayer::setPlaybackVolume(double decibels) {
    mOutputAudioUnit->setPlaybackLevel(std::pow(10.0, decibels / 20.0));
}

void OrvoExtendedAudioFilePlayer::setPlaybackLevel(double level) { mOutputAudioUnit->setPlaybackLevel(level); }
double OrvoExtendedAudioFilePlayer::playbackLevel() const { return mOutputAudioUnit->playbackLevel(); }

void OrvoExtendedAudioFilePlayer::setNoteEntryPlaybackLevel(double level) {
    mOutputAudioUnit->setNoteEntryPlaybackLevel(float(level));
}

double OrvoExtendedAudioFilePlayer::noteEntryPlaybackLevel() const { return mOutputAudioUnit->noteEntryPlaybackLevel(); }

// --- Position ---------------------------------------------------------------------------

double OrvoExtendedAudioFilePlayer::clientRate() const { return mAudioFile->clientDataFormat().mSampleRate; }

int64_t OrvoExtendedAudioFilePlayer::sampleRate() const { return int64_t(clientRate()); }

uint32_t OrvoExtendedAudioFilePlayer::channelCount() const { return mAudioFile->clientDataFormat().mChannelsPerFrame; }

double OrvoExtendedAudioFilePlayer::maxTime() const {
    const double rate = clientRate();
    return rate > 0 ? double(totalFrames()) / rate * 1000.0 : 0.0;
}

double OrvoExtendedAudioFilePlayer::millisecondsPerFrame() const {
    const int64_t rate = sampleRate();
    return rate > 0 ? 1.0 / double(rate) * 1000.0 : 0.0;
}

void OrvoExtendedAudioFilePlayer::setCurrentTime(double milliseconds) {
    const double frame = std::floor(milliseconds / 1000.0 * clientRate());
    if (!std::isfinite(frame)) return;
    setCurrentFrame(int64_t(std::clamp(frame, -9.0e18, 9.0e18)));
}

double OrvoExtendedAudioFilePlayer::currentTime() const {
    const double rate = clientRate();
    return rate > 0 ? double(currentFrame()) / rate * 1000.0 : 0.0;
}

void OrvoExtendedAudioFilePlayer::setCurrentFrame(int64_t frame) {
    mCurrentFrame = std::max<int64_t>(frame, 0);
    if (mCurrentFrame >= totalFrames()) mCurrentFrame = std::max<int64_t>(totalFrames() - 1, 0);
    if (mFileReader->running()) {
        mFileReader->setCurrentFrame(mCurrentFrame);
        mOutputAudioUnit->setCurrentTrackedReadFrame(mCurrentFrame);
    }
}

int64_t OrvoExtendedAudioFilePlayer::currentFrame() const {
    if (mFileReader->running()) mCurrentFrame = mOutputAudioUnit->currentTrackedReadFrame();
    // The silence that plays out the song's last frames lies past its end.
    return std::clamp<int64_t>(mCurrentFrame, 0, std::max<int64_t>(totalFrames(), 0));
}

// --- Export -----------------------------------------------------------------------------

void OrvoExtendedAudioFilePlayer::beginExport() { mExportsUnderWay.fetch_add(1, std::memory_order_acq_rel); }

void OrvoExtendedAudioFilePlayer::endExport() {
    if (mExportsUnderWay.fetch_sub(1, std::memory_order_acq_rel) == 1)
        mCancelRequested.store(false, std::memory_order_release);
}

bool OrvoExtendedAudioFilePlayer::acceptsExportDestination(const std::string& path, Error* error) const {
    if (!sameFile(path, pathOfURL(mAudioFile->url()))) return true;
    ORVO_LOG_ERROR("export onto its own source refused: " + path);
    return fail(error, Error(OrvoOutputAudioUnitErrorDomain, kOrvoOutputAudioUnitErrorExportOverSource,
                             "The export cannot replace the song it is made from.", "Choose another name or folder."));
}

bool OrvoExtendedAudioFilePlayer::writeSamplesInRange(VELKFrameRange range, const std::string& path, Error* error) {
    beginExport();
    struct End {
        OrvoExtendedAudioFilePlayer& player;
        ~End() { player.endExport(); }
    } end{*this};
    const Error cancelled(OrvoOutputAudioUnitErrorDomain, kOrvoOutputAudioUnitErrorExportCancelled,
                          "The export was cancelled.");
    if (mCancelRequested.load(std::memory_order_acquire)) return fail(error, cancelled);
    if (!acceptsExportDestination(path, error)) return false;
    try {
        mFileReader->setCurrentFrame(int64_t(range.location));
        mFileReader->start();
    } catch (const ErrorException& e) {
        ORVO_LOG_ERROR("the export could not read the song: " + e.error().description());
        return fail(error, Error(OrvoOutputAudioUnitErrorDomain, kOrvoOutputAudioUnitErrorExportRender,
                                 "The song could not be read for the export."));
    }
    bool ok = mOutputAudioUnit->writeSamples(int64_t(range.length), path, error);
    mFileReader->stop();
    if (ok && mCancelRequested.load(std::memory_order_acquire)) {
        // The cancel came as the unit began (it clears its flag then): the
        // finished file goes too.
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        ok = fail(error, cancelled);
    }
    return ok;
}

void OrvoExtendedAudioFilePlayer::exportRangeToFile(VELKFrameRange range, const std::string& path,
                                                    ExportCompletion completion) {
    if (!mExportQueue) mExportQueue = DispatchQueue::makeSerial("com.orvo.audio-export", DispatchQoS::userInitiated);
    auto self = shared_from_this();
    beginExport(); // a cancel from now on reaches this export
    mExportQueue->async([self, range, path, completion = std::move(completion)]() mutable {
        Error error;
        const bool ok = self->writeSamplesInRange(range, path, &error);
        self->endExport();
        // The player is let go on the main thread, after the completion.
        dispatchAsyncMain([self = std::move(self), ok, error = std::move(error), completion = std::move(completion)] {
            if (completion) completion(ok, ok ? Error() : error);
        });
    });
}

void OrvoExtendedAudioFilePlayer::cancelWriteToFile() {
    if (mExportsUnderWay.load(std::memory_order_acquire) == 0) return;
    mCancelRequested.store(true, std::memory_order_release);
    mOutputAudioUnit->cancelWriteToFile();
}

void OrvoExtendedAudioFilePlayer::outputAudioUnitDidUpdateProgress(OrvoOutputAudioUnit&, double progress) {
    notifyDelegateOfExportProgress(progress);
}

void OrvoExtendedAudioFilePlayer::notifyDelegateOfExportProgress(double progress) {
    if (auto delegate = mDelegate.lock()) delegate->audioFilePlayerUpdatedExportWithProgress(*this, progress);
}

void OrvoExtendedAudioFilePlayer::notifyDelegateOfEOF() {
    if (auto delegate = mDelegate.lock()) delegate->audioFilePlayerDidReachEndOfFile(*this);
}

} // namespace orvo
