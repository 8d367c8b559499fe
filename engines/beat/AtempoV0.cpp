// Engine version 0 and its periodicity (loop) analysis.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "engines/beat/AtempoEngines.h"
#include "engines/beat/BeatTrack.h"
#include "engines/beat/OnsetTracking.h"
#include "engines/foundation/EngineCodes.h"
#include "engines/foundation/OstFft.h"
#include "engines/foundation/OstVector.h"

using namespace ostrel;

namespace {
constexpr int32_t kListCapacity = 8192;
constexpr int32_t kFrame = 2048;
// One hop is one flux frame, so periods are found in steps of 256 samples, about 5.8 ms at 44100
// Hz.
constexpr int32_t kHop = 256;
constexpr int32_t kStretchSeconds = 24;

// Smallest power of two not below x: 4126 gives 8192, 4096 stays 4096, and anything up to 1 gives
// 1.
int32_t NextPowerOfTwo(int32_t x) {
    int32_t p = 1;
    while (p < x) p <<= 1;
    return p;
}

// Periodicity of the spectral flux in up to three bands over a buffer.
class CLoopAnalysis {
public:
    CLoopAnalysis(int32_t bands, int32_t samples, int32_t fs) : samples_(samples), fs_(fs) {
        const float nyquist = fs / 2.0f;
        bands_ = bands;
        // A band is dropped when its upper edge lies above half the sample rate. CAtempo accepts
        // only rates above 11024, so through it at least two bands remain.
        if (nyquist < 15000.0f) bands_ = std::min(bands_, 2);
        if (nyquist < 2200.0f) bands_ = std::min(bands_, 1);
        if (nyquist < 200.0f) bands_ = 0;
        const float w = static_cast<float>(fs) / kFrame;
        const float edges[3][2] = {{0.0f, 200.0f}, {800.0f, 2200.0f}, {4000.0f, 15000.0f}};
        for (int b = 0; b < bands_; ++b) {
            // Edges become bin numbers, with one bin of margin below. At 44100 Hz a bin is about
            // 21.5 Hz wide, so the second band runs from 36 to 102 and the third from 185 to 697.
            int32_t lo = b == 0 ? 0 : static_cast<int32_t>(std::lround(edges[b][0] / w)) - 1;
            if (lo < 2) lo = 0;
            // The cap at kFrame / 2 - 1 keeps the i + 1 neighbour read in Analyse inside the
            // spectrum.
            const int32_t hi = std::min<int32_t>(kFrame / 2 - 1, static_cast<int32_t>(std::lround(edges[b][1] / w)));
            lo_[b] = lo;
            hi_[b] = hi;
        }
        // No frame reads past the buffer: 24 s at 44100 Hz is 1058400 samples and gives 4126
        // frames, the last one ending at sample 1058048.
        frames_ = std::max(0, (samples - kFrame) / kHop);
    }
    int32_t Bands() const { return bands_; }

