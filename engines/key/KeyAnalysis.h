#pragma once
// Key analysis: turns the key engine's mono 8192 Hz signal, one block of 4096
// samples at a time, into a 12-value pitch-class profile (index 0 = A) and
// keeps a running estimate of the song's tuning frequency (A4).
//
//  - A bank of 72 narrow resonators (a lower, centre and upper one around each
//    semitone from A3 to G#5) tells every 256 samples whether the music sits
//    above or below the current tuning; the estimate moves towards it by at
//    most 0.0256 % per 256 samples (about 14 cents a second).
//  - A Hann-windowed 8192-point spectrum over the previous and the current
//    block (1 Hz bins), compressed logarithmically, is folded onto 48
//    semitones from A2 to G#6 placed at the current tuning. Beside the
//    profile of all four octaves, the song keeps the one of the three above
//    the lowest (A3 up), clear of the drums' pitched bodies and the bass,
//    and, for each root, the pitch classes that sound beside a major and
//    beside a minor triad on it (the block profiles weighed by how plainly
//    the triad sounds in them): what colours the chord on a key's tonic;
//    and, for each tonic, the pitch classes of the music that follows a
//    dominant seventh chord leading to it (the first spectrum that shares no
//    samples with the chord's), less what the fifth partials of the notes
//    sounding there explain: where the dominant resolves.
// The tuning estimate is kept between kMinTuning and kMaxTuning so that every
// semitone window stays inside the spectrum. Two guards help the tracker:
//  - after the song's opening (kSeedBlocks spectra), the peaks of its spectra
//    give an estimate of the tuning (their distance in cents from the
//    semitones, by the most common one); when that lies plainly apart from
//    the tracker, the tracker starts again from it, with its first step;
//  - sub-blocks far quieter than the loudest so far (a song's tail) do not
//    move the tracker.
//
// Everything is allocated at creation; ProcessBlock allocates nothing. One
// thread at a time (the key engine's).

#include <cstdint>
#include <memory>

namespace ostrel {
class CFft;

// Two-pole resonator y[n] = a1 y[n-1] + a2 y[n-2] + g x[n]. New coefficients
// go to a pending set and are adopted at the start of the next sub-block; the
// two outputs of state are kept.
class CResonantFilter {
public:
    explicit CResonantFilter(int32_t sampleRate) : sampleRate_(sampleRate) {}
    virtual ~CResonantFilter() = default;
    // Designs a resonator at frequency Hz with pole radius r and unit gain at
    // its own frequency; the values go to the pending set.
    void SetPending(float frequency, float r);
    void AdoptPending();
    float ProcessSample(float x) {
        const float y = a1_ * y1_ + a2_ * y2_ + g_ * x;
        y2_ = y1_;
        y1_ = y;
        return y;
    }
    float A1() const { return a1_; }
    float A2() const { return a2_; }
    float Gain() const { return g_; }
    // The two outputs of state, for running several resonators side by side.
    float Y1() const { return y1_; }
    float Y2() const { return y2_; }
    void SetState(float y1, float y2) {
        y1_ = y1;
        y2_ = y2;
    }

private:
    int32_t pending_ = 0;
    float a1_ = 0.0f, a2_ = 0.0f, g_ = 0.0f;
    float pa1_ = 0.0f, pa2_ = 0.0f, pg_ = 0.0f;
    float y1_ = 0.0f, y2_ = 0.0f;
    int32_t sampleRate_;
};
}  // namespace ostrel

// Envelope follower over the absolute resonator output: e <- 0.95 e + 0.05 |x|.
class CAverage {
public:
    virtual ~CAverage() = default;
    float Process(float x) {
        envelope_ = kCoefficient * envelope_ + (1.0f - kCoefficient) * (x < 0.0f ? -x : x);
        return envelope_;
    }
    float Value() const { return envelope_; }
    void SetValue(float envelope) { envelope_ = envelope; }
    static constexpr float Coefficient() { return kCoefficient; }

private:
    static constexpr float kCoefficient = 0.95f;
    float envelope_ = 0.0f;
};

