/*
 * Checks the value rules of the audio format description: what the presets hold, which fields a
 * setter changes and which it leaves stale, where device sample rates come from, and how a format
 * is put into words. Most tests build a preset, change it and compare raw fields, because the byte
 * counts depend on channels, sample size and interleaving but are not always recomputed. The rate
 * provider and the string table are static, shared by all descriptions, so the tests that replace
 * them put them back at the end.
 */
#include "audio/VELKAudio.h"

#include <gtest/gtest.h>

using namespace orvo;

TEST(VELKAudioStreamBasicDescription, FreshAndPresetFormats) {
    auto d = VELKAudioStreamBasicDescription::streamDescription();
    EXPECT_EQ(d->formatID(), 0x6C70636Du);
    EXPECT_EQ(d->channelsPerFrame(), 2u);
    EXPECT_EQ(d->sampleRate(), 0.0);
    EXPECT_EQ(d->formatFlags(), 0u);
    EXPECT_FALSE(d->isCanonicalFormat());
    EXPECT_TRUE(d->isInterleaved());

    auto n = VELKAudioStreamBasicDescription::nativeStreamDescription();
    // 9 is float (1) plus packed (8). An interleaved frame holds both channels, so it takes 2 * 4
    // = 8 bytes.
    EXPECT_EQ(n->formatFlags(), 9u);
    EXPECT_EQ(n->bitsPerChannel(), 32u);
    EXPECT_EQ(n->framesPerPacket(), 1u);
    EXPECT_EQ(n->bytesPerFrame(), 8u);
    EXPECT_EQ(n->bytesPerPacket(), 8u);
    EXPECT_EQ(n->sampleRate(), 0.0);
    EXPECT_TRUE(n->isNativeFormat());

    auto p = VELKAudioStreamBasicDescription::pcm16StreamDescription();
    // 12 is signed integer (4) plus packed (8), and a frame takes 2 * 2 = 4 bytes.
    EXPECT_EQ(p->formatFlags(), 12u);
    EXPECT_EQ(p->bitsPerChannel(), 16u);
    EXPECT_EQ(p->bytesPerFrame(), 4u);
    EXPECT_EQ(p->bytesPerPacket(), 4u);
    EXPECT_EQ(p->framesPerPacket(), 1u);

    for (auto [d2, code] : {std::pair{VELKAudioStreamBasicDescription::aacStreamDescription(), 0x61616320u},
                            std::pair{VELKAudioStreamBasicDescription::alacStreamDescription(), 0x616C6163u}}) {
        EXPECT_EQ(d2->formatID(), code);
        EXPECT_EQ(d2->channelsPerFrame(), 2u);
        EXPECT_EQ(d2->formatFlags(), 0u);
        // The compressed presets have no fixed frame size, which is expressed as 0.
        EXPECT_EQ(d2->bytesPerFrame(), 0u);
    }

    // Mono float with flags 41, the native 9 plus non-interleaved (32). That one extra flag keeps
    // it canonical but stops it from being native.
    AudioStreamBasicDescription raw{48000, kAudioFormatLinearPCM, 41, 4, 1, 4, 1, 32, 0};
    auto w = VELKAudioStreamBasicDescription::streamDescriptionWithAudioStreamBasicDescription(raw);
    EXPECT_EQ(w->audioStreamBasicDescription(), raw);
    EXPECT_TRUE(w->isCanonicalFormat());
    EXPECT_FALSE(w->isNativeFormat());
}

TEST(VELKAudioStreamBasicDescription, MutatorsTouchOnlyWhatTheySay) {
    auto n = VELKAudioStreamBasicDescription::nativeStreamDescription();
    n->setChannelsPerFrame(1);
    // Still 2 * 4 from the two-channel preset. Code that changes the channel count must call
    // normalizeBytesForChannels afterwards, which gives 1 * 4.
    EXPECT_EQ(n->bytesPerFrame(), 8u) << "setChannelsPerFrame does not recompute byte counts";
    n->normalizeBytesForChannels();
    EXPECT_EQ(n->bytesPerFrame(), 4u);

    auto s = VELKAudioStreamBasicDescription::nativeStreamDescription();
    s->setIsInterleaved(false);
    EXPECT_EQ(s->formatFlags(), 41u);
    // Without interleaving a buffer carries one channel, so the frame shrinks to a single 4-byte
    // sample; switching back restores 8.
    EXPECT_EQ(s->bytesPerFrame(), 4u);
    EXPECT_EQ(s->bytesPerPacket(), 4u);
    EXPECT_TRUE(s->isCanonicalFormat());
    s->setIsInterleaved(true);
    EXPECT_EQ(s->formatFlags(), 9u);
    EXPECT_EQ(s->bytesPerFrame(), 8u);

    auto aac = VELKAudioStreamBasicDescription::aacStreamDescription();
    const auto before = aac->audioStreamBasicDescription();
    aac->setIsInterleaved(false);
    // Interleaving means nothing for a compressed format, so the call leaves every field as it
    // was.
    EXPECT_EQ(aac->audioStreamBasicDescription(), before);

    auto p = VELKAudioStreamBasicDescription::pcm16StreamDescription();
    p->setIsInterleaved(false);
    // The flag is set even though the byte counts stay put, as they follow interleaving only in
    // canonical formats.
    EXPECT_EQ(p->formatFlags(), 12u | 32u);
    EXPECT_EQ(p->bytesPerFrame(), 4u) << "a non-canonical format keeps its byte counts";

    auto be = VELKAudioStreamBasicDescription::nativeStreamDescription();
    be->setFormatFlags(9 | kAudioFormatFlagIsBigEndian);
    EXPECT_FALSE(be->isCanonicalFormat());
    EXPECT_FALSE(be->isNativeFormat());

    auto r = VELKAudioStreamBasicDescription::pcm16StreamDescription();
    r->setSampleRate(22050);
    r->setChannelsPerFrame(1);
    // Replaces the sample format but keeps rate and channel count, so the new frame size is 1 * 4
    // rather than the stereo 8.
    r->setNativeFormat();
    EXPECT_EQ(r->sampleRate(), 22050.0);
    EXPECT_EQ(r->channelsPerFrame(), 1u);
    EXPECT_EQ(r->formatFlags(), 9u);
    EXPECT_EQ(r->bytesPerFrame(), 4u);
}

