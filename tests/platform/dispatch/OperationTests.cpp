/*
 * Exercises operations and operation queues on real threads: dependencies, cancellation,
 * concurrency limits, ordering, priority and completion blocks. Tests fix the interesting moment
 * either by filling a suspended queue and then resuming it, or by parking an operation on a
 * semaphore, and afterwards compare a journal or atomic counters. Blocks capture test locals by
 * reference, so a queue has to be drained before those locals are checked or leave scope. Waits on
 * a gate are bounded, so a gate that is never signalled cannot park a worker forever.
 */
#include "Patience.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/dispatch/Operation.h"
#include "platform/dispatch/Threads.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Precondition.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace orvo;
using namespace std::chrono_literals;

namespace {

constexpr auto kOperationPatience = orvo::test::kHangGuard;

// Records the order in which operations ran.
struct Journal {
    std::mutex mutex;
    std::vector<std::string> entries;
    void add(std::string entry) {
        std::lock_guard lock(mutex);
        entries.push_back(std::move(entry));
    }
    // Returns a copy made under the lock, so a caller can compare it while other operations are
    // still able to append.
    std::vector<std::string> get() {
        std::lock_guard lock(mutex);
        return entries;
    }
};

// The closure keeps its own copy of the name but only a reference to the journal, so the journal
// must outlive the operation.
std::shared_ptr<BlockOperation> recording(Journal& journal, std::string name) {
    auto op = BlockOperation::make([&journal, name] { journal.add(name); });
    op->setName(name);
    return op;
}

} // namespace

TEST(Operation, DependencyInAnotherQueueFinishesFirst) {
    OperationQueue first("first"), second("second");
    Journal journal;
    DispatchSemaphore gate;
    // The producer is held at the gate, which gives a consumer that ignored its dependency time to
    // run first and be caught.
    auto producer = BlockOperation::make([&] {
        (void)gate.wait(kOperationPatience);
        journal.add("producer");
    });
    auto consumer = recording(journal, "consumer");
    std::atomic<bool> producerFinishedFirst{false};
    // Samples the producer's state from inside the consumer, which checks the finished flag itself
    // and not only the journal order.
    consumer->addExecutionBlock([&] { producerFinishedFirst = producer->isFinished(); });
    consumer->addDependency(producer);
    EXPECT_FALSE(consumer->isReady());
    // The consumer is queued before its producer, and in a different queue, so the dependency has
    // to hold without help from submission order.
    second.addOperation(consumer);
    first.addOperation(producer);
    EXPECT_FALSE(consumer->isFinished());
    gate.signal();
    second.waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(producerFinishedFirst);
    EXPECT_EQ(journal.get(), (std::vector<std::string>{"producer", "consumer"}));
    // A finished dependency stays in the list; it is not dropped once satisfied.
    EXPECT_EQ(consumer->dependencies(), (std::vector<std::shared_ptr<Operation>>{producer}));
}

TEST(Operation, CancelledOperationSkipsMainButFinishesAndLetsDependentsRun) {
    OperationQueue queue;
    // While suspended the queue starts nothing, so the cancel below reaches both operations before
    // either can run.
    queue.setSuspended(true);
    Journal journal;
    auto cancelled = recording(journal, "cancelled");
    auto dependent = recording(journal, "dependent");
    dependent->addDependency(cancelled);
    std::atomic<bool> completionSawCancel{false};
    cancelled->setCompletionBlock([&] { completionSawCancel = cancelled->isCancelled() && cancelled->isFinished(); });
    queue.addOperation(dependent);
    queue.addOperation(cancelled);
    cancelled->cancel();
    EXPECT_TRUE(cancelled->isReady());
    queue.setSuspended(false);
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(journal.get(), (std::vector<std::string>{"dependent"}));
    EXPECT_TRUE(cancelled->isFinished());
    // Holds only because the completion block has run by the time the queue wait returns.
    EXPECT_TRUE(completionSawCancel);
    EXPECT_FALSE(cancelled->completionBlock()); // cleared after it ran
}

