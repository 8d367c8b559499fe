// OrvoExtendedAudioFilePlayer: plays one audio file. It streams the file
// through a VELKAudioFileReader ring (5 buffers of 16,384 frames) into an
// OrvoOutputAudioUnit and offers transport, speed, pitch, loop, levels,
// position and count-in in song frames and milliseconds; it also renders a
// range of the file offline into an aif, wav or m4a file.
//
// Threads and ownership. The player owns the file, the reader and the unit.
// Every member function belongs to the main thread except
// writeSamplesInRange, which blocks its caller (a worker) until the file is
// written, and cancelWriteToFile (any thread). exportRangeToFile runs that
// render on the player's own serial queue and answers on the main queue; the
// main thread never waits for it. A player that exports is used for nothing
// else meanwhile (the exporter makes a private player for each export). The
// delegate is held weakly and hears everything on the main thread.
#pragma once

#include "audio/VELKAudioBufferQueue.h"
#include "audio/VELKExtendedAudioFile.h"
#include "platform/foundation/Error.h"
#include "playback/OrvoOutputAudioUnit.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace orvo {

class DispatchQueue;
class OrvoExtendedAudioFilePlayer;

// What the player tells its owner, on the main thread. Both optional.
class OrvoExtendedAudioFilePlayerDelegate {
public:
    virtual ~OrvoExtendedAudioFilePlayerDelegate() = default;
    // The song reached its end: the unit stops right after; the reader runs
    // until stopFilePlaying.
    virtual void audioFilePlayerDidReachEndOfFile(OrvoExtendedAudioFilePlayer&) {}
    // The fraction of a running export rendered so far (0 … 1).
    virtual void audioFilePlayerUpdatedExportWithProgress(OrvoExtendedAudioFilePlayer&, double) {}
};

inline constexpr uint32_t kOrvoPlayerBufferCount = 5;
inline constexpr uint32_t kOrvoPlayerBufferFrames = 16384;

// Errors of the player (the unit's own are in OrvoOutputAudioUnitErrorDomain).
inline constexpr const char* OrvoExtendedAudioFilePlayerErrorDomain = "OrvoExtendedAudioFilePlayerErrorDomain";
inline constexpr long kOrvoPlayerErrorInvalidSpeed = 1; // 0, not a number or infinite
inline constexpr long kOrvoPlayerErrorReader = 2;       // the reader ring could not be made

// Opens the song at `url` ("file://…" or a path) for playback: float frames
// at the file's rate, the file's channels folded to at most two (see
// OrvoPlaybackClientStreamDescription). Null and *error when it cannot be
// opened.
std::shared_ptr<VELKExtendedAudioFile> OrvoOpenAudioFileForPlayback(const std::string& url, Error* error);

