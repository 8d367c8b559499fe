/*
 * Drives the isolator and the freezer through their C handles: settings are read back as stored,
 * display data is read after runBlocks has pushed a signal through KeldraProcess, and render calls
 * that cannot be served must give silence and a fault count. The display readers report on audio
 * already processed, so processing comes before them. Buffers are pre-filled with values such as
 * -1 or 9, which tells a refused read from a written zero. Two tests go through
 * KeldraIsolatorFromRef to reach the averaged spectrum and the fault log.
 */
#include "isolation/core/KeldraCore.h"

#include "SignalTools.h"
#include "platform/accelerate/VectorOps.h"
#include "platform/foundation/Log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace orvo::test;

TEST(KeldraCore, CreateDestroySettersAndGettersTable) {
    KeldraDestroy(nullptr);
    TavrinDestroy(nullptr);
    EXPECT_EQ(KeldraMinPan, -1.0f);
    EXPECT_EQ(KeldraMaxPan, 1.0f);
    EXPECT_EQ(KeldraMinPanWidth, 0.1f);
    EXPECT_EQ(KeldraMaxPanWidth, 2.0f);
    EXPECT_EQ(KeldraCoreVersionNumber, 1.0);

    KeldraRef k = KeldraCreate(48000, 2, 8192);
    ASSERT_NE(k, nullptr);
    struct Row {
        const char* name;
        double value;
        double expected;
    };
    // The getters run while this table is built, so it must stand before the setters. Latency
    // equals the FFT size, 8192, and the spectrum length is half of it.
    const Row defaults[] = {
        {"sample rate", double(KeldraGetSampleRate(k)), 48000},
        {"latency", double(KeldraGetLatency(k)), 8192},
        {"spectrum length", double(KeldraGetSpectrumLength(k)), 4096},
        {"pan index count", double(KeldraGetPanIndexCount(k)), 4096},
        {"start", KeldraGetStartFrequencyHz(k), 200},
        {"end", KeldraGetEndFrequencyHz(k), 8000},
        {"pan", KeldraPan(k), 0},
        {"width", KeldraPanWidth(k), 1},
        {"mute", double(KeldraGetMute(k)), 0},
        {"bypass", double(KeldraGetBypass(k)), 0},
    };
    for (const Row& r : defaults) EXPECT_EQ(r.value, r.expected) << r.name;

    // Non-zero switch values read back as 1, while the floats are stored untouched, even outside
    // KeldraMinPan to KeldraMaxPan or below KeldraMinPanWidth.
    KeldraSetBypass(k, 5);
    KeldraSetMute(k, -1);
    KeldraSetPan(k, 3.0f);
    KeldraSetPanWidth(k, 0.05f);
    KeldraSetStartFrequencyHz(k, -20.0f);
    KeldraSetEndFrequencyHz(k, 30000.0f);
    const Row stored[] = {
        {"bypass 5", double(KeldraGetBypass(k)), 1},  {"mute -1", double(KeldraGetMute(k)), 1},
        {"pan 3 unclamped", KeldraPan(k), 3.0},       {"width", KeldraPanWidth(k), double(0.05f)},
        {"start as given", KeldraGetStartFrequencyHz(k), -20.0}, {"end", KeldraGetEndFrequencyHz(k), 30000.0},
    };
    for (const Row& r : stored) EXPECT_EQ(r.value, r.expected) << r.name;
    KeldraSetBypass(k, 0);
    EXPECT_EQ(KeldraGetBypass(k), 0);
    KeldraDestroy(k);

    TavrinRef t = TavrinCreate(22050, 2, 4096);
    EXPECT_EQ(TavrinGetSampleRate(t), 22050);
    std::vector<float> l(1024, 1.0f), r(1024, 1.0f);
    float* out[2] = {l.data(), r.data()};
    EXPECT_EQ(TavrinProcess(t, out, 1024), 1024);
    EXPECT_EQ(l[10], 0.0f) << "nothing captured: silence";
    TavrinReset(t);
    TavrinDestroy(t);
}

