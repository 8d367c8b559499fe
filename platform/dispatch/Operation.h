// Operations and operation queues.
//
// An Operation is a unit of work (override main()) with dependencies,
// cancellation, a completion block and a priority among the ready operations
// of its queue. An OperationQueue runs operations on worker threads, at most
// maxConcurrentOperationCount at a time, choosing among the ready ones the
// highest priority and, within a priority, the one added first.
//
// Rules kept from the platform these stand in for:
// - cancel() only sets a flag; main() checks isCancelled() as it goes. An
//   operation cancelled before it starts finishes without running main().
// - A cancelled operation is ready at once, whatever its dependencies, so the
//   queue can retire it quickly.
// - Dependents become ready when their dependencies finish, cancelled or not;
//   dependencies may live in other queues.
// - The completion block runs on the worker thread after the operation has
//   finished (also when it was cancelled), then is cleared.
// All methods are thread-safe. Not for the render thread.
#pragma once

#include "platform/dispatch/DispatchQueue.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orvo {

enum class OperationQueuePriority : int { veryLow = -8, low = -4, normal = 0, high = 4, veryHigh = 8 };

class OperationQueue;

class Operation : public std::enable_shared_from_this<Operation> {
public:
    Operation() = default;
    virtual ~Operation() = default;
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    // The work. The default does nothing.
    virtual void main() {}

    // Runs the operation on the calling thread: main() unless cancelled, then
    // finished, then the completion block. Queues call this; calling it
    // yourself requires the operation to be ready and not yet started.
    void start();
    void cancel();
    bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }
    bool isExecuting() const;
    bool isFinished() const;
    // Cancelled, or every dependency finished.
    bool isReady() const;

    // `operation` must finish before this one starts.
    void addDependency(std::shared_ptr<Operation> operation);
    void removeDependency(const std::shared_ptr<Operation>& operation);
    std::vector<std::shared_ptr<Operation>> dependencies() const;

    void setCompletionBlock(std::function<void()> block);
    std::function<void()> completionBlock() const;

    OperationQueuePriority queuePriority() const;
    void setQueuePriority(OperationQueuePriority priority);

    std::string name() const;
    void setName(std::string name);

    // Blocks until the operation has finished (and its completion block ran).
    void waitUntilFinished();

private:
    friend class OperationQueue;
    enum class State { pending, executing, finished };

    void readinessMayHaveChanged();

    mutable std::mutex mutex_;
    std::condition_variable done_;
    State state_ = State::pending;
    bool completionDone_ = false;
    std::atomic<bool> cancelled_{false};
    std::vector<std::shared_ptr<Operation>> dependencies_;
    std::vector<std::weak_ptr<Operation>> dependents_;
    std::function<void()> completionBlock_;
    OperationQueuePriority priority_ = OperationQueuePriority::normal;
    std::string name_;
    // Called when the operation may have become ready (set by its queue).
    std::function<void()> readinessObserver_;
    bool enqueued_ = false;
};

// An operation made of closures. With several blocks they run concurrently;
// the operation finishes when all have returned.
class BlockOperation : public Operation {
public:
    static std::shared_ptr<BlockOperation> make(std::function<void()> block);
    void addExecutionBlock(std::function<void()> block);
    void main() override;

private:
    std::mutex blocksMutex_;
    std::vector<std::function<void()>> blocks_;
};

class OperationQueue {
public:
    // As many operations at once as the worker pool runs.
    static constexpr int kDefaultMaxConcurrentOperationCount = -1;

    explicit OperationQueue(std::string name = {}, DispatchQoS qos = DispatchQoS::defaultQoS);
    // Operations still queued keep running after the queue object is gone.
    ~OperationQueue();
    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;

    // An operation belongs to one queue and is added once.
    void addOperation(std::shared_ptr<Operation> operation);
    void addOperations(const std::vector<std::shared_ptr<Operation>>& operations, bool waitUntilFinished);
    std::shared_ptr<BlockOperation> addOperationWithBlock(std::function<void()> block);

    int maxConcurrentOperationCount() const;
    // 1 makes the queue serial; -1 (the default) lets the pool decide.
    void setMaxConcurrentOperationCount(int count);

    // While suspended no further operation starts.
    void setSuspended(bool suspended);
    bool isSuspended() const;

    void cancelAllOperations();
    // Blocks until every operation added so far (and any added meanwhile) has
    // finished. Do not call it on the main thread while queued work waits for
    // the main queue.
    void waitUntilAllOperationsAreFinished();

    // Operations added and not yet finished, in the order they were added.
    std::vector<std::shared_ptr<Operation>> operations() const;
    std::size_t operationCount() const;
    const std::string& name() const;

    // The queue whose operation the calling thread is running, or null.
    static OperationQueue* current();

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace orvo
