/*
 * Exercises the reactive layer: properties, signals, lifetimes, producers with their operators,
 * and delivery through queues and schedulers. A test typically sends values through a pipe's input
 * or a MutableProperty and compares what a Recorder or a plain list has collected. Starting a
 * producer on a property gives the current value and then the changes, while a signal gives only
 * what is sent during observation. The tests on the main queue share one queue for the process, so
 * their fixture drains it before and after. Time is virtual in the timer and throttle tests, which
 * move the clock themselves and do not sleep.
 */
#include "Patience.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTimer.h"
#include "platform/dispatch/Threads.h"
#include "platform/reactive/Reactive.h"

#include <gtest/gtest.h>

#include <future>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace orvo;
using namespace orvo::reactive;
using namespace std::chrono_literals;

namespace {

// An upper limit and not a delay: the waits below return as soon as their condition holds.
constexpr auto kPatience = orvo::test::kHangGuard;

// Collects events as text: values as themselves, "|" for completed, "!" for interrupted.
template <class T> struct Recorder {
    std::vector<std::string> events;
    // The callbacks hold a pointer to this recorder, so it must not move and must outlive the
    // observation.
    Observer<T> observer() {
        return Observer<T>([this](const T& value) { events.push_back(describe(value)); },
                           [this] { events.push_back("|"); }, [this] { events.push_back("!"); });
    }
    static std::string describe(const T& value) {
        // Chosen at compile time because std::to_string has no overload for a string, so the other
        // branch would not compile for one.
        if constexpr (std::is_same_v<T, std::string>)
            return value;
        else
            return std::to_string(value);
    }
};

using Events = std::vector<std::string>;

} // namespace

TEST(MutableProperty, ProducerSendsCurrentValueFirstThenEveryChange) {
    Recorder<int> fromProducer, fromSignal; // outlive the property, which completes them
    MutableProperty<int> volume(3);
    auto started = volume.producer().start(fromProducer.observer());
    auto observed = volume.signal().observe(fromSignal.observer());
    volume.set(4);
    volume.set(4); // equal values are announced too
    // modify() changes the value in place and announces the result once: 4 * 10 = 40.
    volume.modify([](int& v) { v *= 10; });
    EXPECT_EQ(volume.value(), 40);
    EXPECT_EQ(fromProducer.events, (Events{"3", "4", "4", "40"}));
    // The initial 3 is missing, since a signal has no current value to send.
    EXPECT_EQ(fromSignal.events, (Events{"4", "4", "40"}));

    started->dispose(); // interrupts this run only
    volume.set(5);
    EXPECT_EQ(fromProducer.events, (Events{"3", "4", "4", "40", "!"}));
    EXPECT_EQ(fromSignal.events.back(), "5");
}

TEST(MutableProperty, DestructionCompletesObserversAndEndsBindings) {
    Recorder<int> recorder;
    auto [source, input] = Signal<int>::pipe();
    // Starts as an ended lifetime only so that there is something to assign to inside the block.
    Lifetime propertyLifetime = Lifetime::ended();
    {
        MutableProperty<int> property(1);
        propertyLifetime = property.lifetime();
        property.bind(source);
        property.producer().start(recorder.observer());
        // Travels from the pipe through the binding into the property, and from there to the
        // recorder.
        input.sendValue(2);
        EXPECT_EQ(property.value(), 2);
        EXPECT_FALSE(propertyLifetime.hasEnded());
    }
    EXPECT_TRUE(propertyLifetime.hasEnded());
    input.sendValue(3); // the binding ended with the property
    EXPECT_EQ(recorder.events, (Events{"1", "2", "|"}));
}

TEST(MutableProperty, ProducerStartedWhileAnotherThreadSetsMissesAndRepeatsNothing) {
    constexpr int kLast = 20000;
    MutableProperty<int> counter(0);
    std::atomic<bool> go{false};
    // The writer waits for go, then sets 1 to 20000 without a pause, so the start below falls in
    // the middle of a stream of changes.
    std::thread writer([&] {
        while (!go) std::this_thread::yield();
        for (int i = 1; i <= kLast; ++i) counter.set(i);
    });
    std::vector<int> seen; // filled on the writer's thread after the start
    std::mutex seenMutex;
    go = true;
    while (counter.value() < kLast / 4) std::this_thread::yield();
    // The start has to take the current value and attach to the changes as one step. If a set
    // slipped in between, its value would be missing or come twice. Started at n, the run must see
    // n, n + 1 and so on up to 20000.
    auto run = counter.producer().startWithValues([&](const int& v) {
        // The initial value may arrive on this thread while the later ones come from the writer,
        // so the list needs a lock.
        std::lock_guard lock(seenMutex);
        seen.push_back(v);
    });
    writer.join();
    std::lock_guard lock(seenMutex);
    ASSERT_FALSE(seen.empty());
    // The wait above lasted until the counter reached 5000, so the first value can't be lower.
    EXPECT_GE(seen.front(), kLast / 4);
    // Each value exactly one above the last rules out gaps, repeats and a wrong order together.
    for (std::size_t i = 1; i < seen.size(); ++i) ASSERT_EQ(seen[i], seen[i - 1] + 1) << "at " << i;
    EXPECT_EQ(seen.back(), kLast);
}

