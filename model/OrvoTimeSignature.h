// OrvoTimeSignature: numerator and denominator as optional numbers, the
// value of the playback controller's time-signature property and the beat
// settings. A copyable value with no archive form; not an entry.
#pragma once

#include <cstdint>
#include <cstddef>
#include <optional>

namespace orvo {

class OrvoTimeSignature {
public:
    OrvoTimeSignature() = default;
    static OrvoTimeSignature timeSignatureWithNumerator(std::optional<int64_t> numerator,
                                                        std::optional<int64_t> denominator) {
        OrvoTimeSignature value;
        value.numerator_ = numerator;
        value.denominator_ = denominator;
        return value;
    }

    const std::optional<int64_t>& numerator() const { return numerator_; }
    void setNumerator(std::optional<int64_t> value) { numerator_ = value; }
    const std::optional<int64_t>& denominator() const { return denominator_; }
    void setDenominator(std::optional<int64_t> value) { denominator_ = value; }

    // Equal numerators and equal denominators; a receiver (or other) with an
    // absent field equals nothing, not even itself.
    bool isEqualToTimeSignature(const OrvoTimeSignature& other) const;
    bool operator==(const OrvoTimeSignature& other) const { return isEqualToTimeSignature(other); }
    // murmurHash2 of the numerator and the denominator as unsigned 32-bit
    // little-endian values (absent = 0).
    std::size_t hash() const;

private:
    std::optional<int64_t> numerator_;
    std::optional<int64_t> denominator_;
};

} // namespace orvo
