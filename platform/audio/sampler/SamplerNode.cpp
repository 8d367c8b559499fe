/*
 * Plays notes from a SoundFont through a FluidSynth synthesizer and adds the result to an audio
 * graph's buffers. Set-up finds the font, builds the synthesizer and applies a first preset before
 * any rendering. After that, events reach the time-ordered schedule either directly on the render
 * thread or through a ring filled by a posting thread and drained at the start of a render cycle.
 * The cycle is cut into segments at the frames where events fall due, and events beyond it are
 * carried over with their offsets shifted. Presets travel through a ring of their own, which is
 * drained before the events. Node rates below FluidSynth's minimum are rendered at a multiple,
 * low-pass filtered and decimated.
 */
#include "platform/audio/sampler/SamplerNode.h"

#include "platform/audio/sampler/SharedSoundFont.h"

#include <fluidsynth.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/foundation/Precondition.h"

namespace orvo {
namespace {

constexpr int kChannelCount = 16;            // FluidSynth channels = sampler groups
constexpr double kSynthMinSampleRate = 8000;   // FluidSynth's lowest rate
constexpr std::uint32_t kOversampledChunk = 1024; // synthesizer frames per call below it
constexpr int kBendCentre = 8192;            // pitch-wheel value of no bend
constexpr int kBendRangeSemitones = 1;       // pitch-wheel sensitivity, so ±0.5 key fits with room
constexpr std::size_t kStopReserve = 64;     // schedule slots that only stops and note-offs may take
constexpr std::size_t kPresetQueueCapacity = 4;
// FluidSynth renders in blocks of 64 frames and an event takes effect at the
// next block. Applying an event once rendering has reached 31 frames before
// its offset puts it on the block boundary nearest that offset.
constexpr std::uint32_t kEarlyFrames = 31;

// Envelope times in timecents (1200 * log2(seconds)). FluidSynth's envelopes
// run linearly in dB over 96 dB, so a release of 31 ms from full level
// reaches -60 dB after 20 ms and ends the voice at -96 dB.
constexpr float kLongestReleaseTimecents = -6000;  // 31 ms
constexpr float kShortestTimecents = -12000;       // 1 ms, FluidSynth's floor
constexpr float kLongestClickAttackTimecents = -8000;  // 4.6 ms
constexpr float kSilentSustainCentibels = 1000;    // sustain at -96 dB: the voice ends
constexpr int kSustainPedal = 64, kSostenutoPedal = 66;
constexpr int kFirstModeController = 124;          // 124-127: omni off/on, mono, poly

// When the node runs at the synthesizer's rate and the cycle starts on a block boundary, offset 90
// is due at 59 and lands on 64, while offset 100 is due at 69 and lands on 128. Offsets up to 31
// are due at once; the test keeps the unsigned subtraction from wrapping.
std::uint32_t dueFrame(const SamplerEvent& event) {
    return event.offset > kEarlyFrames ? event.offset - kEarlyFrames : 0;
}

const char* const kSearchedSoundFonts[] = {kSamplerDefaultSoundFont, kSamplerLastResortSoundFont};

// Sets a generator of a sounding voice, or lowers it to `highest`.
void setGenerator(fluid_voice_t* voice, int generator, float value) noexcept {
    fluid_voice_gen_set(voice, generator, value);
    fluid_voice_update_param(voice, generator);
}
// An upper bound, not an assignment: a font whose own value is already shorter keeps it.
void limitGenerator(fluid_voice_t* voice, int generator, float highest) noexcept {
    if (fluid_voice_gen_get(voice, generator) > highest) setGenerator(voice, generator, highest);
}

// The test is for a regular file, with symbolic links followed; permission to open it is not
// examined. The error_code overload makes a failed lookup return false instead of throwing.
bool isReadableFile(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

Error samplerError(long code, std::string description, std::string recovery = {}) {
    return Error(kSamplerErrorDomain, code, std::move(description), std::move(recovery));
}

} // namespace

// Owns the two FluidSynth objects. The synthesizer refers to its settings, so it must be deleted
// first. Either pointer may still be null when create() gives up halfway, which the destructor
// allows for. fontId stays negative until a font is attached.
struct SamplerNode::Synth {
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
    int fontId = -1;
    ~Synth() {
        if (synth) delete_fluid_synth(synth);
        if (settings) delete_fluid_settings(settings);
    }
};

// Precedence is the override, then the environment variable, then the installed fonts in array
// order. A font that was asked for by name but is missing is an error; there is no fall back to an
// installed one, so a mistyped setting is reported instead of quietly changing the sound.
std::optional<std::filesystem::path> locateSoundFont(const std::filesystem::path& override, Error* error) {
    std::filesystem::path chosen = override;
    const char* origin = "the sampler setting";
    if (chosen.empty()) {
        // A variable that is set but empty counts as unset.
        if (const char* env = std::getenv(kSamplerSoundFontEnvironmentVariable); env && *env) {
            chosen = env;
            origin = kSamplerSoundFontEnvironmentVariable;
        }
    }
    if (!chosen.empty()) {
        if (isReadableFile(chosen)) return chosen;
        Error e = samplerError(kSamplerErrorSoundFontNotFound,
                               "The sampler's sound font \"" + chosen.string() + "\" (from " + origin +
                                   ") does not exist.",
                               "Point the setting at a SoundFont (.sf2) file, or remove it to use the installed "
                               "General MIDI font.");
        e.userInfo["path"] = chosen.string();
        fail(error, e.at(__FILE__, __LINE__, __func__, "is_regular_file(path)"));
        return std::nullopt;
    }
    for (const char* candidate : kSearchedSoundFonts)
        if (isReadableFile(candidate)) return std::filesystem::path(candidate);
    Error e = samplerError(kSamplerErrorSoundFontNotFound, "No General MIDI sound font is installed for the sampler.",
                           "Install the Debian package timgm6mb-soundfont, or set ORVO_SOUNDFONT to a SoundFont "
                           "(.sf2) file.");
    e.userInfo["path"] = kSamplerDefaultSoundFont;
    fail(error, e.at(__FILE__, __LINE__, __func__, "locateSoundFont"));
    return std::nullopt;
}

// Returns null with the error filled in on failure, and the partly built node cleans up after
// itself. The font must be attached before the initial preset is applied, because selecting a
// program needs its fontId.
std::unique_ptr<SamplerNode> SamplerNode::create(const Configuration& configuration, Error* error) {
    ORVO_PRECONDITION(configuration.channels == 1 || configuration.channels == 2);
    ORVO_PRECONDITION(configuration.sampleRate >= 1000 && configuration.sampleRate <= 96000);
    ORVO_PRECONDITION(configuration.polyphony >= 1 && configuration.polyphony <= 65535);
    // schedule() subtracts the reserve from the capacity to get the limit for note starts, so a
    // smaller capacity would wrap around and an equal one would leave no slot for a start.
    ORVO_PRECONDITION(configuration.eventCapacity > kStopReserve && configuration.queueCapacity >= 1);

    auto fontPath = locateSoundFont(configuration.soundFontPath, error);
    if (!fontPath) return nullptr;
    const SharedSoundFont* font = SharedSoundFont::load(*fontPath, error);
    if (!font) return nullptr;

    std::unique_ptr<SamplerNode> node(new SamplerNode());
    node->font_ = font;
    node->soundFontPath_ = *fontPath;
    node->sampleRate_ = configuration.sampleRate;
    node->channels_ = configuration.channels;
    // The smallest whole factor that lifts the rate to at least 8000 Hz: 44100 gives 1, 5000 gives
    // 2 (synthesizer at 10000), 3000 gives 3 (at 9000) and the lowest permitted rate, 1000, gives
    // 8.
    node->oversampling_ = int(std::ceil(kSynthMinSampleRate / configuration.sampleRate));
    if (node->oversampling_ > 1) {
        // One allocation holds both channels, left in the first half and right in the second.
        node->oversampled_.assign(2 * kOversampledChunk, 0.0f);
        // Butterworth sections (Q 0.541 and 1.307) at 0.4 of the node's rate.
        const double synthRate = configuration.sampleRate * node->oversampling_;
        // The cutoff as an angle at the synthesizer's rate. For a 5000 Hz node with factor 2 it is
        // 2000 Hz of 10000, or 0.4 pi, which leaves a margin below the 2500 Hz the node can
        // represent.
        const double w = 2.0 * M_PI * 0.4 * configuration.sampleRate / synthRate;
        const double q[2] = {0.54119610, 1.30656296};
        for (int k = 0; k < 2; ++k) {
            // The two sections in series form a fourth-order low-pass. Dividing by a0 here saves
            // the render loop that division, and the gain at 0 Hz comes out as 1, so decimation
            // does not change the level.
            const double alpha = std::sin(w) / (2.0 * q[k]), a0 = 1.0 + alpha, c = std::cos(w);
            Biquad& f = node->decimationFilter_[size_t(k)];
            f.b0 = float((1.0 - c) / 2.0 / a0);
            f.b1 = float((1.0 - c) / a0);
            f.b2 = f.b0;
            f.a1 = float(-2.0 * c / a0);
            f.a2 = float((1.0 - alpha) / a0);
        }
    }
    node->synth_ = std::make_unique<Synth>();
    Synth& s = *node->synth_;

    s.settings = new_fluid_settings();
    if (!s.settings) {
        fail(error, samplerError(kSamplerErrorSynthesizer, "The sampler's synthesizer settings could not be made.")
                        .at(__FILE__, __LINE__, __func__, "new_fluid_settings()"));
        return nullptr;
    }
    // One thread renders and is the only caller, so FluidSynth's own API lock
    // and worker threads are off; no effects; samples stay in memory.
    fluid_settings_setnum(s.settings, "synth.sample-rate", configuration.sampleRate * node->oversampling_);
    fluid_settings_setint(s.settings, "synth.polyphony", configuration.polyphony);
    fluid_settings_setint(s.settings, "synth.midi-channels", kChannelCount);
    // One audio channel in FluidSynth means one stereo pair, which matches the two output buffers
    // handed to fluid_synth_process().
    fluid_settings_setint(s.settings, "synth.audio-channels", 1);
    fluid_settings_setint(s.settings, "synth.audio-groups", 1);
    fluid_settings_setint(s.settings, "synth.cpu-cores", 1);
    fluid_settings_setint(s.settings, "synth.threadsafe-api", 0);
    fluid_settings_setint(s.settings, "synth.reverb.active", 0);
    fluid_settings_setint(s.settings, "synth.chorus.active", 0);
    fluid_settings_setint(s.settings, "synth.dynamic-sample-loading", 0);
    fluid_settings_setint(s.settings, "synth.lock-memory", 0);
    fluid_settings_setnum(s.settings, "synth.gain", configuration.gain);

    s.synth = new_fluid_synth(s.settings);
    if (!s.synth) {
        fail(error, samplerError(kSamplerErrorSynthesizer, "The sampler's synthesizer could not be made.")
                        .at(__FILE__, __LINE__, __func__, "new_fluid_synth(settings)"));
        return nullptr;
    }
    s.fontId = font->attachTo(s.synth);
    if (s.fontId < 0) {
        fail(error, samplerError(kSamplerErrorSynthesizer, "The sampler's synthesizer could not take its sound font.")
                        .at(__FILE__, __LINE__, __func__, "SharedSoundFont::attachTo(synth)"));
        return nullptr;
    }
    for (int channel = 0; channel < kChannelCount; ++channel) {
        fluid_synth_pitch_wheel_sens(s.synth, channel, kBendRangeSemitones);
        // setBend() skips values equal to the one recorded here, so the record has to start at the
        // synthesizer's own initial wheel position.
        node->bend_[static_cast<std::size_t>(channel)] = kBendCentre;
    }

    // The schedule and voice list get their full size now, so the render thread can use them
    // without allocating.
    node->events_.resize(configuration.eventCapacity);
    // One slot more than the polyphony leaves room for the null that ends the list even when the
    // maximum number of voices is sounding.
    node->voiceList_.resize(static_cast<std::size_t>(configuration.polyphony) + 1);
    node->inbox_ = std::make_unique<SpscRing<SamplerEvent>>(configuration.queueCapacity);
    node->presetInbox_ = std::make_unique<SpscRing<PresetCommand>>(kPresetQueueCapacity);

    SamplerPreset initial;
    initial.name = "General MIDI";
    if (configuration.preset) initial = *configuration.preset;
    // loadPreset() only queues the change, so the loop below has to take it out again and apply
    // it.
    if (!node->loadPreset(initial, error)) return nullptr;
    // Nothing renders yet, so the switch can happen here; the first render
    // then starts with the right instrument and no pending command.
    PresetCommand command;
    while (node->presetInbox_->pop(command)) node->applyPreset(command);
    return node;
}

// Defined here because Synth is only forward-declared in the class, and destroying the unique_ptr
// to it needs the complete type.
SamplerNode::~SamplerNode() = default;

// Checks the instrument on the calling thread, where an error can be reported, then queues the
// change. True means queued: the new sound is heard from the next render cycle on. With a full
// queue or a missing instrument the current preset stays in force.
bool SamplerNode::loadPreset(const SamplerPreset& preset, Error* error) {
    if (!font_->hasInstrument(preset.bank, preset.program)) {
        Error e = samplerError(kSamplerErrorInstrumentMissing,
                               "The sound font has no instrument for the sampler preset \"" + preset.name +
                                   "\" (bank " + std::to_string(preset.bank) + ", program " +
                                   std::to_string(preset.program) + ").",
                               "Use a General MIDI SoundFont such as the one in timgm6mb-soundfont.");
        e.userInfo["path"] = soundFontPath_.string();
        fail(error, e.at(__FILE__, __LINE__, __func__, "font.hasInstrument(bank, program)"));
        return false;
    }
    PresetCommand command;
    command.bank = preset.bank;
    command.program = preset.program;
    command.keyMap = preset.keyMap;
    command.lengthMs = preset.lengthMs;
    if (!presetInbox_->push(command)) {
        fail(error, samplerError(kSamplerErrorSynthesizer,
                                 "Too many preset changes are waiting for the sampler; is its graph running?")
                        .at(__FILE__, __LINE__, __func__, "presetInbox.push"));
        return false;
    }
    return true;
}

// --- Render thread ---------------------------------------------------------

void SamplerNode::applyPreset(const PresetCommand& command) noexcept {
    // The channels share one instrument and differ in their bend and controllers. A later MIDI
    // program change can still move a single channel to another program.
    for (int channel = 0; channel < kChannelCount; ++channel)
        fluid_synth_program_select(synth_->synth, channel, synth_->fontId, command.bank, command.program);
    keyMap_ = command.keyMap;
    noteLengthMs_ = command.lengthMs;
}

void SamplerNode::setBend(int channel, int value) noexcept {
    auto& current = bend_[static_cast<std::size_t>(channel)];
    if (current == value) return;
    current = value;
    fluid_synth_pitch_bend(synth_->synth, channel, value);
}

// Carries out one event at the current rendering position. Called from render() when the event is
// due; what it changes is heard from FluidSynth's next block.
void SamplerNode::apply(const SamplerEvent& event) noexcept {
    fluid_synth_t* synth = synth_->synth;
    // Groups above 15 share the last channel.
    const int channel = std::min<int>(event.group, kChannelCount - 1);
    switch (event.kind) {
    case SamplerEvent::Kind::StartNote: {
        // The nearest key is played and the wheel supplies the rest. Pitch 60.3 gives key 60 and
        // remainder 0.3, so the bend is 8192 + 2458 = 10650. The remainder stays within half a
        // key, which keeps the wheel between 4096 and 12288. The key map is applied after
        // rounding, so the fraction carries over to the mapped key.
        const float rounded = std::nearbyint(std::clamp(event.pitch, 0.0f, 127.0f));
        const float remainder = std::clamp(event.pitch, 0.0f, 127.0f) - rounded;
        const int key = keyMap_[static_cast<std::size_t>(rounded)];
        // The lower bound is 1 because a note-on with velocity 0 means note-off in MIDI; a
        // velocity of 0.3 therefore still sounds.
        const int velocity = static_cast<int>(std::lround(std::clamp(event.velocity, 1.0f, 127.0f)));
        const int bend = std::clamp(
            kBendCentre + static_cast<int>(std::lround(remainder / kBendRangeSemitones * kBendCentre)), 0, 16383);
        // The bend goes first so that the new voices start at their final pitch. The wheel belongs
        // to the channel, so notes in the same group share it.
        setBend(channel, bend);
        // fluid_synth_start() would tag the voices with our id directly, but
        // it reads a setting under the settings lock on every call; so the
        // note goes through noteon and we remember the id FluidSynth gave it.
        if (fluid_synth_noteon(synth, channel, key, velocity) == FLUID_OK) noteStarted(channel, key, event.instanceId);
        break;
    }
    case SamplerEvent::Kind::StopNote:
        // Every slot with this id is stopped and cleared, so an id that was used for several notes
        // ends them together. An id with no slot does nothing.
        for (auto& instance : instances_) {
            if (instance.instanceId != event.instanceId) continue;
            fluid_synth_stop(synth, instance.voiceId);
            instance = {};
        }
        break;
    case SamplerEvent::Kind::MIDI: {
        const int midiChannel = event.status & 0x0F;
        // Masking to seven bits also keeps data1 a valid index into the 128 keys of the map.
        const int data1 = event.data1 & 0x7F, data2 = event.data2 & 0x7F;
        switch (event.status & 0xF0) {
        case 0x90:
            // Velocity 0 falls through to note-off, the usual MIDI convention. Both paths
            // translate the key through the same map, so the release finds the key that was
            // started.
            if (data2 > 0) {
                const int key = keyMap_[static_cast<std::size_t>(data1)];
                if (fluid_synth_noteon(synth, midiChannel, key, data2) == FLUID_OK) noteStarted(midiChannel, key, 0);
                break;
            }
            [[fallthrough]];
        case 0x80:
            fluid_synth_noteoff(synth, midiChannel, keyMap_[static_cast<std::size_t>(data1)]);
            break;
        case 0xB0:
            // Mono mode would have FluidSynth mark zones of the font, which
            // every sampler shares; the sampler plays polyphonically only.
            if (data1 < kFirstModeController) fluid_synth_cc(synth, midiChannel, data1, data2);
            break;
        case 0xC0:
            fluid_synth_program_change(synth, midiChannel, data1);
            break;
        case 0xE0:
            // The low seven bits come first: data bytes 0 and 64 give 64 * 128 = 8192, the centre.
            setBend(midiChannel, data1 | (data2 << 7));
            break;
        default:
            break;
        }
        break;
    }
    case SamplerEvent::Kind::AllNotesOff:
    case SamplerEvent::Kind::Reset:
        break;  // handled when scheduled
    }
}

// Finds the voices of the note that was just started, reshapes their envelopes and, if the note
// has an instance id, records which FluidSynth id to stop later. Must run right after the note-on,
// before another note on the same channel and key could become the newest.
void SamplerNode::noteStarted(int channel, int key, std::uint32_t instanceId) noexcept {
    // The voices just started carry the newest id on this channel and key.
    fluid_synth_get_voicelist(synth_->synth, voiceList_.data(), static_cast<int>(voiceList_.size()), -1);
    bool found = false;
    unsigned int newest = 0;
    for (fluid_voice_t* voice : voiceList_) {
        if (!voice) break;
        if (fluid_voice_get_channel(voice) != channel || fluid_voice_get_key(voice) != key) continue;
        const unsigned int id = fluid_voice_get_id(voice);
        // The signed difference keeps the order right when the id counter wraps: 1 counts as newer
        // than 4294967295, because the difference is 2.
        if (!found || static_cast<int>(id - newest) > 0) newest = id;
        found = true;
    }
    if (!found) return;

    // Their envelopes, before they sound: a short release whatever the font,
    // and with a preset length a fade from the attack to silence.
    const float lengthTimecents = noteLengthMs_ > 0 ? 1200.0f * std::log2(float(noteLengthMs_) / 1000.0f) : 0.0f;
    for (fluid_voice_t* voice : voiceList_) {
        if (!voice) break;
        // One note can start several voices under the same id, such as the two halves of a stereo
        // sample, so the loop goes on after a match.
        if (fluid_voice_get_id(voice) != newest || !fluid_voice_is_on(voice)) continue;
        limitGenerator(voice, GEN_VOLENVRELEASE, kLongestReleaseTimecents);
        if (noteLengthMs_ <= 0) continue;
        // Delay and hold shrink to the minimum and the decay takes the preset length. Key scaling
        // of hold and decay is zeroed so that high and low keys last equally long.
        setGenerator(voice, GEN_VOLENVDELAY, kShortestTimecents);
        limitGenerator(voice, GEN_VOLENVATTACK, kLongestClickAttackTimecents);
        setGenerator(voice, GEN_VOLENVHOLD, kShortestTimecents);
        setGenerator(voice, GEN_KEYTOVOLENVHOLD, 0);
        setGenerator(voice, GEN_KEYTOVOLENVDECAY, 0);
        setGenerator(voice, GEN_VOLENVDECAY, lengthTimecents);
        setGenerator(voice, GEN_VOLENVSUSTAIN, kSilentSustainCentibels);
    }
    // FluidSynth hands changes made through voices to its renderer when a
    // call of its synthesizer API returns; this call (which finds at most one
    // voice) sends them now, before the voices sound.
    fluid_synth_get_voicelist(synth_->synth, voiceList_.data(), 1, -1);

    // Notes that came as MIDI events carry id 0 and are ended by their key, so they take no slot.
    if (instanceId == 0) return;
    // Slots are used in rotation; once they have all been used, a new note overwrites the one
    // recorded longest ago.
    instances_[nextInstanceSlot_] = {instanceId, newest};
    nextInstanceSlot_ = (nextInstanceSlot_ + 1) % instances_.size();
}

// Puts an event into the schedule in offset order. All-notes-off and reset are the exceptions:
// they act immediately, whatever their offset, and discard what was waiting.
void SamplerNode::schedule(const SamplerEvent& event) noexcept {
    switch (event.kind) {
    case SamplerEvent::Kind::AllNotesOff:
        eventCount_ = 0;
        instances_.fill({});
        // Pedals up first, or the notes they hold would ring on.
        for (int channel = 0; channel < kChannelCount; ++channel) {
            fluid_synth_cc(synth_->synth, channel, kSustainPedal, 0);
            fluid_synth_cc(synth_->synth, channel, kSostenutoPedal, 0);
        }
        // Sounding notes go into their release here, while the reset case below cuts them off at
        // once and also centres the wheels.
        fluid_synth_all_notes_off(synth_->synth, -1);
        return;
    case SamplerEvent::Kind::Reset:
        eventCount_ = 0;
        instances_.fill({});
        fluid_synth_all_sounds_off(synth_->synth, -1);
        for (int channel = 0; channel < kChannelCount; ++channel) setBend(channel, kBendCentre);
        return;
    default:
        break;
    }
    // Stops and note-offs may use the reserve, so a crowded schedule never
    // leaves a note hanging because its end was refused.
    const bool isStart = event.kind == SamplerEvent::Kind::StartNote ||
                         (event.kind == SamplerEvent::Kind::MIDI && (event.status & 0xF0) == 0x90 && event.data2 > 0);
    // With a capacity of 256, starts are refused from 192 waiting events on. Everything that is
    // not a start, including controllers, program changes and bends, may fill the remaining 64.
    const std::size_t limit = isStart ? events_.size() - kStopReserve : events_.size();
    if (eventCount_ >= limit) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    std::size_t i = eventCount_++;
    // Insertion from the back. The strict comparison leaves equal offsets in order of arrival:
    // adding 64 to 0, 64, 200 moves only the 200, so a stop scheduled after a start at the same
    // offset stays after it.
    while (i > 0 && events_[i - 1].offset > event.offset) {
        events_[i] = events_[i - 1];
        --i;
    }
    events_[i] = event;
}

// Event records, the same whether scheduled on the render thread or posted
// from another thread.
namespace {
SamplerEvent startEvent(std::uint8_t group, std::uint32_t instanceId, std::uint32_t offset, float pitch,
                        float velocity) noexcept {
    SamplerEvent e;
    e.kind = SamplerEvent::Kind::StartNote;
    e.group = group;
    e.instanceId = instanceId;
    e.offset = offset;
    e.pitch = pitch;
    e.velocity = velocity;
    return e;
}

// The group is carried along, but apply() finds the note by instance id alone.
SamplerEvent stopEvent(std::uint8_t group, std::uint32_t instanceId, std::uint32_t offset) noexcept {
    SamplerEvent e;
    e.kind = SamplerEvent::Kind::StopNote;
    e.group = group;
    e.instanceId = instanceId;
    e.offset = offset;
    return e;
}

SamplerEvent midiRecord(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, std::uint32_t offset) noexcept {
    SamplerEvent e;
    e.kind = SamplerEvent::Kind::MIDI;
    e.status = status;
    e.data1 = data1;
    e.data2 = data2;
    e.offset = offset;
    return e;
}

SamplerEvent kindEvent(SamplerEvent::Kind kind) noexcept {
    SamplerEvent e;
    e.kind = kind;
    return e;
}
} // namespace

// The counter is atomic because both the render-thread and the posting calls draw ids from it.
// Relaxed order is enough, since only distinct values matter. Zero stands for no id and is skipped
// when the counter wraps.
std::uint32_t SamplerNode::newInstanceId() noexcept {
    std::uint32_t id = nextInstanceId_.fetch_add(1, std::memory_order_relaxed);
    if (id == 0) id = nextInstanceId_.fetch_add(1, std::memory_order_relaxed);
    return id;
}

// Returns the id whether or not a note was scheduled, so the caller can pass it to stopNote()
// either way.
std::uint32_t SamplerNode::startNote(std::uint8_t group, std::uint32_t instanceId, std::uint32_t offset, float pitch,
                                     float velocity) noexcept {
    if (instanceId == 0) instanceId = newInstanceId();
    // Written as a negation so that a NaN velocity is rejected too. A NaN pitch would pass through
    // the clamp in apply() and end up as an index into the key map.
    if (!(velocity > 0) || !std::isfinite(pitch)) return instanceId;
    const SamplerEvent e = startEvent(group, instanceId, offset, pitch, velocity);
    schedule(e);
    return instanceId;
}

void SamplerNode::stopNote(std::uint8_t group, std::uint32_t instanceId, std::uint32_t offset) noexcept {
    if (instanceId == 0) return;
    const SamplerEvent e = stopEvent(group, instanceId, offset);
    schedule(e);
}

void SamplerNode::midiEvent(std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
                            std::uint32_t offset) noexcept {
    const SamplerEvent e = midiRecord(status, data1, data2, offset);
    schedule(e);
}

void SamplerNode::allNotesOff() noexcept {
    const SamplerEvent e = kindEvent(SamplerEvent::Kind::AllNotesOff);
    schedule(e);
}

void SamplerNode::reset() noexcept {
    const SamplerEvent e = kindEvent(SamplerEvent::Kind::Reset);
    schedule(e);
}

// Presets are taken first, so notes posted for this cycle already play with the new instrument.
// Posted events then join those scheduled directly, and at equal offsets they come after them.
void SamplerNode::drainInbox() noexcept {
    PresetCommand command;
    while (presetInbox_->pop(command)) applyPreset(command);
    SamplerEvent event;
    while (inbox_->pop(event)) {
        // postStartNote() lets such velocities through, and apply() would raise them to 1 and
        // sound them, so they are dropped here.
        if (event.kind == SamplerEvent::Kind::StartNote && !(event.velocity > 0)) continue;
        schedule(event);
    }
}

bool SamplerNode::renderSegment(float** channels, std::uint32_t from, std::uint32_t frames) noexcept {
    if (frames == 0) return true;
    if (oversampling_ > 1) return renderOversampled(channels, from, frames);
    // For a mono node both pointers name the same buffer, which is how left and right are summed.
    float* out[2] = {channels[0] + from, channels[channels_ == 2 ? 1 : 0] + from};
    // Adds into the buffers; a mono node gets left and right summed.
    return fluid_synth_process(synth_->synth, static_cast<int>(frames), 0, nullptr, 2, out) == FLUID_OK;
}

// Renders k synthesizer frames for each node frame, filters them and keeps one in k. With k = 3 a
// chunk is 341 node frames, or 1023 synthesizer frames, which fits the 1024-frame halves of the
// buffer.
bool SamplerNode::renderOversampled(float** channels, std::uint32_t from, std::uint32_t frames) noexcept {
    const std::uint32_t k = std::uint32_t(oversampling_);
    const std::uint32_t chunk = kOversampledChunk / k; // node frames per synthesizer call
    float* synth[2] = {oversampled_.data(), oversampled_.data() + kOversampledChunk};
    for (std::uint32_t done = 0; done < frames;) {
        const std::uint32_t n = std::min(chunk, frames - done);
        // fluid_synth_process() adds to its buffers, so the previous chunk has to be cleared.
        std::memset(oversampled_.data(), 0, sizeof(float) * oversampled_.size());
        if (fluid_synth_process(synth_->synth, static_cast<int>(n * k), 0, nullptr, 2, synth) != FLUID_OK) return false;
        // A mono node gets left and right summed, as at the common rates.
        for (int c = 0; c < 2; ++c) {
            float* x = synth[c];
            for (Biquad& f : decimationFilter_)
                for (std::uint32_t i = 0; i < n * k; ++i) {
                    // The sections run one after the other in place. Their state is kept per
                    // channel in z1 and z2 and survives from chunk to chunk and call to call;
                    // resetting it would put a step into the signal at each boundary.
                    const float y = f.b0 * x[i] + f.z1[c];
                    f.z1[c] = f.b1 * x[i] - f.a1 * y + f.z2[c];
                    f.z2[c] = f.b2 * x[i] - f.a2 * y;
                    x[i] = y;
                }
            float* out = channels[channels_ == 2 ? c : 0] + from + done;
            // A chunk is a whole multiple of k frames, so sample 0 is the right one to keep first
            // in the next chunk as well.
            for (std::uint32_t i = 0; i < n; ++i) out[i] += x[i * k];
        }
        done += n;
    }
    return true;
}

// Tolerates a missing channel array or buffer because render() calls it when exactly that check
// has failed.
void SamplerNode::silence(float** channels, std::uint32_t frames) noexcept {
    if (!channels) return;
    for (int c = 0; c < channels_; ++c)
        if (channels[c]) std::memset(channels[c], 0, sizeof(float) * frames);
}

void SamplerNode::render(std::uint32_t frames, float** channels, std::int64_t sampleTime) noexcept {
    lastSampleTime_ = sampleTime;
    ORVO_RENDER_CHECK(renderFault_, channels && channels[0] && (channels_ == 1 || channels[1]),
                      silence(channels, frames);
                      return);
    drainInbox();
    // Has to precede the rendering, which adds to the buffers.
    silence(channels, frames);

    std::size_t next = 0;
    std::uint32_t position = 0;
    // Applies what is due, then renders up to the next due frame. With 512 frames and events at
    // offsets 0 and 200, the segments are 0 to 169 and 169 to 512. Each pass advances, because
    // events due at or before the position have already been applied. An event at offset 520 is
    // due at 489 and so belongs to this cycle.
    while (position < frames) {
        while (next < eventCount_ && dueFrame(events_[next]) <= position) apply(events_[next++]);
        std::uint32_t until =
            next < eventCount_ && dueFrame(events_[next]) < frames ? dueFrame(events_[next]) : frames;
        ORVO_RENDER_CHECK(renderFault_, renderSegment(channels, position, until - position),
                          silence(channels, frames);
                          until = frames);
        position = until;
    }
    // What is left belongs to later cycles.
    std::size_t kept = 0;
    // The order is kept, so the schedule stays sorted. With 512 frames, offset 700 becomes 188; an
    // event left behind by a cycle that ended early gets offset 0 and is due at once in the next.
    for (std::size_t i = next; i < eventCount_; ++i) {
        events_[kept] = events_[i];
        events_[kept].offset = events_[i].offset > frames ? events_[i].offset - frames : 0;
        ++kept;
    }
    eventCount_ = kept;
}

// --- Posting thread ----------------------------------------------------------

std::uint32_t SamplerNode::postStartNote(std::uint8_t group, std::uint32_t instanceId, std::uint32_t offset,
                                         float pitch, float velocity) noexcept {
    if (instanceId == 0) instanceId = newInstanceId();
    // The id comes back although nothing is posted. A result of 0 is kept for a full ring, so the
    // caller can tell the two apart.
    if (!std::isfinite(pitch)) return instanceId;
    const SamplerEvent e = startEvent(group, instanceId, offset, pitch, velocity);
    return inbox_->push(e) ? instanceId : 0;
}

bool SamplerNode::postStopNote(std::uint8_t group, std::uint32_t instanceId, std::uint32_t offset) noexcept {
    // There is nothing to stop, so this counts as success; false means the ring was full and the
    // stop was not posted.
    if (instanceId == 0) return true;
    const SamplerEvent e = stopEvent(group, instanceId, offset);
    return inbox_->push(e);
}

bool SamplerNode::postMIDIEvent(std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
                                std::uint32_t offset) noexcept {
    const SamplerEvent e = midiRecord(status, data1, data2, offset);
    return inbox_->push(e);
}

// Keeps its place in the ring: when drained, it discards events posted before it, while those
// posted after it are scheduled normally.
bool SamplerNode::postAllNotesOff() noexcept {
    const SamplerEvent e = kindEvent(SamplerEvent::Kind::AllNotesOff);
    return inbox_->push(e);
}

bool SamplerNode::postReset() noexcept {
    const SamplerEvent e = kindEvent(SamplerEvent::Kind::Reset);
    return inbox_->push(e);
}

} // namespace orvo
