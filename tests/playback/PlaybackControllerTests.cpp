// The playback controller: opening a song, its settings and what they
// announce, seek and scrub, the end of the song, derived values, and the
// roles through which the views reach it.
#include "ControllerRig.h"

#include "platform/foundation/Log.h"
#include "platform/reactive/KeyPath.h"

#include <cmath>
#include <fstream>
#include <type_traits>

using namespace orvo;
using namespace orvo::playbacktest;

namespace {

// Waits until the tracked frame of the running song has moved `frames`
// beyond where it was, rendering meanwhile; the published frame afterwards.
int64_t publishAfterRendering(ControllerRig& rig, int cycles) {
    // Rendering comes before the tick, so the frame that the tick publishes already includes these
    // cycles.
    rig.render(cycles);
    auto& c = *rig.controller;
    int ticks = 0;
    // The observer writes to ticks by reference. The token is declared after it and so is
    // destroyed first, ending the observation while the counter still exists.
    auto token = c.observe("currentFrame", ObservingOptions::None, [&](const ObservedChange&) { ++ticks; });
    rig.clock->advance(kFrameUpdateInterval);
    // The tick comes through another queue, so advancing the clock is not enough: the main queue
    // has to be run until it arrives. The 30 seconds only bound a hang.
    EXPECT_TRUE(mainQueue().runUntil([&] { return ticks > 0; }, std::chrono::seconds(30)));
    return c.currentFrame();
}

// The location is cast to unsigned, so it must not be negative. The entry is returned so that
// tests can compare it by pointer with what the controller finds.
OrvoRegionEntryPtr region(OrvoNoteEntryStorage& storage, int64_t location, uint64_t length) {
    auto r = storage.newRegionEntry();
    r->setRange({uint64_t(location), length});
    storage.addRegionEntry(r);
    return r;
}

} // namespace

TEST(PlaybackController, AMissingOrCorruptFileGivesBadAudioFileAndNoController) {
    useDefaults();
    installManualBackend();
    orvo::test::TempDir dir{"orvo-controller"};
    const auto write = [&](const std::string& name, const std::string& bytes) {
        // The temporary stream closes at the end of this statement, so the bytes are on disk
        // before the path is used.
        std::ofstream(dir.path / name, std::ios::binary) << bytes;
        return dir.path / name;
    };
    std::string truncated = "RIFF\x24\x08\x00\x00WAVEfmt ";
    const std::filesystem::path cases[] = {
        dir.path / "missing.wav",
        write("text.wav", "these are not samples at all\n"),
        write("empty.wav", ""),
        write("truncated.wav", truncated),
        dir.path, // a folder
    };
    for (const auto& path : cases) {
        // A new log and a new error for each path, so that no case passes on what an earlier one
        // left.
        LogCapture log;
        Error error;
        auto controller = OrvoPlaybackController::initWithAudioFileAtURL(path, OrvoNoteEntryStorage::create(), &error);
        EXPECT_FALSE(controller) << path;
        EXPECT_EQ(error.domain, VELKOrvoErrorDomain) << path;
        EXPECT_EQ(error.code, 0) << path;
        // The user reads the same text for each of these causes; what tells them apart goes to the
        // log.
        EXPECT_EQ(error.localizedDescription, "Bad Audio File");
        EXPECT_EQ(error.recoverySuggestion, "There was an error while loading the audio file.");
        EXPECT_EQ(error.localizedDescription.find(dir.path.string()), std::string::npos)
            << "the path goes to the log, not to the user";
        EXPECT_FALSE(log.lines().empty()) << "the cause is logged for " << path;
    }
}

