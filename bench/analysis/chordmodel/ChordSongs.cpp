/*
 * Makes random chord songs whose true chords are known, and turns them into audio and chromagrams.
 * makeSong draws tempo, key, chords and rhythm from the caller's generator, counting time in
 * beats; it gathers MIDI events in a Writer and notes the chord spans in seconds as truth.
 * renderSong then saves those bytes and has fluidsynth play them into a WAV, which
 * chromagramOfFile analyses. truthAt and nearChange relate a moment of that audio to the truth.
 */
#include "ChordSongs.h"

#include "analysis/ModelInformedChordDetector.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace orvo::chordsongs {

namespace {

constexpr int kTicksPerBeat = 480;

struct Event {
    uint32_t tick;
    int order; // offs before ons at the same tick
    std::vector<uint8_t> bytes;
};

// Takes events in any order and sorts them when the file is built, so chords, bass and drums can
// be added one part after another.
class Writer {
public:
    void add(double beats, int order, std::vector<uint8_t> bytes) {
        events_.push_back({static_cast<uint32_t>(std::lround(beats * kTicksPerBeat)), order, std::move(bytes)});
    }
    void note(int channel, int key, int velocity, double start, double length) {
        key = std::clamp(key, 0, 127);
        add(start, 1, {uint8_t(0x90 | channel), uint8_t(key), uint8_t(velocity)});
        add(start + length, 0, {uint8_t(0x80 | channel), uint8_t(key), 0});
    }
    std::vector<uint8_t> file() {
        // The sort is stable: events with the same tick and order keep the order they were added
        // in. Tempo, program and bend at tick 0 have order 0 and so come before a note starting
        // there.
        std::stable_sort(events_.begin(), events_.end(), [](const Event& a, const Event& b) {
            return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
        });
        std::vector<uint8_t> track;
        uint32_t last = 0;
        for (const auto& e : events_) {
            uint32_t delta = e.tick - last;
            last = e.tick;
            uint8_t buf[5];
            int n = 0;
            // MIDI wants the high 7-bit group first, with the top bit set on all but the last
            // byte, so the groups are collected low first and pushed in reverse. A delta of 480
            // gives 0x60, then 0x83, and is written 83 60. Five bytes hold any 32-bit delta.
            buf[n++] = delta & 0x7f;
            while (delta >>= 7) buf[n++] = uint8_t(0x80 | (delta & 0x7f));
            while (n) track.push_back(buf[--n]);
            track.insert(track.end(), e.bytes.begin(), e.bytes.end());
        }
        track.insert(track.end(), {0x00, 0xff, 0x2f, 0x00});
        // Format 0 with one track; 480 ticks per beat are stored as the bytes 1 and 224.
        std::vector<uint8_t> out = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, kTicksPerBeat >> 8, kTicksPerBeat & 0xff,
                                    'M', 'T', 'r', 'k'};
        const uint32_t size = static_cast<uint32_t>(track.size());
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(size >> shift));
        out.insert(out.end(), track.begin(), track.end());
        return out;
    }

private:
    std::vector<Event> events_;
};

int pick(std::mt19937& rng, int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); }
double uniform(std::mt19937& rng, double low, double high) { return std::uniform_real_distribution<double>(low, high)(rng); }
// The list must not be empty, or the range would be 0 to -1.
template <class T> const T& pickOf(std::mt19937& rng, const std::vector<T>& v) {
    return v[static_cast<std::size_t>(pick(rng, 0, int(v.size()) - 1))];
}

// Pitch classes of a state's chord, root first, as intervals.
std::vector<int> intervalsOf(std::size_t state) {
    const auto chord = analysis::chordForState(state);
    std::vector<int> out = {0};
    for (const auto i : chord->chordIntervals().mIntervals) {
        // A zero ends the list of intervals; the root's own 0 is already in `out`.
        if (i == 0) break;
        out.push_back(i % 12);
    }
    return out;
}

