// The playback settings files of a song: "playback.json" and the keys of the
// document's root archive. Main thread, like the controller.
#include "playback/OrvoPlaybackController.h"

#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Precondition.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvo {

namespace {

constexpr const char* kLogSource = "OrvoPlaybackController+Archiving";
// Read only by the keyed-archive path, as the note volume to use when the archive holds none; the
// JSON path falls back to 1.0 instead.
constexpr const char* kNoteVolumeUserDefaultsKey = "OrvoNoteEntryPlaybackVolume";
constexpr const char* kNoteAuthorizedUserDefaultsKey = "OrvoNoteEntryPlaybackAuthorizedByUser";
// Count-in durations a file may set: 2^0 … 2^4 bars.
constexpr int64_t kLongestStoredCountInDuration = 4;

// A stored setting taken by value: the same number read as a double, a
// signed and an unsigned integer (negative → 0) and a boolean (non-zero).
struct StoredNumber {
    // The readings can differ for one stored number: 0.5 gives integer 0 and count 0 yet boolean
    // true, and -3 gives integer -3, count 0 and boolean true. Callers pick the field that matches
    // the setter they feed.
    double real = 0;
    int64_t integer = 0;
    uint64_t count = 0;
    bool boolean = false;
};

// Converts by truncation toward zero (-2.7 becomes -2). Casting NaN or an out-of-range double to
// int64_t is undefined behaviour, so NaN becomes 0 and large magnitudes saturate. The bounds sit
// slightly inside ±2^63 (about 9.223e18), so values between a bound and the true limit saturate
// too.
int64_t integerOf(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 9.2e18) return std::numeric_limits<int64_t>::max();
    if (d <= -9.2e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
}

StoredNumber fromReal(double d) {
    // Writing the test as !(d > 0) sends NaN to 0 together with zero and negatives, before the
    // cast can see it. The upper bound lies just under 2^64 (about 1.845e19) for the same reason
    // as in integerOf.
    const uint64_t count = !(d > 0) ? 0 : d >= 1.8e19 ? std::numeric_limits<uint64_t>::max() : uint64_t(d);
    // NaN compares unequal to 0, so without the explicit isnan test it would read as true.
    return {d, integerOf(d), count, d != 0 && !std::isnan(d)};
}
StoredNumber fromInteger(int64_t i) { return {double(i), i, uint64_t(std::max<int64_t>(i, 0)), i != 0}; }
StoredNumber fromUnsigned(uint64_t u) {
    // A value above the int64_t maximum saturates in the signed reading, so it never turns
    // negative, while count keeps it exactly.
    const auto top = uint64_t(std::numeric_limits<int64_t>::max());
    return {double(u), int64_t(std::min(u, top)), u, u != 0};
}

// A JSON member that is a number or a boolean; anything else is missing.
std::optional<StoredNumber> member(const Json& d, const char* key) {
    const auto it = d.find(key);
    if (it == d.end()) return std::nullopt;
    if (it->is_boolean()) return fromInteger(it->get<bool>() ? 1 : 0);
    // Unsigned values are taken before the general integer case so that one above the int64_t
    // maximum is not forced through int64_t.
    if (it->is_number_unsigned()) return fromUnsigned(it->get<uint64_t>());
    if (it->is_number_integer()) return fromInteger(it->get<int64_t>());
    if (it->is_number_float()) return fromReal(it->get<double>());
    return std::nullopt;
}

// An archived number (inline or a number object); anything else is missing.
std::optional<StoredNumber> member(Coder& coder, const char* key) {
    if (!coder.containsValueForKey(key)) return std::nullopt;
    const std::optional<PlistValue> v = coder.decodePropertyList(key);
    if (!v || !v->isNumber()) return std::nullopt;
    switch (v->type()) {
    case PlistValue::Type::Boolean: return fromInteger(v->boolValue() ? 1 : 0);
    case PlistValue::Type::Real: return fromReal(v->doubleValue());
    // Neither boolean nor real leaves the integers; the signedness test picks the accessor that
    // can hold the value, so large unsigned numbers survive.
    default: return v->isUnsignedInteger() ? fromUnsigned(v->uint64Value()) : fromInteger(v->int64Value());
    }
}

// Both readers pass stored durations through here before the setter: 7 becomes 4 and -1 becomes 0.
int64_t storedCountInDuration(int64_t duration) {
    return std::clamp<int64_t>(duration, 0, kLongestStoredCountInDuration);
}

// Shared by the two refusals that have no parser error to report: a wrapper without usable
// contents, and valid JSON that is not an object. The English text serves as both lookup key and
// fallback.
Error unreadableSettingsError() {
    const char* text = "Could not load playback settings data. Please contact support to notify us of this issue.";
    return Error(kCocoaErrorDomain, kPlaybackSettingsUnreadableError, localizedString(text, {}, text));
}

} // namespace

