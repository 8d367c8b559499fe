/*
 * Sends values and small object graphs through KeyedArchiver and KeyedUnarchiver, then inspects
 * the stored layout and gives the reader hand-built and damaged archives. Encoding gathers objects
 * in one $objects table, to which $top and the records refer by index; finishEncoding turns this
 * into bytes, which KeyedUnarchiver::create checks and opens. Objects are rebuilt by factories
 * registered under their class names, so registration has to come before any decoding. Bad values
 * inside an opened archive are collected in errors() and don't stop the decoding, so the tests
 * look at that list as well as at the results.
 */
#include "platform/foundation/KeyedArchiver.h"

// GCC 12 reports false "maybe uninitialized" warnings for nested std::variant initialisers.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

using namespace orvo;

namespace {

// Without the variable the path is relative to the current folder, so the fixtures are then found
// only when the tests start in the source root.
std::string fixturePath(const std::string& name) {
    const char* root = std::getenv("ORVO_SOURCE_DIR");
    return std::string(root ? root : ".") + "/tests/platform/foundation/fixtures/" + name;
}

// A file that can't be opened gives an empty vector, which KeyedUnarchiver::create refuses; a
// missing fixture thus shows up as a failed create.
std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A small archived class with a field of every kind and an optional link.
struct TestPoint : Coding {
    int64_t x = 0;
    double y = 0;
    std::string name;
    int64_t tag = 0;
    std::shared_ptr<TestPoint> next;
    std::string codingClassName() const override { return "TestPoint"; }
    // x is written inline in the record, while tag goes through the object table as a number of
    // its own, so both forms are covered. A null next writes no key at all. The keys must match
    // those in decode.
    void encodeWithCoder(Coder& coder) const override {
        coder.encodeInt64(x, "x");
        coder.encodeDouble(y, "y");
        coder.encodeString(name, "name");
        coder.encodeInt64Object(tag, "tag");
        if (next) coder.encodeObject(next, "next");
    }
    // Missing keys leave 0 or an empty string. tag is read with the plain integer call although it
    // was written as an object, because the reader accepts either form.
    static CodingPtr decode(Coder& coder) {
        auto p = std::make_shared<TestPoint>();
        p->x = coder.decodeInt64("x");
        p->y = coder.decodeDouble("y");
        p->name = coder.decodeString("name").value_or("");
        p->tag = coder.decodeInt64("tag");
        // The class list applies to this link alone, whatever list the caller used for the outer
        // object. A missing, refused or failed link gives a null next and the point itself is
        // still returned.
        p->next = std::dynamic_pointer_cast<TestPoint>(coder.decodeObject("next", {"TestPoint"}));
        return p;
    }
};

// Derived class: its record names both classes in "$classes".
struct TestLabel : TestPoint {
    std::string codingClassName() const override { return "TestLabel"; }
    // Goes from the class itself up to the root. Because "TestPoint" is listed, a caller that
    // allows only TestPoint also accepts a label.
    std::vector<std::string> codingClassHierarchy() const override { return {"TestLabel", "TestPoint", "NSObject"}; }
};

struct Registration {
    Registration() {
        registerCodingClass("TestPoint", &TestPoint::decode);
        // TestPoint::decode creates a plain TestPoint, so its fields are copied into the base part
        // of a new label. Returning the decoded point directly would lose the derived type, and
        // the casts to TestLabel in the tests would give null.
        registerCodingClass("TestLabel", [](Coder& c) -> CodingPtr {
            auto p = std::dynamic_pointer_cast<TestPoint>(TestPoint::decode(c));
            auto l = std::make_shared<TestLabel>();
            static_cast<TestPoint&>(*l) = *p;
            return l;
        });
        // These last two factories stand for the ways a factory can fail, by throwing or by
        // returning null. The reader has to turn both into an error record.
        registerCodingClass("TestThrowing", [](Coder&) -> CodingPtr { throw std::runtime_error("boom"); });
        registerCodingClass("TestRejecting", [](Coder& c) -> CodingPtr {
            if (!c.containsValueForKey("required")) return nullptr;
            return std::make_shared<TestPoint>();
        });
    }
};
// Constructed during static initialisation, so the factories are known before the first test body
// runs.
const Registration registration;

// The other numbers follow from x: point(3, "shared") has y 1.5 and tag 30. The tests below rely
// on these values.
std::shared_ptr<TestPoint> point(int64_t x, std::string name) {
    auto p = std::make_shared<TestPoint>();
    p->x = x;
    p->y = x * 0.5;
    p->name = std::move(name);
    p->tag = x * 10;
    return p;
}

// Writes a hand-built archive to binary and opens it, so such archives pass through the same
// reader as real ones. The checks in here don't end the calling test, so callers assert that the
// result is not null.
std::unique_ptr<KeyedUnarchiver> unarchive(const PlistValue& archive) {
    auto bytes = writePropertyList(archive, PlistFormat::Binary, nullptr);
    EXPECT_TRUE(bytes);
    Error error;
    auto u = KeyedUnarchiver::create(*bytes, &error);
    EXPECT_TRUE(u) << error.description();
    return u;
}

} // namespace

