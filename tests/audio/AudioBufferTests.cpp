/*
 * Exercises the audio buffer that decoded samples are written into and drained from, and the
 * helpers that create, copy and measure channel lists. A buffer keeps its valid frames between a
 * start and an end frame: filling moves the end forward and draining moves the start. Both copy
 * calls also take two counters, one for the frames already handled and one for those still wanted,
 * so a caller can spread a request over several buffers. The boolean result tells when to go on to
 * another buffer.
 */
#include "audio/VELKAudio.h"

#include "platform/foundation/Precondition.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <numeric>
#include <vector>

using namespace orvo;

namespace {

// Expects one channel per buffer with float samples, so it does not suit the interleaved list made
// further down.
float* channel(AudioBufferList* l, uint32_t i) { return static_cast<float*>(l->mBuffers[i].mData); }

void fillRamp(VELKAudioBuffer& b, uint32_t frames) {
    // Each sample names its own place: frame 100 of channel 1 holds 100100. These values are small
    // enough for a float to hold exactly, so they can be compared without tolerance.
    for (uint32_t c = 0; c < b.channelCount(); ++c)
        for (uint32_t i = 0; i < frames; ++i) channel(b.audioBufferList(), c)[i] = float(c * 100000 + i);
}

} // namespace

TEST(VELKAudioBuffer, LayoutAndZeroChannels) {
    VELKAudioBuffer b(16384, 2);
    AudioBufferList* l = b.audioBufferList();
    ASSERT_EQ(l->mNumberBuffers, 2u);
    for (uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(l->mBuffers[i].mNumberChannels, 1u);
        // 16384 frames of 4 bytes give 65536 bytes in each channel's buffer.
        EXPECT_EQ(l->mBuffers[i].mDataByteSize, 65536u);
        EXPECT_NE(l->mBuffers[i].mData, nullptr);
    }
    EXPECT_EQ(b.frameCount(), 0u);
    EXPECT_FALSE(b.endOfStream());
    EXPECT_THROW(VELKAudioBuffer(16, 0), PreconditionFailure);
}

TEST(VELKAudioBuffer, DrainingCopiesTheValidRangeAndReportsCompletion) {
    VELKAudioBuffer b(1024, 2);
    fillRamp(b, 1024);
    std::vector<float> d0(2000, -1.f), d1(2000, -1.f);
    // AudioBufferList ends in an array declared with a single element, so two channels need memory
    // of a computed size instead of a plain variable.
    std::vector<char> mem(audioBufferListSize(2));
    auto* dst = reinterpret_cast<AudioBufferList*>(mem.data());
    dst->mNumberBuffers = 2;
    // 2000 floats of 4 bytes are 8000 bytes.
    dst->mBuffers[0] = {1, 8000, d0.data()};
    dst->mBuffers[1] = {1, 8000, d1.data()};

    for (bool eos : {false, true}) {
        // Frames 100 to 611 are valid, 512 in all. With 7 already produced they land at index 7,
        // produced becomes 519 and 1000 - 512 = 488 are still required.
        b.setStartFrame(100);
        b.setEndFrame(612);
        b.setEndOfStream(eos);
        uint32_t produced = 7, required = 1000;
        // Being emptied counts as a reason to ask for more only while the stream goes on, so the
        // end-of-stream mark turns the result to false.
        EXPECT_EQ(b.copyFramesIntoAudioBufferList(dst, 4, &produced, &required), !eos);
        EXPECT_EQ(produced, 7u + 512u);
        EXPECT_EQ(required, 488u);
        // The start stops at the end and neither goes back to zero. An empty range is one where
        // the two are equal.
        EXPECT_EQ(b.startFrame(), 612u);
        EXPECT_EQ(b.endFrame(), 612u);
        EXPECT_EQ(d0[7], 100.f);
        EXPECT_EQ(d0[7 + 511], 611.f);
        EXPECT_EQ(d1[7], 100100.f);
        // The -1 written beforehand is still there, so nothing was copied past the last valid
        // frame.
        EXPECT_EQ(d0[7 + 512], -1.f);
    }

    // Nothing wanted: nothing copied; YES only for an empty, unmarked buffer.
    b.setEndOfStream(false);
    b.setStartFrame(0);
    b.setEndFrame(10);
    uint32_t produced = 0, required = 0;
    EXPECT_FALSE(b.copyFramesIntoAudioBufferList(dst, 4, &produced, &required));
    EXPECT_EQ(b.startFrame(), 0u);
    b.setEmpty();
    EXPECT_TRUE(b.copyFramesIntoAudioBufferList(dst, 4, &produced, &required));

    EXPECT_THROW(b.copyFramesIntoAudioBufferList(dst, 4, nullptr, &required), PreconditionFailure);
    try {
        b.copyFramesIntoAudioBufferList(dst, 4, &produced, nullptr);
        FAIL();
    } catch (const PreconditionFailure& e) {
        // The message names the parameter that was null, which tells this failure apart from the
        // one above.
        EXPECT_STREQ(e.what(), "Invalid parameter not satisfying: framesRequired");
    }
}