TEST(Operation, CancelledOperationIsReadyDespiteUnfinishedDependencies) {
    OperationQueue queue;
    DispatchSemaphore gate;
    auto blocker = BlockOperation::make([&] { (void)gate.wait(kOperationPatience); });
    auto waiting = BlockOperation::make([] {});
    waiting->addDependency(blocker);
    std::atomic<bool> mainRan{false};
    waiting->addExecutionBlock([&] { mainRan = true; });
    queue.addOperation(blocker);
    queue.addOperation(waiting);
    waiting->cancel();
    // Waits on the one operation, not the queue, because the blocker is still parked at the gate
    // and the queue cannot drain yet.
    waiting->waitUntilFinished(); // retired while its dependency still runs
    EXPECT_FALSE(blocker->isFinished());
    EXPECT_FALSE(mainRan);
    gate.signal();
    queue.waitUntilAllOperationsAreFinished();
}

TEST(OperationQueue, RespectsMaxConcurrentOperationCount) {
    // The worker pool runs at least two blocks at once on any machine, so
    // these limits are reachable; larger ones would only test the pool.
    for (int limit : {1, 2}) {
        OperationQueue queue;
        queue.setMaxConcurrentOperationCount(limit);
        constexpr int kOperations = 12;
        std::atomic<int> running{0}, highest{0}, started{0};
        for (int i = 0; i < kOperations; ++i) {
            queue.addOperationWithBlock([&] {
                // The incremented value counts this operation too, so it is the concurrency seen
                // at this moment.
                const int now = ++running;
                ++started;
                int seen = highest.load();
                // Raises the maximum without a lock. A failed exchange reloads seen: if now is 2
                // and another thread has just stored 1, the retry compares against 1 and stores 2;
                // had that thread stored 2, the loop would end.
                while (now > seen && !highest.compare_exchange_weak(seen, now)) {
                }
                // Wait for company (the limit reached, or none left to come)
                // so that too many at once would show; the guard is only
                // against a queue that never runs `limit` at once.
                const auto guard = std::chrono::steady_clock::now() + kOperationPatience;
                // With limit 1 the operation itself meets the limit and passes straight through.
                // With limit 2 it spins until a second one runs, and the started check frees the
                // last operation, which has nobody left to wait for.
                while (running.load() < limit && started.load() < kOperations &&
                       std::chrono::steady_clock::now() < guard)
                    std::this_thread::yield();
                --running;
            });
        }
        queue.waitUntilAllOperationsAreFinished();
        EXPECT_LE(highest, limit) << "limit " << limit;
        EXPECT_EQ(started, kOperations);
        EXPECT_EQ(queue.operationCount(), 0u);
    }
}

TEST(OperationQueue, SerialQueueRunsReadyOperationsFirstInFirstOut) {
    OperationQueue queue("serial"), other("other");
    queue.setMaxConcurrentOperationCount(1);
    queue.setSuspended(true);
    Journal journal;
    DispatchSemaphore gate;
    auto late = BlockOperation::make([&] { (void)gate.wait(kOperationPatience); });
    std::vector<std::shared_ptr<BlockOperation>> ops;
    for (int i = 0; i < 6; ++i) ops.push_back(recording(journal, std::to_string(i)));
    ops[2]->addDependency(late); // not ready until `late` finishes
    for (auto& op : ops) queue.addOperation(op);
    // The blocker runs in the other queue; in the serial one it would hold the only slot and stop
    // everything behind it.
    other.addOperation(late);
    queue.setSuspended(false);
    // Operation 2 is still blocked, so the queue cannot be waited on here. With one slot and
    // first-in order, 5 finishing means 0, 1, 3 and 4 have finished too.
    ops[5]->waitUntilFinished();
    EXPECT_EQ(journal.get(), (std::vector<std::string>{"0", "1", "3", "4", "5"}));
    gate.signal();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(journal.get(), (std::vector<std::string>{"0", "1", "3", "4", "5", "2"}));
}

TEST(OperationQueue, HigherPriorityReadyOperationGoesFirst) {
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(1);
    queue.setSuspended(true);
    Journal journal;
    auto low = recording(journal, "low");
    auto normal = recording(journal, "normal");
    auto high = recording(journal, "high");
    low->setQueuePriority(OperationQueuePriority::low);
    high->setQueuePriority(OperationQueuePriority::veryHigh);
    // Added lowest first, so plain submission order would give the reverse of the expected result.
    // The false means do not wait, since waiting on a suspended queue would never return.
    queue.addOperations({low, normal, high}, false);
    queue.setSuspended(false);
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(journal.get(), (std::vector<std::string>{"high", "normal", "low"}));
}

