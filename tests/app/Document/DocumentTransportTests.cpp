// The transport commands against a recording playback engine, and the
// arithmetic of the document's commands (searches, steps, loop extension,
// downbeat grids), case by case.
#include "app/Document/DocumentTransport.h"

#include "tests/support/PlaybackRoleStubs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace orvo {
namespace {

using Calls = std::vector<std::string>;

// Writes a call as text, so that a whole sequence compares as a list of strings. %g drops trailing
// zeros and keeps six significant digits: 1.0 becomes "1", 0.75 stays "0.75", and frame 100000
// still prints in full. A frame of 1000000 would print as "1e+06", so cases should stay below
// that.
std::string call(const char* what, double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%s %g", what, value);
    return text;
}

// The engine's roles in one object that records every call that changes it.
struct RecordingEngine final : test::QuietPlaybackInfo, test::QuietPlaybackControl, RegionInfoManager, MetronomeInfoManager {
    // The log that the cases compare. The beep callback writes into it too, so its place among the
    // engine calls can be seen.
    Calls calls;
    // State is set by the case and stays fixed while the command runs. The recording methods do
    // not touch it: after "stop" the engine still reports playing as true.
    bool playing = false, looping = false, region = false;
    int64_t countIn = 0, cursor = 0, total = 100000;
    double speed = 1, pitch = 0;

    bool isPlaying() const override { return playing; }
    bool isLooping() const override { return looping; }
    int64_t totalFrames() const override { return total; }
    // The cursor and the current frame are the same number here, so these cases cannot tell which
    // of the two a command reads.
    int64_t cursorFrame() const override { return cursor; }
    int64_t currentFrame() const override { return cursor; }
    double playbackSpeed() const override { return speed; }
    double pitchAdjustment() const override { return pitch; }
    // From here to the pitch setter, each call is logged and nothing else happens. A flag such as
    // fromStart is logged as 1 or 0.
    void seekToFrame(int64_t frame) override { calls.push_back(call("seek", double(frame))); }
    void startFilePlaying() override { calls.push_back("start"); }
    void stopFilePlaying() override { calls.push_back("stop"); }
    void startEntireFileLooping() override { calls.push_back("loopSong"); }
    void startFileLoopingFromStart(bool fromStart) override { calls.push_back(call("loopFromStart", fromStart)); }
    void setPlaybackSpeed(double v) override { calls.push_back(call("speed", v)); }
    void setPitchAdjustment(double v) override { calls.push_back(call("pitch", v)); }

