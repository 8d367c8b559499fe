/*
 * Looks up user-visible strings in per-language .strings tables under the resource root. A lookup
 * walks the languages named by the environment, takes each table from a process-wide cache or
 * reads it from disk, and returns the first value found, else the default or the key itself. The
 * parser turns a table's text into a map, or reports the line where it stopped. The cache is
 * shared state behind one mutex; parsing touches only its own data.
 */
#include "platform/foundation/Localization.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/Resources.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <tuple>

namespace orvo {

namespace {

constexpr const char* kDomain = "OrvoLocalizationErrorDomain";
constexpr std::size_t kMaxTableBytes = 16 * 1024 * 1024;

using Table = std::map<std::string, std::string>;

// Guards gCache, including while a missing entry is being loaded.
std::mutex gMutex;
// Keyed by resource root, language and table name, so a changed root does not pick up another
// root's strings. A nullopt entry records that loading failed or no file exists, which spares
// later lookups another visit to the disk.
std::map<std::tuple<std::string, std::string, std::string>, std::optional<Table>> gCache;

// Picks the sequence length from the size of the code point, then puts six bits in each
// continuation byte. U+00E9 takes the two-byte branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
void appendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Single-use recursive-descent parser; pos_ only moves forward. It holds a view, so the text must
// outlive it.
class Parser {
public:
    explicit Parser(std::string_view text) : s_(text) {
        if (s_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3; // byte-order mark
    }

    bool parse(Table& out, Error* error) {
        while (true) {
            if (!skipSpace(error)) return false;
            // The end of input is accepted only here, between entries; anywhere inside an entry it
            // is an error.
            if (pos_ >= s_.size()) return true;
            std::string key, value;
            if (!quoted(key, error)) return false;
            if (!skipSpace(error)) return false;
            if (peek() == ';') { // "key"; means the key is its own value
                ++pos_;
                out[key] = key;
                continue;
            }
            if (peek() != '=') return failHere(error, "expected '=' after a key");
            ++pos_;
            if (!skipSpace(error)) return false;
            if (!quoted(value, error)) return false;
            if (!skipSpace(error)) return false;
            if (peek() != ';') return failHere(error, "expected ';' after a value");
            ++pos_;
            // A key that appears twice keeps its last value.
            out[std::move(key)] = std::move(value);
        }
    }

private:
    // Yields NUL at the end of the text, which matches none of the expected characters, so callers
    // need no bounds check of their own.
    char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }

    int lineAt(std::size_t pos) const {
        return 1 + static_cast<int>(std::count(s_.begin(), s_.begin() + static_cast<long>(std::min(pos, s_.size())), '\n'));
    }

    bool failAt(std::size_t pos, Error* error, const std::string& what) {
        return fail(error, ORVO_ERROR_HERE(kDomain, 1, "Malformed strings table at line " +
                                                           std::to_string(lineAt(pos)) + ": " + what));
    }
    bool failHere(Error* error, const std::string& what) { return failAt(pos_, error, what); }

    bool skipSpace(Error* error) {
        while (pos_ < s_.size()) {
            char c = s_[pos_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                ++pos_;
            } else if (s_.substr(pos_, 2) == "//") {
                while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
            } else if (s_.substr(pos_, 2) == "/*") {
                auto end = s_.find("*/", pos_ + 2);
                if (end == std::string_view::npos) return failHere(error, "unterminated comment");
                pos_ = end + 2;
            } else {
                break;
            }
        }
        return true;
    }

    bool hex4(unsigned& out) {
        // Checked once up front, so the loop can read four characters without testing the bounds
        // again.
        if (pos_ + 4 > s_.size()) return false;
        out = 0;
        for (int i = 0; i < 4; ++i) {
            char c = s_[pos_++];
            out <<= 4;
            if (c >= '0' && c <= '9') out |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') out |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') out |= static_cast<unsigned>(c - 'A' + 10);
            else return false;
        }
        return true;
    }

    // Appends the unescaped text to out and leaves pos_ just past the closing quote. On failure
    // out may hold a partial string.
    bool quoted(std::string& out, Error* error) {
        if (peek() != '"') return failHere(error, "expected a quoted string");
        // Kept so that an unterminated string is reported at the line where it opens, not at the
        // end of the file.
        const std::size_t start = pos_++;
        while (pos_ < s_.size()) {
            char c = s_[pos_++];
            if (c == '"') return true;
            if (c != '\\') {
                out += c;
                continue;
            }
            // A backslash as the last character leaves the loop and is reported as an unterminated
            // string.
            if (pos_ >= s_.size()) break;
            char e = s_[pos_++];
            switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '\'': out += '\''; break;
            case 'u':
            case 'U': {
                unsigned cp = 0;
                if (!hex4(cp)) return failHere(error, "bad \\u escape");
                if (cp >= 0xD800 && cp < 0xDC00 && s_.substr(pos_, 2) == "\\u") { // surrogate pair
                    pos_ += 2;
                    unsigned low = 0;
                    if (!hex4(low) || low < 0xDC00 || low >= 0xE000) return failHere(error, "bad surrogate pair");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                } else if (cp >= 0xD800 && cp < 0xE000) {
                    return failHere(error, "lone surrogate");
                }
                appendUtf8(out, cp);
                break;
            }
            // An unknown escape drops the backslash and keeps the character, so \q becomes q.
            default: out += e; break;
            }
        }
        return failAt(start, error, "unterminated string");
    }

