// The render cycle heard through the Manual device: the song through kit and
// isolator with the tracked position, clicks and notes through the samplers.
#include "PlaybackRig.h"

#include "model/VPitch.h"
#include "platform/foundation/Log.h"

#include "TestSignals.h"

#include <atomic>
#include <numeric>

using namespace orvo;
using namespace orvo::playbacktest;
namespace ts = orvo::test;

namespace {

// The song comes out this many frames after it is played, 8,192 or 16 cycles of 512, so the tests
// look for song frame x at output frame kLatency + x at unit speed, and the tracked position lags
// the output count by the same amount.
constexpr int64_t kLatency = kOrvoIsolatorBlockSize;

// Short clicks every `spacing` frames from `first` on, in both channels.
std::vector<std::vector<float>> clickTrack(double seconds, int64_t first, int64_t spacing) {
    std::vector<float> x(size_t(seconds * kRate), 0.0f);
    // The bound keeps all 64 frames of a click inside the buffer. A click that would reach the
    // very last frame is left out, so no click is cut short.
    for (int64_t at = first; at + 64 < int64_t(x.size()); at += spacing)
        for (int i = 0; i < 64; ++i) x[size_t(at + i)] = 0.8f * float(std::sin(2 * M_PI * 2000.0 * i / kRate));
    return {x, x};
}

// With a silent song, whatever is heard in the output comes from the metronome or the notes, so
// onsets can be counted without telling sources apart.
std::vector<std::vector<float>> silenceOf(double seconds) {
    return std::vector<std::vector<float>>(2, std::vector<float>(size_t(seconds * kRate), 0.0f));
}

// Locations are song frames and may be negative for a count-in: first -44100, spacing 11025, count
// 8 and perBar 4 give beats from -44100 to 33075 with downbeats at -44100 and 0.
void addBeats(OrvoNoteEntryStorage& s, int64_t first, int64_t spacing, int count, int perBar) {
    for (int i = 0; i < count; ++i) {
        auto beat = s.newBeatEntry();
        beat->setLocation(first + i * spacing);
        beat->setDownbeat(i % perBar == 0);
        s.addBeatEntry(beat);
    }
}

// The entry is filled in before it is added to the storage. The unit rebuilds its event list on
// the main queue, so callers run that queue before they play.
OrvoNoteEntryPtr addNote(OrvoNoteEntryStorage& s, int64_t location, uint64_t length, uint8_t midi) {
    auto note = s.newNoteEntry();
    note->setLocation(location);
    note->setLength(length);
    note->setPitch(VPitch::pitchWithMIDINote(midi));
    s.addNoteEntry(note);
    return note;
}

// Guitar notes: the level passes 0.05 after 4,000 frames below it (the
// instrument's release tail stays under that).
std::vector<int64_t> noteOnsets(const std::vector<float>& x) { return onsets(x, 0.05f, 4000); }

// The tracked position at output frame o: the value after the cycle before
// o, advanced at the playback rate.
double trackedAt(const Rig& rig, int64_t o, double rate) {
    // At rate 1, output frame 1300 lies in cycle 2: the value after cycle 1 is 1024 - 8192 =
    // -7168, and 276 frames more give -6892, which is 1300 - 8192. The cycle before o must already
    // have been rendered.
    const int64_t cycle = o / kCycle;
    // The first cycle has no earlier entry to start from, so it counts from 0 and the latency is
    // not in the result. The callers ask only about onsets heard after the latency.
    const double base = cycle == 0 ? 0.0 : double(rig.trackedAfterCycle[size_t(cycle - 1)]);
    return base + double(o - cycle * kCycle) * rate;
}

} // namespace

TEST(RenderCycle, AtUnitSpeedTheTrackedPositionIsTheFrameHeard) {
    useDefaults();
    const int64_t spacing = 11025;
    Rig rig(clickTrack(6, 4410, spacing));
    rig.play();
    rig.renderSeconds(5);
    // At unit speed there is no rounding, so equality is exact. The position starts at -7680 after
    // the first cycle and reaches 0 after the sixteenth, when the first song frame is about to be
    // heard.
    for (size_t c = 0; c < rig.trackedAfterCycle.size(); ++c)
        ASSERT_EQ(rig.trackedAfterCycle[c], int64_t((c + 1) * kCycle) - kLatency) << "cycle " << c;
    const auto heard = onsets(rig.left, 0.1f);
    ASSERT_GE(heard.size(), 10u);
    // Click 0 is due at output frame 8192 + 4410 = 12602, in cycle 24: the base there is 4096, and
    // 314 frames into the cycle make 4410. One cycle of slack allows for the kit moving the
    // transient.
    for (size_t k = 0; k < heard.size(); ++k) {
        const int64_t songFrame = 4410 + int64_t(k) * spacing;
        EXPECT_NEAR(trackedAt(rig, heard[k], 1.0), double(songFrame), kCycle) << "click " << k;
    }
    EXPECT_EQ(rig.reader->errorCount(), 0u);
}

