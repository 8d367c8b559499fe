/*
 * Checks UUID text and bytes, the per-user cache and config folders, resource lookup and string
 * tables, each against surroundings set up by the test itself. TempDir supplies a scratch folder,
 * ScopedEnv swaps environment variables and ScopedResourceRoot redirects resource lookup, and
 * their destructors undo this when the scope ends. They have to be in place before the call under
 * test, since its result depends on them. Environment variables belong to the whole process, so
 * these tests can't share it with threads that read or set them.
 */
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Resources.h"
#include "platform/foundation/UUID.h"
#include "platform/foundation/UserDirectories.h"

#include <gtest/gtest.h>

#include "TempDir.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvo;
namespace fs = std::filesystem;

namespace {

using orvo::test::TempDir;

// Sets (or unsets) an environment variable for the life of the object.
struct ScopedEnv {
    std::string name;
    // Empty means the variable was not set at all, which is different from being set to an empty
    // string; the destructor needs to tell the two apart.
    std::optional<std::string> previous;
    // The parameter n has been moved from by the time the body runs, so the body uses the member
    // name. The old value is copied before setenv, because the pointer from getenv may not survive
    // that call. A null value unsets the variable.
    ScopedEnv(std::string n, const char* value) : name(std::move(n)) {
        if (const char* p = std::getenv(name.c_str())) previous = p;
        if (value)
            ::setenv(name.c_str(), value, 1);
        else
            ::unsetenv(name.c_str());
    }
    ~ScopedEnv() {
        if (previous)
            ::setenv(name.c_str(), previous->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
};

// Parent folders are made as needed, so a test can name a nested file directly.
void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The mask drops the file type and keeps the permission bits, so a private folder compares equal
// to 0700. If stat fails the result is 0.
mode_t modeOf(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

} // namespace

TEST(UUID, RandomVersion4RoundTripsThroughUppercaseText) {
    std::set<UUID> seen;
    for (int i = 0; i < 1000; ++i) {
        UUID u = UUID::random();
        EXPECT_EQ(u.version(), 4);
        // The mask keeps the top two bits, which must be 10: a byte of 0xA7, for example, gives
        // 0x80.
        EXPECT_EQ(u.bytes()[8] & 0xC0, 0x80); // RFC 4122 variant
        const std::string text = u.UUIDString();
        ASSERT_EQ(text.size(), 36u);
        EXPECT_EQ(text.find_first_of("abcdef"), std::string::npos);
        // fromString gives an optional, and an empty one is unequal to u, so a failed parse fails
        // here too.
        EXPECT_EQ(UUID::fromString(text), u);
        seen.insert(u);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(UUID, ParsesEitherCaseAndRejectsOtherForms) {
    auto u = UUID::fromString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->UUIDString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    // Bytes follow the order of the text: the leading "e6" is byte 0 and the closing "5f" is byte
    // 15.
    EXPECT_EQ(u->bytes()[0], 0xE6);
    EXPECT_EQ(u->bytes()[15], 0x5F);
    EXPECT_TRUE(UUID().isNull());
    // In order: empty, no hyphens, a digit short, a digit too many, a letter that isn't
    // hexadecimal, an underscore in place of a hyphen, and braces around the text.
    for (const char* bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
                            "E621E1F8-C36C-495A-93FC-0C247A3E6E5FF", "G621E1F8-C36C-495A-93FC-0C247A3E6E5F",
                            "E621E1F8-C36C-495A-93FC_0C247A3E6E5F", "{E621E1F8-C36C-495A-93FC-0C247A3E6E5}"})
        EXPECT_FALSE(UUID::fromString(bad)) << bad;
}

TEST(UserDirectories, XdgVariablesWithFallbacks) {
    TempDir tmp;
    const fs::path home = tmp.path / "home";
    // The fallbacks are built from HOME, so it points into the scratch folder and not at the real
    // user's home.
    ScopedEnv h("HOME", home.c_str());
    struct Case {
        const char* cache;
        const char* config;
        fs::path expectedCache;
        fs::path expectedConfig;
    };
    // These strings must outlive the cases, which hold bare pointers into them.
    const std::string xdgCache = (tmp.path / "xc").string(), xdgConfig = (tmp.path / "xf").string();
    const Case cases[] = {
        {xdgCache.c_str(), xdgConfig.c_str(), tmp.path / "xc", tmp.path / "xf"},
        {nullptr, nullptr, home / ".cache", home / ".config"},
        {"", "", home / ".cache", home / ".config"},
        {"relative/cache", "relative/config", home / ".cache", home / ".config"}, // relative values are ignored
    };
    for (const auto& c : cases) {
        // Built anew in each round, so one case's values are undone before the next case sets its
        // own.
        ScopedEnv a("XDG_CACHE_HOME", c.cache), b("XDG_CONFIG_HOME", c.config);
        EXPECT_EQ(userCachesDirectory(), c.expectedCache);
        EXPECT_EQ(userConfigDirectory(), c.expectedConfig);
    }
}

TEST(UserDirectories, OrvoFoldersAreCreatedPrivateOnDemand) {
    TempDir tmp;
    ScopedEnv h("HOME", (tmp.path / "home").c_str());
    ScopedEnv a("XDG_CACHE_HOME", nullptr), b("XDG_CONFIG_HOME", (tmp.path / "config").c_str());

    Error error;
    auto caches = orvoCachesDirectory("Spectrograms", &error);
    ASSERT_TRUE(caches) << error.description();
    EXPECT_EQ(*caches, tmp.path / "home" / ".cache" / "Orvo" / "Spectrograms");
    EXPECT_TRUE(fs::is_directory(*caches));
    // The three levels are Spectrograms, Orvo and .cache. All of them were missing before the
    // call, so the mode has to be right for each folder created on the way and not just for the
    // last.
    for (const auto& p : {*caches, caches->parent_path(), caches->parent_path().parent_path()})
        EXPECT_EQ(modeOf(p), 0700u) << p;
    EXPECT_EQ(orvoCachesDirectory("Spectrograms"), caches); // existing: fine

    auto config = orvoConfigDirectory(&error);
    ASSERT_TRUE(config);
    EXPECT_EQ(*config, tmp.path / "config" / "Orvo");
    EXPECT_EQ(modeOf(*config), 0700u);

    // A name that climbs out with ".." or is absolute would leave the Orvo folder, so both are
    // refused.
    EXPECT_FALSE(orvoCachesDirectory("../escape", &error));
    EXPECT_FALSE(orvoCachesDirectory("/abs", &error));

    // A plain file now stands where a folder is needed. The error must name that file's own path,
    // so the user can see what is in the way.
    writeFile(*caches / "Chromagrams", "a file in the way");
    EXPECT_FALSE(orvoCachesDirectory("Spectrograms/Chromagrams", &error));
    EXPECT_EQ(error.code, ENOTDIR);
    EXPECT_EQ(error.userInfo["path"], (*caches / "Chromagrams").string());
}

TEST(Resources, RootOverridesAndContainment) {
    TempDir tmp;
    writeFile(tmp.path / "env" / "Metronome.preset", "x");
    writeFile(tmp.path / "test" / "shapecaches" / "guitar.shapecache", "x");
    writeFile(tmp.path / "test" / "modelParameters.json", "{}");
    writeFile(tmp.path / "outside.json", "{}");

    {
        // Not installed: the resources/ of the source tree the build was
        // configured from, wherever the build tree lies (the ThreadSanitizer
        // build of scripts/test lies outside the source tree).
        ScopedEnv e("ORVO_RESOURCES_DIR", nullptr);
        // The test needs this variable from whoever starts it and stops here when it is missing.
        const char* source = std::getenv("ORVO_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        // Both sides are resolved first, so links or a different spelling of the same folder don't
        // matter.
        EXPECT_EQ(fs::weakly_canonical(Resources::root()), fs::weakly_canonical(fs::path(source) / "resources"));
        EXPECT_EQ(Resources::pathForResource("Metronome", "preset", "presets"),
                  Resources::root() / "presets" / "Metronome.preset");
    }
    ScopedEnv e("ORVO_RESOURCES_DIR", (tmp.path / "env").c_str());
    EXPECT_EQ(Resources::root(), tmp.path / "env");
    EXPECT_EQ(Resources::pathForResource("Metronome", "preset"), tmp.path / "env" / "Metronome.preset");
    {
        ScopedResourceRoot scoped(tmp.path / "test"); // the test's override wins over the environment
        EXPECT_EQ(Resources::pathForResource("guitar", "shapecache", "shapecaches"),
                  tmp.path / "test" / "shapecaches" / "guitar.shapecache");
        // With an empty extension the name is used as it stands, and no dot is added.
        EXPECT_EQ(Resources::pathForResource("modelParameters.json", ""), tmp.path / "test" / "modelParameters.json");
        EXPECT_FALSE(Resources::pathForResource("missing", "json"));
        // outside.json does exist one level above the root, so these two refusals come from
        // leaving the root and not from a missing file.
        EXPECT_FALSE(Resources::pathForResource("../outside", "json"));
        EXPECT_FALSE(Resources::pathForResource("outside", "json", ".."));
        // Metronome.preset lies only in the environment's folder. An override replaces that root
        // completely; lookup does not go on to it.
        EXPECT_FALSE(Resources::pathForResource("Metronome", "preset"));
    }
    EXPECT_EQ(Resources::root(), tmp.path / "env");
}

TEST(Localization, TablesFallBackToDefaultThenKey) {
    TempDir tmp;
    writeFile(tmp.path / "en.lproj" / "Localizable.strings",
              "/* Chord lane */\n\"Silent Chords\" = \"Silent Chords\";\n"
              "// section kinds\n\"Verse\" = \"Verse \\\"A\\\"\\n\\u00E9\";\n\"Region\";\n");
    writeFile(tmp.path / "de.lproj" / "Localizable.strings", "\"Verse\" = \"Strophe\";\n");
    writeFile(tmp.path / "en.lproj" / "Errors.strings", "\"Bad Audio File\" = \"The audio file is damaged.\";");
    writeFile(tmp.path / "en.lproj" / "Broken.strings", "\"Key\" = \"unterminated;\n");
    ScopedResourceRoot root(tmp.path);
    // The locale variables are fixed so that the language of the machine running the test has no
    // influence.
    ScopedEnv lang("LANG", "en_US.UTF-8"), language("LANGUAGE", nullptr), all("LC_ALL", nullptr),
        messages("LC_MESSAGES", nullptr);
    // Tables may have been loaded under another root by an earlier test, so the cache is emptied
    // once the new root and variables are set.
    clearLocalizationCache();

    EXPECT_EQ(localized("Verse"), "Verse \"A\"\n\xC3\xA9");
    EXPECT_EQ(localized("Region"), "Region");
    EXPECT_EQ(localized("Unknown Song"), "Unknown Song"); // no entry: the key
    EXPECT_EQ(localizedString("Bad Audio File", "Errors"), "The audio file is damaged.");
    EXPECT_EQ(localizedString("Missing", "Errors", "Default text"), "Default text");
    EXPECT_EQ(localizedString("Standard", "NoSuchTable"), "Standard");
    {
        LogCapture capture;
        EXPECT_EQ(localizedString("Key", "Broken"), "Key"); // malformed table: logged, treated as missing
        EXPECT_TRUE(capture.contains("Malformed strings table at line 1"));
    }

    ScopedEnv german("LANGUAGE", "de_DE:en");
    // "de_DE" brings its plain language "de" after it, then comes "en" from the same list. LANG
    // adds "en_US", while its "en" is already present and isn't repeated; "Base" closes the list.
    EXPECT_EQ(preferredLocalizations(), (std::vector<std::string>{"de_DE", "de", "en", "en_US", "Base"}));
    // No cache clearing is needed after the change of language: the lookup follows the current
    // variables.
    EXPECT_EQ(localized("Verse"), "Strophe");
    EXPECT_EQ(localized("Silent Chords"), "Silent Chords"); // falls through to English
}

TEST(Localization, ParserRejectsMalformedTablesWithALine) {
    const char* bad[] = {"\"a\" = \"b\"", "\"a\" \"b\";", "\"a\" = b;", "/* open", "\"a\" = \"\\u12\";",
                         "\"a\" = \"\\uD800\";", "\"a\" = \"b"};
    for (const char* text : bad) {
        // The entry put in beforehand shows whether a failed parse has cleared or partly filled
        // the map.
        std::map<std::string, std::string> out{{"kept", "yes"}};
        Error error;
        EXPECT_FALSE(parseStringsTable(text, out, &error)) << text;
        EXPECT_NE(error.localizedDescription.find("line 1"), std::string::npos) << text;
        EXPECT_EQ(out.size(), 1u); // untouched on failure
    }
    std::map<std::string, std::string> out;
    // The text begins with a UTF-8 byte order mark, which must not become part of the first key.
    // The escapes D83D and DE00 form one surrogate pair, U+1F600, stored as four bytes.
    ASSERT_TRUE(parseStringsTable("\xEF\xBB\xBF\"a\"=\"b\";\n\"smile\" = \"\\uD83D\\uDE00\";", out));
    EXPECT_EQ(out["a"], "b");
    EXPECT_EQ(out["smile"], "\xF0\x9F\x98\x80");
}