    // Tempo in BPM folded into 50 .. 180; 0 when nothing periodic was found.
    float Analyse(const float* x) {
        // Eight frames need 4096 samples, which is why the callers test for more than 4095.
        if (bands_ == 0 || frames_ < 8) return 0.0f;
        auto fft = CFft::Create(kFrame, Window::kBlackman);
        if (!fft) return 0.0f;
        std::vector<float> frame(kFrame);
        std::vector<std::vector<float>> spectra(4, std::vector<float>(kFrame / 2, 0.0f));  // newest first
        std::vector<std::vector<float>> flux(static_cast<size_t>(bands_), std::vector<float>(static_cast<size_t>(frames_), 0.0f));
        for (int32_t f = 0; f < frames_; ++f) {
            // Moves the oldest spectrum to the front, where the next transform overwrites it, and
            // ages the others by one. Only vectors are swapped, so nothing is allocated per frame.
            std::rotate(spectra.rbegin(), spectra.rbegin() + 1, spectra.rend());
            fft->Forward(x + static_cast<size_t>(f) * kHop, frame.data());
            CFft::Magnitudes(frame.data(), spectra[0].data(), kFrame);
            for (float& v : spectra[0])
                if (v < 1e-37f) v = 0.0f;
            // The comparison below needs four real spectra; before that the older ones are still
            // zeros and would look like a sudden rise.
            if (f < 3) continue;
            const auto &s0 = spectra[0], &s1 = spectra[1], &s2 = spectra[2], &s3 = spectra[3];
            for (int b = 0; b < bands_; ++b) {
                float sum = 0.0f;
                for (int32_t i = std::max(lo_[b], 1) + 0; i < hi_[b]; ++i) {
                    if (i < 1) continue;
                    // The background is the loudest of the bin and its neighbours two frames back
                    // and of the bin three frames back. Including the neighbours keeps a partial
                    // that merely drifts by one bin from counting as new energy.
                    const float m = std::max({s2[i - 1], s2[i], s2[i + 1], s3[i]});
                    // A rise counts only if it has begun in the middle frame and still holds in
                    // the newest one, across the bin and both neighbours. One-frame spikes
                    // therefore add nothing.
                    if (m < s1[i] && m < std::min({s0[i - 1], s0[i], s0[i + 1]})) sum += std::max(s1[i], s0[i]) - m;
                }
                // The rise is credited to the frame where it began, s1, which is one behind f.
                flux[static_cast<size_t>(b)][static_cast<size_t>(f - 1)] = sum;
            }
        }
        int bestBand = -1;
        float bestConfidence = 0.0f;
        int32_t bestPeriod = 0;
        for (int b = 0; b < bands_; ++b) {
            int32_t period = 0;
            const float confidence = BandPeriod(flux[static_cast<size_t>(b)], &period);
            // On equal confidence the higher band wins, because later bands replace an equal
            // score.
            if (period > 0 && confidence >= bestConfidence) {
                bestConfidence = confidence;
                bestBand = b;
                bestPeriod = period;
            }
        }
        if (bestBand < 0) return 0.0f;
        const double periodSamples = static_cast<double>(bestPeriod) * kHop;
        // For example, a period of 86 frames in band 0 at 44100 Hz is 22016 samples and gives
        // 240.4, which the folding below halves to 120.2. Each higher band doubles the value,
        // which matters only where folding does not undo it: 80 stays 80, but doubled to 160 it
        // stays 160.
        double tempo = fs_ * 120.0 * std::pow(2.0, bestBand) / periodSamples;
        if (!(tempo > 0.0)) return 0.0f;
        while (tempo > 180.0) tempo *= 0.5;
        while (tempo < 50.0) tempo *= 2.0;
        return static_cast<float>(tempo);
    }

private:
    // Period (in frames) of the highest autocorrelation peak and the ratio of
    // its score to the next peak's.
    float BandPeriod(const std::vector<float>& f, int32_t* period) const {
        const int32_t len = static_cast<int32_t>(f.size());
        // Padding with zeros to at least twice the length keeps the circular autocorrelation from
        // wrapping the end of the flux onto its start.
        const int32_t n = 2 * NextPowerOfTwo(len);
        auto fft = CFft::Create(static_cast<size_t>(n));
        if (!fft) return 0.0f;
        std::vector<float> buf(static_cast<size_t>(n), 0.0f);
        std::copy(f.begin(), f.end(), buf.begin());
        fft->Forward(buf.data(), buf.data());
        // The transform packs two purely real terms into the first two slots, so they are squared
        // separately instead of as a complex pair.
        buf[0] *= buf[0];
        buf[1] *= buf[1];
        // Replacing each bin by its squared magnitude makes the inverse transform return the
        // autocorrelation. Any constant scale of the transform cancels in the ratio of scores at
        // the end.
        for (int32_t k = 1; k < n / 2; ++k) {
            const float re = buf[2 * k], im = buf[2 * k + 1];
            buf[2 * k] = re * re + im * im;
            buf[2 * k + 1] = 0.0f;
        }
        fft->Inverse(buf.data(), buf.data());
        const float* acf = buf.data();
        std::vector<int32_t> peaks;
        // The autocorrelation falls away from its maximum at lag 0; without skipping that slope,
        // very short lags could pass for a period.
        int32_t lag = 2;
        while (lag + 1 < len && acf[lag + 1] < acf[lag]) ++lag;  // skip to the first local minimum
        // Both comparisons are strict, so a flat top is not a peak. The last lag is left out
        // because it has no right neighbour.
        for (int32_t l = std::max(lag, 1); l < len - 1; ++l)
            if (acf[l] > acf[l - 1] && acf[l] > acf[l + 1]) peaks.push_back(l);
        if (peaks.empty()) return 0.0f;
        std::vector<char> cleared(peaks.size(), 0);
        // Index of the highest peak not yet cleared, the shortest lag on a tie, or -1 when none is
        // left.
        auto highest = [&]() {
            int best = -1;
            for (size_t i = 0; i < peaks.size(); ++i)
                if (!cleared[i] && (best < 0 || acf[peaks[i]] > acf[peaks[static_cast<size_t>(best)]])) best = static_cast<int>(i);
            return best;
        };
        // Mean autocorrelation over the multiples of P and its fractions down to about 25 frames.
        // P = 86 reads lags 21, 28 and 43, then 86, 172 and so on. Taking the mean keeps short
        // periods, which have more multiples, from winning by count alone.
        auto score = [&](int32_t P, std::vector<int32_t>* lags) {
            double sum = 0.0;
            int32_t count = 0;
            for (int32_t k = (P + 24) / 25; k >= 2; --k) {
                const int32_t l = P / k;
                sum += acf[l];
                ++count;
                if (lags) lags->push_back(l);
            }
            for (int32_t l = P; l <= len - 1; l += P) {
                sum += acf[l];
                ++count;
                if (lags) lags->push_back(l);
            }
            return count > 0 ? sum / count : 0.0;
        };
        const int first = highest();
        *period = peaks[static_cast<size_t>(first)];
        std::vector<int32_t> lags;
        const double s1 = score(*period, &lags);
        // Peaks within one lag of the winner's multiples and fractions belong to the same rhythm.
        // Clearing them makes the runner-up a competing period, so the ratio measures how clearly
        // the winner stands out.
        for (size_t i = 0; i < peaks.size(); ++i)
            for (int32_t l : lags)
                if (std::abs(peaks[i] - l) <= 1) cleared[i] = 1;
        const int second = highest();
        const double s2 = second >= 0 ? score(peaks[static_cast<size_t>(second)], nullptr) : 0.0;
        // The tiny constants keep the division defined when there is no runner-up and s2 is 0.
        return static_cast<float>((s1 + 1e-37) / (s2 + 1e-37));
    }

