/*
 * Each end action sits in a mutex-guarded slot shared by the lifetime and the caller's handle;
 * whichever empties it first wins, so an action runs at most once.
 */
#include "platform/reactive/Lifetime.h"

namespace orvo::reactive {

DisposablePtr Lifetime::observeEnded(std::function<void()> action) const {
    struct Slot {
        std::mutex mutex;
        std::function<void()> action;
    };
    auto slot = std::make_shared<Slot>();
    slot->action = std::move(action);
    disposables_->add(ActionDisposable::make([slot] {
        std::function<void()> run;
        {
            // Taken out here but run after unlocking, so the action may dispose its own handle
            // without deadlock.
            std::lock_guard lock(slot->mutex);
            run.swap(slot->action);
        }
        if (run) run();
    }));
    // Forgetting releases the action (and what it captured) at once.
    return ActionDisposable::make([slot] {
        std::lock_guard lock(slot->mutex);
        slot->action = nullptr;
    });
}

Lifetime Lifetime::ended() {
    auto disposables = CompositeDisposable::make();
    disposables->dispose();
    return Lifetime(disposables);
}

} // namespace orvo::reactive
