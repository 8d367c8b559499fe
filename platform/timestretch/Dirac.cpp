#include "platform/timestretch/Dirac.h"

#include "platform/realtime/RenderFault.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace orvo {
namespace {

using RubberBand::RubberBandStretcher;

// The lowest rate the library is told (it fails below it).
constexpr float kLibraryMinSampleRate = 8000.0f;

// Two long doubles with one writer at a time (guarded by a mutex on the
// writing side only) and lock-free readers: a sequence counter around the
// raw bits, so a reader never sees half of an update.
class FactorStore {
public:
    static constexpr int kPitch = 0;
    static constexpr int kTime = 1;

    FactorStore() {
        write(kPitch, 1.0L);
        write(kTime, 1.0L);
    }

    void write(int which, long double value) {
        std::lock_guard lock(writerMutex_);
        uint64_t words[2] = {0, 0};
        std::memcpy(words, &value, sizeof(long double) < sizeof words ? sizeof(long double) : sizeof words);
        const uint32_t s = sequence_.load(std::memory_order_relaxed);
        // A reader that sees any new word (acquire on release) then sees the
        // odd sequence number and retries.
        sequence_.store(s + 1, std::memory_order_relaxed);
        bits_[which][0].store(words[0], std::memory_order_release);
        bits_[which][1].store(words[1], std::memory_order_release);
        sequence_.store(s + 2, std::memory_order_release);
    }

    // Both factors from one consistent state; answers its sequence number.
    // Retries while a write is under way: not for the render thread.
    uint32_t read(long double* pitch, long double* time) const {
        uint32_t sequence;
        while (!tryRead(pitch, time, &sequence)) {
        }
        return sequence;
    }

    // One attempt, for the render thread: false (nothing stored) while a
    // write is under way, so a writer preempted mid-write never holds the
    // render thread; the caller keeps its factors and tries next cycle.
    bool tryRead(long double* pitch, long double* time, uint32_t* sequence) const noexcept {
        const uint32_t before = sequence_.load(std::memory_order_acquire);
        uint64_t w[2][2];
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j) w[i][j] = bits_[i][j].load(std::memory_order_acquire);
        if ((before & 1u) != 0 || sequence_.load(std::memory_order_relaxed) != before) return false;
        *pitch = fromWords(w[kPitch]);
        *time = fromWords(w[kTime]);
        *sequence = before;
        return true;
    }

    uint32_t sequence() const { return sequence_.load(std::memory_order_acquire); }

private:
    static long double fromWords(const uint64_t (&w)[2]) {
        long double value = 0;
        std::memcpy(&value, w, sizeof(long double) < sizeof w ? sizeof(long double) : sizeof w);
        return value;
    }

    std::mutex writerMutex_;
    std::atomic<uint32_t> sequence_{0};
    std::atomic<uint64_t> bits_[2][2] = {};
};

static_assert(sizeof(long double) <= 16, "long double fits two 64-bit words");

// The library reports unusual states through a logger, by default to
// std::cerr, which is no place for the render thread. Messages are counted
// (lock-free) and dropped.
struct CountingLogger final : RubberBandStretcher::Logger {
    std::atomic<long> messages{0};
    void log(const char*) override { messages.fetch_add(1, std::memory_order_relaxed); }
    void log(const char*, double) override { messages.fetch_add(1, std::memory_order_relaxed); }
    void log(const char*, double, double) override { messages.fetch_add(1, std::memory_order_relaxed); }
};

bool usableRatio(long double v) { return std::isfinite(static_cast<double>(v)) && v > 0; }

// On its high-speed pitch path the faster engine resamples upward shifts
// before stretching and then analyses with a window of
// roundUp(lrint(base / pitch)) frames (at least 512), where base is its
// standard window (2,048 frames at 44.1 and 48 kHz, half or double that for
// the short and long window options). For pitch factors in
// (base / (base / 2 + 0.5), 2], i.e. the last 0.85 cents below +12
// semitones at 44.1 kHz, that halves the window, and every switch into or
// out of the smaller window reallocates the library's onset detector on the
// render thread. The kit hands such factors to the library as the largest
// factor below that band; an inaudible difference (under 1 cent at 44.1 and
// 48 kHz, under 1.7 cents with the short window). Factors above 2 are
// outside the range the kit prepares for and are passed on unchanged.
double libraryPitchLimit(int options, double sampleRate) {
    if (options & RubberBandStretcher::OptionEngineFiner) return kDiracMaxPitchFactor;
    // (High speed is the library's default: the option is zero.)
    if (options & (RubberBandStretcher::OptionPitchHighQuality | RubberBandStretcher::OptionPitchHighConsistency))
        return kDiracMaxPitchFactor;
    size_t base = 1;
    const auto scaled = static_cast<size_t>(2048.0f * (float(sampleRate) / 48000.0f));
    while (base < scaled) base <<= 1;
    const bool shortWindow = options & RubberBandStretcher::OptionWindowShort;
    const bool longWindow = options & RubberBandStretcher::OptionWindowLong;
    if (shortWindow && !longWindow) base /= 2;
    if (longWindow && !shortWindow) base *= 2;
    if (base / 2 < 512) return kDiracMaxPitchFactor; // the window cannot shrink
    const double half = double(base) / 2.0 + 0.5;
    return double(base) / half * (1.0 - 1e-7);
}

} // namespace