std::vector<int> voicing(std::mt19937& rng, Voicing kind, int root, const std::vector<int>& intervals) {
    std::vector<int> keys;
    if (kind == Voicing::close) {
        // A close chord in some inversion between C3 and C5, sometimes with
        // the root an octave below.
        const int base = 48 + root;
        // The number of lower tones raised an octave: with 1, a C major chord 48, 52, 55 becomes
        // 60, 52, 55.
        const int inversion = pick(rng, 0, int(intervals.size()) - 1);
        for (std::size_t i = 0; i < intervals.size(); ++i) {
            int key = base + intervals[i];
            if (int(i) < inversion) key += 12;
            keys.push_back(key);
        }
        if (keys.back() > 74)
            for (int& k : keys) k -= 12;
        if (pick(rng, 0, 2) == 0) keys.push_back(base - 12);
    } else if (kind == Voicing::open) {
        const int base = 36 + root; // 36 ... 47
        keys.push_back(base);
        keys.push_back(base + 7);
        for (std::size_t i = 1; i < intervals.size(); ++i) keys.push_back(base + 12 + intervals[i]);
    } else {
        // Spread, as a guitar's barre chord: root, fifth, root, third, the
        // seventh (or the fifth) and the root two octaves up.
        const int base = 40 + (root + 8) % 12; // E2 ... D#3
        const int seventh = intervals.size() > 3 ? intervals[3] : 7;
        // Listed from low to high, because makeSong delays each tone by its place here. C major
        // gives 48, 55, 60, 64, 67, 72.
        keys = {base, base + 7, base + 12, base + 12 + intervals[1], base + 12 + seventh, base + 24};
    }
    return keys;
}

// A diatonic progression state for degree d of a key (major or minor).
std::size_t diatonicState(int tonic, bool minor, int degree, bool sevenths) {
    static const int majorSteps[7] = {0, 2, 4, 5, 7, 9, 11};
    static const int minorSteps[7] = {0, 2, 3, 5, 7, 8, 10};
    // Kinds (0 maj, 1 min, 2 maj7, 3 m7, 4 7) per degree; diminished degrees
    // are replaced by the dominant.
    static const int majorKinds[7] = {0, 1, 1, 0, 0, 1, 0};
    static const int majorSevenths[7] = {2, 3, 3, 2, 4, 3, 4};
    // The fifth degree of a minor key is major here, or a 7 with sevenths, so the dominant keeps
    // its leading tone.
    static const int minorKinds[7] = {1, 0, 0, 1, 0, 0, 0};
    static const int minorSevenths[7] = {3, 4, 2, 3, 4, 2, 4};
    const int step = minor ? minorSteps[degree] : majorSteps[degree];
    const int root = (tonic + step) % 12;
    int kind = minor ? minorKinds[degree] : majorKinds[degree];
    if (sevenths) kind = minor ? minorSevenths[degree] : majorSevenths[degree];
    // This is a 7 even when no sevenths are asked for. In C major it is 1 + 48 + 7 = 56, G7.
    if (degree == 6 && !minor) return std::size_t(1 + 12 * 4 + (tonic + 7) % 12); // V7 for vii
    if (degree == 1 && minor) return std::size_t(1 + 12 * 4 + (tonic + 7) % 12);
    return std::size_t(1 + 12 * kind + root);
}

} // namespace

