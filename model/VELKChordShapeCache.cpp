/*
 * Keeps chord shapes in a map keyed "name:noteString" and answers lookups with copies of its
 * lists. Shapes come from the curated file at construction, from a tuning's file on a miss, or
 * from callers. JSON input is checked as a whole and turned into shapes by
 * addShapesFromTuningDictionaryLocked, and every addition ends in mergeLocked, which drops
 * duplicates and keeps the entry sorted. Public methods take the one non-recursive mutex and hand
 * over to the methods ending in Locked, so a Locked method must not call a public one that locks.
 * The standard scores stand apart from the map: they are derived from the table above, need no
 * lock and are looked up by fingering alone.
 */
#include "model/VELKChordShapeCache.h"
#include "platform/foundation/Resources.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <unordered_set>

#include "model/DataCompression.h"
#include "model/VELKChordShapeGenerator.h"
#include "platform/foundation/Log.h"

namespace orvo {

// Frets for strings 0…5 (string 0 the highest), −1 muted; score.
// clang-format off
const VELKPrescoredShape prescoredShapeTable[kPrescoredShapeCount] = {
    {6, {2, 3, 2, 0, -1, -1}, true, 5}, // 0: 2320xx
    {6, {1, 3, 2, 0, -1, -1}, true, 5}, // 1: 1320xx
    {6, {0, 2, 2, 2, 0, -1}, true, 3}, // 2: 02220x
    {6, {0, 1, 2, 2, 0, -1}, true, 3}, // 3: 01220x
    {6, {0, 0, 0, 2, 2, 0}, true, 4}, // 4: 000220
    {6, {3, 0, 0, 2, 2, 0}, true, 9}, // 5: 300220
    {6, {-1, 3, 0, 0, 1, 3}, true, 9}, // 6: x30013
    {6, {0, 0, 1, 2, 2, 0}, true, 4}, // 7: 001220
    {6, {-1, -1, -1, 2, 2, 0}, true, 2}, // 8: xxx220
    {6, {-1, -1, -1, -1, 2, 0}, true, 2}, // 9: xxxx20
    {6, {-1, -1, 2, 2, 0, -1}, true, 2}, // 10: xx220x
    {6, {-1, -1, -1, 2, 0, -1}, true, 2}, // 11: xxx20x
    {6, {-1, 3, 2, 0, -1, -1}, true, 3}, // 12: x320xx
    {6, {-1, -1, 2, 0, -1, -1}, true, 3}, // 13: xx20xx
    {6, {-1, -1, -1, -1, 0, 0}, true, 1}, // 14: xxxx00
    {6, {-1, -1, -1, 0, 0, 0}, true, 1}, // 15: xxx000
    {6, {-1, -1, 0, 0, 1, 3}, true, 1}, // 16: xx0013
    {6, {0, 0, 2, 2, 2, 0}, true, 1}, // 17: 002220
    {6, {0, 3, 2, 2, 0, -1}, true, 1}, // 18: 03220x
    {6, {3, 3, 2, 0, -1, -1}, true, 1}, // 19: 3320xx
    {6, {0, 0, 1, 3, -1, -1}, true, 1}, // 20: 0013xx
    {6, {-1, 3, 3, 0, 1, -1}, true, 1}, // 21: x3301x
    {6, {0, 2, 2, 0, 0, -1}, true, 1}, // 22: 02200x
    {6, {0, 2, 3, 0, -1, -1}, true, 1}, // 23: 0230xx
    {6, {-1, 1, 0, 0, 3, -1}, true, 1}, // 24: x1003x
    {6, {-1, 0, 1, 1, -1, 0}, true, 9}, // 25: x011x0
    {6, {0, 2, 1, 2, 0, -1}, true, 1}, // 26: 02120x
    {6, {2, 2, 2, 0, -1, -1}, true, 1}, // 27: 2220xx
    {6, {2, 2, 0, 1, -1, -1}, true, 1}, // 28: 2201xx
    {6, {0, 0, 0, 2, 3, -1}, true, 1}, // 29: 00023x
    {6, {-1, 0, 0, 4, 2, 3}, true, 1}, // 30: x00423
    {6, {0, 2, 0, 2, 0, -1}, true, 1}, // 31: 02020x
    {6, {3, 2, 2, 2, 0, -1}, true, 1}, // 32: 32220x
    {6, {0, 0, 1, 0, 2, 0}, true, 1}, // 33: 001020
    {6, {-1, -1, 2, 2, 0, 1}, true, 1}, // 34: xx2201
    {6, {0, 1, 2, 3, -1, -1}, true, 1}, // 35: 0123xx
    {6, {-1, 0, 1, 0, -1, 0}, true, 9}, // 36: x010x0
    {6, {0, 2, 0, 2, 0, -1}, true, 1}, // 37: 02020x
    {6, {2, 1, 2, 0, -1, -1}, true, 1}, // 38: 2120xx
    {6, {-1, 0, 2, 1, 2, -1}, true, 1}, // 39: x0212x
    {6, {1, 0, 0, 0, 2, 3}, true, 1}, // 40: 100023
    {6, {-1, -1, 3, 2, 1, 2}, true, 1}, // 41: xx3212
    {6, {0, 3, 1, 2, -1, -1}, true, 1}, // 42: 0312xx
    {6, {0, -1, 0, 0, -1, 0}, true, 9}, // 43: 0x00x0
    {6, {0, 1, 0, 2, 0, -1}, true, 1}, // 44: 01020x
    {6, {1, 1, 2, 0, -1, -1}, true, 1}, // 45: 1120xx
    {6, {-1, 0, 2, 0, 2, -1}, true, 1}, // 46: x0202x
    {6, {-1, -1, 0, 3, 1, 3}, true, 1}, // 47: xx0313
    {6, {-1, 0, 1, 1, -1, 1}, true, 9}, // 48: x011x1
    {6, {-1, 1, 0, 1, 0, -1}, true, 1}, // 49: x1010x
    {6, {1, 1, 1, 0, -1, -1}, true, 1}, // 50: 1110xx
    {6, {1, 0, 2, 0, -1, -1}, true, 1}, // 51: 1020xx
    {6, {-1, 2, 0, 3, 1, -1}, true, 1}, // 52: x2031x
    {6, {-1, 0, 1, 0, -1, 1}, true, 9}, // 53: x010x1
    {6, {-1, 2, 0, 2, 1, -1}, true, 1}, // 54: x2021x
    {6, {1, 0, 1, 0, -1, -1}, true, 1}, // 55: 1010xx
    {6, {-1, 1, 2, 0, -1, 1}, true, 9}, // 56: x120x1
    {6, {2, 2, 2, 2, 0, -1}, true, 1}, // 57: 22220x
    {6, {2, 0, 2, 0, -1, -1}, true, 1}, // 58: 2020xx
    {6, {-1, 0, 1, 1, 2, -1}, true, 1}, // 59: x0112x
    {6, {0, 0, 0, 0, 2, 3}, true, 1}, // 60: 000023
    {6, {-1, 1, 1, 0, -1, 1}, true, 9}, // 61: x110x1
    {6, {1, 2, 0, -1, 1, -1}, true, 1}, // 62: 120x1x
    {6, {-1, 0, 1, 0, 2, -1}, true, 1}, // 63: x0102x
    {6, {1, 0, 2, 0, -1, -1}, true, 1}, // 64: 1020xx
    {6, {-1, 3, 0, 2, 1, -1}, true, 1}, // 65: x3021x
    {6, {1, 1, 0, 0, 2, 3}, true, 1}, // 66: 110023
    {6, {0, 0, 2, 1, 2, -1}, true, 3}, // 67: 00212x
    {6, {-1, -1, 3, 1, 0, 1}, true, 5}, // 68: xx3101
    {6, {0, 0, 0, 3, 2, 3}, true, 3}, // 69: 000323
    {6, {3, 3, 3, 1, 0, 1}, true, 5}, // 70: 333101
    {6, {3, 3, 0, 1, 0, 1}, true, 7}, // 71: 330101
    {6, {0, 1, 0, 2, 3, -1}, false, 1}, // 72: 01023x
    {6, {3, 1, 0, 2, 3, -1}, false, 9}, // 73: 31023x
    {6, {-1, 1, 2, 3, 0, 1}, false, 9}, // 74: x12301
    {6, {3, 0, 0, 0, 2, 3}, false, 1}, // 75: 300023
    {6, {3, 3, 0, 0, 2, 3}, false, 5}, // 76: 330023
    {6, {3, 1, 0, 1, 3, -1}, false, 18}, // 77: 31013x
    {6, {1, 3, 2, 0, -1, -1}, false, 1}, // 78: 1320xx
    {6, {-1, 3, 3, 0, 1, 3}, false, 18}, // 79: x33013
    {6, {3, 2, 0, 2, 0, -1}, false, 1}, // 80: 32020x
    {6, {1, 3, 1, 0, 1, -1}, false, 1}, // 81: 13101x
    {6, {1, 3, 2, 0, 1, -1}, false, 1}, // 82: 13201x
    {6, {2, 0, 2, 1, 2, -1}, false, 1}, // 83: 20212x
    {6, {2, 0, 3, 1, 2, -1}, false, 1}, // 84: 20312x
    {6, {0, 1, 3, 2, 3, -1}, false, 1}, // 85: 01323x
    {6, {2, 1, 2, 0, -1, -1}, false, 1}, // 86: 2120xx
    {6, {3, 2, 0, 1, -1, -1}, false, 1}, // 87: 3201xx
    {6, {3, 3, 0, 1, -1, -1}, false, 1}, // 88: 3301xx
    {6, {0, 3, 1, 0, 2, 0}, false, 1}, // 89: 031020
    {6, {0, 3, 1, 2, 2, 0}, false, 1}, // 90: 031220
    {6, {-1, 1, 2, 1, 0, 1}, false, 1}, // 91: x12101
    {6, {0, 1, 2, 2, 0, 1}, false, 1}, // 92: 012201
    {6, {0, 1, 2, 3, 0, 1}, false, 1}, // 93: 012301
    {6, {1, 0, 0, 0, 2, 3}, false, 1}, // 94: 100023
    {6, {3, 0, 0, 3, 2, 3}, false, 1}, // 95: 300323
    {6, {-1, 3, 0, 3, 2, 3}, false, 1}, // 96: x30323
    {6, {2, 3, 0, 0, 2, 3}, false, 1}, // 97: 230023
    {6, {1, 1, 1, 0, 1, -1}, false, 1}, // 98: 11101x
    {6, {0, 3, 3, 2, 3, -1}, false, 1}, // 99: 03323x
    {6, {2, 0, 1, 0, 2, 0}, false, 1}, // 100: 201020
    {6, {2, 3, 1, 0, 2, 0}, false, 1}, // 101: 231020
    {6, {1, 1, 0, 1, 0, 1}, false, 1}, // 102: 110101
    {6, {3, 1, 0, 1, 0, 1}, false, 1}, // 103: 310101
    {6, {1, 0, 2, 0, 2, 3}, false, 1}, // 104: 102023
    {6, {-1, 0, 2, 3, 2, 3}, false, 1}, // 105: x02323
    {6, {1, 1, 2, 0, 1, -1}, false, 1}, // 106: 11201x
    {6, {1, 3, 0, 1, -1, -1}, false, 1}, // 107: 1301xx
    {6, {2, 0, 1, 1, 2, 0}, false, 1}, // 108: 201120
    {6, {1, 1, 0, 3, 0, 1}, false, 9}, // 109: 110301
    {6, {3, 1, 0, 3, 0, 1}, false, 9}, // 110: 310301
    {6, {2, 0, 2, 0, 2, 3}, false, 9}, // 111: 202023
    {6, {-1, 1, 3, 1, 0, 1}, false, 1}, // 112: x13101
    {6, {0, 0, 1, 2, 1, 2}, false, 3}, // 113: 001212
    {6, {0, 0, 3, 2, 1, 2}, false, 5}, // 114: 003212
    {6, {1, 1, 0, 3, 2, 3}, false, 3}, // 115: 110323
    {6, {1, 1, 2, 0, 2, 3}, false, 3}, // 116: 112023
    {6, {2, 2, 0, 2, 0, -1}, false, 1}, // 117: 22020x
    {6, {3, 3, 1, 0, 1, -1}, false, 1}, // 118: 33101x
    {6, {3, 1, 1, 0, 1, -1}, false, 1}, // 119: 31101x
    {6, {0, 2, 1, 0, 2, 0}, false, 1}, // 120: 021020
    {6, {2, 2, 1, 0, 2, 0}, false, 1}, // 121: 221020
    {6, {3, 3, 2, 1, 0, 1}, false, 9}, // 122: 332101
    {6, {0, 0, 0, 3, 2, 3}, false, 1}, // 123: 000323
    {6, {0, 3, 0, 3, 2, 3}, false, 1}, // 124: 030323
    {6, {0, 0, 2, 3, 2, 3}, false, 1}, // 125: 002323
    {6, {0, 1, 0, 3, 2, 3}, false, 1}, // 126: 010323
    {6, {0, 2, 0, 3, 2, 3}, false, 1}, // 127: 020323
    {6, {-1, -1, 0, 0, 1, 3}, false, 99}, // 128: xx0013
    {6, {0, 0, 0, 0, 2, 0}, true, 1}, // 129: 000020
    {6, {0, 0, 2, 0, 2, 0}, true, 1}, // 130: 002020
    {6, {-1, 1, 1, 0, 1, -1}, true, 1}, // 131: x1101x
    {6, {-1, 2, 1, 0, 1, -1}, true, 1}, // 132: x2101x
    {6, {-1, 3, 0, 0, 2, 3}, true, 9}, // 133: x30023
    {6, {0, 1, 0, 2, 3, -1}, true, 9}, // 134: 01023x
    {6, {-1, 1, 0, 1, 0, 1}, true, 1}, // 135: x10101
    {6, {1, 2, 0, 1, -1, -1}, true, 1}, // 136: 1201xx
    {6, {2, 4, 1, 2, -1, -1}, true, 2}, // 137: 2412xx
    {6, {-1, 1, 2, 0, 1, -1}, true, 2}, // 138: x1201x
    {6, {0, 1, 0, 2, 0, 1}, true, 5}, // 139: 010201
    {6, {0, 1, 0, 3, 0, 1}, true, 9}, // 140: 010301
};
// clang-format on

namespace {

constexpr const char* kUnit = "VELKChordShapeCache";
constexpr const char* kShapeCachesDirectory = "shapecaches";
constexpr const char* kShapeCacheExtension = ".shapecache";
constexpr const char* kCuratedShapesFile = "curatedshapes.json";
// These four keys serve both reading and writing, so what serializationArray produces passes
// malformedTuningDictionary. Changing one makes existing files unreadable.
constexpr const char* kAsciiNoteStringKey = "asciiNoteString";
constexpr const char* kChordsKey = "chords";
constexpr const char* kNameKey = "name";
constexpr const char* kShapesKey = "shapes";

void logUnexpected(const std::string& message) { logError(kUnit, message); }

// Identity of an indicator array for the standard scores: kind, fret, start
// and end string of every indicator, in order.
using IndicatorKey = std::vector<int32_t>;

// The base fret is left out, so one registered entry answers for the same fingering anywhere along
// the neck; registeredStandardScore adds the base fret back. Order counts: a shape matches only if
// its indicators stand in the order shapeFromIndicatorArray leaves them.
IndicatorKey indicatorKey(const VELKChordShape& shape) {
    IndicatorKey key;
    key.reserve(shape.indicators().size() * 4);
    for (const VELKFretIndicatorPtr& indicator : shape.indicators()) {
        // The kind separates an open string from a string fretted at the base fret, since both
        // have fret 0.
        key.push_back(static_cast<int32_t>(indicator->kind()));
        key.push_back(indicator->fret());
        key.push_back(indicator->string());
        // The 0 for indicators without an end string keeps four numbers per indicator, so
        // positions in two keys always line up.
        key.push_back(indicator->isBarre() ? static_cast<const VELKBarreIndicator&>(*indicator).endString() : 0);
    }
    return key;
}

// The table is built inside the initializer of a function-local static, which the language runs
// once even when several threads arrive together. After that the map is only read, so callers need
// no mutex.
const std::map<IndicatorKey, uint64_t>& standardScores() {
    static const std::map<IndicatorKey, uint64_t> scores = [] {
        std::map<IndicatorKey, uint64_t> table;
        // Row order matters. 1320xx stands in row 1 (movable, score 5) and again in row 78 (not
        // movable, score 1): the open-position entry ends as 1, while the entry made by row 1 for
        // base fret 2 stays 5 + 3 = 8. Moving rows can therefore change scores.
        for (const VELKPrescoredShape& row : prescoredShapeTable) {
            std::vector<VELKFretIndicatorPtr> indicators;
            // The second bound is the length of the frets array, so a larger stringCount cannot
            // read past it.
            for (uint8_t s = 0; s < row.stringCount && s < 8; ++s)
                indicators.push_back(VELKFretIndicator::indicatorAtFret(row.frets[s], s));
            // A later registration of the same key replaces the score.
            table[indicatorKey(*VELKChordShape::shapeFromIndicatorArray(indicators, 0))] = row.score;
            // Base fret 2 stands for every position away from the nut. There a 0 is no longer an
            // open string but one fretted at the base fret, possibly under a barre, which gives a
            // different key from the one registered at the nut. The base fret itself is not in the
            // key, so the value 2 does not limit the match.
            if (row.movable)
                table[indicatorKey(*VELKChordShape::shapeFromIndicatorArray(indicators, 2))] = row.score + 3;
        }
        return table;
    }();
    return scores;
}

// Tuning note strings name files: letters, "-" and "+" only.
bool isSafeNoteString(const std::string& noteString) {
    // The limit counts the note string alone, before the extension is added.
    if (noteString.empty() || noteString.size() > 255) return false;
    // "#" is accepted as well. Dots and path separators are refused, so the path built from the
    // name stays directly inside the shape cache directory.
    return std::all_of(noteString.begin(), noteString.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '+' || c == '#';
    });
}

// An empty file gives an empty vector, while a file that cannot be opened gives nothing; callers
// can tell the two apart.
std::optional<std::vector<uint8_t>> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // The extra parentheses around the first argument stop the line from being parsed as a
    // function declaration.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

// Checks the whole tuning dictionary before anything is merged: a damaged
// file adds nothing. Returns the reason it is refused, or nothing.
std::optional<std::string> malformedTuningDictionary(const nlohmann::json& tuning) {
    // The order of the checks matters: each level is known to be a dictionary or an array before
    // its members are looked up or walked.
    if (!tuning.is_object()) return "a tuning entry is not a dictionary";
    auto ascii = tuning.find(kAsciiNoteStringKey);
    if (ascii == tuning.end() || !ascii->is_string()) return "\"asciiNoteString\" is missing or not a text";
    auto chords = tuning.find(kChordsKey);
    if (chords == tuning.end() || !chords->is_array()) return "\"chords\" is missing or not an array";
    for (const nlohmann::json& chord : *chords) {
        if (!chord.is_object()) return "a chord is not a dictionary";
        auto name = chord.find(kNameKey);
        if (name == chord.end() || !name->is_string()) return "a chord has no \"name\"";
        auto shapes = chord.find(kShapesKey);
        if (shapes == chord.end() || !shapes->is_array()) return "a chord's \"shapes\" is missing or not an array";
        for (const nlohmann::json& shape : *shapes) {
            if (!shape.is_object()) return "a shape is not a dictionary";
            auto fret = shape.find(VELKChordShape::kSerializedFretKey);
            // Any JSON number passes, fractions included; integerValue turns it into an integer
            // later.
            if (fret == shape.end() || !fret->is_number()) return "a shape's \"fret\" is missing or not a number";
            auto indicators = shape.find(VELKChordShape::kSerializedIndicatorsKey);
            if (indicators == shape.end() || !indicators->is_array())
                return "a shape's \"indicators\" is missing or not an array";
            // Strings are numbered with a uint8_t when the shape is built. With at most 255
            // entries they run from 0 to 254 and the counter does not wrap.
            if (indicators->size() > 255) return "a shape has more than 255 strings";
            for (const nlohmann::json& value : *indicators) {
                if (!value.is_number()) return "a shape's indicator is not a number";
            }
        }
    }
    return std::nullopt;
}

// An integer-valued JSON number, as a 64-bit integer (floats truncated).
int64_t integerValue(const nlohmann::json& number) {
    // Converting a double outside the range of int64_t is undefined, so large values give 0
    // instead. Inside the bounds the fraction is cut towards zero: 2.9 gives 2 and -1.5 gives -1.
    if (number.is_number_float()) {
        const double d = number.get<double>();
        return (d > -1e15 && d < 1e15) ? static_cast<int64_t>(d) : 0;
    }
    // The JSON parser stores non-negative integers as unsigned and negative ones, such as the -1
    // of a muted string, as signed, so both forms occur within one indicator array.
    if (number.is_number_unsigned()) return static_cast<int64_t>(number.get<uint64_t>());
    return number.get<int64_t>();
}

// A shape with no indicators fits any tuning.
bool fitsTuning(const VELKChordShape& shape, std::size_t stringCount) {
    return std::all_of(shape.indicators().begin(), shape.indicators().end(), [&](const VELKFretIndicatorPtr& indicator) {
        if (indicator->string() >= stringCount) return false;
        // A barre has two ends: its start string was checked above and its end string is checked
        // here. With six strings the highest accepted index is 5, so a barre over strings 0 to 5
        // fits and one ending on string 6 does not.
        return !indicator->isBarre() ||
               static_cast<const VELKBarreIndicator&>(*indicator).endString() < stringCount;
    });
}

} // namespace

