/*
 * Turns blocks of audio into onsets, a bar, a tempo and two beat lists. Each block goes to the
 * onset detector and, summed to mono, into a buffer from which windows are cut; the most confident
 * window's bar is kept in bestBar_. FinishPreAnalysis derives the tempo and grid from these and
 * sets ready_, and SetPreAnalysisResult reaches the same state from stored data. TrackBeats then
 * fills beats0_ with tracked tatums, from which an evenly spaced beats1_ is built. Queries choose
 * between the lists by tempo mode.
 */
#include <algorithm>
#include <cstring>
#include <cmath>
#include <new>
#include <vector>

#include "engines/beat/AtempoEngines.h"
#include "engines/beat/BeatTrack.h"
#include "engines/beat/Downbeat.h"
#include "engines/beat/OnsetTracking.h"
#include "engines/foundation/EngineCodes.h"
#include "engines/foundation/OstFft.h"
#include "engines/foundation/OstVector.h"

using namespace ostrel;

namespace {
constexpr int32_t kAtempo3ListCapacity = 8192;
constexpr int32_t kDownbeatChunk = 1024;
// Positions ascending and every value finite: what a stored pre-analysis must
// satisfy before it is copied in.
bool OnsetsUsable(const stBeatInfoEntry* onsets, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        if (!std::isfinite(onsets[i].strength) || !std::isfinite(onsets[i].value2) ||
            !std::isfinite(onsets[i].value3))
            return false;
        // Equal neighbours pass and only a step backwards is refused: 100, 100, 200 is usable,
        // 100, 90 is not.
        if (i > 0 && onsets[i].position < onsets[i - 1].position) return false;
    }
    // A count of zero arrives here without touching the pointer, which may then be null.
    return true;
}

} // namespace

int32_t ReduceTatumsPerBar(int32_t tatums) {
    int32_t b = tatums;
    if (b <= 0) return 0;
    // The bar analysis may find two bars: 12 tatums are two bars of 3/4
    // (dividing by 3 made them one bar of 2/4).
    if (b == 12) b = 6;
    while (b % 12 == 0) b /= 3;
    while (b > 10 && b % 2 == 0) b /= 2;
    // 16 ends at 8, 24 at 8 (divided by 3) and 14 at 7. Odd counts above 10, such as 11, stay as
    // they are.
    return b;
}

namespace {

// Index of the entry nearest x in an ascending list; on equal distance the
// earlier entry (a walk from the start that stops unless the distance
// strictly shrinks). -1 for an empty list.
int32_t NearestEarlier(const CBeatMarks& list, double x) {
    const int32_t n = list.GetCount();
    if (n <= 0) return -1;
    int32_t lo = 0, hi = n;  // first index with position >= x
    // Binary search, so the list must be in ascending order. With entries at 100 and 200, x = 150
    // answers index 0 by the tie rule and x = 151 answers index 1.
    while (lo < hi) {
        const int32_t mid = (lo + hi) / 2;
        if (list.Entry(mid).position < x) lo = mid + 1;
        else hi = mid;
    }
    if (lo == n) return n - 1;
    if (lo == 0) return 0;
    const double before = x - list.Entry(lo - 1).position, after = list.Entry(lo).position - x;
    return before <= after ? lo - 1 : lo;
}
}  // namespace

int32_t CAtempo3::Create(CAtempo3** out, int32_t sampleRate, int32_t channels, float windowSeconds) {
    *out = nullptr;
    InitKit();
    CAtempo3* e = new (std::nothrow) CAtempo3();
    if (!e) return kErrCreateFailed;
    // Build can stop halfway, so the destructor has to cope with an engine that has only some of
    // its parts.
    if (!e->Build(sampleRate, channels, windowSeconds)) {
        delete e;
        return kErrCreateFailed;
    }
    *out = e;
    return kOk;
}

