// 128-bit universally unique identifiers.
//
// random() makes a version 4 (random) identifier from the kernel's secure
// random source (getrandom). The text form is the canonical 8-4-4-4-12
// hexadecimal, printed in upper case; parsing accepts either case.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvo {

class UUID {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    UUID() = default; // all zero
    explicit UUID(const Bytes& bytes) : bytes_(bytes) {}

    static UUID random();
    // Null when `text` is not exactly the canonical form.
    static std::optional<UUID> fromString(std::string_view text);

    std::string UUIDString() const;
    const Bytes& bytes() const { return bytes_; }
    int version() const { return bytes_[6] >> 4; }
    bool isNull() const;

    friend bool operator==(const UUID&, const UUID&) = default;
    friend auto operator<=>(const UUID&, const UUID&) = default;

private:
    Bytes bytes_{};
};

// Fills `size` bytes from the kernel's secure random source; retries on
// interruption and throws ErrorException when none is available.
void secureRandomBytes(void* out, std::size_t size);

} // namespace orvo

template <>
struct std::hash<orvo::UUID> {
    std::size_t operator()(const orvo::UUID& u) const noexcept {
        std::size_t h = 0;
        for (auto b : u.bytes()) h = h * 131 + b;
        return h;
    }
};
