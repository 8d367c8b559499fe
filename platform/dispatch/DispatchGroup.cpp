/*
 * Counts work in progress and tells others when the count falls to zero. enter() and leave() move
 * the count, and the leave() that reaches zero wakes the waiters and sends off the stored
 * notifications. One mutex guards count and list together.
 */
#include "platform/dispatch/DispatchGroup.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Threads.h"
#include "platform/foundation/Precondition.h"

#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

namespace orvo {

struct DispatchGroup::State {
    std::mutex mutex;
    std::condition_variable empty;
    long count = 0;
    std::vector<std::pair<std::shared_ptr<DispatchQueue>, std::function<void()>>> notifications;
};

DispatchGroup::DispatchGroup() : state_(std::make_shared<State>()) {}

void DispatchGroup::enter() {
    std::lock_guard lock(state_->mutex);
    ++state_->count;
}

void DispatchGroup::leave() {
    std::vector<std::pair<std::shared_ptr<DispatchQueue>, std::function<void()>>> due;
    {
        std::lock_guard lock(state_->mutex);
        ORVO_PRECONDITION(state_->count > 0);
        if (--state_->count == 0) {
            // Swapping empties the list, so a notification goes out once even if the group fills
            // again. The queues are called after unlocking.
            due.swap(state_->notifications);
            state_->empty.notify_all();
        }
    }
    for (auto& [queue, work] : due) queue->async(std::move(work));
}

void DispatchGroup::notify(std::shared_ptr<DispatchQueue> queue, std::function<void()> work) {
    ORVO_PRECONDITION(queue != nullptr);
    {
        std::lock_guard lock(state_->mutex);
        // Checked and stored under one lock, so the last leave() cannot slip in between and miss
        // this notification.
        if (state_->count > 0) {
            state_->notifications.emplace_back(std::move(queue), std::move(work));
            return;
        }
    }
    queue->async(std::move(work));
}

bool DispatchGroup::wait(DispatchInterval timeout) {
    std::unique_lock lock(state_->mutex);
    if (state_->count == 0) return true;
    BlockingRegion blocking;
    // Returns the predicate's final value, so false means the count was still above zero at the
    // timeout.
    return state_->empty.wait_for(lock, timeout, [this] { return state_->count == 0; });
}

void DispatchGroup::wait() {
    std::unique_lock lock(state_->mutex);
    if (state_->count == 0) return;
    BlockingRegion blocking;
    state_->empty.wait(lock, [this] { return state_->count == 0; });
}

} // namespace orvo
