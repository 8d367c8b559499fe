// Loops, regions and the count-in, heard through the Manual device: region,
// whole-song and range loops wrap without a seam and click on every pass, a
// loop follows a region edge dragged while it plays, and a count-in clicks
// its bars before the loop start at the song's beat spacing (before frame 0
// too). Plus the count-in start table and which starts count in.
#include "ControllerRig.h"

#include <functional>
#include <numeric>

using namespace orvo;
using namespace orvo::playbacktest;

namespace {

constexpr int64_t kLatency = kOrvoIsolatorBlockSize;
// Raw beat entries every 5,500 frames, a downbeat every eight: in 4/4 the
// metronome clicks every other one, 11,000 frames apart, from frame 0.
constexpr int64_t kRawSpacing = 5500, kClickSpacing = 2 * kRawSpacing;

void addGrid(OrvoNoteEntryStorage& storage, int count) {
    std::vector<OrvoBeatEntryPtr> beats;
    for (int i = 0; i < count; ++i) {
        auto b = storage.newBeatEntry();
        b->setLocation(int64_t(i) * kRawSpacing);
        b->setDownbeat(i % 8 == 0);
        beats.push_back(b);
    }
    storage.addBeatEntriesFromArray(beats);
}

// A song of three seconds with the grid up to frame 121,000 (so the last
// click of the song is well apart from the first after a wrap).
struct LoopRig : ControllerRig {
    LoopRig() {
        controller->setTimeSignature(OrvoTimeSignature::timeSignatureWithNumerator(4, 4));
        addGrid(*storage, 23);
        mainQueue().runUntilIdle();
    }
    // The left channel of `cycles` device cycles.
    std::vector<float> hear(int cycles) {
        std::vector<float> left;
        for (int i = 0; i < cycles; ++i) {
            awaitRefill(reader());
            float* const* out = backend->stepOutput(kCycle);
            EXPECT_TRUE(out) << "the song's stream does not run";
            if (!out) break;
            left.insert(left.end(), out[0], out[0] + kCycle);
            if (i % 8 == 7) mainQueue().runUntilIdle();
        }
        return left;
    }
    // Clicks only: the music's level at 0, the metronome on (its level is
    // the note-playback level).
    void clicksOnly() {
        controller->setPlaybackVolume(0.0);
        controller->setNoteEntryPlaybackVolume(1.0);
        controller->setMetronomeEnabled(true);
    }
};

int cyclesFor(int64_t frames) { return int((frames + kCycle - 1) / kCycle); }

// The largest step between neighbouring samples in [from, to): a 441 Hz
// sine of 0.25 never steps more than 0.0157; a seam steps far more.
double largestStep(const std::vector<float>& x, int64_t from, int64_t to) {
    double step = 0;
    for (int64_t i = std::max<int64_t>(from, 0); i + 1 < std::min<int64_t>(to, int64_t(x.size())); ++i)
        step = std::max(step, double(std::fabs(x[size_t(i + 1)] - x[size_t(i)])));
    return step;
}

// Each heard click against the output frame it belongs at: all late by the
// same rise of the click sample (within 64 frames), the rise itself small.
void expectClicksAt(const std::vector<int64_t>& heard, const std::vector<int64_t>& expected) {
    ASSERT_GE(heard.size(), expected.size());
    std::vector<double> late;
    for (size_t k = 0; k < expected.size(); ++k) late.push_back(double(heard[k] - expected[k]));
    const double rise = std::accumulate(late.begin(), late.end(), 0.0) / double(late.size());
    EXPECT_GE(rise, -32.0);
    EXPECT_LE(rise, 96.0);
    for (size_t k = 0; k < late.size(); ++k) EXPECT_NEAR(late[k], rise, 64) << "click " << k;
}

std::vector<int64_t> clicksHeard(const std::vector<float>& x) { return onsets(x, 0.003f, 1500); }

// Where the clicks of a loop over `range`, played from its start, leave the
// output in `frames` output frames (those with a little room after them).
std::vector<int64_t> loopClicks(PlaybackFrameRange range, int64_t frames) {
    std::vector<int64_t> at;
    const auto loc = int64_t(range.location), len = int64_t(range.length);
    for (int64_t pass = 0;; ++pass) {
        for (int64_t x = 0; x <= 121000; x += kClickSpacing) {
            if (x < loc || x >= loc + len) continue;
            const int64_t out = kLatency + pass * len + (x - loc);
            if (out > frames - 3000) return at;
            at.push_back(out);
        }
    }
}

enum class Start { Region, WholeSong, Range };

void start(LoopRig& rig, Start how, PlaybackFrameRange range) {
    auto& c = *rig.controller;
    switch (how) {
    case Start::Region: {
        auto region = rig.storage->newRegionEntry();
        region->setRange(range);
        rig.storage->addRegionEntry(region);
        c.setActiveRegion(region);
        c.setCurrentFrame(int64_t(range.location));
        c.startFilePlaying();
        break;
    }
    case Start::WholeSong:
        c.setCurrentFrame(0);
        c.startEntireFileLooping();
        break;
    case Start::Range: c.startFileLoopingInRange(range); break;
    }
}

} // namespace

