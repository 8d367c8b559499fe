#include "isolation/core/Freezer.h"

#include "SignalTools.h"
#include "platform/accelerate/RealFFT.h"
#include "platform/accelerate/VectorOps.h"
#include "platform/foundation/Precondition.h"
#include "platform/foundation/Log.h"

#include <gtest/gtest.h>

#include <string>

using VELKEffect::Freezer;
using VELKEffect::SeededRandomSource;
using namespace orvo::test;

namespace {
constexpr int kFft = 4096;
constexpr double kRate = 44100.0;

std::vector<std::vector<float>> pull(Freezer& f, std::size_t total, int block = 1024) {
    std::vector<std::vector<float>> out(static_cast<std::size_t>(f.channelCount()), std::vector<float>(total));
    std::vector<float*> p(out.size());
    for (std::size_t start = 0; start < total; start += static_cast<std::size_t>(block)) {
        for (std::size_t c = 0; c < out.size(); ++c) p[c] = out[c].data() + start;
        EXPECT_EQ(f.process(nullptr, 0, p.data(), block), block);
    }
    return out;
}

void capture(Freezer& f, const std::vector<float>& left, const std::vector<float>& right) {
    float* signal[2] = {const_cast<float*>(left.data()), const_cast<float*>(right.data())};
    f.setFrozenWindow(signal, kFft);
}
} // namespace

TEST(Freezer, SilentUntilCapturedAndWhenNotStereo) {
    SeededRandomSource random(1);
    Freezer fresh(44100, 2, kFft, &random);
    for (const auto& ch : pull(fresh, 3 * kFft))
        for (float v : ch) ASSERT_EQ(v, 0.0f);

    Freezer mono(44100, 1, kFft, &random);
    auto tone = sine(1000.0, 0.5, kRate, kFft);
    float* signal[1] = {tone.data()};
    mono.setFrozenWindow(signal, kFft);
    const auto monoOut = pull(mono, 3 * kFft);
    for (float v : monoOut[0]) ASSERT_EQ(v, 0.0f);
}

// The captured magnitudes are twice the DFT of the windowed window; every
// resynthesised frame carries exactly those magnitudes (with random phases),
// the same phase on both channels.
TEST(Freezer, FrameMagnitudesMatchTheCapturedFrame) {
    SeededRandomSource random(2);
    Freezer f(44100, 2, kFft, &random);
    const auto left = sine(1000.0, 0.5, kRate, kFft);
    const auto right = sine(1000.0, 0.25, kRate, kFft, 0.3);
    capture(f, left, right);
    std::vector<float> windowed(kFft);
    orvo::accelerate::vmul(left.data(), f.window().data(), windowed.data(), kFft);
    for (std::size_t k : {1u, 50u, 93u, 200u, 2047u}) {
        const double expected = 2.0 * std::abs(dftBin(windowed.data(), kFft, k));
        EXPECT_NEAR(f.frozenMagnitudes(0)[k], expected, 1e-3 * std::max(1.0, expected)) << "bin " << k;
    }
    const double dc = dftBin(windowed.data(), kFft, 0).real(), nyquist = dftBin(windowed.data(), kFft, kFft / 2).real();
    EXPECT_NEAR(f.frozenMagnitudes(0)[0], 2.0 * std::hypot(dc, nyquist), 1e-3);

    for (int frame = 0; frame < 3; ++frame) {
        std::vector<float> out0(kFft / 4), out1(kFft / 4);
        float* out[2] = {out0.data(), out1.data()};
        f.process(nullptr, 0, out, kFft / 4);
        for (int c = 0; c < 2; ++c) {
            auto& s = f.spectrum(c);
            for (std::size_t k = 0; k < kFft / 2; ++k) {
                const float m = std::hypot(s.realp()[k], s.imagp()[k]);
                ASSERT_NEAR(m, f.frozenMagnitudes(c)[k], 1e-4f * std::max(1.0f, f.frozenMagnitudes(c)[k])) << "bin " << k;
            }
        }
        // Same phase in both channels: the right spectrum is the left scaled by
        // the level ratio at the tone's bin.
        const std::size_t bin = 93; // 1000 Hz at 4096 / 44100
        const double phaseL = std::atan2(f.spectrum(0).imagp()[bin], f.spectrum(0).realp()[bin]);
        const double phaseR = std::atan2(f.spectrum(1).imagp()[bin], f.spectrum(1).realp()[bin]);
        EXPECT_NEAR(std::remainder(phaseL - phaseR, 2 * M_PI), 0.0, 1e-4);
    }
}

