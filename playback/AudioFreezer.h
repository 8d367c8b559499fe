// AudioFreezer: keeps sounding the spot under the playhead while the user
// scrubs. An excerpt of 8,192 frames at the scrub position goes through an
// isolator of its own with the user's isolation settings; its last 4,096
// frames become the frozen window of a KeldraCore spectral freezer, whose
// endless resynthesis plays through a small graph of its own (a buffer
// queue into a mixer → the default output device).
//
// Threads. Every member function belongs to the main thread (the owner).
// startPlayback starts one producer thread; stopPlayback (and a second
// start, and teardown) ends it and joins it, so there is never more than
// one. The producer is the only thread that touches the freezer instance
// while it runs: it fills a ring of three 1,024-frame buffers with
// TavrinProcess, waiting on a counting semaphore for a free one. A new
// frozen window is prepared on the main thread, staged under a short lock
// and swapped in by the producer before its next buffer, so it is never
// written while TavrinProcess runs. The output's render thread plays the
// queued buffers in order (no lock, no allocation) and signals the
// semaphore for each one it finishes; with no buffer ready it plays
// silence.
//
// The file is shared with the song's player, which is stopped while the
// user scrubs; the excerpt is read with the file's own lock.
#pragma once

#include "playback/DefaultOutputFollower.h"

#include "audio/VELKExtendedAudioFile.h"
#include "isolation/core/KeldraCore.h"
#include "platform/audio/graph/AudioUnitGraph.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/foundation/Error.h"
#include "platform/realtime/RenderFault.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace orvo {

inline constexpr const char* AudioFreezerErrorDomain = "AudioFreezerErrorDomain";
inline constexpr long kAudioFreezerErrorUnsupportedFormat = 1; // no rate, or not one or two channels
inline constexpr long kAudioFreezerErrorInstance = 2;          // freezer or isolator could not be made
inline constexpr long kAudioFreezerErrorGraph = 3;             // the output graph could not be built

class AudioFreezer {
public:
    static constexpr int defaultFFTSize = 4096;
    static constexpr int defaultBufferCount = 3;
    static constexpr uint32_t kBufferFrames = 1024;
    static constexpr int64_t kExcerptFrames = 2 * defaultFFTSize;

    // Made over the player's open file (its client format: float, one or two
    // channels). Null with *error when the format cannot be frozen or the
    // freezer, the isolator or the graph cannot be made.
    static std::unique_ptr<AudioFreezer> initWithAudioFile(std::shared_ptr<VELKExtendedAudioFile> file,
                                                           Error* error);
    ~AudioFreezer();
    AudioFreezer(const AudioFreezer&) = delete;
    AudioFreezer& operator=(const AudioFreezer&) = delete;

    // Copies the isolation settings of `isolator` (the song's, which the
    // isolation controls drive) onto the freezer's own isolator, in the
    // order pan, width, bypass, mute, start and end frequency.
    void takeSettingsFrom(KeldraRef isolator);
    // Freezes the sound at `frame`: the excerpt from max(frame, 0), isolated,
    // becomes the next frozen window. Positions in the last 8,193 frames of
    // the song, and reads that give fewer than 8,192 frames, keep the
    // previous window (false).
    bool setFrozenAudioFrame(int64_t frame);
    // Resets both instances, starts the producer and the output. While
    // playing, it restarts (the running producer is ended first).
    void startPlayback();
    // Stops the output, ends the producer and drops the queued buffers.
    void stopPlayback();
    bool playing() const { return playing_.load(std::memory_order_acquire); }

    float outputVolume() const;           // the mixer's output volume
    void setOutputVolume(float volume);   // not finite: ignored; below 0: 0

    std::shared_ptr<VELKExtendedAudioFile> audioFile() const { return audioFile_; }
    KeldraRef keldra() const { return keldra_; }
    AudioUnit outputUnit() const { return outputUnit_; }
    // Buffers the producers have filled since construction.
    uint64_t producedBufferCount() const { return produced_.load(std::memory_order_acquire); }
    // Buffers the output has finished playing since construction.
    uint64_t playedBufferCount() const { return played_.load(std::memory_order_acquire); }
    // Buffers filled and waiting for (or in) the output now.
    int queuedBufferCount() const;
    RenderFault& renderFault() { return renderFault_; }

    // The output's render procedure (user data: the freezer).
    static OSStatus renderCallback(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* timeStamp,
                                   uint32_t bus, uint32_t frames, AudioBufferList* data);

private:
    // Two channels of the freezer's frame length.
    using Window = std::array<std::vector<float>, 2>;
    struct Slot {
        std::array<std::vector<float>, 2> channels; // kBufferFrames each
        std::atomic<bool> queued{false};            // filled, waiting for or in the output
    };

    AudioFreezer() = default;
    void build(Error* error);
    bool buildGraph(Error* error);
    void produce() noexcept;
    void applyStagedWindow() noexcept;
    void render(uint32_t frames, AudioBufferList* data) noexcept;
    // Frees every queued buffer as if it had played (owner thread, output
    // stopped).
    void completeQueuedBuffers();

    std::shared_ptr<VELKExtendedAudioFile> audioFile_;
    uint32_t fileChannels_ = 2;
    double sampleRate_ = 44100;
    TavrinRef tavrin_ = nullptr;
    KeldraRef keldra_ = nullptr;

    AUGraph graph_ = nullptr;
    AudioUnit mixerUnit_ = nullptr;
    AudioUnit outputUnit_ = nullptr;
    std::unique_ptr<DefaultOutputFollower> follower_; // moves the graph when the default output changes

    // The excerpt (owner thread), one buffer per file channel.
    std::vector<std::vector<float>> excerpt_;
    std::vector<unsigned char> excerptList_;
    // Frozen windows: the owner fills `incoming_`, swaps it with `staged_`
    // under the lock; the producer swaps `staged_` with `applying_`.
    std::mutex stageMutex_;
    std::unique_ptr<Window> incoming_, staged_, applying_;
    bool stagedPending_ = false; // guarded by stageMutex_

    // The ring: the producer fills slots in order, the output plays them in
    // order; the semaphore counts free slots.
    std::array<Slot, defaultBufferCount> slots_;
    DispatchSemaphore bufferSemaphore_{defaultBufferCount};
    int bufferIndex_ = 0;   // producer: next slot to fill
    int playIndex_ = 0;     // render: slot playing
    uint32_t playFrame_ = 0; // render: frames of it played

    std::atomic<bool> playing_{false};
    std::thread producer_;
    std::atomic<uint64_t> produced_{0};
    std::atomic<uint64_t> played_{0};
    RenderFault renderFault_;
};

} // namespace orvo
