// A typed value for userInfo dictionaries and observed changes.
//
// Holds one value of any copyable type (strings, numbers, vectors, shared
// objects, ...). A string stays a string and a number stays a number, so a
// reader can tell them apart. A shared object is held by its std::shared_ptr,
// so the receiver gets the very object the sender put in (same identity, same
// reference count), never a copy.
//
// Reading: `get<T>()` returns a pointer to the stored value when it was
// stored as exactly T (a `const char*` is stored as std::string; a
// std::shared_ptr is read back with the type it was stored with), or null.
// `number()` and `integer()` read any arithmetic kind with the usual
// conversions (floating point to integer truncates toward zero and saturates).
#pragma once

#include "platform/foundation/Identity.h"

#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>

namespace orvo {

class AnyValue {
public:
    AnyValue() = default;
    AnyValue(const char* text) : value_(std::string(text ? text : "")) {}
    AnyValue(std::string text) : value_(std::move(text)) {}
    AnyValue(std::string_view text) : value_(std::string(text)) {} // never keeps a view
    template <class T, class D = std::decay_t<T>,
              class = std::enable_if_t<!std::is_same_v<D, AnyValue> && !std::is_same_v<D, std::string> &&
                                       !std::is_same_v<D, std::string_view> &&
                                       !std::is_same_v<D, const char*> && !std::is_same_v<D, char*> &&
                                       !std::is_array_v<std::remove_reference_t<T>>>>
    AnyValue(T&& value) : value_(std::forward<T>(value)) {
        if constexpr (IsSharedPtr<D>::value) identity_ = identityOf(value_cast<D>()->get());
    }

    bool hasValue() const { return value_.has_value(); }
    const std::type_info& type() const { return value_.type(); }

    template <class T>
    const T* get() const {
        return std::any_cast<T>(&value_);
    }
    template <class T>
    bool is() const {
        return get<T>() != nullptr;
    }

    const std::string* string() const { return get<std::string>(); }
    // The stored shared object as stored (exact type), or null.
    template <class T>
    std::shared_ptr<T> object() const {
        if (auto p = get<std::shared_ptr<T>>()) return *p;
        return nullptr;
    }
    // Identity of a stored shared object (null when the value is not one).
    ObjectIdentity objectIdentity() const { return identity_; }

    // Any arithmetic kind (bool, integers, floating point) as double / int64.
    std::optional<double> number() const;
    std::optional<std::int64_t> integer() const;
    std::optional<bool> boolean() const;

private:
    template <class T>
    struct IsSharedPtr : std::false_type {};
    template <class T>
    struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};
    template <class T>
    const T* value_cast() const {
        return std::any_cast<T>(&value_);
    }

    std::any value_;
    ObjectIdentity identity_ = nullptr;
};

// A string-keyed dictionary of typed values.
using UserInfo = std::map<std::string, AnyValue>;

// The value for `key` when present and stored as T, else null.
template <class T>
const T* userInfoValue(const UserInfo& info, const std::string& key) {
    auto it = info.find(key);
    return it == info.end() ? nullptr : it->second.get<T>();
}

} // namespace orvo