TEST(KeyedArchiver, TopLevelKeysRoundTripEveryKind) {
    KeyedArchiver archiver;
    // Encoded under "point", in the array and in the dictionary, so the decoded pointers can be
    // compared to show that it stays one object.
    auto shared = point(3, "shared");
    archiver.encodeString("c3f1d2", "songUUID");
    archiver.encodeObject(shared, "point");
    archiver.encodeObject(nullptr, "nothing");
    archiver.encodeData({1, 2, 3, 0, 255}, "bytes");
    archiver.encodeBool(true, "flag");
    archiver.encodeInt32(-7, "int32");
    archiver.encodeInt64(-9'000'000'000LL, "int64");
    // The largest unsigned value doesn't fit a signed 64-bit integer, so it fails if the number
    // passes through one on the way.
    archiver.encodeUInt64(UINT64_MAX, "uint64");
    archiver.encodeFloat(0.1f, "float");
    archiver.encodeDouble(0.1, "double");
    archiver.encodeDoubleObject(0.25, "zoomLevel");
    archiver.encodeBoolObject(true, "effectsVisible");
    archiver.encodeInt64Object(-5, "currentFrame");
    archiver.encodeUInt64Object(UINT64_MAX - 1, "loopRange.length");
    archiver.encodeObjectArray({shared, point(4, "four"), nullptr}, "points");
    archiver.encodeStringArray({"a", "b", "a"}, "strings");
    archiver.encodeObjectDictionary({{"1:x:2:0.5", shared}, {"k", point(5, "five")}}, "shapes");
    archiver.encodePropertyList(PlistValue::Array{0, 44100, 88200}, "genericMarkers");
    Error error;
    auto bytes = archiver.finishEncoding(&error);
    ASSERT_TRUE(bytes) << error.description();
    EXPECT_TRUE(archiver.errors().empty());

    auto u = KeyedUnarchiver::create(*bytes, &error);
    ASSERT_TRUE(u) << error.description();
    EXPECT_EQ(u->decodeString("songUUID"), "c3f1d2");
    auto p = std::dynamic_pointer_cast<TestPoint>(u->decodeObject("point"));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->x, 3);
    EXPECT_DOUBLE_EQ(p->y, 1.5);
    EXPECT_EQ(p->name, "shared");
    EXPECT_EQ(p->tag, 30);
    // A null object reads like a missing key, and asking for it is no error.
    EXPECT_FALSE(u->containsValueForKey("nothing"));
    EXPECT_EQ(u->decodeObject("nothing"), nullptr);
    EXPECT_EQ(u->decodeData("bytes"), (std::vector<uint8_t>{1, 2, 3, 0, 255}));
    EXPECT_TRUE(u->decodeBool("flag"));
    EXPECT_EQ(u->decodeInt32("int32"), -7);
    EXPECT_EQ(u->decodeInt64("int64"), -9'000'000'000LL);
    EXPECT_EQ(u->decodeUInt64("uint64"), UINT64_MAX);
    // Compared exactly, without a tolerance: 0.1f and 0.1 are different numbers, and each must
    // come back as the value that was stored.
    EXPECT_EQ(u->decodeFloat("float"), 0.1f);
    EXPECT_EQ(u->decodeDouble("double"), 0.1);
    EXPECT_EQ(u->decodeDouble("zoomLevel"), 0.25);
    EXPECT_TRUE(u->decodeBool("effectsVisible"));
    EXPECT_EQ(u->decodeInt64("currentFrame"), -5);
    EXPECT_EQ(u->decodeUInt64("loopRange.length"), UINT64_MAX - 1);
    auto points = u->decodeObjectArray("points", {"TestPoint"});
    ASSERT_EQ(points.size(), 2u); // the null element is left out
    EXPECT_EQ(points[0], p);      // same object as "point": decoded once
    EXPECT_EQ(u->decodeStringArray("strings"), (std::vector<std::string>{"a", "b", "a"}));
    auto shapes = u->decodeObjectDictionary("shapes");
    ASSERT_EQ(shapes.size(), 2u);
    EXPECT_EQ(shapes["1:x:2:0.5"], p);
    EXPECT_EQ(std::dynamic_pointer_cast<TestPoint>(shapes["k"])->name, "five");
    EXPECT_EQ(u->decodePropertyList("genericMarkers"), PlistValue(PlistValue::Array{0, 44100, 88200}));
    // Missing keys: 0 / false / empty, no error.
    EXPECT_FALSE(u->containsValueForKey("absent"));
    EXPECT_EQ(u->decodeInt64("absent"), 0);
    EXPECT_FALSE(u->decodeString("absent"));
    EXPECT_TRUE(u->errors().empty()) << u->error()->description();
}

TEST(KeyedArchiver, LayoutUniquesObjectsStringsNumbersAndClasses) {
    KeyedArchiver archiver;
    auto shared = point(1, "same");
    archiver.encodeObject(shared, "a");
    archiver.encodeObject(shared, "b");
    archiver.encodeObjectArray({shared, point(2, "same")}, "list");
    archiver.encodeString("same", "s");
    archiver.encodeInt64Object(10, "n1"); // equal to shared->tag
    const PlistValue archive = archiver.archiveValue();

    EXPECT_EQ(*archive.find("$archiver")->string(), "NSKeyedArchiver");
    EXPECT_EQ(archive.find("$version")->int64Value(), 100000);
    const auto& objects = *archive.find("$objects")->array();
    EXPECT_EQ(*objects[0].string(), "$null");
    const PlistValue& top = *archive.find("$top");
    EXPECT_EQ(top.find("a")->uid(), top.find("b")->uid());
    int strings = 0, pointClasses = 0, numbers = 0;
    for (const auto& o : objects) {
        // "same" is the name of two points and also a top-level string, yet the table must hold it
        // once.
        if (o.string() && *o.string() == "same") ++strings;
        // The shared point's tag is 1 * 10 = 10 and "n1" is 10 as well, so one entry serves both.
        // The second point's tag is 20 and doesn't count.
        if (o.isNumber() && o.int64Value() == 10) ++numbers;
        if (const PlistValue* n = o.find("$classname"); n && *n->string() == "TestPoint") {
            ++pointClasses;
            // TestPoint doesn't override its hierarchy, so the record lists the class followed by
            // NSObject.
            EXPECT_EQ(*o.find("$classes"), PlistValue(PlistValue::Array{"TestPoint", "NSObject"}));
        }
    }
    EXPECT_EQ(strings, 1);
    EXPECT_EQ(pointClasses, 1);
    EXPECT_EQ(numbers, 1);
    // Two distinct points plus "$null", class records, strings, numbers, the array:
    // the shared point's record is stored once.
    int pointRecords = 0;
    // Array records also have a "$class", so "x" is needed to pick out the points.
    for (const auto& o : objects)
        if (o.find("$class") && o.find("x")) ++pointRecords;
    EXPECT_EQ(pointRecords, 2);
    // A UID is an index into $objects, so the array's record can be fetched directly.
    const PlistValue& list = objects[top.find("list")->uid()->value];
    // The array holds a reference to the same record as "a", not a nested copy.
    EXPECT_EQ((*list.find("NS.objects")->array())[0].uid(), top.find("a")->uid());
}

TEST(KeyedArchiver, RootObjectModeAndAllowedClasses) {
    auto label = std::make_shared<TestLabel>();
    label->name = "verse";
    label->next = point(9, "child");
    Error error;
    auto bytes = KeyedArchiver::archivedDataWithRootObject(label, &error);
    ASSERT_TRUE(bytes) << error.description();
    auto u = KeyedUnarchiver::create(*bytes);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->allKeys(), std::vector<std::string>{"root"});

    // Allowed as itself or through a superclass in "$classes".
    for (const char* allowed : {"TestLabel", "TestPoint"}) {
        // With only "TestLabel" allowed, the child, a plain TestPoint, still decodes:
        // TestPoint::decode passes its own class list for next. The cast shows that allowing the
        // superclass doesn't turn the label into a plain point.
        auto root = std::dynamic_pointer_cast<TestLabel>(KeyedUnarchiver::unarchivedObjectOfClasses(*bytes, {allowed}, &error));
        ASSERT_TRUE(root) << allowed;
        EXPECT_EQ(root->name, "verse");
        ASSERT_TRUE(root->next);
        EXPECT_EQ(root->next->name, "child");
    }
    // Cleared so that the domain checked below can only come from this refusal.
    error = {};
    EXPECT_FALSE(KeyedUnarchiver::unarchivedObjectOfClasses(*bytes, {"OrvoDocumentMetadata"}, &error));
    EXPECT_EQ(error.domain, kKeyedArchiveErrorDomain);

    // A top-level archive has no root.
    KeyedArchiver plain;
    plain.encodeInt64(1, "x");
    EXPECT_FALSE(KeyedUnarchiver::unarchivedObjectOfClasses(*plain.finishEncoding(), {}, &error));
    // Root mode looks for the key "root", as allKeys showed above. This archive has only "x", so
    // the value is reported as not found and not as corrupt.
    EXPECT_EQ(error.code, kCoderValueNotFoundError);
}