TEST(LoopAndCountIn, RegionWholeSongAndRangeLoopsWrapSeamlesslyAndClickOnEveryPass) {
    struct Case {
        const char* what;
        Start how;
        PlaybackFrameRange range; // lengths are whole periods of the song's sine
    };
    const Case cases[] = {
        {"region", Start::Region, {44000, 44000}},
        {"whole song", Start::WholeSong, {0, 132300}},
        {"range", Start::Range, {22000, 33000}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        LoopRig rig;
        auto& c = *rig.controller;
        const int64_t frames = kLatency + int64_t(k.range.length) * 2 + 20000; // two wraps
        start(rig, k.how, k.range);
        ASSERT_TRUE(c.isLooping());
        EXPECT_EQ(c.loopRange(), k.range);
        const auto music = rig.hear(cyclesFor(frames));
        EXPECT_LT(largestStep(music, kLatency + 200, frames), 0.03) << "a seam at a wrap";
        EXPECT_GT(largestStep(music, kLatency + 200, frames), 0.012) << "the song is heard";
        c.stopFilePlaying();

        rig.clicksOnly();
        start(rig, k.how, k.range);
        const auto heard = clicksHeard(rig.hear(cyclesFor(frames)));
        const auto expected = loopClicks(k.range, frames);
        EXPECT_GE(expected.size(), 6u);
        expectClicksAt(heard, expected);
        EXPECT_EQ(heard.size(), expected.size());
    }

    // A loop a quarter period too long would wrap from a crest to a zero
    // crossing (a step of 0.25): the seam's cross-fade leaves no step above
    // the tone's own, at 1x and at half speed, forward and in reverse.
    for (const double speed : {1.0, 0.5, -1.0, -0.5}) {
        SCOPED_TRACE(testing::Message() << "speed " << speed);
        LoopRig rig;
        rig.controller->setPlaybackSpeed(speed);
        rig.controller->startFileLoopingInRange({22000, 33025});
        const int64_t frames = kLatency + int64_t(2.2 * 33025 / std::fabs(speed));
        const auto seam = rig.hear(cyclesFor(frames));
        EXPECT_LT(largestStep(seam, kLatency + 200, frames), 0.03) << "a seam at a wrap";
        EXPECT_GT(largestStep(seam, kLatency + 200, frames), 0.012) << "the song is heard";
    }
}

TEST(LoopAndCountIn, ALoopFollowsARegionEdgeDraggedWhilePlaying) {
    LoopRig rig;
    auto& c = *rig.controller;
    rig.clicksOnly();
    auto region = rig.storage->newRegionEntry();
    region->setRange({44000, 44000});
    rig.storage->addRegionEntry(region);

    // Stopped, a drag changes nothing.
    c.beginLiveResizeWithRegionEntry(region);
    c.updateLiveResizeWithRange({44000, 30800});
    EXPECT_EQ(c.loopRange(), (PlaybackFrameRange{0, 0}));
    c.endLiveResizeWithNewEntry(region);

    c.setActiveRegion(region);
    c.setCurrentFrame(44000);
    c.startFilePlaying();
    auto heard = clicksHeard(rig.hear(cyclesFor(kLatency + 44000 + 3000)));
    ASSERT_EQ(heard.size(), 4u + 1u) << "one pass and the first click of the next";

    // The end edge dragged in to 74,800: three clicks a pass, 30,800 apart
    // from pass to pass, once the ring has played what it held.
    c.beginLiveResizeWithRegionEntry(region);
    c.updateLiveResizeWithRange({44000, 30800});
    EXPECT_EQ(c.loopRange(), (PlaybackFrameRange{44000, 30800}));
    EXPECT_EQ(c.playbackController()->loopRange().length, 30800u);
    heard = clicksHeard(rig.hear(cyclesFor(6 * 30800)));
    ASSERT_GE(heard.size(), 12u);
    for (size_t k = heard.size() - 7; k + 3 < heard.size(); ++k)
        EXPECT_NEAR(double(heard[k + 3] - heard[k]), 30800.0, 64) << "click " << k;

    // The drag ends on a copy of the region 22,000 long: the loop takes it.
    auto edited = rig.storage->newRegionEntry();
    edited->setRange({44000, 22000});
    c.endLiveResizeWithNewEntry(edited);
    EXPECT_EQ(c.loopRange(), (PlaybackFrameRange{44000, 22000}));
    heard = clicksHeard(rig.hear(cyclesFor(8 * 22000)));
    ASSERT_GE(heard.size(), 8u);
    for (size_t k = heard.size() - 5; k + 2 < heard.size(); ++k)
        EXPECT_NEAR(double(heard[k + 2] - heard[k]), 22000.0, 64) << "click " << k;

    // A range that ends before the playhead moves it to the range start at
    // once; the same range again changes nothing.
    c.updateLiveResizeWithRange({0, 11000});
    EXPECT_EQ(c.playbackController()->loopRange().location, 0u);
    heard = clicksHeard(rig.hear(cyclesFor(kLatency + 3 * 11000)));
    ASSERT_GE(heard.size(), 3u);
    EXPECT_LT(heard[0], kLatency + 2000) << "the song jumped to the range start";
    EXPECT_NEAR(double(heard[2] - heard[1]), 11000.0, 64);
    c.updateLiveResizeWithRange({0, 11000});
    EXPECT_EQ(c.loopRange(), (PlaybackFrameRange{0, 11000}));
}

TEST(LoopAndCountIn, ACountInClicksItsBarsBeforeTheLoopStartAtTheSongsBeatSpacing) {
    struct Case {
        const char* what;
        int64_t loopStart, duration, countInStart, bars;
        int64_t playhead;
    };
    const Case cases[] = {
        {"one bar", 88000, 0, 44000, 1, 88000},
        {"two bars", 88000, 1, 0, 2, 88000},
        {"one bar reaching before frame 0", 11000, 0, -33000, 1, 11000},
        // The loop starts at its region: the count-in leads up to it, not
        // to where the playhead was.
        {"from a playhead outside the region", 88000, 0, 44000, 1, 5000},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        LoopRig rig;
        auto& c = *rig.controller;
        rig.clicksOnly();
        c.setCountInMode(1);
        c.setCountInDuration(k.duration);
        auto region = rig.storage->newRegionEntry();
        region->setRange({uint64_t(k.loopStart), 22000});
        rig.storage->addRegionEntry(region);
        c.setActiveRegion(region);
        c.setCurrentFrame(k.playhead);
        c.startFilePlaying();
        ASSERT_TRUE(c.playbackController()->preroll());
        EXPECT_EQ(c.playbackController()->prerollLoopStart(), k.loopStart);
        EXPECT_EQ(c.playbackController()->prerollSampleStart(), k.countInStart);
        EXPECT_EQ(c.prerollDisplayFrame(), k.countInStart);

        const int64_t countIn = k.loopStart - k.countInStart;
        const auto heard = clicksHeard(rig.hear(cyclesFor(kLatency + countIn + 2 * 22000 + 3000)));
        // Four clicks a bar before the loop start, then the loop's two
        // clicks a pass, twice, and the first of the third pass.
        std::vector<int64_t> expected;
        for (int64_t x = k.countInStart; x < k.loopStart; x += kClickSpacing) expected.push_back(kLatency + x - k.countInStart);
        EXPECT_EQ(int64_t(expected.size()), 4 * k.bars);
        for (int64_t pass = 0; pass < 2; ++pass)
            for (int64_t j = 0; j < 2; ++j) expected.push_back(kLatency + countIn + pass * 22000 + j * kClickSpacing);
        expected.push_back(kLatency + countIn + 2 * 22000); // the third pass begins
        expectClicksAt(heard, expected);
        EXPECT_EQ(heard.size(), expected.size());
        EXPECT_FALSE(c.playbackController()->preroll()) << "the count-in is over";
    }
}

// Where a count-in starts: raw beats counted, the grid extended backwards at
// the mean spacing of the first beats there are (for the count-in only: the
// document's beats stay as they are), or no count-in at all.
TEST(LoopAndCountIn, TheCountInStartTable) {
    struct Case {
        const char* what;
        int numerator, denominator; // 0: no time signature
        int beats;                  // beats 100 apart from 1000
        int64_t duration, playhead;
        int64_t start; // kNoPrerollDisplayFrame: no count-in
    };
    const int64_t none = kNoPrerollDisplayFrame;
    const Case cases[] = {
        {"4/4 on beat 20", 4, 4, 40, 0, 3000, 1000 + 12 * 100},
        {"4/4 two bars", 4, 4, 40, 1, 3000, 1000 + 4 * 100},
        {"6/8 one bar", 6, 8, 40, 0, 3000, 1000 + 14 * 100},
        {"after the last beat", 4, 4, 40, 0, 999999, 1000 + 39 * 100},
        {"before the first beats: grid extended", 4, 4, 40, 0, 1300, 500},
        {"only two beats", 4, 4, 2, 0, 1100, 1100 - 8 * 100},
        {"one beat", 4, 4, 1, 0, 1000, none},
        {"no beats", 4, 4, 0, 0, 5000, none},
        {"no time signature", 0, 0, 40, 0, 3000, none},
        {"a duration from a damaged file", 4, 4, 40, 63, 3000, 1000 - 108 * 100},
        {"a negative duration", 4, 4, 40, -5, 3000, 1000 + 12 * 100},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ControllerRig rig;
        auto& c = *rig.controller;
        auto& storage = *rig.storage;
        if (k.numerator) c.setTimeSignature(OrvoTimeSignature::timeSignatureWithNumerator(k.numerator, k.denominator));
        std::vector<OrvoBeatEntryPtr> beats;
        for (int i = 0; i < k.beats; ++i) {
            auto b = storage.newBeatEntry();
            b->setLocation(1000 + 100 * i);
            b->setDownbeat(i % 4 == 0);
            beats.push_back(b);
        }
        storage.addBeatEntriesFromArray(beats);
        c.setCountInDuration(k.duration);
        c.setCurrentFrame(k.playhead);
        EXPECT_EQ(c.prerollStartForCurrentFrame(), k.start);
        EXPECT_EQ(c.prerollStartForCurrentFrame(), k.start) << "asked again";
        const auto after = storage.beatEntries();
        ASSERT_EQ(after.size(), size_t(k.beats)) << "the count-in changed the document's beats";
        for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i]->location(), beats[i]->location());
    }
}

