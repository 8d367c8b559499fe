// Notification centre: named broadcasts with a sender and a userInfo dictionary.
//
// Threading: `post` delivers synchronously on the posting thread, in the order
// the observers were added; an observer added with an Executor (for example
// the main queue) is run inline when that executor is current and otherwise
// scheduled on it. Registration, removal and posting are safe from any thread
// and from inside an observer's callback: no lock is held while a callback
// runs. Once `remove()` has returned, the observer is skipped by later posts,
// by the rest of a post under way (an observer removed by an earlier observer
// of the same post is not called) and by queued deliveries; a call another
// thread has already begun may still be finishing (removal never waits, so
// it cannot deadlock against a running callback).
//
// Matching: an observer's name filter (empty = any name) and sender filter
// (null = any sender) must both match. Senders are compared by identity
// (identityOf), never dereferenced.
//
// Ownership: the centre holds the callbacks; a NotificationToken owns one
// registration and removes it when destroyed (or on `remove()`). A token
// may outlive its centre.
#pragma once

#include "platform/foundation/AnyValue.h"
#include "platform/foundation/Executor.h"
#include "platform/foundation/Identity.h"

#include <functional>
#include <memory>
#include <string>

namespace orvo {

namespace detail {
struct NotificationRegistration;
struct NotificationCenterState;
} // namespace detail

struct Notification {
    std::string name;
    ObjectIdentity object = nullptr;     // the sender's identity, may be null
    std::shared_ptr<const void> sender;  // keeps a shared sender alive during delivery, may be null
    UserInfo userInfo;

    template <class T>
    const T* userInfoValue(const std::string& key) const {
        return orvo::userInfoValue<T>(userInfo, key);
    }
};

class NotificationToken {
public:
    NotificationToken() = default;
    NotificationToken(NotificationToken&&) noexcept;
    NotificationToken& operator=(NotificationToken&&) noexcept;
    NotificationToken(const NotificationToken&) = delete;
    NotificationToken& operator=(const NotificationToken&) = delete;
    ~NotificationToken();

    // Unregisters now; idempotent.
    void remove();
    bool isActive() const;

private:
    friend class NotificationCenter;
    explicit NotificationToken(std::shared_ptr<detail::NotificationRegistration> registration);
    std::shared_ptr<detail::NotificationRegistration> registration_;
};

class NotificationCenter {
public:
    using Callback = std::function<void(const Notification&)>;

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // The process-wide centre.
    static NotificationCenter& defaultCenter();

    // `name` empty = every name; `sender` null = every sender. With a
    // `queue`, delivery happens there (inline when it is current); the queue
    // must outlive the registration.
    [[nodiscard]] NotificationToken addObserver(std::string name, ObjectIdentity sender, Callback callback,
                                                Executor* queue = nullptr);
    template <class T>
    [[nodiscard]] NotificationToken addObserver(std::string name, const std::shared_ptr<T>& sender,
                                                Callback callback, Executor* queue = nullptr) {
        return addObserver(std::move(name), identityOf(sender), std::move(callback), queue);
    }

    // Same as token.remove().
    void removeObserver(NotificationToken& token) { token.remove(); }

    void post(Notification notification);
    void post(std::string name, ObjectIdentity sender = nullptr, UserInfo userInfo = {});
    template <class T>
    void post(std::string name, const std::shared_ptr<T>& sender, UserInfo userInfo = {}) {
        Notification n{std::move(name), identityOf(sender), std::shared_ptr<const void>(sender), std::move(userInfo)};
        post(std::move(n));
    }

    // Registrations currently active (for tests and diagnostics).
    std::size_t observerCount() const;

private:
    std::shared_ptr<detail::NotificationCenterState> state_;
};

} // namespace orvo
