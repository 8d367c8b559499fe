/*
 * Tells observers when the value of a key changes, along with the keys derived from it. A change
 * is a pair of calls: willChangeValueForKey reads old values and calls the Prior observers, then
 * the caller alters the value, and didChangeValueForKey reads new values and calls the key's live
 * observers. Open changes are counted per thread and key, so both calls must come from the same
 * thread, and nested pairs are announced once, by the outermost. The registry's mutex is released
 * before valueForKey or a callback runs, so either may use the object again.
 */
#include "platform/foundation/Observable.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

namespace orvo {

// --- KeyDependencies

KeyDependencies::KeyDependencies(
    std::initializer_list<std::pair<std::string, std::vector<std::string>>> derivedFrom) {
    add(derivedFrom);
    close();
}

KeyDependencies::KeyDependencies(
    const KeyDependencies& inherited,
    std::initializer_list<std::pair<std::string, std::vector<std::string>>> derivedFrom)
    : derivedFrom_(inherited.derivedFrom_) {
    add(derivedFrom);
    close();
}

// Merges into what derivedFrom_ already holds, so an inherited list grows instead of being
// replaced: "a" from {"b"} followed by "a" from {"b", "c"} gives {"b", "c"}.
void KeyDependencies::add(std::initializer_list<std::pair<std::string, std::vector<std::string>>> derivedFrom) {
    for (const auto& [derived, sources] : derivedFrom) {
        auto& list = derivedFrom_[derived];
        for (const auto& s : sources)
            if (std::find(list.begin(), list.end(), s) == list.end()) list.push_back(s);
    }
}

void KeyDependencies::close() {
    // Invert "derived ← sources" into "source → derived", then take the
    // transitive closure breadth-first so nearer keys come first.
    std::map<std::string, std::vector<std::string>> direct;
    for (const auto& [derived, sources] : derivedFrom_)
        for (const auto& s : sources) direct[s].push_back(derived);
    affected_.clear();
    for (const auto& [source, unused] : direct) {
        (void)unused;
        std::vector<std::string> out;
        // Having the source in seen from the start keeps it out of its own result and ends the
        // walk when keys depend on each other in a circle. With "full" derived from "name" and
        // "title" from "full", the source "name" gives {"full", "title"}.
        std::set<std::string> seen{source};
        std::deque<std::string> queue{source};
        while (!queue.empty()) {
            auto k = std::move(queue.front());
            queue.pop_front();
            auto it = direct.find(k);
            if (it == direct.end()) continue;
            for (const auto& d : it->second)
                if (seen.insert(d).second) {
                    out.push_back(d);
                    queue.push_back(d);
                }
        }
        affected_[source] = std::move(out);
    }
}

const std::vector<std::string>& KeyDependencies::keysAffectedBy(const std::string& key) const {
    // The result is a reference, so a key without dependants needs an empty list that outlives the
    // call.
    static const std::vector<std::string> none;
    auto it = affected_.find(key);
    return it == affected_.end() ? none : it->second;
}

// --- registry

namespace detail {

struct ObservationRecord {
    std::string key;
    ObservingOptions options = ObservingOptions::None;
    Observable::Callback callback;
    bool heldWeakly = false;
    std::weak_ptr<const void> observer;
    std::atomic<bool> active{true};

    // heldWeakly must be tested first: observe() passes an empty weak pointer, which counts as
    // expired, and without the flag such a record would be dead from the start.
    bool alive() const { return active.load() && (!heldWeakly || !observer.expired()); }
};

// One key's open change on one thread. hasOld is needed because an empty oldValue may also be what
// valueForKey returned.
struct PendingChange {
    int depth = 0;
    bool hasOld = false;
    AnyValue oldValue;
};

struct ObservationRegistry {
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<ObservationRecord>> records;
    // Keyed by thread first, so changes of one key on two threads at once keep separate depths and
    // old values.
    std::map<std::thread::id, std::map<std::string, PendingChange>> pending;