TEST(RenderCycle, SpeedStretchesTheSongAndThePositionFollows) {
    for (double rate : {0.5, 2.0}) {
        SCOPED_TRACE(::testing::Message() << "rate " << rate);
        useDefaults();
        const int64_t spacing = 22050;
        Rig rig(clickTrack(12, 4410, spacing));
        rig.unit->setPlaybackRate(rate);
        rig.play();
        // Half speed uses up only about 7 seconds of song in 14 seconds of output, double speed
        // about 12 in 6. Both give more than the four clicks asked for below.
        rig.renderSeconds(rate < 1 ? 14 : 6);
        // The quiet gap required between onsets scales with the stretched spacing: 8,000 frames at
        // half speed, where clicks are 44,100 apart, and 2,000 at double speed, where they are
        // 11,025 apart.
        const auto heard = onsets(rig.left, 0.1f, int64_t(4000 / rate));
        ASSERT_GE(heard.size(), 4u);
        const double songSpan = double((heard.size() - 1) * spacing);
        // The distance from first to last click does not contain the latency, so this checks the
        // stretch alone. The loop below then checks the position against each click.
        EXPECT_NEAR(double(heard.back() - heard.front()), songSpan / rate, kCycle);
        // One block of output, in song frames (the kit places transients on
        // its analysis hop).
        const double block = kCycle * std::max(rate, 1.0);
        for (size_t k = 0; k < heard.size(); ++k)
            EXPECT_NEAR(trackedAt(rig, heard[k], rate), double(4410 + int64_t(k) * spacing), block) << "click " << k;
    }
}

TEST(RenderCycle, AnOctaveUpDoublesTheFrequency) {
    useDefaults(0); // the default, finer engine
    Rig rig(std::vector<std::vector<float>>(2, ts::sine(441, 0.5, kRate, size_t(std::llround((3) * (kRate))))));
    rig.unit->setPlaybackPitch(1200);
    rig.play();
    rig.renderSeconds(2.5);
    // The last second only, well past the isolator's silence and the start of the sound. An
    // unshifted tone would show up at 441 Hz, far outside the 1 % allowed around 882.
    const ts::Samples tail(rig.left.end() - kRate, rig.left.end());
    EXPECT_NEAR(ts::peakFrequency(tail, kRate), 882.0, 882.0 * 0.01);
}

TEST(RenderCycle, BypassedIsolationPassesTheKitOutputUnchanged) {
    useDefaults();
    // The channels differ, a tone on the left and noise on the right, so swapped or mixed channels
    // would show up as a difference.
    const auto song = std::vector<std::vector<float>>{ts::sine(441, 0.4, kRate, size_t(std::llround((2) * (kRate)))), ts::noise(2 * kRate, 7, 0.3)};
    Rig rig(song);
    // A speed other than 1 makes the kit really stretch, so the comparison covers processed sound
    // and not just a copy of the song.
    rig.unit->setPlaybackRate(0.8);
    rig.play();
    rig.renderSeconds(1.5);
    // The same kit alone on the same frames, in the same blocks.
    struct Source {
        const std::vector<std::vector<float>>* song;
        size_t at = 0;
        // The kit pulls its input through this callback, with the struct as user data. The cursor
        // moves on by n each time, and frames past the end are given as silence, so the kit is
        // never told of an end.
        static long read(float** ch, long n, void* user) {
            auto* self = static_cast<Source*>(user);
            for (int c = 0; c < 2; ++c)
                for (long i = 0; i < n; ++i) {
                    const size_t k = self->at + size_t(i);
                    ch[c][i] = k < (*self->song)[c].size() ? (*self->song)[c][k] : 0.0f;
                }
            self->at += size_t(n);
            return n;
        }
    } source{&song};
    DiracInstance* kit = DiracCreate(kDiracLambdaTranscribe, 300, 2, float(kRate), &Source::read, &source);
    ASSERT_TRUE(kit);
    // The time factor is output length over input length, the inverse of the speed: 0.8 becomes
    // 1.25.
    DiracSetProperty(kDiracPropertyTimeFactor, 1.0L / 0.8L, kit);
    std::vector<float> l(rig.left.size()), r(rig.left.size());
    // This relies on rig.left holding whole cycles: each call writes kCycle frames from at, so a
    // shorter last block would run past the end of both vectors.
    for (size_t at = 0; at < l.size(); at += kCycle) {
        float* out[2] = {l.data() + at, r.data() + at};
        DiracProcess(out, kCycle, kit);
    }
    DiracDestroy(kit);
    double worst = 0;
    // Frame i of the kit alone is compared with frame i + 8192 of the unit. The bound leaves out
    // the kit's last 8,192 frames, which the unit has not yet put out.
    for (size_t i = 0; i + kLatency < rig.left.size(); ++i) {
        worst = std::max(worst, double(std::fabs(rig.left[i + kLatency] - l[i])));
        worst = std::max(worst, double(std::fabs(rig.right[i + kLatency] - r[i])));
    }
    EXPECT_LT(worst, 1e-6);
    EXPECT_EQ(ts::rms(ts::Samples(rig.left.begin(), rig.left.begin() + kLatency)), 0.0) << "the isolator's latency";
}

