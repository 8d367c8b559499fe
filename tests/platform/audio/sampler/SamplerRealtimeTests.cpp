// The render thread's rules, checked with the allocation-and-lock counter: after
// warm-up, rendering and the render-thread calls allocate nothing and take
// no lock, and neither does draining events posted from another thread.
#include "RealtimeCounter.h"
#include "SamplerTestSupport.h"
#include "SignalMeasures.h"

#include "platform/foundation/Log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

namespace orvo::test {
namespace {

TEST(SamplerRealtime, RenderAllocatesNothingAndTakesNoLock) {
    for (const char* preset : {"Guitar", "Metronome"}) {
        SCOPED_TRACE(preset);
        auto node = makeSampler(preset);
        ASSERT_TRUE(node);
        Error error;
        const auto other = SamplerPreset::named(preset == std::string("Guitar") ? "Metronome" : "Guitar", &error);
        ASSERT_TRUE(other);
        std::vector<float> left(kCycle), right(kCycle);
        float* channels[2] = {left.data(), right.data()};
        std::int64_t time = 0;
        std::uint32_t ids[16] = {};

        // One pass of everything the graph does: notes on many groups with
        // fractional pitches, stops, raw MIDI, posted events, notes-off.
        const auto cycle = [&](int i) {
            const std::uint8_t group = std::uint8_t(i % 16);
            if (i % 3 == 0) ids[group] = node->startNote(group, 0, std::uint32_t(i * 37) % 700, 40.3f + float(i % 40), 100);
            if (i % 3 == 1) node->stopNote(group, ids[(i + 5) % 16], std::uint32_t(i * 11) % 512);
            if (i % 7 == 0) node->midiEvent(0x90 | (i % 16), std::uint8_t(30 + i % 60), 90, 17);
            if (i % 7 == 3) node->midiEvent(0x80 | (i % 16), std::uint8_t(30 + (i - 3) % 60), 0, 5);
            if (i % 11 == 0) node->midiEvent(0xE0 | (i % 16), 0, std::uint8_t(i % 128), 0);
            if (i % 13 == 0) node->midiEvent(0xB0, 7, 100, 0);
            if (i % 17 == 0) node->midiEvent(0xB0 | (i % 16), 64, i % 34 == 0 ? 127 : 0, 3);  // sustain pedal
            if (i % 53 == 0) node->midiEvent(0xB0 | (i % 16), 123, 0, 9);                   // all notes off
            if (i % 59 == 0) node->midiEvent(0xB0, 126, 1, 0);                               // mono mode: ignored
            if (i % 61 == 0) node->midiEvent(0xC0 | (i % 16), std::uint8_t(i % 2 ? 25 : 0), 0, 0);  // program change
            if (i % 97 == 0) node->allNotesOff();
            if (i % 193 == 0) node->reset();
            node->render(kCycle, channels, time);
            time += kCycle;
        };
        for (int i = 0; i < 400; ++i) cycle(i);  // warm-up: every voice and path used once

        // Main-thread posts made before the measured cycles, drained inside them.
        for (int i = 0; i < 200; ++i) node->postStartNote(std::uint8_t(i % 16), 0, std::uint32_t(i * 29), 50.5f + float(i % 30), 90);
        node->postMIDIEvent(0x90, 60, 100, 0);
        node->postStopNote(0, 0x80000001u, 0);
        ASSERT_TRUE(node->loadPreset(*other, &error));  // preset switch drained on the render thread too

        RealtimeScope probe;
        for (int i = 0; i < 2000; ++i) cycle(i);
        const auto allocations = probe.allocations();
        const auto locks = probe.locks();
        EXPECT_EQ(allocations, 0u);
        EXPECT_EQ(locks, 0u);
        EXPECT_EQ(node->droppedEventCount(), 0u);
    }
}

// A missing output buffer is a fault of the caller: the cycle is silent
// where a buffer exists, nothing throws, and the fault waits to be logged.
TEST(SamplerRealtime, MissingOutputBufferGivesSilenceAndARenderFault) {
    auto node = makeSampler("Guitar");
    ASSERT_TRUE(node);
    std::vector<float> left(kCycle, 1.0f), right(kCycle, 1.0f);
    float* channels[2] = {left.data(), right.data()};
    node->startNote(0, 0, 0, 60, 127);
    node->render(kCycle, channels, 0);
    EXPECT_EQ(node->renderFault().count(), 0u);

    std::fill(left.begin(), left.end(), 1.0f);
    float* missingRight[2] = {left.data(), nullptr};
    node->render(kCycle, missingRight, kCycle);
    EXPECT_EQ(std::count(left.begin(), left.end(), 0.0f), std::ptrdiff_t(kCycle));
    node->render(kCycle, nullptr, 2 * kCycle);
    EXPECT_EQ(node->renderFault().count(), 2u);
    ASSERT_NE(node->renderFault().lastReason(), nullptr);
    EXPECT_NE(std::string(node->renderFault().lastReason()).find("channels"), std::string::npos);
    LogCapture log;
    EXPECT_EQ(node->renderFault().logPending("sampler"), 2u);
    EXPECT_TRUE(log.contains("sampler: render failure, output silenced"));

    node->render(kCycle, channels, 3 * kCycle);  // a good cycle afterwards sounds again
    EXPECT_EQ(node->renderFault().count(), 2u);
    EXPECT_GT(rmsDb(left, 0, kCycle), -40.0);
}

TEST(SamplerRealtime, CrowdedScheduleDropsStartsButKeepsStops) {
    SamplerNode::Configuration configuration;
    configuration.eventCapacity = 128;
    Error error;
    auto node = SamplerNode::create(configuration, &error);
    ASSERT_TRUE(node) << error.description();
    for (int i = 0; i < 100; ++i) node->startNote(0, std::uint32_t(i + 1), 100000, 60, 100);
    EXPECT_EQ(node->droppedEventCount(), 100u - 64u);
    for (int i = 0; i < 64; ++i) node->stopNote(0, std::uint32_t(i + 1), 200000);
    EXPECT_EQ(node->droppedEventCount(), 100u - 64u);
    node->stopNote(0, 1, 0);
    EXPECT_EQ(node->droppedEventCount(), 100u - 64u + 1u);
}

} // namespace
} // namespace orvo::test