// The order of the draws is part of the result: adding, dropping or moving one changes this song
// and those made after it from the same generator.
Song makeSong(std::mt19937& rng, const Style& style, int chords) {
    Song song;
    Writer w;
    const double bpm = uniform(rng, style.bpmLow, style.bpmHigh);
    const double secondsPerBeat = 60.0 / bpm;
    // Microseconds per beat, stored in three bytes: 120 BPM gives 500,000.
    const int tempo = int(std::lround(60e6 / bpm));
    w.add(0, 0, {0xff, 0x51, 0x03, uint8_t(tempo >> 16), uint8_t(tempo >> 8), uint8_t(tempo)});
    const int program = pickOf(rng, style.programs);
    const bool bass = !style.bassPrograms.empty();
    const bool drums = uniform(rng, 0, 1) < style.drumsProbability;
    const double cents = uniform(rng, -style.maxDetuneCents, style.maxDetuneCents);
    // The bend is 14 bits wide with 8192 as its centre, and 8192 steps stand for 200 cents, the
    // usual range of two semitones. 20 cents up gives 8192 + 819 = 9011.
    const int bend = std::clamp(8192 + int(std::lround(cents * 8192.0 / 200.0)), 0, 16383);
    // Chords and bass get the same bend so that they stay in tune with each other.
    for (int channel : {0, 1}) {
        w.add(0, 0, {uint8_t(0xc0 | channel), uint8_t(channel == 0 ? program : (bass ? pickOf(rng, style.bassPrograms) : 0))});
        w.add(0, 0, {uint8_t(0xe0 | channel), uint8_t(bend & 0x7f), uint8_t(bend >> 7)});
    }
    const int tonic = pick(rng, 0, 11);
    const bool minorKey = pick(rng, 0, 2) == 0;
    const int restrike = pick(rng, 0, 2); // 0 held, 1 every beat, 2 every half beat
    const Voicing voicingKind = pickOf(rng, style.voicings);
    const double drumLevel = uniform(rng, 0.5, 1.1);
    // Without drums the first half beat is silent and has no span; truthAt gives 0 there too.
    double beat = drums ? 4.0 : 0.5;      // a bar of drums alone first
    if (drums) song.truth.push_back({0, beat * secondsPerBeat, 0});
    int degree = 0;
    for (int c = 0; c < chords; ++c) {
        std::size_t state;
        if (style.diatonic) {
            static const int moves[] = {3, 4, 5, 1, 3, 4, 0};
            // Starts on the tonic and puts the dominant on every fourth chord; elsewhere the
            // fourth and fifth degrees are twice as likely as the others in the table.
            degree = c == 0 ? 0 : (c % 4 == 3 ? 4 : moves[pick(rng, 0, 6)]);
            state = diatonicState(tonic, minorKey, degree, uniform(rng, 0, 1) < 0.35);
        } else {
            // Weights, not probabilities: they add up to 12.5, so kind 0 comes up in 3 / 12.5 = 24
            // % of the draws.
            const int kind = std::discrete_distribution<int>({3, 3, 1.5, 1.5, 1.5, 1, 1})(rng);
            state = std::size_t(1 + 12 * kind + pick(rng, 0, 11));
        }
        const int root = int((state - 1) % 12);
        const double beats = pick(rng, 0, 1) ? 4.0 : 2.0;
        const auto keys = voicing(rng, voicingKind, root, intervalsOf(state));
        const double hit = restrike == 0 ? beats : (restrike == 1 ? 1.0 : 0.5);
        for (double at = 0; at < beats - 1e-9; at += hit) {
            const int velocity = pick(rng, 70, 105);
            for (std::size_t k = 0; k < keys.size(); ++k) {
                const double strum = voicingKind == Voicing::spread ? 0.03 * double(k) : 0.0;
                // The delay is taken off the length, so all tones of a strike end together at 95 %
                // of it, before the same keys are struck again. With a half-beat strike the sixth
                // tone starts 0.15 late, lasts 0.325 and ends at 0.475.
                w.note(0, keys[k], velocity, beat + at + strum, hit * 0.95 - strum);
            }
        }
        if (bass) {
            const int bassKey = 28 + (root + 8) % 12; // E1 ... D#2
            for (int b = 0; b < int(beats); ++b) {
                // A spread voicing's bass alternates root and fifth; the others repeat the root.
                const int interval = voicingKind == Voicing::spread && b % 2 ? 7 : 0;
                w.note(1, bassKey + interval, 95, beat + b, 0.9);
            }
        }
        song.truth.push_back({beat * secondsPerBeat, (beat + beats) * secondsPerBeat, state});
        beat += beats;
        if (!style.diatonic && pick(rng, 0, 9) == 0) { // a gap without a chord
            song.truth.push_back({beat * secondsPerBeat, (beat + 2) * secondsPerBeat, 0});
            beat += 2;
        }
    }
    // Written last because the length is known only now; the drums also play through gaps without
    // a chord.
    if (drums)
        for (double b = 0; b < beat - 1e-9; b += 0.5) {
            const int inBar = int(std::lround(b * 2)) % 8;
            // At least 1, since a note-on with velocity 0 means note-off.
            auto level = [drumLevel](int v) { return std::clamp(int(std::lround(v * drumLevel)), 1, 127); };
            w.note(9, 42, level(60), b, 0.1);
            if (inBar == 0 || inBar == 4) w.note(9, 36, level(100), b, 0.1);
            if (inBar == 2 || inBar == 6) w.note(9, 38, level(90), b, 0.1);
        }
    // An empty-sounding text event that moves the end of the track one beat on, so the last chord
    // can ring out and the file's length agrees with `seconds`.
    w.add(beat + 1, 0, {0xff, 0x01, 0x01, '.'}); // a beat of tail
    song.midi = w.file();
    song.seconds = (beat + 1) * secondsPerBeat;
    return song;
}