TEST(OperationQueue, CancelAllOperationsRetiresWaitingOnesWithoutRunningThem) {
    OperationQueue queue;
    queue.setSuspended(true);
    std::atomic<int> mains{0}, completions{0};
    std::vector<std::shared_ptr<BlockOperation>> ops;
    for (int i = 0; i < 5; ++i) {
        ops.push_back(queue.addOperationWithBlock([&] { ++mains; }));
        // The queue is suspended, so the block is attached before the operation can finish.
        ops.back()->setCompletionBlock([&] { ++completions; });
    }
    EXPECT_EQ(queue.operationCount(), 5u);
    queue.cancelAllOperations();
    queue.setSuspended(false);
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(mains, 0);
    // Completion blocks run for cancelled operations as well, even though no main block did.
    EXPECT_EQ(completions, 5);
    for (auto& op : ops) EXPECT_TRUE(op->isFinished() && op->isCancelled());
}

TEST(OperationQueue, RunningOperationSeesCancelAndStopsEarly) {
    OperationQueue queue;
    std::atomic<bool> started{false};
    std::atomic<int> rounds{0};
    // Overrides main directly and polls for cancellation, because cancelling only sets a state
    // that running code has to notice. The pointers refer to test locals, so the loop must end
    // before the test does.
    struct Loop : Operation {
        std::atomic<bool>* started;
        std::atomic<int>* rounds;
        void main() override {
            *started = true;
            while (!isCancelled()) {
                ++*rounds;
                std::this_thread::yield();
            }
        }
    };
    auto loop = std::make_shared<Loop>();
    loop->started = &started;
    loop->rounds = &rounds;
    queue.addOperation(loop);
    while (!started) std::this_thread::yield();
    // The flag is set inside main, which cannot return before the cancel, so the operation is
    // certain to be executing here.
    EXPECT_TRUE(loop->isExecuting());
    queue.cancelAllOperations();
    loop->waitUntilFinished();
    EXPECT_TRUE(loop->isFinished());
    EXPECT_FALSE(loop->isExecuting());
    LogCapture capture;
    EXPECT_THROW(queue.addOperation(loop), PreconditionFailure); // finished operations are not re-run
}

TEST(OperationQueue, OperationThatHopsSynchronouslyToMainFinishesWhileTheTestDrivesMain) {
    ASSERT_TRUE(isMainThread());
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(1);
    // A plain int is enough because the blocks that change it run on the main thread, which also
    // reads it.
    int progressOnMain = 0; // main thread only
    for (int i = 0; i < 3; ++i)
        queue.addOperationWithBlock([&] {
            EXPECT_NE(OperationQueue::current(), nullptr);
            mainQueue().sync([&] { ++progressOnMain; });
        });
    // Each operation blocks its worker until the main queue runs its block. Waiting on the
    // operation queue from this thread would deadlock, so the main queue is pumped until the count
    // reaches zero.
    ASSERT_TRUE(mainQueue().runUntil([&] { return queue.operationCount() == 0; }, kOperationPatience));
    EXPECT_EQ(progressOnMain, 3);
}

TEST(BlockOperation, RunsEveryExecutionBlockBeforeFinishing) {
    OperationQueue queue;
    std::atomic<int> ran{0};
    auto op = BlockOperation::make([&] { ++ran; });
    for (int i = 0; i < 7; ++i) op->addExecutionBlock([&] { ++ran; });
    // Starts at -1 so that a completion block that never ran differs from one that saw zero.
    std::atomic<int> ranAtCompletion{-1};
    op->setCompletionBlock([&] { ranAtCompletion = ran.load(); });
    // The true makes the call wait for the operation, so the counters can be read at once: 1
    // initial block plus 7 added gives 8.
    queue.addOperations({op}, true);
    EXPECT_EQ(ran, 8);
    EXPECT_EQ(ranAtCompletion, 8);
}
