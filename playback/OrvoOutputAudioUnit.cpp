/*
 * Plays a song through an audio graph in which a mixer joins the time-stretched music with two
 * samplers, one for metronome clicks and one for the annotated notes. In a render cycle the
 * pre-render notification first applies a requested jump and schedules sampler events; then the
 * music input's callback lets the Dirac kit pull song frames from the reader and runs the result
 * through the isolator. Both halves take their position from mTracker, which the pulls feed and
 * the rendered output consumes. The main thread steers through atomics and by rebuilding the event
 * lists.
 */
#include "playback/OrvoOutputAudioUnit.h"

#include "platform/audio/graph/AudioUnitInstance.h"
#include "platform/audio/sampler/SamplerNode.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Resources.h"
#include "platform/foundation/UserDefaults.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace orvo {

#define ORVO_UNIT_THROW_IF_STATUS(expr) ORVO_THROW_IF_STATUS(expr, kAudioUnitErrorDomain)

namespace {

// Windows of two cycles that meet within this many frames are joined, so
// rounding never drops or repeats an event; a larger jump (loop wrap, seek)
// starts the window afresh.
constexpr int64_t kWindowSlack = 64;

// Sampler note instances made from event ids: never 0 (a fresh id for the
// sampler) and never in the range of the sampler's own ids (bit 31 set).
uint32_t instanceIdForEvent(uint64_t eventId) { return uint32_t(eventId & 0x7FFFFFFFu) + 1u; }

uint64_t threadCpuNs() noexcept {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}

enum Stage { kStageSchedule, kStageDrain, kStageKit, kStageIsolation };

// Adds the thread CPU time from construction to destruction to a stage when
// `on`; does nothing otherwise.
class StageTimer {
public:
    StageTimer(bool on, std::atomic<uint64_t>& total) noexcept : total_(on ? &total : nullptr), start_(on ? threadCpuNs() : 0) {}
    ~StageTimer() {
        if (total_) total_->fetch_add(threadCpuNs() - start_, std::memory_order_relaxed);
    }
    StageTimer(const StageTimer&) = delete;
    StageTimer& operator=(const StageTimer&) = delete;

private:
    std::atomic<uint64_t>* total_;
    uint64_t start_;
};

// The render callbacks address each channel as its own float array and keep room for two, so
// interleaved, integer or wider audio is turned down here, before any unit is built.
bool isPlayableFormat(const VELKAudioStreamBasicDescription& d) {
    return d.formatID() == kAudioFormatLinearPCM && (d.formatFlags() & kAudioFormatFlagIsFloat) &&
           (d.formatFlags() & kAudioFormatFlagIsNonInterleaved) && d.bitsPerChannel() == 32 &&
           d.channelsPerFrame() >= 1 && d.channelsPerFrame() <= 2 && d.sampleRate() > 0;
}

void silence(AudioBufferList* list, uint32_t from, uint32_t frames) {
    for (uint32_t b = 0; b < list->mNumberBuffers; ++b)
        if (list->mBuffers[b].mData)
            std::memset(static_cast<float*>(list->mBuffers[b].mData) + from, 0, sizeof(float) * frames);
}

} // namespace

// --- Active-note table ------------------------------------------------------------------

bool OrvoActiveNoteTableAdd(uint32_t instanceId, OrvoActiveNote* table, uint64_t capacity,
                            const OrvoPlaybackEvent& event) {
    // Takes the first free slot and does not look for an entry with the same id, so an event
    // started twice holds two slots. A full table is left unchanged.
    for (uint64_t i = 0; i < capacity; ++i) {
        if (table[i].used) continue;
        table[i] = OrvoActiveNote{event.eventId, instanceId, event.channel, true};
        return true;
    }
    return false;
}

bool OrvoActiveNoteTableRemove(uint64_t eventId, uint32_t* outInstanceId, OrvoActiveNote* table, uint64_t capacity) {
    for (uint64_t i = 0; i < capacity; ++i) {
        // Frees the first match only and moves nothing, because free slots may lie anywhere in the
        // table. When nothing matches, outInstanceId stays as the caller set it.
        if (!table[i].used || table[i].eventId != eventId) continue;
        if (outInstanceId) *outInstanceId = table[i].instanceId;
        table[i] = OrvoActiveNote{};
        return true;
    }
    return false;
}

std::shared_ptr<VELKAudioStreamBasicDescription>
OrvoPlaybackClientStreamDescription(const VELKAudioStreamBasicDescription& fileFormat) {
    const uint32_t channels = std::clamp<uint32_t>(fileFormat.channelsPerFrame(), 1, 2);
    return VELKAudioStreamBasicDescription::streamDescriptionWithAudioStreamBasicDescription(
        canonicalAudioFormat(fileFormat.sampleRate(), channels));
}

// --- Construction -----------------------------------------------------------------------

std::shared_ptr<OrvoOutputAudioUnit>
OrvoOutputAudioUnit::initWithStreamDescription(std::shared_ptr<VELKAudioStreamBasicDescription> description,
                                               Error* error) {
    if (!description || !isPlayableFormat(*description)) {
        fail(error, ORVO_ERROR_HERE(OrvoOutputAudioUnitErrorDomain, kOrvoOutputAudioUnitErrorUnsupportedFormat,
                                    "The audio cannot be played: only one or two channels of float samples are "
                                    "supported."));
        return nullptr;
    }
    // The shared_ptr must own the unit before build() runs: observeDevices and scheduleRefresh
    // call weak_from_this, which gives an empty pointer for an object no shared_ptr owns, and
    // their callbacks would then do nothing.
    std::shared_ptr<OrvoOutputAudioUnit> unit(new OrvoOutputAudioUnit);
    unit->mStreamDescription = std::move(description);
    unit->mChannels = unit->mStreamDescription->channelsPerFrame();
    try {
        unit->build();
    } catch (const ErrorException& e) {
        // Returning drops the half-built unit and runs its destructor, which is why that tests the
        // graph, the worker and the isolator before releasing them.
        fail(error, e.error());
        return nullptr;
    }
    return unit;
}

