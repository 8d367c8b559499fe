// The isolation settings value and its JSON file: the exact keys and types,
// a round trip through the controller's single precision, and hostile files
// that must not reach the isolator.
#include "playback/isolation/KeldraSettings.h"
#include "playback/isolation/KeldraSettingsController.h"

#include "platform/foundation/Json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

using namespace orvo;

namespace {

// The conversion copies exactly the characters of the string with no terminating zero, so the
// "empty" entry below reaches the decoder as a vector of length 0.
std::vector<uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

} // namespace

TEST(KeldraSettings, EncodesTheSixKeysWithTheirJSONTypes) {
    // All four numbers are exact in binary, so the plain equality checks below need no tolerance.
    const KeldraSettings value(false, true, -0.25, 1.0, 200.0, 8000.0);
    const auto data = value.JSONData();
    ASSERT_TRUE(data);
    const std::string text(data->begin(), data->end());
    EXPECT_EQ(text.find('\n'), std::string::npos) << "compact output";
    const auto json = parseJSON(*data);
    ASSERT_TRUE(json && json->is_object());
    std::set<std::string> keys;
    // Collecting the keys in a set makes the comparison independent of their order in the file,
    // while a missing, renamed or additional key still fails it.
    for (const auto& [key, item] : json->items()) keys.insert(key);
    EXPECT_EQ(keys, (std::set<std::string>{"bypass", "mute", "pan", "width", "startFrequency", "endFrequency"}));
    EXPECT_TRUE((*json)["bypass"].is_boolean());
    EXPECT_EQ((*json)["bypass"], false);
    EXPECT_EQ((*json)["mute"], true);
    EXPECT_EQ((*json)["pan"].get<double>(), -0.25);
    EXPECT_EQ((*json)["width"].get<double>(), 1.0);
    EXPECT_EQ((*json)["startFrequency"].get<double>(), 200.0);
    EXPECT_EQ((*json)["endFrequency"].get<double>(), 8000.0);
}

TEST(KeldraSettings, RoundTripOfSinglePrecisionValuesIsExact) {
    // As the controller makes them: floats widened to double.
    const float pan = 0.3f, width = 0.1f, start = 123.45f, end = 9876.5f;
    // The floats widen to double here without rounding. 0.1f becomes slightly more than 0.1, so
    // the width still lies on the accepted side of 0.1 when it is decoded.
    const KeldraSettings value(true, false, pan, width, start, end);
    const auto data = value.JSONData();
    ASSERT_TRUE(data);
    // Seventeen significant digits are needed here: a file that held just 0.1 would decode to a
    // different double and break the equality with the original value below.
    EXPECT_NE(std::string(data->begin(), data->end()).find("0.10000000149011612"), std::string::npos)
        << "the widened width travels at full precision";
    Error error;
    const auto decoded = KeldraSettings::fromJSONData(*data, &error);
    ASSERT_TRUE(decoded) << error.description();
    EXPECT_EQ(*decoded, value);
    // Narrowing must give back the very float that went in, because the isolator is compared in
    // single precision. This holds only if the text lost none of the widened digits.
    EXPECT_EQ(static_cast<float>(decoded->pan), pan);
    EXPECT_EQ(static_cast<float>(decoded->width), width);
    EXPECT_EQ(static_cast<float>(decoded->startFrequency), start);
    EXPECT_EQ(static_cast<float>(decoded->endFrequency), end);
}

TEST(KeldraSettings, DecodesTheEdgesOfTheRangesAndIgnoresOtherKeys) {
    // Whole numbers such as -1 and 20000 are accepted where the encoder deals in doubles, and an
    // unknown key does not make the file invalid. The start frequency of 0.5 shows that it needs
    // only to be above zero, not audible.
    const auto decoded = KeldraSettings::fromJSONData(
        bytes(R"({"bypass":true,"mute":false,"pan":-1,"width":0.1,"startFrequency":0.5,"endFrequency":20000,"extra":"x"})"));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, KeldraSettings(true, false, -1.0, 0.1, 0.5, 20000.0));
    // The opposite ends: pan 1 and width 2 are still inside their ranges, and a band only half a
    // hertz wide is enough, since start has only to lie below end.
    EXPECT_TRUE(KeldraSettings::fromJSONData(
        bytes(R"({"bypass":false,"mute":true,"pan":1,"width":2,"startFrequency":20,"endFrequency":20.5})")));
}