TEST(KeldraCore, ReadersClampOrRefuseBadCounts) {
    KeldraRef k = KeldraCreate(44100, 2, 1024);
    // A left-only tone (a faint copy on the right, so it sits at the side).
    const std::size_t total = 8192;
    auto left = sine(1000.0, 0.5, 44100, total);
    auto right = left;
    // Digital silence on the right would give pan index 0, the centre, and fail the check for an
    // index below -0.9. A copy 60 dB down still counts as far left.
    for (auto& v : right) v *= 1e-3f;
    std::vector<std::vector<float>> in{left, right};
    // Set before the blocks run: at the default pan 0 and width 1 the tone would lie a full width
    // away, where the pan window passes only 0.001.
    KeldraSetPan(k, -1.0f);
    runBlocks(in, 512, [&](float** i, int f, float** o, int of) { KeldraProcess(k, i, f, o, of); });

    std::vector<float> re(600, -1.0f), im(600, -1.0f);
    OrvoSplitComplex split{re.data(), im.data()};
    EXPECT_EQ(KeldraGetIsolatedSpectrum(k, &split, 600), 512) << "clamped to the spectrum length";
    EXPECT_EQ(re[512], -1.0f);
    EXPECT_EQ(KeldraGetIsolatedSpectrum(k, &split, -3), 0);
    // 1000 Hz falls at bin 23.2, so a peak at 23 or 24 passes. The same bin then serves to compare
    // the channels and to look up the pan index.
    std::size_t peak = 0;
    orvo::accelerate::maxvi(re.data(), 512, &peak);
    EXPECT_NEAR(static_cast<double>(peak), 1000.0 * 1024 / 44100, 1.0);
    EXPECT_LT(im[peak], re[peak] * 0.01f) << "left into real parts, right into imaginary parts";

    std::vector<float> indexes(512, 9.0f);
    // Unlike the spectrum reader, which clamps, this one refuses a count one short of the spectrum
    // length and leaves the buffer alone.
    KeldraGetPanIndexes(k, indexes.data(), 511);
    EXPECT_EQ(indexes[0], 9.0f);
    KeldraGetPanIndexes(k, indexes.data(), 512);
    EXPECT_LT(indexes[peak], -0.9f);

    std::vector<float> spread(128, 3.0f);
    KeldraGetPowerSpread(k, spread.data(), 1);
    KeldraGetPanWindow(k, spread.data(), 0);
    EXPECT_EQ(spread[0], 3.0f);
    KeldraDestroy(k);
}

TEST(KeldraCore, PowerSpreadOfACentredSignalLandsInTheCentreSlot) {
    KeldraRef k = KeldraCreate(44100, 2, 2048);
    const auto x = sine(440.0, 0.5, 44100, 16384);
    std::vector<std::vector<float>> in{x, x};
    runBlocks(in, 1024, [&](float** i, int f, float** o, int of) { KeldraProcess(k, i, f, o, of); });
    auto spread = KeldraPannedPowerSpread::initWithLength(128);
    ASSERT_TRUE(spread);
    KeldraGetPowerSpread(k, spread->powers()->mutableComponents(), 128);
    KeldraGetPanWindow(k, spread->envelope()->mutableComponents(), 128);
    const auto& powers = *spread->powers();
    double total = 0;
    for (std::size_t i = 0; i < 128; ++i) total += powers[i];
    // With 128 slots none sits exactly at pan 0: slots 63 and 64 lie at about -0.008 and +0.008. A
    // centred signal goes to the lower one.
    EXPECT_GT(powers[63], 0.0f);
    EXPECT_NEAR(powers[63], total, 1e-6 * total) << "all power in slot 63";
    EXPECT_EQ(powers[127], 0.0f);
    // Normalisation: the channel-averaged magnitudes summed, over 2 x count.
    std::vector<float> a0(1024), a1(1024);
    float* averages[2] = {a0.data(), a1.data()};
    ASSERT_EQ(KeldraIsolatorFromRef(k)->getAveragedSpectrum(averages, 1024), 1024u);
    // The divisor 256 is twice the 128 display slots, not the 1024 bins, so the displayed level
    // depends on the slot count asked for.
    double expected = 0;
    for (std::size_t i = 0; i < 1024; ++i) expected += (a0[i] + a1[i]) / 2.0;
    EXPECT_NEAR(powers[63], expected / 256.0, 1e-4 * expected / 256.0);
    EXPECT_NEAR((*spread->envelope())[0], 0.001f, 1e-6);
    KeldraDestroy(k);
}