std::filesystem::path VELKChordShapeCache::defaultResourcesDirectory() { return orvo::Resources::root(); }

// The instance is made on the first call, and that call also pays for building the score table and
// reading the curated file.
VELKChordShapeCache& VELKChordShapeCache::sharedInstance() {
    static VELKChordShapeCache instance(defaultResourcesDirectory());
    return instance;
}

VELKChordShapeCache::VELKChordShapeCache(std::filesystem::path resourcesDirectory)
    : resourcesDirectory_(std::move(resourcesDirectory)) {
    standardScores(); // built once per process, read-only afterwards
    // This takes mutex_ itself, so the constructor must not hold it here.
    loadCuratedShapes();
}

// The name must not contain ":", or elementsFromKey would split the key in the wrong place.
std::string VELKChordShapeCache::keyWithChordName(const std::string& name, const std::string& noteString) {
    return name + ":" + noteString;
}

std::string VELKChordShapeCache::keyForChord(const VChord& chord, const std::string& noteString) {
    return keyWithChordName(chord.numericNoteStringValue(), noteString);
}

std::string VELKChordShapeCache::keyForChord(const VChord& chord, const VStringedInstrumentTuning& tuning) {
    return keyForChord(chord, tuning.asciiNoteString());
}

// The split is at the first colon: "a:b:c" gives the name "a" and the note string "b:c". A key
// without a colon has an empty note string, for which no file is loaded.
std::map<std::string, std::string> VELKChordShapeCache::elementsFromKey(const std::string& key) {
    const std::size_t colon = key.find(':');
    if (colon == std::string::npos) return {{"name", key}, {"asciiNoteString", ""}};
    return {{"name", key.substr(0, colon)}, {"asciiNoteString", key.substr(colon + 1)}};
}