// The output is a steady sound at the captured level with its spectral peak
// at the captured tone; blocks differ; a seeded source reproduces it.
TEST(Freezer, OutputIsASteadySoundWithTheCapturedSpectrum) {
    SeededRandomSource random(3), again(3), other(4);
    Freezer f(44100, 2, kFft, &random), g(44100, 2, kFft, &again), h(44100, 2, kFft, &other);
    const double amplitude = 0.5;
    const auto tone = sine(1000.0, amplitude, kRate, kFft);
    for (Freezer* x : {&f, &g, &h}) capture(*x, tone, tone);
    const std::size_t total = 64 * kFft;
    auto out = pull(f, total);
    const auto outAgain = pull(g, total);
    const auto outOther = pull(h, total);
    EXPECT_EQ(out[0], outAgain[0]) << "same seed, same sound";
    EXPECT_NE(out[0], outOther[0]);
    EXPECT_EQ(out[0], out[1]) << "identical channels captured, identical channels out";

    const float* steady = out[0].data() + kFft;
    const std::size_t length = total - kFft;
    // Level: the captured sine's RMS within 1 dB.
    EXPECT_NEAR(decibels(rms(steady, length) / (amplitude / std::sqrt(2.0))), 0.0, 1.0);
    // Spectrum: the average power spectrum of the output (Hann frames of N)
    // has the captured frame's shape: peak in the tone's bin, same relative
    // level in the neighbouring bins, far bins absent.
    orvo::accelerate::RealFFT fft(kFft);
    std::vector<float> hann(kFft), frame(kFft), re(kFft / 2), im(kFft / 2);
    orvo::accelerate::hannPeriodic(hann.data(), kFft);
    std::vector<double> power(kFft / 2, 0.0), captured(kFft / 2, 0.0);
    auto accumulate = [&](const float* x, std::vector<double>& into) {
        orvo::accelerate::vmul(x, hann.data(), frame.data(), kFft);
        fft.forward(frame.data(), re.data(), im.data(), 1.0f);
        for (std::size_t k = 1; k < kFft / 2; ++k) into[k] += double(re[k]) * re[k] + double(im[k]) * im[k];
    };
    accumulate(tone.data(), captured);
    int frames = 0;
    for (std::size_t start = 0; start + kFft <= length; start += kFft / 2, ++frames) accumulate(steady + start, power);
    for (auto& p : power) p /= frames;
    std::size_t peak = 0;
    for (std::size_t k = 1; k < kFft / 2; ++k)
        if (power[k] > power[peak]) peak = k;
    EXPECT_NEAR(static_cast<double>(peak), 1000.0 * kFft / kRate, 1.0);
    EXPECT_NEAR(10 * std::log10(power[peak] / captured[peak]), 0.0, 1.5) << "peak level of the captured frame";
    for (double hz : {300.0, 2000.0, 5000.0}) {
        const auto k = static_cast<std::size_t>(hz * kFft / kRate);
        EXPECT_LT(power[k], power[peak] * 1e-6) << hz;
    }
    // Successive blocks are never identical.
    for (std::size_t b = 1; b + 1 < total / kFft; ++b)
        ASSERT_FALSE(std::equal(out[0].begin() + static_cast<long>(b * kFft), out[0].begin() + static_cast<long>((b + 1) * kFft),
                                out[0].begin() + static_cast<long>((b + 1) * kFft)));
}

TEST(Freezer, WrongLengthsAreRefusedAndResetKeepsTheMagnitudes) {
    orvo::LogCapture quiet;
    Freezer f(44100, 2, kFft);
    auto tone = sine(1000.0, 0.5, kRate, kFft);
    float* signal[2] = {tone.data(), tone.data()};
    // The capture may come from the render thread: a wrong length or a
    // missing channel is refused without an exception, keeps the previous
    // capture and raises the render fault.
    float* missing[2] = {tone.data(), nullptr};
    struct Case {
        float** signal;
        int length;
        const char* reason;
    } const cases[] = {
        {signal, kFft / 2, "inWindowLength == _fftSize"},
        {nullptr, kFft, "signal != nullptr"},
        {missing, kFft, "signal[c] != nullptr"},
    };
    for (const Case& c : cases) {
        const auto before = f.renderFault().count();
        EXPECT_NO_THROW(f.setFrozenWindow(c.signal, c.length)) << c.reason;
        EXPECT_EQ(f.renderFault().count(), before + 1) << c.reason;
        EXPECT_NE(std::string(f.renderFault().lastReason()).find(c.reason), std::string::npos) << c.reason;
        EXPECT_EQ(f.frozenMagnitudes(0)[5], 0.0f) << "nothing captured by " << c.reason;
    }
    // The spectrum is set up from the main thread: a wrong length fails a precondition.
    try {
        f.setFrozenSpectrum(signal, kFft / 2);
        FAIL();
    } catch (const orvo::PreconditionFailure& e) {
        EXPECT_STREQ(e.what(), "Invalid parameter not satisfying: inSpectrumLength == _fftSize");
    }
    f.setFrozenSpectrum(signal, kFft); // H values per channel
    EXPECT_EQ(f.frozenMagnitudes(1)[5], tone[5]);
    f.reset();
    EXPECT_EQ(f.frozenMagnitudes(1)[5], tone[5]);
}