bool CAtempo3::Build(int32_t fs, int32_t channels, float windowSeconds) {
    // Written as a negated comparison so that a NaN window length is refused too.
    if (fs <= 11024 || channels < 1 || !(windowSeconds > 0.0f)) return false;
    fs_ = fs;
    channels_ = channels;
    window_ = windowSeconds;
    windowFrames_ = static_cast<float>(static_cast<float>(fs) * windowSeconds);
    // A window must hold at least a few downbeat chunks and fit the positions.
    if (windowFrames_ < 2.0 * kDownbeatChunk || windowFrames_ > 0.25 * INT32_MAX) return false;
    // Two windows of samples, rounded up. The upper limit checked above keeps this value within 32
    // bits.
    monoCapacity_ = static_cast<int32_t>(2.0 * windowFrames_ + 1.5);
    mono_ = AllocZeroedFloat(static_cast<size_t>(monoCapacity_));
    if (!mono_) return false;
    if (CDownbeat::Create(&downbeat_, fs, 1, 0) != kOk) return false;
    // The note spectrum: the first power of two of at least 0.28 s (16,384
    // at 44.1 kHz: 0.37 s, 2.7 Hz a bin), fine enough to name bass notes from
    // 35 Hz.
    int32_t noteLength = 1024;
    while (noteLength < 0.28 * fs) noteLength *= 2;
    noteFft_ = CFft::Create(static_cast<size_t>(noteLength), Window::kHann);
    noteFrame_ = AllocZeroedFloat(static_cast<size_t>(noteLength));
    if (!noteFft_ || !noteFrame_) return false;
    try {
        // -1 marks a bin without a pitch class; bins outside 35 to 2000 Hz keep it, and
        // MeasureNotes skips them.
        binPitch_.assign(static_cast<size_t>(noteLength / 2), -1);
    } catch (...) {
        return false;
    }
    for (int32_t k = 1; k < noteLength / 2; ++k) {
        const double hz = static_cast<double>(k) * fs / noteLength;
        if (hz < 35.0 || hz > 2000.0) continue;
        // Semitones from 440 Hz, shifted so that C is 0 and A is 9. The second modulo repairs
        // negative remainders: 110 Hz gives -24 + 9 = -15, then -3, then 9.
        binPitch_[static_cast<size_t>(k)] = static_cast<int8_t>(((static_cast<int32_t>(std::lround(12.0 * std::log2(hz / 440.0))) + 9) % 12 + 12) % 12);
        // Both limits are overwritten as k grows. At 44.1 kHz the bass search ends before bin 67
        // and the chroma sum starts at bin 49, so the two ranges overlap between 130 and 180 Hz.
        if (hz <= 180.0) bassBins_ = k + 1;
        if (hz < 130.0) chromaFirstBin_ = k + 1;
    }
    if (beats0_.Init(kAtempo3ListCapacity) != kOk || beats1_.Init(kAtempo3ListCapacity) != kOk) return false;
    try {
        features_.reserve(kAtempo3ListCapacity);
    } catch (...) {
        return false;
    }
    if (COnsetTracking::CreateInstance(&detector_, fs, channels, 0, 1, nullptr, 0) != kOk) return false;
    // The list comes from the detector and is not released separately; onsets_ is usable only
    // while detector_ exists.
    onsets_ = detector_->OnsetList();
    try {
        chunk_.assign(static_cast<size_t>(channels), nullptr);
    } catch (...) {
        return false;
    }
    return true;
}

CAtempo3::~CAtempo3() {
    // The tracker was given the detector's onset list, so it goes first.
    CBeatTrack::Destroy(&tracker_);
    COnsetTracking::DestroyInstance(&detector_);
    FreeFloat(mono_);
    FreeFloat(noteFrame_);
    CDownbeat::Destroy(&downbeat_);
}

// Returns to the state before the first block but keeps the buffers, the tracker, grid_ and lock_.
// Clearing ready_ makes the queries refuse until a pre-analysis is finished or restored.
int32_t CAtempo3::Reset() {
    bestBar_ = {0, 0.0f, 0, 0.0f, 0};
    beatsPerBarScratch_ = -1;
    bars_[0] = bars_[1] = BarOfTatums{};
    tempoChoice_ = {};
    initialBpm_ = 0.0f;
    lockGain_ = 1.0f;
    gridTempo_ = 0.0f;
    // mono_ itself needs no clearing, because SumInto overwrites each stretch before it counts as
    // filled.
    fill_ = 0;
    windowStart_ = 0;
    windowsAnalysed_ = 0;
    ready_ = 0;
    onsets_->Clear();
    features_.clear();
    detector_->Reset();
    downbeat_->Reset();
    beats0_.Clear();
    beats1_.Clear();
    if (tracker_) tracker_->SetGrid(grid_, 1, 0, 0.0f, lock_);
    return kOk;
}

// ------------------------------------------------------------ pre-analysis

void CAtempo3::SumInto(float* const* channels, int32_t frames, int32_t at) {
    float* dst = mono_ + at;
    // The stretch may still hold samples of an earlier window, and the channels are added on top
    // of it.
    vec::Clear(dst, static_cast<size_t>(frames));
    for (int32_t c = 0; c < channels_; ++c) {
        // A null channel counts as silence. The sum is not divided by the channel count.
        if (!channels[c]) continue;
        for (int32_t i = 0; i < frames; ++i) dst[i] += channels[c][i];
    }
}

