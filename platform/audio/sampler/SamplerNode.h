// SamplerNode: a General MIDI sampler for the audio graph (metronome clicks,
// annotated notes, notes the user clicks), rendered by FluidSynth from a
// SoundFont, with our own presets (SamplerPreset) choosing the instrument.
//
// Real-time contract. render() and the render-thread calls (startNote,
// stopNote, midiEvent, allNotesOff, reset) allocate nothing, take no lock and
// never wait; they must all come from one thread at a time, the render
// thread. Everything they touch is allocated by create(). Other threads
// (the main thread) use the post…() calls, which put plain events into a
// lock-free single-producer ring that render() drains at the start of each
// cycle: one posting thread per node. FluidSynth itself is only ever called
// on the render thread (and by create() and the destructor, which must not
// overlap render()).
//
// Endings. Every note's release is at most 31 ms whatever the font, so a
// stop, a note-off and all-notes-off leave the note silent within 50 ms;
// presets with a length (the metronome) fade each note out on their own.
//
// Faults. render() never throws; without an output buffer it writes silence
// where it can and raises renderFault() for the owner to log.
//
// Timing. An event's offset counts frames from the first frame of the next
// render() call; events past that cycle carry over to later cycles. FluidSynth
// applies events at its 64-frame block boundaries; each event goes to the
// boundary nearest its offset, so it sounds within ±32 frames of it. Only an
// event in the first 31 frames of a cycle can come up to 63 frames late, when
// cycles are not multiples of 64 frames (that block was rendered earlier).
#pragma once

#include "platform/audio/sampler/SamplerPreset.h"
#include "platform/realtime/RenderFault.h"
#include "platform/realtime/SpscRing.h"
#include "platform/foundation/Error.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

struct _fluid_voice_t;

namespace orvo {

// Environment variable naming the SoundFont to use instead of the search.
inline constexpr const char* kSamplerSoundFontEnvironmentVariable = "ORVO_SOUNDFONT";
// User-defaults key under which the program may keep the same override.
inline constexpr const char* kSamplerSoundFontDefaultsKey = "OrvoSamplerSoundFontPath";

// The program's General MIDI font, installed by scripts/setup
// (timgm6mb-soundfont).
inline constexpr const char* kSamplerDefaultSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
// The system's default General MIDI font, used only when ours is missing.
inline constexpr const char* kSamplerLastResortSoundFont = "/usr/share/sounds/sf2/default-GM.sf2";

// The SoundFont path: `override` when not empty, else $ORVO_SOUNDFONT when
// set, else kSamplerDefaultSoundFont, else kSamplerLastResortSoundFont. An
// override that names no file is an error, not a reason to search further.
std::optional<std::filesystem::path> locateSoundFont(const std::filesystem::path& override, Error* error);

class SharedSoundFont;

// One event for the sampler; plain data so it can cross the ring.
struct SamplerEvent {
    enum class Kind : std::uint8_t { StartNote, StopNote, MIDI, AllNotesOff, Reset };
    Kind kind = Kind::StartNote;
    std::uint8_t group = 0;    // FluidSynth channel, 0..15
    std::uint8_t status = 0;   // MIDI only
    std::uint8_t data1 = 0;    // MIDI only
    std::uint8_t data2 = 0;    // MIDI only
    std::uint32_t instanceId = 0;
    std::uint32_t offset = 0;  // frames from the start of the next cycle
    float pitch = 0;           // fractional MIDI key
    float velocity = 0;        // 0..127
};

class SamplerNode {
public:
    struct Configuration {
        double sampleRate = 44100;            // 1000..96000 Hz (below 8000: see oversampling())
        int channels = 2;                     // 1 (L+R summed) or 2
        std::filesystem::path soundFontPath;  // empty: locateSoundFont's search
        std::optional<SamplerPreset> preset;  // initial instrument; default GM bank 0 program 0
        float gain = 0.4f;                    // FluidSynth master gain
        int polyphony = 128;                  // voices
        std::size_t eventCapacity = 1024;     // scheduled events per node
        std::size_t queueCapacity = 1024;     // events posted from the main thread
    };

    // Main thread. Loads the SoundFont the first time any sampler of the
    // process asks for it (SharedSoundFont) and shares it afterwards. A
    // missing or unreadable font, or a preset the font lacks, gives nullptr
    // and an Error record.
    static std::unique_ptr<SamplerNode> create(const Configuration& configuration, Error* error);
    ~SamplerNode();
    SamplerNode(const SamplerNode&) = delete;
    SamplerNode& operator=(const SamplerNode&) = delete;

    const std::filesystem::path& soundFontPath() const { return soundFontPath_; }
    double sampleRate() const { return sampleRate_; }
    // The synthesizer takes 8000 Hz and up: a node below that runs it at this
    // whole multiple of its rate and filters its output down (1 otherwise).
    int oversampling() const { return oversampling_; }
    int channelCount() const { return channels_; }

    // Main thread. Checks that the font has the preset's instrument and queues
    // the switch for the next cycle (all groups change instrument). A full
    // switch queue fails with an error; nothing is applied then.
    bool loadPreset(const SamplerPreset& preset, Error* error);

