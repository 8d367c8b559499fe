// OrvoOutputAudioUnit: the audio engine of one open song.
//
// A graph of our own audio units ends in the default output device: the
// song's frames come from a VELKAudioFileReader ring through the time-stretch
// kit (speed and pitch) and the KeldraCore isolator (in place) into input 0
// of a multichannel mixer; a metronome sampler (input 2) plays clicks on the
// song's beats and a note sampler (input 3) the annotated notes, both
// scheduled sample-accurately from the render-thread event lists
// (OrvoNoteEntryPlaybackStorage). A position tracker tells the main thread
// which song frame is heard; end of stream reaches the owner's block through
// VELKAudio's notification worker.
//
// Threads. Every member function belongs to the main thread (the owner).
// The render thread runs OAURenderCallback (schedules notes and clicks),
// fxCallback (the music: count-in silence, kit, isolator) and
// OAUDiracReadCallback (drains the reader); they take no lock, allocate
// nothing, never wait and never throw, and touch only: the kit and isolator
// instances, the reader's render-thread functions, the two samplers' render
// calls, the event lists' Copy… functions, the preallocated tables and
// buffer lists, the tracker, and atomics (rate and pitch live in the kit,
// count-in state, metronome switch, done flag, reset requests). A failure
// there outputs silence and raises renderFault(). The notification worker
// runs the end-of-stream block. Device changes are noticed on the backend's
// thread and handled on the main queue.
//
// Set the reader and the end-of-stream block while the unit is stopped.
#pragma once

#include "playback/DefaultOutputFollower.h"

#include "audio/VAudioNotificationQueueWorker.h"
#include "audio/VELKAudioBufferQueue.h"
#include "audio/VELKAudioStreamBasicDescription.h"
#include "isolation/core/KeldraCore.h"
#include "platform/audio/graph/AudioUnitGraph.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/realtime/RenderFault.h"
#include "platform/timestretch/Dirac.h"
#include "playback/AudioRangeTracker.h"
#include "playback/OrvoNoteEntryPlaybackStorage.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace orvo {

inline constexpr uint32_t kMusicPlaybackMixerChannel = 0;
inline constexpr uint32_t kMetronomeMixerChannel = 2;
inline constexpr uint32_t kNoteEntryPlaybackMixerChannel = 3;

// Events scheduled per kind and cycle, and notes tracked until their end.
inline constexpr uint64_t kOrvoPlaybackEventCapacity = 128;
inline constexpr uint64_t kOrvoActiveNoteCapacity = 128;
// The isolator's block size (and its latency, in frames).
inline constexpr int kOrvoIsolatorBlockSize = 8192;

// Errors of construction.
inline constexpr const char* OrvoOutputAudioUnitErrorDomain = "OrvoOutputAudioUnitErrorDomain";
inline constexpr long kOrvoOutputAudioUnitErrorUnsupportedFormat = 1; // not float, or more than two channels
inline constexpr long kOrvoOutputAudioUnitErrorTimeStretch = 2;       // the kit could not be created
inline constexpr long kOrvoOutputAudioUnitErrorIsolator = 3;
inline constexpr long kOrvoOutputAudioUnitErrorGraph = 4;             // the audio graph could not be built
inline constexpr long kOrvoOutputAudioUnitErrorWorker = 5;
// Errors of the offline export (writeSamples).
inline constexpr long kOrvoOutputAudioUnitErrorExportFileType = 6;   // not aif, wav or m4a
inline constexpr long kOrvoOutputAudioUnitErrorExportCancelled = 7;
inline constexpr long kOrvoOutputAudioUnitErrorExportOverSource = 8; // the destination is the song itself
inline constexpr long kOrvoOutputAudioUnitErrorExportWrite = 9;      // creating or writing the file failed
inline constexpr long kOrvoOutputAudioUnitErrorExportRender = 10;    // the graph could not be rendered

class OrvoOutputAudioUnit;
// Hears the unit's export progress, on the main thread.
class OrvoOutputAudioUnitDelegate {
public:
    virtual ~OrvoOutputAudioUnitDelegate() = default;
    // `progress`: the fraction of the export rendered, 0 … 1.
    virtual void outputAudioUnitDidUpdateProgress(OrvoOutputAudioUnit& unit, double progress) = 0;
};

// One note started by the unit and not yet ended.
struct OrvoActiveNote {
    uint64_t eventId = 0;
    uint32_t instanceId = 0;
    uint8_t channel = 0;
    bool used = false;
};
// Render thread. Stores into the first free slot; false when none is free
// (the note sounds but is not tracked).
bool OrvoActiveNoteTableAdd(uint32_t instanceId, OrvoActiveNote* table, uint64_t capacity,
                            const OrvoPlaybackEvent& event);
