// Disposables: handles that end an observation, a started producer or a
// scheduled action. Disposing is idempotent and thread-safe.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace orvo::reactive {

class Disposable {
public:
    virtual ~Disposable() = default;
    virtual void dispose() = 0;
    virtual bool isDisposed() const = 0;
};

using DisposablePtr = std::shared_ptr<Disposable>;

// Runs an action on the first dispose().
class ActionDisposable final : public Disposable {
public:
    explicit ActionDisposable(std::function<void()> action) : action_(std::move(action)) {}
    static DisposablePtr make(std::function<void()> action = {});
    void dispose() override;
    bool isDisposed() const override { return disposed_.load(std::memory_order_acquire); }

private:
    std::mutex mutex_;
    std::function<void()> action_;
    std::atomic<bool> disposed_{false};
};

// Disposes everything added to it, in the order added. Adding to a disposed
// composite disposes the newcomer at once.
class CompositeDisposable final : public Disposable {
public:
    static std::shared_ptr<CompositeDisposable> make() { return std::make_shared<CompositeDisposable>(); }
    void add(DisposablePtr disposable);
    void add(std::function<void()> action) { add(ActionDisposable::make(std::move(action))); }
    void dispose() override;
    bool isDisposed() const override;

private:
    mutable std::mutex mutex_;
    bool disposed_ = false;
    std::vector<DisposablePtr> children_;
};

// Holds one disposable at a time; replacing it disposes the previous one.
class SerialDisposable final : public Disposable {
public:
    static std::shared_ptr<SerialDisposable> make() { return std::make_shared<SerialDisposable>(); }
    void setInner(DisposablePtr disposable);
    void dispose() override;
    bool isDisposed() const override;

private:
    mutable std::mutex mutex_;
    bool disposed_ = false;
    DisposablePtr inner_;
};

// Disposes what it holds when it goes out of scope.
class ScopedDisposable {
public:
    ScopedDisposable() = default;
    ScopedDisposable(DisposablePtr disposable) : disposable_(std::move(disposable)) {} // NOLINT: implicit by design
    ~ScopedDisposable() { reset(); }
    ScopedDisposable(ScopedDisposable&& other) noexcept = default;
    ScopedDisposable& operator=(ScopedDisposable&& other) noexcept {
        if (this != &other) {
            reset();
            disposable_ = std::move(other.disposable_);
        }
        return *this;
    }
    ScopedDisposable(const ScopedDisposable&) = delete;
    ScopedDisposable& operator=(const ScopedDisposable&) = delete;

    void reset(DisposablePtr disposable = nullptr) {
        if (disposable_) disposable_->dispose();
        disposable_ = std::move(disposable);
    }
    const DisposablePtr& get() const { return disposable_; }

private:
    DisposablePtr disposable_;
};

} // namespace orvo::reactive