    // Caller holds the mutex. Drops dead records on the way.
    std::vector<std::shared_ptr<ObservationRecord>> recordsFor(const std::string& key) {
        std::vector<std::shared_ptr<ObservationRecord>> out;
        // Sweeps the records of every key, not just the one asked for. An expired weak observer
        // leaves the list here unless its token was removed earlier.
        records.erase(std::remove_if(records.begin(), records.end(),
                                     [](const auto& r) { return !r->alive(); }),
                      records.end());
        for (auto& r : records)
            if (r->key == key) out.push_back(r);
        return out;
    }
    // Caller holds the mutex. Dead records are passed over but stay in the list.
    bool anyWants(const std::string& key, ObservingOptions option) const {
        for (auto& r : records)
            if (r->key == key && r->alive() && hasOption(r->options, option)) return true;
        return false;
    }
    void erase(const ObservationRecord* record) {
        std::lock_guard lock(mutex);
        records.erase(std::remove_if(records.begin(), records.end(),
                                     [record](const auto& r) { return r.get() == record; }),
                      records.end());
    }
};

} // namespace detail

// --- ObservationToken

ObservationToken::ObservationToken(std::weak_ptr<detail::ObservationRegistry> registry,
                                   std::shared_ptr<detail::ObservationRecord> record)
    : registry_(std::move(registry)), record_(std::move(record)) {}

ObservationToken::ObservationToken(ObservationToken&& other) noexcept
    : registry_(std::move(other.registry_)), record_(std::move(other.record_)) {}

ObservationToken& ObservationToken::operator=(ObservationToken&& other) noexcept {
    if (this != &other) {
        remove();
        registry_ = std::move(other.registry_);
        record_ = std::move(other.record_);
    }
    return *this;
}

ObservationToken::~ObservationToken() { remove(); }

void ObservationToken::remove() {
    auto record = std::move(record_);
    if (!record) return;
    // The flag goes down before the erase, because a delivery under way may already have copied
    // this record and asks alive() before calling it. If the Observable is gone, the flag is all
    // there is to change.
    record->active.store(false);
    if (auto registry = registry_.lock()) registry->erase(record.get());
    registry_.reset();
}

bool ObservationToken::isActive() const { return record_ && record_->alive() && !registry_.expired(); }

// --- Observable

Observable::Observable() : registry_(std::make_shared<detail::ObservationRegistry>()) {}
// A copy starts with an empty registry of its own; observers stay with the object they were added
// to.
Observable::Observable(const Observable&) : Observable() {}
// Assignment keeps this object's own observers and announces nothing to them.
Observable& Observable::operator=(const Observable&) { return *this; }

Observable::~Observable() {
    std::lock_guard lock(registry_->mutex);
    for (auto& r : registry_->records) r->active.store(false);
}

// The base class knows no keys, so without an override the old, new and initial values are all
// empty.
AnyValue Observable::valueForKey(const std::string&) const { return {}; }

const KeyDependencies& Observable::keyDependencies() const {
    static const KeyDependencies none;
    return none;
}

ObservationToken Observable::observe(const std::string& key, ObservingOptions options, Callback callback) {
    return observeWeakly(key, options, {}, std::move(callback), false);
}

ObservationToken Observable::observeWeakly(const std::string& key, ObservingOptions options,
                                           std::weak_ptr<const void> observer, Callback callback,
                                           bool heldWeakly) {
    auto record = std::make_shared<detail::ObservationRecord>();
    record->key = key;
    record->options = options;
    record->callback = std::move(callback);
    record->heldWeakly = heldWeakly;
    record->observer = std::move(observer);
    {
        std::lock_guard lock(registry_->mutex);
        registry_->records.push_back(record);
    }
    // Made before the initial callback, so that if valueForKey or the callback throws, the token's
    // destructor takes the registration back.
    ObservationToken token(registry_, record);
    // The record is already registered, so a change on another thread can reach the callback
    // before or during this initial call. The value is passed whether or not New was asked for.
    if (hasOption(options, ObservingOptions::Initial)) {
        ObservedChange change;
        change.object = this;
        change.key = key;
        change.isInitial = true;
        change.newValue = valueForKey(key);
        if (record->alive()) record->callback(change);
    }
    return token;
}

namespace {
// The changed key comes first, so its observers are called before those of derived keys.
// keysAffectedBy leaves out the key itself, so no key occurs twice and each depth moves by one per
// call.
std::vector<std::string> withAffected(const std::string& key, const KeyDependencies& deps) {
    std::vector<std::string> keys{key};
    const auto& more = deps.keysAffectedBy(key);
    keys.insert(keys.end(), more.begin(), more.end());
    return keys;
}
} // namespace

void Observable::willChangeValueForKey(const std::string& key) {
    const auto keys = withAffected(key, keyDependencies());
    const auto thread = std::this_thread::get_id();
    std::vector<std::string> opened;   // keys whose outermost change starts here
    std::vector<std::string> needOld;
    {
        std::lock_guard lock(registry_->mutex);
        auto& mine = registry_->pending[thread];
        for (const auto& k : keys) {
            auto& p = mine[k];
            // Only the step from 0 to 1 opens a key. If "c" is derived from "a" and "b", and the
            // change of "b" is nested in that of "a", "c" goes to 1, 2, 1 and 0, and is announced
            // once, when "a" closes.
            if (p.depth++ == 0) {
                opened.push_back(k);
                // Decided when the change opens: an observer wanting Old that is added between the
                // two calls gets an empty old value unless another had already asked for it.
                if (registry_->anyWants(k, ObservingOptions::Old)) needOld.push_back(k);
            }
        }
    }
    if (opened.empty()) return;
    // Read old values without the lock: valueForKey is the subclass's code.
    std::vector<std::pair<std::string, AnyValue>> olds;
    for (const auto& k : needOld) olds.emplace_back(k, valueForKey(k));
    if (!olds.empty()) {
        std::lock_guard lock(registry_->mutex);
        auto& mine = registry_->pending[thread];
        for (auto& [k, v] : olds) {
            // Looked up afresh, because the map may have been altered while the lock was free for
            // valueForKey.
            auto it = mine.find(k);
            if (it == mine.end()) continue;
            it->second.hasOld = true;
            it->second.oldValue = std::move(v);
        }
    }
    deliverPrior(opened);
}

void Observable::deliverPrior(const std::vector<std::string>& keys) {
    const auto thread = std::this_thread::get_id();
    for (const auto& k : keys) {
        std::vector<std::shared_ptr<detail::ObservationRecord>> targets;
        AnyValue old;
        {
            std::lock_guard lock(registry_->mutex);
            for (auto& r : registry_->recordsFor(k))
                if (hasOption(r->options, ObservingOptions::Prior)) targets.push_back(r);
            if (targets.empty()) continue;
            auto& mine = registry_->pending[thread];
            auto it = mine.find(k);
            // Copied rather than moved, because didChangeValueForKey hands out the same old value
            // later.
            if (it != mine.end() && it->second.hasOld) old = it->second.oldValue;
        }
        for (auto& r : targets) {
            if (!r->alive()) continue;
            ObservedChange change;
            change.object = this;
            change.key = k;
            change.isPrior = true;
            if (hasOption(r->options, ObservingOptions::Old)) change.oldValue = old;
            r->callback(change);
        }
    }
}

void Observable::didChangeValueForKey(const std::string& key) {
    const auto keys = withAffected(key, keyDependencies());
    const auto thread = std::this_thread::get_id();
    // Holds what is needed to announce one key once the mutex has been released.
    struct Closing {
        std::string key;
        AnyValue oldValue;
        std::vector<std::shared_ptr<detail::ObservationRecord>> targets;
        bool wantsNew = false;
    };
    std::vector<Closing> closing;
    {
        std::lock_guard lock(registry_->mutex);
        auto mineIt = registry_->pending.find(thread);
        for (const auto& k : keys) {
            Closing c{k, {}, {}, false};
            if (mineIt != registry_->pending.end()) {
                auto it = mineIt->second.find(k);
                if (it != mineIt->second.end()) {
                    if (--it->second.depth > 0) continue; // an outer change is still open
                    c.oldValue = std::move(it->second.oldValue);
                    // The entry goes before any callback runs, so a callback that changes the same
                    // key again opens a fresh change and is announced in its own right.
                    mineIt->second.erase(it);
                }
            }
            // A didChange without willChange still announces (without old value).
            c.targets = registry_->recordsFor(k);
            for (auto& r : c.targets) c.wantsNew = c.wantsNew || hasOption(r->options, ObservingOptions::New);
            if (!c.targets.empty()) closing.push_back(std::move(c));
        }
        // Drops the thread's map with its last open key, so the registry does not keep an entry
        // for every thread that once made a change.
        if (mineIt != registry_->pending.end() && mineIt->second.empty()) registry_->pending.erase(mineIt);
    }
    for (auto& c : closing) {
        // Read once per key and shared by its observers, just before they are called, so it
        // includes what callbacks for earlier keys have altered.
        AnyValue newValue = c.wantsNew ? valueForKey(c.key) : AnyValue{};
        for (auto& r : c.targets) {
            // Asked again for each record, since an earlier callback in this loop or another
            // thread may have removed the observer.
            if (!r->alive()) continue;
            ObservedChange change;
            change.object = this;
            change.key = c.key;
            if (hasOption(r->options, ObservingOptions::Old)) change.oldValue = c.oldValue;
            if (hasOption(r->options, ObservingOptions::New)) change.newValue = newValue;
            r->callback(change);
        }
    }
}

// An empty key counts the observers of all keys. alive() is tested here because dead records can
// stay listed until the next recordsFor.
std::size_t Observable::observerCount(const std::string& key) const {
    std::lock_guard lock(registry_->mutex);
    return static_cast<std::size_t>(std::count_if(
        registry_->records.begin(), registry_->records.end(),
        [&](const auto& r) { return r->alive() && (key.empty() || r->key == key); }));
}

} // namespace orvo
