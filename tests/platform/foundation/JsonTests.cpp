/*
 * Parses JSON text, writes it back compactly and checks how bad input is reported. parseJSON gives
 * an empty result and fills the Error on failure, and dumpJSON output must parse to an equal
 * value.
 */
#include "platform/foundation/Json.h"

#include <gtest/gtest.h>

using namespace orvo;

TEST(Json, ParsesAndDumpsCompactly) {
    Error error;
    auto v = parseJSON(R"({"tempo": 120.5, "bars": [1, 2, 3], "name": "Gr\u00fc\u00dfe", "on": true})", &error);
    ASSERT_TRUE(v) << error.description();
    EXPECT_DOUBLE_EQ((*v)["tempo"].get<double>(), 120.5);
    EXPECT_EQ((*v)["bars"].size(), 3u);
    // Keys come out in sorted order, not in the order of the input, and the escaped letters are
    // written as plain UTF-8.
    EXPECT_EQ(dumpJSON(*v), R"({"bars":[1,2,3],"name":"Grüße","on":true,"tempo":120.5})");
    auto again = parseJSON(dumpJSONData(*v), &error);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *v);
}

TEST(Json, BadTextGivesAnErrorRecordWithOffset) {
    struct Case {
        const char* text;
        // Counted from 1 up to where parsing stopped: in {"a": 1,} the closing brace after the
        // comma is character 9.
        size_t offset;
    };
    const Case cases[] = {
        {"", 1},
        {"{", 2},
        {R"({"a": 1,})", 9},
        {R"({"a": tru})", 10},
        {"[1, 2] trailing", 10},
        {"\xFF\xFE", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Error error;
        EXPECT_FALSE(parseJSON(c.text, &error));
        EXPECT_EQ(error.domain, kJSONErrorDomain);
        EXPECT_EQ(error.code, kJSONReadCorruptError);
        EXPECT_EQ(error.userInfo["offset"], std::to_string(c.offset));
        EXPECT_NE(error.localizedDescription.find("isn't valid JSON"), std::string::npos);
    }
}

TEST(Json, DeepNestingIsRefusedAndInvalidUTF8IsReplacedOnDump) {
    Error error;
    EXPECT_FALSE(parseJSON(std::string(100000, '[') + std::string(100000, ']'), &error));
    EXPECT_NE(error.localizedDescription.find("nested too deeply"), std::string::npos);
    EXPECT_TRUE(parseJSON(std::string(100, '[') + std::string(100, ']'), &error));
    // The lone byte 0xFF becomes U+FFFD, the three bytes EF BF BD.
    EXPECT_EQ(dumpJSON(Json("a\xFF" "b")), "\"a\xEF\xBF\xBD" "b\"");
}