TEST(KeldraSettings, RefusesToEncodeNumbersJSONCannotHold) {
    Error error;
    // JSON has no notation for NaN or infinity, so encoding must give nothing instead of a file
    // that could not be read back. The second call below leaves out the error argument, which is
    // optional.
    EXPECT_FALSE(KeldraSettings(false, false, NAN, 1, 200, 8000).JSONData(&error));
    EXPECT_EQ(error.domain, kKeldraSettingsErrorDomain);
    EXPECT_EQ(error.code, kKeldraSettingsWriteError);
    EXPECT_FALSE(KeldraSettings(false, false, 0, 1, 200, INFINITY).JSONData());
}

// Files that must not decode: each gives nothing and a plain-words error.
struct HostileFile {
    // Shown through SCOPED_TRACE, so that a failure inside the loops names the entry it came from.
    const char* name;
    const char* text;
    // The expected code tells at which stage the file is refused: as JSON with an object on top,
    // by the presence and type of its keys, or by the ranges of its numbers.
    long code;
};

// Both hostile-file tests run over this table, so a new entry is checked against the decoder and
// the controller alike. Two limits are easy to confuse: 1e999 overflows a double and counts as
// unreadable JSON, while 1e39 is a valid double but exceeds the largest float, about 3.4e38, and
// so is out of range. In the last entry start is below end as doubles, but floats near 1000 are
// about 0.00006 apart, so both round to 1000 and the band would be empty.
const HostileFile kHostileFiles[] = {
    {"empty", "", kKeldraSettingsNotJSONError},
    {"not JSON", "bypass=true", kKeldraSettingsNotJSONError},
    {"NaN literal", R"({"bypass":false,"mute":false,"pan":NaN,"width":1,"startFrequency":200,"endFrequency":8000})",
     kKeldraSettingsNotJSONError},
    {"top level array", "[false,false,0,1,200,8000]", kKeldraSettingsNotJSONError},
    {"top level number", "1", kKeldraSettingsNotJSONError},
    {"missing endFrequency", R"({"bypass":false,"mute":true,"pan":0.5,"width":1,"startFrequency":200})",
     kKeldraSettingsMissingKeyError},
    {"pan as string", R"({"bypass":false,"mute":false,"pan":"0","width":1,"startFrequency":200,"endFrequency":8000})",
     kKeldraSettingsMissingKeyError},
    {"bypass as 1", R"({"bypass":1,"mute":false,"pan":0,"width":1,"startFrequency":200,"endFrequency":8000})",
     kKeldraSettingsMissingKeyError},
    {"mute null", R"({"bypass":false,"mute":null,"pan":0,"width":1,"startFrequency":200,"endFrequency":8000})",
     kKeldraSettingsMissingKeyError},
    {"width as object", R"({"bypass":false,"mute":false,"pan":0,"width":{},"startFrequency":200,"endFrequency":8000})",
     kKeldraSettingsMissingKeyError},
    {"number beyond double", R"({"bypass":false,"mute":false,"pan":0,"width":1,"startFrequency":200,"endFrequency":1e999})",
     kKeldraSettingsNotJSONError},
    {"beyond single precision", R"({"bypass":false,"mute":false,"pan":0,"width":1,"startFrequency":200,"endFrequency":1e39})",
     kKeldraSettingsOutOfRangeError},
    {"pan beyond right", R"({"bypass":false,"mute":false,"pan":1.5,"width":1,"startFrequency":200,"endFrequency":8000})",
     kKeldraSettingsOutOfRangeError},
    {"pan beyond left", R"({"bypass":false,"mute":false,"pan":-1.001,"width":1,"startFrequency":200,"endFrequency":8000})",
     kKeldraSettingsOutOfRangeError},
    {"width 0", R"({"bypass":false,"mute":false,"pan":0,"width":0,"startFrequency":200,"endFrequency":8000})",
     kKeldraSettingsOutOfRangeError},
    {"width below range", R"({"bypass":false,"mute":false,"pan":0,"width":0.05,"startFrequency":200,"endFrequency":8000})",
     kKeldraSettingsOutOfRangeError},
    {"width above range", R"({"bypass":false,"mute":false,"pan":0,"width":2.5,"startFrequency":200,"endFrequency":8000})",
     kKeldraSettingsOutOfRangeError},
    {"start 0", R"({"bypass":false,"mute":false,"pan":0,"width":1,"startFrequency":0,"endFrequency":8000})",
     kKeldraSettingsOutOfRangeError},
    {"start negative", R"({"bypass":false,"mute":false,"pan":0,"width":1,"startFrequency":-20,"endFrequency":8000})",
     kKeldraSettingsOutOfRangeError},
    {"start equals end", R"({"bypass":false,"mute":false,"pan":0,"width":1,"startFrequency":500,"endFrequency":500})",
     kKeldraSettingsOutOfRangeError},
    {"start above end", R"({"bypass":false,"mute":false,"pan":0,"width":1,"startFrequency":8000,"endFrequency":200})",
     kKeldraSettingsOutOfRangeError},
    {"start equals end in single precision",
     R"({"bypass":false,"mute":false,"pan":0,"width":1,"startFrequency":1000.00001,"endFrequency":1000.00002})",
     kKeldraSettingsOutOfRangeError},
};

