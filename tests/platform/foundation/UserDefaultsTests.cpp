/*
 * Checks how UserDefaults converts stored values, notifies observers, persists to its file and
 * treats a file it cannot load. Conversion and observer tests use an in-memory instance; the
 * others work in temporary folders and open a second instance to see what reached the disk.
 * Damaged content is moved aside and replaced, whereas a path that cannot be read at all is left
 * alone and later changes stay in memory.
 */
#include "platform/foundation/UserDefaults.h"

#include <gtest/gtest.h>

#include "TempDir.h"

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/foundation/Log.h"

using namespace orvo;
namespace fs = std::filesystem;

namespace {
using orvo::test::TempDir;
std::vector<fs::path> setAside(const fs::path& dir) {
    // Only the prefix is matched, as the rest of the name varies. The folder must exist, or the
    // iterator throws.
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with("Defaults.plist.corrupt-")) out.push_back(e.path());
    return out;
}
} // namespace

TEST(UserDefaults, CoercionsLikeFoundation) {
    auto d = UserDefaults::inMemory();
    d->registerDefaults({{"OrvoPlaybackVolume", 0.75}, {"countInDuration", "300"}, {"metronomeEnabled", "YES"}});
    d->setObject(std::string("true"), "a");
    d->setObject(std::string("no"), "b");
    d->setObject(std::string("  -12abc"), "c");
    d->setObject(std::string("2.5e3"), "d");
    d->setObject(2.9, "e");
    d->setObject(true, "f");
    d->setObject(std::string("99999999999999999999999"), "g");
    d->setObject(std::string("0007"), "h");

    // A missing key reads as zero or false through the number getters, so only has() or an empty
    // string result tells it from a stored zero.
    EXPECT_EQ(d->integerForKey("missing"), 0);
    EXPECT_FALSE(d->boolForKey("missing"));
    EXPECT_EQ(d->doubleForKey("missing"), 0.0);
    EXPECT_FALSE(d->stringForKey("missing"));
    EXPECT_FALSE(d->has("missing"));

    EXPECT_EQ(d->integerForKey("countInDuration"), 300);
    EXPECT_DOUBLE_EQ(d->doubleForKey("countInDuration"), 300.0);
    EXPECT_TRUE(d->boolForKey("metronomeEnabled"));
    EXPECT_DOUBLE_EQ(d->doubleForKey("OrvoPlaybackVolume"), 0.75);
    // 0.75 is cut to 0 as an integer yet is true as a boolean, so the boolean cannot be derived
    // from the integer reading.
    EXPECT_EQ(d->integerForKey("OrvoPlaybackVolume"), 0);
    EXPECT_TRUE(d->boolForKey("OrvoPlaybackVolume"));
    EXPECT_TRUE(d->boolForKey("a"));
    EXPECT_FALSE(d->boolForKey("b"));
    // Integer parsing skips leading spaces, takes the sign and stops at the first character that
    // is not a digit. For the same reason "2.5e3" gives 2 below, although it is 2500 as a double.
    EXPECT_EQ(d->integerForKey("c"), -12);
    EXPECT_DOUBLE_EQ(d->doubleForKey("d"), 2500.0);
    EXPECT_EQ(d->integerForKey("d"), 2);
    EXPECT_EQ(d->integerForKey("e"), 2);
    EXPECT_EQ(d->integerForKey("f"), 1);
    EXPECT_EQ(d->stringForKey("f"), "1");
    EXPECT_EQ(d->stringForKey("e"), "2.9");
    // Too many digits for 64 bits clamp to the maximum instead of wrapping.
    EXPECT_EQ(d->integerForKey("g"), INT64_MAX);
    EXPECT_TRUE(d->boolForKey("h"));
    EXPECT_FALSE(d->dataForKey("a"));

    // The persistent domain wins over the registration domain; removing it uncovers the registered value.
    d->setDouble(0.5, "OrvoPlaybackVolume");
    EXPECT_DOUBLE_EQ(d->doubleForKey("OrvoPlaybackVolume"), 0.5);
    d->removeObjectForKey("OrvoPlaybackVolume");
    EXPECT_DOUBLE_EQ(d->doubleForKey("OrvoPlaybackVolume"), 0.75);
}

TEST(UserDefaults, ObserversHearChangesOfTheirKeyUntilRemoved) {
    auto d = UserDefaults::inMemory();
    std::vector<std::string> heard;
    // The callback reads the key back, so the new value must already be in place when observers
    // are called.
    auto token = d->addObserver("songViewMode", [&](const std::string& key) {
        heard.push_back(key + "=" + std::to_string(d->integerForKey(key)));
    });
    d->setInteger(2, "songViewMode");
    d->setInteger(2, "songViewMode"); // unchanged: no call
    d->setInteger(5, "chordsDisplay");
    // Removal counts as a change. With no registered value underneath, the callback reads 0, which
    // gives the second expected entry.
    d->removeObjectForKey("songViewMode");
    d->removeObserver(token);
    d->setInteger(3, "songViewMode");
    EXPECT_EQ(heard, (std::vector<std::string>{"songViewMode=2", "songViewMode=0"}));
}