TEST(KeyedArchiver, NumbersDecodeAcrossKindsInlineOrByReference) {
    KeyedArchiver archiver;
    archiver.encodeDouble(3.75, "double");
    archiver.encodeDoubleObject(-2.5, "doubleObject");
    archiver.encodeBool(true, "bool");
    archiver.encodeInt64Object(0, "zero");
    archiver.encodeInt64(5'000'000'000LL, "big");
    archiver.encodeDouble(1e300, "huge");
    auto u = KeyedUnarchiver::create(*archiver.finishEncoding());
    ASSERT_TRUE(u);
    // Fractions are cut off towards zero: 3.75 gives 3, and -2.5 gives -2 in the next line.
    EXPECT_EQ(u->decodeInt64("double"), 3);
    EXPECT_EQ(u->decodeInt32("doubleObject"), -2);
    EXPECT_TRUE(u->decodeBool("double"));
    EXPECT_EQ(u->decodeInt64("bool"), 1);
    EXPECT_DOUBLE_EQ(u->decodeDouble("bool"), 1.0);
    // The number is present and equal to 0; false here is its value, not the result for a missing
    // key.
    EXPECT_FALSE(u->decodeBool("zero"));
    EXPECT_DOUBLE_EQ(u->decodeDouble("big"), 5e9);
    // 1e300 is beyond the 64-bit range and is held at the largest integer, while as a float it
    // becomes infinite. Neither counts as an error.
    EXPECT_EQ(u->decodeInt64("huge"), INT64_MAX);
    EXPECT_TRUE(std::isinf(u->decodeFloat("huge")));
    EXPECT_TRUE(u->errors().empty());
    // Too large for 32 bits: recorded.
    u->decodeInt32("big");
    // 5,000,000,000 is above the 32-bit maximum of 2,147,483,647. Unlike the 64-bit case this adds
    // an error, and it must be the only one so far.
    ASSERT_EQ(u->errors().size(), 1u);
    EXPECT_EQ(u->errors()[0].userInfo.at("key"), "big");
}

TEST(KeyedArchiver, ReadsArchiveWrittenByPlistlib) {
    Error error;
    auto u = KeyedUnarchiver::create(readFile(fixturePath("archive_top.bplist")), &error);
    ASSERT_TRUE(u) << error.description();
    auto p = u->decodeObjectOfClass<TestPoint>("point");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->x, 7);
    EXPECT_DOUBLE_EQ(p->y, 1.5);
    EXPECT_EQ(p->name, "origin");
    EXPECT_EQ(p->tag, 300);
    auto points = u->decodeObjectArray("points");
    ASSERT_EQ(points.size(), 2u);
    // Both elements and the dictionary's value refer to the record under "point". Comparing
    // pointers shows that a foreign archive is also decoded to one shared object.
    EXPECT_EQ(points[0], p);
    EXPECT_EQ(points[1], p);
    EXPECT_EQ(u->decodeObjectDictionary("byName")["a"], p);
    EXPECT_EQ(u->decodeData("bytes"), (std::vector<uint8_t>{0, 1, 2, 255}));
    EXPECT_EQ(u->decodeData("mutableBytes"), (std::vector<uint8_t>{'a', 'b', 'c'}));
    EXPECT_TRUE(u->decodeBool("flagObject"));
    EXPECT_EQ(u->decodeInt32("inlineInt"), 12);
    EXPECT_DOUBLE_EQ(u->decodeDouble("inlineReal"), 2.75);
    EXPECT_TRUE(u->decodeBool("inlineBool"));
    EXPECT_EQ(u->decodeString("title"), "origin");
    EXPECT_EQ(u->decodePropertyList("markers"), PlistValue(PlistValue::Array{300, 44100}));
    EXPECT_FALSE(u->containsValueForKey("nothing"));
    EXPECT_TRUE(u->errors().empty()) << u->error()->description();

    auto root = KeyedUnarchiver::unarchivedObjectOfClasses(readFile(fixturePath("archive_root.bplist")), {"TestPoint"}, &error);
    ASSERT_TRUE(root) << error.description();
    EXPECT_EQ(std::dynamic_pointer_cast<TestPoint>(root)->name, "origin");
}