// A failing kit, isolator, graph or worker throws ErrorException, which initWithStreamDescription
// turns into an error and a null result. The event storage and both scratch arrays come first
// because the render callbacks installed by buildGraph use them.
void OrvoOutputAudioUnit::build() {
    mNoteEntryPlaybackStorage = std::make_unique<OrvoNoteEntryPlaybackStorage>();
    mPlaybackEntries = std::make_unique<OrvoPlaybackEvent[]>(kOrvoPlaybackEventCapacity);
    mActiveEntries = std::make_unique<OrvoActiveNote[]>(kOrvoActiveNoteCapacity);
    // The kit first: a song the kit cannot take fails before any device work.
    createKit();
    mIsolator = KeldraCreate(int(mStreamDescription->sampleRate()), int(mChannels), kOrvoIsolatorBlockSize);
    if (!mIsolator)
        throw ErrorException(ORVO_ERROR_HERE(OrvoOutputAudioUnitErrorDomain, kOrvoOutputAudioUnitErrorIsolator,
                                             "The isolation effect could not be created."));
    // Bypassed at first, but fxCallback still runs the music through it, and its reported latency
    // still enters the position and scheduling arithmetic.
    KeldraSetBypass(mIsolator, 1);
    buildGraph();
    mAudioNotificationQueueWorker = VAudioNotificationQueueWorkerCreate();
    if (!mAudioNotificationQueueWorker)
        throw ErrorException(ORVO_ERROR_HERE(OrvoOutputAudioUnitErrorDomain, kOrvoOutputAudioUnitErrorWorker,
                                             "The notification worker could not be started."));
    observeDevices();
    scheduleRefresh(); // the lists are built right after construction
}

void OrvoOutputAudioUnit::createKit() {
    auto defaults = UserDefaults::standardUserDefaults();
    if (defaults->has("OrvoDiracLambda")) mDiracLambda = long(defaults->integerForKey("OrvoDiracLambda"));
    if (defaults->has("OrvoDiracQuality")) mDiracQuality = long(defaults->integerForKey("OrvoDiracQuality"));
    mDirac = DiracCreate(mDiracLambda, mDiracQuality, long(mChannels), float(mStreamDescription->sampleRate()),
                         &OrvoOutputAudioUnit::OAUDiracReadCallback, this);
    if (!mDirac) {
        Error e = ORVO_ERROR_HERE(OrvoOutputAudioUnitErrorDomain, kOrvoOutputAudioUnitErrorTimeStretch,
                                  "The speed and pitch processing could not be started for this audio.");
        e.userInfo["sampleRate"] = std::to_string(mStreamDescription->sampleRate());
        throw ErrorException(e);
    }
    // Only the list itself is allocated, with one entry per channel. It never owns sample memory:
    // the read callback points the entries at the kit's buffers for each pull, so the destructor
    // frees just the list.
    mDiracBufferList = static_cast<AudioBufferList*>(std::calloc(1, audioBufferListSize(mChannels)));
    mDiracBufferList->mNumberBuffers = mChannels;
}

// The order matters: nodes are added and the graph opened before AUGraphNodeInfo can hand out
// units; formats, connections and the slice size are set while the units are uninitialised;
// presets are loaded just before the graph is initialised. Volumes come last.
void OrvoOutputAudioUnit::buildGraph() {
    ORVO_UNIT_THROW_IF_STATUS(NewAUGraph(&mGraph));
    const AudioComponentDescription mixer{kAudioUnitType_Mixer, kAudioUnitSubType_MultiChannelMixer,
                                          kAudioUnitManufacturer_System, 0, 0};
    const AudioComponentDescription output{kAudioUnitType_Output, kAudioUnitSubType_DefaultOutput,
                                           kAudioUnitManufacturer_System, 0, 0};
    const AudioComponentDescription sampler{kAudioUnitType_MusicDevice, kAudioUnitSubType_Sampler,
                                            kAudioUnitManufacturer_System, 0, 0};
    ORVO_UNIT_THROW_IF_STATUS(AUGraphAddNode(mGraph, &mixer, &mMixerNode));
    ORVO_UNIT_THROW_IF_STATUS(AUGraphAddNode(mGraph, &output, &mOutputNode));
    ORVO_UNIT_THROW_IF_STATUS(AUGraphAddNode(mGraph, &sampler, &mMetronomeNode));
    ORVO_UNIT_THROW_IF_STATUS(AUGraphAddNode(mGraph, &sampler, &mNoteEntryPlaybackNode));
    ORVO_UNIT_THROW_IF_STATUS(AUGraphOpen(mGraph));
    ORVO_UNIT_THROW_IF_STATUS(AUGraphNodeInfo(mGraph, mMixerNode, nullptr, &mMixerUnit));
    ORVO_UNIT_THROW_IF_STATUS(AUGraphNodeInfo(mGraph, mOutputNode, nullptr, &mOutputUnit));
    ORVO_UNIT_THROW_IF_STATUS(AUGraphNodeInfo(mGraph, mMetronomeNode, nullptr, &mMetronomeUnit));
    ORVO_UNIT_THROW_IF_STATUS(AUGraphNodeInfo(mGraph, mNoteEntryPlaybackNode, nullptr, &mNoteEntryPlaybackUnit));

    mBackend = sharedAudioBackend();
    AudioObjectID device = kAudioObjectUnknown;
    mBackend->defaultDevice(kAudioHardwarePropertyDefaultOutputDevice, device, nullptr);
    ORVO_UNIT_THROW_IF_STATUS(AudioUnitSetProperty(mOutputUnit, kAudioOutputUnitProperty_CurrentDevice,
                                                   kAudioUnitScope_Global, 0, &device, sizeof device));
    // The graph calls this before and after it renders. The call before is the moment to schedule:
    // the samplers have not rendered the cycle yet, so offsets within it can still be met.
    ORVO_UNIT_THROW_IF_STATUS(AUGraphAddRenderNotify(mGraph, &OrvoOutputAudioUnit::OAURenderCallback, this));

    // The mixer's inputs carry the song's channel count and its output is stereo, so a mono song
    // becomes two channels in the mixer and not in the callbacks. Both formats keep the song's
    // sample rate; the output unit bridges to the device's rate.
    const AudioStreamBasicDescription fileFormat = canonicalAudioFormat(mStreamDescription->sampleRate(), mChannels);
    const AudioStreamBasicDescription stereo = canonicalAudioFormat(mStreamDescription->sampleRate(), 2);
    ORVO_UNIT_THROW_IF_STATUS(AudioUnitSetProperty(mMixerUnit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input,
                                                   kMusicPlaybackMixerChannel, &fileFormat, sizeof fileFormat));
    ORVO_UNIT_THROW_IF_STATUS(AudioUnitSetProperty(mMetronomeUnit, kAudioUnitProperty_StreamFormat,
                                                   kAudioUnitScope_Output, 0, &fileFormat, sizeof fileFormat));
    ORVO_UNIT_THROW_IF_STATUS(AudioUnitSetProperty(mNoteEntryPlaybackUnit, kAudioUnitProperty_StreamFormat,
                                                   kAudioUnitScope_Output, 0, &fileFormat, sizeof fileFormat));
    ORVO_UNIT_THROW_IF_STATUS(AudioUnitSetProperty(mMixerUnit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output,
                                                   0, &stereo, sizeof stereo));
    ORVO_UNIT_THROW_IF_STATUS(AudioUnitSetProperty(mOutputUnit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input,
                                                   0, &stereo, sizeof stereo));

    const AURenderCallbackStruct music{&OrvoOutputAudioUnit::fxCallback, this};
    ORVO_UNIT_THROW_IF_STATUS(AUGraphSetNodeInputCallback(mGraph, mMixerNode, kMusicPlaybackMixerChannel, &music));
    ORVO_UNIT_THROW_IF_STATUS(AUGraphConnectNodeInput(mGraph, mMetronomeNode, 0, mMixerNode, kMetronomeMixerChannel));
    ORVO_UNIT_THROW_IF_STATUS(
        AUGraphConnectNodeInput(mGraph, mNoteEntryPlaybackNode, 0, mMixerNode, kNoteEntryPlaybackMixerChannel));
    ORVO_UNIT_THROW_IF_STATUS(AUGraphConnectNodeInput(mGraph, mMixerNode, 0, mOutputNode, 0));
    // Done after the formats, since the ratio of song rate to device rate enters the slice size,
    // and before AUGraphInitialize, since the maximum slice cannot be changed on an initialised
    // unit.
    adjustMaximumFramesForOutputUnit(mOutputUnit);

    // The SoundFont is loaded once, when the samplers are initialised with
    // their presets; start only re-selects them. A missing preset leaves the
    // sampler with its default instrument.
    mMetronomePreset = Resources::pathForResource("Metronome", "preset", "presets").value_or("");
    mNotePreset = Resources::pathForResource("Guitar", "preset", "presets").value_or("");
    if (!mMetronomePreset.empty()) loadPresetWithURL(mMetronomePreset, mMetronomeUnit);
    if (!mNotePreset.empty()) loadPresetWithURL(mNotePreset, mNoteEntryPlaybackUnit);
    ORVO_UNIT_THROW_IF_STATUS(AUGraphInitialize(mGraph));

    ORVO_UNIT_THROW_IF_STATUS(
        AudioUnitSetParameter(mMixerUnit, kMultiChannelMixerParam_Volume, kAudioUnitScope_Output, 0, 1.0f, 0));
    for (uint32_t input : {kMusicPlaybackMixerChannel, kMetronomeMixerChannel, kNoteEntryPlaybackMixerChannel})
        ORVO_UNIT_THROW_IF_STATUS(
            AudioUnitSetParameter(mMixerUnit, kMultiChannelMixerParam_Volume, kAudioUnitScope_Input, input, 1.0f, 0));
}

