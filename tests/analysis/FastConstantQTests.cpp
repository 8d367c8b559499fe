// The fast constant-Q transform and the chroma calculator: plan sizes, the
// banded matrix, tones that light the right bin and pitch class at two
// tunings, a triad, padding, silence, the window cache, the working-set pool
// and the guards on the standard pitch.
#include "analysis/ChromagramCalculator.h"
#include "analysis/FastConstantQ.h"

#include "TestSignals.h"
#include "platform/foundation/Precondition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <numeric>
#include <thread>

using namespace orvo;
using namespace orvo::analysis;
namespace ts = orvo::test;

namespace {

// Follows a signal from a tuning reference through a plan's kernel matrix and a working set to
// twelve chroma values, and compares the stages with figures that can be worked out by hand. The
// two calculators are built once and shared between tests, so the test that counts window
// computations brings a working set of its own. Failed preconditions surface as exceptions, which
// the tests catch, in places down to the exact message.
constexpr uint64_t kRate = 22050;

std::shared_ptr<VELKChromagramCalculator> calculatorAt(float a4) {
    return VELKChromagramCalculator::initWithSampleRate(kRate, 36, VELKStandardPitchReference(a4), 21, 108);
}

// One calculator per tuning for the whole test program (a plan takes a moment).
const VELKChromagramCalculator& calculator(float a4) {
    // The first call builds both plans, whichever tuning it asks for. Any a4 other than exactly
    // 440 gets the 432 calculator, so a third tuning needs its own static here.
    static const auto at440 = calculatorAt(440.0f);
    static const auto at432 = calculatorAt(432.0f);
    return a4 == 440.0f ? *at440 : *at432;
}

// Copies the first length samples; the signal must hold at least that many, or the end iterator
// runs past it. Half a second at 22050 Hz gives 11025, enough for the default.
VELKRealVector block(const ts::Samples& samples, std::size_t length = 8192) {
    return VELKRealVector(std::vector<float>(samples.begin(), samples.begin() + static_cast<long>(length)));
}

// The index is relative to v, and the first of equal maxima wins.
std::size_t argmax(const float* v, std::size_t n) { return static_cast<std::size_t>(std::max_element(v, v + n) - v); }

// Returns the text instead of failing, so a call that wrongly succeeds shows up as a string
// mismatch. Exceptions of other types pass through to the test runner.
std::string preconditionMessage(const std::function<void()>& f) {
    try {
        f();
    } catch (const PreconditionFailure& e) {
        return e.what();
    }
    return "no precondition failure";
}

} // namespace

TEST(FastConstantQPlan, SizesFollowFromTheParameters) {
    const FastConstantQSizes s = fastConstantQSizes(22050, 27.5f, 4186.01f, 36);
    // 27.5 to 4186.01 Hz spans 87 semitones, or 7.25 octaves, and 7.25 x 36 = 261.
    EXPECT_EQ(s.binCount, 261);
    // 1 / (2^(1/36) - 1) is about 51.44 periods, and 51.44 x 22050 / 27.5 gives about 41244
    // samples. The FFT size is the next power of two above that.
    EXPECT_EQ(s.windowLength, 41244);
    EXPECT_EQ(s.fftSize, 65536u);
    EXPECT_EQ(s.longestKernel, 42046) << "bin 0 lies one bin below fmin";

    struct Case {
        std::size_t n, power;
    };
    // An exact power of two stays as it is, while one more sample doubles the size: 32768 stays,
    // 32769 becomes 65536.
    for (const Case c : {Case{1, 1}, {32767, 32768}, {32768, 32768}, {32769, 65536}, {41244, 65536}})
        EXPECT_EQ(fastConstantQPowerOfTwo(c.n), c.power) << c.n;

    const auto& plan = calculator(440.0f).plan();
    EXPECT_EQ(plan.binCount(), 261);
    EXPECT_EQ(plan.fftSize(), 65536);
    EXPECT_EQ(plan.kernelMatrix().rowCount(), 261u);
    EXPECT_EQ(plan.kernelMatrix().columnCount(), 32768u);
    // Bin 1, not bin 0, sits at fmin. With three bins per semitone this puts each note in the
    // middle of its group of three.
    EXPECT_FLOAT_EQ(plan.frequencyTable()[1], 27.5f);
    EXPECT_NEAR(plan.frequencyTable()[0], 27.5 / std::pow(2.0, 1.0 / 36), 1e-4);
    EXPECT_NEAR(plan.frequencyTable()[260], 27.5 * std::pow(2.0, 259.0 / 36), 0.05);
    // A row whose values all fell under the threshold would be empty and its bin would read 0 for
    // any input.
    for (std::size_t k = 0; k < 261; ++k) EXPECT_GT(plan.kernelMatrix().row(k).length(), 0u) << "bin " << k;
}

