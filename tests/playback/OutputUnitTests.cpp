// The output unit's set-up, settings and main-thread bookkeeping.
#include "PlaybackRig.h"

#include "model/VPitch.h"
#include "platform/audio/graph/AudioUnitInstance.h"

#include "TestSignals.h"

using namespace orvo;
using namespace orvo::playbacktest;
namespace ts = orvo::test;

namespace {

// Neither number is checked here, so a test can ask for 500 Hz or four channels and leave the
// refusal to the unit.
std::shared_ptr<VELKAudioStreamBasicDescription> floatFormat(double rate, uint32_t channels) {
    return VELKAudioStreamBasicDescription::streamDescriptionWithAudioStreamBasicDescription(
        canonicalAudioFormat(rate, channels));
}

// Both channels carry the same 441 Hz sine, whose period is 100 frames at 44100 Hz. The frame
// count is rounded, not truncated, so an inexact product cannot lose a frame.
std::vector<std::vector<float>> stereoSine(double seconds) {
    return std::vector<std::vector<float>>(2, ts::sine(441, 0.5, kRate, size_t(std::llround((seconds) * (kRate)))));
}

} // namespace

TEST(OutputUnit, RefusesWhatItCannotPlayWithAnError) {
    useDefaults();
    installManualBackend();
    struct Case {
        std::shared_ptr<VELKAudioStreamBasicDescription> format;
        long code;
    } cases[] = {
        {floatFormat(44100, 4), kOrvoOutputAudioUnitErrorUnsupportedFormat},
        {VELKAudioStreamBasicDescription::pcm16StreamDescription(), kOrvoOutputAudioUnitErrorUnsupportedFormat},
        {floatFormat(500, 2), kOrvoOutputAudioUnitErrorTimeStretch}, // the kit takes 1 kHz and up
    };
    for (const Case& c : cases) {
        // A new Error for each case, so that a code left by the previous one cannot satisfy the
        // checks.
        Error error;
        EXPECT_FALSE(OrvoOutputAudioUnit::initWithStreamDescription(c.format, &error));
        EXPECT_EQ(error.domain, OrvoOutputAudioUnitErrorDomain);
        EXPECT_EQ(error.code, c.code);
        EXPECT_FALSE(error.localizedDescription.empty());
    }
    // A file with more channels plays folded to two.
    orvo::test::TempDir dir;
    const std::string path = (dir.path / "quad.wav").string();
    ASSERT_TRUE(ts::WriteWav(path, std::vector<std::vector<float>>(4, ts::sine(441, 0.5, kRate, size_t(std::llround((0.5) * (kRate))))), kRate,
                             ts::WavFormat::kFloat32));
    // Opened once just to learn the file's own format, from which the client format for the real
    // opening is derived.
    auto probe = VELKExtendedAudioFile::initForPlaybackWithFilename(path);
    ASSERT_EQ(probe->fileStreamDescription()->channelsPerFrame(), 4u);
    VELKExtendedAudioFileOptions options{
        {kVELKExtendedAudioFileClientDataFormatKey, OrvoPlaybackClientStreamDescription(*probe->fileStreamDescription())}};
    auto file = VELKExtendedAudioFile::initForPlaybackWithFilenameOptions(path, &options);
    ASSERT_TRUE(file);
    // The file keeps its four channels on disk; the stream handed on has two, which the unit
    // accepts where it refused four above.
    EXPECT_EQ(file->streamDescription()->channelsPerFrame(), 2u);
    Error error;
    EXPECT_TRUE(OrvoOutputAudioUnit::initWithStreamDescription(file->streamDescription(), &error)) << error.description();
}

TEST(OutputUnit, SpeedPitchAndLevelsReadBackWhatWasSet) {
    useDefaults();
    Rig rig(stereoSine(0.5));
    auto& unit = *rig.unit;
    unit.setPlaybackRate(0.5);
    EXPECT_DOUBLE_EQ(unit.playbackRate(), 0.5);
    unit.setPlaybackPitch(-200);
    EXPECT_NEAR(unit.playbackPitch(), -200, 1e-9);
    unit.setPlaybackLevel(0.25);
    EXPECT_DOUBLE_EQ(unit.playbackLevel(), 0.25);
    // The level is checked before it is set, so its starting value of 1 is tested too.
    EXPECT_FLOAT_EQ(unit.noteEntryPlaybackLevel(), 1.0f);
    unit.setNoteEntryPlaybackLevel(0.5f);
    EXPECT_FLOAT_EQ(unit.noteEntryPlaybackLevel(), 0.5f);
    float metronome = 0;
    // Read from the mixer itself and not through a getter: the note entry level must also arrive
    // at the metronome's input channel.
    ASSERT_EQ(AudioUnitGetParameter(unit.mixerUnit(), kMultiChannelMixerParam_Volume, kAudioUnitScope_Input,
                                    kMetronomeMixerChannel, &metronome),
              noErr);
    EXPECT_FLOAT_EQ(metronome, 0.5f);
    // The latency counts the isolator's block even though the effect is bypassed at this point.
    EXPECT_EQ(unit.processingLatency(), kOrvoIsolatorBlockSize);
    EXPECT_TRUE(KeldraGetBypass(unit.isolator())) << "the effect starts bypassed";
}