TEST(Property, ConstantMappedAndCombinedViews) {
    Recorder<int> recorder, products;
    ConstantProperty<int> constant(7);
    constant.producer().start(recorder.observer());
    // A constant can't change, so its producer completes right after the one value.
    EXPECT_EQ(recorder.events, (Events{"7", "|"}));
    EXPECT_EQ(constant.value(), 7);

    MutableProperty<int> zoom(2);
    MutableProperty<int> frame(100);
    // The mapped view follows its source: 4 while zoom is 2, and 6 once zoom is 3.
    Property<int> doubled = Property<int>(zoom).map([](const int& z) { return z * 2; });
    EXPECT_EQ(doubled.value(), 4);
    auto product = zoom.property().combineLatest(frame.property()).map([](const std::pair<int, int>& p) {
        return p.first * p.second;
    });
    product.producer().start(products.observer());
    zoom.set(3);
    frame.set(10);
    EXPECT_EQ(product.value(), 30);
    // 2 * 100 at the start, 3 * 100 after the zoom and 3 * 10 after the frame; each change gives
    // one product.
    EXPECT_EQ(products.events, (Events{"200", "300", "30"}));
    EXPECT_EQ(doubled.value(), 6);
}

TEST(Signal, ObserversSeeOnlyWhatIsSentWhileAttachedAndLateObserversAreInterrupted) {
    auto [signal, input] = Signal<int>::pipe();
    Recorder<int> early, late;
    // Nobody is attached yet and a signal stores nothing, so this value is lost.
    input.sendValue(1);
    signal.observe(early.observer());
    input.sendValue(2);
    input.sendCompleted();
    input.sendValue(3); // after the end: dropped
    signal.observe(late.observer());
    EXPECT_EQ(early.events, (Events{"2", "|"}));
    EXPECT_EQ(late.events, (Events{"!"}));
}

TEST(Signal, EveryValueSentFromManyThreadsReachesAStableObserverOnce) {
    auto [signal, input] = Signal<int>::pipe();
    // Atomic because the observer is called on the sending threads, possibly by several at once.
    std::atomic<long> sum{0};
    std::atomic<int> count{0};
    signal.observeValues([&](const int& v) {
        sum += v;
        ++count;
    });
    constexpr int kThreads = 4, kEach = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, input = input] {
            for (int i = 1; i <= kEach; ++i) input.sendValue(i);
        });
    // Observers come and go meanwhile.
    threads.emplace_back([&, output = signal] {
        // Attaching and disposing 500 times changes the set of observers during the sends, which
        // must not cost the stable observer a value or give it one twice.
        for (int i = 0; i < 500; ++i) output.observeValues([](const int&) {})->dispose();
    });
    for (auto& t : threads) t.join();
    EXPECT_EQ(count, kThreads * kEach);
    // The numbers 1 to 2000 add up to 2,001,000, times four threads 8,004,000. Together with the
    // count, this catches a lost value made up for by a repeated one.
    EXPECT_EQ(sum, static_cast<long>(kThreads) * kEach * (kEach + 1) / 2);
}

