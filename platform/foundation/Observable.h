// Observation of named keys: the object announces willChange/didChange for a
// key; observers of that key (and of keys derived from it) are told.
//
//   class Player : public Observable {
//   public:
//       void setCurrentFrame(int64_t f) { setValueForKey("currentFrame", currentFrame_, f); }
//       AnyValue valueForKey(const std::string& key) const override { ... }
//       const KeyDependencies& keyDependencies() const override {
//           static const KeyDependencies deps{{"currentTime", {"currentFrame"}}};
//           return deps;
//       }
//   };
//   auto token = player.observe("currentTime", ObservingOptions::New | ObservingOptions::Initial,
//                               [](const ObservedChange& c) { ... });
//
// Options: Initial delivers once inside observe(); New and Old fill the
// change record from valueForKey(); Prior also calls before the change.
// Dependent keys: a class declares, per derived key, the keys it is computed
// from (transitively); a change of a source key announces every derived key.
// Changes nest: announcements for a key are made when the outermost
// didChange for it (on that thread) closes, with the old value taken at the
// outermost willChange.
//
// Threading: delivery is synchronous on the thread that announces the
// change; observe/remove/announce are safe from any thread and from inside a
// callback (no lock is held while calling out). Pending changes are kept per
// thread.
//
// Ownership: an ObservationToken ends the observation when destroyed; it does
// not keep the observed object alive and may outlive it. An observation
// made with an observer object holds that object weakly: once it is gone it
// is never called again. Copying an Observable copies no observers.
#pragma once

#include "platform/foundation/AnyValue.h"

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace orvo {

enum class ObservingOptions : unsigned { None = 0, New = 1, Old = 2, Initial = 4, Prior = 8 };
constexpr ObservingOptions operator|(ObservingOptions a, ObservingOptions b) {
    return static_cast<ObservingOptions>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool hasOption(ObservingOptions set, ObservingOptions option) {
    return (static_cast<unsigned>(set) & static_cast<unsigned>(option)) != 0;
}

class Observable;

struct ObservedChange {
    const Observable* object = nullptr;
    std::string key;
    AnyValue oldValue;      // with Old (not for the initial call)
    AnyValue newValue;      // with New, or Initial (the current value)
    bool isInitial = false; // the call made inside observe()
    bool isPrior = false;   // the call made before the change (Prior)
};

// Per-class table of derived keys: {derived key, {keys it is computed from}}.
class KeyDependencies {
public:
    KeyDependencies() = default;
    KeyDependencies(std::initializer_list<std::pair<std::string, std::vector<std::string>>> derivedFrom);
    // A subclass's table extends its base class's table.
    KeyDependencies(const KeyDependencies& inherited,
                    std::initializer_list<std::pair<std::string, std::vector<std::string>>> derivedFrom);

    // Every key whose value depends on `key`, directly or through other keys,
    // in a stable order; never `key` itself. Cycles are tolerated.
    const std::vector<std::string>& keysAffectedBy(const std::string& key) const;

private:
    void add(std::initializer_list<std::pair<std::string, std::vector<std::string>>> derivedFrom);
    void close();
    std::map<std::string, std::vector<std::string>> derivedFrom_;
    std::map<std::string, std::vector<std::string>> affected_;
};

namespace detail {
struct ObservationRegistry;
struct ObservationRecord;
} // namespace detail

class ObservationToken {
public:
    ObservationToken() = default;
    ObservationToken(ObservationToken&&) noexcept;
    ObservationToken& operator=(ObservationToken&&) noexcept;
    ObservationToken(const ObservationToken&) = delete;
    ObservationToken& operator=(const ObservationToken&) = delete;
    ~ObservationToken();

    void remove();
    bool isActive() const;

private:
    friend class Observable;
    ObservationToken(std::weak_ptr<detail::ObservationRegistry> registry,
                     std::shared_ptr<detail::ObservationRecord> record);
    std::weak_ptr<detail::ObservationRegistry> registry_;
    std::shared_ptr<detail::ObservationRecord> record_;
};

class Observable {
public:
    using Callback = std::function<void(const ObservedChange&)>;

    Observable();
    Observable(const Observable&);
    Observable& operator=(const Observable&);
    virtual ~Observable();

    [[nodiscard]] ObservationToken observe(const std::string& key, ObservingOptions options, Callback callback);

    // Observation on behalf of `observer`, held weakly: the callback runs only
    // while the observer is alive (and keeps it alive for the call).
    template <class O>
    [[nodiscard]] ObservationToken observe(const std::string& key, ObservingOptions options,
                                           const std::shared_ptr<O>& observer,
                                           std::type_identity_t<std::function<void(O&, const ObservedChange&)>> callback) {
        std::weak_ptr<O> weak = observer;
        return observeWeakly(key, options, std::weak_ptr<const void>(observer),
                             [weak, callback = std::move(callback)](const ObservedChange& change) {
                                 if (auto strong = weak.lock()) callback(*strong, change);
                             });
    }

    // Current value of an observable key (empty when unknown). Used for the
    // New, Old and Initial values.
    virtual AnyValue valueForKey(const std::string& key) const;
    // This class's derived keys; the default has none.
    virtual const KeyDependencies& keyDependencies() const;

    void willChangeValueForKey(const std::string& key);
    void didChangeValueForKey(const std::string& key);

    // Live observations of `key` (of every key when empty), for tests.
    std::size_t observerCount(const std::string& key = {}) const;

protected:
    // Assigns and announces only when the value differs; returns whether it did.
    template <class T>
    bool setValueForKey(const std::string& key, T& storage, T value) {
        if (storage == value) return false;
        willChangeValueForKey(key);
        storage = std::move(value);
        didChangeValueForKey(key);
        return true;
    }

private:
    ObservationToken observeWeakly(const std::string& key, ObservingOptions options,
                                   std::weak_ptr<const void> observer, Callback callback,
                                   bool heldWeakly = true);
    void deliverPrior(const std::vector<std::string>& keys);
    std::shared_ptr<detail::ObservationRegistry> registry_;
};

} // namespace orvo
