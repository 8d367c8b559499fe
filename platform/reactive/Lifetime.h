// Lifetimes: how long an owner lives, so that observations, bindings and
// started producers made on its behalf end with it.
//
// An owner keeps a Lifetime::Token (usually as a member); the lifetime ends
// when the token is destroyed or end() is called. Lifetime is a cheap handle
// that observers copy. Thread-safe: a lifetime may end on any thread, and the
// actions registered with it run on that thread.
#pragma once

#include "platform/reactive/Disposable.h"

namespace orvo::reactive {

class Lifetime {
public:
    class Token;

    bool hasEnded() const { return disposables_->isDisposed(); }
    // Runs `action` when the lifetime ends (at once if it has ended).
    // Disposing the result forgets the action.
    DisposablePtr observeEnded(std::function<void()> action) const;
    // Disposes `disposable` when the lifetime ends (at once if it has ended).
    void add(DisposablePtr disposable) const { disposables_->add(std::move(disposable)); }
    const Lifetime& operator+=(DisposablePtr disposable) const {
        add(std::move(disposable));
        return *this;
    }

    // A lifetime that has already ended.
    static Lifetime ended();

private:
    explicit Lifetime(std::shared_ptr<CompositeDisposable> disposables) : disposables_(std::move(disposables)) {}
    std::shared_ptr<CompositeDisposable> disposables_;
};

class Lifetime::Token {
public:
    Token() : disposables_(CompositeDisposable::make()) {}
    ~Token() { end(); }
    Token(Token&&) noexcept = default;
    Token& operator=(Token&& other) noexcept {
        if (this != &other) {
            end();
            disposables_ = std::move(other.disposables_);
        }
        return *this;
    }
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;

    Lifetime lifetime() const { return Lifetime(disposables_); }
    // Ends the lifetime now.
    void end() {
        if (disposables_) disposables_->dispose();
    }

private:
    std::shared_ptr<CompositeDisposable> disposables_;
};

} // namespace orvo::reactive