// Render thread. Frees the slot of that event and gives its instance id;
// false (out value untouched) when no slot holds it.
bool OrvoActiveNoteTableRemove(uint64_t eventId, uint32_t* outInstanceId, OrvoActiveNote* table, uint64_t capacity);

// The client format the engine plays a file of `fileFormat` in: 32-bit
// float, non-interleaved, the file's rate, and the file's channels folded to
// at most two (the file service means file channels k ≡ j mod 2 into j).
std::shared_ptr<VELKAudioStreamBasicDescription>
OrvoPlaybackClientStreamDescription(const VELKAudioStreamBasicDescription& fileFormat);

// CPU time (ns, of the render thread) spent per stage since measuring began:
// scheduling notes and clicks, draining the reader, the kit (without the
// drain it calls), the isolator.
struct OrvoRenderStageTimes {
    uint64_t schedule = 0, drain = 0, kit = 0, isolation = 0;
};

class OrvoOutputAudioUnit : public std::enable_shared_from_this<OrvoOutputAudioUnit> {
public:
    // Builds everything: event lists, kit, graph (output on the current
    // default device, presets loaded once), isolator (bypassed), worker.
    // Null with *error when the format is not one channel or two of float
    // frames, or the kit, the isolator, the graph or the worker cannot be
    // made; the caller reports it ("Bad Audio File").
    static std::shared_ptr<OrvoOutputAudioUnit>
    initWithStreamDescription(std::shared_ptr<VELKAudioStreamBasicDescription> description, Error* error);
    ~OrvoOutputAudioUnit();
    OrvoOutputAudioUnit(const OrvoOutputAudioUnit&) = delete;
    OrvoOutputAudioUnit& operator=(const OrvoOutputAudioUnit&) = delete;

    // Rebuilds the event lists, resets isolator, kit, tracker (to the
    // reader's frame), note state and the four units, re-selects the sampler
    // presets and starts the graph. Does nothing while running.
    void start();
    // Stops the graph and the worker; sounding notes are cut.
    void stop();
    bool isRunning() const; // raises ErrorException

    void setPlaybackRate(double rate); // kit time factor 1 / rate
    double playbackRate() const;
    void setPlaybackPitch(double cents); // kit pitch factor 2^(cents / 1200)
    double playbackPitch() const;
    void setPlaybackLevel(double level);       // mixer input 0; raises
    double playbackLevel() const;
    void setNoteEntryPlaybackLevel(float level); // mixer inputs 2 and 3; raises
    float noteEntryPlaybackLevel() const;
    int processingLatency() const; // the isolator's, frames

    void setEndOfStreamNotificationBlock(VQueueableAudioNotificationCallback block);
    void refreshNoteEntryPlaybackStorage();

    // The isolator whose settings the isolation controls drive.
    KeldraRef isolator() const { return mIsolator; }

    // Selects a preset file's instrument on a sampler unit; the status.
    static OSStatus loadPresetWithURL(const std::filesystem::path& url, AudioUnit sampler);
    // Sizes the maximum frames per slice of mixer and samplers for that
    // output unit (sliceFramesForOutput); raises.
    void adjustMaximumFramesForOutputUnit(AudioUnit outputUnit);
    // Input rate / output rate of that unit; 0 below 2^-23; raises.
    static float rateScalarForOutputUnit(AudioUnit outputUnit);
    // max(max(ceil(scalar), 1) × frames, 4096), plus 16, down to a multiple of 16.
    static uint32_t sliceFramesForOutput(uint32_t outputMaximumFrames, float rateScalar);

    // The song frame heard now: the count-in's loop start during a count-in,
    // else the tracker's read frame less the isolator's latency at the speed.
    int64_t currentTrackedReadFrame() const;
    // After the reader moved to `frame`: the kit forgets its audio, the
    // tracker restarts at `frame`, sounding notes stop and the scheduling
    // window starts afresh (applied by the next render cycle).
    void setCurrentTrackedReadFrame(int64_t frame);
    // The same, and the isolator forgets its audio too: nothing read before
    // the jump is heard after it (a loop that no longer holds those frames).
    void restartTrackedReadFrame(int64_t frame);

    bool preroll() const { return mPreroll.load(std::memory_order_acquire); }
    void setPreroll(bool preroll) { mPreroll.store(preroll, std::memory_order_release); }
    int64_t prerollSampleStart() const { return mPrerollSampleStart.load(std::memory_order_acquire); }
    void setPrerollSampleStart(int64_t frame) { mPrerollSampleStart.store(frame, std::memory_order_release); }
    int64_t prerollLoopStart() const { return mPrerollLoopStart.load(std::memory_order_acquire); }
    void setPrerollLoopStart(int64_t frame) { mPrerollLoopStart.store(frame, std::memory_order_release); }

