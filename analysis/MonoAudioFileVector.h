// A whole audio file as one mono vector at a chosen sample rate: the song as
// the spectrogram reads it.
//
// The file is rendered offline through a small unit graph (platform/audio/graph):
// a matrix mixer sums every file channel into one, a peak limiter raises the
// sum by 6 dB and keeps it at or below full scale, and a generic output unit
// delivers it at the file's rate. Each rendered slice then goes to the
// requested rate through the engine kit's windowed-sinc converter
// (CResampleFloat; for a whole ratio such as 44.1 kHz to 11,025 Hz its kernel
// as a faster decimator, for other ratios after halvings while the rate stays
// four times the requested one), straight into one vector sized up front,
// ceil(ratio x frameCount) values, ratio = requested rate / file rate (single
// precision). When the file runs dry, silence flushes the filters' delayed
// tails; values past the song's converted end stay 0.
//
// Threads: the graph is pulled on the caller's thread (its input callback
// runs inside each pull on that same thread); with more than one processor
// the conversion runs on a serial queue of its own beside it (the same values
// bit for bit), and the call returns once it is done. Not for a real-time
// thread: it decodes, allocates and does I/O. The file is read from frame 0
// and is used by nothing else meanwhile.
#pragma once

#include "audio/VELKExtendedAudioFile.h"
#include "platform/foundation/Error.h"
#include "platform/math/RealVector.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace orvo::analysis {

// The state the graph's input callback shares with the read.
struct VELKAudioFileReaderContext {
    bool readingCompleted = false; // set when a file read delivered 0 frames
    std::shared_ptr<VELKExtendedAudioFile> audioFile;
    int64_t currentFrame = 0;      // next file frame to read
};

// Limiter pre-gain of the read, in dB.
inline constexpr float kMonoVectorPreGainDecibels = 6.0f;
// Length setting of the windowed-sinc converter that takes the rendered
// mono signal to the requested rate (engines/foundation/ResampleFloat.h).
inline constexpr int32_t kMonoVectorConverterSetting = 8;
// Rendered slices waiting for conversion at most (when it runs beside the
// rendering).
inline constexpr long kMonoVectorSlicesInFlight = 64;

// The slice limit of the mixer and the limiter for an output slice of
// `numFrames` at `ratio`: (integer part of max(1 / ratio, 1) x numFrames, in
// double precision) + 16, rounded down to a multiple of 16, so the output
// unit's converter can pull a whole output slice when the rate goes down.
uint32_t mixerMaximumFramesPerSlice(float ratio, uint32_t numFrames);

// realVectorWithContentsOfAudioFile:withSampleRate:error: — the open file's
// mono vector at `sampleRate` Hz (> 0), or null with *error (a graph, format
// or render failure; "error in AudioUnitRender. Bailing." is logged for a
// render failure). A file of 0 frames gives an empty vector.
// `cancelled` (optional) is asked before each rendered slice; when it answers
// true the read stops and gives null (no error: nobody wants the result).
VELKMutableRealVector::Pointer realVectorWithContentsOfAudioFile(const std::shared_ptr<VELKExtendedAudioFile>& file,
                                                                 int64_t sampleRate, Error* error,
                                                                 const std::function<bool()>& cancelled = {});

// The same for a file URL (or path). The file library's open error is
// returned as it is; on success *originalSampleRate (optional) receives the
// file's rate, truncated; on failure it is left untouched.
VELKMutableRealVector::Pointer realVectorWithContentsOfAudioFileAtURL(const std::string& url, int64_t sampleRate,
                                                                      uint32_t* originalSampleRate, Error* error);

} // namespace orvo::analysis