TEST(KeldraSettings, HostileFilesDoNotDecode) {
    for (const auto& file : kHostileFiles) {
        SCOPED_TRACE(file.name);
        // A new error for each file keeps the domain, code and texts of the previous entry from
        // satisfying the checks of this one.
        Error error;
        EXPECT_FALSE(KeldraSettings::fromJSONData(bytes(file.text), &error));
        EXPECT_EQ(error.domain, kKeldraSettingsErrorDomain);
        EXPECT_EQ(error.code, file.code);
        // The description is the same for every kind of refusal; callers that need the cause have
        // to look at the code.
        EXPECT_EQ(error.localizedDescription, "The isolation settings could not be read.");
        EXPECT_FALSE(error.recoverySuggestion.empty());
    }
}

TEST(KeldraSettings, HostileFilesLeaveTheControllerAndItsIsolatorUnchanged) {
    // The test keeps the raw handle so that it can query the isolator directly, and it has to
    // destroy the handle itself. The inner block ends the controller's scope before that happens.
    KeldraRef keldra = KeldraCreate(44100, 2, 8192);
    {
        auto controller = KeldraSettingsController::initWithKeldra(keldra, std::make_shared<reactive::TestScheduler>());
        // A valid file sets a known state first. Its pan, width and frequencies occur in no
        // hostile entry, so even a partly applied file would change at least one value compared
        // below.
        ASSERT_TRUE(controller->loadSettingsFromJSONData(bytes(
            R"({"bypass":false,"mute":true,"pan":-0.25,"width":0.5,"startFrequency":300,"endFrequency":3000})")));
        // Taken once and not refreshed in the loop, so damage done by one file also shows up in
        // the entries after it.
        const KeldraSettings before = controller->settings();
        for (const auto& file : kHostileFiles) {
            SCOPED_TRACE(file.name);
            Error error;
            EXPECT_FALSE(controller->loadSettingsFromJSONData(bytes(file.text), &error));
            EXPECT_EQ(error.code, file.code);
            EXPECT_EQ(controller->settings(), before);
            // The controller's own value could be intact while the isolator had already been
            // changed, so each parameter is read back from the isolator too. All the expected
            // numbers are exact as floats, which allows plain equality.
            EXPECT_EQ(KeldraGetBypass(keldra), 0);
            EXPECT_EQ(KeldraGetMute(keldra), 1);
            EXPECT_EQ(KeldraPan(keldra), -0.25f);
            EXPECT_EQ(KeldraPanWidth(keldra), 0.5f);
            EXPECT_EQ(KeldraGetStartFrequencyHz(keldra), 300.0f);
            EXPECT_EQ(KeldraGetEndFrequencyHz(keldra), 3000.0f);
        }
    }
    KeldraDestroy(keldra);
}