    int32_t bands_ = 0;
    int32_t lo_[3] = {}, hi_[3] = {};
    int32_t samples_ = 0, fs_ = 0, frames_ = 0;
};
}  // namespace

int32_t CAtempo::Create(CAtempo** out, int32_t sampleRate, int32_t channels) {
    *out = nullptr;
    InitKit();
    CAtempo* e = new (std::nothrow) CAtempo();
    if (!e) return kErrCreateFailed;
    if (!e->Build(sampleRate, channels)) {
        // The destructor releases whatever Build had obtained before it failed.
        delete e;
        return kErrCreateFailed;
    }
    *out = e;
    return kOk;
}

bool CAtempo::Build(int32_t fs, int32_t channels) {
    // The upper limit keeps fs * kStretchSeconds within int32_t.
    if (fs <= 11024 || channels < 1 || fs > INT32_MAX / kStretchSeconds) return false;
    fs_ = fs;
    channels_ = channels;
    capacity_ = fs * kStretchSeconds;
    mono_ = AllocZeroedFloat(static_cast<size_t>(capacity_));
    if (!mono_) return false;
    if (beats_.Init(kListCapacity) != kOk) return false;
    if (COnsetTracking::CreateInstance(&detector_, fs, channels, 0, 1, nullptr, 0) != kOk) return false;
    // The list belongs to the detector; this class only borrows the pointer and must not free it.
    onsets_ = detector_->OnsetList();
    try {
        // The vector may throw when memory runs out; the exception is turned into the same failure
        // result as the other steps.
        chunk_.assign(static_cast<size_t>(channels), nullptr);
    } catch (...) {
        return false;
    }
    return true;
}

