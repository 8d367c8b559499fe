// The two value transformers of the go-to sheets' entry fields: a time in
// seconds <-> "MM:SS.mmm" and a {bar, beat} index path (counted from 0) <->
// "BBBB.bb" (counted from 1). Both read and print in the C locale, never the
// user's decimal comma. A refused value gives an empty AnyValue. Stateless;
// registerGoToValueTransformers() makes them known under their plain names
// "TimeValueTransformer" and "BarBeatValueTransformer" (main thread).
#pragma once

#include "platform/ui/bindings/Bindings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvo {

// Seconds (any number) -> text; index paths are std::vector<std::int64_t>.
class TimeValueTransformer : public ui::ValueTransformer {
public:
    AnyValue transformedValue(const AnyValue& value) const override;
    bool allowsReverseTransformation() const override { return true; }
    AnyValue reverseTransformedValue(const AnyValue& value) const override;

    static std::optional<std::string> textForSeconds(double seconds);
    static std::optional<double> secondsForText(const std::string& text);
};

class BarBeatValueTransformer : public ui::ValueTransformer {
public:
    AnyValue transformedValue(const AnyValue& value) const override;
    bool allowsReverseTransformation() const override { return true; }
    AnyValue reverseTransformedValue(const AnyValue& value) const override;

    static std::optional<std::string> textForIndexPath(const std::vector<std::int64_t>& path);
    static std::optional<std::vector<std::int64_t>> indexPathForText(const std::string& text);
};

inline constexpr const char* kTimeValueTransformerName = "TimeValueTransformer";
inline constexpr const char* kBarBeatValueTransformerName = "BarBeatValueTransformer";

// Registers both under their names (once; later calls do nothing).
void registerGoToValueTransformers();

} // namespace orvo