void OrvoOutputAudioUnit::observeDevices() {
    // The follower's callback holds the unit weakly. With a strong pointer the unit would own a
    // callback that owns the unit, and it would never be destroyed.
    std::weak_ptr<OrvoOutputAudioUnit> weak = weak_from_this();
    mDeviceFollower = std::make_unique<DefaultOutputFollower>(mBackend, [weak] {
        if (auto unit = weak.lock()) {
            Error error;
            if (!unit->followDefaultOutputDevice(&error)) ORVO_LOG_ERROR(error.description());
        }
    });
}

// Tears down from the outside in: first the source of device callbacks, then the graph whose
// callbacks use the storage, isolator and kit, then the worker, and only then those objects.
// Moving one of their releases above the graph's disposal would leave the render thread with
// dangling pointers.
OrvoOutputAudioUnit::~OrvoOutputAudioUnit() {
    mDeviceFollower.reset();
    auto logStatus = [](OSStatus s, const char* what) {
        if (s != noErr) logError(__FILE__, Error(kAudioUnitErrorDomain, s, what).localizedDescription);
    };
    if (mGraph) {
        logStatus(AUGraphStop(mGraph), "The graph could not be stopped.");
        logStatus(AUGraphUninitialize(mGraph), "The graph could not be uninitialised.");
        logStatus(DisposeAUGraph(mGraph), "The graph could not be disposed of.");
    }
    if (mAudioNotificationQueueWorker) {
        VAudioNotificationQueueWorkerTeardown(mAudioNotificationQueueWorker);
        VAudioNotificationQueueWorkerDestroy(mAudioNotificationQueueWorker);
    }
    if (auto* n = mEndOfStreamNotification.exchange(nullptr)) VQueueableAudioNotificationDestroy(n);
    mRenderFault.logPending("OrvoOutputAudioUnit");
    mNoteEntryPlaybackStorage.reset();
    if (mIsolator) KeldraDestroy(mIsolator);
    std::free(mDiracBufferList);
    DiracDestroy(mDirac);
    for (auto& token : mStorageTokens) token.remove();
}

// --- Transport --------------------------------------------------------------------------

void OrvoOutputAudioUnit::start() {
    bool running = false;
    // A running graph is left as it is, with no list rebuild and no jump. The code below resets
    // the isolator and the kit directly, which relies on no render cycle being in progress.
    if (AUGraphIsRunning(mGraph, &running) == noErr && running) return;
    refreshNoteEntryPlaybackStorage();
    KeldraReset(mIsolator);
    DiracReset(true, mDirac);
    VELKAudioFileReader* reader = mReader.load(std::memory_order_acquire);
    // Playback resumes from the reader's current frame, or from 0 without a reader. The first
    // pre-render call carries the request out before it schedules anything, and so also drops the
    // old window and the notes tracked in it.
    requestReset(reader ? reader->currentFrame() : 0);
    for (AudioUnit unit : {mMixerUnit, mOutputUnit, mMetronomeUnit, mNoteEntryPlaybackUnit})
        ORVO_UNIT_THROW_IF_STATUS(AudioUnitReset(unit, kAudioUnitScope_Global, 0));
    if (!mMetronomePreset.empty()) loadPresetWithURL(mMetronomePreset, mMetronomeUnit);
    if (!mNotePreset.empty()) loadPresetWithURL(mNotePreset, mNoteEntryPlaybackUnit);
    mDone.store(false, std::memory_order_release);
    mTailing.store(false, std::memory_order_release);
    mWantsRunning = true;
    VAudioNotificationQueueWorkerStart(mAudioNotificationQueueWorker);
    if (AUGraphStart(mGraph) != noErr) ORVO_LOG_ERROR("Failed to start AUGraph.");
}