TEST(Signal, DerivedSignalLivesWhileHeldOrObservedAndThenLetsGoOfItsSource) {
    auto [source, input] = Signal<int>::pipe();
    // Counts the calls of the transforms, which shows whether a derived signal is still attached
    // to its source even when no value arrives anywhere.
    int transforms = 0;
    std::vector<int> seen;
    DisposablePtr observation;
    {
        Signal<int> mapped = source.map([&](const int& v) {
            ++transforms;
            return v + 1;
        });
        observation = mapped.observeValues([&](const int& v) { seen.push_back(v); });
    }
    input.sendValue(1); // nobody holds `mapped`, but it is observed
    observation->dispose();
    input.sendValue(2); // neither held nor observed: detached from the source
    // The 1 arrives as 2 through the map. The second value never reached the transform, so the
    // count stays at one.
    EXPECT_EQ(seen, (std::vector<int>{2}));
    EXPECT_EQ(transforms, 1);

    // Kept in a variable for the rest of the test: the handle alone holds the filter on its
    // source.
    Signal<int> kept = source.filter([&](const int&) {
        ++transforms;
        return true;
    });
    input.sendValue(3); // held without observers: still attached
    EXPECT_EQ(transforms, 2);
}

TEST(Lifetime, EndingTheOwnerEndsItsObservations) {
    auto [signal, input] = Signal<int>::pipe();
    Recorder<int> recorder, taken;
    std::vector<int> plain;
    bool endedActionRan = false;
    {
        Lifetime::Token owner;
        // Both observations end with the owner, but in different ways: this one just stops, while
        // takeDuring() below also sends completed.
        signal.observeValues(owner.lifetime(), [&](const int& v) { plain.push_back(v); });
        signal.takeDuring(owner.lifetime()).observe(taken.observer());
        owner.lifetime().observeEnded([&] { endedActionRan = true; });
        auto forgotten = owner.lifetime().observeEnded([] { FAIL() << "a forgotten action ran"; });
        // Disposing what observeEnded() returned takes the action back, so the end of the owner no
        // longer runs it.
        forgotten->dispose();
        input.sendValue(1);
    }
    input.sendValue(2);
    EXPECT_EQ(plain, (std::vector<int>{1}));
    EXPECT_EQ(taken.events, (Events{"1", "|"}));
    EXPECT_TRUE(endedActionRan);
    // Adding to an ended lifetime disposes at once.
    bool disposed = false;
    Lifetime::ended().add(ActionDisposable::make([&] { disposed = true; }));
    EXPECT_TRUE(disposed);
}

TEST(SignalProducer, EveryStartRunsItsOwnSetupAndDisposeEndsIt) {
    int starts = 0, teardowns = 0;
    auto [source, input] = Signal<int>::pipe();
    // The init capture copies source into the lambda under its own name, since C++17 does not let
    // a lambda capture a structured binding directly. The setup runs once for each start, with the
    // observer and lifetime of that run.
    SignalProducer<int> producer([&, source = source](const Observer<int>& out, const Lifetime& lifetime) {
        ++starts;
        // Sent before the observer is attached to the source, so the number of the run comes first
        // in its events.
        out.sendValue(starts * 100);
        // Ties the observation to the run, so disposing one run leaves the other attached to the
        // source.
        lifetime.add(source.observe(out));
        lifetime.observeEnded([&] { ++teardowns; });
    });
    Recorder<int> a, b;
    auto runA = producer.start(a.observer());
    auto runB = producer.start(b.observer());
    input.sendValue(1);
    runA->dispose();
    input.sendValue(2);
    input.sendCompleted();
    EXPECT_EQ(starts, 2);
    // One teardown comes from disposing the first run, the other from the completion of the
    // second.
    EXPECT_EQ(teardowns, 2);
    EXPECT_EQ(a.events, (Events{"100", "1", "!"}));
    EXPECT_EQ(b.events, (Events{"200", "1", "2", "|"}));
}

TEST(SignalProducer, Operators) {
    struct Case {
        const char* name;
        SignalProducer<int> producer;
        Events expected;
    };
    const auto numbers = SignalProducer<int>::values({1, 2, 2, 3, 4, 4, 5});
    // Values arrive during start(), so the events can be compared right after it. skip(5) drops 1,
    // 2, 2, 3 and 4; take(0) completes without a value; skipRepeats() drops only a value equal to
    // the one just before it. A merge of nothing completes at once.
    const std::vector<Case> cases = {
        {"map", numbers.map([](const int& v) { return v * 10; }), {"10", "20", "20", "30", "40", "40", "50", "|"}},
        {"filter", numbers.filter([](const int& v) { return v % 2 == 0; }), {"2", "2", "4", "4", "|"}},
        {"skip", numbers.skip(5), {"4", "5", "|"}},
        {"take", numbers.take(2), {"1", "2", "|"}},
        {"take 0", numbers.take(0), {"|"}},
        {"skipRepeats", numbers.skipRepeats(), {"1", "2", "3", "4", "5", "|"}},
        {"prefix", SignalProducer<int>::value(9).prefix(8), {"8", "9", "|"}},
        {"merge", merge<int>({SignalProducer<int>::value(1), SignalProducer<int>::values({2, 3})}), {"1", "2", "3", "|"}},
        {"merge none", SignalProducer<int>::merge({}), {"|"}},
    };
    for (const auto& c : cases) {
        Recorder<int> recorder;
        c.producer.start(recorder.observer());
        EXPECT_EQ(recorder.events, c.expected) << c.name;
    }
}