    std::string_view s_;
    std::size_t pos_ = 0;
};

std::optional<Table> loadTable(const std::string& root, const std::string& language, const std::string& table) {
    auto path = std::filesystem::path(root) / (language + ".lproj") / (table + ".strings");
    std::error_code ec;
    // A missing table is an ordinary case, so it returns without logging; the failures below are
    // logged.
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    auto size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxTableBytes) {
        logError(__FILE__, "Strings table too large or unreadable: " + path.string());
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    if (!in && !in.eof()) {
        logError(__FILE__, "Could not read strings table: " + path.string());
        return std::nullopt;
    }
    Table t;
    Error error;
    if (!parseStringsTable(buffer.str(), t, &error)) {
        logError(__FILE__, path.string() + ": " + error.localizedDescription);
        return std::nullopt;
    }
    return t;
}

// Adds the full code before its bare language, so the regional table is tried first. Codes already
// in the list keep their earlier, higher place.
void addLanguage(std::vector<std::string>& out, std::string code) {
    // "de_DE.UTF-8@euro" → "de_DE", then "de".
    code = code.substr(0, code.find_first_of(".@"));
    if (code.empty() || code == "C" || code == "POSIX") return;
    auto add = [&](const std::string& c) {
        if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
    };
    add(code);
    if (auto sep = code.find_first_of("_-"); sep != std::string::npos) add(code.substr(0, sep));
}

} // namespace

// Parses into a local table first, so out is untouched on failure and wholly replaced, not merged,
// on success.
bool parseStringsTable(std::string_view text, std::map<std::string, std::string>& out, Error* error) {
    Table parsed;
    if (!Parser(text).parse(parsed, error)) return false;
    out = std::move(parsed);
    return true;
}

// Ordered from most to least preferred. LANGUAGE=de_AT:fr with LANG=en_US gives de_AT, de, fr,
// en_US, en, Base.
std::vector<std::string> preferredLocalizations() {
    std::vector<std::string> out;
    if (const char* list = std::getenv("LANGUAGE"); list && *list) {
        std::string s(list);
        std::size_t start = 0;
        // With a trailing colon start equals the size and yields an empty code, which addLanguage
        // ignores. After the last item start is size + 1, which ends the loop.
        while (start <= s.size()) {
            auto end = s.find(':', start);
            if (end == std::string::npos) end = s.size();
            addLanguage(out, s.substr(start, end - start));
            start = end + 1;
        }
    }
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* v = std::getenv(var); v && *v) {
            addLanguage(out, v);
            // This holds even if the value adds nothing: LC_ALL=C hides LANG=de_DE.
            break; // the first set variable decides, as in setlocale
        }
    }
    for (const char* fallback : {"en", "Base"})
        if (std::find(out.begin(), out.end(), fallback) == out.end()) out.emplace_back(fallback);
    return out;
}

// The next lookup reads the tables from disk again. Strings already returned are copies and stay
// valid.
void clearLocalizationCache() {
    std::lock_guard lock(gMutex);
    gCache.clear();
}

std::string localizedString(std::string_view key, std::string_view table, std::string_view defaultValue) {
    const std::string tableName = table.empty() ? std::string("Localizable") : std::string(table);
    const std::string root = Resources::root().string();
    const std::string k(key);
    for (const auto& language : preferredLocalizations()) {
        // Taken anew for each language and held during the load, so two threads do not read the
        // same table at once. The result is copied before the lock is released.
        std::lock_guard lock(gMutex);
        auto cacheKey = std::make_tuple(root, language, tableName);
        auto it = gCache.find(cacheKey);
        if (it == gCache.end()) it = gCache.emplace(cacheKey, loadTable(root, language, tableName)).first;
        if (it->second) {
            auto found = it->second->find(k);
            // A key absent from this table falls through to the next language, so a partial
            // translation is filled in string by string.
            if (found != it->second->end()) return found->second;
        }
    }
    return defaultValue.empty() ? k : std::string(defaultValue);
}

} // namespace orvo
