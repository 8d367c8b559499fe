// Properties: a current value plus its changes.
//
// MutableProperty<T> holds a value. set() stores it and tells every observer
// synchronously on the setting thread, also when the new value equals the
// old one. producer() sends the current value first and then every change;
// no change is lost or doubled between the two, even with sets on other
// threads. signal() sends changes only. When the MutableProperty is
// destroyed its signal and running producers complete and its bindings end.
//
// Property<T> is a read-only view: of a MutableProperty, a constant, or
// derived by map/combineLatest. Thread-safe; an observer must not wait for
// another thread that is about to read or set the same property.
#pragma once

#include "platform/reactive/SignalProducer.h"

namespace orvo::reactive {

template <class T> class Property {
public:
    Property(std::function<T()> getter, SignalProducer<T> producer, Signal<T> signal)
        : getter_(std::move(getter)), producer_(std::move(producer)), signal_(std::move(signal)) {}

    // A property that never changes: producer() sends the value and completes.
    static Property<T> constant(T value) {
        auto shared = std::make_shared<const T>(std::move(value));
        return Property<T>([shared] { return *shared; }, SignalProducer<T>::value(*shared), Signal<T>::empty());
    }

    T value() const { return getter_(); }
    SignalProducer<T> producer() const { return producer_; }
    Signal<T> signal() const { return signal_; }

    template <class F, class U = std::decay_t<std::invoke_result_t<F&, const T&>>> Property<U> map(F transform) const {
        auto getter = getter_;
        return Property<U>([getter, transform] { return transform(getter()); }, producer_.map(transform),
                           signal_.map(transform));
    }
    // Pairs of both current values; changes of either are sent with the
    // other's current value.
    template <class U> Property<std::pair<T, U>> combineLatest(const Property<U>& other) const {
        auto first = *this;
        auto second = other;
        using Pair = std::pair<T, U>;
        return Property<Pair>([first, second] { return Pair(first.value(), second.value()); },
                              producer_.combineLatest(other.producer()),
                              Signal<Pair>::merge({signal_.map([second](const T& a) { return Pair(a, second.value()); }),
                                                   other.signal().map([first](const U& b) { return Pair(first.value(), b); })}));
    }

private:
    std::function<T()> getter_;
    SignalProducer<T> producer_;
    Signal<T> signal_;
};

template <class T> class ConstantProperty : public Property<T> {
public:
    explicit ConstantProperty(T value) : Property<T>(Property<T>::constant(std::move(value))) {}
};

template <class T> class MutableProperty {
public:
    explicit MutableProperty(T initial = T{}) : core_(std::make_shared<Core>(std::move(initial))) {}
    ~MutableProperty() { core_->end(); }
    MutableProperty(const MutableProperty&) = delete;
    MutableProperty& operator=(const MutableProperty&) = delete;

    T value() const { return core_->get(); }
    void set(T value) { core_->set(std::move(value)); }
    // Changes the value in place under the property's lock, then notifies.
    template <class F> void modify(F change) { core_->modify(change); }

    SignalProducer<T> producer() const {
        auto core = core_;
        return SignalProducer<T>([core](const Observer<T>& out, const Lifetime& lifetime) { core->start(out, lifetime); });
    }
    Signal<T> signal() const { return core_->signal; }
    Property<T> property() const {
        auto core = core_;
        return Property<T>([core] { return core->get(); }, producer(), core_->signal);
    }
    operator Property<T>() const { return property(); } // NOLINT: a mutable property is a property

    // Sets the property from every value of `source` until the property is
    // destroyed or the returned disposable is disposed.
    DisposablePtr bind(const SignalProducer<T>& source) {
        std::weak_ptr<Core> weak = core_;
        auto disposable = source.startWithValues([weak](const T& value) {
            if (auto core = weak.lock()) core->set(value);
        });
        core_->token.lifetime().add(disposable);
        return disposable;
    }
    DisposablePtr bind(const Signal<T>& source) { return bind(SignalProducer<T>(source)); }

    // Ends when the property is destroyed.
    Lifetime lifetime() const { return core_->token.lifetime(); }

private:
    struct Core {
        explicit Core(T initial) : current(std::move(initial)) {
            auto [s, i] = Signal<T>::pipe();
            signal = s;
            input = i;
        }
        T get() const {
            std::lock_guard lock(valueMutex);
            return current;
        }
        void set(T value) {
            std::lock_guard updating(updateMutex);
            if (ended) return;
            {
                std::lock_guard lock(valueMutex);
                current = value;
            }
            input.sendValue(value);
        }
        template <class F> void modify(F& change) {
            std::lock_guard updating(updateMutex);
            if (ended) return;
            T copy;
            {
                std::lock_guard lock(valueMutex);
                change(current);
                copy = current;
            }
            input.sendValue(copy);
        }
        void start(const Observer<T>& out, const Lifetime& lifetime) {
            std::lock_guard updating(updateMutex); // no set can slip between the value and the subscription
            out.sendValue(get());
            if (ended)
                out.sendCompleted();
            else
                lifetime.add(signal.observe(out));
        }
        void end() {
            {
                std::lock_guard updating(updateMutex);
                ended = true;
                input.sendCompleted();
            }
            token.end();
        }

        mutable std::mutex valueMutex;
        T current;
        std::recursive_mutex updateMutex;
        bool ended = false;
        Signal<T> signal = Signal<T>::empty();
        Observer<T> input;
        Lifetime::Token token;
    };
    std::shared_ptr<Core> core_;
};

} // namespace orvo::reactive
