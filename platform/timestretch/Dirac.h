// Time-stretch and pitch-shift kit: the create / property / process / reset /
// destroy interface the output unit drives, built on the Rubber Band library
// (real-time mode, no internal threads).
//
// Real-time contract: DiracProcess runs on the render thread and allocates
// nothing, takes no lock, never waits and never throws after DiracCreate. A
// cycle it cannot serve (null output channels, a library that stops
// delivering or throws, a read callback that throws) is silence and raises
// the instance's render fault (DiracRenderFault), which the owner logs from
// another thread. DiracSetProperty
// and DiracReset may be called from any other thread at any time; they only
// record the request, which DiracProcess applies before it renders (the
// library forbids changing ratios during its process call). DiracGetProperty
// is lock-free and answers exactly the value last set.
//
// Alignment: after a reset the kit feeds its own silent start pad and drops
// the library's start delay, so output frame k corresponds to input frame
// k / time factor of the input pulled since the reset (within
// kDiracAlignmentTolerance frames), and a position tracker counting pulled
// frames stays right.
#pragma once

#include "platform/realtime/RenderFault.h"

#include <cstddef>

namespace orvo {

struct DiracInstance;

// Fills chdata[c][0 .. numFrames) for every channel; answers the frames
// delivered (fewer is treated as silence for the rest). Render thread.
using DiracReadCallback = long (*)(float** chdata, long numFrames, void* userData);

inline constexpr long kDiracPropertyPitchFactor = 100; // 1 = unchanged, 2 = one octave up
inline constexpr long kDiracPropertyTimeFactor = 101;  // output duration / input duration = 1 / playback rate

// Lambda modes 200 … 205 go from most transient-friendly (short analysis
// window, crisp transients) to most tonal (long window, smooth transients);
// 206 keeps percussion crisp and tones smooth, for listening to music slowed
// down. Other values use the library's defaults.
inline constexpr long kDiracLambdaTranscribe = 206;
// Quality 303 runs the library's finer (R3) engine; every other value the
// faster (R2) engine.
inline constexpr long kDiracQualityBest = 303;

// Upper bound of |output position − input position × time factor| after a
// reset, in output frames, for time factors 0.25 … 4 (clicks at 44.1 kHz
// landed within −790 … +690 frames on both engines; the library places
// transients on its analysis hop, which grows with the time factor).
inline constexpr long kDiracAlignmentTolerance = 1024;
// Factors within these ranges (pitch ±12 semitones, speed 0.25 … 2) never
// make DiracProcess allocate: the kit meets the extremes, and the ratios the
// library needs most room for, once at creation.
inline constexpr double kDiracMinPitchFactor = 0.5;
inline constexpr double kDiracMaxPitchFactor = 2.0;
inline constexpr double kDiracMinTimeFactor = 0.5;
inline constexpr double kDiracMaxTimeFactor = 4.0;
// The faster engine renders pitch factors within 0.85 cents below 2 (1.7
// with the short-window lambdas) as that much lower: the library would
// otherwise switch to a smaller window there, which allocates.
// Largest block pulled through the read callback in one call.
inline constexpr long kDiracMaxPullFrames = 512;

// Lowest sample rate the kit takes (songs of 1,000 Hz and up play).
inline constexpr float kDiracMinSampleRate = 1000.0f;

// Null when the arguments are unusable (no callback, channels outside 1 … 32,
// a sample rate outside kDiracMinSampleRate … 384,000 Hz) or the library
// fails to start.
DiracInstance* DiracCreate(long lambda, long quality, long numChannels, float sampleRate,
                           DiracReadCallback readCallback, void* userData);

// The value last set (1 before any set); 0 for an unknown property. Lock-free.
long double DiracGetProperty(long property, DiracInstance* dirac);
// Stores the value (applied by the next DiracProcess). Values that are not
// finite and positive are stored, but the library keeps its last valid
// ratio. Answers 0, or −1 for an unknown property or a null instance.
// Not for the render thread.
long DiracSetProperty(long property, long double value, DiracInstance* dirac);

// Produces exactly numFrames frames into audioOut[c], pulling input through
// the read callback. Answers numFrames (0 for a null instance, and for null
// output channels: the channels given are silenced). Render thread.
long DiracProcess(float** audioOut, long numFrames, DiracInstance* dirac) noexcept;

// The instance's render faults (null for a null instance); any thread.
RenderFault* DiracRenderFault(DiracInstance* dirac);

// clear != 0 drops all buffered audio before the next DiracProcess, so the
// next output starts from fresh input. clear == 0 does nothing.
void DiracReset(bool clear, DiracInstance* dirac);

// Frees the instance; null is ignored. Not while DiracProcess runs.
void DiracDestroy(DiracInstance* dirac);

// The library options a lambda and quality mode select (for tests and the
// benchmark); *known is set to whether the lambda is one of the modes above.
int DiracStretcherOptions(long lambda, long quality, bool* known = nullptr);

} // namespace orvo
