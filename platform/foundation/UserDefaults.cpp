/*
 * Keeps settings in two key-value maps, registered_ beneath persistent_, and answers typed lookups
 * by fetching one value through objectForKey and coercing the copy. The constructor loads the
 * file; setObject changes the map, saves the entire persistent map and then tells the observers.
 * One mutex guards the maps, the observer list and the save: methods ending in Locked expect it to
 * be held, while notify must be called without it. A separate mutex guards the process-wide
 * instance.
 */
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/UserDirectories.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "platform/foundation/FileWrapper.h"
#include "platform/foundation/Log.h"

namespace fs = std::filesystem;

namespace orvo {

namespace {

constexpr uint64_t kMaxDefaultsFileBytes = 64u << 20;

// The mutex and the instance live in functions so that each is built on first use, even when
// another translation unit asks for the defaults during static initialization.
std::mutex& standardMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<UserDefaults>& standardInstance() {
    static std::shared_ptr<UserDefaults> instance;
    return instance;
}

// Returns s.size() when nothing but space is left. The cast is needed because isspace is undefined
// for negative char values other than EOF.
size_t skipSpace(const std::string& s, size_t i = 0) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    return i;
}

// NSString integerValue: leading space, optional sign, digits; the rest is
// ignored; saturates on overflow; no digits gives 0.
int64_t integerFromString(const std::string& s) {
    size_t i = skipSpace(s);
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    uint64_t magnitude = 0;
    bool overflow = false;
    for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
        const uint64_t digit = static_cast<uint64_t>(s[i] - '0');
        // Tests before multiplying, since the product could wrap. With 1844674407370955161 so far,
        // a next digit of 5 still fits in 64 bits, while 6 sets overflow.
        if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10) overflow = true;
        else magnitude = magnitude * 10 + digit;
    }
    // The negative range reaches one further: "-9223372036854775808" is kept exactly, while the
    // same digits without a sign saturate at 9223372036854775807. The negation below is unsigned
    // because 2^63 has no positive int64_t.
    const uint64_t limit = negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1 : uint64_t(std::numeric_limits<int64_t>::max());
    if (overflow || magnitude > limit) magnitude = limit;
    return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

// NSString doubleValue, in the C locale whatever the user's locale is.
double doubleFromString(const std::string& s) {
    size_t i = skipSpace(s);
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    double value = 0;
    auto result = std::from_chars(s.data() + i, s.data() + s.size(), value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        // Too large: infinity; too small: 0 (from_chars leaves value untouched).
        const std::string digits(s.data() + i, result.ptr);
        value = std::strtod(digits.c_str(), nullptr); // no locale-dependent characters remain in digits
    } else if (result.ec != std::errc()) {
        value = 0;
    }
    return negative ? -value : value;
}

// NSString boolValue: after space, a sign and leading zeros, true on Y, y,
// T, t or a digit 1-9.
bool boolFromString(const std::string& s) {
    size_t i = skipSpace(s);
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    while (i < s.size() && s[i] == '0') ++i;
    // Only zeros, or nothing at all, is false. "-007" gets past the sign and zeros to 7 and is
    // true; "0.5" stops at the point and is false.
    if (i >= s.size()) return false;
    const char c = s[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

// Gives sixteen characters without colons or spaces, so the result can go straight into a file
// name and fits buf.
std::string utcStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
    return buf;
}

} // namespace

UserDefaults::UserDefaults(fs::path file) : file_(std::move(file)) { load(); }

// Uses new because make_shared can't reach the private constructor. file_ stays empty, which is
// how setObject and synchronize know there is nothing to write.
std::shared_ptr<UserDefaults> UserDefaults::inMemory() { return std::shared_ptr<UserDefaults>(new UserDefaults()); }

fs::path UserDefaults::defaultFilePath() { return userConfigDirectory() / kOrvoFolderName / "Defaults.plist"; }

std::shared_ptr<UserDefaults> UserDefaults::standardUserDefaults() {
    std::lock_guard lock(standardMutex());
    // The file is loaded under the lock, so two threads asking first can't both load it or get
    // different instances.
    if (!standardInstance()) standardInstance() = std::make_shared<UserDefaults>(defaultFilePath());
    return standardInstance();
}