TEST(VELKAudioBuffer, FillingStopsAtCapacity) {
    VELKAudioBuffer b(1024, 1);
    b.setEndFrame(1000);
    std::vector<float> src(100);
    std::iota(src.begin(), src.end(), 0.f);
    AudioBufferList l;
    l.mNumberBuffers = 1;
    l.mBuffers[0] = {1, 400, src.data()};
    // Room is left for 1024 - 1000 = 24 frames. Reading starts at source frame 10, so frames 10 to
    // 33 are copied, taken becomes 34 and left 90 - 24 = 66.
    uint32_t taken = 10, left = 90;
    EXPECT_TRUE(b.copyFramesFromAudioBufferList(&l, 4, &taken, &left));
    EXPECT_EQ(taken, 34u);
    EXPECT_EQ(left, 66u);
    EXPECT_EQ(b.endFrame(), 1024u);
    EXPECT_EQ(channel(b.audioBufferList(), 0)[1000], 10.f);
    EXPECT_EQ(channel(b.audioBufferList(), 0)[1023], 33.f);
    // Full: nothing more fits, and it says so.
    EXPECT_TRUE(b.copyFramesFromAudioBufferList(&l, 4, &taken, &left));
    EXPECT_EQ(taken, 34u);

    // Not full: NO. A drained start does not let the end pass the capacity.
    VELKAudioBuffer c(8, 1);
    c.setStartFrame(6);
    c.setEndFrame(6);
    // Six frames at the front are drained, but room is counted from the end frame: 8 - 6 = 2
    // frames fit, and the front is not reused.
    taken = 0, left = 100;
    EXPECT_TRUE(c.copyFramesFromAudioBufferList(&l, 4, &taken, &left));
    EXPECT_EQ(c.endFrame(), 8u);
    EXPECT_EQ(taken, 2u);
    VELKAudioBuffer d(8, 1);
    // Three frames fit into eight with room to spare, so the result is false.
    taken = 0, left = 3;
    EXPECT_FALSE(d.copyFramesFromAudioBufferList(&l, 4, &taken, &left));
    EXPECT_EQ(d.frameCount(), 3u);
}

TEST(VELKAudioBuffer, CopiesOnlyTheChannelsBothSidesHave) {
    // A stereo buffer drained into a mono list, and filled from a list of
    // four channels: no access beyond either side.
    VELKAudioBuffer b(64, 2);
    fillRamp(b, 64);
    b.setEndFrame(64);
    AudioBufferList mono;
    std::vector<float> m(64, 0.f);
    mono.mNumberBuffers = 1;
    // 64 frames of 4 bytes are 256 bytes. The list's single built-in buffer is enough for mono.
    mono.mBuffers[0] = {1, 256, m.data()};
    uint32_t produced = 0, required = 64;
    // The first channel alone is copied, but the buffer still counts as drained.
    EXPECT_TRUE(b.copyFramesIntoAudioBufferList(&mono, 4, &produced, &required));
    EXPECT_EQ(m[63], 63.f);

    AudioBufferList* four = VELKAudioBufferListCreate(4, 64, 4, false);
    for (uint32_t c = 0; c < 4; ++c)
        for (int i = 0; i < 64; ++i) channel(four, c)[i] = float(c + 1);
    b.setEmpty();
    uint32_t taken = 0, left = 64;
    EXPECT_TRUE(b.copyFramesFromAudioBufferList(four, 4, &taken, &left));
    EXPECT_EQ(channel(b.audioBufferList(), 1)[5], 2.f);
    VELKAudioBufferListDestroy(four);
}

TEST(VELKAudioBufferList, CreateCopyAndCapacity) {
    AudioBufferList* in = VELKAudioBufferListCreate(2, 512, 4, true);
    ASSERT_EQ(in->mNumberBuffers, 1u);
    EXPECT_EQ(in->mBuffers[0].mNumberChannels, 2u);
    // Interleaved stereo shares one buffer of 512 * 2 * 4 = 4096 bytes. The capacity divides by
    // the channels too and is again 512.
    EXPECT_EQ(in->mBuffers[0].mDataByteSize, 4096u);
    EXPECT_EQ(VELKAudioBufferListCapacityInFrames(in, 4), 512u);

    AudioBufferList* planar = VELKAudioBufferListCreate(2, 512, 4, false);
    ASSERT_EQ(planar->mNumberBuffers, 2u);
    EXPECT_EQ(planar->mBuffers[1].mNumberChannels, 1u);
    // With separate channels each buffer holds 512 * 4 = 2048 bytes.
    EXPECT_EQ(planar->mBuffers[1].mDataByteSize, 2048u);
    EXPECT_EQ(VELKAudioBufferListCapacityInFrames(planar, 4), 512u);

    // The copy shares the data and can be changed without touching the source.
    AudioBufferList* copy = VELKAudioBufferListCopy(planar);
    EXPECT_EQ(copy->mBuffers[1].mData, planar->mBuffers[1].mData);
    copy->mBuffers[1].mDataByteSize = 12;
    EXPECT_EQ(planar->mBuffers[1].mDataByteSize, 2048u);
    VELKAudioBufferListCopyTo(planar, copy);
    EXPECT_EQ(copy->mBuffers[1].mDataByteSize, 2048u);
    // Only the list itself is freed. The samples belong to planar, and VELKAudioBufferListDestroy
    // frees them with it at the end.
    std::free(copy);

    // Zero channels are allowed for a list, unlike for a VELKAudioBuffer. With no buffer to
    // measure, the capacity is 0.
    AudioBufferList* none = VELKAudioBufferListCreate(0, 512, 4, false);
    EXPECT_EQ(none->mNumberBuffers, 0u);
    EXPECT_EQ(VELKAudioBufferListCapacityInFrames(none, 4), 0u);
    VELKAudioBufferListDestroy(none);
    VELKAudioBufferListDestroy(in);
    VELKAudioBufferListDestroy(planar);
}
