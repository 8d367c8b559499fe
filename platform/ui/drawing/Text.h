// Fonts, text attributes, measuring and drawing text, glyph outlines, and
// the system's fonts and colours.
//
// Font names used by the drawing code ("HelveticaNeue-Medium",
// "Apple Symbols", "Helvetica-Bold", …) map to fonts installed from Debian
// (Noto Sans, DejaVu Sans); a name nobody knows gives nothing. Needs a
// QGuiApplication (the font database); main thread only for lookups.
#pragma once

#include "platform/ui/drawing/Drawing.h"

#include <QFont>

#include <optional>
#include <string>

namespace orvo::ui {

// Font sizes are in points of the drawing's own space (a view or layer point):
// a font of 13 points has an em 13 points tall, at any device pixel ratio.
// Qt's own point sizes follow the device's dots per inch (a Qt point is 4/3
// of a pixel at 96 dpi), so every size given to a QFont goes through these.
void setFontSize(QFont& font, double points);
double fontSize(const QFont& font);

// The font for a face name at a size in points, or nothing when the name is
// unknown.
std::optional<QFont> fontWithName(const std::string& name, double size);

// System fonts: regular/bold at a size; the standard sizes.
QFont systemFontOfSize(double size);
QFont boldSystemFontOfSize(double size);
QFont monospacedDigitSystemFontOfSize(double size);
QFont menuFontOfSize(double size);
inline constexpr double kSystemFontSize = 13;
inline constexpr double kSmallSystemFontSize = 11;
inline constexpr double kLabelFontSize = 10;

// Registers the bundled test font (DejaVu Sans) and returns its family, so
// text metrics in tests are the same on every machine.
QString registerTestFont();

// System colours (light appearance).
namespace SystemColors {
Color labelColor();
Color secondaryLabelColor();
Color tertiaryLabelColor();
Color gridColor();
Color selectedMenuItemTextColor();
Color selectedContentBackgroundColor();
Color controlBackgroundColor();
Color windowBackgroundColor();
Color textColor();
Color disabledControlTextColor();
} // namespace SystemColors

struct TextShadow {
    Size offset;   // in the context's user space (y-up: positive height is up)
    double blurRadius = 0;
    Color color = Color::black(1.0 / 3.0);
    bool operator==(const TextShadow&) const = default;
};

struct TextAttributes {
    QFont font = systemFontOfSize(kSystemFontSize);
    Color color = Color::black();
    std::optional<TextShadow> shadow;
    double kerning = 0;         // extra points between characters
    double baselineOffset = 0;  // points, up
};

// Size of the text's line box: width = advance, height = ascent + descent.
Size sizeOfText(const std::string& text, const TextAttributes& attributes);

// Draws a single line with the bottom-left of its line box at `point`
// (y-up) or its top-left (flipped context), as drawAtPoint does.
void drawTextAtPoint(GraphicsContext& ctx, const std::string& text, Point point, const TextAttributes& attributes);
// Draws text in `rect` from its top, wrapping words; `alignment` is a Qt
// horizontal alignment flag.
void drawTextInRect(GraphicsContext& ctx, const std::string& text, Rect rect, const TextAttributes& attributes,
                    int alignment = 0x0001 /* Qt::AlignLeft */);
// Text shortened with "…" at the end to fit `width`.
std::string truncatedText(const std::string& text, const TextAttributes& attributes, double width);

// The outline of the text's glyphs, baseline-left at `origin`, in y-up
// coordinates (glyphs upright when the path is filled in a y-up context).
Path glyphPathForText(const std::string& text, const QFont& font, Point origin);

} // namespace orvo::ui