// The filtering works on the caller's copy of the list, so the stored entry keeps shapes that do
// not fit this tuning. When none fits, the result is an empty list, not an absent one.
std::optional<VELKShapeList> VELKChordShapeCache::shapesForChord(const VChord& chord,
                                                                 const VStringedInstrumentTuning& tuning) {
    std::optional<VELKShapeList> shapes = shapesForKey(keyForChord(chord, tuning));
    if (shapes) {
        // Shapes from files may name strings this tuning lacks.
        std::erase_if(*shapes, [&](const VELKChordShapePtr& shape) { return !fitsTuning(*shape, tuning.stringCount()); });
    }
    return shapes;
}

std::optional<VELKShapeList> VELKChordShapeCache::shapesForKey(const std::string& key) {
    std::lock_guard lock(mutex_);
    return shapesForKeyLocked(key);
}

// The caller must hold mutex_. A hit returns without looking at the tuning's file, so an entry
// made by the curated file or by addShapes gains the file's shapes only after another chord misses
// on that tuning or the file is loaded explicitly.
std::optional<VELKShapeList> VELKChordShapeCache::shapesForKeyLocked(const std::string& key) {
    auto it = cache_.find(key);
    if (it == cache_.end()) {
        loadShapesForNoteStringLocked(elementsFromKey(key)["asciiNoteString"]);
        // The load may have added nothing for this chord, or may have been skipped because it was
        // tried before, so the key is looked up again.
        it = cache_.find(key);
    }
    if (it == cache_.end()) return std::nullopt;
    // The list is copied but the shapes are shared. The caller may reorder or trim its list after
    // the lock is released, but must not change the shapes.
    return it->second;
}

