// Streams of key-path values: what a view that follows a model value
// through a chain of objects ("document.playbackController.playbackSpeed")
// observes. Built on KeyPathObservation.
//
// A run sends the path's current value when started, then its value after
// every change of any key along the path, following the objects bound at
// the time: replacing an intermediate object re-attaches the run to the new
// one (a broken path sends an empty value). The root and the objects on the
// path are held weakly. When the run is disposed or its lifetime ends its
// observations are removed and it sends nothing more. Main thread only, as
// the observation under it; deliveries are synchronous with the change.
#pragma once

#include "platform/reactive/KeyPath.h"
#include "platform/reactive/SignalProducer.h"

#include <optional>
#include <type_traits>

namespace orvo::reactive {

SignalProducer<AnyValue> keyPathProducer(std::weak_ptr<Observable> root, std::string keyPath);

// The same, typed: a value of another type (or none) arrives as nothing;
// numbers convert between arithmetic kinds.
template <class T> SignalProducer<std::optional<T>> keyPathProducer(std::weak_ptr<Observable> root, std::string keyPath) {
    return keyPathProducer(std::move(root), std::move(keyPath)).map([](const AnyValue& value) -> std::optional<T> {
        if (const T* exact = value.get<T>()) return *exact;
        if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) {
            if (auto number = value.number()) return static_cast<T>(*number);
        }
        return std::nullopt;
    });
}

} // namespace orvo::reactive