TEST(VELKAudioStreamBasicDescription, DeviceRatesComeFromTheDeviceLayerOrZero) {
    auto d = VELKAudioStreamBasicDescription::streamDescription();
    d->setSampleRate(1);
    d->setDefaultOutputDeviceSampleRate();
    EXPECT_GT(d->sampleRate(), 0.0) << "the device layer answers the default output's nominal rate";
    VELKAudioStreamBasicDescription::setDefaultDeviceSampleRateProvider(
        [](bool) -> std::optional<double> { return std::nullopt; });
    d->setDefaultOutputDeviceSampleRate();
    EXPECT_EQ(d->sampleRate(), 0.0) << "no device";
    // This provider answers for output only. Getting 48000 from one call and 0 from the other
    // shows that each passes the right direction, and that a missing rate overwrites the old one.
    VELKAudioStreamBasicDescription::setDefaultDeviceSampleRateProvider(
        [](bool input) -> std::optional<double> { return input ? std::optional<double>() : 48000.0; });
    d->setDefaultOutputDeviceSampleRate();
    EXPECT_EQ(d->sampleRate(), 48000.0);
    d->setDefaultInputDeviceSampleRate();
    EXPECT_EQ(d->sampleRate(), 0.0);
    VELKAudioStreamBasicDescription::setDefaultDeviceSampleRateProvider({});
}

TEST(VELKAudioStreamBasicDescription, DescriptionText) {
    auto n = VELKAudioStreamBasicDescription::nativeStreamDescription();
    n->setSampleRate(44100);
    // The format code is printed low byte first, so 'lpcm' reads 'mcpl'. A native format gets no
    // words after it; the non-interleaved variant below does.
    EXPECT_EQ(n->description(), "2ch-44100.00hz-32bit-'mcpl'");
    n->setIsInterleaved(false);
    EXPECT_EQ(n->description(), "2ch-44100.00hz-32bit-'mcpl' floating-point little-endian packed");
    auto p = VELKAudioStreamBasicDescription::pcm16StreamDescription();
    p->setSampleRate(44100);
    EXPECT_EQ(p->description(), "2ch-44100.00hz-16bit-'mcpl' signed-integer little-endian packed");
    auto aac = VELKAudioStreamBasicDescription::aacStreamDescription();
    aac->setSampleRate(22050.5);
    EXPECT_EQ(aac->description(), "2ch-22050.50hz-0bit-' caa'");
    auto odd = VELKAudioStreamBasicDescription::streamDescription();
    odd->setFormatFlags(kAudioFormatFlagIsBigEndian | kAudioFormatFlagIsAlignedHigh);
    odd->setBitsPerChannel(24);
    // The words come in a fixed order: number type, byte order, packing. With no flags set they
    // fall back to unsigned, little-endian and aligned-low, as the next check shows.
    EXPECT_EQ(odd->description(), "2ch-0.00hz-24bit-'mcpl' unsigned-integer big-endian aligned-high");
    odd->setFormatFlags(0);
    EXPECT_EQ(odd->description(), "2ch-0.00hz-24bit-'mcpl' unsigned-integer little-endian aligned-low");

    // Words come from the library's "StreamDescription" table when present.
    auto& bundle = VELKAudioStreamBasicDescription::bundleForDescriptionStrings();
    // The table replaces just the words it lists; the others stay English. The leading space
    // belongs to the translation, because the count and its unit are joined with nothing between
    // them, as in "2ch".
    bundle.setStringTable("StreamDescription", {{"ch", " Kanäle"}, {"packed", "gepackt"}});
    EXPECT_EQ(p->description(), "2 Kanäle-44100.00hz-16bit-'mcpl' signed-integer little-endian gepackt");
    bundle.setStringTable("StreamDescription", {});
}