void VELKChordShapeCache::loadShapesForNoteString(const std::string& noteString) {
    std::lock_guard lock(mutex_);
    loadShapesForNoteStringLocked(noteString);
}

void VELKChordShapeCache::loadShapesForNoteStringLocked(const std::string& noteString) {
    // Merging a file twice changes nothing, so each file is read once until
    // the memo is cleared.
    if (loadedNoteStrings_.count(noteString)) return;
    // The note string is recorded before the outcome is known, so a missing, refused or damaged
    // file is not tried again on each miss, only after clearCache.
    loadedNoteStrings_.insert(noteString);
    if (resourcesDirectory_.empty() || !isSafeNoteString(noteString)) return;
    const std::filesystem::path path =
        resourcesDirectory_ / kShapeCachesDirectory / (noteString + kShapeCacheExtension);
    std::error_code error;
    // The overload taking an error code reports file system errors as false instead of throwing
    // while the lock is held.
    if (!std::filesystem::is_regular_file(path, error)) return; // no such resource: nothing happens
    // Counted before reading, so a file that turns out to be unreadable or damaged counts too.
    ++fileLoadCount_;
    std::optional<std::vector<uint8_t>> expanded;
    // A failed read and a failed decompression both leave expanded empty and give the same
    // message.
    if (auto bytes = readFile(path)) expanded = decompressedData(*bytes);
    if (!expanded) {
        logUnexpected("Unable to decompress shape cache file " + path.string());
        return;
    }
    // The last argument turns exceptions off, so bad JSON comes back as a discarded value that has
    // to be tested.
    nlohmann::json parsed = nlohmann::json::parse(expanded->begin(), expanded->end(), nullptr, false);
    if (parsed.is_discarded()) {
        logUnexpected("Unable to expand json data from decompressing shape cache file " + path.string());
        return;
    }
    addShapesFromTuningDictionaryLocked(parsed, false, path.string());
}