// These key strings must stay in step with applySettingsFromDictionary, which treats an unknown
// spelling as missing and applies the default. The loop is not part of this form, and pitch is
// stored under a different key than in the keyed archive.
Json OrvoPlaybackController::settingsDictionary() const {
    return Json{
        {"playbackVolume", playbackVolume()},
        {"noteEntryPlaybackVolume", noteEntryPlaybackVolume()},
        {"playbackSpeed", playbackSpeed()},
        {"playbackPitchInSemitones", playbackPitchInSemitones()},
        {"metronomeEnabled", isMetronomeEnabled()},
        {"metronomeAccentsDownbeat", metronomeAccentsDownbeat()},
        {"metronomeInstrumentIdentifier", metronomeInstrumentIdentifier()},
        {"countInMode", countInMode()},
        {"countInDuration", countInDuration()},
        {"transcriptionCursorEnabled", isTranscriptionCursorEnabled()},
        {"transcriptionCursorFrame", transcriptionCursorFrame()},
    };
}

FileWrapperPtr OrvoPlaybackController::settingsFileWrapper(Error* error) const {
    // The values are numbers the setters let through (finite) and booleans,
    // so the serialiser cannot fail; an empty result is refused all the same.
    std::vector<uint8_t> bytes = dumpJSONData(settingsDictionary());
    if (bytes.empty()) {
        if (error) *error = Error(kJSONErrorDomain, kJSONWriteError, "The playback settings could not be written.");
        return nullptr;
    }
    return FileWrapper::regularFileWithContents(std::move(bytes));
}

// Every check comes before the first setter call, so a refusal needs no rollback.
bool OrvoPlaybackController::readSettingsFromFileWrapper(const FileWrapperPtr& fileWrapper, Error* error) {
    // A package member that is a folder or cannot be read is refused like a
    // damaged file; the settings stay as they are.
    std::shared_ptr<const FileWrapper::Bytes> contents;
    // Kept apart from the caller's error: the detailed cause goes to the log, while the caller
    // receives the general message.
    Error readError;
    // contents stays null for a null wrapper, a non-regular one and a failed read alike, so the
    // single test below covers all three.
    if (fileWrapper && fileWrapper->isRegularFile()) contents = fileWrapper->regularFileContents(&readError);
    if (!contents) {
        logError(kLogSource, "playback settings not read: " +
                                 (fileWrapper && fileWrapper->isRegularFile() ? readError.description()
                                                                              : std::string("not a regular file")));
        if (error) *error = unreadableSettingsError();
        return false;
    }
    // Here the parser's own error reaches the caller, unlike the other refusals.
    std::optional<Json> settings = parseJSON(*contents, error);
    if (!settings) return false;
    // Text such as [1] or 3 parses but has no members; it must stop here because
    // applySettingsFromDictionary treats a non-object as a broken precondition.
    if (!settings->is_object()) {
        if (error) *error = unreadableSettingsError();
        return false;
    }
    applySettingsFromDictionary(*settings);
    return true;
}

// A missing member resets its setting instead of keeping the current one: {"playbackSpeed": 1.5}
// also sets the volume to 1.0, the pitch to 0 and the metronome off. The exception is the note
// volume, which is left untouched without the user's authorisation.
void OrvoPlaybackController::applySettingsFromDictionary(const Json& d) {
    if (d.is_null()) preconditionFailed("settingsDictionary != nil", kLogSource, __LINE__, __func__);
    if (!d.is_object())
        preconditionFailed("[settingsDictionary isKindOfClass:[NSDictionary class]]", kLogSource, __LINE__, __func__);
    // A member of the wrong type counts as missing, so the string "0.5" yields the fallback.
    const auto real = [&](const char* key, double fallback) {
        const auto n = member(d, key);
        return n ? n->real : fallback;
    };
    const auto integer = [&](const char* key) {
        const auto n = member(d, key);
        return n ? n->integer : 0;
    };
    const auto boolean = [&](const char* key) {
        const auto n = member(d, key);
        return n && n->boolean;
    };
    setPlaybackVolume(real("playbackVolume", 1.0));
    // Note playback sounds only once the user has allowed it; a file never
    // allows it.
    if (UserDefaults::standardUserDefaults()->boolForKey(kNoteAuthorizedUserDefaultsKey))
        setNoteEntryPlaybackVolume(real("noteEntryPlaybackVolume", 1.0));
    // The setter clamps the magnitude, so 9 becomes 4.0 and -0.05 becomes -0.1. A stored 0 keeps
    // the current speed; only a missing member gives 1.0.
    setPlaybackSpeed(real("playbackSpeed", 1.0)); // 0 and non-finite speeds are ignored
    setPlaybackPitchInSemitones(real("playbackPitchInSemitones", 0.0));
    setMetronomeEnabled(boolean("metronomeEnabled"));
    setMetronomeAccentsDownbeat(boolean("metronomeAccentsDownbeat"));
    setMetronomeInstrumentIdentifier(integer("metronomeInstrumentIdentifier"));
    setCountInMode(integer("countInMode"));
    setCountInDuration(storedCountInDuration(integer("countInDuration")));
    setTranscriptionCursorEnabled(boolean("transcriptionCursorEnabled"));
    setTranscriptionCursorFrame(integer("transcriptionCursorFrame"));
}

