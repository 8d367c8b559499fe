// The note sampler heard through the Manual device: pitch and length of a
// clicked note, a strum's string offsets, what a new note or strum silences,
// and a unit whose sampler could not be made.
#include "playback/MIDIOutputUnit.h"

#include "PlaybackRig.h"

#include "platform/audio/sampler/SamplerNode.h"
#include "platform/foundation/Log.h"

#include "TestSignals.h"

#include <cstdlib>
#include <limits>

using namespace orvo;
using namespace orvo::playbacktest;
namespace ts = orvo::test;

namespace {

// Silence after a stop: the sampler's releases end within 31 ms.
constexpr float kAudible = 1e-4f;

// Members are built in the order they are declared, so the Manual device is installed before the
// unit is made. They are destroyed in reverse, so the unit goes while the rig still holds its
// backend.
struct NoteRig {
    std::shared_ptr<ManualAudioBackend> backend = installManualBackend();
    MIDIOutputUnit unit;
    // Grows over successive render() calls, so an index divided by kRate is the time since the
    // rig's first render. Channel 0 alone is kept.
    std::vector<float> left;

    NoteRig() { unit.start(); }
    // Rounds up to whole cycles, so slightly more than the asked time may be rendered; tests that
    // need the exact end take it from left.size(). A failed assertion here leaves this function
    // but not the calling test.
    void render(double seconds) {
        const int cycles = int(std::ceil(seconds * kRate / kCycle));
        for (int i = 0; i < cycles; ++i) {
            float* const* out = backend->stepOutput(kCycle);
            ASSERT_TRUE(out) << "the note sampler's output does not run";
            left.insert(left.end(), out[0], out[0] + kCycle);
        }
    }
    int64_t firstAudible(int64_t from = 0) const {
        for (int64_t i = from; i < int64_t(left.size()); ++i)
            if (std::fabs(left[size_t(i)]) > kAudible) return i;
        return -1;
    }
    // The index of the last audible frame itself, or -1 when the whole buffer is silent.
    int64_t lastAudible() const {
        for (int64_t i = int64_t(left.size()) - 1; i >= 0; --i)
            if (std::fabs(left[size_t(i)]) > kAudible) return i;
        return -1;
    }
};

VPitchPtr pitch(uint8_t midi) { return VPitch::pitchWithMIDINote(midi); }

// Both times become frame indexes by truncation (0.5 s is frame 22050 at 44100 Hz), and the
// stretch must have been rendered already.
double rmsBetween(const std::vector<float>& x, double fromSeconds, double toSeconds) {
    return ts::rms(x, size_t(fromSeconds * kRate), size_t(toSeconds * kRate));
}

} // namespace

TEST(MIDIOutputUnit, ANotePlaysItsPitchForItsDuration) {
    struct Case {
        uint8_t midi;
        double seconds;
    };
    for (const Case c : {Case{57, 0.25}, Case{69, 0.5}, Case{57, 1.0}}) {
        SCOPED_TRACE(testing::Message() << "note " << int(c.midi) << " for " << c.seconds << " s");
        NoteRig rig;
        rig.unit.playNoteWithDuration(pitch(c.midi), c.seconds);
        // The extra half second lets the end be seen: a note that never stopped would be heard for
        // about c.seconds + 0.5 and fail the upper bound below.
        rig.render(c.seconds + 0.5);
        const int64_t onset = rig.firstAudible();
        ASSERT_GE(onset, 0) << "the note never sounded";
        EXPECT_LE(onset, 64);
        const double heard = double(rig.lastAudible() - onset) / kRate;
        // The bounds are uneven because the release adds to the length: 2 ms may be missing, while
        // up to 50 ms may follow the note's end.
        EXPECT_GE(heard, c.seconds - 0.002);
        EXPECT_LE(heard, c.seconds + 0.05);
        // The first 2048 frames are skipped to keep the attack out of the measurement. The
        // shortest case, 0.25 s or 11025 frames, still exceeds 8192, so each case is measured over
        // 6144 frames.
        const double hz = ts::peakFrequency(rig.left, kRate, 60, 2000, size_t(onset + 2048),
                                            size_t(onset + std::min<int64_t>(8192, int64_t(c.seconds * kRate))));
        // One percent is far less than a semitone, which is about six percent, so a neighbouring
        // note cannot pass.
        EXPECT_NEAR(hz, ts::NoteFrequency(c.midi), ts::NoteFrequency(c.midi) * 0.01);
    }
    // Without a duration the same note is still sounding a second later.
    NoteRig held;
    held.unit.playNote(pitch(57));
    held.render(1.5);
    EXPECT_GT(held.lastAudible(), int64_t(1.4 * kRate));
}