TEST(KeyedArchiver, PlistlibReadsWhatWeWrite) {
    // Python is an optional tool here, so its absence skips the test instead of failing it.
    if (std::system("python3 -c 'import plistlib' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 not available";
    KeyedArchiver archiver;
    // The numbers expected in the script's output follow from this call: x 2, y 1.0 and tag 20.
    auto shared = point(2, "p");
    archiver.encodeObject(shared, "point");
    archiver.encodeObjectArray({shared, shared}, "points");
    archiver.encodeObjectDictionary({{"key", shared}}, "dict");
    archiver.encodeString("text \xE2\x99\xAB", "string");
    archiver.encodeData(std::vector<uint8_t>(1000, 7), "data");
    archiver.encodeDoubleObject(0.5, "zoomLevel");
    archiver.encodeInt64(-3, "inline");
    archiver.encodeObject(nullptr, "nothing");
    auto bytes = archiver.finishEncoding();
    ASSERT_TRUE(bytes);
    // The process number keeps test processes that run at the same time from using the same file.
    const auto path = std::filesystem::temp_directory_path() / ("orvo-archive-" + std::to_string(::getpid()) + ".bplist");
    { std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), bytes->size()); }
    // The stream that wrote the file was a temporary, so its data is flushed and the file closed
    // before Python opens it.
    const std::string command = "python3 " + fixturePath("check_archive.py") + " " + path.string();
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::string out;
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    // The output has been read to its end first; a child process with a full pipe would otherwise
    // block while this call waits for it. A status other than 0 fails the test and shows that
    // output.
    const int status = ::pclose(pipe);
    std::filesystem::remove(path);
    ASSERT_EQ(status, 0) << out;
    // Spot checks of plistlib's view (JSON with sorted keys).
    for (const char* expected : {
             R"("point": {"$classes": ["TestPoint", "NSObject"], "$classname": "TestPoint", "name": "p", "tag": 20, "x": 2, "y": 1.0})",
             R"("$classname": "NSArray")", R"("$classname": "NSDictionary")", R"("entries": {"key": {)",
             R"("string": "text \u266b")", R"("length": 1000)", R"("zoomLevel": 0.5)", R"("inline": -3)",
             R"("nothing": null)"}) {
        // These are plain substring matches, so the spacing and number format of the script's JSON
        // matter.
        EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;
    }
}