int32_t CAtempo3::PreAnalysis(float* const* channels, int32_t frames) {
    if (!channels || frames < 0) return kErrInvalidArgument;
    // Blocks of at most a quarter window keep the buffer's bookkeeping within
    // its 2 W samples whatever the caller's block size, and every window is
    // analysed once the onsets of its whole length are known, so the results
    // do not depend on how the caller cuts the stream.
    const int32_t most = std::max(1, static_cast<int32_t>(0.25 * windowFrames_));
    for (int32_t done = 0; done < frames;) {
        const int32_t n = std::min(most, frames - done);
        for (int32_t c = 0; c < channels_; ++c) chunk_[static_cast<size_t>(c)] = channels[c] ? channels[c] + done : nullptr;
        const int32_t rc = PreAnalyseChunk(chunk_.data(), n);
        if (rc != kOk) return rc;
        done += n;
    }
    return kOk;
}

int32_t CAtempo3::PreAnalyseChunk(float* const* channels, int32_t n) {
    // The detector gets the block first. When a window of W frames is cut below, it has therefore
    // heard more than 1.5 W from that window's start, and the window's late onsets are already
    // listed.
    detector_->Process(channels, n);
    const double W = windowFrames_;
    // With W = 1,323,000 (30 s at 44.1 kHz) and quarter-window blocks, six blocks fill the buffer
    // to 1,984,500. The seventh triggers an analysis, 661,500 frames move to the front, and fill_
    // becomes 992,250.
    if (static_cast<double>(fill_) + n <= 1.5 * W) {
        SumInto(channels, n, fill_);
        fill_ += n;
        return kOk;
    }
    const int32_t length = static_cast<int32_t>(W);
    const int32_t rest = static_cast<int32_t>(fill_ - W);
    // This must run before windowStart_, the buffer and fill_ change: the analysis places onsets
    // relative to windowStart_, and MeasureNotes reads past the window's end up to fill_.
    AnalyseWindow(length, false);
    windowStart_ += length;
    std::memmove(mono_, mono_ + length, static_cast<size_t>(rest) * sizeof(float));
    SumInto(channels, n, rest);
    fill_ = rest + n;
    return kOk;
}

// Runs the buffer's first `length` frames through the downbeat analysis, stores bar features for
// the window's onsets, and keeps the window's bar if it beats the best so far. Every early return
// leaves bestBar_ as it was.
void CAtempo3::AnalyseWindow(int32_t length, bool finalWindow) {
    stBeatInfoEntry* entries = nullptr;
    onsets_->GetEntries(&entries);
    const int32_t count = onsets_->GetCount();
    // Fewer than two onsets so far: no bar can be found in this window.
    if (count < 2 || length <= 0) return;
    if (downbeat_->SetOnsets(entries, count) != kOk) return;
    if (downbeat_->BeginWindow(windowStart_, length) != kOk) return;
    for (int32_t done = 0; done < length;) {
        const int32_t n = std::min(kDownbeatChunk, length - done);
        float* ch[1] = {mono_ + done};
        downbeat_->Process(ch, n);
        done += n;
    }
    ++windowsAnalysed_;
    const int32_t finished = downbeat_->FinishWindow();
    const float* bass = downbeat_->BassValues();
    const float* harmonic = downbeat_->HarmonicValues();
    for (int32_t i = 0, m = downbeat_->WindowOnsetCount(); i < m && bass && harmonic; ++i) {
        features_.push_back({downbeat_->WindowOnsetPosition(i), bass[i], harmonic[i]});
        MeasureNotes(features_.back());
    }
    stDownbeatResult r{};
    const int32_t got = downbeat_->GetResult(&r);
    if (finished != kOk || got != kOk) {
        // A window in mid-stream whose FinishWindow failed still counts if it has a result; the
        // final window needs both calls to succeed.
        if (finalWindow || got != kOk) return;
    }
    float barConfidence = r.barConfidence;
    if (musicOption_ && r.beatsPerBar % 4 == 0) barConfidence *= 1.5f;
    // Windows compete by the product of both confidences, and a tie keeps the earlier one. The
    // stored bar confidence includes the music bonus, so later windows are compared on the same
    // scale.
    if (r.downbeatConfidence * barConfidence > bestBar_.downbeatConfidence * bestBar_.barConfidence) {
        bestBar_ = r;
        bestBar_.barConfidence = barConfidence;
        // A bar of 4 beats over 88,200 frames at 44.1 kHz gives 4 * 60 * 44100 / 88200 = 120 BPM.
        // A zero bar length would divide by zero, so the old tempo stays.
        if (r.barLength > 0)
            initialBpm_ = static_cast<float>(r.beatsPerBar) * 60.0f * static_cast<float>(fs_) /
                          static_cast<float>(r.barLength);
    }
}

