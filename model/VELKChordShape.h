// VELKChordShape: one fingering of a chord on a fretted instrument, made of
// fret indicators (one per string, a barre standing for the strings it
// covers at its fret), a base fret, the bass string, a reach and a badness
// score (lower is better).
//
// Shapes are built on one thread and then shared read-only (the shape cache
// hands the same shapes to the main thread and a background queue); reach
// and hash are made on first use into atomics, so concurrent readers are safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/VELKFretIndicator.h"

namespace orvo {

class VELKChordShape;
using VELKChordShapePtr = std::shared_ptr<VELKChordShape>;

class VELKChordShape final : public Coding {
public:
    static constexpr const char* kCodingClassName = "VELKChordShape";
    static constexpr const char* kBadnessKey = "badness";
    static constexpr const char* kBaseFretKey = "basefret";
    static constexpr const char* kBaseStringKey = "basestring";
    static constexpr const char* kReachKey = "reach";
    static constexpr const char* kIndicatorsKey = "indicators";
    // Keys of the dictionary form (shape-cache files).
    static constexpr const char* kSerializedFretKey = "fret";
    static constexpr const char* kSerializedIndicatorsKey = "indicators";

    VELKChordShape() = default;

    // Rebuilds each given indicator from its fret and string (muted, open or
    // plain), sets the bass string and adds a barre where one lies.
    static VELKChordShapePtr shapeFromIndicatorArray(const std::vector<VELKFretIndicatorPtr>& indicators,
                                                     uint8_t baseFret);

    // Negative: muted; 0 at base fret 0: open; otherwise plain.
    void addIndicatorForFret(int8_t fret, uint8_t string);
    void addOpenIndicatorForString(uint8_t string);
    void addMutedIndicatorForString(uint8_t string);
    // Removes the indicators on strings start…end fretted at `fret` and
    // appends the barre.
    void addBarreIndicatorForFret(int8_t fret, uint8_t startString, uint8_t endString);
    // Sorts the indicators and, away from the nut, lays a barre across the
    // strings fretted at the base fret when nothing open or muted lies inside.
    void addBarresAsNecessary();

    const std::vector<VELKFretIndicatorPtr>& indicators() const { return indicators_; }
    uint8_t baseFret() const { return baseFret_; }
    void setBaseFret(uint8_t baseFret) { baseFret_ = baseFret; }
    uint8_t baseString() const { return baseString_; }
    void setBaseString(uint8_t baseString) { baseString_ = baseString; }
    uint64_t badness() const { return badness_; }
    void setBadness(uint64_t badness) { badness_ = badness; }
    // Frets spanned by the fretting hand (barres included), in 8-bit
    // arithmetic; 2 when nothing is fretted.
    uint8_t reach() const;
    // murmurHash2 of [baseFret, baseString, reach, indicator hashes…] as
    // little-endian 64-bit words. Shapes are equal exactly when hashes are.
    uint64_t hash() const;

    // By badness ascending: −1, 0 or 1.
    int compare(const VELKChordShape& other) const;
    bool isEqualToShape(const VELKChordShape& other) const { return hash() == other.hash(); }
    bool isEqual(const VELKChordShape* other) const { return other && isEqualToShape(*other); }

    // {"fret": baseFret, "indicators": [fret per string, barre expanded]}.
    nlohmann::json serializationDictionary() const;
    std::string description() const;

    std::string codingClassName() const override { return kCodingClassName; }
    void encodeWithCoder(Coder& coder) const override;
    static VELKChordShapePtr decodeWithCoder(Coder& coder);

private:
    void resetHash() { hash_.store(0, std::memory_order_relaxed); }

    std::vector<VELKFretIndicatorPtr> indicators_;
    uint8_t baseFret_ = 0;
    uint8_t baseString_ = 0;
    uint64_t badness_ = 0;
    mutable std::atomic<uint8_t> reach_{0}; // 0: not computed yet
    mutable std::atomic<uint64_t> hash_{0}; // 0: not computed yet
};

} // namespace orvo
