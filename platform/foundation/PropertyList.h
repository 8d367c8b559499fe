// Property-list values and their binary / XML forms.
//
// PlistValue is a value type (dictionary, array, string, integer, real,
// boolean, data, date, UID, or null for "no value"). Data is held through a
// shared buffer, so copying a value that carries a large block (a cached
// spectrogram) does not copy the bytes.
//
// The binary form is read and written here; XML goes through libplist, and
// binary reading gives what libplist would. Untrusted bytes are checked
// before they are read: a binary property list whose object graph has a cycle,
// expands to more than kMaxPlistNodes nodes (shared references are expanded
// by libplist) or nests deeper than kMaxPlistDepth is refused with an error,
// and so is XML nested deeper than kMaxPlistDepth. Everything here is
// thread-compatible (no shared state).
//
// Integers keep their 64 bits; an integer also remembers whether it was made
// unsigned, so uint64 values above INT64_MAX read back by uint64Value()
// unchanged. (libplist 2.2 writes such values as 8-byte integers, which other
// readers show as negative; the bits are the same.)
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/foundation/Error.h"

namespace orvo {

inline constexpr const char* kPropertyListErrorDomain = "OrvoPropertyListErrorDomain";
enum PropertyListErrorCode : long {
    kPropertyListReadCorruptError = 3840, // not a property list, truncated, or structurally invalid
    kPropertyListTooComplexError = 3841,  // exceeds the nesting or size limits
    kPropertyListWriteError = 3851,
};

inline constexpr size_t kMaxPlistDepth = 512;
inline constexpr size_t kMaxPlistNodes = 2'000'000;

struct PlistUID {
    uint64_t value = 0;
    bool operator==(const PlistUID&) const = default;
};

// Seconds since 2001-01-01 00:00:00 UTC (the property-list reference date).
struct PlistDate {
    double secondsSinceReferenceDate = 0;
    bool operator==(const PlistDate&) const = default;
};

class PlistValue {
public:
    enum class Type { Null, Dictionary, Array, String, Integer, Real, Boolean, Data, Date, UID };
    using Dictionary = std::map<std::string, PlistValue>;
    using Array = std::vector<PlistValue>;
    using Bytes = std::vector<uint8_t>;

    PlistValue() = default;
    PlistValue(Dictionary d) : v_(std::move(d)) {}
    PlistValue(Array a) : v_(std::move(a)) {}
    PlistValue(std::string s) : v_(std::move(s)) {}
    PlistValue(const char* s) : v_(std::string(s)) {}
    PlistValue(bool b) : v_(b) {}
    PlistValue(int v) : v_(Int{static_cast<uint64_t>(static_cast<int64_t>(v)), false}) {}
    PlistValue(long v) : v_(Int{static_cast<uint64_t>(static_cast<int64_t>(v)), false}) {}
    PlistValue(long long v) : v_(Int{static_cast<uint64_t>(v), false}) {}
    PlistValue(unsigned v) : v_(Int{v, true}) {}
    PlistValue(unsigned long v) : v_(Int{v, true}) {}
    PlistValue(unsigned long long v) : v_(Int{v, true}) {}
    PlistValue(double v) : v_(v) {}
    PlistValue(float v) : v_(static_cast<double>(v)) {}
    PlistValue(Bytes data) : v_(std::make_shared<const Bytes>(std::move(data))) {}
    PlistValue(std::shared_ptr<const Bytes> data) : v_(data ? std::move(data) : std::make_shared<const Bytes>()) {}
    PlistValue(PlistDate d) : v_(d) {}
    PlistValue(PlistUID u) : v_(u) {}

    Type type() const { return static_cast<Type>(v_.index()); }
    bool isNull() const { return type() == Type::Null; }
    bool isNumber() const { return type() == Type::Integer || type() == Type::Real || type() == Type::Boolean; }
    // Integer stored as unsigned (made from an unsigned C++ type).
    bool isUnsignedInteger() const { return type() == Type::Integer && std::get<Int>(v_).isUnsigned; }

    // Exact accessors: null when the value is of another type.
    const Dictionary* dictionary() const { return std::get_if<Dictionary>(&v_); }
    Dictionary* dictionary() { return std::get_if<Dictionary>(&v_); }
    const Array* array() const { return std::get_if<Array>(&v_); }
    Array* array() { return std::get_if<Array>(&v_); }
    const std::string* string() const { return std::get_if<std::string>(&v_); }
    const std::shared_ptr<const Bytes>* data() const { return std::get_if<std::shared_ptr<const Bytes>>(&v_); }
    std::optional<PlistDate> date() const;
    std::optional<PlistUID> uid() const;

    // Number coercions as Foundation's number objects do them: a boolean is
    // 0/1, a real converts toward zero (saturating, NaN → 0), an integer keeps
    // its bits for the 64-bit kinds. Non-numbers give 0 / false.
    int64_t int64Value() const;
    uint64_t uint64Value() const;
    double doubleValue() const;
    bool boolValue() const;

    // Dictionary lookup; null when not a dictionary or the key is absent.
    const PlistValue* find(std::string_view key) const;

    bool operator==(const PlistValue& other) const;
    // Short human-readable form for test failures and logs.
    std::string debugDescription() const;

private:
    struct Int {
        uint64_t bits = 0;
        bool isUnsigned = false;
        bool operator==(const Int& o) const { return bits == o.bits; }
    };
    std::variant<std::monostate, Dictionary, Array, std::string, Int, double, bool, std::shared_ptr<const Bytes>,
                 PlistDate, PlistUID>
        v_;
};

enum class PlistFormat { Binary, XML };

// Parses binary or XML property-list bytes. Null and *error on failure.
std::optional<PlistValue> readPropertyList(const uint8_t* bytes, size_t length, Error* error,
                                           PlistFormat* formatOut = nullptr);
inline std::optional<PlistValue> readPropertyList(const std::vector<uint8_t>& bytes, Error* error,
                                                  PlistFormat* formatOut = nullptr) {
    return readPropertyList(bytes.data(), bytes.size(), error, formatOut);
}
// Serialises a value. A null value (anywhere in the tree) cannot be written:
// empty result and *error. UIDs are only meaningful in the binary form.
std::optional<std::vector<uint8_t>> writePropertyList(const PlistValue& value, PlistFormat format, Error* error);

} // namespace orvo