CAtempo::~CAtempo() {
    // The tracker was given pointers to the detector's onset list and to beats_, so it goes before
    // the detector.
    CBeatTrack::Destroy(&tracker_);
    COnsetTracking::DestroyInstance(&detector_);
    FreeFloat(mono_);
}

int32_t CAtempo::Reset() {
    onsets_->Clear();
    beats_.Clear();
    detector_->Reset();
    // An existing tracker is kept and reseeded without a tempo. grid_ and lock_ survive a reset,
    // while ready_ blocks access to results until a new analysis is finished or set.
    if (tracker_) tracker_->SetGrid(grid_, 0, 0, 0.0f, lock_);
    ready_ = 0;
    aligned_ = 0;
    initialBpm_ = 0.0f;
    fill_ = 0;
    shift_ = 0;
    lockGain_ = 1.0f;
    // The stretch buffer is released by FinishPreAnalysis; a new stream needs it again.
    if (!mono_) mono_ = AllocZeroedFloat(static_cast<size_t>(capacity_));
    return kOk;
}

int32_t CAtempo::PreAnalysis(float* const* channels, int32_t frames) {
    if (!channels || frames < 0) return kErrInvalidArgument;
    // Blocks longer than the stretch would shift the buffer by more than it
    // holds: they are split.
    for (int32_t done = 0; done < frames;) {
        const int32_t n = std::min(capacity_, frames - done);
        // A null channel stays null instead of being offset, and the mono sum then skips it.
        for (int32_t c = 0; c < channels_; ++c) chunk_[static_cast<size_t>(c)] = channels[c] ? channels[c] + done : nullptr;
        PreAnalyseChunk(chunk_.data(), n);
        done += n;
    }
    return kOk;
}

// Appends one chunk, at most capacity_ samples long, to the mono stretch and runs the onset
// detector on it. Until an onset is found the buffer slides along with the newest audio; from then
// on it starts at the first onset, fills up once and stays fixed. After the buffer is released
// only the detector runs.
int32_t CAtempo::PreAnalyseChunk(float* const* channels, int32_t n) {
    if (mono_) {
        auto sumInto = [&](int32_t at, int32_t count) {
            float* dst = mono_ + at;
            // The target is cleared first because the channels are added on top of whatever an
            // earlier stretch left there.
            vec::Clear(dst, static_cast<size_t>(count));
            for (int32_t c = 0; c < channels_; ++c)
                if (channels[c])
                    for (int32_t i = 0; i < count; ++i) dst[i] += channels[c][i];
        };
        if (fill_ + n < capacity_) {
            sumInto(fill_, n);
            fill_ += n;
        } else if (aligned_) {
            // The stretch starts at the first onset: fill it up, then keep it.
            const int32_t take = capacity_ - fill_;
            if (take > 0) sumInto(fill_, take);
            fill_ = capacity_;
        } else {
            // Slides just far enough to fit the chunk. With capacity 1000, fill 900 and n = 300,
            // room is 100 and drop 200: 700 samples move to the front and the new 300 end exactly
            // at 1000.
            const int32_t room = std::max(capacity_ - fill_, 0);
            const int32_t drop = n - room;
            std::memmove(mono_, mono_ + drop, static_cast<size_t>(fill_ - drop) * sizeof(float));
            fill_ = fill_ + room - n;
            sumInto(fill_, n);
            fill_ += n;
            shift_ += n;
        }
    }
    // Detection runs after the chunk is stored, so an onset found in this chunk can already be
    // used to align the buffer below.
    detector_->Process(channels, n);
    if (onsets_->GetCount() == 0) {
        aligned_ = 0;
    } else if (!aligned_ && mono_) {
        // The clamp keeps the move inside the filled part, even if the onset lies outside the
        // buffered range.
        const int32_t d = std::clamp(onsets_->GetPosition(0) - shift_, 0, fill_);
        std::memmove(mono_, mono_ + d, static_cast<size_t>(fill_ - d) * sizeof(float));
        fill_ -= d;
        aligned_ = 1;
    }
    return kOk;
}