TEST(KeyedArchiver, CreateRefusesWhatIsNotAKeyedArchive) {
    // The cases get closer to a real archive step by step: no bytes, bytes that are no property
    // list, a property list without the archive keys, the right keys with another archiver's name,
    // and the right name with a string in place of the $objects array.
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
        {"empty", {}},
        {"text", {'n', 'o', 'p', 'e'}},
        {"plain plist", *writePropertyList(PlistValue::Dictionary{{"a", 1}}, PlistFormat::Binary, nullptr)},
        {"other archiver",
         *writePropertyList(PlistValue::Dictionary{{"$archiver", "Other"},
                                                   {"$top", PlistValue::Dictionary{}},
                                                   {"$objects", PlistValue::Array{"$null"}}},
                            PlistFormat::Binary, nullptr)},
        {"objects not an array",
         *writePropertyList(PlistValue::Dictionary{{"$archiver", "NSKeyedArchiver"},
                                                   {"$top", PlistValue::Dictionary{}},
                                                   {"$objects", "x"}},
                            PlistFormat::Binary, nullptr)},
    };
    for (const auto& [name, bytes] : cases) {
        Error error;
        EXPECT_FALSE(KeyedUnarchiver::create(bytes, &error)) << name;
        EXPECT_EQ(error.domain, kKeyedArchiveErrorDomain) << name;
        EXPECT_EQ(error.code, kCoderReadCorruptError) << name;
    }
}

