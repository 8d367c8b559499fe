/*
 * Walks dotted key paths through Observable objects to read, write or observe the last key. An
 * observation keeps three parallel lists with one entry per key: the key, the object it is read
 * from and the token observing it. When a key changes, the object below it is looked up again and
 * the levels from there down are attached anew, then the callback gets the value at the end of the
 * path.
 */
#include "platform/reactive/KeyPath.h"

namespace orvo {

namespace {
std::mutex& extractorMutex() {
    // Built on first use, so types can register during static initialization whatever the order of
    // the source files.
    static std::mutex m;
    return m;
}
std::vector<detail::ObjectExtractor>& extractors() {
    static std::vector<detail::ObjectExtractor> list;
    return list;
}
} // namespace

void detail::addObjectExtractor(ObjectExtractor extractor) {
    std::lock_guard lock(extractorMutex());
    extractors().push_back(std::move(extractor));
}

std::shared_ptr<Observable> observableFromValue(const AnyValue& value) {
    if (!value.hasValue()) return nullptr;
    if (auto p = value.get<std::shared_ptr<Observable>>()) return *p;
    std::vector<detail::ObjectExtractor> list;
    {
        std::lock_guard lock(extractorMutex());
        // Works on a copy so that the extractors run without the lock held.
        list = extractors();
    }
    for (auto& f : list)
        if (auto o = f(value)) return o;
    return nullptr;
}

// The result has at least one key, so callers may use back() freely: "a.b" gives "a" and "b", "a."
// gives "a" and an empty key, and an empty path gives one empty key.
std::vector<std::string> splitKeyPath(const std::string& keyPath) {
    std::vector<std::string> keys;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = keyPath.find('.', start);
        keys.push_back(keyPath.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return keys;
}

AnyValue valueForKeyPath(const Observable& root, const std::string& keyPath) {
    const auto keys = splitKeyPath(keyPath);
    const Observable* object = &root;
    // Owns the object that the raw pointer refers to; without it an intermediate object could die
    // before its next key is read.
    std::shared_ptr<Observable> hold;
    for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
        hold = observableFromValue(object->valueForKey(keys[i]));
        if (!hold) return {};
        object = hold.get();
    }
    return object->valueForKey(keys.back());
}

bool setValueForKeyPath(Observable& root, const std::string& keyPath, const AnyValue& value) {
    const auto keys = splitKeyPath(keyPath);
    Observable* object = &root;
    std::shared_ptr<Observable> hold;
    for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
        hold = observableFromValue(object->valueForKey(keys[i]));
        if (!hold) return false;
        object = hold.get();
    }
    auto* kvc = dynamic_cast<KeyValueCoding*>(object);
    if (!kvc) return false;
    if (!value.hasValue()) {
        kvc->setNilValueForKey(keys.back());
        return true;
    }
    return kvc->setValue(value, keys.back());
}

KeyPathObservation::KeyPathObservation(const std::shared_ptr<Observable>& root, std::string keyPath,
                                       Callback callback, bool initial)
    : keys_(splitKeyPath(keyPath)), objects_(keys_.size()), tokens_(keys_.size()), callback_(std::move(callback)),
      alive_(std::make_shared<bool>(true)) {
    objects_[0] = root;
    attachFrom(0);
    if (initial && callback_) callback_(value());
}

KeyPathObservation::~KeyPathObservation() { *alive_ = false; }

// Tokens from this level down are dropped before new ones are made, and objects below it are
// forgotten. For "a.b.c", a change of "a" calls this with level 1: tokens 1 and 2 are renewed,
// while token 0, whose callback is running, stays untouched.
void KeyPathObservation::attachFrom(std::size_t level) {
    for (std::size_t i = level; i < keys_.size(); ++i) {
        tokens_[i].remove();
        if (i > level) objects_[i].reset();
    }
    for (std::size_t i = level; i < keys_.size(); ++i) {
        auto object = objects_[i].lock();
        // The path is broken here. Deeper objects stay empty, so value() is empty until a change
        // higher up attaches them again.
        if (!object) return;
        // The callback tests whether the flag still exists, not what it holds. alive_ is declared
        // last and so destroyed first, before the tokens and keys.
        std::weak_ptr<bool> alive = alive_;
        tokens_[i] = object->observe(keys_[i], ObservingOptions::None, [this, alive, i](const ObservedChange&) {
            if (alive.lock()) changed(i);
        });
        if (i + 1 < keys_.size()) objects_[i + 1] = observableFromValue(object->valueForKey(keys_[i]));
    }
}

void KeyPathObservation::changed(std::size_t level) {
    // A change of the last key leaves the objects on the path as they are, so only the callback
    // runs.
    if (level + 1 < keys_.size()) {
        auto object = objects_[level].lock();
        objects_[level + 1] = object ? observableFromValue(object->valueForKey(keys_[level])) : nullptr;
        attachFrom(level + 1);
    }
    if (callback_) {
        // The callback may destroy this observation (and callback_ with it).
        const Callback callback = callback_;
        callback(value());
    }
}

AnyValue KeyPathObservation::value() const {
    // Reads straight from the last attached object instead of walking from the root.
    auto last = objects_.back().lock();
    return last ? last->valueForKey(keys_.back()) : AnyValue{};
}

bool KeyPathObservation::setValue(const AnyValue& value) {
    auto last = objects_.back().lock();
    if (!last) return false;
    auto* kvc = dynamic_cast<KeyValueCoding*>(last.get());
    if (!kvc) return false;
    if (!value.hasValue()) {
        kvc->setNilValueForKey(keys_.back());
        return true;
    }
    return kvc->setValue(value, keys_.back());
}

std::vector<std::shared_ptr<Observable>> KeyPathObservation::objects() const {
    std::vector<std::shared_ptr<Observable>> out;
    // Stops at the first gap, so the result is an unbroken run from the root.
    for (auto& w : objects_)
        if (auto o = w.lock()) out.push_back(o);
        else break;
    return out;
}

} // namespace orvo