class OrvoExtendedAudioFilePlayer : public OrvoOutputAudioUnitDelegate,
                                    public std::enable_shared_from_this<OrvoExtendedAudioFilePlayer> {
public:
    // Builds the unit (in the file's client format) and the reader, and
    // hands the reader to the unit. Null and *error when either cannot be
    // made (the caller reports "Bad Audio File").
    static std::shared_ptr<OrvoExtendedAudioFilePlayer> initWithAudioFile(std::shared_ptr<VELKExtendedAudioFile> file,
                                                                          Error* error);
    ~OrvoExtendedAudioFilePlayer() override;
    OrvoExtendedAudioFilePlayer(const OrvoExtendedAudioFilePlayer&) = delete;
    OrvoExtendedAudioFilePlayer& operator=(const OrvoExtendedAudioFilePlayer&) = delete;

    std::shared_ptr<VELKExtendedAudioFile> audioFile() const { return mAudioFile; }
    std::shared_ptr<OrvoOutputAudioUnit> outputAudioUnit() const { return mOutputAudioUnit; }
    std::shared_ptr<VELKAudioFileReader> fileReader() const { return mFileReader; }
    std::weak_ptr<OrvoExtendedAudioFilePlayerDelegate> delegate() const { return mDelegate; }
    void setDelegate(std::weak_ptr<OrvoExtendedAudioFilePlayerDelegate> delegate) { mDelegate = std::move(delegate); }

    // Seeks the reader to the stored position, starts it, then the unit.
    void startFilePlaying();
    // Stops the unit, then the reader.
    void stopFilePlaying();
    bool isPlaying() const; // the unit runs
    bool isRunning() const; // the reader runs

    // A negative speed plays backwards at its absolute value. 0, NaN and
    // infinities are refused: false and *error, nothing changes.
    bool setPlaybackSpeed(double speed, Error* error = nullptr);
    double playbackSpeed() const; // never negative
    void setPlaybackPitchInSemitones(double semitones);
    double playbackPitchInSemitones() const;

    // While the song plays a change takes effect from the frame heard: the
    // reader reads on from where the kit stands under the new loop (the
    // playhead stays); when audio already on its way to the output lies
    // outside the new loop, playback restarts at the frame heard (inside the
    // loop) or at the loop's start, and that audio is dropped.
    void setLooping(bool looping);
    bool isLooping() const;
    void setLoopRange(VELKFrameRange range);
    VELKFrameRange loopRange() const;

    void setPlaybackVolume(double decibels); // level 10^(dB / 20)
    void setPlaybackLevel(double level);     // linear
    double playbackLevel() const;
    void setNoteEntryPlaybackLevel(double level);
    double noteEntryPlaybackLevel() const;

    // Milliseconds: floor(ms / 1000 × client rate) frames.
    void setCurrentTime(double milliseconds);
    double currentTime() const;
    // Clamped to 0 … totalFrames − 1; while running the reader seeks and the
    // unit restarts its position there, otherwise the next start uses it.
    void setCurrentFrame(int64_t frame);
    // The frame heard (the count-in's loop start during a count-in) while
    // running, else the stored position; never negative.
    int64_t currentFrame() const;

    void setPreroll(bool preroll) { mOutputAudioUnit->setPreroll(preroll); }
    bool preroll() const { return mOutputAudioUnit->preroll(); }
    void setPrerollSampleStart(int64_t frame) { mOutputAudioUnit->setPrerollSampleStart(frame); }
    int64_t prerollSampleStart() const { return mOutputAudioUnit->prerollSampleStart(); }
    void setPrerollLoopStart(int64_t frame) { mOutputAudioUnit->setPrerollLoopStart(frame); }
    int64_t prerollLoopStart() const { return mOutputAudioUnit->prerollLoopStart(); }

    int64_t totalFrames() const { return mAudioFile->frameCount(); }
    int64_t sampleRate() const; // the client rate, truncated
    uint32_t channelCount() const;
    double maxTime() const;              // milliseconds
    double millisecondsPerFrame() const; // 1000 / sampleRate()
    int processingLatency() const { return mOutputAudioUnit->processingLatency(); }

    // Renders `range` of the song at the current speed, pitch and isolation
    // into `path` (aif, wav or m4a, any case) on the calling thread, which it
    // blocks until the file is written; progress reaches the delegate on the
    // main thread. False and *error on every failure (unknown type, the
    // destination is this song's own file, cancel, write or render failure);
    // no file is left then. Not on the main thread.
    bool writeSamplesInRange(VELKFrameRange range, const std::string& path, Error* error);
    // False and *error when an export to `path` would replace the song's own
    // file (any spelling of its path, links included). Any thread.
    bool acceptsExportDestination(const std::string& path, Error* error) const;
    // The same on the player's serial queue; `completion` runs on the main
    // queue with the outcome (Error empty on success). The player stays
    // alive until the export has finished.
    using ExportCompletion = std::function<void(bool ok, const Error& error)>;
    void exportRangeToFile(VELKFrameRange range, const std::string& path, ExportCompletion completion);
    // Any thread: the running (or queued) export stops after its current
    // slice and reports the cancel. Does nothing when no export is under way.
    void cancelWriteToFile();

    // The unit's export progress (main thread): passed to the delegate.
    void outputAudioUnitDidUpdateProgress(OrvoOutputAudioUnit& unit, double progress) override;
    void notifyDelegateOfExportProgress(double progress);
    void notifyDelegateOfEOF();

private:
    OrvoExtendedAudioFilePlayer() = default;
    // Exports under way (queued or running); the last to end forgets a cancel.
    void beginExport();
    void endExport();
    double clientRate() const;
    // After a loop or looping change while the reader runs (see setLooping),
    // given the looping and range before it.
    void followLoopChange(bool wasLooping, VELKFrameRange wasRange);

    std::shared_ptr<VELKExtendedAudioFile> mAudioFile;
    std::shared_ptr<OrvoOutputAudioUnit> mOutputAudioUnit;
    mutable int64_t mCurrentFrame = 0; // the position to start from, the last position read
    std::shared_ptr<VELKAudioFileReader> mFileReader;
    std::weak_ptr<OrvoExtendedAudioFilePlayerDelegate> mDelegate;
    std::shared_ptr<DispatchQueue> mExportQueue; // made with the first export
    std::atomic<int> mExportsUnderWay{0};
    std::atomic<bool> mCancelRequested{false};
};

} // namespace orvo
