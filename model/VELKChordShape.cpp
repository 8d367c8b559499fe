/*
 * Turns a list of fret indicators into a chord shape, adds a barre where one finger can cover
 * several strings, and writes the shape as JSON, text or an archive. Building has a fixed order:
 * base fret first, then the indicators, then addBarresAsNecessary, which sorts the list, may
 * replace indicators with a barre and drops the kept hash. Reach and hash are computed on first
 * use and kept in atomics where 0 means not yet known; hash includes reach. A decoded shape takes
 * its list as stored and skips the building steps.
 */
#include "model/VELKChordShape.h"

#include <algorithm>

#include "model/MurmurHash2.h"

namespace orvo {

VELKChordShapePtr VELKChordShape::shapeFromIndicatorArray(const std::vector<VELKFretIndicatorPtr>& indicators,
                                                          uint8_t baseFret) {
    auto shape = std::make_shared<VELKChordShape>();
    // Must be set before the loop: addIndicatorForFret reads it to tell an open string from a
    // finger at the base fret.
    shape->baseFret_ = baseFret;
    for (const VELKFretIndicatorPtr& indicator : indicators) {
        if (!indicator) continue;
        // Muted strings have a negative fret and do not count, so baseString_ rises to the highest
        // string number that sounds.
        if (indicator->fret() >= 0 && indicator->string() > shape->baseString_) shape->baseString_ = indicator->string();
        shape->addIndicatorForFret(indicator->fret(), indicator->string());
    }
    shape->addBarresAsNecessary();
    return shape;
}

// Fret 0 depends on the base fret: with base 0 the string is open, with base 5 it is pressed at
// the base fret itself.
void VELKChordShape::addIndicatorForFret(int8_t fret, uint8_t string) {
    if (fret < 0) {
        addMutedIndicatorForString(string);
    } else if (fret == 0 && baseFret_ == 0) {
        addOpenIndicatorForString(string);
    } else {
        indicators_.push_back(VELKFretIndicator::indicatorAtFret(fret, string));
    }
}

void VELKChordShape::addOpenIndicatorForString(uint8_t string) {
    indicators_.push_back(std::make_shared<VELKOpenFretIndicator>(string));
}

void VELKChordShape::addMutedIndicatorForString(uint8_t string) {
    indicators_.push_back(std::make_shared<VELKMutedFretIndicator>(string));
    resetHash();
}

void VELKChordShape::addBarreIndicatorForFret(int8_t fret, uint8_t startString, uint8_t endString) {
    // The indicators are sorted one per string here, so array positions and
    // string numbers agree; matching by string number keeps a shape read
    // from a damaged file from indexing past the array.
    auto barre = VELKBarreIndicator::barreForFret(fret, startString, endString);
    // Removes only what the barre replaces. Fingers at other frets on the same strings stay, since
    // they press in front of the bar.
    std::erase_if(indicators_, [&](const VELKFretIndicatorPtr& indicator) {
        return indicator->string() >= startString && indicator->string() <= endString && indicator->fret() == fret &&
               !indicator->isBarre();
    });
    indicators_.push_back(std::move(barre));
}

void VELKChordShape::addBarresAsNecessary() {
    std::stable_sort(indicators_.begin(), indicators_.end(),
                     [](const VELKFretIndicatorPtr& a, const VELKFretIndicatorPtr& b) { return a->compare(*b) < 0; });
    // With base fret 0, fret 0 means an open string, so there is nothing to bar.
    if (baseFret_ != 0 && !indicators_.empty()) {
        int collected = 0;
        uint8_t endString = 0;
        bool cancelled = false;
        // Walks from the highest string down. Frets 0, 0, 1, 2, 2, 0 on strings 1 to 6 set
        // endString to 6 and collect three, so a barre over 1 to 6 replaces those three. A muted
        // or open string met before the first fret-0 finger lies outside the bar and is ignored;
        // one met later would be under it and cancels the barre.
        for (auto it = indicators_.rbegin(); it != indicators_.rend(); ++it) {
            const VELKFretIndicator& indicator = **it;
            if (indicator.isPlainFretted() && indicator.fret() == 0) {
                if (collected == 0) endString = indicator.string();
                ++collected;
            } else if ((indicator.isMuted() || indicator.isOpen()) && collected > 0) {
                cancelled = true;
                break;
            }
        }
        if (!cancelled && collected >= 2) addBarreIndicatorForFret(0, indicators_.front()->string(), endString);
    }
    resetHash();
}

uint8_t VELKChordShape::reach() const {
    // Relaxed order is enough: threads that find 0 each compute the same value from the
    // indicators, and no other data is published through it.
    uint8_t kept = reach_.load(std::memory_order_relaxed);
    if (kept != 0) return kept;
    uint8_t highest = 0, lowest = 255;
    for (const VELKFretIndicatorPtr& indicator : indicators_) {
        if (indicator->isMuted() || indicator->isOpen()) continue;
        const auto fret = static_cast<uint8_t>(indicator->fret());
        highest = std::max(highest, fret);
        lowest = std::min(lowest, fret);
    }
    // Counts both end frets: 0 to 2 gives 3. With nothing fretted, 0 + 1 - 255 is -254, which the
    // cast turns into 2.
    kept = static_cast<uint8_t>(highest + 1 - lowest);
    reach_.store(kept, std::memory_order_relaxed);
    return kept;
}

uint64_t VELKChordShape::hash() const {
    uint64_t kept = hash_.load(std::memory_order_relaxed);
    if (kept != 0) return kept;
    std::vector<uint64_t> words;
    words.reserve(indicators_.size() + 3);
    words.push_back(baseFret_);
    words.push_back(baseString_);
    words.push_back(reach());
    // List order enters the hash, so sorting and barres have to be settled before it is taken.
    // Badness is left out.
    for (const VELKFretIndicatorPtr& indicator : indicators_) words.push_back(indicator->hash());
    std::vector<uint8_t> bytes;
    bytes.reserve(words.size() * 8);
    for (uint64_t word : words) {
        // Writes the low byte first by shifting, so the hash input does not depend on the
        // machine's byte order. Four indicators make 7 words, or 56 bytes.
        for (int b = 0; b < 8; ++b) bytes.push_back(static_cast<uint8_t>(word >> (8 * b)));
    }
    kept = murmurHash2(bytes.data(), static_cast<int32_t>(bytes.size()));
    hash_.store(kept, std::memory_order_relaxed);
    return kept;
}

// Ranks by badness alone; 0 means equally ranked, not the same shape.
int VELKChordShape::compare(const VELKChordShape& other) const {
    if (badness_ != other.badness_) return badness_ < other.badness_ ? -1 : 1;
    return 0;
}

nlohmann::json VELKChordShape::serializationDictionary() const {
    std::vector<VELKFretIndicatorPtr> set;
    std::shared_ptr<const VELKBarreIndicator> barre;
    for (const VELKFretIndicatorPtr& indicator : indicators_) {
        if (indicator->isBarre()) {
            barre = std::static_pointer_cast<const VELKBarreIndicator>(indicator);
            continue;
        }
        const bool present = std::any_of(set.begin(), set.end(), [&](const VELKFretIndicatorPtr& kept) {
            // The qualified name calls the base class comparison even where a subclass overrides
            // it.
            return kept->VELKFretIndicator::isEqualToFretIndicator(*indicator);
        });
        if (!present) set.push_back(indicator);
    }
    if (barre && barre->string() <= barre->endString()) {
        // Undoes the barre for output: strings 3, 4 and 5 with their own fingers are kept, and 1,
        // 2 and 6 get the barre's fret again. The counter is an int so that it can pass an end
        // string of 255.
        for (int s = barre->string(); s <= barre->endString(); ++s) {
            const bool covered = std::any_of(set.begin(), set.end(),
                                             [&](const VELKFretIndicatorPtr& kept) { return kept->string() == s; });
            if (!covered) set.push_back(VELKFretIndicator::indicatorAtFret(barre->fret(), static_cast<uint8_t>(s)));
        }
    }
    // Only fret numbers are written, so their order is what tells a reader which string each
    // belongs to.
    std::stable_sort(set.begin(), set.end(),
                     [](const VELKFretIndicatorPtr& a, const VELKFretIndicatorPtr& b) { return a->string() < b->string(); });
    nlohmann::json frets = nlohmann::json::array();
    for (const VELKFretIndicatorPtr& indicator : set) frets.push_back(static_cast<int>(indicator->fret()));
    return nlohmann::json{{kSerializedFretKey, static_cast<int>(baseFret_)}, {kSerializedIndicatorsKey, frets}};
}

std::string VELKChordShape::description() const {
    std::string list = "(";
    for (std::size_t i = 0; i < indicators_.size(); ++i) {
        list += (i == 0 ? "\n    " : ",\n    ") + indicators_[i]->description();
    }
    list += indicators_.empty() ? ")" : "\n)";
    return "Hash:[" + std::to_string(hash()) + "] Badness:" + std::to_string(static_cast<long long>(badness_)) +
           " BaseString[" + std::to_string(baseString_) + "] BaseFret[" + std::to_string(baseFret_) + "] Reach[" +
           std::to_string(reach()) + "] Indicators[" + std::to_string(indicators_.size()) + "]: " + list;
}

void VELKChordShape::encodeWithCoder(Coder& coder) const {
    coder.encodeUInt64(badness_, kBadnessKey);
    coder.encodeInt32(baseFret_, kBaseFretKey);
    coder.encodeInt32(baseString_, kBaseStringKey);
    coder.encodeInt32(reach(), kReachKey);
    std::vector<ConstCodingPtr> objects(indicators_.begin(), indicators_.end());
    coder.encodeObjectArray(objects, kIndicatorsKey);
}

// The stored reach is not read back; reach() computes it again from the indicators when asked.
VELKChordShapePtr VELKChordShape::decodeWithCoder(Coder& coder) {
    auto shape = std::make_shared<VELKChordShape>();
    shape->badness_ = coder.decodeUInt64(kBadnessKey);
    shape->baseFret_ = static_cast<uint8_t>(coder.decodeInt64(kBaseFretKey));
    shape->baseString_ = static_cast<uint8_t>(coder.decodeInt64(kBaseStringKey));
    // Elements that are not indicators (damaged or hostile archives) are skipped.
    for (const CodingPtr& object :
         coder.decodeObjectArray(kIndicatorsKey, {VELKFretIndicator::kCodingClassName, VELKMutedFretIndicator::kCodingClassName,
                                                  VELKOpenFretIndicator::kCodingClassName,
                                                  VELKBarreIndicator::kCodingClassName})) {
        // Barre, open and muted indicators pass this cast through their base class; other objects
        // give null and are dropped.
        if (auto indicator = std::dynamic_pointer_cast<VELKFretIndicator>(object)) shape->indicators_.push_back(indicator);
    }
    return shape;
}

} // namespace orvo