TEST(PlaybackController, ANewControllerStartsNeutralAndTakesItsLevelsFromTheDefaults) {
    {
        ControllerRig rig;
        auto& c = *rig.controller;
        EXPECT_EQ(c.playbackSpeed(), 1.0);
        EXPECT_EQ(c.pitchAdjustment(), 0.0);
        EXPECT_FALSE(c.isMetronomeEnabled());
        EXPECT_EQ(c.countInMode(), 0);
        EXPECT_EQ(c.countInDuration(), 0);
        EXPECT_EQ(c.metronomeInstrumentIdentifier(), 0);
        EXPECT_FALSE(c.isPlaying());
        EXPECT_EQ(c.totalFrames(), 3 * kRate);
        EXPECT_EQ(c.sampleRate(), kRate);
        EXPECT_EQ(c.playbackVolume(), 1.0) << "no stored level: unity, never silence";
        EXPECT_EQ(c.noteEntryPlaybackVolume(), 0.0) << "note playback waits for the user's consent";
        auto defaults = UserDefaults::standardUserDefaults();
        // Construction itself stores the level of 0, so the key exists before the user has touched
        // anything.
        ASSERT_TRUE(defaults->has("OrvoNoteEntryPlaybackVolume"));
        EXPECT_EQ(defaults->doubleForKey("OrvoNoteEntryPlaybackVolume"), 0.0);
        EXPECT_FALSE(defaults->boolForKey("OrvoNoteEntryPlaybackAuthorizedByUser"));

        // Raising the level above 0 counts as the user's consent and stores it. The level has to
        // reach two places, the song's player and the MIDI output for clicked notes.
        c.setNoteEntryPlaybackVolume(0.5);
        EXPECT_TRUE(defaults->boolForKey("OrvoNoteEntryPlaybackAuthorizedByUser"));
        EXPECT_NEAR(c.playbackController()->noteEntryPlaybackLevel(), 0.5, 1e-6);
        EXPECT_NEAR(c.midiOutput()->playbackLevel(), 0.5, 1e-6);
        // Silence does not withdraw consent, otherwise muting the notes once would bring the
        // first-run state back.
        c.setNoteEntryPlaybackVolume(0.0);
        EXPECT_TRUE(defaults->boolForKey("OrvoNoteEntryPlaybackAuthorizedByUser")) << "0 leaves the consent as it was";
    }
    // With the user's consent and stored levels.
    useDefaults();
    auto defaults = UserDefaults::standardUserDefaults();
    // The defaults are filled before the controller is made, because it takes its levels from them
    // at construction. Without the consent flag the stored 0.25 would not be used and the level
    // would be 0.
    defaults->setBool(true, "OrvoNoteEntryPlaybackAuthorizedByUser");
    defaults->setDouble(0.25, "OrvoNoteEntryPlaybackVolume");
    defaults->setDouble(0.75, "OrvoPlaybackVolume");
    installManualBackend();
    orvo::test::TempDir dir{"orvo-controller"};
    const std::string path = (dir.path / "song.wav").string();
    ASSERT_TRUE(orvo::test::WriteWav(path, {std::vector<float>(4410, 0.1f)}, kRate, orvo::test::WavFormat::kFloat32));
    Error error;
    auto c = OrvoPlaybackController::initWithAudioFileAtURL(path, OrvoNoteEntryStorage::create(), &error);
    ASSERT_TRUE(c) << error.description();
    EXPECT_EQ(c->noteEntryPlaybackVolume(), 0.25);
    EXPECT_EQ(c->playbackVolume(), 0.75);
}

