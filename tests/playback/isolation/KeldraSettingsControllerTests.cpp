// The isolation settings controller over a real KeldraCore isolator: the
// properties mirror and drive it (measured on audio), the JSON form travels
// between controllers, the spectrum stream delivers banded spectra of a known
// stereo signal, and the panned power spread shows where the sound sits.
#include "playback/isolation/KeldraSettingsController.h"

#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace orvo;
namespace ts = orvo::test;

namespace {

constexpr int kRate = 44100;
constexpr int kFFT = 8192;
// Each channel holds two tones, so its peak stays at or below 0.6 and nothing reaches full scale.
constexpr double kAmplitude = 0.3;
constexpr double kLeftHz = 440.0;   // hard left
constexpr double kRightHz = 1500.0; // hard right
constexpr double kCentreHz = 3000.0; // centre, equal in both channels

// Left: 440 Hz and the centre tone; right: 1500 Hz and the centre tone.
struct ThreeTones {
    ts::Samples left, right;
    // The centre tone is mixed into both channels from the same samples, so it is identical and in
    // phase on both sides.
    explicit ThreeTones(size_t frames) {
        left = ts::sine(kLeftHz, kAmplitude, kRate, frames);
        right = ts::sine(kRightHz, kAmplitude, kRate, frames);
        const auto centre = ts::sine(kCentreHz, kAmplitude, kRate, frames);
        ts::MixInto(left, centre);
        ts::MixInto(right, centre);
    }
};

// 0 dB means a tone came through unchanged, and -6.02 dB that its amplitude was halved.
struct Levels {
    double left440, right1500, left3000, right3000; // output tone amplitudes / kAmplitude, in dB
};

// Each test gets its own isolator, virtual clock and controller. Members are built in the order
// declared, so the isolator and scheduler must stay above the controller that is made from them.
class KeldraSettingsControllerTest : public ::testing::Test {
protected:
    KeldraRef keldra = KeldraCreate(kRate, 2, kFFT);
    std::shared_ptr<reactive::TestScheduler> scheduler = std::make_shared<reactive::TestScheduler>();
    std::shared_ptr<KeldraSettingsController> controller = KeldraSettingsController::initWithKeldra(keldra, scheduler);

    // The controller goes first because it works on the isolator. Members are destroyed only after
    // this body, so without the reset it would outlive the isolator it was given.
    ~KeldraSettingsControllerTest() override {
        controller.reset();
        KeldraDestroy(keldra);
    }

    // Runs the signal through the isolator in place, in blocks of 512.
    void process(ts::Samples& left, ts::Samples& right) {
        // The last block may be short: the 66150 samples of measure() make 129 full blocks and one
        // of 102.
        for (size_t at = 0; at < left.size(); at += 512) {
            const int n = static_cast<int>(std::min<size_t>(512, left.size() - at));
            float* channels[2] = {left.data() + at, right.data() + at};
            // A failed ASSERT leaves only this helper; the calling test runs on with the failure
            // recorded.
            ASSERT_EQ(KeldraProcess(keldra, channels, n, channels, n), n);
        }
    }

    // The tones' levels in the output of 1.5 s of the three tones, measured
    // after the latency and the first frames.
    Levels measure() {
        // Each measurement starts from a reset isolator and newly made tones, since process()
        // overwrites its input. The settings under test are kept.
        KeldraReset(keldra);
        ThreeTones tones{size_t(1.5 * kRate)};
        process(tones.left, tones.right);
        // Skips 24576 of the 66150 samples and measures the remaining 41574, about 0.94 s.
        const size_t from = 3 * kFFT, n = tones.left.size() - from;
        auto level = [&](const ts::Samples& x, double hz) {
            // Relative to the input tone: an output amplitude of 0.15 against 0.3 reads as -6.02
            // dB.
            return ts::decibels(ts::toneAmplitude(x.data() + from, n, hz, kRate) / kAmplitude);
        };
        return {level(tones.left, kLeftHz), level(tones.right, kRightHz), level(tones.left, kCentreHz),
                level(tones.right, kCentreHz)};
    }

    // The properties are written one after another, so the isolator passes through mixed settings.
    // That does no harm here, because no audio is processed in between.
    void set(bool bypass, bool mute, float pan, float width, float start, float end) {
        controller->bypass()->set(bypass);
        controller->mute()->set(mute);
        controller->pan()->set(pan);
        controller->panWidth()->set(width);
        controller->startFrequency()->set(start);
        controller->endFrequency()->set(end);
    }
};

std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

} // namespace