TEST(RenderCycle, ClicksLandOnTheBeatsAtAnySpeedWithAccentedDownbeats) {
    for (double rate : {1.0, 0.5}) {
        SCOPED_TRACE(::testing::Message() << "rate " << rate);
        useDefaults();
        Rig rig(silenceOf(8));
        auto storage = OrvoNoteEntryStorage::create();
        const int64_t first = 3000, spacing = 22050;
        // Every fourth beat from the first is a downbeat, so click 4 is a downbeat and click 5 a
        // plain one; the level check at the end depends on that.
        addBeats(*storage, first, spacing, 12, 4);
        rig.unit->setNoteEntryStorage(storage);
        rig.unit->setMetronomeInstrument(OrvoMetronomeInstrument::instrumentWithIdentifier(0));
        rig.unit->setMetronomeAccentsDownbeat(true);
        rig.unit->setMetronomeEnabled(true);
        rig.unit->setPlaybackRate(rate);
        // The rebuild of the event list waits on the main queue. Without this turn the cycles
        // could start on a list that lacks the beats.
        mainQueue().runUntilIdle();
        rig.play();
        rig.renderSeconds(rate < 1 ? 7 : 4);
        const auto heard = onsets(rig.left, 0.003f, 4000);
        ASSERT_GE(heard.size(), 6u);
        // The click sample takes a few dozen frames to rise above the
        // threshold: that rise is the mean lateness; each click must sit
        // within 64 frames of it.
        std::vector<double> late;
        // Due time in output frames: latency plus song frame over rate. At half speed beat 1 is
        // due at 8192 + 25050 / 0.5 = 58292.
        for (size_t k = 0; k < heard.size(); ++k)
            late.push_back(double(heard[k]) - (double(kLatency) + double(first + int64_t(k) * spacing) / rate));
        const double rise = std::accumulate(late.begin(), late.end(), 0.0) / double(late.size());
        EXPECT_GE(rise, -32.0);
        EXPECT_LE(rise, 96.0);
        // Measuring against the mean takes out the sample's constant rise time, so what is left is
        // the jitter from one click to the next.
        for (size_t k = 0; k < late.size(); ++k) EXPECT_NEAR(late[k], rise, 64) << "click " << k;
        const double down = peak(rig.left, heard[4], heard[4] + 2000);
        const double plain = peak(rig.left, heard[5], heard[5] + 2000);
        EXPECT_GT(down, 2.0 * plain) << "the downbeat is the loud click";
    }
}