TEST(PlaybackController, EachSetterAnnouncesExactlyItsKeyAndItsDependentKeys) {
    ControllerRig rig;
    auto& c = *rig.controller;
    // Made once outside the table, so that setting it a second time passes the same pointer and
    // counts as the same value. It is never added to the storage.
    auto r = rig.storage->newRegionEntry();
    r->setRange({1000, 500});
    struct Case {
        const char* name;
        std::function<void()> set;
        std::set<std::string> announced;
    } cases[] = {
        {"speed", [&] { c.setPlaybackSpeed(0.5); }, {"playbackSpeed", "playbackTempo"}},
        {"pitch",
         [&] { c.setPitchAdjustment(2); },
         {"pitchAdjustment", "playbackPitchInSemitones", "transposedSongKey", "transposedSongKeyTonicChord"}},
        {"pitch in semitones",
         [&] { c.setPlaybackPitchInSemitones(-1); },
         {"pitchAdjustment", "playbackPitchInSemitones", "transposedSongKey", "transposedSongKeyTonicChord"}},
        {"volume", [&] { c.setPlaybackVolume(0.5); }, {"playbackVolume"}},
        {"note volume", [&] { c.setNoteEntryPlaybackVolume(0.3); }, {"noteEntryPlaybackVolume"}},
        {"frame",
         [&] { c.setCurrentFrame(1000); },
         {"currentFrame", "currentTime", "remainingTime", "position", "barBeatIndex", "cursorFrame"}},
        {"time",
         [&] { c.setCurrentTime(500); },
         {"currentFrame", "currentTime", "remainingTime", "position", "barBeatIndex", "cursorFrame"}},
        {"metronome", [&] { c.setMetronomeEnabled(true); }, {"metronomeEnabled"}},
        {"accents", [&] { c.setMetronomeAccentsDownbeat(true); }, {"metronomeAccentsDownbeat"}},
        {"instrument", [&] { c.setMetronomeInstrumentIdentifier(3); }, {"metronomeInstrumentIdentifier"}},
        {"count-in mode", [&] { c.setCountInMode(2); }, {"countInMode"}},
        {"count-in duration", [&] { c.setCountInDuration(1); }, {"countInDuration"}},
        {"loop toggle", [&] { c.setLoopEnabled(true); }, {"loopEnabled"}},
        {"loop range", [&] { c.setLoopRange({100, 200}); }, {"loopRange"}},
        {"region", [&] { c.setActiveRegion(r); }, {"activeRegion", "hasActiveRegion", "activeRegionLoopRange"}},
        {"freezer switch", [&] { c.setAudioFreezerEnabled(true); }, {"audioFreezerEnabled"}},
        {"scrubbing flag", [&] { c.setScrubbing(true); }, {"scrubbing"}},
        {"cursor switch", [&] { c.setTranscriptionCursorEnabled(true); },
         {"transcriptionCursorEnabled", "transcriptionCursorFrame", "cursorFrame"}},
        {"cursor frame", [&] { c.setTranscriptionCursorFrame(7); }, {"transcriptionCursorFrame", "cursorFrame"}},
        {"count-in display", [&] { c.setPrerollDisplayFrame(5); }, {"prerollDisplayFrame"}},
    };
    auto defaults = UserDefaults::standardUserDefaults();
    // The cases run in order on one controller, so each value must differ from what earlier cases
    // left: pitch goes to 2 and then to -1, and the frame of 1000 is followed by a time that lands
    // elsewhere.
    for (const Case& k : cases) {
        KeyRecorder keys(c);
        k.set();
        EXPECT_EQ(keys.keys(), k.announced) << k.name;
        // keys() is a set and hides repeats, so the raw list is counted as well: a key announced
        // twice would make it longer.
        EXPECT_EQ(keys.heard.size(), k.announced.size()) << k.name << ": each key once";
        // The same value again changes nothing and writes nothing.
        keys.clear();
        // The -1 values are planted behind the controller's back. If setting an equal value still
        // wrote to the defaults, it would overwrite them and the checks below would see it.
        defaults->setDouble(-1, "OrvoPlaybackVolume");
        defaults->setInteger(-1, "countInMode");
        k.set();
        EXPECT_TRUE(keys.heard.empty()) << k.name << " set twice";
        EXPECT_EQ(defaults->doubleForKey("OrvoPlaybackVolume"), -1) << k.name;
        EXPECT_EQ(defaults->integerForKey("countInMode"), -1) << k.name;
    }
    // The audio side is checked once after the whole table, against the last value set for each:
    // volume 0.5, pitch -1, instrument 3.
    EXPECT_NEAR(c.playbackController()->playbackLevel(), 0.5, 1e-6);
    // The freezer has an output of its own, so the song's volume must be passed to it too, or
    // scrubbing would be heard at another level.
    EXPECT_NEAR(c.freezer().outputVolume(), 0.5f, 1e-6);
    EXPECT_NEAR(c.playbackController()->playbackPitchInSemitones(), -1.0, 1e-6);
    EXPECT_TRUE(c.playbackController()->outputAudioUnit()->isMetronomeEnabled());
    ASSERT_TRUE(c.playbackController()->outputAudioUnit()->metronomeInstrument());
    EXPECT_EQ(c.playbackController()->outputAudioUnit()->metronomeInstrument()->name(),
              OrvoMetronomeInstrument::instrumentWithIdentifier(3)->name());

    // Levels and pitch that are no number never reach the audio; a negative
    // level is silence.
    KeyRecorder keys(c);
    for (double bad : {std::nan(""), double(INFINITY), -double(INFINITY)}) {
        LogCapture log;
        c.setPitchAdjustment(bad);
        c.setPlaybackVolume(bad);
        c.setNoteEntryPlaybackVolume(bad);
    }
    EXPECT_TRUE(keys.heard.empty());
    // Refusal means the last good value stays, both here and in the player; nothing falls back to
    // a default.
    EXPECT_EQ(c.pitchAdjustment(), -1.0);
    EXPECT_EQ(c.playbackVolume(), 0.5);
    EXPECT_NEAR(c.playbackController()->playbackPitchInSemitones(), -1.0, 1e-6);
    // A finite negative level is taken and clamped to 0, unlike the non-finite ones above, which
    // change nothing.
    c.setPlaybackVolume(-2);
    EXPECT_EQ(c.playbackVolume(), 0.0);
    EXPECT_NEAR(c.playbackController()->playbackLevel(), 0.0, 1e-9);
}

