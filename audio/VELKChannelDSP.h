/* Channel DSP on blocks of float samples, one array per channel.
 *
 * VBufferQueue: fixed-capacity float ring (append, non-consuming read,
 *   advance, clear).
 * VMono: folds a stereo pair towards mono by a pan amount, optionally with the
 *   second channel out of phase.
 * VVocalRemover: short-time spectral process that replaces the centre of a
 *   voice band (150 .. 3600 Hz by default) with the side signal (L - R);
 *   everything outside the band passes. Keeps an averaged power spectrum per
 *   channel. Transform 4096, window 2048, hop 1024; latency 4096.
 *
 * Each record has Create/Destroy (allocate and free) and Initialize/Dealloc
 * (on a record the caller owns); those are set-up calls, where bad arguments
 * fail a precondition. Processing allocates nothing, takes no lock and never
 * throws (render-thread safe); one thread at a time per record, except that
 * the remover's bypass and band edges may be set between process calls.
 * A queue call that does not fit (overflow, reading or advancing past what is
 * queued, no destination) is refused: it returns false and changes nothing.
 * A process call that cannot be served (unequal mono lengths, a null channel
 * pointer, more input than the remover's queues hold) writes silence, returns
 * 0 and raises the channel DSP's render fault, which the owner logs from
 * another thread (VChannelDSPRenderFault().logPending(...) in C++;
 * VChannelDSPGetRenderFaults() counts them).
 */
#ifndef ORVO_VELKCHANNELDSP_H
#define ORVO_VELKCHANNELDSP_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VBufferQueue {
    float* buffer;
    uint64_t mLength;
    uint64_t readPosition;
    uint64_t writePosition;
    uint64_t mUsed;
} VBufferQueue;

VBufferQueue* VBufferQueueCreate(uint32_t capacity);
void VBufferQueueDestroy(VBufferQueue* queue);
void VBufferQueueInitialize(VBufferQueue* queue, uint32_t capacity);
void VBufferQueueDealloc(VBufferQueue* queue);
bool VBufferQueueAppend(VBufferQueue* queue, const float* source, uint64_t count);
bool VBufferQueueRead(VBufferQueue* queue, float* inDestination, uint64_t count);
bool VBufferQueueAdvance(VBufferQueue* queue, uint64_t count);
void VBufferQueueClear(VBufferQueue* queue);
uint64_t VBufferQueueLength(const VBufferQueue* queue);
uint64_t VBufferQueueUsed(const VBufferQueue* queue);

typedef struct VMono {
    double panAmount;
    bool outOfPhase;
} VMono;

VMono* VMonoCreate(void);
void VMonoDestroy(VMono* mono);
void VMonoInitialize(VMono* mono);
void VMonoDealloc(VMono* mono);
void VMonoSetPanAmount(VMono* mono, double panAmount);
double VMonoPanAmount(const VMono* mono);
void VMonoSetOutOfPhase(VMono* mono, bool outOfPhase);
bool VMonoOutOfPhase(const VMono* mono);
/* Folds input[0], input[1] into output[0], output[1] (which may be the input
 * arrays); inSignalLength must equal outSignalLength. Returns the length (0
 * for a refused call). */
uint32_t VMonoProcess(VMono* mono, float** input, uint32_t inSignalLength, float** output, uint32_t outSignalLength);

typedef struct VVocalRemoverChannel VVocalRemoverChannel; /* per-channel state */

typedef struct VVocalRemover {
    uint32_t sampleRate;
    uint32_t channelCount;
    double lowFrequency;
    double highFrequency;
    bool bypass;
    float* window;            /* 2048 */
    VVocalRemoverChannel* channels;
    float* scratchFrame;      /* 4096 */
    float* scratchMagnitude;  /* 2048 */
    uint64_t spectrumCount;
    void* fft;                /* the 4096-point transform */
} VVocalRemover;

VVocalRemover* VVocalRemoverCreate(uint32_t sampleRate, uint32_t channelCount, uint32_t queueCapacity);
void VVocalRemoverDestroy(VVocalRemover* remover);
void VVocalRemoverInitialize(VVocalRemover* remover, uint32_t sampleRate, uint32_t channelCount, uint32_t queueCapacity);
void VVocalRemoverDealloc(VVocalRemover* remover);
void VVocalRemoverSetLowFrequency(VVocalRemover* remover, double hz);
double VVocalRemoverLowFrequency(const VVocalRemover* remover);
void VVocalRemoverSetHighFrequency(VVocalRemover* remover, double hz);
double VVocalRemoverHighFrequency(const VVocalRemover* remover);
void VVocalRemoverSetBypass(VVocalRemover* remover, bool bypass);
bool VVocalRemoverIsBypassed(const VVocalRemover* remover);
uint32_t VVocalRemoverChannelCount(const VVocalRemover* remover);
uint32_t VVocalRemoverLatency(const VVocalRemover* remover);
uint32_t VVocalRemoverSpectrumLength(const VVocalRemover* remover);
uint32_t VVocalRemoverGetSpectrum(VVocalRemover* remover, float** spectra, uint32_t length);
void VVocalRemoverReset(VVocalRemover* remover);
int32_t VVocalRemoverProcess(VVocalRemover* remover, float** input, int32_t inputLength, float** output, int32_t outputCapacity);

/* Render faults the channel DSP raised since the process started (any thread). */
uint64_t VChannelDSPGetRenderFaults(void);

#ifdef __cplusplus
} /* extern "C" */

#include "platform/realtime/RenderFault.h"

/* The process-wide render fault of the channel DSP, for its owner to log. */
orvo::RenderFault& VChannelDSPRenderFault();
#endif

#endif /* ORVO_VELKCHANNELDSP_H */
