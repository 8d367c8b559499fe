/*
 * Makes repeatable test signals and measures signals, with the expected answers kept beside the
 * audio. Drum hits and clicks are rendered once or per beat and mixed in at sample positions,
 * which are recorded as beats, downbeats and onsets; BandPattern then lays chords and bass on the
 * downbeats DrumPattern recorded. Random noise comes from a generator local to each call, so the
 * same seed and arguments give the same samples. On the measuring side, the spectrum and the peak
 * search share one FFT, while the other measurements work directly on the samples.
 */
#include "TestSignals.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <map>

namespace orvo::test {

namespace {
// xorshift32: small, deterministic on every platform.
struct Rng {
    uint32_t s;
    // Zero is a fixed point of xorshift and would give the same output for ever, so a zero seed is
    // replaced.
    explicit Rng(uint32_t seed) : s(seed ? seed : 0x9e3779b9u) {}
    double Next() {  // [-1, 1)
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        // The state runs from 1 to 2^32 - 1. Dividing by 2^31 and subtracting 1 puts the result
        // just above -1 at one end and just below 1 at the other.
        return static_cast<double>(s) / 2147483648.0 - 1.0;
    }
};

// Ramps both ends linearly, so the first and last samples become 0 and joined pieces do not click.
// Limiting the ramp to half the length keeps the two from overlapping; at 44100 Hz the default is
// 220 samples. With fewer than two samples nothing is changed.
void Fade(Samples& x, int sampleRate, double seconds = 0.005) {
    const size_t n = std::min(x.size() / 2, static_cast<size_t>(seconds * sampleRate));
    for (size_t i = 0; i < n; ++i) {
        const float g = static_cast<float>(i) / static_cast<float>(n);
        x[i] *= g;
        x[x.size() - 1 - i] *= g;
    }
}

// Mixes without ever growing the destination: samples that fall before its start or past its end
// are dropped. The position is signed, so a negative start is allowed.
void AddAt(Samples& dst, const Samples& src, int64_t at, double gain = 1.0) {
    for (size_t i = 0; i < src.size(); ++i) {
        const int64_t j = at + static_cast<int64_t>(i);
        if (j >= 0 && j < static_cast<int64_t>(dst.size())) dst[static_cast<size_t>(j)] += static_cast<float>(src[i] * gain);
    }
}

Samples Click(int sampleRate, double seconds, double frequency, double amplitude) {
    Samples c(static_cast<size_t>(seconds * sampleRate));
    // Five time constants fit in the click, so it has decayed to about 0.7 % of its level when it
    // is cut off.
    const double tau = seconds / 5.0;
    for (size_t i = 0; i < c.size(); ++i) {
        const double t = static_cast<double>(i) / sampleRate;
        c[i] = static_cast<float>(amplitude * std::exp(-t / tau) * std::sin(2.0 * M_PI * frequency * t));
    }
    // Start at full level: a click is a sharp attack.
    if (!c.empty()) c[0] = static_cast<float>(amplitude);
    return c;
}

Samples Kick(int sampleRate) {
    Samples k(static_cast<size_t>(0.25 * sampleRate));
    double phase = 0.0;
    for (size_t i = 0; i < k.size(); ++i) {
        const double t = static_cast<double>(i) / sampleRate;
        const double f = 50.0 + 100.0 * std::exp(-t / 0.03);
        // The pitch falls from 150 Hz towards 50 Hz, so the phase is summed step by step.
        // Multiplying the current frequency by the time would give the wrong pitch while it
        // changes.
        phase += 2.0 * M_PI * f / sampleRate;
        // The quarter-turn offset starts the sine near its top, so the hit is loud from its first
        // sample and the recorded onset is exact.
        k[i] = static_cast<float>(0.9 * std::exp(-t / 0.08) * std::sin(phase + M_PI / 2));
    }
    return k;
}

// Takes the generator by reference, so each hit continues the noise sequence and no two hits draw
// the same stretch of it.
Samples Snare(int sampleRate, Rng& rng) {
    Samples s(static_cast<size_t>(0.18 * sampleRate));
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = static_cast<double>(i) / sampleRate;
        const double tone = 0.3 * std::sin(2.0 * M_PI * 190.0 * t) * std::exp(-t / 0.04);
        s[i] = static_cast<float>(0.6 * (rng.Next() * std::exp(-t / 0.05)) + tone);
    }
    return s;
}

Samples HiHat(int sampleRate, Rng& rng) {
    Samples h(static_cast<size_t>(0.05 * sampleRate));
    double prev = 0.0;
    for (size_t i = 0; i < h.size(); ++i) {
        const double t = static_cast<double>(i) / sampleRate;
        const double n = rng.Next();
        h[i] = static_cast<float>(0.25 * (n - prev) * std::exp(-t / 0.012));  // first difference: high-passed
        prev = n;
    }
    return h;
}

// In-place radix-2 FFT (forward, unscaled); a.size() a power of two.
void Fft(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
    // Bit-reversal reordering: j counts up with the carry running down from the top bit. For n =
    // 8, i = 1 gives j = 4 and i = 3 gives j = 6. Swapping only when i < j keeps a pair from being
    // swapped back.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    // Combines transforms of half the length into longer ones, from pairs up to the whole array.
    // Both inputs are copied before either is overwritten, which is what lets it work in place.
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> step = std::polar(1.0, -2.0 * M_PI / static_cast<double>(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w = 1.0;
            for (size_t k = 0; k < len / 2; ++k, w *= step) {
                const auto u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}
}  // namespace

// MIDI note 69 is the reference A, and 12 notes double the frequency: note 60 with a4 = 440 gives
// about 261.63 Hz. Fractional notes are detuned ones.
double NoteFrequency(double midiNote, double a4) { return a4 * std::pow(2.0, (midiNote - 69.0) / 12.0); }

// The phase is computed from the sample index, not accumulated, so blocks generated separately
// join without a jump.
float sineSample(double hz, double amplitude, double sampleRate, int64_t n, double phase) {
    return static_cast<float>(amplitude * std::sin(2.0 * M_PI * hz * static_cast<double>(n) / sampleRate + phase));
}

Samples sine(double hz, double amplitude, double sampleRate, size_t frames, double phase) {
    Samples x(frames);
    for (size_t i = 0; i < x.size(); ++i) x[i] = sineSample(hz, amplitude, sampleRate, static_cast<int64_t>(i), phase);
    return x;
}

Samples Chord(const std::vector<double>& midiNotes, double seconds, int sampleRate, double a4, double amplitude,
              int harmonics) {
    Samples x(static_cast<size_t>(std::llround(seconds * sampleRate)), 0.0f);
    for (double note : midiNotes) {
        const double f0 = NoteFrequency(note, a4);
        // Harmonic h has 1/h of the fundamental's level, and the fundamental is there even when
        // `harmonics` is 0 or less.
        for (int h = 1; h <= std::max(1, harmonics); ++h) {
            const double f = f0 * h;
            // A partial at or above half the sample rate would fold back to a wrong pitch. Higher
            // ones are further out still, so the loop can stop.
            if (f >= sampleRate / 2.0) break;
            for (size_t i = 0; i < x.size(); ++i)
                x[i] += static_cast<float>(std::sin(2.0 * M_PI * f * static_cast<double>(i) / sampleRate) / h);
        }
    }
    // The level after summing depends on the notes and their phases, so the sum is scaled to the
    // requested peak. With no notes the peak is 0 and the chord stays silent at full length.
    float peak = 0.0f;
    for (float v : x) peak = std::max(peak, std::fabs(v));
    if (peak > 0.0f) {
        const float g = static_cast<float>(amplitude) / peak;
        for (float& v : x) v *= g;
    }
    Fade(x, sampleRate);
    return x;
}

// An unknown quality gives no intervals, which ChordProgression turns into silence as long as any
// other chord, so later start positions still hold.
std::vector<int> ChordIntervals(const std::string& quality) {
    static const std::map<std::string, std::vector<int>> table = {
        {"maj", {0, 4, 7}},      {"min", {0, 3, 7}},     {"7", {0, 4, 7, 10}}, {"maj7", {0, 4, 7, 11}},
        {"m7", {0, 3, 7, 10}},   {"sus4", {0, 5, 7}},    {"sus2", {0, 2, 7}},
    };
    auto it = table.find(quality);
    return it == table.end() ? std::vector<int>{} : it->second;
}

Progression ChordProgression(const std::vector<ChordSpec>& chords, double secondsPerChord, int sampleRate,
                             double a4, double amplitude, int harmonics) {
    Progression p;
    for (const auto& c : chords) {
        std::vector<double> notes;
        for (int i : ChordIntervals(c.quality)) notes.push_back(c.root + i);
        // Taken from the samples written so far, before the new chord is appended, so it includes
        // any rounding of the chord length. Half-second chords at 44100 Hz start at 0, 22050 and
        // 44100.
        p.chordStarts.push_back(static_cast<int64_t>(p.samples.size()));
        Samples s = Chord(notes, secondsPerChord, sampleRate, a4, amplitude, harmonics);
        p.samples.insert(p.samples.end(), s.begin(), s.end());
    }
    return p;
}

Rhythm ClickTrack(double bpm, int beatsPerBar, double seconds, int sampleRate, const ClickOptions& o) {
    Rhythm r;
    r.sampleRate = sampleRate;
    r.bpm = bpm;
    r.beatsPerBar = beatsPerBar;
    r.samples.assign(static_cast<size_t>(std::llround(seconds * sampleRate)), 0.0f);
    const Samples beat = Click(sampleRate, o.clickSeconds, o.frequency, o.amplitude);
    // Downbeats are told apart by pitch, a fifth higher, and by level, capped at full scale. An
    // accent of 0.5 gives them the same level as other beats, as long as that is at most 1.
    const Samples down = Click(sampleRate, o.clickSeconds, o.frequency * 1.5, std::min(1.0, o.amplitude * 2.0 * o.accent));
    const double period = 60.0 / bpm * sampleRate;
    for (int i = 0;; ++i) {
        // Each position is rounded from the exact product, so the error stays within half a
        // sample. At 130 beats a minute and 44100 Hz the period is about 20353.85 samples; adding
        // up a rounded period would drift.
        const int64_t at = std::llround(o.startSeconds * sampleRate + i * period);
        // A click that would not fit whole ends the track, so every recorded beat has its full
        // sound. This is the only way out of the loop, so the tempo must be positive.
        if (at + static_cast<int64_t>(beat.size()) > static_cast<int64_t>(r.samples.size())) break;
        // A bar length of 0 means no downbeats, and testing it first avoids a division by zero.
        const bool isDown = beatsPerBar > 0 && i % beatsPerBar == 0;
        AddAt(r.samples, isDown ? down : beat, at);
        r.beats.push_back(at);
        r.onsets.push_back(at);
        if (isDown) r.downbeats.push_back(at);
    }
    return r;
}

Rhythm DrumPattern(double bpm, int beatsPerBar, int bars, int sampleRate, uint32_t seed, double startSeconds) {
    Rhythm r;
    r.sampleRate = sampleRate;
    r.bpm = bpm;
    r.beatsPerBar = beatsPerBar;
    const double period = 60.0 / bpm * sampleRate;
    const int64_t start = std::llround(startSeconds * sampleRate);
    // One beat more than the bars need, to leave room for the last hits to ring out.
    const size_t total = static_cast<size_t>(start + std::llround((bars * beatsPerBar + 1) * period));
    r.samples.assign(total, 0.0f);
    Rng rng(seed);
    const Samples kick = Kick(sampleRate);
    for (int bar = 0; bar < bars; ++bar) {
        for (int b = 0; b < beatsPerBar; ++b) {
            const int i = bar * beatsPerBar + b;
            const int64_t at = start + std::llround(i * period);
            const int64_t half = start + std::llround((i + 0.5) * period);
            // In four-beat bars the kick falls on beats 0 and 2 and the snare on 1 and 3. In other
            // metres only the first beat has a kick.
            const bool kickBeat = b == 0 || (beatsPerBar == 4 && b == 2);
            if (kickBeat) AddAt(r.samples, kick, at);
            else AddAt(r.samples, Snare(sampleRate, rng), at);
            // The snare, if there is one, draws its noise first, then this hi-hat, then the one on
            // the half beat. Reordering them changes the audio for a given seed.
            AddAt(r.samples, HiHat(sampleRate, rng), at, 0.8);
            AddAt(r.samples, HiHat(sampleRate, rng), half, 0.5);
            r.beats.push_back(at);
            if (b == 0) r.downbeats.push_back(at);
            r.onsets.push_back(at);
            r.onsets.push_back(half);
        }
    }
    return r;
}

Rhythm BandPattern(double bpm, int beatsPerBar, int bars, int sampleRate, uint32_t seed, double startSeconds) {
    Rhythm r = DrumPattern(bpm, beatsPerBar, bars, sampleRate, seed, startSeconds);
    const double barSeconds = 60.0 / bpm * beatsPerBar;
    // Made once at constant level; each bar shapes its own copy below.
    const Samples bassNote = Chord({36.0}, barSeconds, sampleRate, 440.0, 0.35, 2);
    for (size_t bar = 0; bar < r.downbeats.size(); ++bar) {
        // Major triads round the circle of fourths: every change is the same
        // step, so the harmonic change repeats every bar.
        const double root = 60.0 + static_cast<double>((5 * bar) % 12);
        // The roots stay within 60 to 71: 60, 65, 70, 63 and so on, back to 60 after 12 bars.
        const Samples pad = Chord({root, root + 4.0, root + 7.0}, barSeconds, sampleRate, 440.0, 0.12, 3);
        AddAt(r.samples, pad, r.downbeats[bar]);
        // A decaying pedal bass on the downbeat under a slow swell (a phrase
        // of 12 bars), as played music changes its dynamics over time.
        const double swell = 1.0 + 0.5 * std::sin(2.0 * M_PI * static_cast<double>(bar) / 12.0);
        // A copy, so that one bar's decay and swell do not carry over into the next. The swell
        // peaks at 1.5 in bar 3 and falls to 0.5 in bar 9.
        Samples bass = bassNote;
        for (size_t i = 0; i < bass.size(); ++i)
            bass[i] *= static_cast<float>(swell * std::exp(-static_cast<double>(i) / (0.35 * sampleRate)));
        AddAt(r.samples, bass, r.downbeats[bar]);
    }
    return r;
}

StereoSignal Pan(const Samples& mono, double pan) {
    pan = std::clamp(pan, -1.0, 1.0);
    // Maps -1 to 1 onto a quarter turn. Since the squares of cosine and sine add up to 1, total
    // power is the same at every position; the centre gives each side about 0.707.
    const double angle = (pan + 1.0) * M_PI / 4.0;
    const float gl = static_cast<float>(std::cos(angle)), gr = static_cast<float>(std::sin(angle));
    StereoSignal s;
    s.left.resize(mono.size());
    s.right.resize(mono.size());
    for (size_t i = 0; i < mono.size(); ++i) {
        s.left[i] = mono[i] * gl;
        s.right[i] = mono[i] * gr;
    }
    return s;
}

void MixInto(Samples& a, const Samples& b, double gain) {
    // Unlike AddAt, this lengthens the target with silence when the added signal is longer, so
    // nothing is cut off.
    if (a.size() < b.size()) a.resize(b.size(), 0.0f);
    for (size_t i = 0; i < b.size(); ++i) a[i] += static_cast<float>(b[i] * gain);
}

Samples noise(size_t frames, uint32_t seed, double amplitude) {
    Rng rng(seed);
    Samples x(frames);
    for (auto& v : x) v = static_cast<float>(amplitude * rng.Next());
    return x;
}

double zeroCrossingFrequency(const Samples& x, double sampleRate, size_t begin, size_t end) {
    // Interpolated upward crossings; frequency = crossings - 1 over the span between first and last.
    end = std::min(end, x.size());
    double first = -1.0, last = -1.0;
    int count = 0;
    // Starts at 1 at the earliest, because each step looks at the sample before it.
    for (size_t i = std::max<size_t>(begin, 1); i < end; ++i) {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            // The straight line between the two samples gives the crossing: -0.25 then 0.75 puts
            // it a quarter of a sample after the first. The divisor cannot be 0, as one value is
            // below zero and the other is not.
            const double t = static_cast<double>(i - 1) + x[i - 1] / static_cast<double>(x[i - 1] - x[i]);
            if (first < 0.0) first = t;
            last = t;
            ++count;
        }
    }
    if (count < 2) return 0.0;
    // Crossings at 100, 200 and 300 span two periods in 200 samples, which is 480 Hz at 48000 Hz.
    return (count - 1) * sampleRate / (last - first);
}

double rms(const float* x, size_t count) {
    if (count == 0) return 0.0;
    double s = 0.0;
    for (size_t i = 0; i < count; ++i) s += static_cast<double>(x[i]) * x[i];
    return std::sqrt(s / static_cast<double>(count));
}

double rms(const Samples& x, size_t begin, size_t end) {
    end = std::min(end, x.size());
    // The order is tested before subtracting, as the unsigned difference would otherwise wrap to a
    // huge count.
    return begin >= end ? 0.0 : rms(x.data() + begin, end - begin);
}

// Correlates with a complex tone under a Hann window, which limits leakage when the length is not
// a whole number of periods. The length must be at least 2, since the weights add up to 0 below
// that.
double toneAmplitude(const float* x, size_t length, double hz, double sampleRate) {
    std::complex<double> sum = 0;
    double weights = 0;
    for (size_t n = 0; n < length; ++n) {
        const double w = 0.5 * (1.0 - std::cos(2.0 * M_PI * static_cast<double>(n) / static_cast<double>(length)));
        const double angle = -2.0 * M_PI * hz * static_cast<double>(n) / sampleRate;
        sum += w * static_cast<double>(x[n]) * std::complex<double>(std::cos(angle), std::sin(angle));
        weights += w;
    }
    // A real sine puts half its amplitude at the positive frequency, hence the 2. Dividing by the
    // weights removes the window's own gain.
    return 2.0 * std::abs(sum) / weights;
}

std::complex<double> dftBin(const float* x, size_t length, size_t k) {
    std::complex<double> sum = 0;
    for (size_t n = 0; n < length; ++n) {
        // Reducing k * n by the length drops whole turns, which keeps the angle small and accurate
        // for high bins.
        const double angle = -2.0 * M_PI * static_cast<double>(k * n % length) / static_cast<double>(length);
        sum += static_cast<double>(x[n]) * std::complex<double>(std::cos(angle), std::sin(angle));
    }
    return sum;
}

// The length n must be a power of two for the FFT; samples past the end of the signal count as
// zero. The result is not scaled: a sine of amplitude A centred on a bin well inside the range
// reads about A * n / 4.
std::vector<double> magnitudeSpectrum(const Samples& x, size_t from, size_t n) {
    std::vector<std::complex<double>> a(n);
    for (size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n));
        a[i] = from + i < x.size() ? w * x[from + i] : 0.0;
    }
    Fft(a);
    std::vector<double> mag(n / 2 + 1);
    for (size_t i = 0; i < mag.size(); ++i) mag[i] = std::abs(a[i]);
    return mag;
}

