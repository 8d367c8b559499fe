#include "platform/reactive/KeyPathValues.h"

namespace orvo::reactive {

SignalProducer<AnyValue> keyPathProducer(std::weak_ptr<Observable> root, std::string keyPath) {
    return SignalProducer<AnyValue>([root = std::move(root), keyPath = std::move(keyPath)](
                                        const Observer<AnyValue>& out, const Lifetime& lifetime) {
        auto object = root.lock();
        if (!object) { // nothing to follow: the path is broken for good
            out.sendValue(AnyValue{});
            out.sendCompleted();
            return;
        }
        // Owned by the run: removed when its lifetime ends (which may be
        // from inside a delivery; the observation allows that).
        auto observation = std::make_shared<std::unique_ptr<KeyPathObservation>>();
        *observation = std::make_unique<KeyPathObservation>(
            object, keyPath, [out](const AnyValue& value) { out.sendValue(value); }, /*initial*/ false);
        lifetime.observeEnded([observation] { observation->reset(); });
        if (*observation) out.sendValue((*observation)->value());
    });
}

} // namespace orvo::reactive