void OrvoOutputAudioUnit::stop() {
    mWantsRunning = false;
    bool running = false;
    if (AUGraphIsRunning(mGraph, &running) != noErr || !running) return;
    // Repeats until the graph itself reports that it has stopped, since cutSamplers clears
    // mActiveEntries, which the render thread changes without a lock.
    do {
        AUGraphStop(mGraph);
        VAudioNotificationQueueWorkerStop(mAudioNotificationQueueWorker);
    } while (AUGraphIsRunning(mGraph, &running) == noErr && running);
    cutSamplers();
    mRenderFault.logPending("OrvoOutputAudioUnit");
}

void OrvoOutputAudioUnit::cutSamplers() {
    // Nothing renders now: the samplers go silent and no note stays tracked.
    AudioUnitReset(mMetronomeUnit, kAudioUnitScope_Global, 0);
    AudioUnitReset(mNoteEntryPlaybackUnit, kAudioUnitScope_Global, 0);
    for (uint64_t i = 0; i < kOrvoActiveNoteCapacity; ++i) mActiveEntries[i] = OrvoActiveNote{};
}

bool OrvoOutputAudioUnit::isRunning() const {
    uint32_t running = 0, size = sizeof running;
    ORVO_UNIT_THROW_IF_STATUS(AudioUnitGetProperty(mOutputUnit, kAudioOutputUnitProperty_IsRunning,
                                                   kAudioUnitScope_Global, 0, &running, &size));
    return running != 0;
}

AudioObjectID OrvoOutputAudioUnit::currentDevice() const {
    AudioObjectID device = kAudioObjectUnknown;
    uint32_t size = sizeof device;
    AudioUnitGetProperty(mOutputUnit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &device,
                         &size);
    return device;
}

bool OrvoOutputAudioUnit::followDefaultOutputDevice(Error* error) {
    // An export owns the graph; it puts the default output back itself.
    std::unique_lock<std::mutex> exclusive(mGraphChangeMutex, std::try_to_lock);
    if (!exclusive.owns_lock()) return true;
    // The reader, the kit and the tracker are left alone: the song goes on
    // from the frame it reached.
    return moveGraphToDefaultOutput(*mBackend, mGraph, mOutputUnit, mWantsRunning, error);
}

// --- Settings ---------------------------------------------------------------------------

void OrvoOutputAudioUnit::setPlaybackRate(double rate) {
    // The kit works with a time factor, the reciprocal of the rate: half speed, 0.5, becomes 2.0,
    // twice the duration. playbackRate and renderRate invert the kit's value again, so no second
    // copy has to be kept in step.
    DiracSetProperty(kDiracPropertyTimeFactor, 1.0L / rate, mDirac);
}

double OrvoOutputAudioUnit::playbackRate() const {
    return double(1.0L / DiracGetProperty(kDiracPropertyTimeFactor, mDirac));
}

void OrvoOutputAudioUnit::setPlaybackPitch(double cents) {
    // 1200 cents are one octave, a factor of 2: +1200 gives 2.0, -1200 gives 0.5 and 0 gives 1.0.
    // scheduleEvents reads the factor back to transpose the sampler notes along with the music.
    DiracSetProperty(kDiracPropertyPitchFactor, std::pow(2.0L, (long double)cents / 1200.0L), mDirac);
}

double OrvoOutputAudioUnit::playbackPitch() const {
    return double(std::log2(DiracGetProperty(kDiracPropertyPitchFactor, mDirac)) * 1200.0L);
}

void OrvoOutputAudioUnit::setPlaybackLevel(double level) {
    ORVO_UNIT_THROW_IF_STATUS(AudioUnitSetParameter(mMixerUnit, kMultiChannelMixerParam_Volume, kAudioUnitScope_Input,
                                                    kMusicPlaybackMixerChannel, float(level), 0));
}

double OrvoOutputAudioUnit::playbackLevel() const {
    float level = 0;
    ORVO_UNIT_THROW_IF_STATUS(AudioUnitGetParameter(mMixerUnit, kMultiChannelMixerParam_Volume, kAudioUnitScope_Input,
                                                    kMusicPlaybackMixerChannel, &level));
    return level;
}

void OrvoOutputAudioUnit::setNoteEntryPlaybackLevel(float level) {
    for (uint32_t input : {kMetronomeMixerChannel, kNoteEntryPlaybackMixerChannel})
        ORVO_UNIT_THROW_IF_STATUS(
            AudioUnitSetParameter(mMixerUnit, kMultiChannelMixerParam_Volume, kAudioUnitScope_Input, input, level, 0));
}

float OrvoOutputAudioUnit::noteEntryPlaybackLevel() const {
    float level = 0;
    ORVO_UNIT_THROW_IF_STATUS(AudioUnitGetParameter(mMixerUnit, kMultiChannelMixerParam_Volume, kAudioUnitScope_Input,
                                                    kNoteEntryPlaybackMixerChannel, &level));
    return level;
}

int OrvoOutputAudioUnit::processingLatency() const { return KeldraGetLatency(mIsolator); }

void OrvoOutputAudioUnit::setEndOfStreamNotificationBlock(VQueueableAudioNotificationCallback block) {
    if (auto* old = mEndOfStreamNotification.exchange(nullptr)) VQueueableAudioNotificationDestroy(old);
    if (block) mEndOfStreamNotification.store(VQueueableAudioNotificationCreate(std::move(block)));
}

void OrvoOutputAudioUnit::setAudioBufferQueue(std::shared_ptr<VELKAudioFileReader> reader) {
    // The render thread uses the raw pointer, and mAudioBufferQueue keeps the reader alive. The
    // new pointer is published before the old reader's reference is dropped; in the other order a
    // cycle could still load a pointer whose reader had just been released.
    mReader.store(reader.get(), std::memory_order_release);
    mAudioBufferQueue = std::move(reader);
}

