/*
 * Runs units of work on global dispatch queues while respecting dependencies, priorities and a
 * concurrency limit. Adding an operation puts it in the queue's shared State, whose schedule()
 * picks ready operations and hands each to run() on a worker. run() calls start(), frees the slot
 * and schedules again; a finishing or cancelled operation also triggers a new scan through the
 * readiness observer. Where locks nest, the queue's mutex is taken first and an operation's
 * second, so an operation's mutex must not be held when calling into its queue.
 */
#include "platform/dispatch/Operation.h"

#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/Threads.h"
#include "platform/foundation/Precondition.h"

#include <algorithm>
#include <list>

namespace orvo {

// MARK: Operation

void Operation::start() {
    {
        std::lock_guard lock(mutex_);
        // An operation runs once: a second start() fails here, even after the first has finished.
        ORVO_PRECONDITION(state_ == State::pending);
        state_ = State::executing;
    }
    if (!isCancelled()) main();
    std::function<void()> completion;
    std::vector<std::weak_ptr<Operation>> dependents;
    {
        std::lock_guard lock(mutex_);
        // The state must be finished before dependents are told, because their isReady() asks
        // isFinished(). The block and the list are taken out under the lock and used after it,
        // since both lead to code that may lock this operation again.
        state_ = State::finished;
        completion = std::move(completionBlock_);
        completionBlock_ = nullptr;
        dependents = dependents_;
    }
    // Dependents are notified before the completion block runs, so one may start while that block
    // is still running.
    for (auto& weak : dependents)
        if (auto dependent = weak.lock()) dependent->readinessMayHaveChanged();
    if (completion) completion();
    {
        std::lock_guard lock(mutex_);
        // A separate flag from State::finished: isFinished() is already true during the completion
        // block, while waitUntilFinished() holds out for this.
        completionDone_ = true;
    }
    done_.notify_all();
}

void Operation::cancel() {
    // The exchange lets only the first cancel() notify; later calls do nothing.
    if (cancelled_.exchange(true, std::memory_order_acq_rel)) return;
    readinessMayHaveChanged(); // a cancelled operation is ready at once
}

bool Operation::isExecuting() const {
    std::lock_guard lock(mutex_);
    return state_ == State::executing;
}

bool Operation::isFinished() const {
    std::lock_guard lock(mutex_);
    return state_ == State::finished;
}

bool Operation::isReady() const {
    if (isCancelled()) return true;
    // dependencies() returns a copy, so this operation's mutex is not held while each dependency's
    // mutex is taken.
    for (const auto& dependency : dependencies())
        if (!dependency->isFinished()) return false;
    return true;
}

void Operation::addDependency(std::shared_ptr<Operation> operation) {
    // An operation depending on itself would never see its dependency finish.
    ORVO_PRECONDITION(operation != nullptr && operation.get() != this);
    {
        std::lock_guard lock(operation->mutex_);
        // Registered here before dependencies_ grows. In the reverse order the dependency could
        // finish in between, and a queue that had just found this operation not ready would get no
        // notice. The two mutexes are taken one after the other, so two operations being linked at
        // once cannot deadlock.
        operation->dependents_.push_back(weak_from_this());
    }
    std::lock_guard lock(mutex_);
    dependencies_.push_back(std::move(operation));
}

void Operation::removeDependency(const std::shared_ptr<Operation>& operation) {
    {
        std::lock_guard lock(mutex_);
        // Removes every occurrence, so a dependency added twice is gone after one call.
        dependencies_.erase(std::remove(dependencies_.begin(), dependencies_.end(), operation), dependencies_.end());
    }
    if (operation) {
        std::lock_guard lock(operation->mutex_);
        auto& list = operation->dependents_;
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [this](const std::weak_ptr<Operation>& weak) {
                                      auto locked = weak.lock();
                                      // Entries whose operation no longer exists are swept out
                                      // along the way.
                                      return !locked || locked.get() == this;
                                  }),
                   list.end());
    }
    // The removed dependency may have been the last unfinished one, so the queue has to look
    // again.
    readinessMayHaveChanged();
}

std::vector<std::shared_ptr<Operation>> Operation::dependencies() const {
    std::lock_guard lock(mutex_);
    return dependencies_;
}

void Operation::setCompletionBlock(std::function<void()> block) {
    std::lock_guard lock(mutex_);
    // start() takes the block once, so a block set after that is not called.
    completionBlock_ = std::move(block);
}