// The isolator is given values that differ from the defaults before the controller exists, so a
// controller that pushed its own defaults instead of reading would fail here.
TEST_F(KeldraSettingsControllerTest, PropertiesStartAsTheIsolatorsSettings) {
    KeldraRef other = KeldraCreate(48000, 2, 4096);
    KeldraSetBypass(other, 1);
    KeldraSetMute(other, 1);
    KeldraSetPan(other, 0.25f);
    KeldraSetPanWidth(other, 0.5f);
    KeldraSetStartFrequencyHz(other, 100.0f);
    KeldraSetEndFrequencyHz(other, 5000.0f);
    {
        auto mirror = KeldraSettingsController::initWithKeldra(other, scheduler);
        EXPECT_EQ(mirror->settings(), KeldraSettings(true, true, 0.25, 0.5, 100.0, 5000.0));
        EXPECT_EQ(KeldraGetBypass(other), 1) << "the first observed value is sent back unchanged";
    }
    KeldraDestroy(other);
    // A new isolator's defaults (the output unit switches bypass on itself).
    EXPECT_EQ(controller->settings(), KeldraSettings(false, false, 0.0, 1.0, 200.0, 8000.0));
}

TEST_F(KeldraSettingsControllerTest, EveryPropertyWritesThroughMeasuredOnAudio) {
    set(true, false, -1, 1, 200, 8000);
    Levels l = measure();
    EXPECT_NEAR(l.left440, 0.0, 0.05) << "bypass passes everything";
    EXPECT_NEAR(l.right1500, 0.0, 0.05);
    EXPECT_NEAR(l.left3000, 0.0, 0.05);

    controller->bypass()->set(false); // isolate hard left
    l = measure();
    // The isolated sound is the mean of both channels: (0.3 + 0) / 2 = 0.15, half the amplitude.
    EXPECT_NEAR(l.left440, -6.02, 0.2) << "the hard-left tone passes (mono sum)";
    EXPECT_LT(l.right1500, -50.0) << "the hard-right tone is removed";
    EXPECT_LT(l.left3000, -50.0);

    controller->mute()->set(true); // remove hard left
    l = measure();
    EXPECT_LT(l.left440, -50.0);
    // With mute on, the window is taken out and the rest keeps its own channels, so there is no
    // mono halving: 0 dB, not -6.
    EXPECT_NEAR(l.right1500, 0.0, 0.2);
    EXPECT_NEAR(l.left3000, 0.0, 0.2);

    // Width: isolating at -0.5 takes in the centre with a wide window only.
    set(false, false, -0.5f, 2.0f, 200, 8000);
    // The centre lies 0.5 away from the window's middle, so only the width decides whether the
    // 3000 Hz tone gets through.
    const double wide = measure().right3000;
    controller->panWidth()->set(0.5f);
    const double narrow = measure().right3000;
    EXPECT_GT(wide, -9.0);
    EXPECT_LT(narrow, -50.0);

    // The band edges: the hard-right tone at 1500 Hz, isolated.
    set(false, false, 1.0f, 1.0f, 1000, 8000);
    // 1500 Hz lies inside 1000 to 8000. Raising the start to 2000 leaves it below the band, and
    // 200 to 1000 leaves it above.
    EXPECT_NEAR(measure().right1500, -6.02, 0.3);
    controller->startFrequency()->set(2000);
    EXPECT_LT(measure().right1500, -40.0);
    // The start goes back first, so that the end edge alone shuts the tone out in the last check.
    controller->startFrequency()->set(200);
    controller->endFrequency()->set(1000);
    EXPECT_LT(measure().right1500, -40.0);
}

TEST_F(KeldraSettingsControllerTest, EveryAssignmentWritesEvenAnUnchangedValue) {
    KeldraSetPan(keldra, 0.7f); // behind the controller's back
    // The property still holds 0 while the isolator has 0.7. A property that skipped equal values
    // would leave the 0.7 standing.
    controller->pan()->set(controller->pan()->value());
    EXPECT_EQ(KeldraPan(keldra), 0.0f);
}

TEST_F(KeldraSettingsControllerTest, SharedPropertiesReachNoIsolatorOnceTheControllerIsGone) {
    auto pan = controller->pan(); // as the isolation tab's view data holds it
    pan->set(-0.5f);
    EXPECT_EQ(KeldraPan(keldra), -0.5f);
    // The isolator itself lives on until the fixture's destructor, so it can still be read to show
    // that the later write of 0.75 did not arrive.
    controller.reset();
    pan->set(0.75f);
    EXPECT_EQ(KeldraPan(keldra), -0.5f);
}