TEST(RenderCycle, NotesStartOnTheirLocationShiftedWithThePitch) {
    useDefaults();
    Rig rig(silenceOf(6));
    auto storage = OrvoNoteEntryStorage::create();
    const int64_t locations[] = {5000, 30000, 60000, 90000};
    // MIDI note 57 is A3, 220 Hz. The pitch shift set on the unit must reach the notes as well as
    // the song, which puts them at 440 Hz.
    for (int64_t at : locations) addNote(*storage, at, 8000, 57);
    rig.unit->setNoteEntryStorage(storage);
    rig.unit->setPlaybackPitch(1200);
    mainQueue().runUntilIdle();
    rig.play();
    rig.renderSeconds(3);
    const auto heard = noteOnsets(rig.left);
    ASSERT_EQ(heard.size(), 4u);
    // The guitar sample rises some frames after its start: the first note
    // gives that delay, the others must keep the spacing of their locations.
    EXPECT_GE(heard[0], kLatency + locations[0] - 64);
    EXPECT_LE(heard[0], kLatency + locations[0] + 600);
    for (size_t k = 1; k < 4; ++k)
        EXPECT_NEAR(double(heard[k] - heard[0]), double(locations[k] - locations[0]), 64) << "note " << k;
    // The window starts 1,000 frames after the onset to skip the attack. A semitone is about 6 %,
    // so the 3 % allowed below still tells a wrong note from the right one.
    const ts::Samples note(rig.left.begin() + heard[1] + 1000, rig.left.begin() + heard[1] + 9000);
    EXPECT_NEAR(ts::peakFrequency(note, kRate), 440.0, 440.0 * 0.03) << "A3 an octave up";
}

TEST(RenderCycle, ACountInClicksBeforeFrameZeroThenTheSongStarts) {
    useDefaults();
    Rig rig(std::vector<std::vector<float>>(2, ts::sine(441, 0.5, kRate, size_t(std::llround((4) * (kRate))))));
    auto storage = OrvoNoteEntryStorage::create();
    // Song frame 0 is the fifth beat, so the clicks checked below cross from the count-in into the
    // song and would show a gap or an overlap there.
    addBeats(*storage, -44100, 11025, 8, 4); // four count-in beats before the song, four in it
    addNote(*storage, 2000, 4000, 60);
    rig.unit->setNoteEntryStorage(storage);
    rig.unit->setMetronomeInstrument(OrvoMetronomeInstrument::instrumentWithIdentifier(1));
    rig.unit->setMetronomeEnabled(true);
    rig.unit->setPlaybackLevel(0); // clicks only, to find them
    // Both the beats and the note must be in the event list before the count-in starts, since the
    // first beat falls on its very first frame.
    mainQueue().runUntilIdle();
    rig.unit->setPreroll(true);
    rig.unit->setPrerollSampleStart(-44100);
    rig.unit->setPrerollLoopStart(0);
    rig.play(0);
    rig.render(60); // 30,720 frames: inside the count-in
    for (int64_t t : rig.trackedAfterCycle) EXPECT_EQ(t, 0) << "the count-in reports its loop start";
    rig.renderSeconds(2);
    // The test never switches the count-in off; the unit does so itself once the loop start is
    // reached.
    EXPECT_FALSE(rig.unit->preroll());
    const auto heard = onsets(rig.left, 0.003f, 1500);
    ASSERT_GE(heard.size(), 6u);
    // The count-in starts at -44100, so beat k falls k * 11025 frames after the start, plus the
    // latency. Clicks 4 and 5 belong to the song and must keep the same grid.
    for (size_t k = 0; k < 6; ++k) EXPECT_NEAR(double(heard[k]), double(kLatency + int64_t(k) * 11025), 64) << k;
    EXPECT_GT(rig.unit->currentTrackedReadFrame(), 0);
}

TEST(RenderCycle, TheSongStartsRightAfterTheCountIn) {
    struct Case {
        // 10,000 frames are not a multiple of 512, so the song must start in the middle of a
        // cycle; 10,240 are exactly 20 cycles.
        int64_t countIn;
        double rate;
    } cases[] = {{10000, 1.0}, {10240, 1.0} /* ends on a cycle boundary */, {10000, 0.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "count-in " << c.countIn << " rate " << c.rate);
        useDefaults();
        Rig rig(std::vector<std::vector<float>>(2, ts::sine(441, 0.5, kRate, size_t(std::llround((3) * (kRate))))));
        rig.unit->setPlaybackRate(c.rate);
        rig.unit->setPreroll(true);
        rig.unit->setPrerollSampleStart(-c.countIn);
        rig.unit->setPrerollLoopStart(0);
        rig.play(0);
        rig.renderSeconds(1.2);
        // The count-in's song frames last countIn / rate output frames, then
        // the isolator's latency, then the song.
        const int64_t silent = int64_t(std::ceil(double(c.countIn) / c.rate)) + kLatency;
        // Exactly zero, so even one song frame let out early fails. The check after it leaves
        // 1,500 frames for the tone to build up, which catches a song that starts late.
        EXPECT_EQ(peak(rig.left, 0, silent), 0.0);
        EXPECT_GT(peak(rig.left, silent + 1500, silent + 3000), 0.3);
    }
}

