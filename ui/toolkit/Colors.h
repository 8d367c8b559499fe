// Colours from short sRGB hex strings, the three shared colour spaces and
// the three fixed text faces of the interface.
//
// On Linux calibrated and generic RGB are sRGB: colours are ui::Color
// (sRGB) whichever way they are made, and the generic RGB space is an sRGB
// space under its own name. The colour functions and fonts keep no state;
// the colour-space accessors may be called from any thread (each space is
// made once, on first use, and lives as long as the process).
#pragma once

#include "platform/ui/drawing/Drawing.h"

#include <QColorSpace>
#include <QFont>

#include <optional>
#include <string>
#include <string_view>

namespace orvo::toolkit {

// Six hexadecimal digits RRGGBB, no prefix ("c7c7c7"). A string of another
// length is a programming error (PreconditionFailure, "inHexString.length
// == 6"); six characters that are not all hexadecimal digits give nothing.
std::optional<ui::Color> colorWithSRGBHexString(std::string_view inHexString, double alphaComponent);

// Components 0–255 divided by 255 (calibrated RGB, which is sRGB here).
ui::Color colorWith8BitRed(int red, int green, int blue, double floatAlpha);
ui::Color colorWithEightBitRed(int red, int green, int blue, double floatAlpha);

// A named colour space. Gray spaces have no QColorSpace (Qt's are RGB).
class ColorSpace {
public:
    enum class Model { rgb, gray };
    ColorSpace(std::string name, Model model, QColorSpace rgbSpace)
        : name_(std::move(name)), model_(model), rgbSpace_(std::move(rgbSpace)) {}
    ColorSpace(const ColorSpace&) = delete;
    ColorSpace& operator=(const ColorSpace&) = delete;

    const std::string& name() const { return name_; }
    Model model() const { return model_; }
    int numberOfComponents() const { return model_ == Model::rgb ? 3 : 1; }
    // The space to tag RGB images with (invalid for gray).
    const QColorSpace& qColorSpace() const { return rgbSpace_; }

private:
    std::string name_;
    Model model_;
    QColorSpace rgbSpace_;
};

// Borrowed references to process-wide spaces, the same object on every call.
struct VColorSpace {
    static const ColorSpace& sRGBColorSpace();
    static const ColorSpace& GenericRGBColorSpace(); // sRGB on Linux
    static const ColorSpace& grayColorSpace();
};

// The three faces of the interface's fixed texts. Needs a QGuiApplication.
struct VELKFont {
    static std::string lightFontFace() { return "Helvetica-Light"; }
    static std::string regularFontFace() { return "Helvetica-Regular"; }
    static std::string boldFontFace() { return "Helvetica-Bold"; }
    // Nothing when the system has no font for the face.
    static std::optional<QFont> lightFontAtSize(double size);
    static std::optional<QFont> regularFontAtSize(double size);
    static std::optional<QFont> boldFontAtSize(double size);
};

} // namespace orvo::toolkit