    // --- Render thread -----------------------------------------------------
    // Writes `frames` frames (overwriting) into channels[0..channelCount()-1].
    // `sampleTime` is the graph's running frame count, kept for the record.
    void render(std::uint32_t frames, float** channels, std::int64_t sampleTime) noexcept;

    // Starts a note on `group` (clamped to 0..15) at `offset`. `pitch` is a
    // fractional MIDI key: round(pitch) goes through the preset's key map and
    // the remainder becomes the group's pitch bend (±1 semitone range, so it
    // also bends notes already sounding on that group). Like a MIDI note-on,
    // a new note releases a note of the same key on the same group. Velocity is clamped to
    // 1..127; a velocity ≤ 0 starts nothing. `instanceId` 0 asks for a fresh
    // id; the id used is returned and is what stopNote takes.
    std::uint32_t startNote(std::uint8_t group, std::uint32_t instanceId, std::uint32_t offset, float pitch,
                            float velocity) noexcept;
    // Releases the note instance (id 0 is a no-op).
    void stopNote(std::uint8_t group, std::uint32_t instanceId, std::uint32_t offset) noexcept;
    // A raw MIDI channel message: note-on/off (keys through the key map),
    // control change, program change, pitch bend. Channel mode changes
    // (controllers 124-127: omni, mono, poly) are ignored.
    void midiEvent(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, std::uint32_t offset) noexcept;
    // Releases every sounding note now (sustain and sostenuto pedals too;
    // silent within 50 ms) and drops all scheduled events. For stop, seek
    // and loop wrap.
    void allNotesOff() noexcept;
    // Silences at once (no release tail), drops scheduled events, recentres
    // pitch bends.
    void reset() noexcept;

    // --- Posting thread (main thread) --------------------------------------
    // The same operations through the ring. startNote returns the instance id
    // (allocated here when 0 is given), or 0 when the ring was full and the
    // note will not sound; the others return false in that case.
    std::uint32_t postStartNote(std::uint8_t group, std::uint32_t instanceId, std::uint32_t offset, float pitch,
                                float velocity) noexcept;
    bool postStopNote(std::uint8_t group, std::uint32_t instanceId, std::uint32_t offset) noexcept;
    bool postMIDIEvent(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, std::uint32_t offset) noexcept;
    bool postAllNotesOff() noexcept;
    bool postReset() noexcept;

    // Any thread. Events lost because the schedule was full.
    std::uint64_t droppedEventCount() const noexcept { return dropped_.load(std::memory_order_relaxed); }
    // Failures met by render(); the owner logs them off the render thread.
    RenderFault& renderFault() noexcept { return renderFault_; }

private:
    struct Synth;
    struct PresetCommand {
        int bank = 0;
        int program = 0;
        std::array<std::uint8_t, 128> keyMap{};
        int lengthMs = 0;
    };

    SamplerNode() = default;
    std::uint32_t newInstanceId() noexcept;
    void schedule(const SamplerEvent& event) noexcept;
    void apply(const SamplerEvent& event) noexcept;
    void applyPreset(const PresetCommand& command) noexcept;
    void drainInbox() noexcept;
    bool renderSegment(float** channels, std::uint32_t from, std::uint32_t frames) noexcept;
    void setBend(int channel, int value) noexcept;
    void noteStarted(int channel, int key, std::uint32_t instanceId) noexcept;
    void silence(float** channels, std::uint32_t frames) noexcept;

    std::unique_ptr<Synth> synth_;
    const SharedSoundFont* font_ = nullptr;  // lives as long as the process
    std::filesystem::path soundFontPath_;
    double sampleRate_ = 44100;
    int channels_ = 2;
    int oversampling_ = 1;

    // Oversampled rendering (render thread): the synthesizer's frames, and a
    // fourth-order low-pass (two biquads per channel) ahead of the decimation.
    struct Biquad {
        float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        float z1[2]{}, z2[2]{};
    };
    std::array<Biquad, 2> decimationFilter_{};
    std::vector<float> oversampled_;  // the synthesizer's two channels, one chunk each
    bool renderOversampled(float** channels, std::uint32_t from, std::uint32_t frames) noexcept;

    // Render-thread state.
    std::vector<SamplerEvent> events_;  // sorted by offset, capacity fixed at create()
    std::size_t eventCount_ = 0;
    std::array<std::uint8_t, 128> keyMap_ = SamplerPreset::identityKeyMap();
    std::array<int, 16> bend_{};
    int noteLengthMs_ = 0;  // the preset's length; 0 keeps the font's envelope
    // Which FluidSynth voice id each sounding note instance got; the oldest
    // entry makes room when all are taken.
    struct Instance {
        std::uint32_t instanceId = 0;
        unsigned int voiceId = 0;
    };
    std::array<Instance, 512> instances_{};
    std::size_t nextInstanceSlot_ = 0;
    std::vector<::_fluid_voice_t*> voiceList_;  // scratch for finding new voices
    std::int64_t lastSampleTime_ = 0;

    // Cross-thread.
    std::unique_ptr<SpscRing<SamplerEvent>> inbox_;
    std::unique_ptr<SpscRing<PresetCommand>> presetInbox_;
    std::atomic<std::uint32_t> nextInstanceId_{0x80000000u};
    std::atomic<std::uint64_t> dropped_{0};
    RenderFault renderFault_;
};

} // namespace orvo