TEST(BandedSparseMatrix, DenseRowsBecomeBands) {
    VELKBandedSparseMatrix m(4, 20);
    std::vector<float> dense(20, 0.1f);
    // The band runs from the first to the last value above 0.15, here columns 10 to 14. Columns 12
    // and 13 lie below the threshold but inside the band, while the 0.1 background outside it is
    // dropped.
    dense[10] = 0.5f, dense[11] = 1.0f, dense[12] = 0.05f, dense[14] = 0.2f;
    m.convertRowVectorToSparseRowAtIndex(VELKRealVector(dense), 0);
    EXPECT_EQ(m.row(0).startColumn, 10u);
    EXPECT_EQ(m.row(0).values, (std::vector<float>{0.5f, 1.0f, 0.05f, 0.1f, 0.2f})) << "values between stay";

    std::vector<float> single(20, 0.0f);
    // A lone value in the last column checks that the band's end includes column 19.
    single[19] = 0.9f;
    m.convertRowVectorToSparseRowAtIndex(VELKRealVector(single), 1);
    EXPECT_EQ(m.row(1).startColumn, 19u);
    EXPECT_EQ(m.row(1).length(), 1u);

    m.convertRowVectorToSparseRowAtIndex(VELKRealVector(std::vector<float>(20, 0.15f)), 2);
    EXPECT_EQ(m.row(2).startColumn, 0u);
    EXPECT_EQ(m.row(2).length(), 0u) << "0.15 itself is not above the threshold";

    m.setVectorForRow(VELKRealVector(std::vector<float>{2.0f, 3.0f}), 3, 1);
    std::vector<float> x(20);
    // With x[i] = i each product reveals the column it was read from, so a band shifted by one
    // changes the sum. Row 0 gives 5 + 11 + 0.6 + 1.3 + 2.8 = 20.7.
    std::iota(x.begin(), x.end(), 0.0f);
    const auto out = m.realVectorMultipliedByVector(VELKRealVector(x));
    ASSERT_EQ(out->length(), 4u);
    EXPECT_FLOAT_EQ((*out)[0], 0.5f * 10 + 11 + 0.05f * 12 + 0.1f * 13 + 0.2f * 14);
    EXPECT_FLOAT_EQ((*out)[1], 0.9f * 19);
    EXPECT_EQ((*out)[2], 0.0f) << "an empty band contributes 0";
    EXPECT_FLOAT_EQ((*out)[3], 2.0f * 1 + 3.0f * 2);
    EXPECT_EQ(m.usedColumnCount(), 20u);

    EXPECT_EQ(preconditionMessage([&] { m.realVectorMultipliedByVector(VELKRealVector(19)); }),
              "Invalid parameter not satisfying: inVector.length == _columnCount");
    EXPECT_EQ(preconditionMessage([&] { m.convertRowVectorToSparseRowAtIndex(VELKRealVector(20), 4); }),
              "Invalid parameter not satisfying: inRow < _rowCount");
}

// A tone at a note lights the note's centre bin (3 (note - 21) + 1) and its
// pitch class, whatever the tuning, when the reference has the same tuning.
TEST(FastConstantQPlan, ToneLightsItsBinAndPitchClassAtBothTunings) {
    for (const float a4 : {440.0f, 432.0f}) {
        const auto& calc = calculator(a4);
        // The sizes match the shared plans: FFT size, bins per octave, bin count and lowest note.
        // One set serves all the notes of a tuning, so leftovers from one tone would disturb the
        // next.
        VELKFastConstantQWorkingSet ws(65536, 36, 261, 21);
        for (const int note : {45, 52, 60, 66, 69, 76, 84, 95}) {
            const auto tone = ts::sine(ts::NoteFrequency(note, a4), 0.5, kRate, size_t(std::llround((0.5) * (kRate))));
            const float* cq = calc.plan().transform(tone.data(), 8192, ws);
            // Note 69 belongs in bin 3 x 48 + 1 = 145, and the highest note here, 95, in bin 223,
            // well inside the 261.
            EXPECT_EQ(argmax(cq, 261), static_cast<std::size_t>(3 * (note - 21) + 1)) << "note " << note << " at " << a4;
            Chroma chroma;
            calc.chromaWithInput(tone.data(), 8192, ws, chroma);
            EXPECT_EQ(argmax(chroma.data(), 12), static_cast<std::size_t>(note % 12)) << "note " << note << " at " << a4;
        }
    }
}

