#pragma once
// Songs played by a real instrument: a standard MIDI file written note by
// note and rendered with the General MIDI SoundFont the setup installs
// (scripts/packages/sampler.txt), for tests that look at what a musician
// would hear and see. Any thread; each render makes its own synthesiser.

#include <cstdint>
#include <string>
#include <vector>

namespace orvo::test {

inline constexpr const char* kGeneralMidiSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
inline constexpr int kMidiTicksPerQuarter = 480;

// A format-0 standard MIDI file: programs and notes on channels, one tempo.
class MidiSong {
public:
    explicit MidiSong(double bpm) : bpm_(bpm) {}

    void program(int channel, int program);
    // `length` in ticks (at least one); channel 9 is the drum kit.
    void note(int channel, int64_t tick, int64_t length, int key, int velocity);
    std::vector<uint8_t> bytes() const;

private:
    struct Event {
        int64_t tick;
        int order; // note-offs before note-ons at the same tick
        std::vector<uint8_t> data;
    };
    double bpm_;
    std::vector<Event> events_;
};

// The MIDI bytes played with the SoundFont at `sampleRate`, as left and
// right channels (at most two minutes), at the synthesiser's own level.
// Empty when the SoundFont or the synthesiser is missing.
std::vector<std::vector<float>> RenderWithSoundFont(const std::vector<uint8_t>& midi, int sampleRate);

// A short pop song at 100 beats a minute, 4/4, in C: drums, a picked bass
// (C2 … G2), piano triads around C4 and a sung-like lead around C5 over a
// I–vi–IV–V loop, `bars` bars long, brought to a peak of 0.9 as a mastered
// song is, written as a 16-bit WAV at 44.1 kHz.
// False (with the reason in *error) when it cannot be rendered or written.
bool WritePopSong(const std::string& path, int bars, std::string* error = nullptr);

} // namespace orvo::test