TEST(SignalProducer, MergeForwardsAsTheyComeAndEndsWhenAllHaveCompleted) {
    auto [a, inputA] = Signal<int>::pipe();
    auto [b, inputB] = Signal<int>::pipe();
    Recorder<int> recorder;
    merge<int>({SignalProducer<int>(a), SignalProducer<int>(b)}).start(recorder.observer());
    inputA.sendValue(1);
    inputB.sendValue(2);
    inputA.sendValue(3);
    inputA.sendCompleted();
    inputB.sendValue(4);
    // No end mark yet: the first input has completed, but the second is still open.
    EXPECT_EQ(recorder.events, (Events{"1", "2", "3", "4"}));
    inputB.sendCompleted();
    EXPECT_EQ(recorder.events.back(), "|");

    // An interruption of one interrupts the merge, and the other is let go.
    auto [c, inputC] = Signal<int>::pipe();
    auto [d, inputD] = Signal<int>::pipe();
    Recorder<int> second;
    Recorder<int> direct;
    merge<int>({SignalProducer<int>(c), SignalProducer<int>(d)}).start(second.observer());
    inputC.sendInterrupted();
    // Comes after the merge was interrupted through the other input, so it must not show up.
    inputD.sendValue(5);
    EXPECT_EQ(second.events, (Events{"!"}));

    // Hot signals merge too.
    auto [e, inputE] = Signal<int>::pipe();
    auto [f, inputF] = Signal<int>::pipe();
    // Merging signals gives a signal, so there is nothing to start and it is observed directly.
    merge<int>(std::vector<Signal<int>>{e, f}).observe(direct.observer());
    inputF.sendValue(6);
    inputE.sendValue(7);
    inputE.sendCompleted();
    inputF.sendCompleted();
    EXPECT_EQ(direct.events, (Events{"6", "7", "|"}));
}

TEST(SignalProducer, CombineLatestWaitsForBothThenPairsLatestValues) {
    MutableProperty<std::string> key("C");
    auto [pitch, pitchInput] = Signal<int>::pipe();
    std::vector<std::string> seen;
    combineLatest(key.producer(), SignalProducer<int>(pitch)).startWithValues([&](const std::pair<std::string, int>& p) {
        seen.push_back(p.first + std::to_string(p.second));
    });
    key.set("D"); // nothing yet: the pitch has not sent
    EXPECT_TRUE(seen.empty());
    pitchInput.sendValue(1);
    key.set("E");
    pitchInput.sendValue(2);
    // The initial "C" was replaced before the first pitch came, so it never appears. After that,
    // each change on either side gives one pair with the latest value of the other.
    EXPECT_EQ(seen, (std::vector<std::string>{"D1", "E1", "E2"}));
}

TEST(SignalProducer, FlatMapLatestFollowsOnlyTheNewestInnerStream) {
    // A document holds a storage; we follow the storage of the current document.
    struct Storage {
        MutableProperty<int> entries;
        explicit Storage(int n) : entries(n) {}
    };
    Recorder<int> recorder;
    auto first = std::make_shared<Storage>(1);
    auto second = std::make_shared<Storage>(20);
    // The outer stream carries the storages themselves; the inner one carries the entries of the
    // storage that is current.
    MutableProperty<std::shared_ptr<Storage>> document(first);
    auto run = document.producer()
                   .flatMapLatest([](const std::shared_ptr<Storage>& s) { return s->entries.producer(); })
                   .start(recorder.observer());
    first->entries.set(2);
    document.set(second);
    first->entries.set(3); // the old storage is no longer heard
    second->entries.set(21);
    // Changing the document drops the first storage's stream and starts the second's, which begins
    // with its current 20. The 3 is therefore missing.
    EXPECT_EQ(recorder.events, (Events{"1", "2", "20", "21"}));
    run->dispose();
    second->entries.set(22);
    EXPECT_EQ(recorder.events.back(), "!");
}

// MARK: Delivery on the main thread