TEST(PlaybackController, SpeedsThatAreNoSpeedAreIgnoredAndOthersAreClampedBeforeThePlayer) {
    ControllerRig rig;
    auto& c = *rig.controller;
    auto& player = *c.playbackController();
    // The value that must survive each refusal; being different from the initial 1.0, it also
    // shows that a refusal does not reset the speed.
    c.setPlaybackSpeed(0.5);
    // Negative zero compares equal to zero and would otherwise stand for a reverse speed of no
    // size.
    for (double bad : {0.0, -0.0, std::nan(""), double(INFINITY), -double(INFINITY)}) {
        LogCapture log;
        KeyRecorder keys(c);
        c.setPlaybackSpeed(bad);
        EXPECT_TRUE(keys.heard.empty()) << bad;
        EXPECT_EQ(c.playbackSpeed(), 0.5) << bad;
        EXPECT_DOUBLE_EQ(player.playbackSpeed(), 0.5) << bad;
    }
    struct Case {
        double set, stored;
        bool reverse;
    } cases[] = {{10, kMaximumPlaybackSpeed, false}, {-10, -kMaximumPlaybackSpeed, true},
                 {0.01, kMinimumPlaybackSpeed, false}, {-1e-9, -kMinimumPlaybackSpeed, true},
                 {0.75, 0.75, false}, {1e308, kMaximumPlaybackSpeed, false}};
    for (const Case& k : cases) {
        // The size is clamped and the sign kept, so -10 becomes the fastest reverse and -1e-9 the
        // slowest reverse, not a stop or a forward speed.
        c.setPlaybackSpeed(k.set);
        EXPECT_EQ(c.playbackSpeed(), k.stored) << k.set;
        // The player only gets the size of the speed; the direction goes to the file reader.
        // Forward and reverse cases alternate, so a reverse flag that was not cleared again would
        // be caught.
        EXPECT_DOUBLE_EQ(player.playbackSpeed(), std::fabs(k.stored)) << k.set;
        EXPECT_EQ(player.fileReader()->reverse(), k.reverse) << k.set;
    }
    // The speed a start hands to the player is the stored one.
    c.setPlaybackSpeed(0.5);
    c.startFilePlaying();
    EXPECT_DOUBLE_EQ(player.playbackSpeed(), 0.5);
}

TEST(PlaybackController, DerivedValuesFollowTheAnnotationsAndThePitch) {
    ControllerRig rig;
    auto& c = *rig.controller;
    auto& storage = *rig.storage;
    EXPECT_EQ(c.playbackTempo(), 0.0);
    // Without an entry the signature is 0/0, with both numbers present, so a reader must test for
    // 0 and not for a missing value.
    EXPECT_EQ(c.timeSignature().numerator(), std::optional<int64_t>(0));
    EXPECT_EQ(c.timeSignature().denominator(), std::optional<int64_t>(0));
    EXPECT_FALSE(c.songKeyTonicChord());
    {
        // Without a key entry the transposed key has no tonic either.
        c.setPitchAdjustment(3);
        EXPECT_FALSE(c.transposedSongKeyTonicChord());
        EXPECT_FALSE(c.valueForKey("transposedSongKey").object<VKey>());
        EXPECT_FALSE(c.songKey());
    }

    // This recorder listens through all the edits down to where its keys are read, because
    // annotation changes are made on the storage and not through the controller's setters.
    KeyRecorder keys(c);
    auto tempo = storage.newTempoEntry();
    tempo->setTempo(120);
    storage.addTempoEntry(tempo);
    c.setPlaybackSpeed(0.5);
    // The written tempo times the speed: 120 * 0.5 = 60.
    EXPECT_EQ(c.playbackTempo(), 60.0);

    auto key = storage.newKeyEntry();
    key->setTonicChord(VChord::chordWithString("C"));
    storage.addKeyEntry(key);
    EXPECT_EQ(c.songKeyTonicChord(), key->tonicChord());
    // The pitch is rounded to whole semitones with halves going to the even number, then wrapped
    // into 0 to 11. So 2.6 gives 3, -2.5 gives -2 and wraps to 10, and -3.5 gives -4 and wraps to
    // 8. Rounding halves away from zero would give 9 for -2.5.
    struct Case {
        double pitch;
        int tonic; // note value of the transposed tonic (C = 0)
    } pitches[] = {{2.6, 3}, {-2.5, 10}, {0.4, 0}, {-3.5, 8}};
    for (const Case& k : pitches) {
        c.setPitchAdjustment(k.pitch);
        ASSERT_TRUE(c.transposedSongKeyTonicChord());
        EXPECT_EQ(c.transposedSongKeyTonicChord()->root()->noteValue(), k.tonic) << k.pitch;
    }

    c.setTimeSignature(OrvoTimeSignature::timeSignatureWithNumerator(3, 4));
    EXPECT_EQ(storage.timeSignatureEntries().size(), 1u);
    EXPECT_EQ(c.timeSignature().numerator(), std::optional<int64_t>(3));
    c.setTimeSignature(OrvoTimeSignature::timeSignatureWithNumerator(6, 8));
    EXPECT_EQ(storage.timeSignatureEntries().size(), 1u) << "one entry replaces all";
    EXPECT_EQ(c.timeSignature().denominator(), std::optional<int64_t>(8));
    {
        LogCapture log;
        // Three ways to be unusable: a denominator of 0, a missing numerator, and a numerator that
        // is too large. Each must leave the 6/8 set above in place.
        c.setTimeSignature(OrvoTimeSignature::timeSignatureWithNumerator(3, 0));
        c.setTimeSignature(OrvoTimeSignature::timeSignatureWithNumerator(std::nullopt, 4));
        c.setTimeSignature(OrvoTimeSignature::timeSignatureWithNumerator(300, 4));
    }
    EXPECT_EQ(c.timeSignature().numerator(), std::optional<int64_t>(6)) << "unusable signatures are refused";

    // Annotation edits were announced under the derived keys.
    const auto heard = keys.keys();
    for (const char* k : {"playbackTempo", "songKeyTonicChord", "songKey", "transposedSongKeyTonicChord", "timeSignature"})
        EXPECT_TRUE(heard.count(k)) << k;

    // A beat edit rebuilds the locator and announces the bar/beat position.
    keys.clear();
    // Eight beats at 1000, 2000 and so on up to 8000, with downbeats at indexes 0 and 4, which
    // makes two bars starting at 1000 and 5000.
    std::vector<OrvoBeatEntryPtr> beats;
    for (int i = 0; i < 8; ++i) {
        auto b = storage.newBeatEntry();
        b->setLocation(1000 + 1000 * i);
        b->setDownbeat(i % 4 == 0);
        beats.push_back(b);
    }
    storage.addBeatEntriesFromArray(beats);
    EXPECT_TRUE(keys.keys().count("barBeatIndex"));
    EXPECT_TRUE(c.beatLocator().hasBeatEntries());
    // Bars and beats count from 0, so {1, 0} is the first beat of the second bar, the downbeat at
    // 5000.
    c.setBarBeatIndex({1, 0});
    EXPECT_EQ(c.currentFrame(), 5000);
}