TEST(LoopAndCountIn, WhichStartsCountIn) {
    LoopRig rig;
    auto& c = *rig.controller;
    auto region = rig.storage->newRegionEntry();
    region->setRange({88000, 22000});
    rig.storage->addRegionEntry(region);
    struct Choice {
        const char* what;
        std::function<void()> start;
        bool countsIn[3]; // mode 0, 1, 2
    };
    const std::vector<Choice> choices{
        {"plain start", [&] { c.setActiveRegion(nullptr), c.setCurrentFrame(88000), c.startFilePlaying(); }, {false, false, true}},
        {"active region", [&] { c.setActiveRegion(region), c.startFilePlaying(); }, {false, true, true}},
        {"whole song", [&] { c.setActiveRegion(nullptr), c.setCurrentFrame(88000), c.startEntireFileLooping(); }, {false, true, true}},
        {"next region", [&] { c.setActiveRegion(nullptr), c.setCurrentFrame(50000), c.startFileLoopingFromStart(true); }, {false, true, true}},
        {"range", [&] { c.startFileLoopingInRange({88000, 11000}); }, {false, false, false}},
    };
    for (const auto& choice : choices)
        for (int mode = 0; mode < 3; ++mode) {
            c.setCountInMode(mode);
            choice.start();
            EXPECT_EQ(c.playbackController()->preroll(), choice.countsIn[mode]) << choice.what << ", mode " << mode;
            EXPECT_EQ(c.currentFrame(), 88000) << choice.what << ": the song starts at the loop start";
            c.stopFilePlaying();
        }

    // A start well before the first beat: the grid reaches back only to
    // 8 beats before the first one, after the playhead, so the song starts
    // at once.
    {
        ControllerRig late;
        auto& l = *late.controller;
        l.setTimeSignature(OrvoTimeSignature::timeSignatureWithNumerator(4, 4));
        std::vector<OrvoBeatEntryPtr> beats;
        for (int i = 0; i < 16; ++i) {
            auto b = late.storage->newBeatEntry();
            b->setLocation(60000 + 1000 * i);
            beats.push_back(b);
        }
        late.storage->addBeatEntriesFromArray(beats);
        l.setCountInMode(2);
        l.setCurrentFrame(0);
        l.startFilePlaying();
        EXPECT_FALSE(l.playbackController()->preroll());
        EXPECT_EQ(l.prerollDisplayFrame(), kNoPrerollDisplayFrame);
    }

    // From the next region with none after the playhead: no loop, the song
    // plays on from where it is.
    c.setCurrentFrame(125000);
    c.startFileLoopingFromStart(true);
    EXPECT_TRUE(c.isPlaying());
    EXPECT_FALSE(c.isLooping());
    EXPECT_EQ(c.loopRange(), (PlaybackFrameRange{0, 0}));
    // A range start while playing does nothing.
    c.startFileLoopingInRange({0, 11000});
    EXPECT_FALSE(c.isLooping());
}