// Hostile archives: each bad value decodes as null / 0 with an error record
// naming its key, and the good key beside it still decodes.
TEST(KeyedArchiver, HostileValuesFailOneByOne) {
    using D = PlistValue::Dictionary;
    using A = PlistValue::Array;
    // The same shape as the class records that the archiver writes: the name, then the chain of
    // classes.
    const PlistValue pointClass = D{{"$classname", "TestPoint"}, {"$classes", A{"TestPoint", "NSObject"}}};
    // Wraps one bad value in an otherwise complete archive. The first extra record is what
    // PlistUID{4} means in the cases below, and the second is PlistUID{5}; another fixed object in
    // front of them would shift all of these numbers.
    auto archiveWith = [&](D top, A extra) {
        // Objects: 0 "$null", 1 good point, 2 its class, 3 "ok", then extra from 4.
        A objects{"$null", D{{"$class", PlistUID{2}}, {"x", 1}, {"name", PlistUID{3}}}, pointClass, "ok"};
        objects.insert(objects.end(), extra.begin(), extra.end());
        top["good"] = PlistUID{1};
        return PlistValue(D{{"$archiver", "NSKeyedArchiver"}, {"$version", 100000}, {"$top", top}, {"$objects", objects}});
    };
    struct Case {
        const char* name;
        PlistValue archive;
        // True when the key "bad" gave the expected reduced result. That is mostly null or 0, but
        // a list with one bad element keeps the good one and has size 1.
        std::function<bool(KeyedUnarchiver&)> decodesAsNothing;
        bool errorNamesKey = true; // false where the problem is met inside the object's own keys
    };
    // The check shared by the cases where a plain object decode must give null.
    const auto object = [](KeyedUnarchiver& u) { return u.decodeObject("bad") == nullptr; };
    // Several cases reuse the fixed objects in the wrong role: UID 3 is the string "ok" where a
    // class record, number or data is expected, and UID 1 is the good point, which has no
    // NS.objects and can't serve as a dictionary key.
    std::vector<Case> cases = {
        {"UID out of range", archiveWith({{"bad", PlistUID{999}}}, {}), object},
        {"self reference",
         archiveWith({{"bad", PlistUID{4}}}, {D{{"$class", PlistUID{2}}, {"x", 2}, {"next", PlistUID{4}}}}),
         [](KeyedUnarchiver& u) {
             // The record at index 4 names itself as next. Decoding reaches it again while it is
             // still unfinished, so the inner link becomes null; the error belongs to "next",
             // which is why this case sets errorNamesKey to false.
             auto p = u.decodeObjectOfClass<TestPoint>("bad");
             return p && p->x == 2 && !p->next; // the cycle is cut, the object itself decodes
         },
         false},
        {"unknown class",
         archiveWith({{"bad", PlistUID{4}}},
                     {D{{"$class", PlistUID{5}}}, D{{"$classname", "NSImage"}, {"$classes", A{"NSImage", "NSObject"}}}}),
         object},
        {"disallowed class", archiveWith({{"bad", PlistUID{1}}}, {}),
         [](KeyedUnarchiver& u) { return u.decodeObject("bad", {"VChord"}) == nullptr; }},
        {"record without class", archiveWith({{"bad", PlistUID{4}}}, {D{{"x", 1}}}), object},
        {"class UID out of range", archiveWith({{"bad", PlistUID{4}}}, {D{{"$class", PlistUID{77}}}}), object},
        {"class record not a dictionary", archiveWith({{"bad", PlistUID{4}}}, {D{{"$class", PlistUID{3}}}}), object},
        {"string where object expected", archiveWith({{"bad", PlistUID{3}}}, {}), object},
        {"inline number where object expected", archiveWith({{"bad", 5}}, {}), object},
        {"factory throws",
         archiveWith({{"bad", PlistUID{4}}}, {D{{"$class", PlistUID{5}}}, D{{"$classname", "TestThrowing"}}}), object},
        {"factory rejects",
         archiveWith({{"bad", PlistUID{4}}}, {D{{"$class", PlistUID{5}}}, D{{"$classname", "TestRejecting"}}}), object},
        {"string where number expected", archiveWith({{"bad", PlistUID{3}}}, {}),
         [](KeyedUnarchiver& u) { return u.decodeInt64("bad") == 0 && u.decodeDouble("bad") == 0; }},
        {"number where string expected", archiveWith({{"bad", 4}}, {}),
         [](KeyedUnarchiver& u) { return !u.decodeString("bad"); }},
        {"string where data expected", archiveWith({{"bad", PlistUID{3}}}, {}),
         [](KeyedUnarchiver& u) { return !u.decodeData("bad"); }},
        {"array without NS.objects", archiveWith({{"bad", PlistUID{1}}}, {}),
         [](KeyedUnarchiver& u) { return u.decodeObjectArray("bad").empty(); }},
        {"array element out of range",
         archiveWith({{"bad", PlistUID{4}}}, {D{{"$class", PlistUID{2}}, {"NS.objects", A{PlistUID{1}, PlistUID{500}}}}}),
         [](KeyedUnarchiver& u) { return u.decodeObjectArray("bad").size() == 1; }},
        {"dictionary with fewer values than keys",
         archiveWith({{"bad", PlistUID{4}}},
                     {D{{"$class", PlistUID{2}}, {"NS.keys", A{PlistUID{3}, PlistUID{3}}}, {"NS.objects", A{PlistUID{1}}}}}),
         [](KeyedUnarchiver& u) { return u.decodeObjectDictionary("bad").size() == 1; }},
        {"dictionary key not a string",
         archiveWith({{"bad", PlistUID{4}}},
                     {D{{"$class", PlistUID{2}}, {"NS.keys", A{PlistUID{1}}}, {"NS.objects", A{PlistUID{1}}}}}),
         [](KeyedUnarchiver& u) { return u.decodeObjectDictionary("bad").empty(); }},
        {"property list through a cycle",
         archiveWith({{"bad", PlistUID{4}}}, {D{{"$class", PlistUID{2}}, {"NS.objects", A{PlistUID{4}}}}}),
         [](KeyedUnarchiver& u) { return u.decodePropertyList("bad").has_value(); }}, // cut at the depth limit
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new unarchiver for each case, so errors from one can't satisfy the checks of the next.
        auto u = unarchive(c.archive);
        ASSERT_TRUE(u);
        EXPECT_TRUE(c.decodesAsNothing(*u));
        // Demanded of the partial results too: dropping an element or cutting a link must leave a
        // record.
        ASSERT_FALSE(u->errors().empty());
        EXPECT_EQ(u->error()->domain, kKeyedArchiveErrorDomain);
        if (c.errorNamesKey) {
            EXPECT_EQ(u->error()->userInfo.at("key"), "bad");
        }
        auto good = u->decodeObjectOfClass<TestPoint>("good");
        ASSERT_TRUE(good);
        EXPECT_EQ(good->name, "ok");
    }
}

