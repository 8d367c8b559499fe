#pragma once
// Onset detector of the beat engine: finds note onsets (frame and strength)
// in a stream of audio. Mono mix, short-time spectra of N = 2048 (4096 above
// 48 kHz) samples every 256 samples, spectral flux per band smoothed by a FIR
// filter and compared with its running mean, adaptive peak picking; accepted
// peaks are placed on the sample where the waveform's hop peak rose the most;
// at the end, onsets closer than 50 ms are merged (mode 0). It also counts
// the onsets at which the sound gets plainly louder (rising onsets): the
// beating of steady partials makes flux peaks but no sound that starts.
//
// Life cycle: CreateInstance -> Process (any number of blocks of any size)
// -> Finish (once) -> read the onset list -> DestroyInstance. Reset returns
// to the created state without clearing the list. All buffers are allocated
// at creation; Process and Finish allocate nothing except the onset list
// growing by one entry per onset beyond its 8192 preallocated entries. One
// thread at a time; no locks, no global mutable state.

#include <cstdint>
#include <memory>

#include "engines/beat/BeatMarks.h"

namespace ostrel {
class CFft;
}

namespace ostOnsetTracking {

// Direct-form FIR filter; coefficients copied at creation, state zeroed.
class CFIRFilter {
public:
    static CFIRFilter* Create(const float* coefficients, int32_t taps);  // nullptr for taps < 1 or no coefficients
    ~CFIRFilter();
    // For each sample: shift the state by one, put the sample first, output
    // the dot product of state and coefficients. in and out may be the same.
    void Process(const float* in, float* out, int32_t n);
    void Process(float* inOut, int32_t n) { Process(inOut, inOut, n); }
    float ProcessSample(float x);
    void Reset();
    int32_t Taps() const { return taps_; }

private:
    CFIRFilter() = default;
    int32_t taps_ = 0;
    float* coefficients_ = nullptr;
    float* state_ = nullptr;
};

}  // namespace ostOnsetTracking

class COnsetTracking {
public:
    // Full form. fs <= 11,024: 5000004; channels <= 0: 5000005; a band layout
    // that cannot be used (more than 10 bands, missing or non-ascending edges)
    // or short memory: 1000001. A band count of 0 or 1 is one band over all
    // bins (automatic band placement is not offered). Interval 0 = 6000 ms.
    static int32_t CreateInstance(COnsetTracking** instance, int32_t fs, int32_t channels, int32_t mode,
                                  int32_t bandCount, const int32_t* bandEdgesHz, int32_t intervalMs);
    // Short form: 5000003 when fs < 11,025.0 or channels <= 0; otherwise the
    // full form with int(fs + 0.1), mode 0, one band, default interval.
    static int32_t CreateInstance(COnsetTracking** instance, int32_t channels, float fs);
    static int32_t DestroyInstance(COnsetTracking** instance);
    static int32_t GetVersion(int32_t index);
    static const char* GetBuildDate();

    virtual ~COnsetTracking() = default;

    // Channel pointers are non-interleaved, one per channel (a null channel
    // counts as silence); blocks of any size are split internally.
    virtual int32_t Process(float* const* channels, int32_t frames) { (void)channels; (void)frames; return 0; }
    virtual int32_t Finish() { return 0; }
    virtual int32_t Reset() { return 0; }

    stBeatInfoEntry* GetOnsets();
    int32_t GetNumOnsets() const { return onsets_.GetCount(); }
    int32_t GetOnsetPosition(int32_t i) const { return onsets_.GetPosition(i); }
    float GetOnsetStrength(int32_t i) const { return onsets_.GetValue(i); }
    int32_t AddOnset(int32_t position, float strength) { return onsets_.Append(position, strength); }
    int32_t ClearOnsets() { return onsets_.Clear(); }
    COnsetMarks* OnsetList() { return &onsets_; }
    // Onsets (at least 50 ms apart) whose frame power from their hop on is
    // at least twice that of the frame ending a hop before them, counted
    // since creation or the last Reset.
    int32_t GetNumRisingOnsets() const { return risingOnsets_; }

protected:
    COnsetTracking() = default;
    COnsetMarks onsets_;
    int32_t risingOnsets_ = 0;
};

// The detector. Fixed settings for a sample rate are public for tests.
class COnsetTrackingIntern : public COnsetTracking {
public:
    struct Settings {
        int32_t frameLength;      // N
        int32_t hop;              // 256
        int32_t binWidth;         // fs / N
        int32_t firTaps;          // M
        int32_t meanLength;       // L
        int32_t centre;           // C
        int32_t minOnsetDistance; // fs / 20
        int32_t peakWindow;       // H
        int32_t retrigger;        // T
        int32_t statisticsInterval;  // samples
    };
    static Settings SettingsFor(int32_t fs, int32_t intervalMs = 0);

    ~COnsetTrackingIntern() override;
    int32_t Process(float* const* channels, int32_t frames) override;
    int32_t Finish() override;
    int32_t Reset() override;

    const Settings& GetSettings() const { return s_; }
    int32_t FramesAnalysed() const { return frameCounter_; }
    // The re-trigger taper value for a distance of d hops (d <= 0 reads as 1).
    float TaperAt(int32_t d) const;

private:
    friend class COnsetTracking;
    COnsetTrackingIntern() = default;
    static constexpr int32_t kMaxBlock = 32768;
    static constexpr int32_t kMaxBands = 10;

    struct Band {
        int32_t lo = 0, hi = 0;  // bins lo .. hi inclusive
        ostOnsetTracking::CFIRFilter* fir = nullptr;
        float* history = nullptr;  // L values, oldest first
        float mean = 0.0f;
        float lastMin = 0.0f;
        float lastStrength = 0.0f;
        int32_t lastHop = 0;
        float lastFlux = 0.0f;
        float acceptedSum = 0.0f, rejectedSum = 0.0f;
        int32_t acceptedCount = 0, rejectedCount = 0;
    };

    bool Build(int32_t fs, int32_t channels, int32_t mode, int32_t bandCount, const int32_t* edgesHz,
               int32_t intervalMs);
    void ClearState();
    void AppendBlock(float* const* channels, int32_t frames);
    void AnalyseFrames();
    void AnalyseFrame();
    float PickPeak(Band& band);
    void CountIfRising(int32_t position);
    void MergeClose();

    Settings s_{};
    int32_t fs_ = 0, channels_ = 0, mode_ = 0, bandCount_ = 1;
    std::unique_ptr<ostrel::CFft> fft_;
    float* input_ = nullptr;   // N + 32768 samples
    int32_t fill_ = 0;
    float* frame_ = nullptr;   // N (packed spectrum after the FFT)
    float* old_ = nullptr;     // magnitudes two frames ago
    float* prev_ = nullptr;    // previous
    float* cur_ = nullptr;     // current
    float* peaks_ = nullptr;   // hop peaks, H + C, oldest first
    int32_t* peakPos_ = nullptr;
    float* taper_ = nullptr;   // T values
    float* zeros_ = nullptr;   // N + 256 zero samples for Finish
    double* framePower_ = nullptr;  // mean power of the last powerFrames_ frames, by frame number
    int32_t powerFrames_ = 0;
    int32_t lastRisingPos_ = 0;
    Band bands_[kMaxBands];
    int32_t frameCounter_ = 0;
    int32_t statsCounter_ = 0;
    int32_t candidatePos_ = 0;
    float candidateLoudness_ = 0.0f;
    float lastOnsetLoudness_ = 1.0f;
};