    bool isMetronomeEnabled() const { return mMetronomeEnabled.load(std::memory_order_acquire); }
    void setMetronomeEnabled(bool enabled) { mMetronomeEnabled.store(enabled, std::memory_order_release); }
    // The next three rebuild the event lists on the main queue.
    bool metronomeAccentsDownbeat() const { return mMetronomeAccentsDownbeat; }
    void setMetronomeAccentsDownbeat(bool accents);
    OrvoMetronomeInstrumentPtr metronomeInstrument() const { return mMetronomeInstrument; }
    void setMetronomeInstrument(OrvoMetronomeInstrumentPtr instrument);
    // The count-in's clicks before the song's first beat (song frames,
    // ascending); they join the click list at the next rebuild (start).
    void setCountInClicks(std::vector<int64_t> frames);
    OrvoNoteEntryStoragePtr noteEntryStorage() const { return mNoteEntryStorage; }
    // Also replaces the one subscription to the storage's note, beat and
    // tempo changes.
    void setNoteEntryStorage(OrvoNoteEntryStoragePtr storage);

    std::shared_ptr<VELKAudioStreamBasicDescription> streamDescription() const { return mStreamDescription; }
    AudioUnit outputUnit() const { return mOutputUnit; }
    AudioUnit mixerUnit() const { return mMixerUnit; }
    AudioUnit metronomeUnit() const { return mMetronomeUnit; }
    AudioUnit noteEntryPlaybackUnit() const { return mNoteEntryPlaybackUnit; }
    std::shared_ptr<VELKAudioFileReader> audioBufferQueue() const { return mAudioBufferQueue; }
    void setAudioBufferQueue(std::shared_ptr<VELKAudioFileReader> reader);
    std::weak_ptr<OrvoOutputAudioUnitDelegate> delegate() const { return mDelegate; }
    void setDelegate(std::weak_ptr<OrvoOutputAudioUnitDelegate> delegate) { mDelegate = std::move(delegate); }

    // Offline export (OrvoOutputAudioUnitExport.cpp). Renders `count` song
    // frames, from where the reader stands, at the current speed, pitch and
    // isolation and at full music level into `path` (type by extension,
    // any case: aif and wav 16-bit, m4a AAC; stereo 44,100 Hz), exactly
    // exportFrameCount(count) frames. Runs on the calling thread (a worker,
    // never the main thread) while the graph is stopped; the graph's output
    // is a generic output meanwhile and the reader's refill is waited for.
    // False and *error for an unknown type, a destination that is the song
    // itself (the player checks that), a cancel, a failing write (full disk) or render: the graph and
    // the music level are restored in every case, and no file is left (an
    // existing file at `path` stays as it was).
    bool writeSamples(int64_t count, const std::string& path, Error* error);
    // Any thread: the running export stops after its current slice.
    void cancelWriteToFile() { mCancelExport.store(true, std::memory_order_release); }
    // The file length an export of `count` song frames gets at `rate` with
    // the output's rate scalar `scalar` (song rate / 44,100).
    static int64_t exportFrameCount(int64_t count, double rate, double scalar);
    // Tests: called on the export thread after each slice is written, with
    // the frames written so far (it may block to hold the export there).
    // Set it while no export runs.
    void setExportSliceObserverForTesting(std::function<void(int64_t written)> observer) {
        exportSliceObserver_ = std::move(observer);
    }
    // Replaces the graph's output node by one of `subtype`, fed by the mixer
    // in the mixer's format; null when the graph has no output node. Only
    // while the graph is uninitialised. Raises ErrorException.
    AudioUnit setOutputNodeWithSubtype(uint32_t subtype);
    // Main thread: hands an export's progress to the delegate.
    void notifyDelegateOfExportProgress(double progress);

    // The kit's modes, for tests.
    long diracLambda() const { return mDiracLambda; }
    long diracQuality() const { return mDiracQuality; }
    bool isDone() const { return mDone.load(std::memory_order_acquire); }
    OrvoNoteEntryPlaybackStorage& noteEntryPlaybackStorage() { return *mNoteEntryPlaybackStorage; }
    RenderFault& renderFault() { return mRenderFault; }
    // Benchmarks: switch stage timing on (before start) and read it (after
    // stop). Costs four clock reads per cycle while on.
    void setMeasuresRenderStages(bool measure) { mMeasureStages.store(measure, std::memory_order_relaxed); }
    OrvoRenderStageTimes renderStageTimes() const;
    // Moves the graph to the backend's current default output device (the
    // device listener does this on the main queue when the default changes
    // or the current device goes away) and keeps playing when it played.
    // False and *error when there is no output device or it cannot be
    // opened: the graph then waits, stopped, with its position, for the next
    // device to appear.
    bool followDefaultOutputDevice(Error* error);
    AudioObjectID currentDevice() const;