TEST_F(KeldraSettingsControllerTest, JSONDataMakesAnotherControllersIsolatorEqual) {
    set(false, true, -0.3f, 0.1f, 123.4f, 4567.8f);
    Error error;
    const auto data = controller->JSONSettingsData(&error);
    ASSERT_TRUE(data) << error.description();
    KeldraRef other = KeldraCreate(kRate, 2, kFFT);
    {
        auto second = KeldraSettingsController::initWithKeldra(other, scheduler);
        ASSERT_TRUE(second->loadSettingsFromJSONData(*data, &error)) << error.description();
        EXPECT_EQ(second->settings(), controller->settings());
        EXPECT_EQ(KeldraGetBypass(other), 0);
        EXPECT_EQ(KeldraGetMute(other), 1);
        EXPECT_EQ(KeldraPan(other), -0.3f);
        EXPECT_EQ(KeldraPanWidth(other), 0.1f);
        EXPECT_EQ(KeldraGetStartFrequencyHz(other), 123.4f);
        EXPECT_EQ(KeldraGetEndFrequencyHz(other), 4567.8f);
        // Partial files change nothing, not even the keys they hold.
        EXPECT_FALSE(second->loadSettingsFromJSONData(bytesOf(R"({"bypass":true,"mute":false,"pan":0.5})")));
        EXPECT_EQ(KeldraGetBypass(other), 0);
        EXPECT_EQ(KeldraPan(other), -0.3f);
    }
    KeldraDestroy(other);
}

TEST_F(KeldraSettingsControllerTest, SpectrumStreamTicksFifteenTimesASecondPerStartUntilTheControllerGoes) {
    ASSERT_TRUE(controller->spectrumDataSignalProducer());
    // The producer is copied out so that it can be started twice; each start is a run with its own
    // ticks.
    const auto producer = *controller->spectrumDataSignalProducer();
    struct Run {
        std::vector<OrvoSpectrumData::Pointer> values;
        bool completed = false;
    } a, b;
    // The observer keeps a reference to its Run, so a and b must outlive the subscriptions.
    auto observe = [](Run& run) {
        return reactive::Observer<OrvoSpectrumData::Pointer>([&run](const OrvoSpectrumData::Pointer& d) { run.values.push_back(d); },
                                                            [&run] { run.completed = true; });
    };
    scheduler->advance(secondsInterval(1.0));
    EXPECT_TRUE(a.values.empty()) << "nothing runs before a start";
    auto da = producer.start(observe(a));
    scheduler->advance(secondsInterval(0.5));
    auto db = producer.start(observe(b));
    scheduler->advance(secondsInterval(1.0));
    // At 15 ticks a second, the first run has had 1.5 s, which is 22.5 and so 22 ticks. The
    // second, started half a second later, has had 1 s and 15 ticks.
    EXPECT_EQ(a.values.size(), 22u);
    EXPECT_EQ(b.values.size(), 15u);
    ASSERT_FALSE(a.values.empty());
    // Pointers are compared, not contents. Both runs share the object, so a receiver that wants to
    // keep a spectrum must copy it before the next tick.
    for (const auto& v : a.values) EXPECT_EQ(v, a.values.front()) << "one object, refilled";
    EXPECT_EQ(b.values.front(), a.values.front());
    // Half of kFFT.
    EXPECT_EQ(a.values.front()->length(), 4096u);
    EXPECT_EQ(a.values.front()->sampleRate(), unsigned(kRate));

    controller.reset();
    // Completion is checked before the clock moves again: it must come from the reset itself, not
    // from a later tick.
    EXPECT_TRUE(a.completed);
    EXPECT_TRUE(b.completed);
    scheduler->advance(secondsInterval(1.0));
    EXPECT_EQ(a.values.size(), 22u);
}