void CAtempo3::MeasureNotes(OnsetFeature& f) {
    const int32_t n = static_cast<int32_t>(noteFft_->Length());
    const int32_t from = f.position - windowStart_;
    // Counts what the buffer holds, not what the window holds: an onset near the window's end may
    // read into the audio after it. Whatever is still missing is filled with zeros.
    const int32_t have = std::clamp(fill_ - from, 0, n);
    if (from < 0 || have <= 0) return;
    std::memcpy(noteFrame_, mono_ + from, static_cast<size_t>(have) * sizeof(float));
    std::fill(noteFrame_ + have, noteFrame_ + n, 0.0f);
    noteFft_->Forward(noteFrame_, noteFrame_);
    CFft::Magnitudes(noteFrame_, noteFrame_, static_cast<size_t>(n));
    float loudest = 0.0f;
    for (int32_t k = 1; k < bassBins_; ++k) {
        // The loudest bin names the bass, and on equal loudness the lower bin wins. In silence no
        // bin passes and bassPitch keeps its initial value.
        if (binPitch_[static_cast<size_t>(k)] < 0 || noteFrame_[k] <= loudest) continue;
        loudest = noteFrame_[k];
        f.bassPitch = binPitch_[static_cast<size_t>(k)];
    }
    for (int32_t k = chromaFirstBin_; k < n / 2; ++k) {
        const int8_t pc = binPitch_[static_cast<size_t>(k)];
        // Octaves fold together: 220 Hz and 440 Hz both add to class 9.
        if (pc >= 0) f.pitch[pc] += noteFrame_[k];
    }
}

bool CAtempo3::MakeTracker() {
    if (tracker_) return true;
    return CBeatTrack::Create(&tracker_, initialBpm_, onsets_, &beats0_, static_cast<float>(fs_)) == kOk;
}

int32_t CAtempo3::FinishPreAnalysis(bool useBarTempo) {
    const int32_t length = static_cast<int32_t>(windowFrames_);
    // A remainder is analysed only if it exceeds one window or no window was cut before. With 30 s
    // windows a 20 s stream is analysed whole; for a 50 s stream the last 20 s are left out.
    if (fill_ > windowFrames_ || windowStart_ == 0) {
        fill_ = std::min(fill_, length);
        AnalyseWindow(fill_, true);
    }
    // A tempo needs sounds that start: the beating of a held chord's partials
    // gives regular onsets at which nothing gets louder. Without four of
    // either, the stream has no tempo and no bar.
    if (onsets_->GetCount() <= 3 || detector_->GetNumRisingOnsets() <= 3) {
        bestBar_ = {0, 0.0f, 0, 0.0f, 0};
        initialBpm_ = 0.0f;
        return kErrTooFewOnsets;
    }

    float estimate = 0.0f;
    if (bestBar_.barLength > 0 && useBarTempo) {
        // The loops below fold this by octaves into 65 to 165 BPM: 240 becomes 120 and 50 becomes
        // 100. Halving cannot fall below 82.5, so the second loop never undoes the first.
        estimate = 60.0f * static_cast<float>(fs_) / static_cast<float>(bestBar_.barLength) *
                   static_cast<float>(bestBar_.beatsPerBar);
        while (estimate > 165.0f) estimate *= 0.5f;
        while (estimate > 0.0f && estimate < 65.0f) estimate *= 2.0f;
    }
    detector_->Finish();
    // The bar tempo is the beat's only up to its octave and, in compound
    // meters, to the dotted beat: the onsets choose among those relatives.
    tempoChoice_ = {};
    if (estimate > 0.0f) {
        tempoChoice_ = orvo::ChooseBeatTempo(*onsets_, fs_, estimate, bestBar_.downbeatLocation, bestBar_.barLength);
        estimate = tempoChoice_.bpm;
    }
    initialBpm_ = estimate;

    // A fresh tracker over the finished onsets, seeded with the estimate.
    CBeatTrack::Destroy(&tracker_);
    if (!MakeTracker()) return kErrCreateFailed;
    // The mix is 0 during induction and is set to 0.05 at the end, the value tracking runs with.
    tracker_->SetParameter(0.0f);
    tracker_->SetOption(1);
    tracker_->InduceTempo();
    tracker_->InduceTempo();
    stBeatGrid* grid = nullptr;
    tracker_->GetGrid(&grid, &lock_);
    // Copied because the tracker is destroyed and made anew by the next FinishPreAnalysis, while
    // grid_ has to remain for queries and seeding.
    std::copy(grid, grid + kBeatGridCount, grid_);
    // Induction leaves its agents' path in the beat list; beats are reported
    // only after TrackBeats.
    beats0_.Clear();
    beats1_.Clear();
    ready_ = 1;
    if (initialBpm_ > 180.0f) initialBpm_ *= 0.5f;
    tracker_->SetParameter(0.05f);
    return kOk;
}