TEST(RenderCycle, LevelsSeparateTheSongFromClicksAndNotes) {
    // Each call builds a fresh rig with the same song, beats and note, so the three recordings
    // line up frame by frame and differ only through the two levels.
    auto render = [](float songLevel, float noteLevel) {
        useDefaults();
        Rig rig(std::vector<std::vector<float>>(2, ts::sine(441, 0.5, kRate, size_t(std::llround((2) * (kRate))))));
        auto storage = OrvoNoteEntryStorage::create();
        addBeats(*storage, 4000, 22050, 4, 4);
        addNote(*storage, 15000, 20000, 64);
        rig.unit->setNoteEntryStorage(storage);
        rig.unit->setMetronomeInstrument(OrvoMetronomeInstrument::instrumentWithIdentifier(0));
        rig.unit->setMetronomeEnabled(true);
        rig.unit->setPlaybackLevel(songLevel);
        rig.unit->setNoteEntryPlaybackLevel(noteLevel);
        mainQueue().runUntilIdle();
        rig.play();
        rig.renderSeconds(1.2);
        return rig.left;
    };
    const auto all = render(1, 1), songOnly = render(1, 0), annotationsOnly = render(0, 1);
    double differs = 0, sum = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        // Despite its name, this holds the largest deviation at one frame, not a total. It stays
        // small only if the note level governs clicks as well as notes and neither part changes
        // the other.
        sum = std::max(sum, double(std::fabs(all[i] - songOnly[i] - annotationsOnly[i])));
        // Guards the check above, which would also pass if clicks and notes were missing from all
        // three recordings.
        differs = std::max(differs, double(std::fabs(all[i] - songOnly[i])));
    }
    EXPECT_LT(sum, 1e-4) << "the mix is the song plus clicks and notes";
    EXPECT_GT(differs, 0.01) << "clicks and notes were heard";
    EXPECT_GT(peak(annotationsOnly, kLatency + 4000, kLatency + 8000), 0.01);
    // The first beat is due at output frame 8192 + 4000, so the stretch measured ends 100 frames
    // before it and could hold nothing but the song.
    EXPECT_LT(ts::rms(ts::Samples(annotationsOnly.begin(), annotationsOnly.begin() + kLatency + 3900)), 1e-6)
        << "no song at level 0";
}

TEST(RenderCycle, TheEndOfTheSongIsReportedOnceAndThenSilence) {
    useDefaults();
    std::atomic<int> ends{0}; // outlives the unit, whose worker runs the block
    Rig rig(std::vector<std::vector<float>>(2, ts::sine(441, 0.5, kRate, size_t(std::llround((0.5) * (kRate))))));
    rig.unit->setEndOfStreamNotificationBlock([&](VQueueableAudioNotification*) { ends.fetch_add(1); });
    rig.play();
    // Three times the length of the song, so a report repeated in later cycles would have time to
    // be posted.
    rig.renderSeconds(1.5);
    // The report arrives from another thread some time after the cycle that reached the end, so
    // the test waits for it instead of reading the count at once.
    ASSERT_TRUE(mainQueue().runUntil([&] { return ends.load() > 0; }, std::chrono::seconds(30)));
    EXPECT_TRUE(rig.unit->isDone());
    EXPECT_EQ(ends.load(), 1);
    // 8192 + 22050 = 30242. The checks below keep their distance on both sides, because the kit
    // does not end the tone on an exact frame.
    const int64_t songEnd = kLatency + int64_t(0.5 * kRate);
    EXPECT_GT(peak(rig.left, songEnd - 3000, songEnd - 1500), 0.3);
    EXPECT_LT(peak(rig.left, songEnd + 3000, int64_t(rig.left.size())), 1e-3) << "silence after the end";
}