// Calling this again is harmless: mergeLocked drops shapes that are already in their entries.
void VELKChordShapeCache::loadCuratedShapes() {
    if (resourcesDirectory_.empty()) return;
    const std::filesystem::path path = resourcesDirectory_ / kCuratedShapesFile;
    std::optional<std::vector<uint8_t>> bytes = readFile(path);
    if (!bytes) return; // not shipped: nothing happens
    nlohmann::json parsed;
    try {
        // Unlike the tuning file, this is parsed with exceptions on, so that the log can carry the
        // parser's own message.
        parsed = nlohmann::json::parse(bytes->begin(), bytes->end());
    } catch (const nlohmann::json::exception& e) {
        logUnexpected(std::string("Unable to load curatedshapes.json: ") + e.what());
        return;
    }
    // Reading and parsing touch no shared state, so the lock is taken only for the merge.
    std::lock_guard lock(mutex_);
    if (!parsed.is_array()) {
        logUnexpected("Skipping malformed chord-shape data in " + path.string() + ": the top level is not an array");
        return;
    }
    // Each tuning is checked separately: a malformed one is logged and skipped, and the others are
    // still merged.
    for (const nlohmann::json& tuning : parsed) addShapesFromTuningDictionaryLocked(tuning, false, path.string());
}

void VELKChordShapeCache::addShapesFromJSONDataArray(const nlohmann::json& array, bool computeScore) {
    std::lock_guard lock(mutex_);
    if (!array.is_array()) {
        logUnexpected("Skipping malformed chord-shape data: not an array of tuning dictionaries");
        return;
    }
    for (const nlohmann::json& tuning : array) addShapesFromTuningDictionaryLocked(tuning, computeScore, "an array");
}

