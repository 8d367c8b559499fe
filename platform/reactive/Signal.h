// Signals: hot streams of values that end with completed or interrupted.
//
// A Signal<T> delivers each value to the observers attached at that moment,
// synchronously on the sending thread; it never replays. Signal::pipe()
// gives a signal and the Observer that feeds it. Sends are serialised: one
// event is delivered to every observer before the next starts (a send from
// inside an observer on the same thread is delivered at once, nested). After
// completed or interrupted nothing more is delivered; an observer attached to
// an ended signal receives interrupted at once; a signal whose input observer is
// gone everywhere is interrupted. Disposing an observation
// stops further deliveries to it (one already running on another thread
// finishes). A derived signal (map, filter, ...) that nobody holds and
// nobody observes any more stops drawing from its source. Thread-safe.
#pragma once

#include "platform/reactive/Disposable.h"
#include "platform/reactive/Lifetime.h"
#include "platform/reactive/Scheduler.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace orvo::reactive {

// The receiving end of events. Any of the three callbacks may be empty.
template <class T> class Observer {
public:
    using ValueHandler = std::function<void(const T&)>;
    Observer() = default;
    Observer(ValueHandler value, std::function<void()> completed = {}, std::function<void()> interrupted = {})
        : value_(std::move(value)), completed_(std::move(completed)), interrupted_(std::move(interrupted)) {}

    void sendValue(const T& value) const {
        if (value_) value_(value);
    }
    void sendCompleted() const {
        if (completed_) completed_();
    }
    void sendInterrupted() const {
        if (interrupted_) interrupted_();
    }

private:
    ValueHandler value_;
    std::function<void()> completed_;
    std::function<void()> interrupted_;
};

namespace detail {

template <class T> class SignalCore : public std::enable_shared_from_this<SignalCore<T>> {
public:
    SignalCore() : cleanup_(CompositeDisposable::make()) {}

    DisposablePtr observe(Observer<T> observer) {
        auto entry = std::make_shared<Entry>(std::move(observer));
        {
            std::lock_guard lock(stateMutex_);
            if (!terminated_) {
                observers_.push_back(entry);
                // Weak both ways: an observation handle keeps neither the
                // signal nor the observer (and what it captured) alive.
                std::weak_ptr<SignalCore> weakCore = this->shared_from_this();
                std::weak_ptr<Entry> weakEntry = entry;
                return ActionDisposable::make([weakCore, weakEntry] {
                    auto entry = weakEntry.lock();
                    if (!entry) return;
                    entry->active.store(false, std::memory_order_release);
                    if (auto core = weakCore.lock()) core->remove(entry);
                });
            }
        }
        entry->observer.sendInterrupted();
        return ActionDisposable::make();
    }

    void sendValue(const T& value) {
        std::lock_guard sending(sendMutex_);
        std::vector<std::shared_ptr<Entry>> targets;
        {
            std::lock_guard lock(stateMutex_);
            if (terminated_) return;
            targets = observers_;
        }
        for (auto& entry : targets)
            if (entry->active.load(std::memory_order_acquire)) entry->observer.sendValue(value);
    }

    void terminate(bool completed) {
        std::vector<std::shared_ptr<Entry>> targets;
        {
            std::lock_guard sending(sendMutex_);
            {
                std::lock_guard lock(stateMutex_);
                if (terminated_) return;
                terminated_ = true;
                targets.swap(observers_);
            }
            for (auto& entry : targets) {
                if (!entry->active.exchange(false, std::memory_order_acq_rel)) continue;
                if (completed)
                    entry->observer.sendCompleted();
                else
                    entry->observer.sendInterrupted();
            }
        }
        cleanup_->dispose();
    }

    // Disposed when the signal ends (what feeds it, upstream observations),
    // or when nobody holds the signal any more and its last observer leaves.
    void addCleanup(DisposablePtr disposable) { cleanup_->add(std::move(disposable)); }

    // Shared by every Signal handle of this core; its end means no handle is left.
    struct Anchor {
        std::weak_ptr<SignalCore> core;
        ~Anchor() {
            if (auto strong = core.lock()) strong->handlesReleased();
        }
    };
    std::shared_ptr<Anchor> anchor() {
        std::lock_guard lock(stateMutex_);
        auto current = anchor_.lock();
        if (!current) {
            current = std::make_shared<Anchor>();
            current->core = this->shared_from_this();
            anchor_ = current;
            handlesGone_ = false;
        }
        return current;
    }
    bool isTerminated() const {
        std::lock_guard lock(stateMutex_);
        return terminated_;
    }

private:
    struct Entry {
        explicit Entry(Observer<T> o) : observer(std::move(o)) {}
        Observer<T> observer;
        std::atomic<bool> active{true};
    };

    void remove(const std::shared_ptr<Entry>& entry) {
        bool detach = false;
        {
            std::lock_guard lock(stateMutex_);
            for (auto it = observers_.begin(); it != observers_.end(); ++it) {
                if (*it == entry) {
                    observers_.erase(it);
                    break;
                }
            }
            detach = handlesGone_ && observers_.empty() && !terminated_;
        }
        if (detach) cleanup_->dispose();
    }

    // Nobody can attach an observer any more: once the last one has left,
    // stop drawing from upstream so a derived signal does not linger.
    void handlesReleased() {
        bool detach = false;
        {
            std::lock_guard lock(stateMutex_);
            if (!anchor_.expired()) return; // a new handle was made meanwhile
            handlesGone_ = true;
            detach = observers_.empty() && !terminated_;
        }
        if (detach) cleanup_->dispose();
    }

    std::recursive_mutex sendMutex_;
    mutable std::mutex stateMutex_;
    bool terminated_ = false;
    bool handlesGone_ = false;
    std::weak_ptr<Anchor> anchor_;
    std::vector<std::shared_ptr<Entry>> observers_;
    std::shared_ptr<CompositeDisposable> cleanup_;
};

} // namespace detail

