// Object identity for observers, senders and undo targets.
//
// An identity is the address of the complete object, so a sender passed as a
// base-class pointer and one passed as a derived-class pointer compare equal
// when they are the same polymorphic object. Identities are compared only,
// never dereferenced.
#pragma once

#include <memory>
#include <type_traits>

namespace orvo {

using ObjectIdentity = const void*;

template <class T>
ObjectIdentity identityOf(const T* object) {
    if (!object) return nullptr;
    if constexpr (std::is_polymorphic_v<T>)
        return dynamic_cast<const void*>(object);
    else
        return static_cast<const void*>(object);
}

inline ObjectIdentity identityOf(const void* object) { return object; }

template <class T>
ObjectIdentity identityOf(const std::shared_ptr<T>& object) {
    return identityOf(object.get());
}

} // namespace orvo
