// User defaults: a registration domain (values the program registers at
// start-up, never stored) under a persistent domain (the user's settings,
// a binary property list at $XDG_CONFIG_HOME/Orvo/Defaults.plist, falling
// back to ~/.config). Lookups try the persistent domain first.
//
// Typed getters coerce the way Foundation's defaults do: a missing key gives
// 0 / false / null; integerForKey of the string "300" is 300 and of 2.9 is 2;
// boolForKey is true for a non-zero number and for strings starting with
// Y, y, T, t or a non-zero digit ("YES", "true", "1"); stringForKey of a
// number is its decimal text.
//
// Every change is written at once (temporary file + atomic rename). A
// persistent file that cannot be parsed is renamed aside with the suffix
// ".corrupt-<UTC time>" and logged with ORVO_LOG_ERROR; start-up continues
// with an empty persistent domain. A file that exists but cannot be read
// (permissions, I/O) is logged and left alone, and the instance then keeps
// changes in memory only (synchronize() fails): the user's settings are
// never replaced by an empty set.
//
// Thread-safe. Observers run on the thread that made the change, after the
// change, outside the lock; they may read the defaults.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/PropertyList.h"

namespace orvo {

class UserDefaults {
public:
    using Observer = std::function<void(const std::string& key)>;
    using ObserverToken = uint64_t;

    // Persistent defaults backed by the given file (created on first change).
    explicit UserDefaults(std::filesystem::path file);
    // In-memory defaults (tests, or when no file should be touched).
    static std::shared_ptr<UserDefaults> inMemory();

    // The shared instance: the persistent file of the user's config folder,
    // unless a test installed another with setStandardUserDefaults().
    static std::shared_ptr<UserDefaults> standardUserDefaults();
    static void setStandardUserDefaults(std::shared_ptr<UserDefaults> defaults);
    // $XDG_CONFIG_HOME/Orvo/Defaults.plist (or ~/.config/Orvo/Defaults.plist).
    static std::filesystem::path defaultFilePath();

    void registerDefaults(const PlistValue::Dictionary& values);

    // The value from the persistent domain, else the registration domain.
    std::optional<PlistValue> objectForKey(const std::string& key) const;
    bool has(const std::string& key) const { return objectForKey(key).has_value(); }
    std::optional<std::string> stringForKey(const std::string& key) const;
    int64_t integerForKey(const std::string& key) const;
    bool boolForKey(const std::string& key) const;
    double doubleForKey(const std::string& key) const;
    float floatForKey(const std::string& key) const { return static_cast<float>(doubleForKey(key)); }
    std::optional<std::vector<uint8_t>> dataForKey(const std::string& key) const;
    std::optional<PlistValue::Array> arrayForKey(const std::string& key) const;
    std::optional<PlistValue::Dictionary> dictionaryForKey(const std::string& key) const;
    // All keys and values, persistent over registered.
    PlistValue::Dictionary dictionaryRepresentation() const;

    // A null value removes the key.
    void setObject(const PlistValue& value, const std::string& key);
    void setInteger(int64_t value, const std::string& key) { setObject(PlistValue(static_cast<long long>(value)), key); }
    void setBool(bool value, const std::string& key) { setObject(PlistValue(value), key); }
    void setDouble(double value, const std::string& key) { setObject(PlistValue(value), key); }
    void setFloat(float value, const std::string& key) { setObject(PlistValue(static_cast<double>(value)), key); }
    void setString(const std::string& value, const std::string& key) { setObject(PlistValue(value), key); }
    void removeObjectForKey(const std::string& key) { setObject(PlistValue(), key); }

    // Writes the persistent domain now. True for in-memory instances; false
    // and *error when the file cannot be written (or was unreadable at start).
    bool synchronize(Error* error = nullptr);
    // The problem met when the persistent file was loaded, if any.
    std::optional<Error> loadError() const;

    // Called after key changes (set, remove, or a newly registered default).
    ObserverToken addObserver(const std::string& key, Observer observer);
    void removeObserver(ObserverToken token);

private:
    UserDefaults() = default;
    void load();
    bool writeLocked(Error* error);
    void notify(const std::string& key);
    std::optional<PlistValue> lookupLocked(const std::string& key) const;

    mutable std::mutex mutex_;
    std::optional<std::filesystem::path> file_;
    bool writable_ = true;
    std::optional<Error> loadError_;
    PlistValue::Dictionary registered_;
    PlistValue::Dictionary persistent_;
    std::map<ObserverToken, std::pair<std::string, std::shared_ptr<Observer>>> observers_;
    ObserverToken nextToken_ = 1;
};

} // namespace orvo
