/*
 * Turns one spot of a song into endless sound. On the owner's thread a stretch of the file is
 * read, isolated and left as a staged window; the producer thread takes the newest window and
 * synthesises from it into a ring of slots, which the output's render callback copies out. A slot
 * passes between those two threads through its queued flag, and the semaphore holds the count of
 * free slots, so each wait must be matched by one signal. The graph, the instances and the buffers
 * are made once at construction; starting and stopping reuse them.
 */
#include "playback/AudioFreezer.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/Precondition.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

namespace orvo {

namespace {

// The freezer always resynthesises two channels: KeldraCore's freezer is
// silent with one, so a mono song's excerpt goes to both.
constexpr int kFrozenChannels = 2;
// Must divide kExcerptFrames: 8,192 / 1,024 gives eight whole blocks, so the isolation loop ends
// exactly at the end of the excerpt.
constexpr int kIsolationBlock = 1024;

std::string statusText(OSStatus status) { return "status " + std::to_string(status); }

} // namespace

// build reports into a local Error, so a failure is noticed even when the caller passes no error;
// an empty domain means success. On failure the half-built freezer is destroyed on return, which
// also disposes of a graph that was only partly set up.
std::unique_ptr<AudioFreezer> AudioFreezer::initWithAudioFile(std::shared_ptr<VELKExtendedAudioFile> file,
                                                              Error* error) {
    ORVO_PRECONDITION(file != nullptr);
    std::unique_ptr<AudioFreezer> freezer(new AudioFreezer());
    freezer->audioFile_ = std::move(file);
    Error failure;
    freezer->build(&failure);
    if (!failure.domain.empty()) {
        fail(error, failure);
        return nullptr;
    }
    return freezer;
}

void AudioFreezer::build(Error* error) {
    AudioStreamBasicDescription format;
    try {
        format = audioFile_->clientDataFormat();
    } catch (const ErrorException& e) {
        *error = e.error();
        return;
    }
    // Non-interleaved is required because the excerpt is read into one separate float array per
    // channel.
    const bool isFloat = (format.mFormatFlags & kAudioFormatFlagIsFloat) != 0 &&
                         (format.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0;
    // Written as !(rate >= 1) so that a NaN rate is refused too. The upper bound keeps the int
    // casts of the rate below within range.
    if (!isFloat || format.mChannelsPerFrame < 1 || format.mChannelsPerFrame > 2 || !(format.mSampleRate >= 1) ||
        format.mSampleRate > double(INT_MAX)) {
        *error = ORVO_ERROR_HERE(AudioFreezerErrorDomain, kAudioFreezerErrorUnsupportedFormat,
                                 "The song's sound cannot be held while scrubbing: its format is not supported.");
        return;
    }
    fileChannels_ = format.mChannelsPerFrame;
    sampleRate_ = format.mSampleRate;

    // The freezer is made with two channels whatever the file has, while the isolator follows the
    // file's channel count, since it works on the excerpt before a mono signal is doubled.
    tavrin_ = TavrinCreate(int(sampleRate_), kFrozenChannels, defaultFFTSize);
    keldra_ = KeldraCreate(int(sampleRate_), int(fileChannels_), defaultFFTSize);
    if (!tavrin_ || !keldra_) {
        *error = ORVO_ERROR_HERE(AudioFreezerErrorDomain, kAudioFreezerErrorInstance,
                                 "The song's sound cannot be held while scrubbing: the freezer could not be made.");
        return;
    }

    excerpt_.assign(fileChannels_, std::vector<float>(size_t(kExcerptFrames), 0.0f));
    // Raw bytes for an AudioBufferList, whose size depends on the channel count;
    // setFrozenAudioFrame fills it in before each read.
    excerptList_.assign(audioBufferListSize(fileChannels_), 0);
    // All three windows get their full size here and start silent. Later they change hands by
    // swapping pointers, so staging one needs no allocation.
    for (auto* window : {&incoming_, &staged_, &applying_}) {
        *window = std::make_unique<Window>();
        for (auto& channel : **window) channel.assign(size_t(defaultFFTSize), 0.0f);
    }
    for (auto& slot : slots_)
        for (auto& channel : slot.channels) channel.assign(kBufferFrames, 0.0f);

    Error graphError;
    if (!buildGraph(&graphError)) {
        *error = graphError;
        return;
    }
}

bool AudioFreezer::buildGraph(Error* error) {
    const AudioComponentDescription mixer{kAudioUnitType_Mixer, kAudioUnitSubType_MultiChannelMixer,
                                          kAudioUnitManufacturer_System, 0, 0};
    const AudioComponentDescription output{kAudioUnitType_Output, kAudioUnitSubType_DefaultOutput,
                                           kAudioUnitManufacturer_System, 0, 0};
    const AudioStreamBasicDescription stereo = canonicalAudioFormat(sampleRate_, kFrozenChannels);
    AUNode mixerNode = 0, outputNode = 0;
    AudioObjectID device = kAudioObjectUnknown;
    sharedAudioBackend()->defaultDevice(kAudioHardwarePropertyDefaultOutputDevice, device, nullptr);
    // The graph holds a bare pointer to this object, so the graph has to be stopped and disposed
    // of before the object goes.
    const AURenderCallbackStruct callback{&AudioFreezer::renderCallback, this};
#define ORVO_FREEZER_GRAPH_CALL(expr) ORVO_RETURN_IF_STATUS(expr, kAudioUnitErrorDomain, error, false)
    ORVO_FREEZER_GRAPH_CALL(NewAUGraph(&graph_));
    ORVO_FREEZER_GRAPH_CALL(AUGraphAddNode(graph_, &mixer, &mixerNode));
    ORVO_FREEZER_GRAPH_CALL(AUGraphAddNode(graph_, &output, &outputNode));
    // The units exist once the graph is open, so AUGraphNodeInfo has to come after this; the
    // device and the stream formats are then set before the graph is initialised.
    ORVO_FREEZER_GRAPH_CALL(AUGraphOpen(graph_));
    ORVO_FREEZER_GRAPH_CALL(AUGraphNodeInfo(graph_, mixerNode, nullptr, &mixerUnit_));
    ORVO_FREEZER_GRAPH_CALL(AUGraphNodeInfo(graph_, outputNode, nullptr, &outputUnit_));
    ORVO_FREEZER_GRAPH_CALL(AudioUnitSetProperty(outputUnit_, kAudioOutputUnitProperty_CurrentDevice,
                                                 kAudioUnitScope_Global, 0, &device, sizeof device));
    ORVO_FREEZER_GRAPH_CALL(AudioUnitSetProperty(mixerUnit_, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0,
                                                 &stereo, sizeof stereo));
    ORVO_FREEZER_GRAPH_CALL(AudioUnitSetProperty(mixerUnit_, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output,
                                                 0, &stereo, sizeof stereo));
    ORVO_FREEZER_GRAPH_CALL(AudioUnitSetProperty(outputUnit_, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input,
                                                 0, &stereo, sizeof stereo));
    ORVO_FREEZER_GRAPH_CALL(AUGraphSetNodeInputCallback(graph_, mixerNode, 0, &callback));
    ORVO_FREEZER_GRAPH_CALL(AUGraphConnectNodeInput(graph_, mixerNode, 0, outputNode, 0));
    ORVO_FREEZER_GRAPH_CALL(AUGraphInitialize(graph_));
    ORVO_FREEZER_GRAPH_CALL(
        AudioUnitSetParameter(mixerUnit_, kMultiChannelMixerParam_Volume, kAudioUnitScope_Input, 0, 1.0f, 0));
    ORVO_FREEZER_GRAPH_CALL(
        AudioUnitSetParameter(mixerUnit_, kMultiChannelMixerParam_Volume, kAudioUnitScope_Output, 0, 1.0f, 0));
#undef ORVO_FREEZER_GRAPH_CALL
    // Made last, so its action finds a finished graph. Passing playing() as the restart flag means
    // a stopped freezer is moved to the new device without starting to sound.
    follower_ = std::make_unique<DefaultOutputFollower>(sharedAudioBackend(), [this] {
        Error moveError;
        if (!moveGraphToDefaultOutput(*sharedAudioBackend(), graph_, outputUnit_, playing(), &moveError))
            ORVO_LOG_ERROR("The scrub freezer cannot play: " + moveError.description());
    });
    return true;
}

// The order matters: the follower goes first so that no device change reaches a graph being torn
// down, then playback stops and the producer is joined, and the instances that thread was using
// are destroyed last.
AudioFreezer::~AudioFreezer() {
    follower_.reset();
    stopPlayback();
    if (graph_) {
        AUGraphUninitialize(graph_);
        DisposeAUGraph(graph_);
    }
    TavrinDestroy(tavrin_);
    KeldraDestroy(keldra_);
}

// New settings are heard from the next setFrozenAudioFrame on, because that is where the isolator
// runs; a window already frozen keeps the settings it was made with.
void AudioFreezer::takeSettingsFrom(KeldraRef isolator) {
    if (!isolator || !keldra_) return;
    KeldraSetPan(keldra_, KeldraPan(isolator));
    KeldraSetPanWidth(keldra_, KeldraPanWidth(isolator));
    KeldraSetBypass(keldra_, KeldraGetBypass(isolator));
    KeldraSetMute(keldra_, KeldraGetMute(isolator));
    KeldraSetStartFrequencyHz(keldra_, KeldraGetStartFrequencyHz(isolator));
    KeldraSetEndFrequencyHz(keldra_, KeldraGetEndFrequencyHz(isolator));
}

bool AudioFreezer::setFrozenAudioFrame(int64_t frame) {
    const int64_t total = audioFile_->frameCount();
    // With 100,000 frames, 91,806 is the last position accepted and 91,807 is refused.
    if (frame >= total - (kExcerptFrames + 1)) return false;
    const int64_t start = std::max<int64_t>(frame, 0);
    const int64_t end = std::min(start + kExcerptFrames, total);
    // Catches a negative position in a short file: with 8,000 frames, −200 passes the test above,
    // is raised to 0, and leaves just 8,000 frames to read.
    if (end - start != kExcerptFrames) return false;

    auto* list = reinterpret_cast<AudioBufferList*>(excerptList_.data());
    list->mNumberBuffers = fileChannels_;
    for (uint32_t c = 0; c < fileChannels_; ++c)
        list->mBuffers[c] = {1, uint32_t(kExcerptFrames) * 4, excerpt_[c].data()};
    // A file the player reads backwards reads backwards from its start
    // frame: ask for the frames before start + n and turn them round.
    const bool reversed = audioFile_->reverse();
    uint32_t read = uint32_t(kExcerptFrames);
    try {
        if (!reversed) audioFile_->seekToFrame(start);
        // For start 1,000 a forward read begins at 1,000. A reversed one is given 9,192 and
        // delivers frame 9,191 first, so turning the channels round puts frame 1,000 back in
        // front.
        audioFile_->readIntoAudioBufferList(list, reversed ? end : start, &read);
    } catch (const ErrorException& e) {
        ORVO_LOG_ERROR(e.error().description());
        return false;
    }
    // A short read may have overwritten part of the excerpt, but the windows have not been touched
    // yet, so the sound held so far goes on.
    if (read != uint32_t(kExcerptFrames)) return false;
    if (reversed)
        for (auto& channel : excerpt_) std::reverse(channel.begin(), channel.end());

    // Isolate in place; the first half warms the isolator up.
    KeldraReset(keldra_);
    float* blocks[2] = {};
    for (int64_t offset = 0; offset < kExcerptFrames; offset += kIsolationBlock) {
        for (uint32_t c = 0; c < fileChannels_; ++c) blocks[c] = excerpt_[c].data() + offset;
        KeldraProcess(keldra_, blocks, kIsolationBlock, blocks, kIsolationBlock);
    }
    for (int c = 0; c < kFrozenChannels; ++c) {
        // For a mono file the index is capped at 0, so both frozen channels copy the same source.
        const auto& source = excerpt_[std::min<uint32_t>(uint32_t(c), fileChannels_ - 1)];
        std::copy(source.begin() + defaultFFTSize, source.end(), (*incoming_)[size_t(c)].begin());
    }
    // The samples were copied before taking the lock, which covers just a pointer swap, so the
    // producer is hardly held up. If it has not yet taken the previous staged window, that one
    // comes back as incoming_ and is overwritten next time: the latest position wins.
    std::lock_guard<std::mutex> lock(stageMutex_);
    std::swap(incoming_, staged_);
    stagedPending_ = true;
    return true;
}

void AudioFreezer::applyStagedWindow() noexcept {
    {
        // Once swapped out, applying_ belongs to the producer alone, so the window can be handed
        // to the freezer after the lock is released. Clearing the flag keeps the same window from
        // being applied again for each buffer.
        std::lock_guard<std::mutex> lock(stageMutex_);
        if (!stagedPending_) return;
        std::swap(staged_, applying_);
        stagedPending_ = false;
    }
    float* channels[kFrozenChannels] = {(*applying_)[0].data(), (*applying_)[1].data()};
    TavrinSetFrozenSignal(tavrin_, channels, defaultFFTSize);
}

void AudioFreezer::startPlayback() {
    // A running producer must be joined before the resets below, as it may be inside
    // TavrinProcess.
    if (producer_.joinable()) stopPlayback();
    KeldraReset(keldra_);
    TavrinReset(tavrin_);
    // Set before the thread starts, or produce could see false at its first check and end at once.
    playing_.store(true, std::memory_order_release);
    producer_ = std::thread([this] { produce(); });
    if (OSStatus status = AUGraphStart(graph_); status != noErr)
        ORVO_LOG_ERROR("Encountered error while starting audio engine. " + statusText(status));
}

// The output stops first, so the render callback no longer touches the slots while they are
// emptied. The play positions may go back to 0 only after the join, when neither thread uses them;
// a half-played buffer is dropped.
void AudioFreezer::stopPlayback() {
    if (graph_) {
        bool running = false;
        AUGraphIsRunning(graph_, &running);
        if (running) AUGraphStop(graph_);
    }
    playing_.store(false, std::memory_order_release);
    // Finishing the queued buffers wakes a producer waiting for one; it then
    // sees that playback stopped.
    completeQueuedBuffers();
    if (producer_.joinable()) producer_.join();
    completeQueuedBuffers(); // the buffer it may have filled meanwhile
    bufferIndex_ = 0;
    playIndex_ = 0;
    playFrame_ = 0;
    renderFault_.logPending("AudioFreezer");
    if (tavrin_) TavrinFreezerFromRef(tavrin_)->renderFault().logPending("AudioFreezer freezer");
}

int AudioFreezer::queuedBufferCount() const {
    int queued = 0;
    for (const auto& slot : slots_) queued += slot.queued.load(std::memory_order_acquire) ? 1 : 0;
    return queued;
}

void AudioFreezer::completeQueuedBuffers() {
    // Exchanging the flag lets each filled slot signal just once, so calling this twice in
    // stopPlayback cannot raise the free count above three.
    for (auto& slot : slots_)
        if (slot.queued.exchange(false, std::memory_order_acq_rel)) bufferSemaphore_.signal();
}

void AudioFreezer::produce() noexcept {
    while (playing_.load(std::memory_order_acquire)) {
        // Blocks while all three slots are queued. On a stop, three signals arrive, this thread
        // takes one, sees playing_ false and gives it back, leaving the count at three for the
        // next start.
        bufferSemaphore_.wait();
        if (!playing_.load(std::memory_order_acquire)) {
            bufferSemaphore_.signal(); // the slot stays free
            return;
        }
        // A window staged while the ring is full waits behind up to three queued buffers: 3,072
        // frames, about 70 ms at 44,100 Hz.
        applyStagedWindow();
        Slot& slot = slots_[size_t(bufferIndex_)];
        float* channels[kFrozenChannels] = {slot.channels[0].data(), slot.channels[1].data()};
        TavrinProcess(tavrin_, channels, int(kBufferFrames));
        // The release store publishes the samples to the render thread's acquire load, so it must
        // follow TavrinProcess.
        slot.queued.store(true, std::memory_order_release);
        produced_.fetch_add(1, std::memory_order_acq_rel);
        bufferIndex_ = (bufferIndex_ + 1) % defaultBufferCount;
    }
}

OSStatus AudioFreezer::renderCallback(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, uint32_t,
                                      uint32_t frames, AudioBufferList* data) {
    static_cast<AudioFreezer*>(refCon)->render(frames, data);
    return noErr;
}

// Copies across slot borders as needed. With 1,500 frames asked and playFrame_ at 600, it takes
// 424 from the current slot, 1,024 from the next and 52 from the third, freeing two slots and
// leaving playFrame_ at 52.
void AudioFreezer::render(uint32_t frames, AudioBufferList* data) noexcept {
    ORVO_RENDER_CHECK(renderFault_, data && data->mNumberBuffers >= 1, return);
    const uint32_t outputs = std::min<uint32_t>(data->mNumberBuffers, kFrozenChannels);
    for (uint32_t c = 0; c < outputs; ++c)
        ORVO_RENDER_CHECK(renderFault_, data->mBuffers[c].mData && data->mBuffers[c].mDataByteSize >= frames * 4,
                          return);
    uint32_t done = 0;
    while (done < frames) {
        Slot& slot = slots_[size_t(playIndex_)];
        if (!slot.queued.load(std::memory_order_acquire)) break; // nothing ready: silence
        const uint32_t n = std::min(frames - done, kBufferFrames - playFrame_);
        for (uint32_t c = 0; c < outputs; ++c)
            std::memcpy(static_cast<float*>(data->mBuffers[c].mData) + done, slot.channels[c].data() + playFrame_,
                        n * sizeof(float));
        done += n;
        playFrame_ += n;
        if (playFrame_ == kBufferFrames) {
            playFrame_ = 0;
            playIndex_ = (playIndex_ + 1) % defaultBufferCount;
            // Cleared after the last copy and before the signal. If the signal came first, the
            // producer could refill the slot and set the flag, and this store would then lose that
            // buffer.
            slot.queued.store(false, std::memory_order_release);
            played_.fetch_add(1, std::memory_order_acq_rel);
            bufferSemaphore_.signal();
        }
    }
    for (uint32_t c = 0; c < outputs; ++c)
        std::memset(static_cast<float*>(data->mBuffers[c].mData) + done, 0, (frames - done) * sizeof(float));
}

float AudioFreezer::outputVolume() const {
    float volume = 0;
    AudioUnitGetParameter(mixerUnit_, kMultiChannelMixerParam_Volume, kAudioUnitScope_Output, 0, &volume);
    return volume;
}

void AudioFreezer::setOutputVolume(float volume) {
    // std::max would let a NaN through, so it is stopped here.
    if (!std::isfinite(volume)) return;
    AudioUnitSetParameter(mixerUnit_, kMultiChannelMixerParam_Volume, kAudioUnitScope_Output, 0,
                          std::max(volume, 0.0f), 0);
}

} // namespace orvo
