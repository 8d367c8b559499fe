/*
 * Exercises the sample ring, the stereo-to-mono fold and the band-limited centre remover through
 * their C-style create, process and destroy calls. The ring is checked by position and content,
 * the fold by a table of pans and phases, and the remover by feeding it tones in blocks and
 * measuring what amplitude comes out. The remover queues its input and releases output later in
 * steps of 1024 frames, so its tests track frames written apart from frames fed. The fold and the
 * remover share one render fault counter, which outlives each test and is therefore compared with
 * a starting value.
 */
#include "audio/VELKChannelDSP.h"

#include "TestSignals.h"
#include "platform/foundation/Log.h"

#include <gtest/gtest.h>

using namespace orvo::test;

// Reading leaves the samples queued; only advancing frees their room. That is why the test
// advances by 7 after reading 7 before it expects an empty queue.
TEST(VBufferQueue, WrapsAdvancesAndRefusesOverflow) {
    VBufferQueue* q = VBufferQueueCreate(8);
    EXPECT_EQ(VBufferQueueLength(q), 8u);
    const float a[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_TRUE(VBufferQueueAppend(q, a, 6));
    EXPECT_TRUE(VBufferQueueAdvance(q, 4));
    // Two samples (5, 6) remain at slots 4 and 5, so these five go to slots 6, 7, 0, 1 and 2. The
    // read of 7 must then join both parts in order.
    EXPECT_TRUE(VBufferQueueAppend(q, a, 5)); // wraps
    float out[7] = {};
    EXPECT_TRUE(VBufferQueueRead(q, out, 7));
    EXPECT_EQ(std::vector<float>(out, out + 7), (std::vector<float>{5, 6, 1, 2, 3, 4, 5}));
    EXPECT_TRUE(VBufferQueueAdvance(q, 7));
    EXPECT_EQ(VBufferQueueUsed(q), 0u);
    // The read side moved 4 + 7 and the write side 6 + 5, both 11, which is slot 3 in a ring of 8.
    EXPECT_EQ(q->readPosition, q->writePosition);

    // Refused calls (they may come from the render thread) change nothing.
    VBufferQueueClear(q);
    EXPECT_TRUE(VBufferQueueAppend(q, a, 6));
    // Only two slots are free. The append is refused whole instead of storing the two samples that
    // would fit, as the count of 6 below confirms.
    EXPECT_FALSE(VBufferQueueAppend(q, a, 3)) << "overflow";
    EXPECT_FALSE(VBufferQueueAppend(q, nullptr, 1));
    EXPECT_FALSE(VBufferQueueRead(q, out, 7)) << "more than is queued";
    EXPECT_FALSE(VBufferQueueRead(q, nullptr, 1));
    EXPECT_FALSE(VBufferQueueAdvance(q, 7));
    EXPECT_EQ(VBufferQueueUsed(q), 6u);
    EXPECT_TRUE(VBufferQueueRead(q, out, 6));
    EXPECT_EQ(std::vector<float>(out, out + 6), std::vector<float>(a, a + 6));
    VBufferQueueDestroy(q);
}

// The fold writes its results into the output arrays and leaves the input
// alone; the right result folds the left result just made.
TEST(VMono, FoldTableWritesTheOutputs) {
    struct Row {
        double pan;
        bool outOfPhase;
        float l, r, expectedL, expectedR;
    };
    // With 0.8 and 0.2 at pan 0.5, L' is 0.5 and R' is 0.25 + 0.1 = 0.35; folding the original
    // left instead would give 0.5. Out of phase, L' is 0.3 and R' is 0.15 - 0.1 = 0.05.
    const Row rows[] = {
        {0.0, false, 0.8f, 0.2f, 0.8f, 0.8f},   // (L, L)
        {1.0, false, 0.8f, 0.2f, 0.2f, 0.2f},   // (R, R)
        {0.5, false, 0.8f, 0.2f, 0.5f, 0.35f},  // L' = (L + R) / 2, R' = L'/2 + R/2
        {0.5, true, 0.8f, 0.2f, 0.3f, 0.05f},   // L' = (L - R) / 2, R' = L'/2 - R/2
    };
    VMono* mono = VMonoCreate();
    // The defaults have to be read before the loop, which sets both on this same object.
    EXPECT_EQ(VMonoPanAmount(mono), 0.5);
    EXPECT_FALSE(VMonoOutOfPhase(mono));
    for (const Row& row : rows) {
        VMonoSetPanAmount(mono, row.pan);
        VMonoSetOutOfPhase(mono, row.outOfPhase);
        // The outputs start at 9, which no row expects, so an output left unwritten fails.
        float l[2] = {row.l, row.l}, r[2] = {row.r, row.r}, ol[2] = {9, 9}, orr[2] = {9, 9};
        float* in[2] = {l, r};
        float* out[2] = {ol, orr};
        EXPECT_EQ(VMonoProcess(mono, in, 2, out, 2), 2u);
        EXPECT_NEAR(ol[1], row.expectedL, 1e-6) << "pan " << row.pan;
        EXPECT_NEAR(orr[1], row.expectedR, 1e-6) << "pan " << row.pan;
        // Checked before the in-place call below, which overwrites l and r with the results.
        EXPECT_EQ(l[1], row.l) << "input untouched";
        EXPECT_EQ(r[1], row.r);
        // In place works too.
        EXPECT_EQ(VMonoProcess(mono, in, 2, in, 2), 2u);
        EXPECT_NEAR(l[0], row.expectedL, 1e-6);
        EXPECT_NEAR(r[0], row.expectedR, 1e-6);
    }
    VMonoDestroy(mono);
}

// On the render thread a call that cannot be served never throws: silence,
// 0 frames and a counted render fault, logged by the owner.
TEST(ChannelDSP, RefusedProcessCallsGiveSilenceAndARenderFault) {
    orvo::LogCapture log;
    // Flushes faults left by earlier tests, so that the pending count at the end is this test's
    // own four.
    VChannelDSPRenderFault().logPending("earlier tests");
    log.clear();
    const uint64_t before = VChannelDSPGetRenderFaults();
    VMono* mono = VMonoCreate();
    float x[2] = {0.5f, 0.5f}, ol[2] = {9, 9}, orr[2] = {9, 9};
    float* in[2] = {x, x};
    float* out[2] = {ol, orr};
    uint32_t folded = 7;
    EXPECT_NO_THROW(folded = VMonoProcess(mono, in, 1, out, 2));
    EXPECT_EQ(folded, 0u);
    EXPECT_EQ(ol[1], 0.0f);
    EXPECT_EQ(orr[1], 0.0f);
    // A missing channel pointer is refused as well, which makes the second fault.
    float* halfIn[2] = {x, nullptr};
    EXPECT_EQ(VMonoProcess(mono, halfIn, 2, out, 2), 0u);
    EXPECT_EQ(VChannelDSPGetRenderFaults(), before + 2);
    VMonoDestroy(mono);

    VVocalRemover* v = VVocalRemoverCreate(44100, 2, 4096);
    auto noiseBlock = noise(4096, 3);
    std::vector<float> o0(4096, 9.0f), o1(4096, 9.0f);
    float* source[2] = {noiseBlock.data(), noiseBlock.data()};
    float* o[2] = {o0.data(), o1.data()};
    // With no output room the call still queues its 4096 frames and counts no fault; returning 0
    // is a normal result here. The full queue is what makes the next call unservable.
    EXPECT_EQ(VVocalRemoverProcess(v, source, 4096, o, 0), 0) << "fills the input queue, two frames due";
    EXPECT_EQ(VChannelDSPGetRenderFaults(), before + 2);
    int32_t written = 7;
    EXPECT_NO_THROW(written = VVocalRemoverProcess(v, source, 4096, o, 4096)) << "the input queue is full";
    EXPECT_EQ(written, 0);
    EXPECT_EQ(o0[4095], 0.0f);
    EXPECT_EQ(o1[0], 0.0f);
    float* missing[2] = {o0.data(), nullptr};
    EXPECT_EQ(VVocalRemoverProcess(v, source, 512, missing, 512), 0);
    EXPECT_EQ(VChannelDSPGetRenderFaults(), before + 4);
    // Nothing was queued by the refused calls: draining gives the two frames.
    EXPECT_EQ(VVocalRemoverProcess(v, nullptr, 0, o, 4096), 2048);
    VVocalRemoverDestroy(v);

    EXPECT_EQ(VChannelDSPRenderFault().logPending("channel DSP"), 4u);
    EXPECT_TRUE(log.contains("channel DSP: render failure, output silenced"));
}

TEST(VVocalRemover, FramingAndSpectrumAccess) {
    VVocalRemover* v = VVocalRemoverCreate(44100, 2, 8192);
    EXPECT_EQ(VVocalRemoverLatency(v), 4096u);
    EXPECT_EQ(VVocalRemoverSpectrumLength(v), 2048u);
    EXPECT_EQ(VVocalRemoverChannelCount(v), 2u);
    EXPECT_EQ(VVocalRemoverLowFrequency(v), 150.0);
    EXPECT_EQ(VVocalRemoverHighFrequency(v), 3600.0);
    // One sample more than 2048, because the first output appears only once more than 2048 samples
    // are queued.
    auto x = noise(2049, 1);
    std::vector<float> o0(4096), o1(4096);
    float* in[2] = {x.data(), x.data()};
    float* out[2] = {o0.data(), o1.data()};
    EXPECT_EQ(VVocalRemoverProcess(v, in, 2048, out, 4096), 0);
    float* one[2] = {x.data() + 2048, x.data() + 2048};
    EXPECT_EQ(VVocalRemoverProcess(v, one, 1, out, 4096), 1024);

    std::vector<float> s0(2048, -1.0f), s1(2048, -1.0f);
    float* spectra[2] = {s0.data(), s1.data()};
    // A destination shorter than the 2048 bins gets nothing, not a partial spectrum; the -1 fill
    // shows it was left alone.
    EXPECT_EQ(VVocalRemoverGetSpectrum(v, spectra, 1024), 0u);
    EXPECT_EQ(s0[0], -1.0f);
    EXPECT_EQ(VVocalRemoverGetSpectrum(v, spectra, 2048), 2048u);
    EXPECT_NE(s0[10], -1.0f);
    EXPECT_NE(s1[10], -1.0f);
    VVocalRemoverDestroy(v);
}

// Identical channels: the band's centre is gone, the rest passes at 0.8165.
// A side signal in the band passes on both channels at a quarter of L - R
// times the window sum.
TEST(VVocalRemover, ReplacesTheCentreOfTheBandWithTheSide) {
    const double fs = 44100;
    const std::size_t total = 40 * 1024;
    // One tone inside the default 150 to 3600 Hz band, one above it and one below it.
    auto inBand = sine(1000.0, 0.3, fs, total), outBand = sine(6000.0, 0.3, fs, total), low = sine(80.0, 0.3, fs, total);
    std::vector<float> centre(total);
    for (std::size_t n = 0; n < total; ++n) centre[n] = inBand[n] + outBand[n] + low[n];

    auto run = [&](const std::vector<float>& l, const std::vector<float>& r, bool bypass) {
        VVocalRemover* v = VVocalRemoverCreate(44100, 2, 8192);
        VVocalRemoverSetBypass(v, bypass);
        std::vector<std::vector<float>> out(2, std::vector<float>(total, 0.0f));
        std::size_t written = 0;
        for (std::size_t start = 0; start < total; start += 512) {
            float* in[2] = {const_cast<float*>(l.data()) + start, const_cast<float*>(r.data()) + start};
            float* o[2] = {out[0].data() + written, out[1].data() + written};
            // A call may return 0 or more frames than it was fed, so output is packed at the
            // written count, which also bounds the room left.
            written += static_cast<std::size_t>(VVocalRemoverProcess(v, in, 512, o, static_cast<int32_t>(total - written)));
        }
        VVocalRemoverDestroy(v);
        return out;
    };
    // Measures only the steady middle, skipping 4096 frames at the start and 8192 at the end,
    // where output still held back leaves zeros.
    const std::size_t from = 4096, len = total - 3 * 4096;
    auto out = run(centre, centre, false);
    for (int c = 0; c < 2; ++c) {
        EXPECT_LT(toneAmplitude(out[c].data() + from, len, 1000.0, fs), 0.003) << "centre of the band removed";
        EXPECT_NEAR(toneAmplitude(out[c].data() + from, len, 6000.0, fs), 0.3 * 0.8165, 0.005);
        EXPECT_NEAR(toneAmplitude(out[c].data() + from, len, 80.0, fs), 0.3 * 0.8165, 0.005);
    }
    // Bypass keeps the in-band tone but still applies the 0.8165 gain, giving about 0.245.
    auto bypassed = run(centre, centre, true);
    EXPECT_NEAR(toneAmplitude(bypassed[0].data() + from, len, 1000.0, fs), 0.3 * 0.8165, 0.005);

    // With the right input silent, both outputs should carry the tone at 0.3 x 0.25 x 1.633, about
    // 0.122.
    std::vector<float> silent(total, 0.0f);
    auto side = run(inBand, silent, false); // L - R = the tone
    for (int c = 0; c < 2; ++c)
        EXPECT_NEAR(toneAmplitude(side[c].data() + from, len, 1000.0, fs), 0.3 * 0.25 * 1.633, 0.005);
}

// Band edges in bins: rint(hz / (rate / 2) x 2048), held to 1 .. 2048. At
// 8000 Hz the default high edge is bin 1843 (3599.6 Hz); at 6000 Hz it is
// held at 2048, so the band reaches the Nyquist frequency.
TEST(VVocalRemover, BandEdgesFollowTheSampleRate) {
    struct Row {
        uint32_t rate;
        double hz;
        bool removed;
    };
    // At 8000 Hz, 3500 Hz is bin 1792, below the edge at 1843, and 3700 Hz is about bin 1894,
    // above it. At 6000 Hz the high edge computes to 2458 and is held at 2048. At 44100 Hz the low
    // edge is bin 14, and 120 Hz lies near bin 11, so it passes.
    const Row rows[] = {{8000, 3500.0, true}, {8000, 3700.0, false}, {6000, 2900.0, true}, {44100, 120.0, false}};
    for (const Row& row : rows) {
        const std::size_t total = 24 * 1024;
        auto x = sine(row.hz, 0.3, row.rate, total);
        VVocalRemover* v = VVocalRemoverCreate(row.rate, 2, 8192);
        std::vector<float> o0(total), o1(total);
        std::size_t written = 0;
        for (std::size_t start = 0; start < total; start += 1024) {
            float* in[2] = {x.data() + start, x.data() + start};
            float* o[2] = {o0.data() + written, o1.data() + written};
            written += static_cast<std::size_t>(VVocalRemoverProcess(v, in, 1024, o, static_cast<int32_t>(total - written)));
        }
        VVocalRemoverDestroy(v);
        // The length comes from the frames written, not those fed, since the last input is still
        // queued; 4096 frames are dropped at each end.
        const double a = toneAmplitude(o0.data() + 4096, written - 8192, row.hz, row.rate);
        if (row.removed)
            EXPECT_LT(a, 0.01) << row.rate << " Hz rate, tone " << row.hz;
        else
            EXPECT_NEAR(a, 0.3 * 0.8165, 0.01) << row.rate << " Hz rate, tone " << row.hz;
    }
}