void UserDefaults::setStandardUserDefaults(std::shared_ptr<UserDefaults> defaults) {
    std::lock_guard lock(standardMutex());
    // Callers holding the earlier instance keep it alive and go on using it. After a null pointer
    // is set, the next standardUserDefaults() builds the file-backed instance again.
    standardInstance() = std::move(defaults);
}

void UserDefaults::load() {
    Error error;
    auto bytes = readFileContents(*file_, &error, kMaxDefaultsFileBytes);
    if (!bytes) {
        if (error.code == kFileReadNoSuchFileError) return; // first run
        // The settings may still be intact on disk, so saving is switched off for this instance;
        // otherwise the next setObject would overwrite them with a nearly empty map.
        writable_ = false;
        loadError_ = error;
        ORVO_LOG_ERROR("The defaults file " + file_->string() +
                       " couldn't be read; settings changes are kept for this session only: " + error.description());
        return;
    }
    std::optional<PlistValue> plist = bytes->empty() ? std::nullopt : readPropertyList(*bytes, &error);
    if (plist && plist->dictionary()) {
        persistent_ = std::move(*plist->dictionary());
        return;
    }
    if (plist) error = Error(kPropertyListErrorDomain, kPropertyListReadCorruptError, "The defaults file is not a dictionary.");
    else if (bytes->empty()) error = Error(kPropertyListErrorDomain, kPropertyListReadCorruptError, "The defaults file is empty.");
    loadError_ = error;
    const fs::path aside = file_->string() + ".corrupt-" + utcStamp();
    std::error_code ec;
    fs::rename(*file_, aside, ec);
    if (ec) {
        // The corrupt file is still in its place, so saving is turned off to keep it from being
        // overwritten. After a successful rename writable_ stays true and the next change creates
        // a new file.
        writable_ = false;
        ORVO_LOG_ERROR("The defaults file " + file_->string() + " is corrupt (" + error.localizedDescription +
                       ") and couldn't be set aside (" + ec.message() + "); settings changes are kept for this session only.");
        return;
    }
    ORVO_LOG_ERROR("The defaults file " + file_->string() + " is corrupt (" + error.localizedDescription +
                   "); it was set aside as " + aside.string() + " and defaults start empty.");
}

std::optional<Error> UserDefaults::loadError() const {
    std::lock_guard lock(mutex_);
    return loadError_;
}

void UserDefaults::registerDefaults(const PlistValue::Dictionary& values) {
    std::vector<std::string> changed;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [key, value] : values) {
            if (value.isNull()) continue;
            auto it = registered_.find(key);
            if (it != registered_.end() && it->second == value) continue;
            registered_.insert_or_assign(key, value);
            // A key the user has set hides its registered value, so its visible value hasn't
            // changed and observers are not told.
            if (!persistent_.count(key)) changed.push_back(key);
        }
    }
    for (const auto& key : changed) notify(key);
}

std::optional<PlistValue> UserDefaults::lookupLocked(const std::string& key) const {
    if (auto it = persistent_.find(key); it != persistent_.end()) return it->second;
    if (auto it = registered_.find(key); it != registered_.end()) return it->second;
    return std::nullopt;
}

std::optional<PlistValue> UserDefaults::objectForKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return lookupLocked(key);
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (!v) return std::nullopt;
    switch (v->type()) {
    case PlistValue::Type::String: return *v->string();
    case PlistValue::Type::Integer:
        return v->isUnsignedInteger() ? std::to_string(v->uint64Value()) : std::to_string(v->int64Value());
    case PlistValue::Type::Boolean: return v->boolValue() ? "1" : "0";
    case PlistValue::Type::Real: {
        // The shortest text that reads back as the same double has at most 24 characters, so
        // to_chars can't run out of room; it also ignores the locale.
        char buf[64];
        auto r = std::to_chars(buf, buf + sizeof buf, v->doubleValue());
        return std::string(buf, r.ptr);
    }
    default: return std::nullopt;
    }
}

