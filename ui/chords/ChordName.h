// Chord names as attributed text: the root letter in the main font, the
// root's sharp or flat smaller (size − 1, system font) and raised 4 points,
// then the type text and "/bass" in "HelveticaNeue".
//
// The attribute sets are cached per font name, size and colour for the life
// of the process (a few sizes and colours in practice); the names are built
// anew on every call. VELKChordDrawer is a self-contained name renderer with
// its own attribute set (bold, with a light shadow; the sign in the symbol
// face).
//
// Main thread only: the caches and the drawer's defaults are unguarded.
#pragma once

#include "model/VChord.h"
#include "platform/ui/drawing/AttributedText.h"

#include <memory>
#include <optional>
#include <string>

namespace orvo::ui {

// One set of text attributes (the font, the colour or none, the baseline
// offset, the shadow or none).
struct ChordTextAttributes {
    QFont font;
    std::optional<Color> color; // none: the drawing's default colour
    double baselineOffset = 0;
    std::optional<TextShadow> shadow;
    TextRun run(std::string text) const { return TextRun{std::move(text), font, color, baselineOffset, shadow}; }
    bool operator==(const ChordTextAttributes&) const = default;
};
using ChordTextAttributesPtr = std::shared_ptr<const ChordTextAttributes>;

namespace chordname {
inline constexpr const char* kDefaultFontName = "HelveticaNeue";
inline constexpr double kDefaultFontSize = 15;
inline Color defaultColor() { return Color::white(0, 0.7); }

// The cache key of an attribute set: the size, with the colour when there is one.
struct Key {
    std::optional<Color> color;
    double size = 0;
    bool operator<(const Key& other) const;
    bool operator==(const Key&) const = default;
};
Key keyForSize(double size, std::optional<Color> color);

// {the named font at the size, or the system font of that size when the
// name is unknown; the colour}. Cached.
ChordTextAttributesPtr textAttributes(double size, std::optional<Color> color, const std::string& fontName);
ChordTextAttributesPtr textAttributes(double size, std::optional<Color> color); // "HelveticaNeue"
ChordTextAttributesPtr textAttributes(double size);                             // black at 0.7
ChordTextAttributesPtr textAttributes();                                        // at 15 points
// The raised sign: {system font at size − 1; the colour; baseline offset 4}. Cached.
ChordTextAttributesPtr modAttributesFromBaseSize(double size, std::optional<Color> color);

// The chord's name: letter in `fontName`, the sign raised, type and bass in
// "HelveticaNeue".
AttributedText attributedStringDescription(const VChord& chord, double size, std::optional<Color> color,
                                           const std::string& fontName);
AttributedText attributedStringDescription(const VChord& chord, double size, std::optional<Color> color);
AttributedText attributedStringDescription(const VChord& chord, double size = kDefaultFontSize);
} // namespace chordname

class VELKChordDrawer {
public:
    VELKChordDrawer();
    // Lucida Grande Bold 14, white 0.4, a shadow of white 0.8 one point
    // below the text (blur 0). Built once.
    static const ChordTextAttributes& defaultTextAttributes();

    const ChordTextAttributes& textAttributes() const { return textAttributes_; }
    void setTextAttributes(ChordTextAttributes attributes) { textAttributes_ = std::move(attributes); }
    // The text attributes with the font "Apple Symbols" 15 and a baseline
    // offset of 4.
    ChordTextAttributes modifierAttributes() const;

    AttributedText attributedStringForChord(const VChord& chord) const;
    Size drawSizeForChord(const VChord& chord) const;
    // Draws the name with its origin (the line box's bottom-left) at `point`.
    void drawChord(GraphicsContext& context, const VChord& chord, Point point) const;

private:
    ChordTextAttributes textAttributes_;
};

} // namespace orvo::ui