struct DiracInstance;
static void warmUp(DiracInstance& d);

struct DiracInstance {
    std::shared_ptr<CountingLogger> logger;
    std::unique_ptr<RubberBandStretcher> stretcher;
    DiracReadCallback read = nullptr;
    void* userData = nullptr;
    size_t channels = 0;
    // Largest pitch factor handed to the library (see libraryPitchLimit).
    double pitchLimit = 0;

    FactorStore factors;
    std::atomic<bool> resetPending{true}; // the first process starts like a reset

    // Render-thread state, allocated at creation.
    uint32_t appliedSequence = ~0u;
    double appliedPitch = 1.0;
    double appliedTime = 1.0;
    size_t dropFrames = 0; // start delay still to be discarded
    std::vector<std::vector<float>> input;   // one pull block per channel
    std::vector<std::vector<float>> scratch; // discarded output, and zeros for the pad
    std::vector<float*> inputPointers;
    std::vector<float*> scratchPointers;
    std::vector<float*> outputPointers;
    RenderFault renderFault;
};

int DiracStretcherOptions(long lambda, long quality, bool* known) {
    // The faster engine takes the "high speed" pitch path: for upward shifts
    // it resamples before stretching with a wider hop, which halves its CPU
    // against "high consistency" (about 4 % against 8 % of a core for stereo
    // 44.1 kHz at speed 0.5, pitch +2 semitones). In real-time mode both
    // paths use the same resampler, which follows ratio changes without new
    // filter tables; what the high-speed path adds is a smaller analysis
    // window for pitch factors within a hair of 2, which the kit avoids (see
    // libraryPitchLimit). The finer engine keeps "high consistency".
    const bool finer = quality == kDiracQualityBest;
    int options = RubberBandStretcher::OptionProcessRealTime | RubberBandStretcher::OptionThreadingNever;
    options |= finer ? RubberBandStretcher::OptionEngineFiner | RubberBandStretcher::OptionPitchHighConsistency
                     : RubberBandStretcher::OptionEngineFaster | RubberBandStretcher::OptionPitchHighSpeed;
    int shape = 0;
    bool isKnown = true;
    switch (lambda) {
    case 200:
    case 201:
        shape = RubberBandStretcher::OptionWindowShort | RubberBandStretcher::OptionTransientsCrisp;
        break;
    case 202:
        shape = RubberBandStretcher::OptionWindowStandard | RubberBandStretcher::OptionTransientsCrisp;
        break;
    case 203:
        shape = RubberBandStretcher::OptionWindowStandard | RubberBandStretcher::OptionTransientsMixed;
        break;
    case 204:
    case 205:
        shape = RubberBandStretcher::OptionWindowLong | RubberBandStretcher::OptionTransientsSmooth;
        break;
    case kDiracLambdaTranscribe:
        shape = RubberBandStretcher::OptionWindowStandard | RubberBandStretcher::OptionTransientsMixed;
        break;
    default:
        isKnown = false; // the library's defaults: standard window, crisp transients
        break;
    }
    if (known) *known = isKnown;
    return options | shape;
}

DiracInstance* DiracCreate(long lambda, long quality, long numChannels, float sampleRate,
                           DiracReadCallback readCallback, void* userData) {
    if (!readCallback || numChannels < 1 || numChannels > 32 || !std::isfinite(sampleRate) || sampleRate < kDiracMinSampleRate ||
        sampleRate > 384000.0f)
        return nullptr;
    try {
        auto dirac = std::make_unique<DiracInstance>();
        dirac->read = readCallback;
        dirac->userData = userData;
        dirac->channels = static_cast<size_t>(numChannels);
        dirac->logger = std::make_shared<CountingLogger>();
        const int options = DiracStretcherOptions(lambda, quality);
        // The library sizes its windows and bands by the rate and fails
        // below 8,000 Hz; a lower rate is handed to it as 8,000 (its ratios
        // do not depend on the rate, only its tuning does).
        const size_t rate = static_cast<size_t>(std::lround(std::max(sampleRate, kLibraryMinSampleRate)));
        dirac->pitchLimit = libraryPitchLimit(options, double(rate));
        dirac->stretcher =
            std::make_unique<RubberBandStretcher>(rate, dirac->channels, dirac->logger, options, 1.0, 1.0);
        dirac->stretcher->setMaxProcessSize(kDiracMaxPullFrames);
        dirac->input.assign(dirac->channels, std::vector<float>(kDiracMaxPullFrames, 0.0f));
        dirac->scratch.assign(dirac->channels, std::vector<float>(kDiracMaxPullFrames, 0.0f));
        for (size_t c = 0; c < dirac->channels; ++c) {
            dirac->inputPointers.push_back(dirac->input[c].data());
            dirac->scratchPointers.push_back(dirac->scratch[c].data());
        }
        dirac->outputPointers.assign(dirac->channels, nullptr);
        warmUp(*dirac);
        return dirac.release();
    } catch (...) {
        return nullptr;
    }
}

