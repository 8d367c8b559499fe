/*
 * Implements hashing, ordering, text and archiving for fret indicators. The archive form packs the
 * fret into the low byte and the string into the next, and a barre adds its end string above them.
 * Decoders look for the older separate keys first and fall back to the packed value. A barre also
 * includes its end string in equality and hash, so barres that differ only in length stay
 * distinct.
 */
#include "model/VELKFretIndicator.h"

#include "model/MurmurHash2.h"

namespace orvo {

uint64_t VELKFretIndicator::hash() const {
    // The remainder keeps the shift below 32, as a larger one would be undefined. String 2 at fret
    // 3 gives 1024 + 3 = 1027.
    const auto shifted = static_cast<int32_t>(uint32_t{1} << ((5u * string_) % 32u));
    return static_cast<uint64_t>(static_cast<int64_t>(shifted) + fret_);
}

// Kind plays no part, so an open string and a plain fret 0 on the same string compare as 0.
int VELKFretIndicator::compare(const VELKFretIndicator& other) const {
    if (string_ != other.string_) return string_ < other.string_ ? -1 : 1;
    if (fret_ != other.fret_) return fret_ < other.fret_ ? -1 : 1;
    return 0;
}

std::string VELKFretIndicator::description() const {
    return "string: " + std::to_string(string_) + ", fret " + std::to_string(fret_);
}

std::string VELKMutedFretIndicator::description() const { return "string: " + std::to_string(string()) + ", muted"; }

std::string VELKOpenFretIndicator::description() const { return "string: " + std::to_string(string()) + ", open"; }

void VELKFretIndicator::encodeWithCoder(Coder& coder) const {
    // The unsigned cast stops the sign bits of a muted fret from overwriting the string: string 2
    // with fret −1 packs to 0x2FF.
    const int32_t packed = static_cast<int32_t>(string_) << 8 | static_cast<uint8_t>(fret_);
    coder.encodeInt32(packed, kIndicatorKey);
}

// With neither key present, the indicator keeps the values it came with.
void VELKFretIndicator::decodeFretAndString(Coder& coder, VELKFretIndicator& into) {
    if (coder.containsValueForKey(kLegacyFretKey)) {
        into.fret_ = static_cast<int8_t>(coder.decodeInt64(kLegacyFretKey));
        into.string_ = static_cast<uint8_t>(coder.decodeInt64(kLegacyStringKey));
    } else if (coder.containsValueForKey(kIndicatorKey)) {
        const uint64_t packed = static_cast<uint64_t>(coder.decodeInt64(kIndicatorKey));
        // The signed cast turns 0xFF back into −1.
        into.fret_ = static_cast<int8_t>(packed & 0xFF);
        into.string_ = static_cast<uint8_t>((packed >> 8) & 0xFF);
    }
}

bool VELKBarreIndicator::isEqualToFretIndicator(const VELKFretIndicator& other) const {
    if (!VELKFretIndicator::isEqualToFretIndicator(other)) return false;
    const auto* barre = dynamic_cast<const VELKBarreIndicator*>(&other);
    return barre && barre->endString_ == endString_;
}

uint64_t VELKBarreIndicator::hash() const {
    uint8_t bytes[12];
    const int32_t words[3] = {fret(), string(), endString_};
    for (int w = 0; w < 3; ++w) {
        const auto u = static_cast<uint32_t>(words[w]);
        // Writing bytes by shifts keeps the hash the same on any host byte order.
        for (int b = 0; b < 4; ++b) bytes[4 * w + b] = static_cast<uint8_t>(u >> (8 * b));
    }
    return murmurHash2(bytes, 12);
}

std::string VELKBarreIndicator::description() const {
    return "Barre fret:" + std::to_string(fret()) + " start:" + std::to_string(string()) +
           " end:" + std::to_string(endString_);
}

void VELKBarreIndicator::encodeWithCoder(Coder& coder) const {
    // Fret 1 from string 0 to string 5 packs to 1 + 5 × 65536 = 327681.
    const int64_t packed = static_cast<uint8_t>(fret()) | static_cast<int64_t>(string()) << 8 |
                           static_cast<int64_t>(endString_) << 16;
    coder.encodeInt64(packed, kBarreKey);
}

std::shared_ptr<VELKBarreIndicator> VELKBarreIndicator::decodeWithCoder(Coder& coder) {
    auto barre = std::make_shared<VELKBarreIndicator>();
    // The end string key alone marks the older form; its fret and string are read by the base
    // decoder.
    if (coder.containsValueForKey(kLegacyEndStringKey)) {
        decodeFretAndString(coder, *barre);
        barre->endString_ = static_cast<uint8_t>(coder.decodeInt64(kLegacyEndStringKey));
    } else {
        const uint64_t packed = static_cast<uint64_t>(coder.decodeInt64(kBarreKey));
        barre->setFret(static_cast<int8_t>(packed & 0xFF));
        barre->setString(static_cast<uint8_t>((packed >> 8) & 0xFF));
        barre->endString_ = static_cast<uint8_t>((packed >> 16) & 0xFF);
    }
    return barre;
}

} // namespace orvo