namespace ostKeyScan {

// Fixed-length history per row with a windowed average and a running mean of
// everything pushed. Type 0: rectangular weights; type 1: triangular,
// w[i] = w[L-1-i] = 2 min(i, L-1-i) (both ends 0), divided by their sum (a
// triangular window of length 1 or 2, whose weights are all 0, falls back to
// rectangular).
class CMovingAverage {
public:
    enum WindowType : int32_t { kRectangular = 0, kTriangular = 1 };
    // 0; 5000003 for length or rows below 1 or an unknown type; 1000001 when
    // memory is short.
    static int32_t Create(CMovingAverage** out, int32_t length, int32_t rows, int32_t type);
    static int32_t Destroy(CMovingAverage** instance);
    virtual ~CMovingAverage();

    // Shifts every row one place towards its start, appends values[r] and
    // updates the running means.
    void Push(const float* values);
    void GetWindowedAverage(float* out) const;  // out[r] = sum_j w[j] history[r][j]
    void GetRunningMean(float* out) const;
    int32_t Length() const { return length_; }
    int32_t Rows() const { return rows_; }
    int32_t Count() const { return count_; }
    const float* Weights() const { return weights_; }

private:
    CMovingAverage() = default;
    int32_t length_ = 0;
    int32_t rows_ = 0;
    int32_t count_ = 0;
    float* weights_ = nullptr;  // [length]
    float* mean_ = nullptr;     // [rows]
    float* history_ = nullptr;  // [rows][length]
    int32_t type_ = 0;
};

// Resonator bank, envelope followers and the tuning tracker.
class CKeyAnalysisIf {
public:
    static constexpr float kMinTuning = 220.0f;  // Hz: the estimate is kept within one
    static constexpr float kMaxTuning = 880.0f;  // octave of 440 Hz either way

    virtual ~CKeyAnalysisIf();
    // Processes one block; writes the profile (the mean of the last 15 block
    // profiles) and returns the current tuning frequency.
    virtual float ProcessBlock(const float* block, int32_t length, float* profileOut) = 0;
    // The mean of all block profiles so far, divided by its sum unless 0.
    virtual int32_t GetSongProfile(float* profileOut) = 0;
    // The same for the block profiles of the octaves above the lowest.
    virtual int32_t GetSongUpperProfile(float* profileOut) = 0;
    // The song's pitch classes beside the triad on `root` (0 = A; minor 0 for
    // the major triad, 1 for the minor one): the mean of the block profiles,
    // each weighed by its triad's weakest tone (root, third, fifth), divided
    // by its sum (12 values, index 0 = A). Returns that weight per block of
    // the song (0 and a profile of zeros when the triad never sounded).
    virtual float GetSongTriadCompanions(int32_t root, int32_t minor, float* profileOut) = 0;
    // The song's pitch classes after the dominant seventh chord of `tonic`
    // (0 = A; the chord on the fifth above it with its major third and
    // flat seventh): the block profiles two blocks after each block, weighed
    // by how plainly that chord sounds in it (its weakest tone of root,
    // third and seventh), divided by its sum (12 values, index 0 = A; all 0
    // when the chord never sounded). Each pitch class counts only beyond
    // half the lesser of the note a major third below it and that note's
    // fifth: what that note's fifth partial sounds.
    virtual void GetSongResolution(int32_t tonic, float* profileOut) = 0;
    virtual void UpdateSemitoneBins() = 0;

    float Tuning() const { return tuning_; }
    float TuningStep() const { return step_; }
    float LastDirection() const { return lastDirection_; }
    int32_t SubBlockLength() const { return subBlockLength_; }
    const float* Levels() const { return levels_; }
    const ostrel::CResonantFilter* Resonator(int32_t j) const { return resonators_[j]; }

protected:
    CKeyAnalysisIf() = default;
    bool BuildBase(int32_t sampleRate, int32_t blockLength, int32_t octaves, float tuning);
    void SetResonatorCoefficients();
    // The tracker's first step: sub-block length x 1e-6 / 128 (2e-6).
    float InitialStep() const { return static_cast<float>(subBlockLength_) * 1e-6f / 128.0f; }
    // Runs one sub-block through the bank and moves the tuning; answers
    // whether the tuning changed.
    bool ProcessSubBlock(const float* x, int32_t n);