TEST(KeyedArchiver, DeepNestingAndSharedFanOutStayBounded) {
    using D = PlistValue::Dictionary;
    using A = PlistValue::Array;
    // 5000 points, each linking to the next: decoding stops at the depth limit.
    A objects{"$null", D{{"$classname", "TestPoint"}, {"$classes", A{"TestPoint", "NSObject"}}}};
    // This is 2, the index of the first point after "$null" and the class record.
    const uint64_t first = objects.size();
    // The point at index first + i links to the one after it. The last of the 5000 links to the
    // record added next, which ends the chain with no next of its own.
    for (uint64_t i = 0; i < 5000; ++i) objects.push_back(D{{"$class", PlistUID{1}}, {"x", 1}, {"next", PlistUID{first + i + 1}}});
    objects.push_back(D{{"$class", PlistUID{1}}, {"x", 2}});
    // 40 arrays, each holding the previous one twice: 2^40 paths.
    const uint64_t fan = objects.size();
    objects.push_back(D{{"$class", PlistUID{1}}, {"NS.objects", A{1}}});
    // The array at fan + i refers twice to fan + i - 1, so the number of paths doubles with each
    // level while the table grows by one record. Three levels already give 2 * 2 * 2 = 8 ways to
    // the innermost value.
    for (uint64_t i = 1; i <= 40; ++i)
        objects.push_back(D{{"$class", PlistUID{1}}, {"NS.objects", A{PlistUID{fan + i - 1}, PlistUID{fan + i - 1}}}});
    PlistValue archive = D{{"$archiver", "NSKeyedArchiver"},
                           {"$top", D{{"chain", PlistUID{first}}, {"fan", PlistUID{fan + 40}}}},
                           {"$objects", objects}};
    auto u = unarchive(archive);
    ASSERT_TRUE(u);
    auto head = u->decodeObjectOfClass<TestPoint>("chain");
    ASSERT_TRUE(head); // the outer objects decode; the chain is cut
    size_t length = 0;
    for (auto p = head; p; p = p->next) ++length;
    // The complete chain would be 5001 points long, so this bound shows that decoding stopped
    // early.
    EXPECT_LE(length, kMaxArchiveDepth + 1);
    EXPECT_FALSE(u->errors().empty());
    u->decodePropertyList("fan"); // bounded by the step budget, not 2^40
    bool budget = false;
    // The cut chain has already left errors on the same unarchiver, so the budget error is looked
    // for by its wording and not by the list being non-empty.
    for (const auto& e : u->errors()) budget |= e.localizedDescription.find("too complex") != std::string::npos;
    EXPECT_TRUE(budget);
}