    // The region and metronome setters do nothing and leave no trace in the log, so the expected
    // lists say nothing about them.
    void beginLiveResizeWithRegionEntry(const OrvoRegionEntryPtr&) override {}
    void updateLiveResizeWithRange(PlaybackFrameRange) override {}
    void endLiveResizeWithNewEntry(const OrvoRegionEntryPtr&) override {}
    bool hasActiveRegion() const override { return region; }
    PlaybackFrameRange activeRegionLoopRange() const override { return {}; }
    OrvoRegionEntryPtr activeRegion() const override { return nullptr; }
    void setActiveRegion(OrvoRegionEntryPtr) override {}
    // The region flag drives both this and hasActiveRegion, while activeRegion stays null. A loop
    // command therefore has to get by with the next region or the flag.
    OrvoRegionEntryPtr nextActiveRegion() const override {
        return region ? std::make_shared<OrvoVerseRegionEntry>(1) : nullptr;
    }
    // Count-in is the one metronome value a case can choose. The others report off or zero.
    int64_t countInMode() const override { return countIn; }
    void setCountInMode(int64_t) override {}
    int64_t countInDuration() const override { return 0; }
    bool isMetronomeEnabled() const override { return false; }
    void setMetronomeEnabled(bool) override {}
    bool metronomeAccentsDownbeat() const override { return false; }
    void setMetronomeAccentsDownbeat(bool) override {}
    int64_t metronomeInstrumentIdentifier() const override { return 0; }
    void setMetronomeInstrumentIdentifier(int64_t) override {}
};

// Runs each transport command against a prepared engine state and compares the complete call list.
// An extra call, a missing one or a different order fails, and an empty list means the command
// must leave the engine alone.
TEST(DocumentTransport, EachCommandMakesExactlyTheseEngineCalls) {
    const std::vector<int64_t> markers{1000, 50000};
    struct Case {
        const char* name;
        std::function<void(RecordingEngine&)> state;
        std::function<void(OrvoTransport&, Calls&)> command;
        Calls expected;
    };
    // Builds the callback that loop takes for the case where there is no region. It holds the log
    // by reference, which works because the engine owning the log outlives the command.
    auto beep = [](Calls& calls) { return [&calls] { calls.push_back("beep"); }; };
    const std::vector<Case> cases{
        {"play when stopped", [](auto&) {}, [](auto& t, auto&) { t.playPause(); }, {"start"}},
        {"pause when playing", [](auto& e) { e.playing = true; }, [](auto& t, auto&) { t.playPause(); }, {"stop"}},
        {"stop when stopped", [](auto&) {}, [](auto& t, auto&) { t.stop(); }, {}},
        {"stop when playing", [](auto& e) { e.playing = true; }, [](auto& t, auto&) { t.stop(); }, {"stop"}},
        {"loop without a region beeps", [](auto&) {}, [&](auto& t, auto& c) { t.loop(beep(c)); }, {"beep"}},
        {"loop with count-in on a loop start", [](auto& e) { e.region = true, e.countIn = 1; },
         [&](auto& t, auto& c) { t.loop(beep(c)); }, {"loopFromStart 1"}},
        {"loop while looping stops it", [](auto& e) { e.region = e.playing = e.looping = true; },
         [&](auto& t, auto& c) { t.loop(beep(c)); }, {"stop"}},
        {"loop while looping, count-in 1, restarts", [](auto& e) { e.region = e.playing = e.looping = true, e.countIn = 1; },
         [&](auto& t, auto& c) { t.loop(beep(c)); }, {"stop", "loopFromStart 1"}},
        {"loop while playing unlooped", [](auto& e) { e.region = e.playing = true; },
         [&](auto& t, auto& c) { t.loop(beep(c)); }, {"stop", "loopFromStart 0"}},
        {"loop song while playing", [](auto& e) { e.playing = true; }, [](auto& t, auto&) { t.loopSong(); },
         {"stop", "loopSong"}},
        {"loop from beginning", [](auto& e) { e.region = true; }, [](auto& t, auto&) { t.loopFromBeginning(); },
         {"loopFromStart 1"}},
        {"loop from beginning while playing", [](auto& e) { e.region = e.playing = true; },
         [](auto& t, auto&) { t.loopFromBeginning(); }, {}},
        {"play a region", [](auto& e) { e.playing = true; },
         [](auto& t, auto&) {
             // The engine is already playing, so three calls are expected in this order: stop,
             // seek to the region's location, then loop from the start. Starting before the seek
             // would begin at the old cursor.
             OrvoChorusRegionEntry region(7);
             region.setLocation(5000);
             t.startPlaybackForRegion(region);
         },
         {"stop", "seek 5000", "loopFromStart 1"}},
        {"next marker after the last goes to the end", [](auto& e) { e.cursor = 50000; },
         [&](auto& t, auto&) { t.jumpToNextLocationInList(markers); }, {"seek 100000"}},
        {"previous marker, stopped, equal does not count", [](auto& e) { e.cursor = 50000; },
         [&](auto& t, auto&) { t.jumpToPreviousLocationInList(markers); }, {"seek 1000"}},
        {"previous marker while playing skips one just passed", [](auto& e) { e.cursor = 60000, e.playing = true; },
         [&](auto& t, auto&) { t.jumpToPreviousLocationInList(markers); }, {"seek 1000"}},
        {"previous marker while playing, long passed", [](auto& e) { e.cursor = 80000, e.playing = true; },
         [&](auto& t, auto&) { t.jumpToPreviousLocationInList(markers); }, {"seek 50000"}},
        {"previous with nothing before goes to 0", [](auto& e) { e.cursor = 500; },
         [&](auto& t, auto&) { t.jumpToPreviousLocationInList(markers); }, {"seek 0"}},
        {"end", [](auto&) {}, [](auto& t, auto&) { t.jumpToEnd(); }, {"seek 100000"}},
        {"beginning", [](auto& e) { e.cursor = 700; }, [](auto& t, auto&) { t.jumpToBeginning(); }, {"seek 0"}},
        {"speed 0.8 up", [](auto& e) { e.speed = 0.8; }, [](auto& t, auto&) { t.increaseSpeed(); }, {"speed 1"}},
        {"speed 1 up", [](auto& e) { e.speed = 1; }, [](auto& t, auto&) { t.increaseSpeed(); }, {"speed 1.5"}},
        {"speed 1.5 up stays", [](auto& e) { e.speed = 1.5; }, [](auto& t, auto&) { t.increaseSpeed(); }, {}},
        {"speed 2 up stays", [](auto& e) { e.speed = 2; }, [](auto& t, auto&) { t.increaseSpeed(); }, {}},
        {"speed 2 down", [](auto& e) { e.speed = 2; }, [](auto& t, auto&) { t.decreaseSpeed(); }, {"speed 1.5"}},
        {"speed 1 down", [](auto& e) { e.speed = 1; }, [](auto& t, auto&) { t.decreaseSpeed(); }, {"speed 0.75"}},
        {"speed 0.3 down", [](auto& e) { e.speed = 0.3; }, [](auto& t, auto&) { t.decreaseSpeed(); }, {"speed 0.25"}},
        {"speed 0.25 down stays", [](auto& e) { e.speed = 0.25; }, [](auto& t, auto&) { t.decreaseSpeed(); }, {}},
        {"speed finely up to the top", [](auto& e) { e.speed = 1.495; }, [](auto& t, auto&) { t.increaseSpeedFinely(); },
         {"speed 1.5"}},
        {"speed finely down at the bottom", [](auto& e) { e.speed = 0.25; },
         [](auto& t, auto&) { t.decreaseSpeedFinely(); }, {}},
        {"pitch 11.5 up", [](auto& e) { e.pitch = 11.5; }, [](auto& t, auto&) { t.changePitchBy(1); }, {"pitch 12"}},
        {"pitch -3 down an octave", [](auto& e) { e.pitch = -3; }, [](auto& t, auto&) { t.changePitchBy(-12); },
         {"pitch -12"}},
        {"pitch a cent up", [](auto&) {}, [](auto& t, auto&) { t.changePitchBy(0.01); }, {"pitch 0.01"}},
        {"pitch reset", [](auto& e) { e.pitch = 3; }, [](auto& t, auto&) { t.resetPitch(); }, {"pitch 0"}},
    };
    // Each case gets a new engine, so neither calls nor state carry over from the case before.
    for (const auto& c : cases) {
        RecordingEngine engine;
        c.state(engine);
        // The same object is passed once for each of the four roles, so calls made through
        // different interfaces end up in one ordered log. It is declared before the transport,
        // which is therefore destroyed first.
        OrvoTransport transport(engine, engine, engine, engine);
        c.command(transport, engine.calls);
        EXPECT_EQ(engine.calls, c.expected) << c.name;
    }
}

// Checks the availability of the step commands in the middle of the range and at both ends: speeds
// 0.25 and 1.5, pitches -12 and 12. At an end, just the direction leading out of the range is
// disabled.
TEST(DocumentTransport, SpeedAndPitchLimitsEnableTheirCommands) {
    struct Case {
        double speed, pitch;
        bool speedUp, speedDown, pitchUp, pitchDown;
    };
    for (const auto& c : std::vector<Case>{{1, 0, true, true, true, true},
                                          {1.5, 12, false, true, false, true},
                                          {0.25, -12, true, false, true, false}}) {
        RecordingEngine engine;
        engine.speed = c.speed, engine.pitch = c.pitch;
        OrvoTransport t(engine, engine, engine, engine);
        EXPECT_EQ(t.canIncrementPlaybackSpeed(), c.speedUp) << c.speed;
        EXPECT_EQ(t.canDecrementPlaybackSpeed(), c.speedDown) << c.speed;
        EXPECT_EQ(t.canIncreasePitch(), c.pitchUp) << c.pitch;
        EXPECT_EQ(t.canDecreasePitch(), c.pitchDown) << c.pitch;
    }
}

// Ranges are start and length, not start and end. With markers at 1000 and 5000 in a song of
// 100000 frames, frame 3000 gives {1000, 4000}, and frame 6000 runs to the end of the song, 100000
// - 5000 = 95000. A frame exactly on a marker belongs to the stretch that ends there, so 1000
// gives {0, 1000}. Without markers, or with a single one at 0, the range is empty rather than the
// whole song.
TEST(DocumentCommandArithmetic, MarkerBoundedLoops) {
    const std::vector<int64_t> markers{1000, 5000};
    struct Case {
        std::vector<int64_t> markers;
        int64_t frame;
        PlaybackFrameRange range;
    };
    for (const auto& c : std::vector<Case>{{markers, 10, {0, 1000}},
                                          {markers, 3000, {1000, 4000}},
                                          {markers, 6000, {5000, 95000}},
                                          {markers, 1000, {0, 1000}},
                                          {{}, 3000, {0, 0}},
                                          {{0}, 3000, {0, 0}}})
        EXPECT_EQ(commands::markerBoundedLoopRange(c.markers, c.frame, 100000), c.range) << c.frame;
}

// The anchor is passed by reference and carried from one call to the next: it is the end that
// stays put while the other end moves.
TEST(DocumentCommandArithmetic, ExtendingTheLoopKeepsItsAnchor) {
    int64_t anchor = 0;
    // An empty loop is spanned between the target 400 and the frame 1000. The latter becomes the
    // anchor, giving start 400 and length 600.
    auto loop = commands::extendedLoop({0, 0}, 400, 1000, anchor);
    EXPECT_EQ(loop, (PlaybackFrameRange{400, 600}));
    EXPECT_EQ(anchor, 1000);
    // The target lies across the anchor, so the loop flips over it: 400 to 1000 becomes 1000 to
    // 2000. The frame 1500 plays no part once a loop exists.
    loop = commands::extendedLoop(loop, 2000, 1500, anchor);
    EXPECT_EQ(loop, (PlaybackFrameRange{1000, 1000}));
    loop = commands::extendedLoop(loop, 1200, 1500, anchor); // inside
    EXPECT_EQ(loop, (PlaybackFrameRange{1000, 200}));
    // A loop set elsewhere (the anchor is no end of it) never turns inside out.
    anchor = 90000;
    // The loop covers 3000 to 4000, so the stale anchor 90000 matches neither end. The end farther
    // from the target, 4000, becomes the new anchor and the loop grows to 2000 to 4000.
    loop = commands::extendedLoop({3000, 1000}, 2000, 0, anchor);
    EXPECT_EQ(loop, (PlaybackFrameRange{2000, 2000}));
    EXPECT_EQ(anchor, 4000);
}

// Zoom moves on a grid of 0.05: 0.42 steps as if it were 0.4, up to 0.45 or down to 0.35. Results
// stop at 0 and 1.
TEST(DocumentCommandArithmetic, ZoomAndIntensitySteps) {
    struct Case {
        double value;
        int direction;
        double expected;
    };
    // The comparison is exact, and double(0.45f) is not the same number as 0.45. The expected
    // values are therefore widened from float, as the results are.
    for (const auto& c : std::vector<Case>{{0.4, +1, double(0.45f)},
                                          {0.4, -1, double(0.35f)},
                                          {0.42, +1, double(0.45f)},
                                          {0.42, -1, double(0.35f)},
                                          {0.98, +1, 1.0},
                                          {0.0, -1, 0.0}})
        EXPECT_EQ(commands::zoomStep(c.value, c.direction), c.expected) << c.value << " " << c.direction;
    EXPECT_EQ(commands::intensityStep(0.95, +1), 1.0);
    EXPECT_EQ(commands::intensityStep(0.05, -1), 0.0);
    // Intensity adds its step to the value as it stands, without rounding to a grid first: 0.25
    // becomes about 0.35.
    EXPECT_EQ(commands::intensityStep(0.25, +1), 0.25 + double(0.1f));
}

// Applies a change list to a copy of the flags and returns the marked indices in ascending order.
// The caller's grid stays as it was and can be used again. Each change index must lie within the
// flags.
std::vector<size_t> downbeatsAfter(std::vector<bool> flags, const std::vector<commands::DownbeatChange>& changes) {
    for (const auto& c : changes) flags[c.index] = c.downbeat;
    std::vector<size_t> out;
    for (size_t i = 0; i < flags.size(); ++i)
        if (flags[i]) out.push_back(i);
    return out;
}

// The inverse of the listing above: builds a flag for each beat from the indices of the downbeats,
// which must be below count.
std::vector<bool> flagsAt(size_t count, std::vector<size_t> downbeats) {
    std::vector<bool> flags(count, false);
    for (size_t i : downbeats) flags[i] = true;
    return flags;
}

// Shifting moves the beats that lie on the grid of the first downbeat, one period apart, and
// reports just the flags to change.
TEST(DocumentCommandArithmetic, DownbeatGrids) {
    const auto grid3 = flagsAt(24, {3, 11, 19});
    EXPECT_EQ(downbeatsAfter(grid3, commands::shiftedDownbeats(grid3, +1, 8)), (std::vector<size_t>{4, 12, 20}));
    const auto grid0 = flagsAt(24, {0, 8, 16});
    // A shift to the left of beat 0 wraps within the period: -1 becomes 7, so the grid is 7, 15,
    // 23 and keeps three downbeats.
    EXPECT_EQ(downbeatsAfter(grid0, commands::shiftedDownbeats(grid0, -1, 8)), (std::vector<size_t>{7, 15, 23}));
    // A downbeat off the grid keeps its flag.
    const auto offGrid = flagsAt(24, {0, 8, 13, 16});
    EXPECT_EQ(downbeatsAfter(offGrid, commands::shiftedDownbeats(offGrid, 1, 8)), (std::vector<size_t>{1, 9, 13, 17}));
    // Three inputs give no changes: no downbeat to take the grid from, a shift by a whole period
    // (8 of 8), and a period of zero.
    EXPECT_TRUE(commands::shiftedDownbeats(flagsAt(24, {}), 1, 8).empty());
    EXPECT_TRUE(commands::shiftedDownbeats(grid0, 8, 8).empty());
    EXPECT_TRUE(commands::shiftedDownbeats(grid0, 1, 0).empty());
    // 6/8: shifting uses 6, a new downbeat 12.
    const auto sixEight = flagsAt(24, {0, 6, 12, 18});
    EXPECT_EQ(downbeatsAfter(sixEight, commands::shiftedDownbeats(sixEight, 1, 6)), (std::vector<size_t>{1, 7, 13, 19}));
    // The new grid runs through beat 15 in both directions at a distance of 12, so it starts at 15
    // - 12 = 3. The old marks at 0, 6, 12 and 18 are cleared.
    EXPECT_EQ(downbeatsAfter(sixEight, commands::downbeatsThrough(sixEight, 15, 12)), (std::vector<size_t>{3, 15}));
    EXPECT_TRUE(commands::downbeatsThrough(sixEight, 6, 12).empty()); // already a downbeat
}

} // namespace
} // namespace orvo
