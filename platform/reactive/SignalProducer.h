// Cold streams: a SignalProducer describes how to make a signal; every
// start() runs its setup anew (its own timer, its own subscription) and
// gets its own events.
//
// The start handler receives the observer to send on and the Lifetime of
// this start: it ends when the started signal completes or is interrupted,
// or when the disposable returned by start() is disposed (which also sends
// interrupted to the observer). Resources made by the handler belong in that
// lifetime. A run that nothing can send on any more (its observer is held by
// nobody) is interrupted. Thread-safe as the signals under it are.
#pragma once

#include "platform/reactive/Signal.h"

#include <atomic>
#include <tuple>

namespace orvo::reactive {

template <class T> class SignalProducer {
public:
    using Value = T;
    using StartHandler = std::function<void(const Observer<T>&, const Lifetime&)>;

    explicit SignalProducer(StartHandler handler) : handler_(std::make_shared<StartHandler>(std::move(handler))) {}
    // Observes `signal` on every start.
    explicit SignalProducer(Signal<T> signal)
        : SignalProducer([signal](const Observer<T>& observer, const Lifetime& lifetime) {
              lifetime.add(signal.observe(observer));
          }) {}

    // One value, then completed.
    static SignalProducer<T> value(T value) {
        return SignalProducer([value = std::move(value)](const Observer<T>& observer, const Lifetime&) {
            observer.sendValue(value);
            observer.sendCompleted();
        });
    }
    static SignalProducer<T> values(std::vector<T> values) {
        return SignalProducer([values = std::move(values)](const Observer<T>& observer, const Lifetime&) {
            for (const auto& value : values) observer.sendValue(value);
            observer.sendCompleted();
        });
    }
    static SignalProducer<T> empty() {
        return SignalProducer([](const Observer<T>& observer, const Lifetime&) { observer.sendCompleted(); });
    }
    // Never sends anything; a run lasts until it is disposed.
    static SignalProducer<T> never() {
        return SignalProducer([](const Observer<T>& out, const Lifetime& lifetime) {
            lifetime.observeEnded([out] {}); // keeps the run's input until the run ends
        });
    }

    // Starts a new run and feeds `observer`.
    DisposablePtr start(Observer<T> observer = {}) const {
        auto [signal, input] = Signal<T>::pipe();
        auto token = std::make_shared<Lifetime::Token>();
        const Lifetime lifetime = token->lifetime();
        signal.observe(std::move(observer));
        // The run's lifetime ends with its signal.
        signal.core_->addCleanup(ActionDisposable::make([token] { token->end(); }));
        // Weak: the run is kept alive by whoever can still send on it (a
        // source it observes, a timer), not by its disposable.
        std::weak_ptr<detail::SignalCore<T>> run = signal.core_;
        auto interrupt = ActionDisposable::make([run] {
            if (auto core = run.lock()) core->terminate(false);
        });
        (*handler_)(input, lifetime);
        return interrupt;
    }
    DisposablePtr startWithValues(std::function<void(const T&)> handler) const {
        return start(Observer<T>(std::move(handler)));
    }
    // Starts and returns the signal of the run (observers attached later
    // miss what the start sent synchronously).
    std::pair<Signal<T>, DisposablePtr> startWithSignal() const {
        auto [signal, input] = Signal<T>::pipe();
        auto disposable = start(input);
        return {signal, disposable};
    }

    // MARK: Operators (each start of the result starts this producer once)

    template <class F, class U = std::decay_t<std::invoke_result_t<F&, const T&>>>
    SignalProducer<U> map(F transform) const {
        return lift<U>([transform = std::move(transform)](const Observer<U>& out) {
            return Observer<T>([out, transform](const T& value) { out.sendValue(transform(value)); },
                               [out] { out.sendCompleted(); }, [out] { out.sendInterrupted(); });
        });
    }
    SignalProducer<T> filter(std::function<bool(const T&)> predicate) const {
        return lift<T>([predicate = std::move(predicate)](const Observer<T>& out) {
            return Observer<T>([out, predicate](const T& value) { if (predicate(value)) out.sendValue(value); },
                               [out] { out.sendCompleted(); }, [out] { out.sendInterrupted(); });
        });
    }
    // Drops the first `count` values.
    SignalProducer<T> skip(std::size_t count) const {
        return lift<T>([count](const Observer<T>& out) {
            auto seen = std::make_shared<std::atomic<std::size_t>>(0);
            return Observer<T>([out, seen, count](const T& value) { if (seen->fetch_add(1) >= count) out.sendValue(value); },
                               [out] { out.sendCompleted(); }, [out] { out.sendInterrupted(); });
        });
    }
    // Sends the first `count` values, then completes.
    SignalProducer<T> take(std::size_t count) const {
        auto self = *this;
        return SignalProducer<T>([self, count](const Observer<T>& out, const Lifetime& lifetime) {
            if (count == 0) {
                out.sendCompleted();
                return;
            }
            auto taken = std::make_shared<std::atomic<std::size_t>>(0);
            lifetime.add(self.start(Observer<T>(
                [out, taken, count](const T& value) {
                    const auto n = taken->fetch_add(1) + 1;
                    if (n <= count) out.sendValue(value);
                    if (n == count) out.sendCompleted();
                },
                [out] { out.sendCompleted(); }, [out] { out.sendInterrupted(); })));
        });
    }
    // Drops a value equal to the one before it.
    SignalProducer<T> skipRepeats() const {
        return lift<T>([](const Observer<T>& out) {
            struct Last {
                std::mutex mutex;
                std::optional<T> value;
            };
            auto last = std::make_shared<Last>();
            return Observer<T>(
                [out, last](const T& value) {
                    {
                        std::lock_guard lock(last->mutex);
                        if (last->value && *last->value == value) return;
                        last->value = value;
                    }
                    out.sendValue(value);
                },
                [out] { out.sendCompleted(); }, [out] { out.sendInterrupted(); });
        });
    }
    // Delivers every event through `scheduler`, in order.
    // Delivers through the scheduler of `queue` (see schedulerOn).
    SignalProducer<T> observeOn(DispatchQueue& queue) const { return observeOn(schedulerOn(queue)); }
    SignalProducer<T> observeOn(SchedulerPtr scheduler) const {
        return lift<T>([scheduler = std::move(scheduler)](const Observer<T>& out) {
            return Observer<T>([out, scheduler](const T& value) { scheduler->schedule([out, value] { out.sendValue(value); }); },
                               [out, scheduler] { scheduler->schedule([out] { out.sendCompleted(); }); },
                               [out, scheduler] { scheduler->schedule([out] { out.sendInterrupted(); }); });
        });
    }
    // Completes when `lifetime` ends.
    SignalProducer<T> takeDuring(Lifetime owner) const {
        auto self = *this;
        return SignalProducer<T>([self, owner](const Observer<T>& out, const Lifetime& lifetime) {
            lifetime.add(owner.observeEnded([out] { out.sendCompleted(); }));
            if (!lifetime.hasEnded()) lifetime.add(self.start(out));
        });
    }
    // Sends `first` before everything this producer sends.
    SignalProducer<T> prefix(T first) const {
        return SignalProducer<T>::concat(SignalProducer<T>::value(std::move(first)), *this);
    }
    static SignalProducer<T> concat(SignalProducer<T> a, SignalProducer<T> b) {
        return SignalProducer<T>([a, b](const Observer<T>& out, const Lifetime& lifetime) {
            auto second = SerialDisposable::make();
            lifetime.add(second);
            lifetime.add(a.start(Observer<T>([out](const T& value) { out.sendValue(value); },
                                             [out, b, second] { second->setInner(b.start(out)); },
                                             [out] { out.sendInterrupted(); })));
        });
    }

    // At most one value per `interval`: a value arriving sooner after the
    // last one sent is held, replaced by any later one, and sent (the latest)
    // once the interval has passed. Values are sent through `scheduler`. A
    // value still held when this producer ends is dropped.
    SignalProducer<T> throttle(DispatchInterval interval, SchedulerPtr scheduler) const {
        auto self = *this;
        return SignalProducer<T>([self, interval, scheduler](const Observer<T>& out, const Lifetime& lifetime) {
            struct State {
                std::mutex mutex;
                std::optional<DispatchTime> lastSent;
                std::optional<T> pending;
            };
            auto state = std::make_shared<State>();
            auto scheduled = SerialDisposable::make();
            lifetime.add(scheduled);
            lifetime.add(self.start(Observer<T>(
                [out, state, scheduled, interval, scheduler](const T& value) {
                    DispatchInterval wait{};
                    {
                        std::lock_guard lock(state->mutex);
                        const bool alreadyScheduled = state->pending.has_value();
                        state->pending = value;
                        if (alreadyScheduled) return; // the scheduled send takes the latest
                        const DispatchTime now = scheduler->now();
                        if (state->lastSent && *state->lastSent + interval > now) wait = *state->lastSent + interval - now;
                    }
                    // Weak: an action waiting in the scheduler must not keep it alive.
                    auto send = [out, state, weakScheduler = std::weak_ptr<Scheduler>(scheduler)] {
                        auto scheduler = weakScheduler.lock();
                        if (!scheduler) return;
                        std::optional<T> next;
                        {
                            std::lock_guard lock(state->mutex);
                            next.swap(state->pending);
                            state->lastSent = scheduler->now();
                        }
                        if (next) out.sendValue(*next);
                    };
                    scheduled->setInner(wait > DispatchInterval::zero() ? scheduler->scheduleAfter(wait, send)
                                                                        : scheduler->schedule(send));
                },
                [out, scheduler] { scheduler->schedule([out] { out.sendCompleted(); }); },
                [out, scheduler] { scheduler->schedule([out] { out.sendInterrupted(); }); })));
        });
    }

    // On every value, starts the producer `transform` makes of it and
    // forwards its values, disposing the previous inner producer: only the
    // latest inner producer is heard. Completes when this producer and the
    // latest inner one have completed.
    template <class F, class P = std::decay_t<std::invoke_result_t<F&, const T&>>>
    SignalProducer<typename P::Value> flatMapLatest(F transform) const {
        using U = typename P::Value;
        auto self = *this;
        return SignalProducer<U>([self, transform](const Observer<U>& out, const Lifetime& lifetime) {
            struct State {
                std::recursive_mutex mutex;
                std::uint64_t generation = 0;
                bool outerDone = false;
                bool innerDone = true;
            };
            auto state = std::make_shared<State>();
            auto inner = SerialDisposable::make();
            lifetime.add(inner);
            auto finishIfDone = [out, state] {
                if (state->outerDone && state->innerDone) out.sendCompleted();
            };
            lifetime.add(self.start(Observer<T>(
                [out, state, inner, transform, finishIfDone](const T& value) {
                    std::uint64_t generation;
                    {
                        std::lock_guard lock(state->mutex);
                        generation = ++state->generation;
                        state->innerDone = false;
                    }
                    auto forward = Observer<U>(
                        [out, state, generation](const U& innerValue) {
                            std::lock_guard lock(state->mutex);
                            if (state->generation == generation) out.sendValue(innerValue);
                        },
                        [state, generation, finishIfDone] {
                            std::lock_guard lock(state->mutex);
                            if (state->generation != generation) return;
                            state->innerDone = true;
                            finishIfDone();
                        },
                        [out, state, generation] {
                            std::lock_guard lock(state->mutex);
                            if (state->generation == generation) out.sendInterrupted();
                        });
                    // Dispose the previous inner run before starting the new one.
                    inner->setInner(nullptr);
                    inner->setInner(transform(value).start(forward));
                },
                [state, finishIfDone] {
                    std::lock_guard lock(state->mutex);
                    state->outerDone = true;
                    finishIfDone();
                },
                [out] { out.sendInterrupted(); })));
        });
    }

    // Sends pairs of the latest values once both have sent one; completes
    // when both have completed, is interrupted when either is.
    template <class U> SignalProducer<std::pair<T, U>> combineLatest(const SignalProducer<U>& other) const {
        auto self = *this;
        using Pair = std::pair<T, U>;
        return SignalProducer<Pair>([self, other](const Observer<Pair>& out, const Lifetime& lifetime) {
            struct State {
                std::recursive_mutex mutex;
                std::optional<T> first;
                std::optional<U> second;
                int completed = 0;
            };
            auto state = std::make_shared<State>();
            auto complete = [out, state] {
                std::lock_guard lock(state->mutex);
                if (++state->completed == 2) out.sendCompleted();
            };
            auto interrupt = [out] { out.sendInterrupted(); };
            lifetime.add(self.start(Observer<T>(
                [out, state](const T& value) {
                    std::lock_guard lock(state->mutex);
                    state->first = value;
                    if (state->second) out.sendValue(Pair(*state->first, *state->second));
                },
                complete, interrupt)));
            lifetime.add(other.start(Observer<U>(
                [out, state](const U& value) {
                    std::lock_guard lock(state->mutex);
                    state->second = value;
                    if (state->first) out.sendValue(Pair(*state->first, *state->second));
                },
                complete, interrupt)));
        });
    }

    // Values of all `producers` as they come; completes when all completed.
    static SignalProducer<T> merge(std::vector<SignalProducer<T>> producers) {
        return SignalProducer<T>([producers = std::move(producers)](const Observer<T>& out, const Lifetime& lifetime) {
            if (producers.empty()) {
                out.sendCompleted();
                return;
            }
            auto remaining = std::make_shared<std::atomic<std::size_t>>(producers.size());
            auto serial = std::make_shared<std::recursive_mutex>();
            for (const auto& producer : producers) {
                if (lifetime.hasEnded()) return;
                lifetime.add(producer.start(Observer<T>(
                    [out, serial](const T& value) {
                        std::lock_guard lock(*serial);
                        out.sendValue(value);
                    },
                    [out, remaining] { if (remaining->fetch_sub(1) == 1) out.sendCompleted(); },
                    [out] { out.sendInterrupted(); })));
            }
        });
    }

    // Builds a producer whose runs start this one with an observer made from
    // the downstream one.
    template <class U> SignalProducer<U> lift(std::function<Observer<T>(const Observer<U>&)> makeObserver) const {
        auto self = *this;
        return SignalProducer<U>([self, makeObserver = std::move(makeObserver)](const Observer<U>& out,
                                                                                 const Lifetime& lifetime) {
            lifetime.add(self.start(makeObserver(out)));
        });
    }

private:
    std::shared_ptr<StartHandler> handler_;
};

// Sends the scheduler's time every `interval` (the n-th at start + n *
// interval, without drift) until disposed.
inline SignalProducer<DispatchTime> timer(DispatchInterval interval, SchedulerPtr scheduler) {
    return SignalProducer<DispatchTime>([interval, scheduler](const Observer<DispatchTime>& out, const Lifetime& lifetime) {
        struct Ticker : std::enable_shared_from_this<Ticker> {
            SchedulerPtr scheduler;
            Observer<DispatchTime> out;
            DispatchInterval interval{};
            DispatchTime next{};
            std::shared_ptr<SerialDisposable> pending = SerialDisposable::make();
            void arm() {
                std::weak_ptr<Ticker> weak = this->shared_from_this();
                pending->setInner(scheduler->scheduleAfter(next - scheduler->now(), [weak] {
                    if (auto self = weak.lock()) self->tick();
                }));
            }
            void tick() {
                out.sendValue(scheduler->now());
                next += interval;
                arm();
            }
        };
        auto ticker = std::make_shared<Ticker>();
        ticker->scheduler = scheduler;
        ticker->out = out;
        ticker->interval = interval;
        ticker->next = scheduler->now() + interval;
        lifetime.observeEnded([ticker] { ticker->pending->dispose(); });
        ticker->arm();
    });
}

template <class T> SignalProducer<T> merge(std::vector<SignalProducer<T>> producers) {
    return SignalProducer<T>::merge(std::move(producers));
}

template <class T> Signal<T> merge(const std::vector<Signal<T>>& signals) { return Signal<T>::merge(signals); }

template <class A, class B> SignalProducer<std::pair<A, B>> combineLatest(const SignalProducer<A>& a, const SignalProducer<B>& b) {
    return a.combineLatest(b);
}

} // namespace orvo::reactive
