// Fret indicators: what one string does in a chord shape (fretted at a fret,
// open, muted), and the barre, one finger across several strings.
//
// Indicators are small mutable objects owned by their shape
// (std::shared_ptr). The kind is the class, as the archive records it;
// kind() answers it without casts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/Coding.h"

namespace orvo {

enum class VELKFretIndicatorKind { Fretted, Muted, Open, Barre };

class VELKFretIndicator;
using VELKFretIndicatorPtr = std::shared_ptr<VELKFretIndicator>;

class VELKFretIndicator : public Coding {
public:
    static constexpr const char* kCodingClassName = "VELKFretIndicator";
    static constexpr const char* kIndicatorKey = "indicator";
    static constexpr const char* kLegacyFretKey = "fret";
    static constexpr const char* kLegacyStringKey = "string";

    VELKFretIndicator() = default;
    // Named after its selector initAtFret:onString:.
    VELKFretIndicator(int8_t fret, uint8_t string) : fret_(fret), string_(string) {}
    static VELKFretIndicatorPtr indicatorAtFret(int8_t fret, uint8_t string) {
        return std::make_shared<VELKFretIndicator>(fret, string);
    }

    virtual VELKFretIndicatorKind kind() const { return VELKFretIndicatorKind::Fretted; }
    bool isMuted() const { return kind() == VELKFretIndicatorKind::Muted; }
    bool isOpen() const { return kind() == VELKFretIndicatorKind::Open; }
    bool isBarre() const { return kind() == VELKFretIndicatorKind::Barre; }
    bool isPlainFretted() const { return kind() == VELKFretIndicatorKind::Fretted; }

    // −1 muted; 0 at base fret 0 open; otherwise frets above the base fret.
    int8_t fret() const { return fret_; }
    void setFret(int8_t fret) { fret_ = fret; }
    uint8_t string() const { return string_; }
    void setString(uint8_t string) { string_ = string; }

    virtual bool isEqualToFretIndicator(const VELKFretIndicator& other) const {
        return fret_ == other.fret_ && string_ == other.string_;
    }
    // One-sided across kinds: true when `other` is of this object's class or
    // derived from it and isEqualToFretIndicator says so. A plain fret-0
    // indicator equals an open one on its string, not the other way round.
    bool isEqual(const VELKFretIndicator* other) const {
        return other && isSameClassOrDerived(*other) && isEqualToFretIndicator(*other);
    }
    // (int32)(1 << (5 × string mod 32)) sign-extended, plus fret.
    virtual uint64_t hash() const;
    // By string, then fret; −1, 0 or 1 (ascending, same, descending).
    int compare(const VELKFretIndicator& other) const;
    virtual std::string description() const;

    std::string codingClassName() const override { return kCodingClassName; }
    std::vector<std::string> codingClassHierarchy() const override { return {kCodingClassName, "NSObject"}; }
    void encodeWithCoder(Coder& coder) const override;
    // Reads "fret"/"string" (older archives) or "indicator" into `into`.
    static void decodeFretAndString(Coder& coder, VELKFretIndicator& into);

protected:
    // Every indicator is a VELKFretIndicator.
    virtual bool isSameClassOrDerived(const VELKFretIndicator&) const { return true; }

private:
    int8_t fret_ = 0;
    uint8_t string_ = 0;
};

class VELKMutedFretIndicator final : public VELKFretIndicator {
public:
    static constexpr const char* kCodingClassName = "VELKMutedFretIndicator";
    VELKMutedFretIndicator() : VELKFretIndicator(-1, 0) {}
    explicit VELKMutedFretIndicator(uint8_t string) : VELKFretIndicator(-1, string) {}
    VELKFretIndicatorKind kind() const override { return VELKFretIndicatorKind::Muted; }
    std::string description() const override;
    std::string codingClassName() const override { return kCodingClassName; }
    std::vector<std::string> codingClassHierarchy() const override {
        return {kCodingClassName, VELKFretIndicator::kCodingClassName, "NSObject"};
    }

protected:
    bool isSameClassOrDerived(const VELKFretIndicator& other) const override {
        return dynamic_cast<const VELKMutedFretIndicator*>(&other) != nullptr;
    }
};

class VELKOpenFretIndicator final : public VELKFretIndicator {
public:
    static constexpr const char* kCodingClassName = "VELKOpenFretIndicator";
    VELKOpenFretIndicator() = default;
    explicit VELKOpenFretIndicator(uint8_t string) : VELKFretIndicator(0, string) {}
    VELKFretIndicatorKind kind() const override { return VELKFretIndicatorKind::Open; }
    std::string description() const override;
    std::string codingClassName() const override { return kCodingClassName; }
    std::vector<std::string> codingClassHierarchy() const override {
        return {kCodingClassName, VELKFretIndicator::kCodingClassName, "NSObject"};
    }

protected:
    bool isSameClassOrDerived(const VELKFretIndicator& other) const override {
        return dynamic_cast<const VELKOpenFretIndicator*>(&other) != nullptr;
    }
};

class VELKBarreIndicator final : public VELKFretIndicator {
public:
    static constexpr const char* kCodingClassName = "VELKBarreIndicator";
    static constexpr const char* kBarreKey = "barre";
    static constexpr const char* kLegacyEndStringKey = "endstring";

    VELKBarreIndicator() = default;
    VELKBarreIndicator(int8_t fret, uint8_t startString, uint8_t endString)
        : VELKFretIndicator(fret, startString), endString_(endString) {}
    static std::shared_ptr<VELKBarreIndicator> barreForFret(int8_t fret, uint8_t startString, uint8_t endString) {
        return std::make_shared<VELKBarreIndicator>(fret, startString, endString);
    }

    VELKFretIndicatorKind kind() const override { return VELKFretIndicatorKind::Barre; }
    uint8_t endString() const { return endString_; }
    void setEndString(uint8_t endString) { endString_ = endString; }

    bool isEqualToFretIndicator(const VELKFretIndicator& other) const override;
    // murmurHash2 of fret, start and end as little-endian signed 32-bit words.
    uint64_t hash() const override;
    std::string description() const override;

    std::string codingClassName() const override { return kCodingClassName; }
    std::vector<std::string> codingClassHierarchy() const override {
        return {kCodingClassName, VELKFretIndicator::kCodingClassName, "NSObject"};
    }
    void encodeWithCoder(Coder& coder) const override;
    static std::shared_ptr<VELKBarreIndicator> decodeWithCoder(Coder& coder);

protected:
    bool isSameClassOrDerived(const VELKFretIndicator& other) const override {
        return dynamic_cast<const VELKBarreIndicator*>(&other) != nullptr;
    }

private:
    uint8_t endString_ = 0;
};

} // namespace orvo