// An empty song: the file layer refuses it, so the controller reports it
// plainly instead of dividing by its length of 0 (position() is 0 for a
// length of 0 should a file layer ever let one through).
TEST(PlaybackController, AnEmptySongIsRefusedPlainly) {
    useDefaults();
    installManualBackend();
    orvo::test::TempDir dir{"orvo-controller"};
    const std::string path = (dir.path / "empty.wav").string();
    // The file is well formed but its two channels hold no samples. That is a different case from
    // the file of zero bytes tested earlier, which has no header at all.
    ASSERT_TRUE(orvo::test::WriteWav(path, {std::vector<float>{}, std::vector<float>{}}, kRate,
                                     orvo::test::WavFormat::kPcm16));
    LogCapture log;
    Error error;
    auto c = OrvoPlaybackController::initWithAudioFileAtURL(path, OrvoNoteEntryStorage::create(), &error);
    EXPECT_FALSE(c);
    EXPECT_EQ(error.domain, VELKOrvoErrorDomain);
    EXPECT_EQ(error.localizedDescription, "Bad Audio File");
}

TEST(PlaybackController, SeekWhilePlayingMovesTheHeardPositionAndTellsTheDelegate) {
    ControllerRig rig;
    auto& c = *rig.controller;
    c.startFilePlaying();
    const int64_t early = publishAfterRendering(rig, 20);
    // The published frame stays behind the rendered amount, since it follows what has been heard
    // and not what has been read.
    EXPECT_LT(early, 20 * int64_t(kCycle));

    c.seekToFrame(88200);
    // The seek sets the published frame at once, without waiting for the next tick. It also tells
    // the delegate, which ordinary ticks do not.
    EXPECT_EQ(c.currentFrame(), 88200);
    EXPECT_EQ(rig.log->count("didUpdate"), 1u);
    const int64_t after = publishAfterRendering(rig, 20);
    // The window around the target: up to one isolator block behind it because of the processing
    // delay, and at most the 20 rendered cycles ahead. A position still counted from before the
    // seek would fall far below.
    EXPECT_GE(after, 88200 - kOrvoIsolatorBlockSize);
    EXPECT_LE(after, 88200 + 20 * int64_t(kCycle));
    EXPECT_TRUE(c.isPlaying());

    // Beyond the end: the last frame.
    c.stopFilePlaying();
    c.seekToFrame(10 * kRate);
    // The two positions differ by one at the end: the controller shows the full length, 3 * kRate,
    // while the player stays on the last frame that exists, 3 * kRate - 1.
    EXPECT_EQ(c.currentFrame(), 3 * kRate);
    EXPECT_EQ(c.playbackController()->currentFrame(), 3 * kRate - 1);
    // With the transcription cursor on, a seek moves it too.
    c.setTranscriptionCursorEnabled(true);
    c.seekToFrame(1234);
    EXPECT_EQ(c.transcriptionCursorFrame(), 1234);
    EXPECT_EQ(c.cursorFrame(), 1234);
}

