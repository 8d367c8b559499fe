/*
 * Turns C calls on opaque handles into method calls on one C++ effect object per handle. The
 * create calls hand out the object's own address as the handle, later calls cast it back, and the
 * destroy calls delete the object, which ends the handle's life. Beyond the constants no state is
 * kept here: settings, stream and display data live in the effect.
 */
#include "isolation/core/KeldraCore.h"

#include <algorithm>

using VELKEffect::Freezer;
using VELKEffect::Isolator;

extern "C" {

const double KeldraCoreVersionNumber = 1.0;
const unsigned char KeldraCoreVersionString[] = "KeldraCore 1.0";

const float KeldraMinPan = Isolator::MinPan;
const float KeldraMaxPan = Isolator::MaxPan;
const float KeldraMinPanWidth = Isolator::MinPanWidth;
const float KeldraMaxPanWidth = Isolator::MaxPanWidth;

// The two handle types point to different incomplete structs, so in C++ a freezer handle passed to
// an isolator function does not compile.
static Isolator* I(KeldraRef r) { return KeldraIsolatorFromRef(r); }
static Freezer* F(TavrinRef r) { return TavrinFreezerFromRef(r); }

KeldraRef KeldraCreate(int sampleRate, int channelCount, int fftSize) {
    return reinterpret_cast<KeldraRef>(new Isolator(sampleRate, channelCount, fftSize));
}
// A null handle is allowed: the cast keeps it null, and deleting a null pointer does nothing.
void KeldraDestroy(KeldraRef isolator) { delete I(isolator); }
void KeldraReset(KeldraRef isolator) {
    if (isolator) I(isolator)->reset();
}
int KeldraProcess(KeldraRef isolator, float** input, int inputFrames, float** output, int outputFrames) {
    // With a null handle the output buffers stay as they are, whereas a call refused by the effect
    // silences the channels it can reach. Both return 0.
    return isolator ? I(isolator)->process(input, inputFrames, output, outputFrames) : 0;
}
unsigned long long KeldraGetRenderFaults(KeldraRef isolator) { return I(isolator)->renderFault().count(); }
int KeldraGetSampleRate(KeldraRef isolator) { return I(isolator)->sampleRate(); }
// Any nonzero int switches bypass on and the getter answers 1 or 0, so a 5 written here reads back
// as 1.
void KeldraSetBypass(KeldraRef isolator, int bypass) { I(isolator)->setBypass(bypass != 0); }
int KeldraGetBypass(KeldraRef isolator) { return I(isolator)->bypass() ? 1 : 0; }
void KeldraSetMute(KeldraRef isolator, int mute) { I(isolator)->setMute(mute != 0); }
int KeldraGetMute(KeldraRef isolator) { return I(isolator)->mute() ? 1 : 0; }
void KeldraSetPan(KeldraRef isolator, float pan) { I(isolator)->setPan(pan); }
float KeldraPan(KeldraRef isolator) { return I(isolator)->pan(); }
void KeldraSetPanWidth(KeldraRef isolator, float width) { I(isolator)->setPanWidth(width); }
float KeldraPanWidth(KeldraRef isolator) { return I(isolator)->panWidth(); }
void KeldraSetStartFrequencyHz(KeldraRef isolator, float hz) { I(isolator)->setStartFrequencyHz(hz); }
float KeldraGetStartFrequencyHz(KeldraRef isolator) { return I(isolator)->startFrequencyHz(); }
void KeldraSetEndFrequencyHz(KeldraRef isolator, float hz) { I(isolator)->setEndFrequencyHz(hz); }
float KeldraGetEndFrequencyHz(KeldraRef isolator) { return I(isolator)->endFrequencyHz(); }
int KeldraGetSpectrumLength(KeldraRef isolator) { return I(isolator)->spectrumLength(); }
int KeldraGetLatency(KeldraRef isolator) { return I(isolator)->latency(); }

int KeldraGetIsolatedSpectrum(KeldraRef isolator, const OrvoSplitComplex* spectrum, int count) {
    const Isolator* effect = I(isolator);
    count = std::clamp(count, 0, effect->spectrumLength());
    // The clamp has already turned a negative count into 0 and cut a large one: with fftSize 4096,
    // 5000 becomes 2048. The const parameter protects the struct, not the arrays it points to, so
    // they can still be filled.
    if (!spectrum || !spectrum->realp || !spectrum->imagp || count == 0) return 0;
    effect->copyAveragedIsolatedMagnitudes(spectrum->realp, spectrum->imagp, count);
    return count;
}

int KeldraGetPanIndexCount(KeldraRef isolator) { return I(isolator)->spectrumLength(); }
void KeldraGetPanIndexes(KeldraRef isolator, float* destination, int count) {
    const Isolator* effect = I(isolator);
    // The count must match exactly, where the isolated spectrum clamps it; otherwise the
    // destination stays untouched.
    if (!destination || count != effect->spectrumLength()) return;
    effect->copyAveragedPanIndexes(destination, count);
}
void KeldraGetPowerSpread(KeldraRef isolator, float* destination, int count) { I(isolator)->getPowerSpread(destination, count); }
void KeldraGetPanWindow(KeldraRef isolator, float* destination, int count) { I(isolator)->getPanWindow(destination, count); }

TavrinRef TavrinCreate(int sampleRate, int channelCount, int fftSize) {
    return reinterpret_cast<TavrinRef>(new Freezer(sampleRate, channelCount, fftSize));
}
void TavrinDestroy(TavrinRef freezer) { delete F(freezer); }
void TavrinReset(TavrinRef freezer) {
    if (freezer) F(freezer)->reset();
}
int TavrinProcess(TavrinRef freezer, float** output, int frames) {
    // The null input and zero length select the branch of process that makes frames from the
    // spectra already held.
    return freezer ? F(freezer)->process(nullptr, 0, output, frames) : 0;
}
unsigned long long TavrinGetRenderFaults(TavrinRef freezer) { return F(freezer)->renderFault().count(); }
int TavrinGetSampleRate(TavrinRef freezer) { return F(freezer)->sampleRate(); }
void TavrinSetFrozenSignal(TavrinRef freezer, float** signal, int length) {
    if (freezer) F(freezer)->setFrozenWindow(signal, length);
}
void TavrinSetFrozenSpectrum(TavrinRef freezer, float** magnitudes, int length) {
    F(freezer)->setFrozenSpectrum(magnitudes, length);
}

} // extern "C"