TEST_F(KeldraSettingsControllerTest, SpectrumStreamShowsEachToneInItsBandAndAtItsPan) {
    OrvoSpectrumData::Pointer latest;
    auto run = controller->spectrumDataSignalProducer()->startWithValues([&](const OrvoSpectrumData::Pointer& d) { latest = d; });
    // Distance is measured in octaves, so 220 and 880 Hz are equally far from 440, as suits bands
    // compared by ratio.
    auto bandNearest = [](const OrvoSpectrumData& data, double hz) {
        const auto& table = data.smoothedFrequencyTable();
        size_t best = 0;
        for (size_t j = 0; j < table.size(); ++j)
            if (std::fabs(std::log2(table[j] / hz)) < std::fabs(std::log2(table[best] / hz))) best = j;
        return best;
    };
    struct Bands {
        std::vector<float> left, right;
    };
    auto tick = [&] {
        // Cleared first, so that a non-null pointer afterwards proves a delivery in this very
        // interval.
        latest.reset();
        scheduler->advance(secondsInterval(KeldraSettingsController::kSpectrumInterval));
        Bands bands;
        EXPECT_TRUE(latest);
        // Without a delivery the bands stay empty, and the caller's ASSERT on them ends the test.
        // A fatal ASSERT cannot be used in a lambda that returns a value.
        if (!latest) return bands;
        latest->getSmoothedSpectrumWithLength(latest->smoothedLength(), [&](const float* l, const float* r, unsigned n) {
            // Copied inside the callback, because the next tick refills the object behind these
            // pointers.
            bands.left.assign(l, l + n);
            bands.right.assign(r, r + n);
        });
        return bands;
    };
    auto argmax = [](const std::vector<float>& v) { return size_t(std::max_element(v.begin(), v.end()) - v.begin()); };

    set(false, false, -1.0f, 1.0f, 200, 8000);
    ThreeTones tones{size_t(2 * kRate)};
    // Copies, because process() works in place and the untouched tones are needed again for the
    // second pan.
    auto left = tones.left, right = tones.right;
    process(left, right);
    Bands bands = tick();
    ASSERT_FALSE(bands.left.empty());
    const size_t b440 = bandNearest(*latest, kLeftHz), b1500 = bandNearest(*latest, kRightHz);
    EXPECT_EQ(argmax(bands.left), b440) << "the hard-left tone in the left spectrum";
    const size_t b3000 = bandNearest(*latest, kCentreHz);
    // The bands are in decibels, so subtracting 40 sets a margin of 40 dB between the tones.
    EXPECT_LT(bands.right[b1500], bands.left[b440] - 40.0f) << "the hard-right tone is out of the window";
    EXPECT_LT(bands.left[b3000], bands.left[b440] - 40.0f) << "so is the centre";
    // The mixed curve the view draws peaks at the same band.
    const auto path = latest->mixedSpectrumPath(latest->smoothedLength(), 80);
    const auto peak = std::max_element(path.begin(), path.end(), [](auto& p, auto& q) { return p.y < q.y; });
    EXPECT_EQ(size_t(peak - path.begin()), b440);

    controller->pan()->set(1.0f);
    left = tones.left;
    right = tones.right;
    // Two seconds are 88200 samples, more than ten lengths of kFFT, so the spectrum read next no
    // longer holds sound from the earlier pan.
    process(left, right);
    bands = tick();
    ASSERT_FALSE(bands.right.empty());
    EXPECT_EQ(argmax(bands.right), b1500) << "the hard-right tone in the right spectrum";
    EXPECT_LT(bands.left[b440], bands.right[b1500] - 40.0f);
    EXPECT_LT(bands.right[b3000], bands.right[b1500] - 40.0f);
    run->dispose();
}

TEST_F(KeldraSettingsControllerTest, PannedPowerSpreadShowsWhereTheSoundSits) {
    set(false, false, -1.0f, 0.5f, 200, 8000);
    ThreeTones tones{size_t(kRate)};
    process(tones.left, tones.right);
    const auto first = controller->pannedPowerSpread().value();
    const auto second = controller->pannedPowerSpread().value();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second) << "a fresh spread on every read";
    ASSERT_EQ(first->indexes()->length(), 128u);
    // Both ends are included, so the step is 2/127 and no index is exactly 0: the centre falls
    // between 63 and 64.
    EXPECT_EQ((*first->indexes())[0], -1.0f);
    EXPECT_EQ((*first->indexes())[127], 1.0f);

    const auto& powers = *first->powers();
    ASSERT_EQ(powers.length(), 128u);
    // Both bounds are included: sum(60, 67) covers eight entries, four on each side of the centre.
    auto sum = [&](size_t from, size_t to) {
        double s = 0;
        for (size_t i = from; i <= to; ++i) s += powers[i];
        return s;
    };
    const double total = sum(0, 127);
    // Guards the divisions below against silence.
    ASSERT_GT(total, 0.0);
    // Left, centre and right tones of equal level per channel (the centre
    // one in both channels, so twice the power): 1 : 2 : 1 at the ends and
    // the middle, nothing in between.
    EXPECT_NEAR(sum(0, 3) / total, 0.25, 0.03);
    EXPECT_NEAR(sum(60, 67) / total, 0.5, 0.03);
    EXPECT_NEAR(sum(124, 127) / total, 0.25, 0.03);

    // The envelope is the pan window of the current settings.
    std::vector<float> window(128);
    // No setting has changed since the spread was read, so the window asked for now must match it
    // exactly.
    KeldraGetPanWindow(keldra, window.data(), 128);
    const auto& envelope = *first->envelope();
    for (size_t i = 0; i < 128; ++i) EXPECT_EQ(envelope[i], window[i]) << i;
    EXPECT_NEAR(envelope[0], 1.0f, 1e-3);
    // Entry 64 sits at about pan 0.008, well outside a narrow window at -1. It reads the window's
    // floor of 0.001, or -60 dB, rather than zero.
    EXPECT_NEAR(envelope[64], 0.001f, 1e-4);
}
