/* KeldraCore: stereo isolation of a pan position, width and frequency band,
 * and a spectral freeze, behind plain C functions over opaque handles.
 *
 * Keldra* functions drive an isolator, Tavrin* functions a freezer.
 *
 * Real time: KeldraProcess/KeldraReset (and TavrinProcess/TavrinReset/
 * TavrinSetFrozenSignal) allocate nothing, take no lock, never wait and never
 * end the process; one thread at a time per handle. A call they cannot serve
 * (a block above fftSize, a null channel pointer, a capture length other than
 * fftSize) outputs silence (or keeps the capture), returns 0 and counts a
 * render fault: Keldra/TavrinGetRenderFaults() give the count, and C++ owners
 * log the reasons with renderFault().logPending() on the effect behind the
 * handle. Create, Destroy and TavrinSetFrozenSpectrum (a wrong length fails a
 * precondition) are set-up calls: make them off the render thread. The Keldra
 * setters are atomic stores that any thread may make while the render thread
 * processes; the next frame picks them up. The display readers may run on any
 * non-real-time threads while the render thread processes: they copy the
 * whole frame published last.
 * Latency: KeldraGetLatency() frames (= fftSize) from input to output.
 */
#ifndef ORVO_KELDRACORE_H
#define ORVO_KELDRACORE_H

#include "platform/accelerate/SplitComplex.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KeldraIsolator* KeldraRef; /* opaque */
typedef struct TavrinFreezer* TavrinRef;  /* opaque */

extern const double KeldraCoreVersionNumber;
extern const unsigned char KeldraCoreVersionString[];

extern const float KeldraMinPan;
extern const float KeldraMaxPan;
extern const float KeldraMinPanWidth;
extern const float KeldraMaxPanWidth;

KeldraRef KeldraCreate(int sampleRate, int channelCount, int fftSize);
void KeldraDestroy(KeldraRef isolator);
void KeldraReset(KeldraRef isolator);
int KeldraProcess(KeldraRef isolator, float** input, int inputFrames, float** output, int outputFrames);
/* Render faults raised since creation (any thread). */
unsigned long long KeldraGetRenderFaults(KeldraRef isolator);
int KeldraGetSampleRate(KeldraRef isolator);
void KeldraSetBypass(KeldraRef isolator, int bypass);
int KeldraGetBypass(KeldraRef isolator);
void KeldraSetMute(KeldraRef isolator, int mute);
int KeldraGetMute(KeldraRef isolator);
void KeldraSetPan(KeldraRef isolator, float pan);
float KeldraPan(KeldraRef isolator);
void KeldraSetPanWidth(KeldraRef isolator, float width);
float KeldraPanWidth(KeldraRef isolator);
void KeldraSetStartFrequencyHz(KeldraRef isolator, float hz);
float KeldraGetStartFrequencyHz(KeldraRef isolator);
void KeldraSetEndFrequencyHz(KeldraRef isolator, float hz);
float KeldraGetEndFrequencyHz(KeldraRef isolator);
int KeldraGetSpectrumLength(KeldraRef isolator);
int KeldraGetLatency(KeldraRef isolator);
/* Copies the first count values of the left averaged isolated magnitude
 * spectrum into spectrum->realp and of the right one into spectrum->imagp.
 * count is clamped to 0 .. KeldraGetSpectrumLength(); returns the count copied. */
int KeldraGetIsolatedSpectrum(KeldraRef isolator, const OrvoSplitComplex* spectrum, int count);
int KeldraGetPanIndexCount(KeldraRef isolator);
/* Copies the averaged pan indexes when count == KeldraGetPanIndexCount(). */
void KeldraGetPanIndexes(KeldraRef isolator, float* destination, int count);
/* Power per pan position; a count below 2 is refused (destination untouched). */
void KeldraGetPowerSpread(KeldraRef isolator, float* destination, int count);
/* The pan window at count positions -1 .. +1; a count below 2 is refused. */
void KeldraGetPanWindow(KeldraRef isolator, float* destination, int count);

TavrinRef TavrinCreate(int sampleRate, int channelCount, int fftSize);
void TavrinDestroy(TavrinRef freezer);
void TavrinReset(TavrinRef freezer);
int TavrinProcess(TavrinRef freezer, float** output, int frames);
/* Render faults raised since creation (any thread). */
unsigned long long TavrinGetRenderFaults(TavrinRef freezer);
int TavrinGetSampleRate(TavrinRef freezer);
void TavrinSetFrozenSignal(TavrinRef freezer, float** signal, int length);
void TavrinSetFrozenSpectrum(TavrinRef freezer, float** magnitudes, int length);

#ifdef __cplusplus
} /* extern "C" */

#include "isolation/core/Freezer.h"
#include "isolation/core/Isolator.h"
#include "isolation/core/KeldraPannedPowerSpread.h"

/* The effect behind a handle, for C++ callers and tests. */
inline VELKEffect::Isolator* KeldraIsolatorFromRef(KeldraRef ref) { return reinterpret_cast<VELKEffect::Isolator*>(ref); }
inline VELKEffect::Freezer* TavrinFreezerFromRef(TavrinRef ref) { return reinterpret_cast<VELKEffect::Freezer*>(ref); }
#endif

#endif /* ORVO_KELDRACORE_H */