TEST(FastConstantQPlan, WindowIsComputedOncePerInputLength) {
    const auto& plan = calculator(440.0f).plan();
    VELKFastConstantQWorkingSet ws(65536, 36, 261, 21);
    const auto tone = ts::sine(440.0, 0.5, kRate, size_t(std::llround((1.0) * (kRate))));
    EXPECT_EQ(ws.workingWindowLength(), 0u);
    const auto first = plan.constantQTransformOfInputVector(block(tone), ws);
    const auto second = plan.constantQTransformOfInputVector(block(tone), ws);
    EXPECT_EQ(ws.windowComputations(), 1u);
    EXPECT_EQ(*first, *second);
    // Only a change of input length forces a new window, so the count rises to 2 here.
    plan.constantQTransformOfInputVector(block(tone, 4096), ws);
    EXPECT_EQ(ws.windowComputations(), 2u);
    EXPECT_EQ(ws.workingWindowLength(), 4096u);

    // 65537 is one sample more than the FFT holds.
    EXPECT_EQ(preconditionMessage([&] { plan.constantQTransformOfInputVector(VELKRealVector(65537), ws); }),
              "Invalid parameter not satisfying: x.length <= _fftSize");
}

// At A4 = 280 Hz the lowest kernel (42,046 x 1.55 taps) is longer than the
// FFT the plan sizes from L; its buffer must hold it (run under ASan) and the
// band still sits at the bin's frequency.
TEST(FastConstantQPlan, KernelLongerThanTheFFTFitsItsBuffer) {
    const VELKStandardPitchReference low(280.0f);
    // Note 21 is four octaves below A4, so fmin is 280 / 16 = 17.5 Hz. The window length is then
    // about 64813, which still fits an FFT of 65536, but bin 0 lies a bin lower and needs about
    // 66073 taps.
    const float fmin = low.frequencyForMIDINote(21), fmax = low.frequencyForMIDINote(108);
    const FastConstantQSizes s = fastConstantQSizes(22050, fmin, fmax, 36);
    ASSERT_GT(static_cast<std::size_t>(s.longestKernel), s.fftSize) << "the case the buffer sizing guards";
    const auto plan = VELKFastConstantQPlan::initWithSampleRate(22050, 21, fmin, fmax, 36);
    const auto& row = plan->kernelMatrix().row(0);
    ASSERT_GT(row.length(), 0u);
    // argmax counts from the start of the band, so startColumn turns it into an FFT column. Bin 0
    // at about 17.17 Hz should peak near 17.17 x 65536 / 22050, or column 51.
    const std::size_t peak = row.startColumn + argmax(row.values.data(), row.length());
    const double expected = plan->frequencyTable()[0] * plan->fftSize() / 22050.0;
    EXPECT_NEAR(static_cast<double>(peak), expected, 1.0);
}

TEST(StandardPitchReference, MapsNotesAndClampsAnalysedPitches) {
    const VELKStandardPitchReference a440 = VELKStandardPitchReference::standardPitchReference();
    EXPECT_EQ(a440.standardPitch(), 440.0f);
    EXPECT_FLOAT_EQ(a440.frequencyForMIDINote(69), 440.0f);
    EXPECT_FLOAT_EQ(a440.frequencyForMIDINote(21), 27.5f);
    EXPECT_NEAR(a440.frequencyForMIDINote(108), 4186.01f, 0.01f);
    EXPECT_FLOAT_EQ(VELKStandardPitchReference(432.0f).frequencyForMIDINote(21), 27.0f);

    struct Case {
        double in;
        float out;
    };
    // Zero, negative and non-finite pitches fall back to 440, while finite positive ones are
    // clamped to 400 to 480. Hence infinity gives 440 but 1e9 gives 480.
    for (const Case c : {Case{0.0, 440.0f}, {-3.0, 440.0f}, {NAN, 440.0f}, {INFINITY, 440.0f}, {432.0, 432.0f},
                         {443.5, 443.5f}, {280.0, 400.0f}, {1e9, 480.0f}})
        EXPECT_EQ(analysisStandardPitch(c.in), c.out) << c.in;

    EXPECT_EQ(standardPitchReferenceForEntry(nullptr).standardPitch(), 440.0f);
    auto entry = std::make_shared<OrvoStandardPitchEntry>(7);
    entry->setFrequency(560.0);
    EXPECT_EQ(standardPitchReferenceForEntry(entry).standardPitch(), 480.0f);
    entry->setFrequency(415.0);
    EXPECT_EQ(standardPitchReferenceForEntry(entry).standardPitch(), 415.0f);
    // The reference itself accepts any of these pitches; the range applies only once
    // clampedForAnalysis is called.
    EXPECT_EQ(VELKStandardPitchReference(20.0f).clampedForAnalysis().standardPitch(), 400.0f);
}