// An estimate counts as available only once the whole 24-second stretch is filled and not yet
// released.
int32_t CAtempo::HasPreAnalysisEstimate() { return mono_ && fill_ == capacity_ ? 1 : 0; }

float CAtempo::LoopTempo() const {
    if (!mono_ || fill_ <= 4095) return 0.0f;
    CLoopAnalysis loop(3, fill_, fs_);
    return loop.Analyse(mono_);
}

float CAtempo::EstimateInitialBpm() {
    // Once the stretch is released the stored estimate stands.
    if (!mono_) return initialBpm_;
    initialBpm_ = fill_ > 4095 ? LoopTempo() : 0.0f;
    return initialBpm_;
}

// Creates the tracker only if there is none. An existing one keeps its state, so callers that want
// a fresh start destroy it first.
bool CAtempo::MakeTracker() {
    if (tracker_) return true;
    return CBeatTrack::Create(&tracker_, initialBpm_, onsets_, &beats_, static_cast<float>(fs_)) == kOk;
}

// Tempo from the most common beat period after a trial tracking run. The run overwrites beats_ and
// sets lockGain_ to 1.1. Returns 0 when tracking is not possible or no beat has a usable tempo.
float CAtempo::HistogramEstimate() {
    if (TrackBeats(0, false, true, 1.1f) != kOk) return 0.0f;
    // Dividing this by a tempo gives the beat period in hundreds of samples. At 44100 Hz it is
    // 26460, so base is 110 and 420 bins cover 240 down to 50 BPM.
    const double a = 0.6 * fs_;
    const int32_t base = static_cast<int32_t>(std::floor(a / 240.0));
    const int32_t bins = static_cast<int32_t>(a / 50.0) - base + 1;
    if (bins <= 0) return 0.0f;
    std::vector<int32_t> hist(static_cast<size_t>(bins), 0);
    int32_t counted = 0;
    for (int32_t i = 0; i < beats_.GetCount(); ++i) {
        const float t = beats_.Entry(i).value2;
        if (!(t > 50.0f && t < 240.0f)) continue;
        // The tempo is cut to tenths first: 120.04 becomes 120.0, a period of 220.5, and lands in
        // bin 110.
        const int32_t b = static_cast<int32_t>(std::floor(a / (std::floor(10.0 * t) * 0.1))) - base;
        if (b < 0 || b >= bins) continue;
        ++hist[static_cast<size_t>(b)];
        ++counted;
    }
    if (counted == 0) return 0.0f;
    const int32_t bin = static_cast<int32_t>(std::max_element(hist.begin(), hist.end()) - hist.begin());
    if (bin + base <= 0) return 0.0f;
    // Converts the bin back to whole BPM, rounded down: bin 110 means 22000 samples, 120.27 BPM,
    // so 120.
    return static_cast<float>(std::floor(60.0 * fs_ / ((bin + base) * 100.0)));
}

