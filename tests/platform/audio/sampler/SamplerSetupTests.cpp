// Presets, finding the sound font, and the errors when either is missing or bad.
#include "SamplerTestSupport.h"
#include "SignalMeasures.h"

#include "platform/audio/sampler/SharedSoundFont.h"
#include "platform/foundation/Precondition.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace orvo::test {
namespace {

namespace fs = std::filesystem;

// Sets (or, given nullopt, unsets) an environment variable for a scope.
struct ScopedEnv {
    std::string name;
    // Empty when the variable was not set at all, which the destructor tells apart from set to an
    // empty string.
    std::optional<std::string> previous;
    ScopedEnv(std::string n, const std::optional<std::string>& value) : name(std::move(n)) {
        // Copied before the change below, since setenv and unsetenv may invalidate the pointer
        // getenv returned.
        if (const char* old = std::getenv(name.c_str())) previous = old;
        value ? void(setenv(name.c_str(), value->c_str(), 1)) : void(unsetenv(name.c_str()));
    }
    ~ScopedEnv() { previous ? void(setenv(name.c_str(), previous->c_str(), 1)) : void(unsetenv(name.c_str())); }
};

// Writes content to a file in the temp directory and returns its path; the caller removes it. The
// process id in the name keeps test processes running side by side apart. The stream is a
// temporary, so the file is flushed and closed before the path is returned.
fs::path scratchFile(const std::string& name, const std::string& content) {
    const fs::path path = fs::temp_directory_path() / ("orvo-sampler-" + std::to_string(::getpid()) + "-" + name);
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

TEST(SamplerPreset, BundledPresets) {
    Error error;
    const auto metronome = SamplerPreset::named("Metronome", &error);
    ASSERT_TRUE(metronome) << error.description();
    EXPECT_EQ(metronome->name, "Metronome");
    EXPECT_EQ(metronome->bank, 128);
    EXPECT_EQ(metronome->program, 0);
    // Replacements for keys 24 to 28 in order: 24 gives 33, 26 gives 56, 28 gives 76. Their
    // neighbours 23 and 29, like the rest of the 128 keys, must map to themselves.
    const int kit[] = {33, 37, 56, 32, 76};
    for (int key = 0; key < 128; ++key)
        EXPECT_EQ(metronome->keyMap[key], key >= 24 && key <= 28 ? kit[key - 24] : key) << "key " << key;

    const auto guitar = SamplerPreset::named("Guitar", &error);
    ASSERT_TRUE(guitar) << error.description();
    EXPECT_EQ(guitar->bank, 0);
    EXPECT_EQ(guitar->program, 25);
    EXPECT_EQ(guitar->keyMap, SamplerPreset::identityKeyMap());
    EXPECT_EQ(metronome->lengthMs, 100);
    EXPECT_EQ(guitar->lengthMs, 0);

    EXPECT_FALSE(SamplerPreset::named("Kazoo", &error));
    EXPECT_EQ(error.code, kSamplerErrorPresetNotFound);
    // A name with path parts is refused even though its last part is a bundled preset.
    EXPECT_FALSE(SamplerPreset::named("../presets/Guitar", &error));
}

TEST(SamplerPreset, MalformedTextIsRefusedWithItsLine) {
    struct Case {
        const char* text;
        int line;
    } cases[] = {
        {"bank = 0\n", 1},                                   // program missing
        {"bank = 0\nprogram = 128\n", 2},
        {"bank = -1\nprogram = 0\n", 1},
        {"bank = 16384\nprogram = 0\n", 1},
        {"bank = 0\nprogram = 0\nkey 200 = 3\n", 3},
        {"bank = 0\nprogram = 0\nkey 3 = 300\n", 3},
        {"bank = 0\nprogram = 0\nkey x = 3\n", 3},
        {"bank = 0\n# fine\nprogram = 1 2\n", 3},
        {"bank = 0\nprogram = 0\nvolume = 3\n", 3},
        {"bank = 0\nprogram = 0\nlength = 0\n", 3},
        {"bank = 0\nprogram = 0\nlength = 10001\n", 3},
        {"bank = 0\nprogram = 0\nlength = 5 ms\n", 3},
        {"bank 0\n", 1},
        {"name =\nbank = 0\nprogram = 0\n", 1},
        {"\x01\x02\xff\n", 1},
    };
    for (const auto& c : cases) {
        Error error;
        EXPECT_FALSE(SamplerPreset::parse(c.text, "test", &error)) << c.text;
        EXPECT_EQ(error.domain, kSamplerErrorDomain);
        EXPECT_EQ(error.code, kSamplerErrorPresetInvalid) << c.text;
        EXPECT_NE(error.localizedDescription.find("line " + std::to_string(c.line)), std::string::npos)
                << c.text << " → " << error.localizedDescription;
    }
    Error error;
    // The accepting side of the limits above: key value 127 and length 10000 pass where 300 and
    // 10001 fail. It also covers CRLF, blanks around a value, a trailing comment and "=" without
    // spaces; the name keeps its inner space.
    const auto ok =
        SamplerPreset::parse("  name = A b  # c\r\nbank=1\nprogram=2\nkey 0 = 127\nlength = 10000\n", "test", &error);
    ASSERT_TRUE(ok) << error.description();
    EXPECT_EQ(ok->name, "A b");
    EXPECT_EQ(ok->keyMap[0], 127);
    EXPECT_EQ(ok->lengthMs, 10000);
}

// The 102400 bytes are one long comment, and the expected code is the not-found one rather than
// PresetInvalid: the file is turned away at loading, not for a bad line.
TEST(SamplerPreset, OversizedFileIsRefused) {
    const auto path = scratchFile("big.preset", std::string(100 * 1024, '#'));
    Error error;
    EXPECT_FALSE(SamplerPreset::loadFromFile(path, &error));
    EXPECT_EQ(error.code, kSamplerErrorPresetNotFound);
    fs::remove(path);
}

TEST(SamplerSoundFont, MissingOrBadFontIsAnErrorRecord) {
    SamplerNode::Configuration configuration;
    Error error;

    configuration.soundFontPath = "/nonexistent/orvo/font.sf2";
    EXPECT_FALSE(SamplerNode::create(configuration, &error));
    EXPECT_EQ(error.domain, kSamplerErrorDomain);
    EXPECT_EQ(error.code, kSamplerErrorSoundFontNotFound);
    EXPECT_EQ(error.userInfo["path"], "/nonexistent/orvo/font.sf2");
    EXPECT_FALSE(error.recoverySuggestion.empty());

    {
        ScopedEnv env(kSamplerSoundFontEnvironmentVariable, "/nonexistent/env/font.sf2");
        // With no path in the configuration, the lookup falls through to the environment variable.
        configuration.soundFontPath.clear();
        // Cleared because the previous failure left the same code behind, which would satisfy the
        // check below by itself.
        error = {};
        EXPECT_FALSE(SamplerNode::create(configuration, &error));
        EXPECT_EQ(error.code, kSamplerErrorSoundFontNotFound);
        EXPECT_NE(error.localizedDescription.find(kSamplerSoundFontEnvironmentVariable), std::string::npos);
    }

    // An empty file, a RIFF header cut short, and plain filler. The explicit length 16 is needed
    // because the header holds zero bytes; without it the string would end after five characters.
    for (const std::string& content : {std::string(), std::string("RIFF\x10\0\0\0sfbkLIST", 16), std::string(5000, 'x')}) {
        const auto path = scratchFile("bad.sf2", content);
        configuration.soundFontPath = path;
        error = {};
        EXPECT_FALSE(SamplerNode::create(configuration, &error));
        EXPECT_EQ(error.code, kSamplerErrorSoundFontUnreadable);
        fs::remove(path);
    }
}

// The program's font is chosen by name, even where the system's default
// General MIDI font is another one (fluid-soundfont-gm makes itself the
// default when installed); the setting and the environment still win.
TEST(SamplerSoundFont, SearchFindsTheProgramsFontAndTheSettingWins) {
    ASSERT_TRUE(fs::exists(kSamplerDefaultSoundFont)) << "install timgm6mb-soundfont (scripts/setup)";
    Error error;
    {
        // Unset for this scope, so a value from the developer's shell can't decide the result.
        ScopedEnv env(kSamplerSoundFontEnvironmentVariable, std::nullopt);
        EXPECT_EQ(locateSoundFont({}, &error), fs::path(kSamplerDefaultSoundFont));
    }
    const auto other = scratchFile("other.sf2", "not read here");
    {
        ScopedEnv env(kSamplerSoundFontEnvironmentVariable, other.string());
        EXPECT_EQ(locateSoundFont({}, &error), other);
    }
    // The variable names a missing file here, yet the explicit path is still returned.
    ScopedEnv env(kSamplerSoundFontEnvironmentVariable, "/nonexistent/env/font.sf2");
    EXPECT_EQ(locateSoundFont(kSamplerDefaultSoundFont, &error), fs::path(kSamplerDefaultSoundFont));
    fs::remove(other);
}

// Two songs, the metronome and the note sampler, at different rates and
// channel counts, and a path reaching the font through a link: one load.
// Deleting samplers leaves the font to the others and to later ones.
TEST(SamplerSoundFont, LoadedOncePerProcessAndShared) {
    // The counter covers the whole process and an earlier test may already have loaded the font,
    // so the first sampler adds either 0 or 1.
    const auto before = SharedSoundFont::filesLoaded();
    auto first = makeSampler("Metronome");
    ASSERT_TRUE(first);
    const auto loaded = SharedSoundFont::filesLoaded();
    EXPECT_LE(loaded - before, 1u);

    const fs::path link = fs::temp_directory_path() / ("orvo-sampler-" + std::to_string(::getpid()) + "-link.sf2");
    fs::create_symlink(kSamplerDefaultSoundFont, link);
    {
        // Keeps these samplers alive together until the count is checked; they are destroyed at
        // the end of the block.
        std::vector<std::unique_ptr<SamplerNode>> more;
        // 44100 runs with two channels, 48000 with one, and 22050 with two through the link. None
        // of them may raise the count.
        for (const double rate : {44100.0, 48000.0, 22050.0}) {
            SamplerNode::Configuration configuration;
            configuration.sampleRate = rate;
            configuration.channels = rate == 48000.0 ? 1 : 2;
            configuration.soundFontPath = rate == 22050.0 ? link : fs::path(kSamplerDefaultSoundFont);
            Error error;
            more.push_back(SamplerNode::create(configuration, &error));
            ASSERT_TRUE(more.back()) << error.description();
        }
        EXPECT_EQ(SharedSoundFont::filesLoaded(), loaded);
    }
    fs::remove(link);
    // The last sampler made by this test goes away here, so the one made next shows that the font
    // outlives its users.
    first.reset();

    auto later = makeSampler("Guitar");
    ASSERT_TRUE(later);
    EXPECT_EQ(SharedSoundFont::filesLoaded(), loaded);
    CycleRenderer renderer{*later};
    const auto audio = renderer.run(8192, [&](std::size_t cycle) {
        if (cycle == 0) later->startNote(0, 0, 0, 60, 127);
    });
    // Checks for real sound, not just a successful create, after the earlier samplers were
    // destroyed.
    EXPECT_GT(rmsDb(audio, 0, 8192), -40.0);
}

TEST(SamplerSoundFont, PresetTheFontLacksIsAnError) {
    auto node = makeSampler("Guitar");
    ASSERT_TRUE(node);
    // Well formed but absent from the font. Both ways in, switching a live sampler and creating a
    // new one, must report the same code.
    SamplerPreset missing;
    missing.name = "Nothing";
    missing.bank = 77;
    missing.program = 3;
    Error error;
    EXPECT_FALSE(node->loadPreset(missing, &error));
    EXPECT_EQ(error.code, kSamplerErrorInstrumentMissing);

    SamplerNode::Configuration configuration;
    configuration.preset = missing;
    EXPECT_FALSE(SamplerNode::create(configuration, &error));
    EXPECT_EQ(error.code, kSamplerErrorInstrumentMissing);
}

// Bad arguments from the caller throw instead of filling an error record, so no Error is passed.
TEST(SamplerSoundFont, ContractViolationsAreRefused) {
    SamplerNode::Configuration configuration;
    configuration.channels = 3;
    EXPECT_THROW(SamplerNode::create(configuration, nullptr), PreconditionFailure);
    // Back to a valid count, so the second throw can come from the zero sample rate alone.
    configuration.channels = 2;
    configuration.sampleRate = 0;
    EXPECT_THROW(SamplerNode::create(configuration, nullptr), PreconditionFailure);
}

} // namespace
} // namespace orvo::test