class MainThreadDelivery : public ::testing::Test {
protected:
    // Work left on the shared main queue by an earlier test would otherwise run in the middle of
    // this one.
    void SetUp() override {
        ASSERT_TRUE(isMainThread());
        mainQueue().runUntilIdle();
    }
    void TearDown() override {
        // The clock belongs to the shared queue, so a virtual clock left behind would keep later
        // tests waiting for time that nobody advances.
        mainQueue().setClock(nullptr);
        mainQueue().runUntilIdle();
    }
};

TEST_F(MainThreadDelivery, ValuesSetOnAWorkerArriveOnMainInOrder) {
    MutableProperty<int> progress(0);
    std::vector<int> seen;
    bool allOnMain = true;
    bool completed = false;
    Lifetime::Token owner;
    // takeDuring() stands after observeOn(), so the completion at the end of the owner does not
    // pass through the main queue and is there as soon as end() returns.
    progress.producer().observeOn(mainQueue()).takeDuring(owner.lifetime()).start(Observer<int>(
        [&](const int& v) {
            allOnMain = allOnMain && isMainThread();
            seen.push_back(v);
        },
        [&] { completed = true; }));
    EXPECT_EQ(seen, (std::vector<int>{0})); // on main with nothing queued: inline
    std::thread worker([&] {
        for (int i = 1; i <= 100; ++i) progress.set(i);
    });
    // The worker's values are queued for this thread, so it has to run its own queue to receive
    // them. The list is touched on main only and needs no lock.
    ASSERT_TRUE(mainQueue().runUntil([&] { return !seen.empty() && seen.back() == 100; }, kPatience));
    worker.join();
    EXPECT_TRUE(allOnMain);
    for (int i = 0; i <= 100; ++i) ASSERT_EQ(seen[i], i);
    owner.end();
    EXPECT_TRUE(completed);
}

TEST(SchedulerOn, TheMainQueueGetsTheUISchedulerAndOtherQueuesDeliverOnThemselves) {
    EXPECT_EQ(schedulerOn(mainQueue()), SchedulerPtr(UIScheduler::shared()));
    auto queue = DispatchQueue::makeSerial("scheduler-on");
    auto [signal, input] = Signal<int>::pipe();
    std::promise<bool> onQueue;
    // A promise can be set only once, so the test sends a single value. The raw queue pointer is
    // good as long as queue lives, which is to the end of the test.
    auto observation = signal.observeOn(*queue).observeValues([&, q = queue.get()](const int&) { onQueue.set_value(q->isCurrent()); });
    input.sendValue(1);
    auto future = onQueue.get_future();
    ASSERT_EQ(future.wait_for(kPatience), std::future_status::ready);
    EXPECT_TRUE(future.get());
    observation->dispose();
}

TEST_F(MainThreadDelivery, QueueSchedulerNeverRunsInlineAndDisposedDeliveriesAreDropped) {
    auto [signal, input] = Signal<int>::pipe();
    std::vector<int> seen;
    // Unlike the UI scheduler, which may deliver inline on main, this one goes through the queue
    // each time.
    auto observation = signal.observeOn(QueueScheduler::main()).observeValues([&](const int& v) { seen.push_back(v); });
    input.sendValue(1);
    EXPECT_TRUE(seen.empty()); // queued even though we are on main
    mainQueue().runUntilIdle();
    EXPECT_EQ(seen, (std::vector<int>{1}));
    // The delivery is already waiting in the queue when the observation is disposed, so it has to
    // be dropped when its turn comes.
    input.sendValue(2);
    observation->dispose(); // before the main queue ran the delivery
    mainQueue().runUntilIdle();
    EXPECT_EQ(seen, (std::vector<int>{1}));
}