TEST(ChromagramCalculator, MajorTriadPeaksAtItsThreeNotes) {
    // Harmonics bring in foreign pitch classes, such as B from the third harmonic of E, which must
    // stay weaker than the three played notes.
    for (const int harmonics : {1, 4}) {
        const auto triad = ts::Chord({60, 64, 67}, 0.5, kRate, 440.0, 0.5, harmonics);
        const auto chroma = calculator(440.0f).chromaVectorWithInput(block(triad, 8192), nullptr);
        ASSERT_EQ(chroma->length(), 12u);
        std::vector<std::size_t> order(12);
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(), [&](auto a, auto b) { return (*chroma)[a] > (*chroma)[b]; });
        std::vector<std::size_t> top(order.begin(), order.begin() + 3);
        // Sorting the top three by index makes the check independent of which note is loudest.
        std::sort(top.begin(), top.end());
        EXPECT_EQ(top, (std::vector<std::size_t>{0, 4, 7})) << harmonics << " harmonics";
        EXPECT_NEAR(chroma->norm(), 1.0f, 1e-5f);
    }
}

TEST(ChromagramCalculator, PadsToAPowerOfTwoAndMarksSilence) {
    const auto& calc = calculator(440.0f);
    const auto tone = ts::Chord({57, 61, 64}, 0.5, kRate);
    std::vector<float> padded(tone.begin(), tone.begin() + 6000);
    padded.resize(8192, 0.0f);
    const auto short6000 = calc.chromaVectorWithInput(block(tone, 6000), nullptr);
    const auto long8192 = calc.chromaVectorWithInput(VELKRealVector(padded), nullptr);
    EXPECT_EQ(*short6000, *long8192) << "6,000 samples are padded to 8,192 first";
    // The window spans the padded 8192 samples, not the 6000 supplied; a window fitted to 6000
    // would make the two results differ.
    EXPECT_EQ(calc.plan().workingSet().workingWindowLength(), 8192u);

    const auto silence = calc.chromaVectorWithInput(VELKRealVector(8192), nullptr);
    // NaN is unequal even to itself, so silence has to be tested with isnan.
    for (std::size_t i = 0; i < 12; ++i) EXPECT_TRUE(std::isnan((*silence)[i])) << i;
}

TEST(FastConstantQWorkingSetPool, HandsOutEachSetOnceAndWaitsWhenAllAreOut) {
    VELKFastConstantQWorkingSetPool pool(1024, 36, 30, 21, 2);
    auto a = pool.availableWorkingSet();
    auto b = pool.availableWorkingSet();
    EXPECT_NE(a, b);
    EXPECT_EQ(pool.availableCount(), 0u);
    EXPECT_EQ(pool.consumedCount(), 2u);

    std::atomic<bool> got{false};
    // The third request blocks until a set is released, so it needs a thread of its own; made
    // here, it would wait forever. A deferred launch would also run it on this thread, inside
    // get().
    auto third = std::async(std::launch::async, [&] {
        auto c = pool.availableWorkingSet();
        got = true;
        return c;
    });
    // Both sets are out: the third caller has none until one comes back.
    EXPECT_EQ(third.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    EXPECT_FALSE(got);
    // The release must come before get(), which otherwise never returns.
    pool.releaseWorkingSet(b);
    const auto c = third.get();
    EXPECT_EQ(c, b) << "the released set is handed on";
    // c is the same set as b, so releasing a and c brings back both sets, and b must not be
    // released again.
    pool.releaseWorkingSet(a);
    pool.releaseWorkingSet(c);
    EXPECT_EQ(pool.availableCount(), 2u);

    // Its sizes equal those of the pool's own sets, so only its identity can make the pool refuse
    // it.
    const auto foreign = std::make_shared<VELKFastConstantQWorkingSet>(1024, 36, 30, 21);
    EXPECT_THROW(pool.releaseWorkingSet(foreign), PreconditionFailure);
}