int32_t CAtempo3::HasPreAnalysisEstimate() { return bestBar_.barLength != 0 ? 1 : 0; }

float CAtempo3::EstimateInitialBpm() {
    float bpm = initialBpm_;
    // Zero, negative and NaN all become 0, meaning no estimate; the doubling loop would never end
    // on zero. Other values are folded into 65 to 180 and stored back, so this query also changes
    // the tempo later seeds use.
    if (!(bpm > 0.0f)) {
        bpm = 0.0f;
    } else {
        while (bpm > 180.0f) bpm *= 0.5f;
        while (bpm < 65.0f) bpm *= 2.0f;
    }
    initialBpm_ = bpm;
    return bpm;
}

int32_t CAtempo3::GetPreAnalysisResult(stBeatInfoEntry** onsets, int32_t* onsetCount, stBeatGrid** grid,
                                       int32_t* gridCount, float* lock, int32_t* downbeatLocation,
                                       int32_t* barLength) {
    if (!ready_) return kErrNotReady;
    if (!onsets || !onsetCount || !grid || !gridCount || !lock) return kErrInvalidArgument;
    onsets_->GetEntries(onsets);
    *onsetCount = onsets_->GetCount();
    *grid = grid_;
    *gridCount = kBeatGridCount;
    *lock = lock_;
    if (downbeatLocation) *downbeatLocation = bestBar_.downbeatLocation;
    if (barLength) *barLength = bestBar_.barLength;
    return kOk;
}

int32_t CAtempo3::SetPreAnalysisResult(const stBeatInfoEntry* onsets, int32_t onsetCount, const stBeatGrid* grid,
                                       int32_t gridCount, float lock, int32_t downbeatLocation, int32_t barLength) {
    if (onsetCount < 0 || (onsetCount > 0 && !onsets) || !grid || gridCount != kBeatGridCount) return kErrInvalidArgument;
    // All checks come before the first change, so refused data leaves the instance as it was.
    if (!OnsetsUsable(onsets, onsetCount) || !std::isfinite(lock) || barLength < 0) return kErrInvalidArgument;
    if (!MakeTracker()) return kErrCreateFailed;
    if (onsets_->SetEntries(onsets, onsetCount) != kOk) return kErrCreateFailed;
    // The stored state carries no per-onset bar features: none of an earlier
    // song may mix with its onsets.
    features_.clear();
    // Tracking uses the strength mix a finished pre-analysis leaves behind, so
    // a restored state tracks the same beats as the analysis it came from.
    tracker_->SetParameter(0.05f);
    tracker_->SetGrid(grid, 1, 0, initialBpm_, lock);
    stBeatGrid* seeded = nullptr;
    // The grid and lock are read back after seeding, so the members hold what the tracker made of
    // the input.
    tracker_->GetGrid(&seeded, &lock_);
    std::copy(seeded, seeded + kBeatGridCount, grid_);
    ready_ = 1;
    // The location and length are enough for the fallback in GetBeatsPerBar, which counts tatums
    // between one downbeat and the next.
    bestBar_.downbeatLocation = downbeatLocation;
    bestBar_.barLength = barLength;
    return kOk;
}

int32_t CAtempo3::SetInitialBpmEstimate(float bpm) {
    if (!MakeTracker()) return kErrCreateFailed;
    // A tempo that is not finite is stored as 0, no estimate, before it reaches the tracker.
    initialBpm_ = std::isfinite(bpm) ? bpm : 0.0f;
    tracker_->SetGrid(grid_, 1, 0, initialBpm_, lock_);
    return kOk;
}

// ------------------------------------------------------------ tracking