std::function<void()> Operation::completionBlock() const {
    std::lock_guard lock(mutex_);
    return completionBlock_;
}

OperationQueuePriority Operation::queuePriority() const {
    std::lock_guard lock(mutex_);
    return priority_;
}

void Operation::setQueuePriority(OperationQueuePriority priority) {
    std::lock_guard lock(mutex_);
    // Triggers no new scan; the queue reads the priority the next time schedule() runs.
    priority_ = priority;
}

std::string Operation::name() const {
    std::lock_guard lock(mutex_);
    return name_;
}

void Operation::setName(std::string name) {
    std::lock_guard lock(mutex_);
    name_ = std::move(name);
}

void Operation::waitUntilFinished() {
    std::unique_lock lock(mutex_);
    if (completionDone_) return;
    // Created only when the thread will really wait, so a finished operation costs the worker pool
    // nothing.
    BlockingRegion blocking;
    done_.wait(lock, [this] { return completionDone_; });
}

void Operation::readinessMayHaveChanged() {
    std::function<void()> observer;
    {
        std::lock_guard lock(mutex_);
        // The observer leads to State::schedule(), which locks the queue's mutex and then
        // operations' mutexes. Calling it with mutex_ held would lock this one twice, hence the
        // copy.
        observer = readinessObserver_;
    }
    if (observer) observer();
}

// MARK: BlockOperation

std::shared_ptr<BlockOperation> BlockOperation::make(std::function<void()> block) {
    auto operation = std::make_shared<BlockOperation>();
    operation->addExecutionBlock(std::move(block));
    return operation;
}

void BlockOperation::addExecutionBlock(std::function<void()> block) {
    // Blocks can be added only while the operation is pending, because main() empties the list
    // once.
    ORVO_PRECONDITION(!isExecuting() && !isFinished());
    std::lock_guard lock(blocksMutex_);
    blocks_.push_back(std::move(block));
}

void BlockOperation::main() {
    std::vector<std::function<void()>> blocks;
    {
        std::lock_guard lock(blocksMutex_);
        blocks.swap(blocks_);
    }
    if (blocks.empty()) return;
    DispatchGroup group;
    // The first block is kept for this thread and the rest go to the global queue: of three
    // blocks, 1 and 2 are dispatched and 0 runs here. The wait below keeps the operation executing
    // until all have returned.
    for (std::size_t i = 1; i < blocks.size(); ++i) DispatchQueue::global()->async(group, std::move(blocks[i]));
    blocks[0]();
    group.wait();
}

// MARK: OperationQueue

namespace {
thread_local OperationQueue* currentOperationQueue = nullptr;
}

// The queue's working state, held by shared_ptr so that a dispatched run() can complete after the
// OperationQueue object is destroyed. `waiting` feeds the scheduler; `all` also includes running
// operations and decides when the queue is drained.
struct OperationQueue::State : std::enable_shared_from_this<OperationQueue::State> {
    std::string name;
    DispatchQoS qos;
    mutable std::mutex mutex;
    std::condition_variable drained;
    std::list<std::shared_ptr<Operation>> waiting; // added, not started, in order of addition
    std::list<std::shared_ptr<Operation>> all;     // added, not finished, in order of addition
    int running = 0;
    int maxConcurrent = kDefaultMaxConcurrentOperationCount;
    bool suspended = false;
    OperationQueue* owner = nullptr;

    // Starts as many ready operations as the limits allow.
    void schedule() {
        std::vector<std::shared_ptr<Operation>> starting;
        {
            std::lock_guard lock(mutex);
            // A negative limit means no limit here. Each pass rescans the whole list for one
            // operation and stops when none is ready.
            while (!suspended && (maxConcurrent < 0 || running < maxConcurrent)) {
                auto best = waiting.end();
                for (auto it = waiting.begin(); it != waiting.end(); ++it) {
                    if (!(*it)->isReady()) continue;
                    // The strict comparison keeps the earlier of two equals: for priorities 0, 4,
                    // 4 in order of addition, the second is chosen.
                    if (best == waiting.end() || (*it)->queuePriority() > (*best)->queuePriority()) best = it;
                }
                if (best == waiting.end()) break;
                starting.push_back(*best);
                waiting.erase(best);
                // The slot is taken under the lock, before the work is dispatched, so concurrent
                // schedule() calls cannot exceed the limit together.
                ++running;
            }
        }
        for (auto& operation : starting) {
            DispatchQueue::global(qos)->async([self = shared_from_this(), operation] { self->run(operation); });
        }
    }