int32_t CAtempo::FinishPreAnalysis(bool useLoopTempo) {
    float estimate = 0.0f;
    // The loop analysis must run before the buffer is released just below.
    if (useLoopTempo && mono_ && fill_ > 4095) {
        estimate = LoopTempo();
        // Loop tempos start at 50, so this moves 50 to 55 up to 100 to 110.
        if (estimate > 0.0f && estimate <= 55.0f) estimate *= 2.0f;
    }
    FreeFloat(mono_);
    mono_ = nullptr;
    initialBpm_ = estimate;

    detector_->Finish();
    // MakeTracker would keep an old tracker; destroying it makes the new one start from the new
    // estimate.
    CBeatTrack::Destroy(&tracker_);
    if (!MakeTracker()) return kErrCreateFailed;
    tracker_->SetParameter(0.0f);
    tracker_->SetOption(1);
    tracker_->InduceTempo();
    tracker_->InduceTempo();
    stBeatGrid* grid = nullptr;
    tracker_->GetGrid(&grid, &lock_);
    // Copied so that the grid outlives this tracker and can seed later runs.
    std::copy(grid, grid + kBeatGridCount, grid_);
    // Must be set before HistogramEstimate, because TrackBeats refuses to run while it is 0.
    ready_ = 1;

    if (initialBpm_ > 150.0f) initialBpm_ *= 0.5f;
    float h = HistogramEstimate();
    if (h > 150.0f) h *= 0.5f;
    // Both estimates are needed for a correction. A loop estimate of 0 stays 0 whatever the
    // histogram gives.
    if (initialBpm_ > 0.0f && h > 0.0f) {
        // The histogram wins when it differs by more than about 6 percent. With 120 from the loop,
        // 126 keeps 120, while 110 replaces it.
        if (1.0f - std::fabs(initialBpm_ - h) / initialBpm_ < 0.94f) initialBpm_ = h;
        if (initialBpm_ <= 55.0f) initialBpm_ *= 2.0f;
    }
    tracker_->SetParameter(0.05f);
    return kOk;
}

int32_t CAtempo::GetPreAnalysisResult(stBeatInfoEntry** onsets, int32_t* onsetCount, stBeatGrid** grid,
                                      int32_t* gridCount, float* lock, int32_t* downbeatLocation,
                                      int32_t* barLength) {
    // Not being ready is reported before the arguments are checked. The grid handed out is the
    // engine's own array, so it changes with the next analysis and must not be freed.
    if (!ready_) return kErrNotReady;
    if (!onsets || !onsetCount || !grid || !gridCount || !lock) return kErrInvalidArgument;
    onsets_->GetEntries(onsets);
    *onsetCount = onsets_->GetCount();
    *grid = grid_;
    *gridCount = kBeatGridCount;
    *lock = lock_;
    // This engine does no bar analysis; both values are optional and reported as 0.
    if (downbeatLocation) *downbeatLocation = 0;
    if (barLength) *barLength = 0;
    return kOk;
}

int32_t CAtempo::SetPreAnalysisResult(const stBeatInfoEntry* onsets, int32_t onsetCount, const stBeatGrid* grid,
                                      int32_t gridCount, float lock, int32_t, int32_t) {
    // Everything is checked before any state changes, so a rejected call leaves the engine as it
    // was.
    if (onsetCount < 0 || (onsetCount > 0 && !onsets) || !grid || gridCount != kBeatGridCount || !std::isfinite(lock))
        return kErrInvalidArgument;
    // Positions must not decrease, but equal ones are accepted.
    for (int32_t i = 1; i < onsetCount; ++i)
        if (onsets[i].position < onsets[i - 1].position) return kErrInvalidArgument;
    if (!MakeTracker()) return kErrCreateFailed;
    if (onsets_->SetEntries(onsets, onsetCount) != kOk) return kErrCreateFailed;
    tracker_->SetParameter(0.05f);  // as after a finished pre-analysis
    tracker_->SetGrid(grid, 0, 0, initialBpm_, lock);
    stBeatGrid* seeded = nullptr;
    // The grid and lock are read back from the tracker, so later seeding uses what it holds rather
    // than the raw arguments.
    tracker_->GetGrid(&seeded, &lock_);
    std::copy(seeded, seeded + kBeatGridCount, grid_);
    ready_ = 1;
    return kOk;
}

int32_t CAtempo::SetInitialBpmEstimate(float bpm) {
    // Done before the tempo is stored, so a failure leaves the old estimate in place.
    if (!MakeTracker()) return kErrCreateFailed;
    // NaN and infinity become 0, the value used here for no estimate.
    initialBpm_ = std::isfinite(bpm) ? bpm : 0.0f;
    tracker_->SetGrid(grid_, 0, 0, initialBpm_, lock_);
    return kOk;
}