int32_t CAtempo3::TrackBeats(int32_t anchor, bool secondPass, bool trackerOption, float lockGain) {
    if (!ready_ || onsets_->GetCount() <= 6) return kErrNotReady;
    if (!MakeTracker()) return kErrCreateFailed;
    // Zero means that the caller names no anchor. The downbeat found by the analysis takes its
    // place and, unless it is zero too, forces the second pass.
    if (anchor == 0) {
        anchor = bestBar_.downbeatLocation;
        if (anchor != 0) secondPass = true;
    }
    // Captures by reference, so it sees the anchor replaced above. It runs again for the second
    // pass to start from the same grid and tempo.
    auto seed = [&] {
        if (lockGain != 0.0f) {
            tracker_->SetGridWithTempo(grid_, anchor, initialBpm_, lockGain, lock_);
            lockGain_ = lockGain;
        } else {
            tracker_->SetGrid(grid_, anchor, 1, initialBpm_, lock_);
        }
    };
    seed();
    beats0_.Clear();
    beats1_.Clear();
    tracker_->SetOption(trackerOption ? 1 : 0);
    tracker_->TrackBeats();
    // With a second pass the tracker is seeded afresh and the first pass's beats stay in the list.
    // Without one it keeps its state and finishes into empty lists.
    if (secondPass) {
        seed();
    } else {
        beats0_.Clear();
        beats1_.Clear();
    }
    tracker_->FinishTracking();
    // The grid is built from the finished beats0_ and has to exist before the bar of beats1_ is
    // chosen.
    BuildConstantGrid();
    bars_[0] = ChooseBarOfTatums(beats0_, features_, *onsets_, fs_);
    bars_[1] = ChooseBarOfTatums(beats1_, features_, *onsets_, fs_);
    return kOk;
}