template <class T> class Signal {
public:
    using Value = T;

    // A new signal and the observer that sends on it. When the last copy of
    // that observer is gone (nobody can send any more), the signal is
    // interrupted, so its observers and what feeds them are let go.
    static std::pair<Signal<T>, Observer<T>> pipe() {
        struct Input {
            std::shared_ptr<detail::SignalCore<T>> core;
            ~Input() { core->terminate(false); }
        };
        auto core = std::make_shared<detail::SignalCore<T>>();
        auto in = std::shared_ptr<Input>(new Input{core});
        Observer<T> input([in](const T& value) { in->core->sendValue(value); }, [in] { in->core->terminate(true); },
                          [in] { in->core->terminate(false); });
        return {Signal<T>(core), std::move(input)};
    }
    // A signal that has already completed.
    static Signal<T> empty() {
        auto [signal, input] = pipe();
        input.sendCompleted();
        return signal;
    }

    DisposablePtr observe(Observer<T> observer) const { return core_->observe(std::move(observer)); }
    DisposablePtr observeValues(std::function<void(const T&)> handler) const {
        return observe(Observer<T>(std::move(handler)));
    }
    DisposablePtr observeCompleted(std::function<void()> handler) const {
        return observe(Observer<T>({}, std::move(handler)));
    }
    // Observes until `lifetime` ends.
    void observeValues(const Lifetime& lifetime, std::function<void(const T&)> handler) const {
        lifetime.add(observeValues(std::move(handler)));
    }

    // Operators. Each returns a new signal fed by this one; it stops drawing
    // from this one when it ends.
    template <class F, class U = std::decay_t<std::invoke_result_t<F&, const T&>>> Signal<U> map(F transform) const {
        return lift<U>([transform = std::move(transform)](const Observer<U>& out) {
            return Observer<T>([out, transform](const T& value) { out.sendValue(transform(value)); },
                               [out] { out.sendCompleted(); }, [out] { out.sendInterrupted(); });
        });
    }
    Signal<T> filter(std::function<bool(const T&)> predicate) const {
        return lift<T>([predicate = std::move(predicate)](const Observer<T>& out) {
            return Observer<T>([out, predicate](const T& value) { if (predicate(value)) out.sendValue(value); },
                               [out] { out.sendCompleted(); }, [out] { out.sendInterrupted(); });
        });
    }
    // Delivers every event through `scheduler` (in order).
    // Delivers through the scheduler of `queue` (see schedulerOn).
    Signal<T> observeOn(DispatchQueue& queue) const { return observeOn(schedulerOn(queue)); }
    Signal<T> observeOn(SchedulerPtr scheduler) const {
        return lift<T>([scheduler = std::move(scheduler)](const Observer<T>& out) {
            return Observer<T>([out, scheduler](const T& value) { scheduler->schedule([out, value] { out.sendValue(value); }); },
                               [out, scheduler] { scheduler->schedule([out] { out.sendCompleted(); }); },
                               [out, scheduler] { scheduler->schedule([out] { out.sendInterrupted(); }); });
        });
    }
    // Completes when `lifetime` ends.
    Signal<T> takeDuring(const Lifetime& lifetime) const {
        auto [signal, input] = pipe();
        auto forward = observe(input);
        signal.core_->addCleanup(forward);
        signal.core_->addCleanup(lifetime.observeEnded([input = input] { input.sendCompleted(); }));
        return signal;
    }
    // Events of all `signals`, as they come; completes when all completed,
    // interrupted when any is.
    static Signal<T> merge(const std::vector<Signal<T>>& signals) {
        auto [merged, input] = pipe();
        auto remaining = std::make_shared<std::atomic<std::size_t>>(signals.size());
        if (signals.empty()) input.sendCompleted();
        for (const auto& signal : signals) {
            merged.core_->addCleanup(signal.observe(Observer<T>(
                [input = input](const T& value) { input.sendValue(value); },
                [input = input, remaining] { if (remaining->fetch_sub(1) == 1) input.sendCompleted(); },
                [input = input] { input.sendInterrupted(); })));
        }
        return merged;
    }

    // Builds a signal whose input observer is made from the downstream one.
    template <class U> Signal<U> lift(const std::function<Observer<T>(const Observer<U>&)>& makeObserver) const {
        auto [signal, input] = Signal<U>::pipe();
        signal.core_->addCleanup(observe(makeObserver(input)));
        return signal;
    }

private:
    template <class> friend class Signal;
    template <class> friend class SignalProducer;
    explicit Signal(std::shared_ptr<detail::SignalCore<T>> core) : core_(std::move(core)), anchor_(core_->anchor()) {}
    std::shared_ptr<detail::SignalCore<T>> core_;
    std::shared_ptr<typename detail::SignalCore<T>::Anchor> anchor_;
};

} // namespace orvo::reactive