// Seeds the tracker from the stored grid and tempo, runs it over the onsets and leaves the beats
// in beats_. It needs a finished or restored analysis and at least 7 onsets.
int32_t CAtempo::TrackBeats(int32_t anchor, bool secondPass, bool trackerOption, float lockGain) {
    if (!ready_ || onsets_->GetCount() <= 6) return kErrNotReady;
    if (!MakeTracker()) return kErrCreateFailed;
    auto seed = [&] {
        // A gain of 0 selects plain seeding and leaves lockGain_ unchanged.
        if (lockGain != 0.0f) {
            tracker_->SetGridWithTempo(grid_, anchor, initialBpm_, lockGain, lock_);
            lockGain_ = lockGain;
        } else {
            tracker_->SetGrid(grid_, anchor, 0, initialBpm_, lock_);
        }
    };
    seed();
    beats_.Clear();
    tracker_->SetOption(trackerOption ? 1 : 0);
    tracker_->TrackBeats();
    // With a second pass the tracker is reseeded and the beats so far are kept. Otherwise they are
    // dropped, and the list holds only what FinishTracking writes.
    if (secondPass) seed();
    else beats_.Clear();
    tracker_->FinishTracking();
    return kOk;
}

int32_t CAtempo::GetNumBeats(int32_t) { return ready_ ? beats_.GetCount() : 0; }

float CAtempo::GetOverallTempo(int32_t) {
    const int32_t n = beats_.GetCount();
    if (n <= 0) return 0.0f;
    float lo = 500.0f, hi = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
        const float t = beats_.Entry(i).value2;
        if (!std::isfinite(t)) continue;
        lo = std::min(lo, t);
        hi = std::max(hi, t);
    }
    // Holds when no beat had a finite tempo, since lo and hi then keep their starting values.
    if (hi < lo) return 0.0f;
    const int32_t bins = std::max(1, static_cast<int32_t>((hi - lo) / 5.0f + 1.5f));
    std::vector<int32_t> hist(static_cast<size_t>(bins), 0);
    for (int32_t i = 0; i < n; ++i) {
        const float t = beats_.Entry(i).value2;
        if (!std::isfinite(t)) continue;
        ++hist[static_cast<size_t>(std::clamp(static_cast<int32_t>((t - lo) / 5.0f + 0.5f), 0, bins - 1))];
    }
    const int32_t bin = static_cast<int32_t>(std::max_element(hist.begin(), hist.end()) - hist.begin());
    const float lower = lo + 5.0f * static_cast<float>(bin) - 2.5f;
    double sum = 0.0;
    int32_t count = 0;
    for (int32_t i = 0; i < n; ++i) {
        const float t = beats_.Entry(i).value2;
        // The window is 10 BPM wide and takes in the winning bin and the next one up. NaN and
        // infinite tempos fail the test.
        if (t >= lower && t <= lower + 10.0f) {
            sum += t;
            ++count;
        }
    }
    return count > 0 ? static_cast<float>(sum / count) : 0.0f;
}

int32_t CAtempo::GetFirstDownbeat(int32_t beatsPerBar, int32_t) {
    // -1 means there is no analysis yet; 0 means there is one but no tracker to ask.
    if (!ready_) return -1;
    if (!tracker_) return 0;
    return tracker_->GetBestPhase(beatsPerBar);
}

int32_t CAtempo::GetBeat(stBeatInfo* beat, int32_t index, int32_t) {
    // Valid indices run from 0 to GetNumBeats() - 1; on failure the caller's struct is left
    // untouched.
    if (!beat || !ready_ || index < 0 || index >= beats_.GetCount()) return kErrInvalidArgument;
    const stBeatInfoEntry& e = beats_.Entry(index);
    *beat = {e.position, e.value2, e.value3};
    return kOk;
}