// Finds the one tempo and phase that fit the tracked beats best, in three steps: the lag of 32
// tatums at which the beats best coincide with themselves, the offset of an even grid against the
// beats, and then the grid points up to the last beat.
void CAtempo3::BuildConstantGrid() {
    beats1_.Clear();
    gridTempo_ = 0.0f;
    const int32_t n = beats0_.GetCount();
    const float t0 = GetOverallTempo(0);
    // Fewer than two beats or no tempo: no grid (instead of dividing by zero).
    if (n < 2 || !(t0 > 0.0f)) return;

    const double fs = fs_;
    // Tolerance of 10 ms, 441 frames at 44.1 kHz. The weight falls in a straight line from 1 at an
    // exact hit to 0 at this distance.
    const double R = 0.01 * fs;
    const int32_t half = static_cast<int32_t>(R + 0.5);
    std::vector<float> weight(static_cast<size_t>(2 * half + 1));
    for (int32_t d = -half; d <= half; ++d)
        weight[static_cast<size_t>(d + half)] = std::fabs(d) <= R ? static_cast<float>(1.0 - std::fabs(d) / R) : 0.0f;
    auto w = [&](int64_t d) -> double {
        if (d < -half || d > half || std::fabs(static_cast<double>(d)) > R) return 0.0;
        return weight[static_cast<size_t>(d + half)];
    };
    auto p = [&](int32_t i) { return static_cast<int64_t>(beats0_.Entry(i).position); };

    double salienceSum = 0.0;
    for (int32_t i = 0; i < n; ++i) salienceSum += beats0_.Entry(i).value3;
    // Only beats with at least 99% of the mean value3 count as targets, so weak beats do not steer
    // the tempo.
    const double theta = 0.99 * (salienceSum / n);

    auto score = [&](int32_t lag) {
        double s = 0.0;
        for (int32_t i = 1; i < n; ++i) {
            const int64_t t = p(i) + lag;
            const int32_t j = NearestEarlier(beats0_, static_cast<double>(t));
            if (beats0_.Entry(j).value3 >= theta && std::fabs(static_cast<double>(t - p(j))) <= R) s += w(t - p(j));
        }
        return s;
    };

    // Lag of 32 tatums, refined by a shrinking three-point search.
    const double L = 60.0 / t0 * fs * 0.5 * 32.0;
    // At 120 BPM and 44.1 kHz, L is 352,800 frames, and the search covers 1% to either side, about
    // 349,272 to 356,328.
    int32_t lo = static_cast<int32_t>(0.99 * L), hi = static_cast<int32_t>(1.01 * L);
    int32_t mid = (lo + hi) / 2;
    double sLo = score(lo), sMid = score(mid), sHi = score(hi);
    int32_t step = mid - lo;
    while (true) {
        // Shrinks to about three quarters, 3528 to 2646, and reaches 2 in the end, which
        // guarantees that the loop stops.
        step = static_cast<int32_t>(std::floor(step * 0.75 + 0.5) + 0.1);
        if (sMid > sLo && sMid > sHi) {
            lo = mid - step;
            hi = mid + step;
            sLo = score(lo);
            sHi = score(hi);
        } else {
            if (sLo > sMid && sLo > sHi) {
                hi = mid;
                mid = (mid + lo) / 2;
                sHi = sMid;
                sMid = score(mid);
            }
            // Cannot follow the branch above in the same pass: sHi then holds the old sMid, which
            // was below sLo.
            if (sHi > sMid && sHi > sLo) {
                lo = mid;
                mid = (mid + hi) / 2;
                sLo = sMid;
                sMid = score(mid);
            }
        }
        if (std::abs(lo - mid) <= 2 || step <= 2) break;
    }
    // 352,800 / 32 = 11,025 frames per tatum. The factor 0.5 below turns tatums into beats, giving
    // 120 BPM again.
    const double P = mid / 32.0;
    if (!(P > 0.0)) return;
    gridTempo_ = static_cast<float>(60.0 / P * fs * 0.5);

    // Phase of the grid against the beats around the downbeat.
    const double D = bestBar_.downbeatLocation;
    int32_t k0 = 0;  // nearest D; on equal distance the later beat
    for (int32_t i = 1; i < n; ++i) {
        if (std::fabs(p(i) - D) <= std::fabs(p(k0) - D)) k0 = i;
        else break;
    }
    // Difference between the downbeat's index in the list and its index on an even grid. With D =
    // 44,100 and P = 11,025 the grid says 4; if the beat found is number 5, grid point i is
    // compared with beat i + 1.
    const int32_t offset = k0 - static_cast<int32_t>(D / P);
    double phase = mid;
    double bestScore = 0.0;
    for (int32_t phi = 0; phi < P + 1.0; ++phi) {
        double s = 0.0;
        for (int32_t i = 1; i < n; ++i) {
            const int32_t idx = std::clamp(i + offset, 0, n - 1);
            const int64_t e = static_cast<int64_t>(std::floor(p(idx) - (i * P + phi) + 0.5));
            if (std::fabs(static_cast<double>(e)) <= R) s += w(e);
        }
        if (s > bestScore) {
            bestScore = s;
            phase = phi;
        }
    }
    // Wraps the phase into one tatum from the stream's start: with P = 11,025, phase 500 stays 500
    // and phase 11,026 becomes 1.
    double start = phase - 2.0 * P;
    while (start < 0.0) start += P;
    start = std::floor(start + 0.5);
    const int32_t last = beats0_.GetLastPosition();
    for (int64_t m = 0;; ++m) {
        // Each point is computed from m instead of by adding P repeatedly, so rounding errors do
        // not build up over a long song.
        const double point = std::floor(static_cast<double>(m) * P + start + 0.5);
        if (point > INT32_MAX) break;
        beats1_.AppendEntry(static_cast<int32_t>(point), 1.0f, gridTempo_, 1.0f);
        // Checked after appending, so the grid reaches or passes the last tracked beat.
        if (point >= last) break;
    }
}

// ------------------------------------------------------------ queries

int32_t CAtempo3::GetNumBeats(int32_t tempoMode) { return ready_ ? List(tempoMode).GetCount() : 0; }

float CAtempo3::GetOverallTempo(int32_t tempoMode) {
    if (tempoMode == 1) return gridTempo_;
    const int32_t n = beats0_.GetCount();
    if (n <= 0) return 0.0f;
    float lo = 500.0f, hi = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
        const float t = beats0_.Entry(i).value2;
        if (!std::isfinite(t)) continue;
        lo = std::min(lo, t);
        hi = std::max(hi, t);
    }
    // True only when no entry had a finite tempo.
    if (hi < lo) return 0.0f;
    // Bins are 10 BPM wide and centred on lo, lo + 10 and so on. Tempi 118, 120, 121 and 160 make
    // 5 bins; the first holds three of them, and averaging from 113 to 133 gives about 119.7.
    const int32_t bins = std::max(1, static_cast<int32_t>((hi - lo) / 10.0f + 1.5f));
    std::vector<int32_t> hist(static_cast<size_t>(bins), 0);
    for (int32_t i = 0; i < n; ++i) {
        const float t = beats0_.Entry(i).value2;
        if (!std::isfinite(t)) continue;
        const int32_t b = std::clamp(static_cast<int32_t>((t - lo) / 10.0f + 0.5f), 0, bins - 1);
        ++hist[static_cast<size_t>(b)];
    }
    // On equal counts the first, slower bin wins.
    const int32_t bin = static_cast<int32_t>(std::max_element(hist.begin(), hist.end()) - hist.begin());
    const float lower = lo + 10.0f * static_cast<float>(bin) - 5.0f;
    double sum = 0.0;
    int32_t count = 0;
    for (int32_t i = 0; i < n; ++i) {
        const float t = beats0_.Entry(i).value2;
        if (t >= lower && t <= lower + 20.0f) {
            sum += t;
            ++count;
        }
    }
    return count > 0 ? static_cast<float>(sum / count) : 0.0f;
}