void VELKChordShapeCache::addShapesFromTuningDictionary(const nlohmann::json& dictionary, bool computeScore) {
    std::lock_guard lock(mutex_);
    addShapesFromTuningDictionaryLocked(dictionary, computeScore, "a dictionary");
}

void VELKChordShapeCache::addShapesFromTuningDictionaryLocked(const nlohmann::json& dictionary, bool computeScore,
                                                              const std::string& source) {
    if (auto why = malformedTuningDictionary(dictionary)) {
        logUnexpected("Skipping malformed chord-shape data in " + source + ": " + *why);
        return;
    }
    // From here on members are read with the constant [] operator, which requires the key to
    // exist. The check above guarantees that, so a new key read below needs its own check there.
    const std::string noteString = dictionary[kAsciiNoteStringKey].get<std::string>();
    for (const nlohmann::json& chordEntry : dictionary[kChordsKey]) {
        VELKShapeList shapes;
        for (const nlohmann::json& shapeEntry : chordEntry[kShapesKey]) {
            std::vector<VELKFretIndicatorPtr> indicators;
            // The position in the array is the string number, so a muted string must keep its
            // place as a negative fret.
            uint8_t string = 0;
            for (const nlohmann::json& fret : shapeEntry[VELKChordShape::kSerializedIndicatorsKey])
                indicators.push_back(VELKFretIndicator::indicatorAtFret(static_cast<int8_t>(integerValue(fret)), string++));
            auto shape = VELKChordShape::shapeFromIndicatorArray(
                indicators, static_cast<uint8_t>(integerValue(shapeEntry[VELKChordShape::kSerializedFretKey])));
            // The badness is set before the shape enters the map, as shapes are shared read-only
            // from then on. Without scoring it is 0, so such shapes sort ahead of any with a
            // positive badness.
            shape->setBadness(computeScore ? VELKChordShapeGenerator::scoreForShape(*shape) : 0);
            shapes.push_back(std::move(shape));
        }
        const std::string name = chordEntry[kNameKey].get<std::string>();
        // The name goes through VChord so that the key is built the way shapesForChord builds it.
        // A name that gives no chord is kept as written and can then be reached through
        // shapesForKey.
        VChordPtr chord = VChord::chordWithString(name);
        const std::string key = chord ? keyForChord(*chord, noteString) : keyWithChordName(name, noteString);
        mergeLocked(key, shapes);
    }
}