TEST_F(MainThreadDelivery, ProducerWithATimerTicksInVirtualTimeUntilDisposed) {
    auto clock = std::make_shared<VirtualClock>();
    // Set before the first start, so that the timers are scheduled on virtual time.
    mainQueue().setClock(clock);
    // Each start makes its own timer on the main queue; ending the run cancels it.
    SignalProducer<int> ticks([](const Observer<int>& out, const Lifetime& lifetime) {
        auto timer = DispatchTimer::make(DispatchQueue::main());
        // A counter for each start, so the second run begins at 1 again whatever the first has
        // reached.
        auto count = std::make_shared<int>(0);
        timer->setEventHandler([out, count] { out.sendValue(++*count); });
        timer->schedule(100ms, 100ms);
        // The capture also keeps the timer alive until the run ends, as the setup returns right
        // away.
        lifetime.observeEnded([timer] { timer->cancel(); });
    });
    std::vector<int> a, b;
    auto runA = ticks.startWithValues([&](const int& v) { a.push_back(v); });
    for (int i = 0; i < 3; ++i) {
        // Two steps for each tick: advancing the clock makes the timer due, and running the queue
        // then calls its handler.
        clock->advance(100ms);
        mainQueue().runUntilIdle();
    }
    auto runB = ticks.startWithValues([&](const int& v) { b.push_back(v); });
    clock->advance(100ms);
    mainQueue().runUntilIdle();
    runA->dispose();
    for (int i = 0; i < 2; ++i) {
        clock->advance(100ms);
        mainQueue().runUntilIdle();
    }
    // The first run ticks at 100, 200, 300 and 400 ms and is then disposed. The second starts at
    // 300 ms and ticks at 400, 500 and 600 ms.
    EXPECT_EQ(a, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(b, (std::vector<int>{1, 2, 3}));
    runB->dispose();
    // Nothing left on the clock shows that ending each run cancelled its timer.
    EXPECT_EQ(clock->pendingCount(), 0u);
}

TEST_F(MainThreadDelivery, DelayedSchedulingFollowsTheMainQueueClock) {
    auto clock = std::make_shared<VirtualClock>();
    mainQueue().setClock(clock);
    std::vector<int> order;
    // Scheduled first but due last, so the order has to come from the clock and not from the
    // calls.
    UIScheduler::shared()->scheduleAfter(500ms, [&] { order.push_back(2); });
    auto cancelled = QueueScheduler::main()->scheduleAfter(250ms, [&] { order.push_back(99); });
    QueueScheduler::main()->scheduleAfter(250ms, [&] { order.push_back(1); });
    cancelled->dispose();
    // At 499 ms the work for 250 ms is due and the work for 500 ms is not; one more millisecond
    // releases it.
    clock->advance(499ms);
    mainQueue().runUntilIdle();
    EXPECT_EQ(order, (std::vector<int>{1}));
    clock->advance(1ms);
    mainQueue().runUntilIdle();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(TestScheduler, ThrottleSendsTheLatestValueOncePerInterval) {
    auto scheduler = std::make_shared<TestScheduler>();
    auto [signal, input] = Signal<int>::pipe();
    std::vector<std::pair<int, DispatchTime>> sent;
    SignalProducer<int>(signal).throttle(1s, scheduler).startWithValues([&](const int& v) {
        sent.emplace_back(v, scheduler->now());
    });
    input.sendValue(1); // nothing sent before: goes out at once
    // Without an argument, time stays where it is and only the work already due runs; the 1 is
    // therefore stamped 0 ms.
    scheduler->advance();
    scheduler->advance(200ms);
    input.sendValue(2);
    scheduler->advance(300ms);
    input.sendValue(3); // replaces 2
    scheduler->advance(499ms);
    EXPECT_EQ(sent.size(), 1u);
    // Time goes from 999 to 1000 ms, one interval after the first value. The waiting 3 goes out
    // now, although it came in at 500 ms.
    scheduler->advance(1ms);
    scheduler->advance(1500ms);
    input.sendValue(4); // a full interval after 3: at once
    scheduler->advance();
    using Sent = std::vector<std::pair<int, DispatchTime>>;
    // The 2 never appears. After the 3 at 1000 ms another 1500 ms pass, so the 4 goes out at 2500
    // ms without waiting.
    EXPECT_EQ(sent, (Sent{{1, 0ms}, {3, 1000ms}, {4, 2500ms}}));
}

TEST(TestScheduler, TimerTicksWithoutDriftUntilDisposed) {
    auto scheduler = std::make_shared<TestScheduler>();
    std::vector<DispatchTime> ticks;
    auto run = timer(100ms, scheduler).startWithValues([&](const DispatchTime& t) { ticks.push_back(t); });
    // One jump over three due times still gives three ticks, each with its own time instead of 350
    // ms.
    scheduler->advance(350ms);
    EXPECT_EQ(ticks, (std::vector<DispatchTime>{100ms, 200ms, 300ms}));
    run->dispose();
    scheduler->advance(1s);
    EXPECT_EQ(ticks.size(), 3u);
    // The disposed timer must not leave its next tick, due at 400 ms, on the scheduler.
    EXPECT_EQ(scheduler->pendingCount(), 0u);
}