TEST(PlaybackController, ScrubEngagesTheFreezerAndReleasesItResumingPlayback) {
    ControllerRig rig;
    auto& c = *rig.controller;
    // Set on the song's isolator before the scrub, so that the check on the freezer below can tell
    // a copied setting from a default.
    KeldraSetMute(c.playbackController()->outputAudioUnit()->isolator(), 1);
    c.startFilePlaying();
    rig.render(8);
    rig.log->events.clear();

    c.startFileScrubbing();
    EXPECT_FALSE(c.isPlaying());
    EXPECT_TRUE(c.isScrubbing());
    EXPECT_TRUE(c.isSeeking());
    // Scrubbing stops playback, so this flag is the only record that it has to resume; it is
    // cleared again when the scrub ends.
    EXPECT_TRUE(c.wasPlayingBeforeScrub());
    EXPECT_TRUE(c.freezer().playing());
    EXPECT_EQ(KeldraGetMute(c.freezer().keldra()), 1) << "the freezer isolates as the song does";
    EXPECT_EQ(rig.log->events, (std::vector<std::string>{"didStop"}));
    c.startFileScrubbing();
    EXPECT_EQ(rig.log->events.size(), 1u) << "a second start does nothing";

    // Moves the playhead during the scrub, to a place the song had not reached, so the resumed
    // position can only come from here.
    c.setCurrentFrame(60000);
    EXPECT_EQ(c.currentFrame(), 60000);

    rig.log->events.clear();
    c.stopFileScrubbing();
    EXPECT_FALSE(c.freezer().playing());
    EXPECT_FALSE(c.isScrubbing());
    EXPECT_FALSE(c.isSeeking());
    EXPECT_FALSE(c.wasPlayingBeforeScrub());
    EXPECT_TRUE(c.isPlaying()) << "playback resumes where the scrub left the playhead";
    // Resuming goes through the ordinary start, so the delegate hears the same two calls as for a
    // start by the user.
    EXPECT_EQ(rig.log->events, (std::vector<std::string>{"willBegin", "didBegin"}));
    const int64_t resumed = publishAfterRendering(rig, 10);
    EXPECT_GE(resumed, 60000 - kOrvoIsolatorBlockSize);
    EXPECT_LE(resumed, 60000 + 10 * int64_t(kCycle));

    // A scrub from a stopped song does not start it afterwards.
    c.stopFilePlaying();
    c.startFileScrubbing();
    c.stopFileScrubbing();
    // Covers the other branch: with nothing playing before the scrub, ending it must leave the
    // song stopped.
    EXPECT_FALSE(c.isPlaying());
}

TEST(PlaybackController, TheEndOfTheSongStopsOnce) {
    ControllerRig rig(0.5);
    auto& c = *rig.controller;
    int playing = 0;
    auto token = c.observe("playing", ObservingOptions::None, [&](const ObservedChange&) { ++playing; });
    c.startFilePlaying();
    const auto& unit = *c.playbackController()->outputAudioUnit();
    // The limit of 200 cycles keeps a song that never ends from hanging the test; the assertion
    // after the loop then reports it.
    for (int i = 0; i < 200 && c.isPlaying() && !unit.isDone(); ++i) {
        // The reader fills its buffers apart from this loop, which renders as fast as it can.
        // Waiting for each refill keeps the device from outrunning it.
        awaitRefill(rig.reader());
        // No output means that the stop has already happened, so the loop ends instead of reading
        // on.
        if (!rig.backend->stepOutput(kCycle)) break;
        mainQueue().runUntilIdle();
    }
    ASSERT_TRUE(unit.isDone()) << "the song was heard to its end";
    // The unit being done and the controller's stop are separate steps: the stop still has to
    // arrive through the main queue.
    ASSERT_TRUE(mainQueue().runUntil([&] { return rig.log->count("didStop") > 0; }, std::chrono::seconds(30)));
    // Drained once more, so that a second stop still waiting in the queue would run and be
    // counted.
    mainQueue().runUntilIdle();
    EXPECT_EQ(rig.log->count("didStop"), 1u);
    // One change for the start and one for the stop.
    EXPECT_EQ(playing, 2);
    EXPECT_FALSE(c.isPlaying());
    EXPECT_TRUE(c.frameUpdateTimer()->isCancelled());
    EXPECT_EQ(rig.clock->pendingCount(), 0u);
}