TEST(RenderCycle, AOneNoteLoopPlaysItsNoteOnEveryPass) {
    useDefaults();
    Rig rig(silenceOf(4));
    auto storage = OrvoNoteEntryStorage::create();
    addNote(*storage, 6000, 4000, 64);
    rig.unit->setNoteEntryStorage(storage);
    mainQueue().runUntilIdle();
    rig.reader->setLoopRange({0, 33075});
    rig.reader->setLooping(true);
    rig.play();
    // Passes start 0.75 seconds apart. The fourth note is due at 8192 + 6000 + 3 * 33075 = 113417
    // and a fifth at 146492, just after the recording ends, so exactly four onsets are expected.
    rig.renderSeconds(0.75 * 4 + 0.3);
    const auto heard = noteOnsets(rig.left);
    ASSERT_EQ(heard.size(), 4u);
    for (size_t k = 1; k < 4; ++k) EXPECT_NEAR(double(heard[k] - heard[k - 1]), 33075.0, 64) << "pass " << k;
}

TEST(RenderCycle, ASeekReleasesSoundingNotesAndTheyStartAgainFromTheirOnset) {
    // Two songs with one long note; one seeks forward past the note's end,
    // where the table would have kept it sounding until the end never came.
    auto level = [](bool seek) {
        useDefaults();
        Rig rig(silenceOf(8));
        auto storage = OrvoNoteEntryStorage::create();
        addNote(*storage, 2000, 200000, 57);
        rig.unit->setNoteEntryStorage(storage);
        mainQueue().runUntilIdle();
        rig.play();
        rig.render(60);
        const int64_t at = int64_t(rig.left.size());
        // After 60 cycles the position is 30720 - 8192 = 22528, inside the note, which lasts to
        // 202000. The seek lands beyond that, so the note's own end is never passed in play.
        if (seek) rig.seek(250000);
        rig.render(60);
        // Starts 20,000 frames after the seek, which leaves time for the latency and the release
        // tail, and ends within the 30,720 frames just rendered.
        return peak(rig.left, at + 20000, at + 30000);
    };
    const double held = level(false), released = level(true);
    EXPECT_GT(held, 0.01);
    EXPECT_LT(released, 1e-4) << "held " << held << ", after the seek " << released;

    useDefaults();
    Rig rig(silenceOf(6));
    auto storage = OrvoNoteEntryStorage::create();
    addNote(*storage, 2000, 4000, 57);
    rig.unit->setNoteEntryStorage(storage);
    mainQueue().runUntilIdle();
    rig.play();
    rig.render(80);
    rig.seek(0); // back before the note: it sounds again
    const int64_t at = int64_t(rig.left.size());
    rig.render(80);
    const auto heard = noteOnsets(rig.left);
    ASSERT_EQ(heard.size(), 2u);
    // After the seek the note takes as long to be heard as from the first start: the latency
    // applies again and nothing is left over from the earlier pass.
    EXPECT_NEAR(double(heard[1] - at), double(heard[0]), 64);
}