// The caller must hold mutex_. The key gets an entry even if the list is empty, so a chord whose
// file lists no shapes answers with an empty list rather than nothing.
void VELKChordShapeCache::mergeLocked(const std::string& key, const VELKShapeList& shapes) {
    VELKShapeList& entry = cache_[key];
    std::unordered_set<uint64_t> hashes;
    for (const VELKChordShapePtr& shape : entry) hashes.insert(shape->hash());
    for (const VELKChordShapePtr& shape : shapes) {
        // Null shapes are skipped. A hash that is already present, from the entry or from earlier
        // in this list, drops the newcomer. Badness is not part of the hash, so the shape stored
        // first keeps its own score.
        if (shape && hashes.insert(shape->hash()).second) entry.push_back(shape);
    }
    // Shapes of equal badness keep their order of arrival. If an entry holds two file shapes with
    // badness 0 and shapes with 7 and 3 are added, the result is the two in file order, then 3,
    // then 7.
    std::stable_sort(entry.begin(), entry.end(),
                     [](const VELKChordShapePtr& a, const VELKChordShapePtr& b) { return a->compare(*b) < 0; });
}

void VELKChordShapeCache::addShapes(const VELKShapeList& shapes, const VChord& chord,
                                    const VStringedInstrumentTuning& tuning) {
    // The key depends only on the arguments, so it is built before the lock is taken.
    const std::string key = keyForChord(chord, tuning);
    std::lock_guard lock(mutex_);
    auto existing = cache_.find(key);
    // The call is refused only if the entry would end up empty, which would make later lookups
    // return an empty list instead of nothing. Adding no shapes to an entry that already has some
    // passes through and leaves its contents as they are.
    const bool empty = (existing == cache_.end() || existing->second.empty()) &&
                       std::none_of(shapes.begin(), shapes.end(), [](const VELKChordShapePtr& s) { return s != nullptr; });
    if (empty) {
        logUnexpected("Trying to Add 0 shapes for key " + key);
        return;
    }
    mergeLocked(key, shapes);
}