TEST(PlaybackController, LoopsRegionsAndTheLoopingPlayhead) {
    ControllerRig rig;
    auto& c = *rig.controller;
    // Scrubbing inside a loop range: both ends excluded.
    c.setLoopRange({1000, 500});
    // The range is a location and a length, so {1000, 500} runs from 1000 to 1500. The first and
    // last frames tried on each side pin down both excluded ends.
    for (auto [frame, can] : std::vector<std::pair<int64_t, bool>>{{1000, false}, {1001, true}, {1499, true}, {1500, false}})
        EXPECT_EQ(c.playheadCanScrubToFrame(frame), can) << frame;
    // A length of 0 means that there is no loop, and then no frame is refused.
    c.setLoopRange({0, 0});
    EXPECT_TRUE(c.playheadCanScrubToFrame(123456));

    auto first = region(*rig.storage, 0, 1000);
    auto second = region(*rig.storage, 2000, 1000);
    // The regions cover 0 to 1000 and 2000 to 3000. Frame 1500 lies between them and gives the one
    // ahead, 500 lies inside the first and gives that one, and 3500 is past both and gives none.
    for (auto [at, expected] : std::vector<std::pair<int64_t, OrvoRegionEntryPtr>>{{1500, second}, {500, first}, {3500, nullptr}}) {
        c.setCurrentFrame(at);
        EXPECT_EQ(c.nextActiveRegion(), expected) << at;
    }

    // Playing the active region loops it; a published frame before the loop
    // start reads as lagging from the loop's end.
    const int64_t L = 44100, n = 22050;
    auto looped = region(*rig.storage, L, uint64_t(n));
    // Chosen before the start: it is the start of playback that turns the active region into a
    // loop, with its range and with the toggle set on.
    c.setActiveRegion(looped);
    c.setCurrentFrame(0);
    c.startFilePlaying();
    EXPECT_TRUE(c.isLooping());
    EXPECT_TRUE(c.isLoopEnabled());
    EXPECT_EQ(c.loopRange(), (PlaybackFrameRange{uint64_t(L), uint64_t(n)}));
    EXPECT_EQ(c.prerollDisplayFrame(), kNoPrerollDisplayFrame);
    c.setCurrentFrame(L - 100);
    // Here L - 100 is 44000, and reading it back gives 44000 + 22050 = 66050, which is 100 frames
    // before the loop's end at 66150.
    EXPECT_EQ(c.currentFrame(), L - 100 + n);

    // Ending the active region ends the loop; playback goes on.
    c.setActiveRegion(nullptr);
    EXPECT_FALSE(c.isLooping());
    EXPECT_TRUE(c.isPlaying());
    c.stopFilePlaying();
    EXPECT_EQ(c.loopRange(), (PlaybackFrameRange{0, 0}));
    EXPECT_TRUE(c.isLoopEnabled()) << "only its setter clears the toggle";
    // The same stored frame is now read back unshifted as 44000, since the offset is added only
    // while looping.
    EXPECT_EQ(c.currentFrame(), L - 100) << "stopped: the last published frame";
}

TEST(PlaybackController, ACountInWithoutAGridToCountOnStartsAtOnce) {
    ControllerRig rig;
    auto& c = *rig.controller;
    auto& storage = *rig.storage;
    c.setCountInMode(2);
    c.setCurrentFrame(30000);
    // No time signature, no beats: no count-in, no silence.
    EXPECT_EQ(c.prerollStartForCurrentFrame(), kNoPrerollDisplayFrame);
    c.startFilePlaying();
    EXPECT_FALSE(c.playbackController()->preroll());
    EXPECT_EQ(c.prerollDisplayFrame(), kNoPrerollDisplayFrame);
    c.stopFilePlaying();

    // Three beats and a count-in of 8: the grid goes on backwards at their
    // spacing (for the count-in only: the document keeps its three beats),
    // and a second ask finds the same start.
    c.setTimeSignature(OrvoTimeSignature::timeSignatureWithNumerator(4, 4));
    // Beats at 30000, 31000 and 32000. The first lies exactly on the current frame, so no beat
    // exists before it and the whole count-in has to be derived from the spacing.
    std::vector<OrvoBeatEntryPtr> beats;
    for (int i = 0; i < 3; ++i) {
        auto b = storage.newBeatEntry();
        b->setLocation(30000 + 1000 * i);
        beats.push_back(b);
    }
    storage.addBeatEntriesFromArray(beats);
    EXPECT_EQ(c.prerollStartForCurrentFrame(), 30000 - 8 * 1000);
    // Asking must have no side effects: derived beats left in the storage would end up in the
    // user's document and shift the next answer.
    EXPECT_EQ(storage.beatEntries().size(), 3u);
    EXPECT_EQ(c.prerollStartForCurrentFrame(), 30000 - 8 * 1000);
    EXPECT_EQ(storage.beatEntries().size(), 3u);
    c.setCountInDuration(99);
    EXPECT_NO_THROW(c.prerollStartForCurrentFrame()) << "a duration from a damaged file is clamped";

    // Back to a valid duration before the start, so that the same count-in of eight beats applies
    // as in the first two questions.
    c.setCountInDuration(0);
    c.startFilePlaying();
    EXPECT_TRUE(c.playbackController()->preroll());
    // The count-in runs from 22000 up to 30000, the frame where the song proper begins, and the
    // display starts at the same 22000.
    EXPECT_EQ(c.playbackController()->prerollSampleStart(), 22000);
    EXPECT_EQ(c.playbackController()->prerollLoopStart(), 30000);
    EXPECT_EQ(c.prerollDisplayFrame(), 22000);
}

