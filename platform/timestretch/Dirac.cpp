#include "platform/timestretch/Dirac.h"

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
    uint32_t read(long double* pitch, long double* time) const {
        for (;;) {
            const uint32_t before = sequence_.load(std::memory_order_acquire);
            uint64_t w[2][2];
            for (int i = 0; i < 2; ++i)
                for (int j = 0; j < 2; ++j) w[i][j] = bits_[i][j].load(std::memory_order_acquire);
            if ((before & 1u) == 0 && sequence_.load(std::memory_order_relaxed) == before) {
                *pitch = fromWords(w[kPitch]);
                *time = fromWords(w[kTime]);
                return before;
            }
        }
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

} // namespace

struct DiracInstance;
static void warmUp(DiracInstance& d);

struct DiracInstance {
    std::shared_ptr<CountingLogger> logger;
    std::unique_ptr<RubberBandStretcher> stretcher;
    DiracReadCallback read = nullptr;
    void* userData = nullptr;
    size_t channels = 0;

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
};

int DiracStretcherOptions(long lambda, long quality, bool* known) {
    // Pitch "high consistency" on both engines: its resampler follows ratio
    // changes without building new filter tables. The cheaper "high speed"
    // pitch path of the faster engine costs half the CPU but allocates on the
    // render thread at every pitch change (new filter table, new onset
    // detector size), which the real-time contract above forbids.
    int options = RubberBandStretcher::OptionProcessRealTime | RubberBandStretcher::OptionThreadingNever |
                  RubberBandStretcher::OptionPitchHighConsistency;
    options |= quality == kDiracQualityBest ? RubberBandStretcher::OptionEngineFiner
                                            : RubberBandStretcher::OptionEngineFaster;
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
    if (!readCallback || numChannels < 1 || numChannels > 32 || !std::isfinite(sampleRate) || sampleRate < 8000.0f ||
        sampleRate > 384000.0f)
        return nullptr;
    try {
        auto dirac = std::make_unique<DiracInstance>();
        dirac->read = readCallback;
        dirac->userData = userData;
        dirac->channels = static_cast<size_t>(numChannels);
        dirac->logger = std::make_shared<CountingLogger>();
        dirac->stretcher = std::make_unique<RubberBandStretcher>(
            static_cast<size_t>(std::lround(sampleRate)), dirac->channels, dirac->logger,
            DiracStretcherOptions(lambda, quality), 1.0, 1.0);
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

// Render thread: hands changed factors to the library.
void applyFactors(DiracInstance& d, bool force) {
    if (!force && d.factors.sequence() == d.appliedSequence) return;
    long double pitch, time;
    d.appliedSequence = d.factors.read(&pitch, &time);
    if (usableRatio(pitch) && static_cast<double>(pitch) != d.appliedPitch) {
        d.appliedPitch = static_cast<double>(pitch);
        d.stretcher->setPitchScale(d.appliedPitch);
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
    d.stretcher->setPitchScale(d.appliedPitch);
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

// The library grows its buffers and resampler filters the first time it
// meets a ratio that needs more room. Meeting the extreme ratios once here,
// on silence, keeps later changes within [kMinRatio, kMaxRatio] from
// allocating on the render thread.
static void warmUp(DiracInstance& d) {
    constexpr double kMinRatio = kDiracMinFactor, kMaxRatio = kDiracMaxFactor;
    // Ratios just inside the extremes and near 1 that have no small
    // fraction: the resampler's filter tables are largest for those.
    const double lo = kMinRatio * 1.0013719, hi = kMaxRatio * 0.9986281, mid = 1.0594631;
    const std::pair<double, double> ratios[] = {
        {kMinRatio, kMinRatio}, {kMinRatio, kMaxRatio}, {kMaxRatio, kMinRatio}, {kMaxRatio, kMaxRatio},
        {1.0, kMinRatio},       {1.0, kMaxRatio},       {kMinRatio, 1.0},       {kMaxRatio, 1.0},
        {lo, lo},               {lo, hi},               {hi, lo},               {hi, hi},
        {1.0, lo},              {1.0, hi},              {mid, mid},             {1.0, 1.0 / mid},
        {1.0, 1.0}};
    for (auto& channel : d.scratch) std::fill(channel.begin(), channel.end(), 0.0f);
    for (auto [time, pitch] : ratios) {
        d.stretcher->setTimeRatio(time);
        d.stretcher->setPitchScale(pitch);
        for (int block = 0; block < 8; ++block) {
            d.stretcher->process(d.scratchPointers.data(), kDiracMaxPullFrames, false);
            while (d.stretcher->available() > 0)
                d.stretcher->retrieve(d.scratchPointers.data(),
                                      std::min<size_t>(size_t(d.stretcher->available()), kDiracMaxPullFrames));
        }
    }
    d.stretcher->reset();
    d.stretcher->setTimeRatio(1.0);
    d.stretcher->setPitchScale(1.0);
    d.resetPending.store(true, std::memory_order_release);
}

long DiracProcess(float** audioOut, long numFrames, DiracInstance* dirac) {
    if (!dirac || numFrames <= 0) return 0;
    DiracInstance& d = *dirac;
    if (d.resetPending.exchange(false, std::memory_order_acq_rel))
        performReset(d);
    else
        applyFactors(d, false);

    // Bound on pulls that yield no output, so a broken state cannot spin.
    constexpr int kMaxIdlePulls = 1024;
    int idlePulls = 0;
    const size_t wanted = static_cast<size_t>(numFrames);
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
    if (produced < wanted)
        for (size_t c = 0; c < d.channels; ++c) std::fill(audioOut[c] + produced, audioOut[c] + wanted, 0.0f);
    return numFrames;
}

} // namespace orvo