TEST(MIDIOutputUnit, DurationsAreClampedToZeroToSixtySeconds) {
    struct Case {
        double seconds;
        bool endsAtOnce;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // NaN compares false with any bound, so a plain range check could let it through; here it must
    // count as zero, like the negative values.
    for (const Case c : {Case{std::nan(""), true}, Case{-1.0, true}, Case{-inf, true}, Case{inf, false},
                         Case{1e300, false}}) {
        SCOPED_TRACE(testing::Message() << "duration " << c.seconds);
        NoteRig rig;
        rig.unit.playNoteWithDuration(pitch(69), c.seconds);
        rig.render(1.0);
        // Even a duration clamped to zero has to start its note; silence would not count as ending
        // at once.
        ASSERT_GE(rig.firstAudible(), 0);
        if (c.endsAtOnce)
            EXPECT_LT(rig.lastAudible(), int64_t(0.05 * kRate));
        else
            EXPECT_GT(rig.lastAudible(), int64_t(0.95 * kRate));
    }
}

TEST(MIDIOutputUnit, ADelayedNoteOffNeverCutsAReStruckNote) {
    NoteRig rig;
    // Times from here: first strike at 0, second at 0.1 s, the first note's end at 0.2 s. The
    // level is measured from 0.3 s, after any release, so a note-off matched by pitch alone would
    // show as silence.
    rig.unit.playNoteWithDuration(pitch(57), 0.2);
    rig.render(0.1);
    rig.unit.playNote(pitch(57)); // struck again before the first one's end
    rig.render(0.6);
    // The first note's end (at 0.2 s) leaves the second one sounding.
    EXPECT_GT(ts::decibels(rmsBetween(rig.left, 0.3, 0.5)), -40.0);
    ASSERT_TRUE(rig.unit.lastPlayed());
    EXPECT_EQ(rig.unit.lastPlayed()->midiNote(), 57);
}

TEST(MIDIOutputUnit, ANewNoteSilencesTheNotePlayedLast) {
    NoteRig rig;
    rig.unit.playNote(pitch(60));
    rig.render(0.3);
    // The last 4096 frames are about 93 ms. In the second render they begin some 0.2 s after the
    // new note, well past the old one's release.
    const size_t before = rig.left.size() - 4096;
    const double c4Before = ts::toneAmplitude(rig.left.data() + before, 4096, ts::NoteFrequency(60), kRate);
    rig.unit.playNote(pitch(64));
    rig.render(0.3);
    const size_t after = rig.left.size() - 4096;
    const double c4After = ts::toneAmplitude(rig.left.data() + after, 4096, ts::NoteFrequency(60), kRate);
    const double e4After = ts::toneAmplitude(rig.left.data() + after, 4096, ts::NoteFrequency(64), kRate);
    EXPECT_LT(ts::decibels(c4After / c4Before), -30.0);
    // The drop alone would also be met by total silence; this shows that the new note is what
    // sounds.
    EXPECT_GT(e4After, 10 * c4After);
    ASSERT_TRUE(rig.unit.lastPlayed());
    EXPECT_EQ(rig.unit.lastPlayed()->midiNote(), 64);
}

// Each string's own sound is what a strum of k strings adds to a strum of
// the first k − 1 (the sampler mixes voices by addition), so its onset is
// where the two renders part.
TEST(MIDIOutputUnit, AStrumStartsItsStringsTenMillisecondsApart) {
    const std::vector<uint8_t> strings = {40, 45, 50, 55, 59, 64};
    std::vector<std::vector<float>> renders;
    // k = 0 renders an empty strum, the baseline for the first string. Each render must have the
    // same length, since the comparison below indexes two of them together.
    for (size_t k = 0; k <= strings.size(); ++k) {
        NoteRig rig;
        std::vector<VPitchPtr> chord;
        for (size_t i = 0; i < k; ++i) chord.push_back(pitch(strings[i]));
        rig.unit.strumNotes(chord);
        rig.render(0.2);
        renders.push_back(rig.left);
    }
    for (size_t k = 1; k <= strings.size(); ++k) {
        int64_t parted = -1;
        for (size_t i = 0; i < renders[k].size(); ++i)
            if (std::fabs(renders[k][i] - renders[k - 1][i]) > kAudible) {
                parted = int64_t(i);
                break;
            }
        // 441 frames are ten milliseconds at 44100 Hz, so the sixth string is expected at 5 * 441
        // = 2205. The tolerances are far smaller than one step, so an onset on a neighbour's
        // offset fails.
        const int64_t expected = int64_t(k - 1) * 441;
        EXPECT_GE(parted, expected - 32) << "string " << k;
        EXPECT_LE(parted, expected + 64) << "string " << k;
    }
}

TEST(MIDIOutputUnit, TheNextStrumSilencesThePreviousOne) {
    NoteRig rig;
    std::vector<VPitchPtr> chord;
    for (uint8_t midi : {40, 45, 50, 55, 59, 64}) chord.push_back(pitch(midi));
    rig.unit.strumNotes(chord);
    rig.render(0.3);
    // Proves that the strum was sounding, without which the silence checked below would mean
    // nothing.
    EXPECT_GT(ts::decibels(rmsBetween(rig.left, 0.2, 0.3)), -40.0);
    const double end = double(rig.left.size()) / kRate;
    // An empty list is a valid strum: it starts no string but still silences the previous chord.
    rig.unit.strumNotes({});
    rig.render(0.3);
    // Measuring starts 60 ms after the empty strum, beyond the 31 ms release.
    EXPECT_LT(rmsBetween(rig.left, end + 0.06, end + 0.3), 1e-6);
    EXPECT_TRUE(rig.unit.lastStrummed().empty());
    // A list holding a null pitch changes nothing.
    rig.unit.strumNotes(chord);
    // The whole list is refused, not just its null entry: the six strings of the chord before it
    // stay recorded.
    rig.unit.strumNotes({pitch(40), nullptr});
    EXPECT_EQ(rig.unit.lastStrummed().size(), 6u);
}

TEST(MIDIOutputUnit, StartStopAndLevel) {
    NoteRig rig;
    rig.unit.setPlaybackLevel(0.25);
    EXPECT_FLOAT_EQ(float(rig.unit.playbackLevel()), 0.25f);
    // NaN is ignored and the level set before it stays.
    rig.unit.setPlaybackLevel(std::nan(""));
    EXPECT_FLOAT_EQ(float(rig.unit.playbackLevel()), 0.25f);
    rig.unit.setPlaybackLevel(0);
    rig.unit.playNote(pitch(69));
    // A note at level 0 still starts the graph, so the silence below is rendered and not merely
    // absent.
    EXPECT_TRUE(rig.unit.isRunning());
    rig.render(0.2);
    EXPECT_EQ(rig.lastAudible(), -1) << "level 0 is silent";
    rig.unit.stop();
    EXPECT_FALSE(rig.unit.isRunning());
    rig.unit.stop();
    EXPECT_FALSE(rig.unit.isRunning());
    // An explicit stop holds until the next start(), unlike the idle stop, after which a note
    // starts the graph again.
    rig.unit.playNote(pitch(69));
    EXPECT_FALSE(rig.unit.isRunning()) << "a stopped unit does not sound";
}

// The graph renders only from a note until the note has ended and the
// release time has passed: an open song's idle sampler takes no cycles.
TEST(MIDIOutputUnit, TheGraphRunsFromANoteUntilIdle) {
    // The clock is replaced before the unit exists, so that its idle deadlines are counted in
    // virtual time. The inner scope ends the rig before the clock is taken away again.
    auto clock = std::make_shared<VirtualClock>();
    mainQueue().setClock(clock);
    {
        NoteRig rig;
        EXPECT_FALSE(rig.unit.isRunning());
        EXPECT_EQ(rig.backend->stepOutput(kCycle), nullptr) << "no render callback before the first note";
        rig.unit.playNoteWithDuration(pitch(69), 0.5);
        EXPECT_TRUE(rig.unit.isRunning());
        rig.render(0.2);
        EXPECT_GE(rig.firstAudible(), 0);
        // A second note before the first one's idle time keeps it running
        // until its own end plus the idle time.
        clock->advance(secondsInterval(1.0));
        mainQueue().runUntilIdle();
        rig.unit.playNoteWithDuration(pitch(64), 0.5);
        // The second note starts at 1.0 s and ends at 1.5 s. This advance stops 0.1 s short of 1.5
        // s plus the idle time and passes the first note's deadline, which must not stop the
        // graph; the next advance ends 0.1 s beyond.
        clock->advance(secondsInterval(0.5 + kMIDIOutputIdleSeconds - 0.1));
        mainQueue().runUntilIdle();
        EXPECT_TRUE(rig.unit.isRunning()) << "still within the second note's idle time";
        clock->advance(secondsInterval(0.2));
        mainQueue().runUntilIdle();
        EXPECT_FALSE(rig.unit.isRunning());
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(rig.backend->stepOutput(kCycle), nullptr) << "no render callback once idle";
        rig.unit.strumNotes({pitch(40), pitch(45)});
        EXPECT_TRUE(rig.unit.isRunning()) << "the next note starts it again";
        rig.render(0.1);
    }
    mainQueue().setClock(nullptr);
}

TEST(MIDIOutputUnit, WithoutASamplerNoteCallsDoNothingAndSaySoOnce) {
    auto backend = installManualBackend();
    const char* previous = std::getenv(kSamplerSoundFontEnvironmentVariable);
    // Copied because setenv may invalidate the pointer that getenv returned; afterwards the
    // pointer only tells whether the variable was set.
    const std::string saved = previous ? previous : "";
    setenv(kSamplerSoundFontEnvironmentVariable, "/nonexistent/orvo-test.sf2", 1);
    {
        LogCapture constructionLog;
        MIDIOutputUnit unit;
        // Put back as soon as the unit is built, so a failing assertion below cannot leave the bad
        // path to later tests.
        if (previous)
            setenv(kSamplerSoundFontEnvironmentVariable, saved.c_str(), 1);
        else
            unsetenv(kSamplerSoundFontEnvironmentVariable);
        EXPECT_EQ(unit.samplerUnit(), nullptr);
        EXPECT_EQ(unit.outputUnit(), nullptr);
        // A second capture, so that messages from construction are not counted with those of the
        // calls below.
        LogCapture log;
        unit.start();
        unit.playNote(pitch(60));
        unit.playNoteWithDuration(pitch(62), 0.5);
        unit.strumNotes({pitch(40), pitch(45)});
        unit.setPlaybackLevel(0.5);
        EXPECT_EQ(unit.playbackLevel(), 0.0);
        EXPECT_FALSE(unit.isRunning());
        // Five calls share one message, so a user who keeps clicking notes does not fill the log.
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_TRUE(log.contains("Notes will not sound"));
        EXPECT_EQ(unit.lastPlayed(), nullptr);
    }
}