    // The render procedures (user data: the unit).
    static OSStatus OAURenderCallback(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* timeStamp,
                                      uint32_t bus, uint32_t frames, AudioBufferList* data);
    static OSStatus fxCallback(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* timeStamp,
                               uint32_t bus, uint32_t frames, AudioBufferList* data);
    static long OAUDiracReadCallback(float** chdata, long frames, void* userData);

private:
    OrvoOutputAudioUnit() = default;
    void build();
    void buildGraph();
    void createKit();
    void observeDevices();
    void scheduleRefresh();
    void requestReset(int64_t frame);
    void applyPendingReset() noexcept;
    void cutSamplers();
    void scheduleEvents(uint32_t frames) noexcept;
    double renderRate() const noexcept;
    // Render thread: posts end of stream (not during an export) and sets mDone.
    void finishStream() noexcept;
    // Export thread: drains `wanted` more frames into the kit's buffers from
    // `offset` on, sleeping while the refill catches up (until the end of
    // the stream, a cancel or a stalled reader); the frames drained.
    uint32_t waitForRefill(VELKAudioFileReader* reader, uint32_t wanted, uint32_t offset);

    std::shared_ptr<VELKAudioStreamBasicDescription> mStreamDescription;
    std::weak_ptr<OrvoOutputAudioUnitDelegate> mDelegate;
    AUGraph mGraph = nullptr;
    AUNode mOutputNode = 0, mMixerNode = 0, mMetronomeNode = 0, mNoteEntryPlaybackNode = 0;
    AudioUnit mOutputUnit = nullptr, mMixerUnit = nullptr, mMetronomeUnit = nullptr, mNoteEntryPlaybackUnit = nullptr;
    std::filesystem::path mMetronomePreset, mNotePreset;

    OrvoNoteEntryStoragePtr mNoteEntryStorage;
    NotificationToken mStorageTokens[3];
    OrvoMetronomeInstrumentPtr mMetronomeInstrument;
    std::atomic<bool> mMetronomeEnabled{false};
    bool mMetronomeAccentsDownbeat = false;
    bool mRefreshPending = false;
    std::unique_ptr<OrvoNoteEntryPlaybackStorage> mNoteEntryPlaybackStorage;
    std::unique_ptr<OrvoPlaybackEvent[]> mPlaybackEntries;
    std::unique_ptr<OrvoActiveNote[]> mActiveEntries;

    std::shared_ptr<VELKAudioFileReader> mAudioBufferQueue;
    std::atomic<VELKAudioFileReader*> mReader{nullptr};
    std::atomic<VQueueableAudioNotification*> mEndOfStreamNotification{nullptr};
    VAudioNotificationQueueWorker* mAudioNotificationQueueWorker = nullptr;
    std::atomic<bool> mDone{false};
    // The song's end: once the reader reports it the kit is fed silence (so
    // that what the kit and the isolator still hold plays out) until the
    // heard frame reaches mTailEnd; then end of stream is posted and mDone
    // set. Render thread (and start, while nothing renders).
    std::atomic<bool> mTailing{false};
    std::atomic<int64_t> mTailEnd{0};
    int mTailDirection = 1;
    int64_t mTailPullFrame = 0; // the song frame the next silent pull stands for

    std::atomic<bool> mPreroll{false};
    std::atomic<int64_t> mPrerollSampleStart{0};
    std::atomic<int64_t> mPrerollLoopStart{0};

    DiracInstance* mDirac = nullptr;
    long mDiracLambda = kDiracLambdaTranscribe, mDiracQuality = kDiracQualityBest;
    uint32_t mChannels = 2;
    AudioBufferList* mDiracBufferList = nullptr; // one one-channel buffer per channel
    KeldraRef mIsolator = nullptr;
    AudioRangeTracker mTracker;

    // Main → render: a reset (start, seek) with the frame the reader is at.
    std::atomic<uint64_t> mResetRequested{0};
    std::atomic<uint64_t> mResetApplied{0};
    std::atomic<int64_t> mResetFrame{0};
    std::atomic<bool> mResetIsolator{false};
    // Render-thread scheduling state: the end of the last window.
    bool mHaveWindow = false;
    int64_t mLastWindowEnd = 0;

    std::unique_ptr<DefaultOutputFollower> mDeviceFollower;
    bool mWantsRunning = false; // between start and stop, also while no device plays
    std::shared_ptr<class AudioBackend> mBackend;
    RenderFault mRenderFault;
    // Export: the cancel request; the read callback waits for the refill
    // (the export thread is no render thread); graph changes of an export
    // and of a device move exclude each other (the main thread only tries).
    std::atomic<bool> mCancelExport{false};
    std::atomic<bool> mOfflineRender{false};
    std::mutex mGraphChangeMutex;
    std::function<void(int64_t)> exportSliceObserver_;
    std::atomic<bool> mMeasureStages{false};
    std::atomic<uint64_t> mStageNs[4] = {};
};

} // namespace orvo