void OrvoOutputAudioUnit::refreshNoteEntryPlaybackStorage() {
    // The unit's settings overwrite the storage's before the rebuild, because the beat list bakes
    // in key and velocity. A null instrument gives clicks of velocity 0; a null note storage gives
    // no notes and no song beats.
    mNoteEntryPlaybackStorage->setMetronomeInstrument(mMetronomeInstrument);
    mNoteEntryPlaybackStorage->setAccentsDownbeats(mMetronomeAccentsDownbeat);
    mNoteEntryPlaybackStorage->updatePlaybackStorage(mNoteEntryStorage.get());
}

void OrvoOutputAudioUnit::scheduleRefresh() {
    // Changes arriving before the main queue gets round to it share one rebuild.
    if (mRefreshPending) return;
    mRefreshPending = true;
    std::weak_ptr<OrvoOutputAudioUnit> weak = weak_from_this();
    mainQueue().async([weak] {
        if (auto unit = weak.lock()) {
            unit->mRefreshPending = false;
            unit->refreshNoteEntryPlaybackStorage();
        }
    });
}

void OrvoOutputAudioUnit::setMetronomeAccentsDownbeat(bool accents) {
    mMetronomeAccentsDownbeat = accents;
    scheduleRefresh();
}

void OrvoOutputAudioUnit::setMetronomeInstrument(OrvoMetronomeInstrumentPtr instrument) {
    mMetronomeInstrument = std::move(instrument);
    scheduleRefresh();
}

void OrvoOutputAudioUnit::setNoteEntryStorage(OrvoNoteEntryStoragePtr storage) {
    // One subscription, to the current storage only (time-signature changes
    // reach the lists with the next start or note, beat or tempo change).
    for (auto& token : mStorageTokens) token.remove();
    mNoteEntryStorage = std::move(storage);
    if (mNoteEntryStorage) {
        std::weak_ptr<OrvoOutputAudioUnit> weak = weak_from_this();
        const char* names[3] = {OrvoNoteEntryStorageDidChangeBeatEntriesNotification,
                                OrvoNoteEntryStorageDidChangeNoteEntriesNotification,
                                OrvoNoteEntryStorageDidChangeTempoEntriesNotification};
        // The observers are tied to this storage as sender and delivered on the main queue, where
        // the lists are rebuilt. They hold the unit weakly, so a subscription does not keep it
        // alive.
        for (int i = 0; i < 3; ++i)
            mStorageTokens[i] = NotificationCenter::defaultCenter().addObserver(
                names[i], mNoteEntryStorage,
                [weak](const Notification&) {
                    if (auto unit = weak.lock()) unit->scheduleRefresh();
                },
                &mainQueue());
    }
    scheduleRefresh();
}

// --- Graph helpers ----------------------------------------------------------------------

OSStatus OrvoOutputAudioUnit::loadPresetWithURL(const std::filesystem::path& url, AudioUnit sampler) {
    // fileURL points into this string, so it has to live until the property call returns. The
    // status is handed back, and buildGraph and start ignore it, so a preset that fails to load
    // does not stop playback.
    const std::string path = url.string();
    AUSamplerInstrumentData data;
    data.fileURL = path.c_str();
    data.instrumentType = 2;
    data.bankMSB = 0x79;
    data.bankLSB = 0;
    data.presetID = 0;
    return AudioUnitSetProperty(sampler, kAUSamplerProperty_LoadInstrument, kAudioUnitScope_Global, 0, &data,
                                sizeof data);
}

uint32_t OrvoOutputAudioUnit::sliceFramesForOutput(uint32_t outputMaximumFrames, float rateScalar) {
    // The rate ratio is rounded up to a whole number and never falls below 1, and the slice never
    // below 4096. 512 frames at a ratio of 0.92 give 4096; 4096 frames at 2.18 give 3 times 4096,
    // or 12288.
    const double s = std::max(std::ceil(double(rateScalar)), 1.0);
    const uint32_t n = uint32_t(std::max(s * outputMaximumFrames, 4096.0));
    // Goes to the next multiple of 16 above n, even when n is one already: 4096 becomes 4112 and
    // 5000 becomes 5008.
    return (n + 16) / 16 * 16;
}

float OrvoOutputAudioUnit::rateScalarForOutputUnit(AudioUnit outputUnit) {
    double inRate = 0, outRate = 0;
    uint32_t size = sizeof inRate;
    ORVO_UNIT_THROW_IF_STATUS(
        AudioUnitGetProperty(outputUnit, kAudioUnitProperty_SampleRate, kAudioUnitScope_Input, 0, &inRate, &size));
    size = sizeof outRate;
    ORVO_UNIT_THROW_IF_STATUS(
        AudioUnitGetProperty(outputUnit, kAudioUnitProperty_SampleRate, kAudioUnitScope_Output, 0, &outRate, &size));
    // A device rate of practically zero would make the ratio explode. The 0 returned instead is
    // raised to 1 by sliceFramesForOutput.
    if (outRate < 1.1920928955078125e-7) return 0;
    return float(inRate / outRate);
}

void OrvoOutputAudioUnit::adjustMaximumFramesForOutputUnit(AudioUnit outputUnit) {
    uint32_t maximum = 0, size = sizeof maximum;
    ORVO_UNIT_THROW_IF_STATUS(AudioUnitGetProperty(outputUnit, kAudioUnitProperty_MaximumFramesPerSlice,
                                                   kAudioUnitScope_Global, 0, &maximum, &size));
    const uint32_t frames = sliceFramesForOutput(maximum, rateScalarForOutputUnit(outputUnit));
    for (AudioUnit unit : {mMixerUnit, mMetronomeUnit, mNoteEntryPlaybackUnit})
        ORVO_UNIT_THROW_IF_STATUS(AudioUnitSetProperty(unit, kAudioUnitProperty_MaximumFramesPerSlice,
                                                       kAudioUnitScope_Global, 0, &frames, sizeof frames));
}

// --- Position ---------------------------------------------------------------------------