// The roles: each is served by the one controller, and each exposes only
// what its clients may do.
template <class R> concept SetsCursorFrame = requires(R& r) { r.setTranscriptionCursorFrame(int64_t{}); };
// Each concept asks only whether the call compiles for a role. The rule is therefore checked at
// build time, with no object needed.
template <class R> concept SetsSpeed = requires(R& r) { r.setPlaybackSpeed(1.0); };
template <class R> concept SetsCountInDuration = requires(R& r) { r.setCountInDuration(int64_t{}); };
// Each line pairs a reading role with its controlling one. The second half matters as well: if a
// setter were renamed, the negative half alone would still hold and prove nothing.
static_assert(!SetsCursorFrame<TranscriptionCursorInfo> && SetsCursorFrame<TranscriptionCursorControl>);
static_assert(!SetsSpeed<PlaybackInfoManager> && SetsSpeed<PlaybackControl>);
static_assert(!SetsCountInDuration<MetronomeInfoManager> && SetsCountInDuration<OrvoBeatsSettingsManager>);

namespace {
// A document-like root that hands the controller out under a role.
class Holder : public Observable {
public:
    std::shared_ptr<PlaybackInfoManager> info;
    std::shared_ptr<PlaybackControl> transport;
    // Hands out the roles by name so that key paths can pass through them. An unknown key gives an
    // empty value, and a role is null until the test assigns it.
    AnyValue valueForKey(const std::string& key) const override {
        if (key == "playbackInfoManager") return info;
        if (key == "playbackControl") return transport;
        return {};
    }
};
} // namespace

TEST(PlaybackController, EveryRoleIsServedByTheOneControllerAndBindsByKeyPath) {
    ControllerRig rig;
    std::shared_ptr<OrvoPlaybackController> c = rig.controller;
    // The reference address, reached through one role. The casts below go through the others and
    // are adjusted by the compiler to the Observable part of each.
    const Observable* self = static_cast<Observable*>(static_cast<PlaybackInfoManager*>(c.get()));
    const std::vector<const Observable*> roles{
        static_cast<PlaybackControl*>(c.get()),       static_cast<PlaybackInfoManager*>(c.get()),
        static_cast<MetronomeInfoManager*>(c.get()),  static_cast<OrvoBeatsSettingsManager*>(c.get()),
        static_cast<BeatsInfoManager*>(c.get()),      static_cast<RegionInfoManager*>(c.get()),
        static_cast<OrvoKeyInfo*>(c.get()),           static_cast<MIDIPlaybackControl*>(c.get()),
        static_cast<TranscriptionCursorInfo*>(c.get()), static_cast<TranscriptionCursorControl*>(c.get())};
    // Equal addresses mean that the roles share a single Observable. With one for each role, an
    // observer registered through one would not hear changes made through another.
    for (const Observable* role : roles) EXPECT_EQ(role, self);
    EXPECT_EQ(&c->beatsSettingsManager(), static_cast<OrvoBeatsSettingsManager*>(c.get()));
    EXPECT_NE(c->midiOutput(), nullptr);

    // Through the roles: the transport sets, the display sees.
    auto holder = std::make_shared<Holder>();
    // Both pointers share ownership of the same controller, so the holder keeps it alive as well.
    holder->info = c;
    holder->transport = c;
    std::vector<double> speeds;
    // With the last argument true the current value is delivered at once, which is why 1.0 comes
    // before the 0.75 set below. The vector is declared first and so outlives the observation that
    // writes to it.
    KeyPathObservation speed(holder, "playbackInfoManager.playbackSpeed",
                             [&](const AnyValue& v) { speeds.push_back(v.number().value_or(-1)); }, true);
    // The value goes in through the transport's path and is heard through the display's path,
    // which works only because both lead to one object.
    ASSERT_TRUE(setValueForKeyPath(*holder, "playbackControl.playbackSpeed", AnyValue(0.75)));
    EXPECT_EQ(speeds, (std::vector<double>{1.0, 0.75}));
    EXPECT_TRUE(setValueForKeyPath(*holder, "playbackControl.metronomeEnabled", AnyValue(true)));
    EXPECT_EQ(valueForKeyPath(*holder, "playbackInfoManager.metronomeEnabled").boolean(), std::optional<bool>(true));
    // Refusal is reported by the return value, so a view bound to a read-only key can find out
    // that nothing was set.
    EXPECT_FALSE(setValueForKeyPath(*holder, "playbackControl.totalFrames", AnyValue(int64_t(5))))
        << "read-only keys take no value";

    // A cursor holder may only read; the controlling role moves it.
    TranscriptionCursorControl& control = *c;
    // The reading role is a const reference to the same controller, so it sees the frame that the
    // controlling role sets next.
    const TranscriptionCursorInfo& info = *c;
    control.setTranscriptionCursorFrame(4410);
    EXPECT_EQ(info.transcriptionCursorFrame(), 4410);
}
