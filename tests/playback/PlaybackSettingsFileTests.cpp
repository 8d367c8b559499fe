// The playback settings files: "playback.json" and the root-archive keys,
// their round trips, what each form does with keys that are missing, and a
// table of hostile files.
#include "ControllerRig.h"

#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/Precondition.h"

using namespace orvo;
using namespace orvo::playbacktest;

namespace {

// Checks that playback settings survive a round trip as JSON text and as a keyed archive, and pins
// down the result of partial, damaged or out-of-range input. Typically a test moves a controller
// off its neutral values with setEverything, takes a snapshot with settingsOf, reads a file or
// archive, and compares snapshots. The two forms differ on missing keys: JSON puts settings back
// to defaults, while the archive mostly keeps the current values. Permission for note playback
// lives in the user defaults, and the note volume is only taken from input once it is granted, so
// setup order matters.
std::shared_ptr<UserDefaults> defaults() { return UserDefaults::standardUserDefaults(); }

// Every setting away from its neutral value.
void setEverything(OrvoPlaybackController& c) {
    c.setNoteEntryPlaybackVolume(0.25); // allows note playback
    c.setPlaybackVolume(0.5);
    // The fractions used here (0.25, 0.5, 0.75, -3.5) are exact in binary, so snapshots can be
    // compared with == after a trip through text.
    c.setPlaybackSpeed(0.75);
    c.setPlaybackPitchInSemitones(-3.5);
    c.setMetronomeEnabled(true);
    c.setMetronomeAccentsDownbeat(true);
    c.setMetronomeInstrumentIdentifier(3);
    c.setCountInMode(2);
    c.setCountInDuration(1);
    c.setCurrentFrame(7000);
    c.setTranscriptionCursorEnabled(true);
    // Differs from the playhead at 7000, so a reader that derived the cursor from the current
    // frame would be caught.
    c.setTranscriptionCursorFrame(5000);
}

// Field order is part of the contract: settingsOf and the expected values in the tests fill this
// by position. The loop and the playhead are left out and need their own checks.
struct Settings {
    double volume, noteVolume, speed, pitch;
    bool metronome, accents;
    int64_t instrument, mode, duration;
    bool cursor;
    int64_t cursorFrame;
    bool operator==(const Settings&) const = default;
};
Settings settingsOf(const OrvoPlaybackController& c) {
    return {c.playbackVolume(), c.noteEntryPlaybackVolume(), c.playbackSpeed(), c.playbackPitchInSemitones(),
            c.isMetronomeEnabled(), c.metronomeAccentsDownbeat(), c.metronomeInstrumentIdentifier(),
            c.countInMode(), c.countInDuration(), c.isTranscriptionCursorEnabled(), c.transcriptionCursorFrame()};
}

FileWrapperPtr wrapperWithText(const std::string& text) {
    return FileWrapper::regularFileWithContents(FileWrapper::Bytes(text.begin(), text.end()));
}

// Finishes the archive, so callers must encode all their keys before calling this.
std::unique_ptr<KeyedUnarchiver> unarchiverFor(KeyedArchiver& archiver) {
    auto data = archiver.finishEncoding();
    EXPECT_TRUE(data);
    return KeyedUnarchiver::create(*data);
}

} // namespace

TEST(PlaybackSettingsFile, TheJSONFormRoundTripsAllElevenValuesThroughTheSetters) {
    ControllerRig rig;
    auto& c = *rig.controller;
    setEverything(c);
    const Settings written = settingsOf(c);
    Error error;
    FileWrapperPtr wrapper = c.settingsFileWrapper(&error);
    ASSERT_TRUE(wrapper) << error.description();
    ASSERT_TRUE(wrapper->isRegularFile());
    const auto text = std::string(wrapper->regularFileContents()->begin(), wrapper->regularFileContents()->end());
    EXPECT_EQ(text.find('\n'), std::string::npos) << "compact text";
    // One key for each field of Settings; a new setting in the file has to be added to that struct
    // and to this count.
    EXPECT_EQ(parseJSON(text)->size(), 11u);

    ControllerRig other;
    auto& d = *other.controller;
    // Without this permission the stored 0.25 would be ignored and the snapshots would differ. The
    // value 1.0 also makes sure that 0.25 can only come from the file.
    d.setNoteEntryPlaybackVolume(1.0); // this user has allowed note playback too
    // Clears the stored mode so that the 2 expected below must have been written by the read
    // itself.
    defaults()->removeObjectForKey("countInMode");
    ASSERT_TRUE(d.readSettingsFromFileWrapper(wrapper, &error)) << error.description();
    EXPECT_EQ(settingsOf(d), written);
    EXPECT_EQ(d.transcriptionCursorFrame(), 5000) << "the stored cursor frame wins over the playhead";
    EXPECT_EQ(d.playbackController()->playbackSpeed(), 0.75) << "applied through the setters";
    EXPECT_EQ(defaults()->integerForKey("countInMode"), 2) << "with their user defaults";

    // {} puts every value back to its default.
    ASSERT_TRUE(d.readSettingsFromFileWrapper(wrapperWithText("{}"), &error));
    // The note volume goes to 1.0 here only because note playback was allowed above; the next test
    // shows it staying put without permission.
    EXPECT_EQ(settingsOf(d), (Settings{1.0, 1.0, 1.0, 0.0, false, false, 0, 0, 0, false, 0}));
}