int64_t OrvoOutputAudioUnit::currentTrackedReadFrame() const {
    if (mPreroll.load(std::memory_order_acquire)) return mPrerollLoopStart.load(std::memory_order_acquire);
    // Between a request and the render cycle that carries it out, the tracker still holds the old
    // place. Reading the requested frame instead makes a seek visible at once, also while the
    // graph is stopped.
    const bool pending =
        mResetRequested.load(std::memory_order_acquire) != mResetApplied.load(std::memory_order_acquire);
    const int64_t s = pending ? mResetFrame.load(std::memory_order_acquire) : mTracker.readFrame();
    // The frames still inside the isolator lie behind the heard one, in the
    // direction the song is read.
    return s - mTracker.readDirection() * int64_t(playbackRate() * double(processingLatency()));
}

void OrvoOutputAudioUnit::setCurrentTrackedReadFrame(int64_t frame) {
    // The kit drops its old audio right away; the tracker is left to the render thread, which
    // resets it in applyPendingReset.
    DiracReset(true, mDirac);
    requestReset(frame);
}

void OrvoOutputAudioUnit::restartTrackedReadFrame(int64_t frame) {
    // The flag is set before the request is counted, so the cycle that sees the request sees the
    // flag as well. Unlike a plain seek, this also throws away the audio still inside the
    // isolator.
    mResetIsolator.store(true, std::memory_order_release);
    setCurrentTrackedReadFrame(frame);
}

void OrvoOutputAudioUnit::setCountInClicks(std::vector<int64_t> frames) {
    // Only stored here; the clicks reach the beat list with the next rebuild, such as the one
    // start() makes.
    mNoteEntryPlaybackStorage->setCountInClicks(std::move(frames));
}

void OrvoOutputAudioUnit::requestReset(int64_t frame) {
    // The frame is written before the counter moves, and the render thread reads them in the
    // opposite order, so once it has seen a new count it cannot pick up an older frame.
    mResetFrame.store(frame, std::memory_order_release);
    mResetRequested.fetch_add(1, std::memory_order_acq_rel);
}

OrvoRenderStageTimes OrvoOutputAudioUnit::renderStageTimes() const {
    OrvoRenderStageTimes t;
    t.schedule = mStageNs[kStageSchedule].load(std::memory_order_relaxed);
    t.drain = mStageNs[kStageDrain].load(std::memory_order_relaxed);
    // The drain adds its time before the surrounding kit call has ended, so a reading taken in
    // between can show more drain than kit. The test keeps the unsigned difference from wrapping:
    // kit 900 and drain 250 give 650, kit 200 and drain 250 give 0.
    const uint64_t kitWithDrain = mStageNs[kStageKit].load(std::memory_order_relaxed);
    t.kit = kitWithDrain > t.drain ? kitWithDrain - t.drain : 0;
    t.isolation = mStageNs[kStageIsolation].load(std::memory_order_relaxed);
    return t;
}

// --- Render thread ----------------------------------------------------------------------

double OrvoOutputAudioUnit::renderRate() const noexcept {
    const long double timeFactor = DiracGetProperty(kDiracPropertyTimeFactor, mDirac);
    const double r = double(1.0L / timeFactor);
    // A time factor that is zero, infinite, negative or not a number comes out as 0, which
    // scheduleEvents takes as nothing to schedule and fxCallback as silence.
    return std::isfinite(r) && r > 0 ? r : 0.0;
}

void OrvoOutputAudioUnit::applyPendingReset() noexcept {
    // The count is read before the frame and stored as applied at the end. If another request
    // lands in between, this cycle may already use its frame, but the counts still differ and the
    // next cycle applies it again. Several requests between two cycles become one jump, to the
    // last frame.
    const uint64_t requested = mResetRequested.load(std::memory_order_acquire);
    if (requested == mResetApplied.load(std::memory_order_relaxed)) return;
    mTracker.reset(mResetFrame.load(std::memory_order_acquire));
    if (mResetIsolator.exchange(false, std::memory_order_acq_rel)) KeldraReset(mIsolator);
    for (uint64_t i = 0; i < kOrvoActiveNoteCapacity; ++i) mActiveEntries[i] = OrvoActiveNote{};
    // The song jumps, so does what the samplers play: every note of both
    // is cut at once and their scheduled events dropped.
    for (AudioUnit unit : {mMetronomeUnit, mNoteEntryPlaybackUnit})
        if (SamplerNode* node = unit->samplerNode()) node->reset();
    // Without this, a jump of up to kWindowSlack frames would be joined to the old window, and
    // events in the stretch to be played again would be left out.
    mHaveWindow = false;
    // A seek during the song's last frames plays on from the new position.
    mTailing.store(false, std::memory_order_release);
    mDone.store(false, std::memory_order_release);
    mResetApplied.store(requested, std::memory_order_release);
}

OSStatus OrvoOutputAudioUnit::OAURenderCallback(void* refCon, AudioUnitRenderActionFlags* flags,
                                                const AudioTimeStamp*, uint32_t, uint32_t frames, AudioBufferList*) {
    if (!flags || !(*flags & kAudioUnitRenderAction_PreRender)) return noErr;
    auto* self = static_cast<OrvoOutputAudioUnit*>(refCon);
    StageTimer timer(self->mMeasureStages.load(std::memory_order_relaxed), self->mStageNs[kStageSchedule]);
    // First the jump, then the schedule, so the window is computed from the new position and not
    // from the one being left.
    self->applyPendingReset();
    self->scheduleEvents(frames);
    return noErr;
}