int32_t CAtempo3::NearestStrict(const CBeatMarks& list, int32_t from, int32_t x, int64_t startDistance) const {
    // Walks on from `from` while the distance strictly shrinks; answers the
    // index before `from` when no entry beats startDistance.
    int32_t best = from - 1;
    int64_t bestDistance = startDistance;
    for (int32_t j = from; j < list.GetCount(); ++j) {
        // Widened to 64 bits so that distant positions cannot overflow the difference.
        const int64_t d = std::llabs(static_cast<int64_t>(list.Entry(j).position) - x);
        if (d < bestDistance) {
            best = j;
            bestDistance = d;
        } else {
            break;
        }
    }
    return best;
}

int32_t CAtempo3::GetBeatsPerBar(int32_t tempoMode) {
    if (!ready_) return -1;
    const CBeatMarks& list = List(tempoMode);
    if (list.GetCount() <= 0) return 0;
    const BarOfTatums& bar = bars_[tempoMode == 1 ? 1 : 0];
    // The bar chosen from onset features after tracking takes precedence; what follows is the
    // fallback when it found none.
    if (bar.tatums > 0) {
        beatsPerBarScratch_ = bar.tatums;
        return bar.tatums;
    }
    const int32_t i0 = NearestStrict(list, 0, bestBar_.downbeatLocation, INT64_MAX);
    const int64_t target = static_cast<int64_t>(list.Entry(i0).position) + bestBar_.barLength;
    // Starting from the bar length as distance, no entry nearer than that leaves i1 at i0, and the
    // count becomes 0, no bar.
    const int32_t i1 = NearestStrict(list, i0 + 1, static_cast<int32_t>(std::clamp<int64_t>(target, INT32_MIN, INT32_MAX)),
                                     std::llabs(static_cast<int64_t>(bestBar_.barLength)));
    int32_t b = ReduceTatumsPerBar(std::max(0, i1 - i0));
    if (b == 0) return 0;
    // A compound meter is tracked at its dotted beat, two tatums of three
    // eighths each: 8 tatums are then two bars of 6/8.
    if (b % 4 == 0 && b >= 8 && BeatsDivideInThree(list, i0, *onsets_, fs_)) b /= 2;
    beatsPerBarScratch_ = b;
    return b;
}

int32_t CAtempo3::GetFirstDownbeat(int32_t beatsPerBar, int32_t tempoMode) {
    if (!ready_) return -1;
    if (beatsPerBar == 0) {
        beatsPerBar = GetBeatsPerBar(tempoMode);
        if (beatsPerBar == 0) return 0;
    }
    if (beatsPerBar < 0) return -1;
    const CBeatMarks& list = List(tempoMode);
    if (list.GetCount() <= 0) return 0;
    const BarOfTatums& bar = bars_[tempoMode == 1 ? 1 : 0];
    // Used only when the caller's bar length is the chosen one, since its downbeat index has no
    // meaning for another length.
    if (bar.tatums > 0 && bar.tatums == beatsPerBar) return bar.firstDownbeat % beatsPerBar;
    const int32_t i0 = NearestStrict(list, 0, bestBar_.downbeatLocation, INT64_MAX);
    // With the downbeat at index 10 and 8 tatums a bar, the first bar starts at index 2.
    return i0 % beatsPerBar;
}

int32_t CAtempo3::GetBeat(stBeatInfo* beat, int32_t index, int32_t tempoMode) {
    const CBeatMarks& list = List(tempoMode);
    // GetNumBeats answers 0 until ready_ is set, so every index is refused before then.
    if (!beat || index < 0 || index >= GetNumBeats(tempoMode)) return kErrInvalidArgument;
    const stBeatInfoEntry& e = list.Entry(index);
    *beat = {e.position, e.value2, e.value3};
    return kOk;
}
