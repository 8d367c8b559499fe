/*
 * Delivers notifications to registered callbacks. A registration is shared by the centre's list,
 * by the observer's token and by deliveries waiting on a queue, but points back to the centre's
 * state only weakly, so token and centre can be destroyed in either order. Posting copies the
 * matching registrations under the mutex and calls them after releasing it. An atomic flag in the
 * registration, cleared on removal, is checked again just before the callback runs.
 */
#include "platform/foundation/NotificationCenter.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace orvo {

namespace detail {

struct NotificationCenterState {
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<NotificationRegistration>> registrations;
    void erase(const NotificationRegistration* r);
};

struct NotificationRegistration {
    std::string name;
    ObjectIdentity sender = nullptr;
    NotificationCenter::Callback callback;
    Executor* queue = nullptr;
    std::atomic<bool> active{true};
    std::weak_ptr<NotificationCenterState> center;

    bool matches(const Notification& n) const {
        return (name.empty() || name == n.name) && (sender == nullptr || sender == n.object);
    }
};

void NotificationCenterState::erase(const NotificationRegistration* r) {
    std::lock_guard lock(mutex);
    for (auto it = registrations.begin(); it != registrations.end(); ++it) {
        if (it->get() == r) {
            registrations.erase(it);
            return;
        }
    }
}

} // namespace detail

// --- NotificationToken

NotificationToken::NotificationToken(std::shared_ptr<detail::NotificationRegistration> registration)
    : registration_(std::move(registration)) {}

NotificationToken::NotificationToken(NotificationToken&& other) noexcept
    : registration_(std::move(other.registration_)) {}

NotificationToken& NotificationToken::operator=(NotificationToken&& other) noexcept {
    if (this != &other) {
        // Drops the registration held so far; otherwise the old observer would stay in the centre
        // with no token left to remove it.
        remove();
        registration_ = std::move(other.registration_);
    }
    return *this;
}

NotificationToken::~NotificationToken() { remove(); }

void NotificationToken::remove() {
    // Moving the pointer out first makes a second call return at once. The flag is cleared before
    // the list is touched, because a post under way or a queued delivery holds its own reference
    // and looks only at the flag.
    auto r = std::move(registration_);
    if (!r) return;
    r->active.store(false);
    // r still holds the registration, so erasing it under the mutex cannot be what destroys the
    // callback and the objects it captured.
    if (auto center = r->center.lock()) center->erase(r.get());
}

bool NotificationToken::isActive() const { return registration_ && registration_->active.load(); }

// --- NotificationCenter

NotificationCenter::NotificationCenter() : state_(std::make_shared<detail::NotificationCenterState>()) {}

NotificationCenter::~NotificationCenter() {
    // Tokens may outlive the centre: they find it gone and do nothing. Mark
    // every registration inactive so queued deliveries are dropped.
    std::lock_guard lock(state_->mutex);
    for (auto& r : state_->registrations) r->active.store(false);
    // From here on a registration lives only as long as its token, a post's snapshot or a queued
    // delivery.
    state_->registrations.clear();
}

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter* center = new NotificationCenter; // never destroyed: usable during exit
    return *center;
}

NotificationToken NotificationCenter::addObserver(std::string name, ObjectIdentity sender, Callback callback,
                                                  Executor* queue) {
    auto r = std::make_shared<detail::NotificationRegistration>();
    r->name = std::move(name);
    r->sender = sender;
    r->callback = std::move(callback);
    r->queue = queue;
    r->center = state_;
    {
        std::lock_guard lock(state_->mutex);
        state_->registrations.push_back(r);
    }
    return NotificationToken(std::move(r));
}

void NotificationCenter::post(std::string name, ObjectIdentity sender, UserInfo userInfo) {
    // A bare identity owns nothing, so the shared sender pointer stays null and a queued delivery
    // does not keep the object alive.
    post(Notification{std::move(name), sender, nullptr, std::move(userInfo)});
}

void NotificationCenter::post(Notification notification) {
    // Snapshot the matching registrations, then call without the lock so a
    // callback may post, add or remove observers.
    std::vector<std::shared_ptr<detail::NotificationRegistration>> targets;
    {
        std::lock_guard lock(state_->mutex);
        for (auto& r : state_->registrations)
            if (r->matches(notification)) targets.push_back(r);
    }
    if (targets.empty()) return;

    std::shared_ptr<const Notification> shared; // made once for queued deliveries
    for (auto& r : targets) {
        if (!r->active.load()) continue; // removed earlier in this post
        if (r->queue && !r->queue->isCurrent()) {
            if (!shared) shared = std::make_shared<const Notification>(notification);
            // Capturing the registration keeps the callback in existence until the queue runs it,
            // and the flag is asked again because the observer may be removed in between.
            r->queue->async([r, shared] {
                if (r->active.load()) r->callback(*shared);
            });
        } else {
            r->callback(notification);
        }
    }
}

std::size_t NotificationCenter::observerCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->registrations.size();
}

} // namespace orvo
