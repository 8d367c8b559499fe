// The position tracker: pulled ranges in, played-out frames consumed.
#include "playback/AudioRangeTracker.h"

#include <gtest/gtest.h>

using namespace orvo;

TEST(AudioRangeTracker, ResetSeedsThePositionAndContiguousPullsMerge) {
    AudioRangeTracker t;
    t.reset(5000);
    EXPECT_EQ(t.readFrame(), 5000);
    // A look-ahead stretcher pulls many blocks before its first output.
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(t.record(5000 + i * 512, 5000 + (i + 1) * 512));
    EXPECT_EQ(t.pendingRanges(), 1);
    t.consume(256);
    EXPECT_EQ(t.readFrame(), 5256);
    t.consume(0.5);
    t.consume(0.5); // fractions carry over
    EXPECT_EQ(t.readFrame(), 5257);
}

TEST(AudioRangeTracker, JumpsAreFollowedAndConsumeStopsAtWhatWasPulled) {
    AudioRangeTracker t;
    t.reset(0);
    t.record(0, 1000);
    t.record(50000, 51000); // loop wrap
    t.record(51000, 52000);
    EXPECT_EQ(t.pendingRanges(), 2);
    t.consume(999);
    EXPECT_EQ(t.readFrame(), 999);
    t.consume(1);
    EXPECT_EQ(t.readFrame(), 50000);
    t.consume(1500);
    EXPECT_EQ(t.readFrame(), 51500);
    t.consume(100000); // more than was pulled: stays at the end of the last range
    EXPECT_EQ(t.readFrame(), 52000);
    t.record(52000, 52512);
    t.consume(12);
    EXPECT_EQ(t.readFrame(), 52012);
}

TEST(AudioRangeTracker, AFullRingMergesInsteadOfOverwritingTheReadRange) {
    AudioRangeTracker t;
    t.reset(0);
    t.record(0, 10);
    for (int i = 1; i < AudioRangeTracker::kSlots; ++i) ASSERT_TRUE(t.record(i * 1000, i * 1000 + 10));
    EXPECT_FALSE(t.record(900000, 900010));
    EXPECT_EQ(t.readFrame(), 0);
    t.consume(5);
    EXPECT_EQ(t.readFrame(), 5);
}

TEST(AudioRangeTracker, BackwardReadsCountDownAndATurnStartsANewRange) {
    AudioRangeTracker t;
    t.reset(20000);
    EXPECT_EQ(t.readDirection(), 1);
    ASSERT_TRUE(t.record(20000, 19488)); // read backwards
    ASSERT_TRUE(t.record(19488, 18976));
    EXPECT_EQ(t.pendingRanges(), 1) << "contiguous backward pulls merge";
    EXPECT_EQ(t.readDirection(), -1);
    t.consume(100);
    EXPECT_EQ(t.readFrame(), 19900);
    // Turned round at 18976: the forward range must not extend the backward one.
    ASSERT_TRUE(t.record(18976, 19488));
    EXPECT_EQ(t.pendingRanges(), 2);
    t.consume(924);
    EXPECT_EQ(t.readFrame(), 18976);
    t.consume(12);
    EXPECT_EQ(t.readFrame(), 18988);
    EXPECT_EQ(t.readDirection(), 1);
}