void OrvoOutputAudioUnit::scheduleEvents(uint32_t frames) noexcept {
    const double r = renderRate();
    if (r <= 0 || frames == 0) return;
    const bool preroll = mPreroll.load(std::memory_order_acquire);
    const double latency = double(KeldraGetLatency(mIsolator));
    // During a count-in no song frames are consumed and the tracker stands still, so the clicks
    // follow mPrerollSampleStart, which fxCallback moves on after each silent cycle.
    const int64_t s = preroll ? mPrerollSampleStart.load(std::memory_order_acquire) : mTracker.readFrame();
    // The song frames whose sound leaves the output in this cycle, moved back
    // by the isolator's latency; half-open and joined to the previous window.
    const int64_t a = s + int64_t(-latency * r);
    // With s = 48000, a rate of 0.5, 512 frames and a latency of 1024, a is 47488 and b is 47744:
    // 512 output frames cover 256 song frames.
    const int64_t b = s + int64_t((double(frames) - latency) * r);
    int64_t windowStart = a;
    if (mHaveWindow && std::llabs(a - mLastWindowEnd) <= kWindowSlack) windowStart = mLastWindowEnd;
    mHaveWindow = true;
    mLastWindowEnd = std::max(b, windowStart);
    if (b <= windowStart) return;
    const uint64_t length = uint64_t(b - windowStart);
    const double inverse = 1.0 / r;
    auto offsetOf = [&](int64_t frame) -> uint32_t {
        // Turns a song frame into an offset in output samples. With the numbers above, frame 47600
        // lies 112 song frames after a and sounds 224 samples into the cycle. The clamp catches
        // frames before a, which joining can let in, and rounding at the far end.
        const double o = std::floor(double(frame - a) * inverse);
        return uint32_t(std::clamp(o, 0.0, double(frames - 1)));
    };
    OrvoPlaybackEvent* events = mPlaybackEntries.get();
    OrvoNoteEntryPlaybackStorage* storage = mNoteEntryPlaybackStorage.get();

    if (!preroll) {
        // The sampled notes follow the music's transposition, in semitones: a factor of 2 gives
        // +12, so key 40 is struck as 52. The metronome clicks further down keep their own key.
        const float shift = float(std::log2(double(DiracGetProperty(kDiracPropertyPitchFactor, mDirac))) * 12.0);
        uint64_t count = kOrvoPlaybackEventCapacity;
        // Onsets are handled before ends, so that a note which starts and ends within one window
        // is in the table when its end is looked up.
        OrvoPlaybackStorageCopyNoteOnsets(storage, windowStart, length, &count, events);
        for (uint64_t i = 0; i < count; ++i) {
            const OrvoPlaybackEvent& e = events[i];
            NoteInstanceID id = instanceIdForEvent(e.eventId);
            const MusicDeviceNoteParams params{2, float(e.midiNote) + shift, float(e.velocity)};
            MusicDeviceStartNote(mNoteEntryPlaybackUnit, kMusicNoteEvent_UseGroupInstrument, e.channel, &id,
                                 offsetOf(e.location), &params);
            if (!OrvoActiveNoteTableAdd(id, mActiveEntries.get(), kOrvoActiveNoteCapacity, e))
                mRenderFault.raise("the active-note table is full; a note is not tracked");
        }
        count = kOrvoPlaybackEventCapacity;
        OrvoPlaybackStorageCopyNoteEnds(storage, windowStart, length, &count, events);
        for (uint64_t i = 0; i < count; ++i) {
            const OrvoPlaybackEvent& e = events[i];
            uint32_t id = 0;
            // An end without a tracked start is passed over, as after a seek into the middle of a
            // note whose onset was not played.
            if (!OrvoActiveNoteTableRemove(e.eventId, &id, mActiveEntries.get(), kOrvoActiveNoteCapacity)) continue;
            MusicDeviceStopNote(mNoteEntryPlaybackUnit, e.channel, id, offsetOf(e.location + int64_t(e.length)));
        }
    }
    // A count-in is heard whatever the metronome switch says.
    if (preroll || mMetronomeEnabled.load(std::memory_order_acquire)) {
        uint64_t count = kOrvoPlaybackEventCapacity;
        OrvoPlaybackStorageCopyBeatOnsets(storage, windowStart, length, &count, events);
        for (uint64_t i = 0; i < count; ++i) {
            const OrvoPlaybackEvent& e = events[i];
            // Clicks need no table: start and stop compute the same instance id from the event id.
            NoteInstanceID id = instanceIdForEvent(e.eventId);
            const MusicDeviceNoteParams params{2, float(e.midiNote), float(e.velocity)};
            MusicDeviceStartNote(mMetronomeUnit, kMusicNoteEvent_UseGroupInstrument, e.channel, &id,
                                 offsetOf(e.location), &params);
        }
        count = kOrvoPlaybackEventCapacity;
        OrvoPlaybackStorageCopyBeatEnds(storage, windowStart, length, &count, events);
        for (uint64_t i = 0; i < count; ++i) {
            const OrvoPlaybackEvent& e = events[i];
            MusicDeviceStopNote(mMetronomeUnit, e.channel, instanceIdForEvent(e.eventId),
                                offsetOf(e.location + int64_t(e.length)));
        }
    }
}

OSStatus OrvoOutputAudioUnit::fxCallback(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp*,
                                         uint32_t, uint32_t frames, AudioBufferList* data) {
    auto* self = static_cast<OrvoOutputAudioUnit*>(refCon);
    ORVO_RENDER_CHECK(self->mRenderFault, data && data->mNumberBuffers == self->mChannels, {
        if (data) silence(data, 0, frames);
        return noErr;
    });
    float* channels[2] = {static_cast<float*>(data->mBuffers[0].mData),
                          self->mChannels > 1 ? static_cast<float*>(data->mBuffers[1].mData) : nullptr};
    double r = self->renderRate();
    ORVO_RENDER_CHECK(self->mRenderFault, r > 0, {
        silence(data, 0, frames);
        return noErr;
    });
    uint32_t silent = 0;
    if (self->mPreroll.load(std::memory_order_acquire)) {
        // The count-in: silence until its clicks have reached the reader's
        // frame, then the song, from the frame after the silence.
        const int64_t s = self->mPrerollSampleStart.load(std::memory_order_acquire);
        VELKAudioFileReader* reader = self->mReader.load(std::memory_order_acquire);
        // The count-in is over when the clicks have caught up with the reader's frame. Without a
        // reader the target equals s, so no silence is made and the count-in ends in this cycle.
        const int64_t target = reader ? VELKAudioFileReaderGetCurrentFrame(reader) : s;
        if (target > s) {
            // With s = -300, target 0, rate 1 and 512 frames, 300 samples are silent and the other
            // 212 carry the song. With s = -2000 all 512 are silent, and s moves on to -1488.
            silent = uint32_t(std::min<double>(frames, std::ceil(double(target - s) / r)));
            silence(data, 0, silent);
            self->mPrerollSampleStart.store(silent == frames ? s + int64_t(double(frames) * r) : target,
                                            std::memory_order_release);
            if (silent == frames) {
                // Returning here leaves the kit and the tracker untouched, so no song frame is
                // used up while the count-in runs.
                if (flags) *flags |= kAudioUnitRenderAction_OutputIsSilence;
                return noErr;
            }
        }
        self->mPreroll.store(false, std::memory_order_release);
    }
    const uint32_t rendered = frames - silent;
    const bool measure = self->mMeasureStages.load(std::memory_order_relaxed);
    float* out[2] = {channels[0] + silent, channels[1] ? channels[1] + silent : nullptr};
    {
        StageTimer timer(measure, self->mStageNs[kStageKit]); // the drain is taken off below
        DiracProcess(out, long(rendered), self->mDirac);
    }
    {
        StageTimer timer(measure, self->mStageNs[kStageIsolation]);
        // Runs in place over the whole cycle, a silent lead included, in pieces no larger than the
        // size the isolator was created with.
        for (uint32_t done = 0; done < frames;) {
            const uint32_t n = std::min<uint32_t>(frames - done, kOrvoIsolatorBlockSize);
            float* block[2] = {channels[0] + done, channels[1] ? channels[1] + done : nullptr};
            KeldraProcess(self->mIsolator, block, int(n), block, int(n));
            done += n;
        }
    }
    r = self->renderRate();
    // The tracker counts song frames: 512 rendered samples at a rate of 0.5 move it on by 256. The
    // silent lead is left out, as it stands for no song audio.
    self->mTracker.consume(double(rendered) * r);
    if (self->mTailing.load(std::memory_order_acquire) && !self->mDone.load(std::memory_order_acquire)) {
        // The song's last frame has left the kit and the isolator: now the
        // end of the song has been heard. The kit places its output within
        // its alignment tolerance of the tracked frame: that much more.
        const int64_t heard =
            self->mTracker.readFrame() -
            self->mTailDirection *
                int64_t(r * double(KeldraGetLatency(self->mIsolator) + kDiracAlignmentTolerance));
        // With the end at 100000, rate 1 and a latency of 1024, a song read forwards is over once
        // the tracker has reached 101024 plus the kit's tolerance. Read backwards, both the offset
        // and the comparison turn round.
        const int64_t end = self->mTailEnd.load(std::memory_order_relaxed);
        if (self->mTailDirection > 0 ? heard >= end : heard <= end) self->finishStream();
    }
    return noErr;
}