double peakFrequency(const Samples& signal, double sampleRate, double loHz, double hiHz, size_t begin, size_t end) {
    // Coarse search by FFT, then a golden-section search of the windowed
    // DFT magnitude within one bin each side.
    end = std::min(end, signal.size());
    const size_t n = end > begin ? end - begin : 0;
    if (n < 4) return 0.0;
    const double nyquist = sampleRate / 2.0;
    hiHz = std::min(hiHz, nyquist);
    std::vector<double> windowed(n);
    for (size_t i = 0; i < n; ++i)
        windowed[i] = static_cast<double>(signal[begin + i]) *
                      (0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n - 1)));
    // The spectrum at any frequency, not just at a bin. Each call runs over all n samples, so it
    // is kept for the fine search.
    auto magAt = [&](double f) {
        std::complex<double> acc = 0.0;
        const double w = -2.0 * M_PI * f / sampleRate;
        for (size_t i = 0; i < n; ++i) acc += windowed[i] * std::polar(1.0, w * static_cast<double>(i));
        return std::abs(acc);
    };
    // Coarse: the largest bin in range of a zero-padded Hann-windowed FFT.
    size_t m = 1;
    while (m < n) m <<= 1;
    std::vector<std::complex<double>> X(m);
    for (size_t i = 0; i < n; ++i) X[i] = windowed[i];
    Fft(X);
    // Padding makes the bins finer than the signal's own length would: 48000 samples become 65536,
    // so at 48000 Hz a bin is about 0.73 Hz wide.
    const double step = sampleRate / static_cast<double>(m);
    // Rounding up here and down below keeps the coarse search inside the requested range. If no
    // bin lies between the limits, the answer is 0.
    const size_t first = static_cast<size_t>(std::ceil(std::max(0.0, loHz) / step));
    const size_t last = std::min(m / 2 - 1, static_cast<size_t>(hiHz / step));
    if (first > last) return 0.0;
    size_t bin = first;
    for (size_t k = first + 1; k <= last; ++k)
        if (std::abs(X[k]) > std::abs(X[bin])) bin = k;
    const double best = static_cast<double>(bin) * step;
    // Refine by golden bisection within one bin each side.
    double lo = std::max(0.0, best - step), hi = std::min(nyquist, best + step);
    // Each round keeps about 0.618 of the interval, so 40 rounds shrink it to some 4e-9 of its
    // width. This relies on a single maximum between the neighbouring bins.
    for (int it = 0; it < 40; ++it) {
        const double m1 = lo + (hi - lo) * 0.382, m2 = lo + (hi - lo) * 0.618;
        if (magAt(m1) < magAt(m2)) lo = m1;
        else hi = m2;
    }
    return 0.5 * (lo + hi);
}

}  // namespace orvo::test