TEST(RenderCycle, ADeviceChangeKeepsPlayingFromTheSamePosition) {
    useDefaults();
    Rig rig(std::vector<std::vector<float>>(2, ts::sine(441, 0.5, kRate, size_t(std::llround((4) * (kRate))))));
    AudioDeviceDescription speakers, headphones;
    speakers.deviceID = 2;
    speakers.uid = "speakers";
    speakers.name = "Speakers";
    speakers.outputStreams = {AudioStreamInfo{20, 1, 2, true, 0}};
    headphones = speakers;
    headphones.deviceID = 3;
    headphones.uid = "headphones";
    headphones.name = "Headphones";
    headphones.outputStreams = {AudioStreamInfo{30, 1, 2, true, 0}};
    rig.backend->setDevices({speakers, headphones});
    rig.backend->setDefaultDevice(kAudioHardwarePropertyDefaultOutputDevice, 3);
    // The backend gets its new devices and default first and the notice after them, since the unit
    // reads the state when told of a change. The move itself happens on the main queue, hence the
    // turn that follows.
    rig.backend->postChange(kAudioObjectSystemObject, {kAudioHardwarePropertyDefaultOutputDevice});
    mainQueue().runUntilIdle();
    ASSERT_EQ(rig.unit->currentDevice(), 3u);
    rig.play();
    // The second argument is the device to step, which must be the one the unit is on; the
    // assertion before makes sure of that.
    rig.render(50, 3);
    const int64_t before = rig.unit->currentTrackedReadFrame();
    // Headphones unplugged: back to the speakers.
    rig.backend->setDevices({speakers});
    rig.backend->setDefaultDevice(kAudioHardwarePropertyDefaultOutputDevice, 2);
    rig.backend->postChange(kAudioObjectSystemObject, {kAudioHardwarePropertyDevices,
                                                       kAudioHardwarePropertyDefaultOutputDevice});
    mainQueue().runUntilIdle();
    EXPECT_EQ(rig.unit->currentDevice(), 2u);
    EXPECT_TRUE(rig.unit->isRunning());
    // No cycle ran during the change, so the position must be the same to the frame: a restart
    // from 0 or a repeat of the latency would show here.
    EXPECT_EQ(rig.unit->currentTrackedReadFrame(), before);
    rig.render(10, 2);
    // Ten cycles at unit speed move the position by exactly 5,120 frames, so the new device goes
    // on without a pause to fill up again.
    EXPECT_EQ(rig.unit->currentTrackedReadFrame(), before + 10 * int64_t(kCycle));
    EXPECT_GT(peak(rig.left, int64_t(rig.left.size()) - 2000, int64_t(rig.left.size())), 0.3);

    // No device at all: the song waits where it is, and goes on when one comes.
    const int64_t waiting = rig.unit->currentTrackedReadFrame();
    rig.backend->setDevices({});
    rig.backend->setDefaultDevice(kAudioHardwarePropertyDefaultOutputDevice, kAudioObjectUnknown);
    // Created before the notice is posted, so that it catches the message logged while the main
    // queue handles the loss of the device.
    LogCapture log;
    rig.backend->postChange(kAudioObjectSystemObject, {kAudioHardwarePropertyDevices,
                                                       kAudioHardwarePropertyDefaultOutputDevice});
    mainQueue().runUntilIdle();
    EXPECT_FALSE(rig.unit->isRunning());
    EXPECT_TRUE(log.contains("There is no audio output device."));
    rig.backend->setDevices({headphones});
    rig.backend->setDefaultDevice(kAudioHardwarePropertyDefaultOutputDevice, 3);
    rig.backend->postChange(kAudioObjectSystemObject, {kAudioHardwarePropertyDevices,
                                                       kAudioHardwarePropertyDefaultOutputDevice});
    mainQueue().runUntilIdle();
    // Nothing calls play again: the unit remembers that it was playing and starts by itself when a
    // device appears.
    ASSERT_TRUE(rig.unit->isRunning());
    EXPECT_EQ(rig.unit->currentTrackedReadFrame(), waiting);
    rig.render(4, 3);
    EXPECT_EQ(rig.unit->currentTrackedReadFrame(), waiting + 4 * int64_t(kCycle));
}

TEST(RenderCycle, TwoSongsWithTheSameEventIdsBothPlayTheirNotes) {
    useDefaults();
    // Each storage hands out ids from 0, so both notes have event id 0.
    Rig first(silenceOf(3)), second(silenceOf(3));
    for (Rig* rig : {&first, &second}) {
        auto storage = OrvoNoteEntryStorage::create();
        addNote(*storage, 3000, 4000, 60);
        rig->unit->setNoteEntryStorage(storage);
    }
    mainQueue().runUntilIdle();
    first.play();
    second.play();
    // The units take turns cycle by cycle, so both notes sound at the same time. If playing notes
    // were tracked by event id across units, one song's note would hide or end the other's.
    for (int i = 0; i < 60; ++i) {
        first.render(1);
        second.render(1);
    }
    EXPECT_EQ(noteOnsets(first.left).size(), 1u);
    EXPECT_EQ(noteOnsets(second.left).size(), 1u);
}

TEST(RenderCycle, AMonoSongPlaysOnBothChannels) {
    useDefaults();
    Rig rig({ts::sine(441, 0.5, kRate, size_t(std::llround((2) * (kRate))))});
    // Makes sure the unit really runs on one channel; a file widened to stereo on opening would
    // make the rest of the test prove nothing.
    ASSERT_EQ(rig.unit->streamDescription()->channelsPerFrame(), 1u);
    KeldraSetBypass(rig.unit->isolator(), 0); // isolation on one channel
    rig.play();
    rig.renderSeconds(1);
    EXPECT_GT(peak(rig.left, kLatency + 4000, kLatency + 8000), 0.2);
    // The right channel has no source of its own, so sound here shows that the single channel is
    // copied to both outputs after the isolator.
    EXPECT_GT(peak(rig.right, kLatency + 4000, kLatency + 8000), 0.2);
    EXPECT_EQ(rig.unit->renderFault().count(), 0u);
}
