// The bar/beat locator over a storage's beats, with and without a time
// signature that thins them.
#include <gtest/gtest.h>

#include "model/OrvoBeatLocator.h"
#include "model/OrvoNoteEntryStorage.h"

using namespace orvo;

namespace {

constexpr uint64_t kBeforeDownbeat = UINT64_MAX; // beat −1

// Beats every `spacing` frames from `first`; a downbeat every `perBar`
// beats from index `firstDownbeat`.
OrvoNoteEntryStoragePtr beats(int count, int64_t first, int64_t spacing, int perBar, int firstDownbeat) {
    auto storage = OrvoNoteEntryStorage::create();
    std::vector<OrvoBeatEntryPtr> all;
    for (int i = 0; i < count; ++i) {
        auto beat = storage->newBeatEntry();
        beat->setLocation(first + i * spacing);
        beat->setDownbeat(perBar > 0 && i >= firstDownbeat && (i - firstDownbeat) % perBar == 0);
        all.push_back(beat);
    }
    storage->addBeatEntriesFromArray(all);
    return storage;
}

void addTimeSignature(OrvoNoteEntryStorage& storage, uint8_t numerator, uint8_t denominator) {
    auto signature = storage.newTimeSignatureEntry();
    signature->setNumerator(numerator);
    signature->setDenominator(denominator);
    storage.addTimeSignatureEntry(signature);
}

OrvoBeatLocator locatorFor(const OrvoNoteEntryStorage& storage) {
    OrvoBeatLocator locator;
    locator.updateWithNoteEntryStorage(storage);
    return locator;
}

} // namespace

// 40 beats 500 frames apart, 10 bars of four; no time-signature entry, or
// one whose denominator is not 4, leaves every beat in place.
TEST(OrvoBeatLocator, FrameToBarBeatAndBackOnTheFullGrid) {
    auto plain = beats(40, 0, 500, 4, 0);
    auto sixEight = beats(40, 0, 500, 4, 0);
    addTimeSignature(*sixEight, 6, 8);
    for (const auto& storage : {plain, sixEight}) {
        const OrvoBeatLocator locator = locatorFor(*storage);
        ASSERT_EQ(locator.beatEntries().size(), 40u);
        ASSERT_EQ(locator.barEntries().size(), 10u);
        EXPECT_EQ(locator.averageSampleSpacing(), 1800.0);
        EXPECT_EQ(locator.firstSample(), 0u);
        EXPECT_TRUE(locator.hasBeatEntries());

        const std::pair<uint64_t, OrvoBarBeatIndex> frames[] = {
            {0, {0, 0}},    {499, {0, 0}},   {500, {0, 1}},   {1999, {0, 3}}, {2000, {1, 0}},
            {4999, {2, 1}}, {17500, {8, 3}}, {19999, {9, 3}}, {25000, {9, 3}},
            {19500, {9, 3}}, {18000, {9, 0}}, {17999, {8, 3}}};
        for (const auto& [frame, expected] : frames) {
            EXPECT_EQ(locator.barBeatIndexOfSample(frame), expected) << frame;
            EXPECT_EQ(locator.barIndexOfSample(frame), expected.bar) << frame;
        }
        const std::pair<OrvoBarBeatIndex, uint64_t> positions[] = {
            {{2, 1}, 4500}, {{2, 7}, 7500}, {{20, 0}, 18000}, {{9, 10}, 19500}, {{0, 0}, 0}, {{9, 3}, 19500}};
        for (const auto& [index, expected] : positions)
            EXPECT_EQ(locator.sampleOfBarBeatIndex(index), expected) << index.bar << "," << index.beat;
        // Both ways: every beat's frame maps back to its bar and beat.
        for (uint64_t bar = 0; bar < 10; ++bar)
            for (uint64_t beat = 0; beat < 4; ++beat)
                EXPECT_EQ(locator.barBeatIndexOfSample(locator.sampleOfBarBeatIndex({bar, beat})),
                          (OrvoBarBeatIndex{bar, beat}));

        OrvoBeatLocatorBarEntryPtr bar;
        EXPECT_EQ(locator.barIndexOfSampleWithBarEntry(6100, &bar), 3u);
        ASSERT_TRUE(bar);
        EXPECT_EQ(bar->index(), 12u);
        EXPECT_EQ(bar->location(), 6000u);
        EXPECT_TRUE(bar->beatEntry()->isDownbeat());

        EXPECT_EQ(locator.closestBarBeatSampleToSample(4700), 4500u);
        EXPECT_EQ(locator.closestBarBeatSampleToSample(4750), 5000u); // a tie goes to the later beat
        EXPECT_EQ(locator.closestBarBeatSampleToSample(30000), 19500u);
    }
}