TEST(OutputUnit, SliceSizesFollowTheOutputRateRatio) {
    // The results fit frames times ratio, rounded up to a multiple of 4096, plus 16: 512 gives
    // 4096 + 16, and 4096 * 2.2 = 9011.2 gives 12288 + 16. A ratio of 0 gives what a ratio of 1
    // would, 8192 + 16, rather than the smallest slice.
    EXPECT_EQ(OrvoOutputAudioUnit::sliceFramesForOutput(512, 1.0f), 4112u);
    EXPECT_EQ(OrvoOutputAudioUnit::sliceFramesForOutput(4096, 2.2f), 12304u);
    EXPECT_EQ(OrvoOutputAudioUnit::sliceFramesForOutput(1024, 0.5f), 4112u);
    EXPECT_EQ(OrvoOutputAudioUnit::sliceFramesForOutput(8192, 0.0f), 8208u);
}

TEST(OutputUnit, KitModesComeFromTheDefaults) {
    struct Case {
        std::optional<std::string> quality;
        long lambda, expectedQuality;
    } cases[] = {{std::nullopt, 206, 303}, {std::string("300"), 206, 300}};
    for (const Case& c : cases) {
        useDefaults(0);
        // Stored before the rig is made, so the unit finds it during construction. An absent value
        // leaves the default of 303, and the text "300" is read as a number.
        if (c.quality) UserDefaults::standardUserDefaults()->setString(*c.quality, "OrvoDiracQuality");
        Rig rig(stereoSine(0.2));
        EXPECT_EQ(rig.unit->diracLambda(), c.lambda);
        EXPECT_EQ(rig.unit->diracQuality(), c.expectedQuality);
    }
}

TEST(OutputUnit, OneSubscriptionToTheCurrentStorageOnly) {
    useDefaults();
    Rig rig(stereoSine(0.2));
    auto& unit = *rig.unit;
    auto storage = OrvoNoteEntryStorage::create();
    auto other = OrvoNoteEntryStorage::create();
    // Setting the same storage again must not add a subscription; three of them would multiply the
    // rebuild count checked below.
    for (int i = 0; i < 3; ++i) unit.setNoteEntryStorage(storage); // as every start of playback does
    mainQueue().runUntilIdle();
    // Taken after the queue has drained, so that rebuilds caused by setting the storage are not
    // counted later.
    const uint64_t before = unit.noteEntryPlaybackStorage().rebuildCount();

    auto foreign = other->newNoteEntry();
    foreign->setPitch(VPitch::pitchWithMIDINote(60));
    other->addNoteEntry(foreign);
    mainQueue().runUntilIdle();
    EXPECT_EQ(unit.noteEntryPlaybackStorage().rebuildCount(), before) << "another song's change rebuilt the lists";

    auto note = storage->newNoteEntry();
    note->setPitch(VPitch::pitchWithMIDINote(60));
    storage->addNoteEntry(note);
    mainQueue().runUntilIdle();
    EXPECT_EQ(unit.noteEntryPlaybackStorage().rebuildCount(), before + 2) << "one rebuild: notes and beats once";
    OrvoPlaybackEvent event;
    uint64_t count = 1;
    // Shows that the rebuild really took the note in: one onset is found for the range given.
    OrvoPlaybackStorageCopyNoteOnsets(&unit.noteEntryPlaybackStorage(), 0, 1, &count, &event);
    EXPECT_EQ(count, 1u);

    auto signature = storage->newTimeSignatureEntry();
    storage->addTimeSignatureEntry(signature);
    mainQueue().runUntilIdle();
    // The count stays where the note left it, so an added time signature triggers no rebuild while
    // the storage is subscribed.
    EXPECT_EQ(unit.noteEntryPlaybackStorage().rebuildCount(), before + 2) << "time signatures wait for the next start";
}

TEST(OutputUnit, StartLoadsNoFontAndASecondStartResetsNothing) {
    useDefaults();
    Rig rig(stereoSine(3));
    // Kept only for identity: if a start or stop made a new sampler, the pointers compared at the
    // end would differ.
    SamplerNode* metronome = rig.unit->metronomeUnit()->samplerNode();
    SamplerNode* notes = rig.unit->noteEntryPlaybackUnit()->samplerNode();
    ASSERT_TRUE(metronome && notes) << "the samplers are made (and the font loaded) at construction";
    rig.play();
    rig.render(40);
    const int64_t position = rig.unit->currentTrackedReadFrame();
    rig.unit->start(); // running: returns at once
    EXPECT_EQ(rig.unit->currentTrackedReadFrame(), position);
    rig.render(1);
    // One more cycle moves the position by exactly one cycle. A second start that reset the reader
    // or the tracking would break this sum.
    EXPECT_EQ(rig.unit->currentTrackedReadFrame(), position + int64_t(kCycle));
    // Full stops and starts go through the real start path, unlike the call above that returned at
    // once, and must still reuse both samplers.
    for (int i = 0; i < 3; ++i) {
        rig.unit->stop();
        rig.unit->start();
    }
    EXPECT_EQ(rig.unit->metronomeUnit()->samplerNode(), metronome);
    EXPECT_EQ(rig.unit->noteEntryPlaybackUnit()->samplerNode(), notes);
}
