/*
 * Turns a list of notes into a MIDI file in memory, plays it through FluidSynth into two float
 * channels and stores the result as a WAV. Notes may be added in any order, because bytes() sorts
 * a copy of the events and only then turns absolute ticks into the gaps the format needs. A failed
 * render travels as an empty vector, which WritePopSong turns into false and a message.
 */
#include "RenderedSong.h"

#include "WavWriter.h"

#include <fluidsynth.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace orvo::test {

namespace {
// Writes a MIDI variable-length number: seven bits a byte, highest group first, with the top bit
// set on all but the last byte. The groups are collected from the low end and then emitted
// backwards. 480 is 3 * 128 + 96, so 0x60 is stored first, then 0x83, and the output is 83 60.
// Five bytes hold any 32-bit value.
void appendLength(std::vector<uint8_t>& out, uint32_t n) {
    uint8_t bytes[5];
    int count = 0;
    bytes[count++] = n & 0x7F;
    while (n >>= 7) bytes[count++] = uint8_t((n & 0x7F) | 0x80);
    while (count > 0) out.push_back(bytes[--count]);
}
} // namespace

// Tick 0 with order 0 sorts ahead of every note at tick 0, however late this is called. The
// channel is merged into the status byte unmasked, so it must be 0 to 15.
void MidiSong::program(int channel, int program) {
    events_.push_back({0, 0, {uint8_t(0xC0 | channel), uint8_t(program)}});
}

void MidiSong::note(int channel, int64_t tick, int64_t length, int key, int velocity) {
    // A note-on with velocity 0 means note-off in MIDI, so the quietest note is 1.
    const auto v = uint8_t(std::clamp(velocity, 1, 127));
    events_.push_back({tick, 2, {uint8_t(0x90 | channel), uint8_t(key), v}});
    // The release comes at least one tick after its own note-on. Its order 1 puts it before a new
    // strike of the same key at that tick, which it would otherwise silence at once.
    events_.push_back({tick + std::max<int64_t>(1, length), 1, {uint8_t(0x80 | channel), uint8_t(key), 0}});
}

std::vector<uint8_t> MidiSong::bytes() const {
    std::vector<Event> sorted = events_;
    // The stable sort keeps events with equal tick and order in the order they were added, so the
    // same calls give the same bytes.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Event& a, const Event& b) { return a.tick != b.tick ? a.tick < b.tick : a.order < b.order; });
    std::vector<uint8_t> track;
    // Microseconds per quarter note, in three bytes: 100 beats a minute gives 600000, written 09
    // 27 C0.
    const auto tempo = static_cast<uint32_t>(std::lround(60'000'000.0 / bpm_));
    track.insert(track.end(), {0x00, 0xFF, 0x51, 0x03, uint8_t(tempo >> 16), uint8_t(tempo >> 8), uint8_t(tempo)});
    int64_t last = 0;
    for (const Event& e : sorted) {
        // Each event stores the distance from the one before it. Sorting keeps this from going
        // negative, provided no tick is below 0.
        appendLength(track, static_cast<uint32_t>(e.tick - last));
        track.insert(track.end(), e.data.begin(), e.data.end());
        last = e.tick;
    }
    track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
    std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1,
                                 uint8_t(kMidiTicksPerQuarter >> 8), uint8_t(kMidiTicksPerQuarter & 0xFF),
                                 'M', 'T', 'r', 'k'};
    // The chunk length includes the end-of-track event and is big-endian, so the track must be
    // complete before the header can be finished.
    const auto size = static_cast<uint32_t>(track.size());
    file.insert(file.end(), {uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size)});
    file.insert(file.end(), track.begin(), track.end());
    return file;
}