int64_t UserDefaults::integerForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (!v) return 0;
    if (v->string()) return integerFromString(*v->string());
    return v->int64Value();
}

bool UserDefaults::boolForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (!v) return false;
    if (v->string()) return boolFromString(*v->string());
    return v->boolValue();
}

double UserDefaults::doubleForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (!v) return 0;
    if (v->string()) return doubleFromString(*v->string());
    return v->doubleValue();
}

std::optional<std::vector<uint8_t>> UserDefaults::dataForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (!v || !v->data()) return std::nullopt;
    return **v->data();
}

std::optional<PlistValue::Array> UserDefaults::arrayForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (!v || !v->array()) return std::nullopt;
    return *v->array();
}

std::optional<PlistValue::Dictionary> UserDefaults::dictionaryForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (!v || !v->dictionary()) return std::nullopt;
    return *v->dictionary();
}

PlistValue::Dictionary UserDefaults::dictionaryRepresentation() const {
    std::lock_guard lock(mutex_);
    PlistValue::Dictionary all = registered_;
    for (const auto& [k, v] : persistent_) all.insert_or_assign(k, v);
    return all;
}

void UserDefaults::setObject(const PlistValue& value, const std::string& key) {
    {
        std::lock_guard lock(mutex_);
        auto it = persistent_.find(key);
        if (value.isNull()) {
            if (it == persistent_.end()) return;
            persistent_.erase(it);
        } else {
            // An unchanged value costs neither a save nor a notification. The type is compared
            // too, so that a change of type alone is stored even where == finds the values equal.
            if (it != persistent_.end() && it->second == value && it->second.type() == value.type()) return;
            persistent_.insert_or_assign(key, value);
        }
        // A failed save is only logged: the change stays in memory, observers still hear of it,
        // and the next save writes the complete map again.
        Error error;
        if (file_ && writable_ && !writeLocked(&error))
            ORVO_LOG_ERROR("The defaults couldn't be saved: " + error.description());
    }
    // The block above has released mutex_, which notify locks itself; calling it inside would
    // deadlock.
    notify(key);
}

bool UserDefaults::writeLocked(Error* error) {
    std::error_code ec;
    fs::create_directories(file_->parent_path(), ec);
    if (ec)
        return fail(error, Error(kFileWrapperErrorDomain, kFileWriteUnknownError,
                                 "The settings folder couldn't be created: " + ec.message()));
    auto bytes = writePropertyList(PlistValue(persistent_), PlistFormat::Binary, error);
    if (!bytes) return false;
    return writeFileAtomically(*file_, bytes->data(), bytes->size(), error);
}

bool UserDefaults::synchronize(Error* error) {
    std::lock_guard lock(mutex_);
    if (!file_) return true;
    if (!writable_)
        return fail(error, loadError_ ? *loadError_
                                      : Error(kFileWrapperErrorDomain, kFileWriteUnknownError, "The defaults file is not writable."));
    return writeLocked(error);
}

UserDefaults::ObserverToken UserDefaults::addObserver(const std::string& key, Observer observer) {
    std::lock_guard lock(mutex_);
    const ObserverToken token = nextToken_++;
    // Tokens rise and are not reused, so the map also keeps observers in order of registration.
    // The shared_ptr lets notify keep a callback alive after it is removed.
    observers_.emplace(token, std::make_pair(key, std::make_shared<Observer>(std::move(observer))));
    return token;
}

void UserDefaults::removeObserver(ObserverToken token) {
    std::lock_guard lock(mutex_);
    observers_.erase(token);
}

void UserDefaults::notify(const std::string& key) {
    // Collects the callbacks under the lock and runs them after it is released, so an observer can
    // read or change defaults, or add and remove observers, without deadlock.
    std::vector<std::shared_ptr<Observer>> targets;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [token, entry] : observers_)
            if (entry.first == key) targets.push_back(entry.second);
    }
    for (const auto& observer : targets) (*observer)(key);
}

} // namespace orvo
