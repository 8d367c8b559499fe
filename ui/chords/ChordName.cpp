/*
 * Builds a chord's name in two steps: piecesOf() splits the chord into up to four strings, and
 * assemble() joins them, each with the attributes its caller chose. The free functions take those
 * attributes from two process-wide caches, while VELKChordDrawer uses its own editable set, so a
 * change to one drawer leaves the cached sets alone. Both go through the same two helpers, so a
 * change to the spelling or order of a name reaches both.
 */
#include "ui/chords/ChordName.h"

#include "model/VNote.h"
#include "platform/ui/drawing/Text.h"

#include <QString>

#include <map>
#include <tuple>

namespace orvo::ui {

namespace chordname {

namespace {
auto tied(const Key& k) {
    // The flag keeps "no colour" distinct from a colour equal to Color{}, so the two never share a
    // cache entry; keys without a colour sort first.
    const bool has = k.color.has_value();
    const Color c = k.color.value_or(Color{});
    return std::make_tuple(has, c.red, c.green, c.blue, c.alpha, k.size);
}

QFont fontNamed(const std::string& name, double size) {
    return fontWithName(name, size).value_or(systemFontOfSize(size));
}

// The pieces every chord name is made of: the root's letter, its sign (when
// spelled with one), the type text (when the type has one) and "/bass".
struct NamePieces {
    std::string letter, sign, type, bass;
};
NamePieces piecesOf(const VChord& chord) {
    NamePieces p;
    if (chord.root()) {
        const QString root = QString::fromStdString(chord.root()->description());
        // A root described as "F#" gives the letter "F" and the sign "#". QString splits by
        // character, where a std::string would cut a multi-byte sharp sign apart.
        if (!root.isEmpty()) {
            p.letter = root.left(1).toStdString();
            p.sign = root.mid(1).toStdString();
        }
    }
    if (const char* modifier = chord.chordIntervals().mDisplayModifier) p.type = modifier;
    // The bass is not split, so its own sign is neither raised nor made smaller.
    if (chord.addedBase()) p.bass = "/" + chord.addedBase()->description();
    return p;
}

AttributedText assemble(const NamePieces& p, const ChordTextAttributes& letter, const ChordTextAttributes& sign,
                        const ChordTextAttributes& rest) {
    AttributedText text;
    if (!p.letter.empty()) text.append(letter.run(p.letter));
    if (!p.sign.empty()) text.append(sign.run(p.sign));
    if (!p.type.empty()) text.append(rest.run(p.type));
    if (!p.bass.empty()) text.append(rest.run(p.bass));
    return text;
}
} // namespace

bool Key::operator<(const Key& other) const { return tied(*this) < tied(other); }

Key keyForSize(double size, std::optional<Color> color) { return Key{color, size}; }

ChordTextAttributesPtr textAttributes(double size, std::optional<Color> color, const std::string& fontName) {
    static std::map<std::pair<std::string, Key>, ChordTextAttributesPtr> cache;
    auto key = std::make_pair(fontName, keyForSize(size, color));
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    // The fallback font is cached under the requested name too, so a font installed later is not
    // picked up.
    auto attributes = std::make_shared<const ChordTextAttributes>(ChordTextAttributes{fontNamed(fontName, size), color, 0, std::nullopt});
    cache.emplace(std::move(key), attributes);
    return attributes;
}
ChordTextAttributesPtr textAttributes(double size, std::optional<Color> color) {
    return textAttributes(size, color, kDefaultFontName);
}
ChordTextAttributesPtr textAttributes(double size) { return textAttributes(size, defaultColor()); }
ChordTextAttributesPtr textAttributes() { return textAttributes(kDefaultFontSize); }

ChordTextAttributesPtr modAttributesFromBaseSize(double size, std::optional<Color> color) {
    static std::map<Key, ChordTextAttributesPtr> cache;
    // The key holds the base size, not the size of the font: an entry for 15 holds a 14-point
    // font. The sign's font does not depend on the letter's font name, so that is not in the key.
    const Key key = keyForSize(size, color);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    auto attributes = std::make_shared<const ChordTextAttributes>(ChordTextAttributes{systemFontOfSize(size - 1), color, 4, std::nullopt});
    cache.emplace(key, attributes);
    return attributes;
}

AttributedText attributedStringDescription(const VChord& chord, double size, std::optional<Color> color,
                                           const std::string& fontName) {
    // Only the letter takes fontName; the two-argument call gives type and bass the default font.
    // The dereferenced pointers stay valid through the call because the caches keep their entries.
    return assemble(piecesOf(chord), *textAttributes(size, color, fontName), *modAttributesFromBaseSize(size, color),
                    *textAttributes(size, color));
}
AttributedText attributedStringDescription(const VChord& chord, double size, std::optional<Color> color) {
    return attributedStringDescription(chord, size, color, kDefaultFontName);
}
AttributedText attributedStringDescription(const VChord& chord, double size) {
    return attributedStringDescription(chord, size, defaultColor());
}

} // namespace chordname

VELKChordDrawer::VELKChordDrawer() : textAttributes_(defaultTextAttributes()) {}

const ChordTextAttributes& VELKChordDrawer::defaultTextAttributes() {
    static const ChordTextAttributes defaults{
        chordname::fontNamed("Lucida Grande Bold", 14), Color::white(0.4, 1), 0,
        TextShadow{Size{0, -1}, 0, Color::white(1, 0.8)}};
    return defaults;
}

ChordTextAttributes VELKChordDrawer::modifierAttributes() const {
    // Starting from a copy keeps the drawer's current colour and shadow on the sign. Its size
    // stays 15 even when setTextAttributes() brings a larger font.
    ChordTextAttributes m = textAttributes_;
    m.font = chordname::fontNamed("Apple Symbols", 15);
    m.baselineOffset = 4;
    return m;
}

AttributedText VELKChordDrawer::attributedStringForChord(const VChord& chord) const {
    return chordname::assemble(chordname::piecesOf(chord), textAttributes_, modifierAttributes(), textAttributes_);
}

// Measures the same text that drawChord() draws, so the size fits as long as the attributes are
// not changed between the two calls.
Size VELKChordDrawer::drawSizeForChord(const VChord& chord) const { return attributedStringForChord(chord).size(); }

void VELKChordDrawer::drawChord(GraphicsContext& context, const VChord& chord, Point point) const {
    attributedStringForChord(chord).drawAtPoint(context, point);
}

} // namespace orvo::ui