bool soundFontAvailable() { return std::filesystem::exists(kSoundFont); }

bool renderSong(const Song& song, const std::filesystem::path& folder, const std::string& name,
                std::filesystem::path& wav) {
    if (!soundFontAvailable()) return false;
    const auto midi = folder / (name + ".mid");
    wav = folder / (name + ".wav");
    {
        // The inner block closes the stream, so the bytes are flushed before fluidsynth opens the
        // file.
        std::ofstream out(midi, std::ios::binary);
        out.write(reinterpret_cast<const char*>(song.midi.data()), std::streamsize(song.midi.size()));
        if (!out) return false;
    }
    const std::string command = "fluidsynth -ni -q -R 0 -C 0 -g 0.5 -r 44100 -F '" + wav.string() + "' '" +
                                kSoundFont + "' '" + midi.string() + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0 && std::filesystem::exists(wav);
}

namespace {
// Drops the tasks it is given without running them, so no notice needs a running queue.
struct Discard final : Executor {
    void async(std::function<void()>) override {}
};
} // namespace

std::shared_ptr<analysis::Chromagram> chromagramOfFile(const std::filesystem::path& wav, int workers) {
    // Static, so the pointer handed over stays valid after this function returns.
    static Discard discard;
    auto chromagram = analysis::Chromagram::initWithAudioFileAtURL(wav.string(), &discard);
    chromagram->setWorkerCount(workers);
    if (!chromagram->process()) return nullptr;
    return chromagram;
}

TempFolder::TempFolder(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp replaces the X's in place, so afterwards `pattern` holds the folder's real name.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    path_ = pattern;
}

TempFolder::~TempFolder() {
    // The overload with an error code does not throw on a failed removal, as a destructor must
    // not.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::size_t truthAt(const std::vector<TruthSpan>& truth, double seconds) {
    // Spans are half-open: a moment on the border of two chords belongs to the later one.
    for (const auto& span : truth)
        if (seconds >= span.start && seconds < span.end) return span.state;
    return 0;
}

// Compares three moments only, so spans should be longer than the margin. For a change at 2 s and
// a margin of 0.25 it holds from 1.75 up to, but not including, 2.25.
bool nearChange(const std::vector<TruthSpan>& truth, double seconds, double margin) {
    return truthAt(truth, seconds - margin) != truthAt(truth, seconds) ||
           truthAt(truth, seconds + margin) != truthAt(truth, seconds);
}

} // namespace orvo::chordsongs