// Takes no lock, so it can be called while mutex_ is held. The lowest score in the table is 1, so
// 0 always means not registered.
uint64_t VELKChordShapeCache::registeredStandardScore(const VELKChordShape& shape) {
    const auto& scores = standardScores();
    auto it = scores.find(indicatorKey(shape));
    // The open-position 002220 scores 1 + 0 = 1. The same fingering moved to base fret 5 finds the
    // movable entry, 1 + 3, and scores 4 + 5 = 9, so positions higher up the neck rank lower.
    return it == scores.end() ? 0 : it->second + shape.baseFret();
}

// Regroups the flat map by note string. The ordered maps make the output sorted by note string and
// then by chord name, so equal contents give equal output.
nlohmann::json VELKChordShapeCache::serializationArray() const {
    std::lock_guard lock(mutex_);
    std::map<std::string, nlohmann::json> tunings;
    for (const auto& [key, shapes] : cache_) {
        auto elements = elementsFromKey(key);
        nlohmann::json& tuning = tunings[elements["asciiNoteString"]];
        // Looking up a new note string creates a null value, which marks the first chord of that
        // tuning.
        if (tuning.is_null())
            tuning = {{kAsciiNoteStringKey, elements["asciiNoteString"]}, {kChordsKey, nlohmann::json::array()}};
        nlohmann::json serialized = nlohmann::json::array();
        for (const VELKChordShapePtr& shape : shapes) serialized.push_back(shape->serializationDictionary());
        // The name comes from the key, so it can differ from the spelling in the file it was
        // loaded from. Badness is not written: shapes read back have 0 unless they are loaded with
        // computeScore.
        tuning[kChordsKey].push_back({{kNameKey, elements["name"]}, {kShapesKey, serialized}});
    }
    nlohmann::json result = nlohmann::json::array();
    // The grouped map is not used again, so its dictionaries are moved out instead of copied.
    for (auto& [noteString, tuning] : tunings) result.push_back(std::move(tuning));
    return result;
}

// Lists returned earlier stay valid because they share ownership of their shapes. Curated shapes
// and those stored by callers are dropped too and do not return on a miss; the curated ones need
// another call to loadCuratedShapes.
void VELKChordShapeCache::clearCache() {
    std::lock_guard lock(mutex_);
    cache_.clear();
    // This has to be cleared together with the map, or the next miss would treat the tuning's file
    // as already read and find nothing. The load count is kept and goes on rising.
    loadedNoteStrings_.clear();
}

int VELKChordShapeCache::fileLoadCount() const {
    std::lock_guard lock(mutex_);
    return fileLoadCount_;
}

} // namespace orvo