TEST(PlaybackSettingsFile, TheJSONFormNeverAllowsNotePlaybackItself) {
    ControllerRig rig;
    auto& c = *rig.controller;
    // The checks below prove nothing if permission is already there, hence the hard stop.
    ASSERT_FALSE(defaults()->boolForKey("OrvoNoteEntryPlaybackAuthorizedByUser"));
    const double before = c.noteEntryPlaybackVolume();
    Error error;
    ASSERT_TRUE(c.readSettingsFromFileWrapper(wrapperWithText(R"({"noteEntryPlaybackVolume": 0.8})"), &error));
    EXPECT_EQ(c.noteEntryPlaybackVolume(), before);
    EXPECT_FALSE(defaults()->boolForKey("OrvoNoteEntryPlaybackAuthorizedByUser"));
    ASSERT_TRUE(c.readSettingsFromFileWrapper(wrapperWithText("{}"), &error));
    EXPECT_EQ(c.noteEntryPlaybackVolume(), before) << "nor does its default";
    EXPECT_FALSE(defaults()->boolForKey("OrvoNoteEntryPlaybackAuthorizedByUser"));

    // A direct call to the setter grants the permission, so the same file that was ignored above
    // now changes the volume from 0.1 to 0.8.
    c.setNoteEntryPlaybackVolume(0.1);
    ASSERT_TRUE(c.readSettingsFromFileWrapper(wrapperWithText(R"({"noteEntryPlaybackVolume": 0.8})"), &error));
    EXPECT_EQ(c.noteEntryPlaybackVolume(), 0.8);
}

