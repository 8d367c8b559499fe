// Key-value access on top of the observation layer: reading and writing
// dotted key paths ("representedObject.playbackInfoManager.pitchAdjustment")
// and observing one so that a change of any intermediate object re-attaches
// the observation to the new object.
//
// Objects on a path are Observables. An intermediate value is followed when
// it holds a std::shared_ptr<Observable>, or a std::shared_ptr<T> for a type
// registered with registerKeyPathObjectType<T>() (AnyValue keeps the exact
// pointer type, so each such type is registered once, e.g. next to the
// class). Writing goes through the KeyValueCoding interface of the last
// object; an empty value there calls setNilValueForKey.
//
// Objects along a path are held weakly. Main thread only. (The UI's
// bindings use these under their old names in orvo::ui.)
#pragma once

#include "platform/foundation/Observable.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orvo {

// Write access for observable objects that take values by key.
class KeyValueCoding {
public:
    virtual ~KeyValueCoding() = default;
    // Sets the property named `key`; false when there is no such writable key
    // or the value has the wrong type.
    virtual bool setValue(const AnyValue& value, const std::string& key) = 0;
    // An empty value was written to `key` (default: ignored). Classes reset
    // numbers to their neutral value here.
    virtual void setNilValueForKey(const std::string& key) { (void)key; }
};

namespace detail {
using ObjectExtractor = std::function<std::shared_ptr<Observable>(const AnyValue&)>;
void addObjectExtractor(ObjectExtractor extractor);
} // namespace detail

template <class T>
void registerKeyPathObjectType() {
    static std::once_flag once;
    std::call_once(once, [] {
        detail::addObjectExtractor([](const AnyValue& v) -> std::shared_ptr<Observable> {
            if (auto p = v.get<std::shared_ptr<T>>()) return std::static_pointer_cast<Observable>(*p);
            return nullptr;
        });
    });
}

// The observable object a value holds, if any.
std::shared_ptr<Observable> observableFromValue(const AnyValue& value);

std::vector<std::string> splitKeyPath(const std::string& keyPath);
// Empty when an object on the path is missing.
AnyValue valueForKeyPath(const Observable& root, const std::string& keyPath);
// Writes through the last object's KeyValueCoding; false when the path is
// broken or the object does not take the value.
bool setValueForKeyPath(Observable& root, const std::string& keyPath, const AnyValue& value);

// Observes a key path, following intermediate objects. The callback gets the
// path's current value after every change of any key on it (and once at
// start when `initial`). The callback may destroy the observation.
class KeyPathObservation {
public:
    using Callback = std::function<void(const AnyValue& value)>;
    KeyPathObservation(const std::shared_ptr<Observable>& root, std::string keyPath, Callback callback,
                       bool initial);
    ~KeyPathObservation();
    KeyPathObservation(const KeyPathObservation&) = delete;
    KeyPathObservation& operator=(const KeyPathObservation&) = delete;

    AnyValue value() const;
    bool setValue(const AnyValue& value);
    // The objects currently observed, root first (for tests).
    std::vector<std::shared_ptr<Observable>> objects() const;

private:
    void attachFrom(std::size_t level);
    void changed(std::size_t level);
    std::vector<std::string> keys_;
    std::vector<std::weak_ptr<Observable>> objects_;
    std::vector<ObservationToken> tokens_;
    Callback callback_;
    std::shared_ptr<bool> alive_;
};

} // namespace orvo