void DiracDestroy(DiracInstance* dirac) { delete dirac; }

long double DiracGetProperty(long property, DiracInstance* dirac) {
    if (!dirac) return 0;
    long double pitch, time;
    dirac->factors.read(&pitch, &time);
    switch (property) {
    case kDiracPropertyPitchFactor:
        return pitch;
    case kDiracPropertyTimeFactor:
        return time;
    default:
        return 0;
    }
}

long DiracSetProperty(long property, long double value, DiracInstance* dirac) {
    if (!dirac) return -1;
    switch (property) {
    case kDiracPropertyPitchFactor:
        dirac->factors.write(FactorStore::kPitch, value);
        return 0;
    case kDiracPropertyTimeFactor:
        dirac->factors.write(FactorStore::kTime, value);
        return 0;
    default:
        return -1;
    }
}

void DiracReset(bool clear, DiracInstance* dirac) {
    if (dirac && clear) dirac->resetPending.store(true, std::memory_order_release);
}

namespace {

double libraryPitch(const DiracInstance& d, double pitch) {
    return pitch > d.pitchLimit && pitch <= kDiracMaxPitchFactor ? d.pitchLimit : pitch;
}

// Render thread: hands changed factors to the library (next cycle when a
// write is under way).
void applyFactors(DiracInstance& d, bool force) {
    if (!force && d.factors.sequence() == d.appliedSequence) return;
    long double pitch, time;
    if (!d.factors.tryRead(&pitch, &time, &d.appliedSequence)) return;
    if (usableRatio(pitch) && static_cast<double>(pitch) != d.appliedPitch) {
        d.appliedPitch = static_cast<double>(pitch);
        d.stretcher->setPitchScale(libraryPitch(d, d.appliedPitch));
    }
    if (usableRatio(time) && static_cast<double>(time) != d.appliedTime) {
        d.appliedTime = static_cast<double>(time);
        d.stretcher->setTimeRatio(d.appliedTime);
    }
}

// Render thread: forget everything, feed the silent start pad and arrange
// for the start delay to be dropped, so output lines up with the input
// pulled from now on.
void performReset(DiracInstance& d) {
    d.stretcher->reset();
    // reset() keeps the ratios; set them again in case they changed.
    applyFactors(d, true);
    d.stretcher->setPitchScale(libraryPitch(d, d.appliedPitch));
    d.stretcher->setTimeRatio(d.appliedTime);
    for (auto& channel : d.scratch) std::fill(channel.begin(), channel.end(), 0.0f);
    size_t pad = d.stretcher->getPreferredStartPad();
    while (pad > 0) {
        const size_t n = std::min<size_t>(pad, kDiracMaxPullFrames);
        d.stretcher->process(d.scratchPointers.data(), n, false);
        pad -= n;
    }
    d.dropFrames = d.stretcher->getStartDelay();
}

} // namespace

