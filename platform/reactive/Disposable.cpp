/*
 * Ends actions and child disposables exactly once, even when several threads dispose together.
 * Each dispose() marks the object and takes its contents out under the mutex, then runs them after
 * unlocking. Foreign code can therefore call back into the same object without a deadlock.
 */
#include "platform/reactive/Disposable.h"

namespace orvo::reactive {

DisposablePtr ActionDisposable::make(std::function<void()> action) {
    return std::make_shared<ActionDisposable>(std::move(action));
}

void ActionDisposable::dispose() {
    // Swapping the action into a local also frees what it captured when this call ends, not when
    // the object dies.
    std::function<void()> action;
    {
        std::lock_guard lock(mutex_);
        if (disposed_.exchange(true, std::memory_order_acq_rel)) return;
        action.swap(action_);
    }
    if (action) action();
}

void CompositeDisposable::add(DisposablePtr disposable) {
    if (!disposable) return;
    {
        std::lock_guard lock(mutex_);
        if (!disposed_) {
            children_.push_back(std::move(disposable));
            return;
        }
    }
    // Reached only when the composite is already disposed.
    disposable->dispose();
}

void CompositeDisposable::dispose() {
    std::vector<DisposablePtr> children;
    {
        std::lock_guard lock(mutex_);
        if (disposed_) return;
        disposed_ = true;
        children.swap(children_);
    }
    for (auto& child : children) child->dispose();
}

bool CompositeDisposable::isDisposed() const {
    std::lock_guard lock(mutex_);
    return disposed_;
}

void SerialDisposable::setInner(DisposablePtr disposable) {
    DisposablePtr previous;
    {
        std::lock_guard lock(mutex_);
        if (!disposed_) {
            previous = std::move(inner_);
            inner_ = std::move(disposable);
        } else {
            // After disposal the newcomer takes the place of the previous one, so the line below
            // disposes it at once.
            previous = std::move(disposable);
        }
    }
    if (previous) previous->dispose();
}

void SerialDisposable::dispose() {
    DisposablePtr inner;
    {
        std::lock_guard lock(mutex_);
        if (disposed_) return;
        disposed_ = true;
        inner = std::move(inner_);
    }
    if (inner) inner->dispose();
}

bool SerialDisposable::isDisposed() const {
    std::lock_guard lock(mutex_);
    return disposed_;
}

} // namespace orvo::reactive