bool OrvoPlaybackController::encodeSettingsToKeyedArchiver(Coder& a, Error*) const {
    a.encodeDoubleObject(playbackVolume(), "playbackVolume");
    // Written whether or not the user has authorised note playback; the authorisation is checked
    // on reading.
    a.encodeDoubleObject(noteEntryPlaybackVolume(), "noteEntryPlaybackVolume");
    a.encodeDoubleObject(playbackSpeed(), "playbackSpeed");
    a.encodeDoubleObject(pitchAdjustment(), "pitchAdjustment");
    a.encodeBoolObject(isMetronomeEnabled(), "metronomeEnabled");
    a.encodeBoolObject(metronomeAccentsDownbeat(), "metronomeAccentsDownbeat");
    a.encodeInt64Object(metronomeInstrumentIdentifier(), "metronomeInstrumentIdentifier");
    a.encodeInt64Object(countInMode(), "countInMode");
    a.encodeInt64Object(countInDuration(), "countInDuration");
    a.encodeBoolObject(isTranscriptionCursorEnabled(), "transcriptionCursorEnabled");
    a.encodeInt64Object(transcriptionCursorFrame(), "transcriptionCursorFrame");
    a.encodeBoolObject(isLoopEnabled(), "loopEnabled");
    // The range is split into two unsigned keys, which the decoder reads through StoredNumber's
    // count.
    a.encodeUInt64Object(loopRange().location, "loopRange.location");
    a.encodeUInt64Object(loopRange().length, "loopRange.length");
    return true;
}

// Unlike the JSON reader, this mostly leaves a setting alone when its key is missing. The loop
// range and pitch are the exceptions, falling back to zero, as is an authorised note volume, which
// falls back to the user default.
bool OrvoPlaybackController::decodeSettingsFromKeyedUnarchiver(Coder& u, Error*) {
    // The loop, kept within the song.
    const auto frames = [&](const char* key) -> uint64_t {
        const auto n = member(u, key);
        return n ? n->count : 0;
    };
    // A negative frame total would become a huge unsigned limit, so it is raised to 0 before the
    // conversion.
    const uint64_t total = uint64_t(std::max<int64_t>(totalFrames(), 0));
    const uint64_t location = std::min(frames("loopRange.location"), total);
    // location is already at most total, so the subtraction cannot wrap. With 1000 frames, a
    // stored 900 and 300 become 900 and 100, and a location of 1200 becomes an empty range at
    // 1000.
    setLoopRange({location, std::min(frames("loopRange.length"), total - location)});

    // A volume missing (or no number) leaves the volume as it is.
    if (const auto volume = member(u, "playbackVolume")) setPlaybackVolume(volume->real);
    const auto defaults = UserDefaults::standardUserDefaults();
    if (defaults->boolForKey(kNoteAuthorizedUserDefaultsKey)) {
        if (const auto volume = member(u, "noteEntryPlaybackVolume"))
            setNoteEntryPlaybackVolume(volume->real);
        else
            setNoteEntryPlaybackVolume(defaults->doubleForKey(kNoteVolumeUserDefaultsKey));
    }
    if (const auto pitch = member(u, "pitchAdjustment")) setPitchAdjustment(pitch->real);
    else setPitchAdjustment(0.0);
    // A stored 0 is skipped and keeps the current speed, as does a missing key.
    if (const auto speed = member(u, "playbackSpeed"); speed && speed->real != 0) setPlaybackSpeed(speed->real);

    if (const auto n = member(u, "metronomeEnabled")) setMetronomeEnabled(n->boolean);
    if (const auto n = member(u, "metronomeAccentsDownbeat")) setMetronomeAccentsDownbeat(n->boolean);
    if (const auto n = member(u, "metronomeInstrumentIdentifier")) setMetronomeInstrumentIdentifier(n->integer);
    // Comes after setLoopRange, so the restored range is in place when looping is switched on.
    if (const auto n = member(u, "loopEnabled")) setLoopEnabled(n->boolean);
    if (const auto n = member(u, "countInMode")) setCountInMode(n->integer);
    if (const auto n = member(u, "countInDuration")) setCountInDuration(storedCountInDuration(n->integer));
    // The end of the song is an allowed position: with 1000 frames, 1200 becomes 1000 and -5
    // becomes 0.
    if (const auto n = member(u, "currentFrame"))
        setCurrentFrame(std::clamp<int64_t>(n->integer, 0, int64_t(total)));
    if (const auto n = member(u, "transcriptionCursorEnabled")) setTranscriptionCursorEnabled(n->boolean);
    if (const auto n = member(u, "transcriptionCursorFrame")) setTranscriptionCursorFrame(n->integer);
    return true;
}

} // namespace orvo