TEST(KeyedArchiver, CorruptedArchiveBytesNeverCrash) {
    KeyedArchiver archiver;
    auto a = point(1, "one");
    a->next = point(2, "two");
    archiver.encodeObject(a, "point");
    archiver.encodeObjectArray({a, a->next}, "points");
    archiver.encodeObjectDictionary({{"k", a}}, "dict");
    archiver.encodeStringArray({"x", "y"}, "strings");
    archiver.encodeDouble(1.5, "d");
    const auto valid = *archiver.finishEncoding();
    // The results are ignored on purpose: with damaged input the test asks only that each call
    // returns. "points" is read twice, as objects and as a property list, because the two follow
    // references in different ways.
    auto decodeAll = [](KeyedUnarchiver& u) {
        u.decodeObject("point");
        u.decodeObjectArray("points");
        u.decodeObjectDictionary("dict");
        u.decodeStringArray("strings");
        u.decodeDouble("d");
        u.decodePropertyList("points");
    };
    // Every truncation.
    for (size_t n = 0; n < valid.size(); n += 3) {
        // The length grows by three bytes per round: 0, 3, 6 and so on. create may refuse the
        // shortened bytes or open them, and both are accepted.
        auto u = KeyedUnarchiver::create(std::vector<uint8_t>(valid.begin(), valid.begin() + n));
        if (u) decodeAll(*u);
    }
    // Random byte damage.
    std::mt19937 rng(42);
    // The generator has a fixed seed, so a round that fails does the same damage in the next run
    // and can be repeated.
    for (int i = 0; i < 2000; ++i) {
        auto bytes = valid;
        // Up to three bytes change, since a position can be drawn twice and a new value can equal
        // the old one. Light damage leaves much of the archive readable, so some rounds can get
        // past create and reach the decoders.
        for (int f = 0; f < 3; ++f) bytes[rng() % bytes.size()] = static_cast<uint8_t>(rng());
        if (auto u = KeyedUnarchiver::create(bytes)) decodeAll(*u);
    }
}

TEST(KeyedArchiver, EncodingAfterFinishIsRefused) {
    KeyedArchiver archiver;
    archiver.encodeInt64(1, "a");
    ASSERT_TRUE(archiver.finishEncoding());
    // The call itself reports nothing to its caller. The refusal appears in errors() and makes the
    // next finishEncoding fail, so late values can't be lost without notice.
    archiver.encodeInt64(2, "b");
    Error error;
    EXPECT_FALSE(archiver.finishEncoding(&error));
    EXPECT_EQ(error.code, kCoderInvalidValueError);
    EXPECT_FALSE(archiver.errors().empty());
}
