/*
 * Turns preset text into a SamplerPreset, or into an Error record and an empty result. The three
 * entry points form a chain: named() finds the resource's path, loadFromFile() checks its size and
 * reads it whole, and parse() goes through the text line by line. Each stage passes the caller's
 * error on, so the record comes from the stage that failed. The result is built in a local value
 * and handed out only after the last check, so a half-filled preset never reaches the caller.
 */
#include "platform/audio/sampler/SamplerPreset.h"

#include "platform/foundation/Resources.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace orvo {
namespace {

// Checked against the file's size before any of it is read; a file of exactly 65536 bytes still
// passes.
constexpr std::uintmax_t kMaximumPresetBytes = 64 * 1024;

// Returns a view into the caller's text, so it must not outlive that text. Dropping '\r' lets
// files with CRLF line ends parse, since parse() splits at '\n' alone.
std::string_view trim(std::string_view s) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

// The whole trimmed text must be one decimal number: " 33 " gives 33, while "33x" stops short of
// the end and is refused. Empty text and numbers too large for int come back as an error code from
// from_chars, which also takes no leading '+'.
std::optional<int> parseInteger(std::string_view s, int lowest, int highest) {
    s = trim(s);
    int value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size() || value < lowest || value > highest) return std::nullopt;
    return value;
}

Error invalid(std::string_view source, int lineNumber, std::string_view why) {
    Error e(kSamplerErrorDomain, kSamplerErrorPresetInvalid,
            "The sampler preset \"" + std::string(source) + "\" is invalid at line " + std::to_string(lineNumber) +
                ": " + std::string(why) + ".");
    e.userInfo["path"] = std::string(source);
    return e;
}

} // namespace

std::optional<SamplerPreset> SamplerPreset::parse(std::string_view text, std::string_view source, Error* error) {
    SamplerPreset preset;
    bool sawBank = false, sawProgram = false;
    int lineNumber = 0;
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        // Without a newline the rest of the text was the last line, and emptying it ends the loop.
        text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
        ++lineNumber;
        // Comments are cut before the line is split, so a value cannot contain '#': "name = A # b"
        // gives the name "A".
        if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
        line = trim(line);
        if (line.empty()) continue;

        // Only the first '=' splits the line, so "name = a=b" gives "a=b". A setting given twice
        // keeps its last value.
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            fail(error, invalid(source, lineNumber, "expected \"setting = value\"").at(__FILE__, __LINE__, __func__));
            return std::nullopt;
        }
        const std::string_view key = trim(line.substr(0, equals));
        const std::string_view value = trim(line.substr(equals + 1));
        if (key == "name") {
            if (value.empty()) {
                fail(error, invalid(source, lineNumber, "empty name").at(__FILE__, __LINE__, __func__));
                return std::nullopt;
            }
            preset.name = std::string(value);
        } else if (key == "bank") {
            const auto bank = parseInteger(value, 0, 16383);
            if (!bank) {
                fail(error, invalid(source, lineNumber, "bank must be 0 to 16383").at(__FILE__, __LINE__, __func__));
                return std::nullopt;
            }
            preset.bank = *bank;
            // A flag is needed because 0 is both the default and a valid bank.
            sawBank = true;
        } else if (key == "program") {
            const auto program = parseInteger(value, 0, 127);
            if (!program) {
                fail(error, invalid(source, lineNumber, "program must be 0 to 127").at(__FILE__, __LINE__, __func__));
                return std::nullopt;
            }
            preset.program = *program;
            sawProgram = true;
        } else if (key == "length") {
            // 0 is refused here; leaving the line out is how a preset keeps lengthMs at 0.
            const auto length = parseInteger(value, 1, 10000);
            if (!length) {
                fail(error, invalid(source, lineNumber, "length must be 1 to 10000 ms").at(__FILE__, __LINE__, __func__));
                return std::nullopt;
            }
            preset.lengthMs = *length;
        } else if (key.substr(0, 4) == "key " || key.substr(0, 4) == "key\t") {
            const auto from = parseInteger(key.substr(4), 0, 127);
            const auto to = parseInteger(value, 0, 127);
            if (!from || !to) {
                fail(error, invalid(source, lineNumber, "keys must be 0 to 127").at(__FILE__, __LINE__, __func__));
                return std::nullopt;
            }
            // The map starts as the identity, so only listed keys change. The range checks above
            // keep the index inside the array and the value within a byte.
            preset.keyMap[static_cast<std::size_t>(*from)] = static_cast<std::uint8_t>(*to);
        } else {
            fail(error, invalid(source, lineNumber, "unknown setting \"" + std::string(key) + "\"")
                            .at(__FILE__, __LINE__, __func__));
            return std::nullopt;
        }
    }
    // The line number reported here is that of the last line read, or 0 for empty text.
    if (!sawBank || !sawProgram) {
        fail(error, invalid(source, lineNumber, "bank and program are required").at(__FILE__, __LINE__, __func__));
        return std::nullopt;
    }
    return preset;
}

std::optional<SamplerPreset> SamplerPreset::loadFromFile(const std::filesystem::path& path, Error* error) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    // The error code is tested first because the size means nothing after a failure.
    if (ec || size > kMaximumPresetBytes) {
        Error e(kSamplerErrorDomain, kSamplerErrorPresetNotFound,
                ec ? "The sampler preset could not be read." : "The sampler preset file is too large.");
        e.userInfo["path"] = path.string();
        fail(error, e.at(__FILE__, __LINE__, __func__, "file_size(path)"));
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // A failed open is caught here. An empty file is not: it goes on to parse(), which reports the
    // missing bank and program.
    if (!in && !in.eof()) {
        Error e(kSamplerErrorDomain, kSamplerErrorPresetNotFound, "The sampler preset could not be read.");
        e.userInfo["path"] = path.string();
        fail(error, e.at(__FILE__, __LINE__, __func__, "ifstream"));
        return std::nullopt;
    }
    // The temporary string lives until parse() returns, and the preset holds its own copy of the
    // name, so no view is left dangling.
    return parse(text.str(), path.string(), error);
}

std::optional<SamplerPreset> SamplerPreset::named(std::string_view name, Error* error) {
    const auto path = Resources::pathForResource(name, kSamplerPresetExtension, kSamplerPresetSubdirectory);
    if (!path) {
        Error e(kSamplerErrorDomain, kSamplerErrorPresetNotFound,
                "The sampler preset \"" + std::string(name) + "\" is not among the program's resources.");
        e.userInfo["name"] = std::string(name);
        fail(error, e.at(__FILE__, __LINE__, __func__, "Resources::pathForResource"));
        return std::nullopt;
    }
    return loadFromFile(*path, error);
}

} // namespace orvo