    void run(const std::shared_ptr<Operation>& operation) {
        // Saved and put back afterwards, so current() is right again if this thread was already
        // inside another queue's operation.
        OperationQueue* previous = currentOperationQueue;
        {
            std::lock_guard lock(mutex);
            currentOperationQueue = owner;
        }
        operation->start();
        currentOperationQueue = previous;
        {
            std::lock_guard lock(mutex);
            // Done after start() returns, so the slot stays taken and the operation stays listed
            // through its completion block.
            --running;
            all.remove(operation);
            if (all.empty()) drained.notify_all();
        }
        {
            std::lock_guard lock(operation->mutex_);
            operation->readinessObserver_ = nullptr; // breaks the operation → queue reference
        }
        // The freed slot may let a waiting operation start.
        schedule();
    }
};

OperationQueue::OperationQueue(std::string name, DispatchQoS qos) : state_(std::make_shared<State>()) {
    state_->name = std::move(name);
    state_->qos = qos;
    state_->owner = this;
}

OperationQueue::~OperationQueue() {
    std::lock_guard lock(state_->mutex);
    // Operations that begin after this see current() as null instead of a pointer to a destroyed
    // queue.
    state_->owner = nullptr;
}

void OperationQueue::addOperation(std::shared_ptr<Operation> operation) {
    ORVO_PRECONDITION(operation != nullptr);
    {
        std::lock_guard lock(operation->mutex_);
        ORVO_PRECONDITION(!operation->enqueued_ && operation->state_ == Operation::State::pending);
        operation->enqueued_ = true;
        // Weak because State's lists own the operation; a shared pointer here would close a
        // reference cycle.
        operation->readinessObserver_ = [weak = std::weak_ptr<State>(state_)] {
            if (auto state = weak.lock()) state->schedule();
        };
    }
    {
        std::lock_guard lock(state_->mutex);
        state_->waiting.push_back(operation);
        state_->all.push_back(std::move(operation));
    }
    state_->schedule();
}

void OperationQueue::addOperations(const std::vector<std::shared_ptr<Operation>>& operations, bool waitUntilFinished) {
    // Operations are added one by one, so the first may be running before the last is in the
    // queue.
    for (const auto& operation : operations) addOperation(operation);
    if (waitUntilFinished)
        for (const auto& operation : operations) operation->waitUntilFinished();
}

std::shared_ptr<BlockOperation> OperationQueue::addOperationWithBlock(std::function<void()> block) {
    auto operation = BlockOperation::make(std::move(block));
    addOperation(operation);
    return operation;
}

int OperationQueue::maxConcurrentOperationCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->maxConcurrent;
}

void OperationQueue::setMaxConcurrentOperationCount(int count) {
    ORVO_PRECONDITION(count == kDefaultMaxConcurrentOperationCount || count > 0);
    {
        std::lock_guard lock(state_->mutex);
        // Lowering the limit stops nothing: with 4 running and a new limit of 2, no operation
        // starts until fewer than 2 remain.
        state_->maxConcurrent = count;
    }
    state_->schedule();
}

void OperationQueue::setSuspended(bool suspended) {
    {
        std::lock_guard lock(state_->mutex);
        state_->suspended = suspended;
    }
    // Needed for resuming; when suspending, the scan ends at once and running operations carry on.
    state_->schedule();
}

bool OperationQueue::isSuspended() const {
    std::lock_guard lock(state_->mutex);
    return state_->suspended;
}

void OperationQueue::cancelAllOperations() {
    // Works on a copied list, since cancel() can call back into schedule(), which locks the
    // queue's mutex.
    for (auto& operation : operations()) operation->cancel();
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
    std::unique_lock lock(state_->mutex);
    if (state_->all.empty()) return;
    BlockingRegion blocking;
    // An operation must not wait for its own queue here: it stays in `all` until its start()
    // returns, so the wait would never end.
    state_->drained.wait(lock, [this] { return state_->all.empty(); });
}

std::vector<std::shared_ptr<Operation>> OperationQueue::operations() const {
    std::lock_guard lock(state_->mutex);
    return {state_->all.begin(), state_->all.end()};
}

std::size_t OperationQueue::operationCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->all.size();
}

// Needs no lock because the name is set only in the constructor.
const std::string& OperationQueue::name() const { return state_->name; }

// The value is per thread: extra blocks that a BlockOperation sends to other workers see those
// threads' value.
OperationQueue* OperationQueue::current() { return currentOperationQueue; }

} // namespace orvo