    static constexpr int32_t kGroups = 24;
    static constexpr int32_t kResonators = 3 * kGroups;

    CAverage* followers_[kResonators] = {};
    ostrel::CResonantFilter* resonators_[kResonators] = {};
    float* levels_ = nullptr;
    int32_t semitoneCount_ = 0;
    int32_t resonatorCount_ = kResonators;
    int32_t sampleRate_ = 0;
    int32_t blockLength_ = 0;
    int32_t subBlockLength_ = 0;
    float tuning_ = 440.0f;
    float step_ = 0.0f;
    float lastDirection_ = 0.0f;
    float loudestTotal_ = 0.0f;  // the largest sum of the levels so far
};

class CKeyAnalysisV2 : public CKeyAnalysisIf {
public:
    // 5000003 when 110 x 2^octaves exceeds half the sample rate (or the numbers
    // are not usable); 1000001 when memory is short. The initial tuning is
    // kept within kMinTuning ... kMaxTuning.
    static int32_t Create(CKeyAnalysisIf** out, int32_t sampleRate, int32_t blockLength, int32_t octaves,
                          float initialTuning);
    static int32_t Destroy(CKeyAnalysisIf** instance);
    ~CKeyAnalysisV2() override;

    float ProcessBlock(const float* block, int32_t length, float* profileOut) override;
    int32_t GetSongProfile(float* profileOut) override;
    int32_t GetSongUpperProfile(float* profileOut) override;
    float GetSongTriadCompanions(int32_t root, int32_t minor, float* profileOut) override;
    void GetSongResolution(int32_t tonic, float* profileOut) override;
    void UpdateSemitoneBins() override;

    // The block profile of the latest ProcessBlock call (before averaging).
    const float* LastBlockProfile() const { return blockProfile_; }
    const float* SemitonePositions() const { return semitonePositions_; }
    int32_t SpectrumLength() const { return blockLength_; }

    // Whether the tracker was moved to the opening's spectral estimate.
    bool TuningSeeded() const { return seed_ == Seed::kMoved; }

    static constexpr int32_t kSeedBlocks = 8;       // spectra that make the opening (4 s)
    static constexpr int32_t kSeedLastBlock = 60;   // no estimate after 30 s of spectra

private:
    CKeyAnalysisV2() = default;
    // Folds the semitones of all octaves into profile and those above the
    // lowest octave into upper, both divided by the sum of profile.
    void FoldSpectrum(float* spectrum, float* profile, float* upper) const;
    // Adds the peaks of a log spectrum to the tuning histogram; once the
    // opening is in, tries SeedTuning.
    void CollectTuningPeaks(const float* spectrum);
    // Answers whether the histogram is clear enough to decide; moves the
    // tracker when its estimate lies plainly apart.
    bool SeedTuning();
    // Adds a block profile (all 0 for a silent block) to the triad
    // companions and the resolutions.
    void AddChordContext(const float* profile);

    enum class Seed { kCollecting, kKept, kMoved };
    float peakCents_[100] = {};  // peak weight by cents from the semitones of 440 Hz, -50 ... 49
    int32_t seedBlocks_ = 0;     // spectra collected
    Seed seed_ = Seed::kCollecting;

    float* spectrum_ = nullptr;           // [2 x input block]: previous | current block
    float* scratch_ = nullptr;            // [spectrum length]
    float* semitonePositions_ = nullptr;  // [semitone count]
    float blockProfile_[12] = {};
    float upperSum_[12] = {};  // sum of the block profiles above the lowest octave
    // [mode][root]: sum of the triad weights, and of the block profiles weighed by them.
    float triadWeight_[2][12] = {};
    float triadCompanions_[2][12][12] = {};
    int32_t soundingBlocks_ = 0;  // blocks whose profile is not all 0
    // Dominant seventh weights by tonic led to, of the last two blocks
    // (row 0 the older), and the profiles that followed them, by tonic.
    float dominantWeight_[2][12] = {};
    float resolution_[12][12] = {};
    CMovingAverage* profileAverage_ = nullptr;
    std::unique_ptr<ostrel::CFft> fft_;
};

}  // namespace ostKeyScan