// A first time signature of x/4 thins the beats to every other one, in step
// with the first downbeat: five-hundred-frame beats become bars of two
// thousand-frame beats.
TEST(OrvoBeatLocator, FourFourSignatureCountsEveryOtherBeat) {
    auto storage = beats(40, 0, 500, 4, 0);
    addTimeSignature(*storage, 4, 4);
    const OrvoBeatLocator locator = locatorFor(*storage);
    ASSERT_EQ(locator.beatEntries().size(), 20u);
    ASSERT_EQ(locator.barEntries().size(), 10u);
    EXPECT_EQ(locator.barEntries()[3]->index(), 6u);
    EXPECT_EQ(locator.barBeatIndexOfSample(4999), (OrvoBarBeatIndex{2, 0}));
    EXPECT_EQ(locator.barBeatIndexOfSample(5000), (OrvoBarBeatIndex{2, 1}));
    EXPECT_EQ(locator.barBeatIndexOfSample(19999), (OrvoBarBeatIndex{9, 1}));
    EXPECT_EQ(locator.sampleOfBarBeatIndex({2, 1}), 5000u);
    EXPECT_EQ(locator.sampleOfBarBeatIndex({9, 10}), 19000u);
    EXPECT_EQ(locator.closestBarBeatSampleToSample(4400), 4000u);
}

TEST(OrvoBeatLocator, PickUpBeatsBeforeTheFirstDownbeat) {
    auto storage = beats(12, 0, 500, 4, 2); // beats at 0 and 500, first downbeat at 1000
    const OrvoBeatLocator locator = locatorFor(*storage);
    EXPECT_EQ(locator.firstSample(), 1000u);
    EXPECT_EQ(locator.barBeatIndexOfSample(200), (OrvoBarBeatIndex{0, kBeforeDownbeat}));
    EXPECT_EQ(locator.barBeatIndexOfSample(999), (OrvoBarBeatIndex{0, kBeforeDownbeat}));
    EXPECT_EQ(locator.barBeatIndexOfSample(1000), (OrvoBarBeatIndex{0, 0}));
    EXPECT_EQ(locator.sampleOfBarBeatIndex({0, kBeforeDownbeat}), 500u); // the beat before the first downbeat
    EXPECT_EQ(locator.closestBarBeatSampleToSample(200), 0u);
    EXPECT_EQ(locator.closestBarBeatSampleToSample(300), 500u);
}

TEST(OrvoBeatLocator, NoBarsSingleBarAndNegativeBeats) {
    const OrvoBeatLocator fresh;
    EXPECT_FALSE(fresh.hasBeatEntries());
    const auto empty = locatorFor(*OrvoNoteEntryStorage::create());
    const auto noDownbeat = locatorFor(*beats(8, 0, 500, 0, 0));
    for (const OrvoBeatLocator* locator : {&fresh, &empty, &noDownbeat}) {
        EXPECT_TRUE(locator->barEntries().empty());
        EXPECT_EQ(locator->averageSampleSpacing(), 0.0);
        EXPECT_EQ(locator->firstSample(), 0u);
        OrvoBeatLocatorBarEntryPtr untouched;
        EXPECT_EQ(locator->barIndexOfSampleWithBarEntry(1234, &untouched), 0u);
        EXPECT_FALSE(untouched);
        EXPECT_EQ(locator->barBeatIndexOfSample(1234), (OrvoBarBeatIndex{0, 0}));
        EXPECT_EQ(locator->sampleOfBarBeatIndex({1, 1}), 0u);
    }
    EXPECT_EQ(empty.closestBarBeatSampleToSample(700), 0u);
    EXPECT_EQ(noDownbeat.closestBarBeatSampleToSample(700), 500u);

    // One downbeat at frame 0: the spacing is 0 and the guess stays at bar 0.
    const auto single = locatorFor(*beats(8, 0, 500, 100, 0));
    ASSERT_EQ(single.barEntries().size(), 1u);
    EXPECT_EQ(single.averageSampleSpacing(), 0.0);
    EXPECT_EQ(single.barBeatIndexOfSample(1200), (OrvoBarBeatIndex{0, 2}));

    // Beats before frame 0 are left out of the beats and the bars.
    auto negative = beats(12, -1000, 500, 4, 0); // downbeats at −1000 and 1000, 3000
    const OrvoBeatLocator locator = locatorFor(*negative);
    EXPECT_EQ(locator.beatEntries().size(), 10u);
    ASSERT_EQ(locator.barEntries().size(), 2u);
    EXPECT_EQ(locator.firstSample(), 1000u);
    EXPECT_EQ(locator.barEntries()[0]->index(), 2u);
    EXPECT_EQ(locator.barBeatIndexOfSample(3600), (OrvoBarBeatIndex{1, 1}));
}