// Hostile "playback.json" files: refused ones leave every setting as it was;
// accepted ones take only numbers and booleans, the rest counting as missing.
TEST(PlaybackSettingsFile, HostileJSONFiles) {
    ControllerRig rig;
    auto& c = *rig.controller;
    setEverything(c);
    const Settings before = settingsOf(c);

    struct Refused {
        const char* what;
        FileWrapperPtr wrapper;
        const char* domain;
        long code;
    };
    // Two kinds of refusal: text the parser rejects reports the JSON domain, while valid JSON
    // whose root is no object, or a wrapper without readable file contents, reports the Cocoa
    // domain with -1. The 600 nested arrays are balanced, so only their depth makes them a parse
    // error instead of a wrong root.
    const std::vector<Refused> refused{
        {"an array", wrapperWithText("[1, 2]"), kCocoaErrorDomain, -1},
        {"a string", wrapperWithText("\"speed\""), kCocoaErrorDomain, -1},
        {"null", wrapperWithText("null"), kCocoaErrorDomain, -1},
        {"not JSON", wrapperWithText("{\"playbackSpeed\": "), kJSONErrorDomain, kJSONReadCorruptError},
        {"empty", wrapperWithText(""), kJSONErrorDomain, kJSONReadCorruptError},
        {"too deep", wrapperWithText(std::string(600, '[') + std::string(600, ']')), kJSONErrorDomain,
         kJSONReadCorruptError},
        {"a folder", FileWrapper::directoryWithFileWrappers({}), kCocoaErrorDomain, -1},
        {"a missing file", FileWrapper::regularFileWithPath(rig.dir.path / "gone.json"), kCocoaErrorDomain, -1},
        {"no wrapper", nullptr, kCocoaErrorDomain, -1},
    };
    for (const auto& r : refused) {
        // Fresh for each row, so a code left by the previous refusal cannot satisfy this one.
        Error error;
        EXPECT_FALSE(c.readSettingsFromFileWrapper(r.wrapper, &error)) << r.what;
        EXPECT_EQ(error.domain, r.domain) << r.what;
        EXPECT_EQ(error.code, r.code) << r.what;
        if (error.domain == kCocoaErrorDomain) {
            EXPECT_EQ(error.localizedDescription,
                      "Could not load playback settings data. Please contact support to notify us of this issue.");
        }
        EXPECT_EQ(settingsOf(c), before) << r.what;
        EXPECT_FALSE(c.readSettingsFromFileWrapper(r.wrapper, nullptr)) << r.what << " without an error record";
    }

    struct Accepted {
        const char* what;
        const char* text;
        Settings expected;
    };
    const Settings neutral{1.0, 1.0, 1.0, 0.0, false, false, 0, 0, 0, false, 0};
    // Copies the neutral settings and applies one edit, so a row states only what its text
    // changes; keys the text lacks are expected at their defaults.
    auto with = [&](auto edit) {
        Settings s = neutral;
        edit(s);
        return s;
    };
    const std::vector<Accepted> accepted{
        {"numbers by value", R"({"playbackSpeed": 2, "countInMode": 1.9, "metronomeEnabled": 3, "transcriptionCursorEnabled": 0.0})",
         with([](Settings& s) { s.speed = 2.0, s.mode = 1, s.metronome = true; })},
        {"strings, null, arrays and objects are missing",
         R"({"playbackVolume": "0.3", "playbackSpeed": null, "metronomeEnabled": "true", "countInMode": [2], "playbackPitchInSemitones": {"v": 2}})",
         neutral},
        {"a speed of 0 is ignored", R"({"playbackSpeed": 0})", with([](Settings& s) { s.speed = 1.0; })},
        {"a huge speed is clamped", R"({"playbackSpeed": 1e308})", with([](Settings& s) { s.speed = 4.0; })},
        {"a count-in duration is clamped", R"({"countInDuration": 40})", with([](Settings& s) { s.duration = 4; })},
        {"a negative one too", R"({"countInDuration": -3})", with([](Settings& s) { s.duration = 0; })},
        {"integers beyond 64 bits", R"({"transcriptionCursorEnabled": true, "transcriptionCursorFrame": 1e300, "metronomeInstrumentIdentifier": 18446744073709551615})",
         with([](Settings& s) {
             // Both numbers are too large for int64_t and end at its maximum instead of wrapping:
             // 1e300 as a double, 18446744073709551615 as an unsigned integer.
             s.cursor = true, s.cursorFrame = std::numeric_limits<int64_t>::max();
             s.instrument = std::numeric_limits<int64_t>::max();
         })},
        {"a negative volume is silence", R"({"playbackVolume": -2})", with([](Settings& s) { s.volume = 0.0; })},
    };
    for (const auto& a : accepted) {
        // Starts each row away from neutral, so a missing key that failed to reset its setting
        // would show.
        setEverything(c);
        c.setPlaybackSpeed(1.5); // so that an ignored speed shows
        Settings expected = a.expected;
        // A speed of 0 is present but ignored, so the current 1.5 stays, whereas a missing speed
        // key goes back to 1.0.
        if (std::string(a.what) == "a speed of 0 is ignored") expected.speed = 1.5;
        Error error;
        ASSERT_TRUE(c.readSettingsFromFileWrapper(wrapperWithText(a.text), &error)) << a.what << error.description();
        EXPECT_EQ(settingsOf(c), expected) << a.what;
    }

    // Called directly, a root that is no object breaks a precondition and throws; through a file
    // the same roots come back as an ordinary error.
    EXPECT_THROW(c.applySettingsFromDictionary(Json()), PreconditionFailure);
    EXPECT_THROW(c.applySettingsFromDictionary(Json::array({1})), PreconditionFailure);
}

TEST(PlaybackSettingsFile, TheArchiveFormRoundTripsWithTheLoop) {
    ControllerRig rig;
    auto& c = *rig.controller;
    setEverything(c);
    c.setLoopEnabled(true);
    c.setLoopRange({1000, 20000});
    KeyedArchiver archiver;
    EXPECT_TRUE(c.encodeSettingsToKeyedArchiver(archiver, nullptr));
    // Not the controller's own playhead of 7000, so the 9000 read back below must come from this
    // key.
    archiver.encodeInt64Object(9000, "currentFrame"); // the document's key
    auto u = unarchiverFor(archiver);
    ASSERT_TRUE(u);
    // Eleven settings, three values for the loop (enabled, location, length) and the current frame
    // added above.
    EXPECT_EQ(u->allKeys().size(), 15u);

    ControllerRig other;
    auto& d = *other.controller;
    d.setNoteEntryPlaybackVolume(1.0);
    Error error;
    EXPECT_TRUE(d.decodeSettingsFromKeyedUnarchiver(*u, &error));
    EXPECT_EQ(settingsOf(d), settingsOf(c));
    EXPECT_TRUE(d.isLoopEnabled());
    EXPECT_EQ(d.loopRange(), (PlaybackFrameRange{1000, 20000}));
    EXPECT_EQ(d.playbackController()->loopRange().location, 1000u);
    EXPECT_EQ(d.currentFrame(), 9000);
    // Restoring the playhead to 9000 must not drag the cursor along with it.
    EXPECT_EQ(d.transcriptionCursorFrame(), 5000);
    EXPECT_TRUE(u->errors().empty());
}

