// The constant-Q transform on the CPU, fast: the same bins, windows and
// scaling as the direct kernel (ConstantQGeometry.h), computed octave by
// octave on a decimated signal with sparse spectral kernels.
//
// Each bin goes to the deepest octave o (decimation by 2^o, at most the
// power of two in skip) where its frequency stays below 0.375 of that
// octave's rate. The signal is halved in rate octave by octave with a
// linear-phase half-band filter (Kaiser window, passband flat to 0.2 and stop
// band from 0.3 of the rate, about -100 dB), centred so that decimated sample
// p stands for input sample 2^o p. A bin's kernel is its direct window
// sampled on its octave's grid (times 2^o), moved to the frequency domain
// once; its spectral values below kMultirateKernelThreshold of its peak are
// dropped, leaving a short band. Per frame and octave the transform takes one
// FFT of the octave's samples around the frame centre and one band product
// per bin.
//
// Threads: a transform is immutable once made and shared by any number of
// threads; a DecimatedSignal is immutable once made; each thread computing
// frames uses its own MultirateConstantQ::WorkingSet.
#pragma once

#include "analysis/ConstantQGeometry.h"
#include "platform/accelerate/RealFFT.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace orvo::analysis {

// Relative magnitude below which spectral kernel values are dropped.
inline constexpr float kMultirateKernelThreshold = 3e-3f;

class MultirateConstantQ {
public:
    // The input at every octave's rate: octave 0 is the input itself (not
    // copied: it must outlive the signal), octave o > 0 its decimation by 2^o,
    // including the filter's response before sample 0 and after the end.
    // samples(o)[p] for p in [first(o), last(o)) is decimated sample p, which
    // stands for input sample 2^o p; outside that range the signal is 0.
    class DecimatedSignal {
    public:
        std::size_t octaveCount() const { return octaves_.size(); }
        const float* samples(std::size_t octave) const {
            return octave == 0 ? input_ : octaves_[octave].values.data() + octaves_[octave].before;
        }
        int64_t first(std::size_t octave) const { return octave == 0 ? 0 : -int64_t(octaves_[octave].before); }
        int64_t last(std::size_t octave) const {
            return octave == 0 ? int64_t(inputLength_)
                               : int64_t(octaves_[octave].values.size()) - int64_t(octaves_[octave].before);
        }

    private:
        friend class MultirateConstantQ;
        struct Octave {
            std::vector<float> values;
            std::size_t before = 0; // values before sample 0
        };
        const float* input_ = nullptr;
        std::size_t inputLength_ = 0;
        std::vector<Octave> octaves_;
    };

    // The scratch of one thread: FFT, frame buffer, spectrum.
    class WorkingSet {
    public:
        explicit WorkingSet(std::size_t fftSize);

    private:
        friend class MultirateConstantQ;
        accelerate::RealFFT fft_;
        std::vector<float> frame_, real_, imaginary_;
    };

    explicit MultirateConstantQ(const ConstantQGeometry& geometry);

    const ConstantQGeometry& geometry() const { return geometry_; }
    std::size_t octaveCount() const { return octaves_.size(); }
    std::size_t fftSize() const { return fftSize_; }
    // The octave bin k is computed in.
    std::size_t octaveOfBin(int bin) const { return binOctave_[std::size_t(bin)]; }
    // Total length of all kept spectral bands (the per-frame product cost).
    std::size_t bandValueCount() const;

    // Input samples that frames 0 ... frames - 1 depend on: a signal
    // decimated from that many leading samples (or more) gives those frames
    // the same values, bit for bit, as one decimated from the whole input.
    std::size_t inputNeededFor(uint64_t frames) const;
    // Decimates `length` input samples for every octave of this transform.
    DecimatedSignal decimate(const float* input, std::size_t length) const;
    // `frames` x K magnitudes, frame-major, of frames firstFrame ... (frame f
    // centred on input sample f x skip + skip / 2), into `output`. Allocates
    // nothing.
    void transform(const DecimatedSignal& signal, uint64_t firstFrame, uint64_t frames, float* output,
                   WorkingSet& workingSet) const;

    // The half-band decimation filter's taps (odd count, centred).
    static const std::vector<float>& halfBandFilter();

private:
    struct Band {
        int bin = 0;
        std::size_t start = 0; // first FFT bin
        std::vector<float> real, imaginary; // the kept spectral values
        float scale = 0.0f;
    };
    struct Octave {
        std::vector<Band> bands;
        int64_t centreOffset = 0; // input samples from the decimated grid point to the frame centre
    };

    ConstantQGeometry geometry_;
    std::size_t fftSize_ = 0;
    std::vector<Octave> octaves_;
    std::vector<std::size_t> binOctave_;
};

} // namespace orvo::analysis