// The library grows its buffers and resampler tables the first time it
// meets a ratio that needs more room. Meeting the extreme ratios once here,
// on silence, keeps later changes within the documented factor ranges from
// allocating on the render thread. This runs on every song open, so it does
// no more than that needs (tests/platform/timestretch sweep the ranges).
static void warmUp(DiracInstance& d) {
    // Pitch factors just inside the extremes and near 1 have no small
    // fraction; the largest one the faster engine is handed.
    const double pitches[] = {kDiracMinPitchFactor, kDiracMinPitchFactor * 1.0013719, 1.0 / 1.0594631, 1.0,
                              1.0594631, kDiracMaxPitchFactor * 0.9986281, libraryPitch(d, kDiracMaxPitchFactor)};
    // The buffers the time factor sizes are largest at the ends of its
    // range, so the two ends cover every factor between them. Each pair gets
    // two blocks: the change itself (the resampler fading from the old
    // ratio) and one block in the steady state.
    const double times[] = {kDiracMinTimeFactor, kDiracMaxTimeFactor};
    // The resampler keeps two states (current and fading) and reserves a
    // table entry per numerator step of the rational it approximates the
    // ratio 1 / pitch with; numerators reach 96,001 for ratios up to 2.
    // These two pitch factors need exactly that, one per state.
    const double largestTables[] = {0.5000034657479141, 0.58974369717288888};
    for (auto& channel : d.scratch) std::fill(channel.begin(), channel.end(), 0.0f);
    auto run = [&](double time, double pitch, int blocks) {
        d.stretcher->setTimeRatio(time);
        d.stretcher->setPitchScale(pitch);
        for (int block = 0; block < blocks; ++block) {
            d.stretcher->process(d.scratchPointers.data(), kDiracMaxPullFrames, false);
            while (d.stretcher->available() > 0)
                d.stretcher->retrieve(d.scratchPointers.data(),
                                      std::min<size_t>(size_t(d.stretcher->available()), kDiracMaxPullFrames));
        }
    };
    for (double time : times)
        for (double pitch : pitches) run(time, pitch, 2);
    for (double pitch : largestTables) run(1.0, pitch, 4);
    d.stretcher->reset();
    d.stretcher->setTimeRatio(1.0);
    d.stretcher->setPitchScale(1.0);
    d.resetPending.store(true, std::memory_order_release);
}

namespace {

// Writes frames zeros from `from` on into each non-null channel of out.
void silence(float** out, size_t channels, size_t from, size_t frames) noexcept {
    if (!out) return;
    for (size_t c = 0; c < channels; ++c)
        if (out[c]) std::fill(out[c] + from, out[c] + frames, 0.0f);
}

// Render thread: fills out with `wanted` frames; answers how many the library
// delivered (the caller silences the rest).
size_t render(DiracInstance& d, float** audioOut, size_t wanted) {
    if (d.resetPending.exchange(false, std::memory_order_acq_rel))
        performReset(d);
    else
        applyFactors(d, false);

    // Bound on pulls that yield no output, so a broken state cannot spin.
    constexpr int kMaxIdlePulls = 1024;
    int idlePulls = 0;
    size_t produced = 0;
    while (produced < wanted) {
        const int available = d.stretcher->available();
        if (available > 0) {
            idlePulls = 0;
            if (d.dropFrames > 0) {
                const size_t n = std::min({static_cast<size_t>(available), d.dropFrames,
                                           static_cast<size_t>(kDiracMaxPullFrames)});
                d.stretcher->retrieve(d.scratchPointers.data(), n);
                d.dropFrames -= n;
                continue;
            }
            const size_t n = std::min(static_cast<size_t>(available), wanted - produced);
            for (size_t c = 0; c < d.channels; ++c) d.outputPointers[c] = audioOut[c] + produced;
            produced += d.stretcher->retrieve(d.outputPointers.data(), n);
            continue;
        }
        if (++idlePulls > kMaxIdlePulls) break;
        const size_t required = d.stretcher->getSamplesRequired();
        const size_t n = std::clamp<size_t>(required, 1, kDiracMaxPullFrames);
        long got = d.read(d.inputPointers.data(), static_cast<long>(n), d.userData);
        got = std::clamp<long>(got, 0, static_cast<long>(n));
        if (static_cast<size_t>(got) < n)
            for (auto& channel : d.input) std::fill(channel.begin() + got, channel.begin() + long(n), 0.0f);
        d.stretcher->process(d.inputPointers.data(), n, false);
    }
    return produced;
}

} // namespace

long DiracProcess(float** audioOut, long numFrames, DiracInstance* dirac) noexcept {
    if (!dirac || numFrames <= 0) return 0;
    DiracInstance& d = *dirac;
    const size_t wanted = static_cast<size_t>(numFrames);
    ORVO_RENDER_CHECK(d.renderFault, audioOut != nullptr, return 0);
    for (size_t c = 0; c < d.channels; ++c)
        ORVO_RENDER_CHECK(d.renderFault, audioOut[c] != nullptr, silence(audioOut, d.channels, 0, wanted); return 0);
    size_t produced = 0;
    try {
        produced = render(d, audioOut, wanted);
    } catch (...) {
        // The library or the read callback failed (the library allocates only
        // beyond the prepared factor ranges): this cycle is silence, and the
        // next one starts the library afresh.
        d.renderFault.raise(__FILE__ ": the time-stretch library or the read callback threw");
        d.resetPending.store(true, std::memory_order_release);
        silence(audioOut, d.channels, 0, wanted);
        return numFrames;
    }
    // Fewer frames only when the library stopped delivering (a broken state).
    ORVO_RENDER_CHECK(d.renderFault, produced == wanted, silence(audioOut, d.channels, produced, wanted); return numFrames);
    return numFrames;
}

RenderFault* DiracRenderFault(DiracInstance* dirac) { return dirac ? &dirac->renderFault : nullptr; }

} // namespace orvo