TEST(PlaybackSettingsFile, HostileAndSparseArchives) {
    ControllerRig rig;
    auto& c = *rig.controller;
    const int64_t total = c.totalFrames();

    // An empty archive: the volume and the speed stay, the pitch is 0, the
    // note volume stays until note playback is allowed, nothing else moves.
    setEverything(c);
    // Has to follow setEverything, whose note volume call grants the permission again.
    defaults()->removeObjectForKey("OrvoNoteEntryPlaybackAuthorizedByUser");
    Settings expected = settingsOf(c);
    // Pitch is the one setting a missing key resets, here from -3.5 to 0; the archived note volume
    // of 0.9 is expected to be ignored.
    expected.pitch = 0.0;
    {
        KeyedArchiver archiver;
        archiver.encodeDoubleObject(0.9, "noteEntryPlaybackVolume");
        auto u = unarchiverFor(archiver);
        EXPECT_TRUE(c.decodeSettingsFromKeyedUnarchiver(*u, nullptr));
        EXPECT_EQ(settingsOf(c), expected);
    }
    // Once allowed, a missing note volume comes from the user default.
    defaults()->setBool(true, "OrvoNoteEntryPlaybackAuthorizedByUser");
    // Written to the defaults and not through the setter, so the controller still holds 0.25 and
    // only the decode can bring in 0.6.
    defaults()->setDouble(0.6, "OrvoNoteEntryPlaybackVolume");
    {
        KeyedArchiver archiver;
        auto u = unarchiverFor(archiver);
        c.decodeSettingsFromKeyedUnarchiver(*u, nullptr);
        EXPECT_EQ(c.noteEntryPlaybackVolume(), 0.6);
    }

    // Values of the wrong kind count as missing; numbers are taken by value;
    // a speed of 0 or no number is ignored; loops and frames beyond the song
    // are kept within it; the count-in duration is clamped.
    setEverything(c);
    // The archive below has no note volume, so it is read from the user default; 0.25 is expected
    // because the setter has replaced the 0.6 stored there.
    expected = settingsOf(c);
    {
        KeyedArchiver archiver;
        archiver.encodeString("loud", "playbackVolume");
        archiver.encodeDoubleObject(0.0, "playbackSpeed");
        archiver.encodeString("on", "metronomeEnabled");
        // Not a number leaves the pitch at -3.5, unlike a missing key, which sets it to 0.
        archiver.encodeDoubleObject(std::nan(""), "pitchAdjustment");
        archiver.encodeDoubleObject(1.7, "countInMode");
        archiver.encodeInt64Object(1'000'000, "countInDuration");
        archiver.encodeUInt64Object(uint64_t(total) + 5000, "loopRange.location");
        // The location is first held to the song's end, which leaves no frames for the loop, so
        // even the largest length becomes 0. Added to the location unchecked, this length would
        // wrap around.
        archiver.encodeUInt64Object(~uint64_t(0), "loopRange.length");
        archiver.encodeInt64Object(-50, "currentFrame");
        archiver.encodeObject(nullptr, "transcriptionCursorEnabled");
        auto u = unarchiverFor(archiver);
        EXPECT_TRUE(c.decodeSettingsFromKeyedUnarchiver(*u, nullptr));
        // Only these two settings move: 1.7 is cut to 1 and 1,000,000 is clamped to 4.
        expected.mode = 1;
        expected.duration = 4;
        EXPECT_EQ(settingsOf(c), expected);
        EXPECT_EQ(c.loopRange(), (PlaybackFrameRange{uint64_t(total), 0}));
        EXPECT_EQ(c.currentFrame(), 0);
    }
    {
        KeyedArchiver archiver;
        archiver.encodeInt64Object(-5, "loopRange.location");
        // With the location raised from -5 to 0, a length of twice the song is cut to the whole
        // song.
        archiver.encodeInt64Object(total * 2, "loopRange.length");
        archiver.encodeDoubleObject(std::numeric_limits<double>::infinity(), "playbackSpeed");
        auto u = unarchiverFor(archiver);
        c.decodeSettingsFromKeyedUnarchiver(*u, nullptr);
        EXPECT_EQ(c.loopRange(), (PlaybackFrameRange{0, uint64_t(total)}));
        // Infinity is ignored and not clamped to the top speed, so 0.75 stays.
        EXPECT_EQ(c.playbackSpeed(), expected.speed);
    }
}
