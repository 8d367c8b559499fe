// Computing the song's constant-Q spectrogram into a Spectrogram, on the
// faster of two paths: the OpenCL plan (VELKConstantQPlan, a direct kernel
// per frame and bin) on a GPU, or the multirate CPU path
// (MultirateConstantQ), which computes the same bins, windows and scaling.
//
// Automatic choice: with no OpenCL GPU device (no platform at all, only a CPU
// device, whose direct kernel always loses to the CPU path), or when the
// program fails to build, the CPU path runs. With a GPU the first block is
// computed both ways and the faster path (by throughput: the CPU path runs
// on every processor) computes the rest. One log line says which path runs
// and why.
//
// Threads: runs on the caller's thread (the analysis processing queue), which
// is the spectrogram's writer: blocks of 512 rows are inserted in row order
// as they are finished, each announcing its segment on the main queue. The
// CPU path computes blocks on `threads` blocks of the global dispatch queue
// meanwhile; the call returns when every row is in and no block runs.
#pragma once

#include "analysis/Spectrogram.h"
#include "platform/math/RealVector.h"

#include <cstddef>
#include <functional>
#include <string>

namespace orvo::analysis {

enum class ConstantQPath { cpu, openCL };

enum class ConstantQPathPreference {
    automatic, // the faster one (above)
    cpu,       // the multirate CPU path
    openCL,    // OpenCL on any device (GPU first, else CPU device); the CPU path when none works
    timed,     // as automatic, but a CPU device is timed against the CPU path too
};

struct SpectrogramCalculationOptions {
    ConstantQPathPreference path = ConstantQPathPreference::automatic;
    std::size_t threads = 0; // CPU path blocks at once; 0: the processor count
};

struct SpectrogramCalculationResult {
    ConstantQPath path = ConstantQPath::cpu;
    std::string logLine; // the line logged
};

// Sizes `spectrogram` (which has no matrix yet) to floor(length / skip) rows
// and fills it from `input` (samples at spectrogram.sampleRate()), bins from
// fmin (the frequency of the start note) to fmax (that of the end note) at
// spectrogram.binsPerNote() x 12 bins per octave. Preconditions: the bin count
// this gives equals spectrogram.frequencyBinCount(); the input length fits
// 32 bits. `isCancelled` (optional, asked between blocks from any thread):
// once it answers true no further block is computed or inserted and the call
// returns with the spectrogram incomplete, so it never counts as complete.
SpectrogramCalculationResult calculateSpectrogram(Spectrogram& spectrogram, const VELKRealVector::Pointer& input,
                                                  float minFrequency, float maxFrequency,
                                                  const SpectrogramCalculationOptions& options = {},
                                                  const std::function<bool()>& isCancelled = {});

} // namespace orvo::analysis