// The per-cycle C functions never throw: a block they cannot serve gives
// silence and a counted fault, which the owner logs from another thread.
TEST(KeldraCore, RenderPathFailuresGiveSilenceAndACountedFault) {
    orvo::LogCapture log;
    KeldraRef k = KeldraCreate(44100, 2, 1024);
    std::vector<float> l(2048, 0.5f), r(2048, 0.5f);
    float* io[2] = {l.data(), r.data()};
    EXPECT_EQ(KeldraGetRenderFaults(k), 0u);
    int written = -1;
    // One frame above the FFT size is refused. Input and output share buffers, so the 0.5 samples
    // must be overwritten with zeros, but just for the 1025 frames requested.
    EXPECT_NO_THROW(written = KeldraProcess(k, io, 1025, io, 1025));
    EXPECT_EQ(written, 0);
    EXPECT_EQ(*std::max_element(l.begin(), l.begin() + 1025), 0.0f);
    EXPECT_EQ(*std::max_element(r.begin(), r.begin() + 1025), 0.0f);
    EXPECT_EQ(l[1025], 0.5f);
    float* withNull[2] = {l.data(), nullptr};
    EXPECT_NO_THROW(KeldraProcess(k, io, 512, withNull, 512));
    EXPECT_EQ(KeldraGetRenderFaults(k), 2u);
    // Both faults are reported together under the latest reason, so the null output shows "2
    // times" although the first fault was the block length.
    EXPECT_EQ(KeldraIsolatorFromRef(k)->renderFault().logPending("isolator"), 2u);
    EXPECT_TRUE(log.contains("isolator: render failure, output silenced"));
    EXPECT_TRUE(log.contains("output[c] != nullptr (2 times)"));
    // A good block afterwards is served.
    EXPECT_EQ(KeldraProcess(k, io, 512, io, 512), 512);
    // Neither logging nor a good block resets the total.
    EXPECT_EQ(KeldraGetRenderFaults(k), 2u);
    EXPECT_EQ(KeldraProcess(nullptr, io, 512, io, 512), 0);
    KeldraDestroy(k);

    TavrinRef t = TavrinCreate(44100, 2, 1024);
    // The earlier calls overwrote this buffer, so it is refilled to make the silence visible.
    std::fill(l.begin(), l.end(), 0.5f);
    EXPECT_NO_THROW(written = TavrinProcess(t, io, 2048));
    EXPECT_EQ(written, 0);
    EXPECT_EQ(l[2047], 0.0f);
    // A capture shorter than the FFT size is the second fault, after the oversized block.
    EXPECT_NO_THROW(TavrinSetFrozenSignal(t, io, 512));
    EXPECT_EQ(TavrinGetRenderFaults(t), 2u);
    TavrinDestroy(t);
}

TEST(KeldraPannedPowerSpread, LengthsIndexesAndRefusal) {
    auto spread = KeldraPannedPowerSpread::initWithLength(128);
    ASSERT_TRUE(spread);
    auto indexes = spread->indexes();
    EXPECT_EQ(indexes->length(), 128u);
    EXPECT_EQ(spread->powers()->length(), 128u);
    EXPECT_EQ(spread->envelope()->length(), 128u);
    EXPECT_FLOAT_EQ((*indexes)[0], -1.0f);
    EXPECT_FLOAT_EQ((*indexes)[127], 1.0f);
    EXPECT_NEAR((*indexes)[64], 2.0f * 64 / 127 - 1, 1e-6);
    for (std::size_t i = 0; i < 128; ++i) EXPECT_EQ((*spread->powers())[i] + (*spread->envelope())[i], 0.0f);
    // The indexes run from -1 to 1 in steps of 2 / (length - 1), which has no value for length 1,
    // so two is the smallest length accepted.
    EXPECT_FALSE(KeldraPannedPowerSpread::initWithLength(1));
    EXPECT_FALSE(KeldraPannedPowerSpread::initWithLength(0));
    auto two = KeldraPannedPowerSpread::initWithLength(2);
    EXPECT_EQ((*two->indexes())[0], -1.0f);
    EXPECT_EQ((*two->indexes())[1], 1.0f);
}