TEST(UserDefaults, PersistentDomainSurvivesReopening) {
    TempDir dir;
    // The test does not create the "Orvo" folder, so saving has to.
    const fs::path file = dir.path / "Orvo" / "Defaults.plist";
    {
        UserDefaults d(file);
        d.registerDefaults({{"OrvoRunCount", 0}});
        // The 0 comes from the registered defaults and the sum goes to the persistent domain, so
        // the second instance finds 1 without registering anything.
        d.setInteger(d.integerForKey("OrvoRunCount") + 1, "OrvoRunCount");
        d.setObject(PlistValue::Array{"a", 1}, "OrvoPlaybackCommands");
        d.setObject(PlistValue::Bytes{1, 2, 3}, "OrvoInferredDefauotInstrumentDescription");
        EXPECT_TRUE(d.synchronize());
    }
    UserDefaults again(file);
    EXPECT_FALSE(again.loadError());
    EXPECT_EQ(again.integerForKey("OrvoRunCount"), 1);
    EXPECT_EQ(again.arrayForKey("OrvoPlaybackCommands")->size(), 2u);
    EXPECT_EQ(again.dataForKey("OrvoInferredDefauotInstrumentDescription"), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_FALSE(again.has("unregistered"));
}

TEST(UserDefaults, StandardInstanceLivesUnderXdgConfigHome) {
    TempDir dir;
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // Copied because setenv may invalidate the pointer from getenv. Afterwards the old pointer
    // serves only to tell whether the variable was set.
    const std::string saved = old ? old : "";
    ::setenv("XDG_CONFIG_HOME", dir.path.c_str(), 1);
    EXPECT_EQ(UserDefaults::defaultFilePath(), dir.path / "Orvo" / "Defaults.plist");
    // Drops the current shared instance, so the next call makes one that uses the changed path.
    UserDefaults::setStandardUserDefaults(nullptr);
    UserDefaults::standardUserDefaults()->setBool(true, "OrvoShowDebugMenu");
    EXPECT_TRUE(fs::exists(dir.path / "Orvo" / "Defaults.plist"));
    auto memory = UserDefaults::inMemory();
    UserDefaults::setStandardUserDefaults(memory);
    EXPECT_EQ(UserDefaults::standardUserDefaults(), memory);
    // Keeps the in-memory instance from leaking into later tests.
    UserDefaults::setStandardUserDefaults(nullptr);
    if (old) ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
}

TEST(UserDefaults, CorruptFileIsSetAsideAndLogged) {
    // The binary case is the 8-byte header plus three bytes, with no offset table or trailer. The
    // third case parses well but has an array as its root, which defaults cannot use.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"garbage", "this is not a property list"},
        {"truncated binary", std::string("bplist00\xd1\x01\x02", 11)},
        {"not a dictionary", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>"},
        {"empty", ""},
    };
    for (const auto& [name, contents] : cases) {
        SCOPED_TRACE(name);
        TempDir dir;
        const fs::path file = dir.path / "Defaults.plist";
        // The temporary stream closes at the end of this statement, so the contents are on disk
        // before the file is opened below.
        std::ofstream(file, std::ios::binary) << contents;
        LogCapture capture;
        UserDefaults d(file);
        ASSERT_TRUE(d.loadError());
        EXPECT_TRUE(capture.contains("(ERROR) UserDefaults.cpp : The defaults file"));
        auto aside = setAside(dir.path);
        ASSERT_EQ(aside.size(), 1u);
        std::ifstream in(aside[0], std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), contents); // kept as it was
        d.setInteger(1, "OrvoRunCount");
        // A second instance sees the value while the first is still alive and without
        // synchronize(), so setting a value also saves it.
        EXPECT_EQ(UserDefaults(file).integerForKey("OrvoRunCount"), 1);
    }
}

TEST(UserDefaults, UnreadableFileIsNeverOverwritten) {
    // Something that exists but cannot be read as a file (here a folder in
    // its place, which also holds for root, unlike permissions).
    TempDir dir;
    const fs::path file = dir.path / "Defaults.plist";
    fs::create_directory(file);
    // A file inside the folder makes a replaced or emptied folder show up in the checks below.
    std::ofstream(file / "keep") << "user data";
    LogCapture capture;
    UserDefaults d(file);
    EXPECT_TRUE(d.loadError());
    EXPECT_TRUE(capture.contains("couldn't be read"));
    d.setInteger(1, "other"); // kept in memory only
    EXPECT_EQ(d.integerForKey("other"), 1);
    Error error;
    // Saving stays refused after the failed load, and the caller learns of it here, whereas
    // setInteger() gave no sign.
    EXPECT_FALSE(d.synchronize(&error));
    EXPECT_TRUE(fs::is_directory(file));
    EXPECT_TRUE(fs::exists(file / "keep"));
    EXPECT_TRUE(setAside(dir.path).empty());
}