void OrvoOutputAudioUnit::finishStream() noexcept {
    // An export sets mDone too, but only live playback queues the notification. Once set, the flag
    // makes the read callback return 0 frames and keeps fxCallback from reporting the same end
    // again.
    if (!mOfflineRender.load(std::memory_order_acquire))
        if (auto* notice = mEndOfStreamNotification.load(std::memory_order_acquire))
            VAudioNotificationQueueWorkerAddNotification(mAudioNotificationQueueWorker, notice);
    mDone.store(true, std::memory_order_release);
}

long OrvoOutputAudioUnit::OAUDiracReadCallback(float** chdata, long frames, void* userData) {
    auto* self = static_cast<OrvoOutputAudioUnit*>(userData);
    if (self->mDone.load(std::memory_order_acquire) || frames <= 0) return 0;
    StageTimer timer(self->mMeasureStages.load(std::memory_order_relaxed), self->mStageNs[kStageDrain]);
    AudioBufferList* list = self->mDiracBufferList;
    // The entries are pointed at the kit's own buffers, one channel each with 4 bytes a sample, so
    // the reader fills them directly with no copy in between.
    for (uint32_t c = 0; c < self->mChannels; ++c) list->mBuffers[c] = {1, uint32_t(frames) * 4, chdata[c]};
    if (self->mTailing.load(std::memory_order_acquire)) {
        // After the song's end: silence, standing for the frames after it,
        // pushes out what the kit and the isolator still hold.
        for (uint32_t c = 0; c < self->mChannels; ++c) std::memset(chdata[c], 0, sizeof(float) * size_t(frames));
        const int64_t start = self->mTailPullFrame;
        // Frames are counted on past the song's end, so the tracker keeps moving and the heard
        // position can reach mTailEnd. A forward pull of 1024 from 100524 is recorded as 100524 to
        // 101548.
        self->mTailPullFrame = start + self->mTailDirection * frames;
        if (!self->mTracker.record(start, self->mTailPullFrame))
            self->mRenderFault.raise("the position tracker is full; the reported position may drift");
        return frames;
    }
    VELKAudioFileReader* reader = self->mReader.load(std::memory_order_acquire);
    uint32_t copied = 0;
    int64_t start = self->mTracker.readFrame();
    bool backwards = false;
    if (reader) {
        copied = uint32_t(frames);
        // The drain names where its frames come from: a reposition between
        // a read of the position and the copy would put the tracker off.
        VELKAudioFileReaderCopyInto(reader, list, &copied, &start, &backwards);
        // An export pulls faster than the refill runs: its thread (no render
        // thread) waits for the rest instead of taking a gap of silence.
        if (copied < uint32_t(frames) && self->mOfflineRender.load(std::memory_order_acquire))
            copied += self->waitForRefill(reader, uint32_t(frames) - copied, copied);
    }
    if (copied < uint32_t(frames))
        for (uint32_t c = 0; c < self->mChannels; ++c)
            std::memset(chdata[c] + copied, 0, sizeof(float) * size_t(uint32_t(frames) - copied));
    // The full request is recorded, padding included, since the kit is given all of it as input.
    // Read backwards, 1024 frames from 5000 run to 3976.
    const int64_t end = backwards ? start - frames : start + frames;
    if (!self->mTracker.record(start, end))
        self->mRenderFault.raise("the position tracker is full; the reported position may drift");
    if (reader && VELKAudioBufferQueueReachedEndOfStream(reader)) {
        if (self->mOfflineRender.load(std::memory_order_acquire)) {
            // An export's end of range is no end of playback: nobody is told.
            self->finishStream();
        } else {
            // The song's last frame is start ± copied; it is heard once the
            // frames still in the kit and the isolator have played out.
            self->mTailDirection = backwards ? -1 : 1;
            // Built from copied and not from frames, so padding does not count as song: a last
            // pull of 1024 from 99500 with 500 copied puts the end at 100000, while the silent
            // tail goes on from 100524.
            self->mTailEnd.store(backwards ? start - copied : start + copied, std::memory_order_relaxed);
            self->mTailPullFrame = end;
            // Set last: from the next pull on the callback delivers silence, and fxCallback begins
            // to test for the end with the values just stored.
            self->mTailing.store(true, std::memory_order_release);
        }
    }
    return frames;
}

} // namespace orvo
