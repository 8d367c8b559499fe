/*
 * Turns hex strings and 8-bit components into colours, and hands out shared colour spaces and
 * fonts by face name. Hex input passes two gates: a wrong character count is a precondition
 * failure, while six characters that are not all hex digits give an empty result.
 */
#include "ui/toolkit/Colors.h"

#include "platform/foundation/Precondition.h"
#include "platform/ui/drawing/Text.h"

#include <algorithm>
#include <cctype>

namespace orvo::toolkit {

namespace {
// Characters, not bytes: a UTF-8 continuation byte does not start one.
std::size_t characterCount(std::string_view text) {
    // Continuation bytes have the form 10xxxxxx, so "é", two bytes in UTF-8, counts once.
    return std::size_t(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}
} // namespace

std::optional<ui::Color> colorWithSRGBHexString(std::string_view inHexString, double alphaComponent) {
    if (characterCount(inHexString) != 6)
        preconditionFailed("inHexString.length == 6", __FILE__, __LINE__, __func__);
    // The platform's scanner would take a leading run ("12zzzz" as 0x12) or
    // skip white space; only six digits make a colour.
    const bool allHex = inHexString.size() == 6 && std::all_of(inHexString.begin(), inHexString.end(), [](char c) {
                            // The cast matters where char is signed: isxdigit is undefined for
                            // negative values other than EOF.
                            return std::isxdigit(static_cast<unsigned char>(c)) != 0;
                        });
    if (!allHex) return std::nullopt;
    return ui::colorWithSRGBHexString(inHexString, alphaComponent);
}

ui::Color colorWith8BitRed(int red, int green, int blue, double floatAlpha) {
    // The divisor is a double, so 128 gives about 0.502 and not the 0 of integer division.
    // Components are not clamped here.
    return ui::Color::rgb(red / 255.0, green / 255.0, blue / 255.0, floatAlpha);
}

ui::Color colorWithEightBitRed(int red, int green, int blue, double floatAlpha) {
    return colorWith8BitRed(red, green, blue, floatAlpha);
}

const ColorSpace& VColorSpace::sRGBColorSpace() {
    static const ColorSpace space("sRGB", ColorSpace::Model::rgb, QColorSpace(QColorSpace::SRgb));
    return space;
}

const ColorSpace& VColorSpace::GenericRGBColorSpace() {
    // The same Qt space as sRGBColorSpace() but a separate object, so the two differ by name and
    // address.
    static const ColorSpace space("Generic RGB", ColorSpace::Model::rgb, QColorSpace(QColorSpace::SRgb));
    return space;
}

const ColorSpace& VColorSpace::grayColorSpace() {
    static const ColorSpace space("Generic Gray", ColorSpace::Model::gray, QColorSpace());
    return space;
}

std::optional<QFont> VELKFont::lightFontAtSize(double size) { return ui::fontWithName(lightFontFace(), size); }
std::optional<QFont> VELKFont::regularFontAtSize(double size) { return ui::fontWithName(regularFontFace(), size); }
std::optional<QFont> VELKFont::boldFontAtSize(double size) { return ui::fontWithName(boldFontFace(), size); }

} // namespace orvo::toolkit