std::vector<std::vector<float>> RenderWithSoundFont(const std::vector<uint8_t>& midi, int sampleRate) {
    std::vector<std::vector<float>> out(2);
    if (!std::filesystem::exists(kGeneralMidiSoundFont)) return {};
    fluid_settings_t* settings = new_fluid_settings();
    fluid_settings_setnum(settings, "synth.sample-rate", sampleRate);
    // The player advances with the samples rendered, not with the clock, so the song renders as
    // fast as the loop below can ask for blocks.
    fluid_settings_setstr(settings, "player.timing-source", "sample");
    fluid_settings_setint(settings, "synth.cpu-cores", 1);
    fluid_synth_t* synth = new_fluid_synth(settings);
    fluid_player_t* player = synth ? new_fluid_player(synth) : nullptr;
    // The steps run in order and the first failure skips the rest, leaving the channels empty
    // while the clean-up below still runs.
    if (player && fluid_synth_sfload(synth, kGeneralMidiSoundFont, 1) != FLUID_FAILED &&
        fluid_player_add_mem(player, midi.data(), midi.size()) == FLUID_OK && fluid_player_play(player) == FLUID_OK) {
        std::vector<float> left(512), right(512);
        while (fluid_player_get_status(player) == FLUID_PLAYER_PLAYING && out[0].size() < size_t(sampleRate) * 120) {
            fluid_synth_write_float(synth, 512, left.data(), 0, 1, right.data(), 0, 1);
            out[0].insert(out[0].end(), left.begin(), left.end());
            out[1].insert(out[1].end(), right.begin(), right.end());
        }
    }
    // The player uses the synthesiser and the synthesiser uses the settings, so they are deleted
    // in the reverse of the order they were made.
    if (player) delete_fluid_player(player);
    if (synth) delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    if (out[0].empty()) return {};
    return out;
}

bool WritePopSong(const std::string& path, int bars, std::string* error) {
    constexpr int kRate = 44100;
    MidiSong song(100);
    song.program(0, 33); // finger bass
    song.program(1, 0);  // piano
    song.program(2, 52); // choir aahs, the lead
    const int64_t beat = kMidiTicksPerQuarter, bar = 4 * beat;
    const int roots[4] = {0, 9, 5, 7}; // C, Am, F, G
    const int thirds[4] = {4, 3, 4, 4};
    const int lead[4][4] = {{76, 74, 72, 74}, {76, 76, 72, 71}, {72, 69, 72, 77}, {74, 71, 67, 71}};
    for (int b = 0; b < bars; ++b) {
        const int64_t at = b * bar;
        const int root = roots[b % 4], third = thirds[b % 4];
        for (int e = 0; e < 8; ++e) song.note(9, at + e * beat / 2, beat / 4, 42, e % 2 ? 55 : 75); // hi-hat
        for (int q : {0, 2}) song.note(9, at + q * beat, beat / 4, 36, 100);                      // kick
        for (int q : {1, 3}) song.note(9, at + q * beat, beat / 4, 38, 90);                       // snare
        // The root three times, then the fifth above: 36, 36, 36, 43 in the C bar. Ending 40 ticks
        // early separates repeated notes.
        for (int q = 0; q < 4; ++q) song.note(0, at + q * beat, beat - 40, 36 + root + (q == 3 ? 7 : 0), 95);
        for (int q = 0; q < 4; ++q)
            for (int n : {0, third, 7}) song.note(1, at + q * beat, beat - 30, 60 + (root + n) % 12, 70);
        for (int q = 0; q < 4; ++q) song.note(2, at + q * beat, beat - 20, lead[b % 4][q], 85);
    }
    auto channels = RenderWithSoundFont(song.bytes(), kRate);
    // Brought to a peak of 0.9, as a mastered song is (the synthesiser plays
    // at a fraction of full scale).
    float peak = 0;
    // One peak is taken over both channels, so a single gain keeps the stereo balance. Silence is
    // left alone, which avoids dividing by zero.
    for (const auto& channel : channels)
        for (float x : channel) peak = std::max(peak, std::fabs(x));
    if (peak > 0)
        for (auto& channel : channels)
            for (float& x : channel) x *= 0.9f / peak;
    if (channels.empty()) {
        if (error) *error = std::string("cannot render with ") + kGeneralMidiSoundFont + " (scripts/setup installs it)";
        return false;
    }
    return WriteWav(path, channels, kRate, WavFormat::kPcm16, error);
}

} // namespace orvo::test
