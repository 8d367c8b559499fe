/*
 * Measures and draws text through Qt, maps face names to installed font families and supplies the
 * standard fonts and colours. Sizes are converted in setFontSize, so one point of a font equals
 * one unit of the drawing space whatever Qt assumes about dots per inch. The measuring, drawing
 * and truncating functions take their font from withKerning, which keeps measured and drawn widths
 * in step. Both drawing functions go through drawTopDown, which turns y-up and flipped contexts
 * into one y-down box, and then through paintShadowed, which paints the shadow beneath the text.
 */
#include "platform/ui/drawing/Text.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include <map>

namespace orvo::ui {

namespace {
constexpr const char* kSansFamily = "Noto Sans";
constexpr const char* kFallbackSansFamily = "DejaVu Sans";
constexpr const char* kMonoFamily = "DejaVu Sans Mono";
constexpr const char* kSymbolFamily = "DejaVu Sans"; // has the sharp and flat signs
// From fonts-dejavu-extra; without it the condensed faces fall back to the
// installed sans family at the same weight.
constexpr const char* kCondensedFamily = "DejaVu Sans Condensed";

// The choice is made on the first call and kept for the process, so the font database must be
// ready by then and a family registered later does not change it.
QString installedSans() {
    static const QString family = QFontDatabase::families().contains(kSansFamily) ? kSansFamily : kFallbackSansFamily;
    return family;
}

// Qt points per drawing point: Qt turns a point size into pixels at the
// device's dots per inch, which for bitmaps and screens is the default one.
double qtPointsPerPoint() {
    // At 96 dpi this is 72 / 96 = 0.75, so 13 drawing points become 9.75 Qt points, which Qt turns
    // back into 13 pixels.
    static const double ratio = 72.0 / QImage(1, 1, QImage::Format_ARGB32_Premultiplied).logicalDpiY();
    return ratio;
}

// A size of zero or less stands for the standard size of 13. The size goes through setFontSize so
// that it is in drawing points and not in Qt's own.
QFont make(const QString& family, double size, QFont::Weight weight, bool italic = false) {
    QFont f(family);
    setFontSize(f, size > 0 ? size : kSystemFontSize);
    f.setWeight(weight);
    f.setItalic(italic);
    f.setKerning(true);
    return f;
}

struct Face {
    const char* family; // null = the installed sans family
    QFont::Weight weight;
    bool italic;
    bool condensed = false; // kCondensedFamily when installed
};

// Names match exactly, including case and spaces, which is why both "LucidaGrande-Bold" and
// "Lucida Grande Bold" have rows. A row with a null family follows installedSans; rows that leave
// out the last field are not condensed.
const std::map<std::string, Face>& faceTable() {
    static const std::map<std::string, Face> table = {
        {"Helvetica", {nullptr, QFont::Normal, false}},
        {"Helvetica-Light", {nullptr, QFont::Light, false}},
        {"Helvetica-Regular", {nullptr, QFont::Normal, false}},
        {"Helvetica-Bold", {nullptr, QFont::Bold, false}},
        {"Helvetica-Oblique", {nullptr, QFont::Normal, true}},
        {"HelveticaNeue", {nullptr, QFont::Normal, false}},
        {"HelveticaNeue-Light", {nullptr, QFont::Light, false}},
        {"HelveticaNeue-Medium", {nullptr, QFont::Medium, false}},
        {"HelveticaNeue-Bold", {nullptr, QFont::Bold, false}},
        {"HelveticaNeue-Italic", {nullptr, QFont::Normal, true}},
        {"HelveticaNeue-BoldItalic", {nullptr, QFont::Bold, true}},
        {"LucidaGrande", {nullptr, QFont::Normal, false}},
        {"LucidaGrande-Bold", {nullptr, QFont::Bold, false}},
        {"Lucida Grande Bold", {nullptr, QFont::Bold, false}},
        {"HelveticaNeue-CondensedBold", {nullptr, QFont::Bold, false, true}},
        {"Apple Symbols", {kSymbolFamily, QFont::Normal, false}},
        {"Menlo", {kMonoFamily, QFont::Normal, false}},
        {"Menlo-Regular", {kMonoFamily, QFont::Normal, false}},
        {"Monaco", {kMonoFamily, QFont::Normal, false}},
        {"Courier", {kMonoFamily, QFont::Normal, false}},
    };
    return table;
}
} // namespace

void setFontSize(QFont& font, double points) { font.setPointSizeF(points * qtPointsPerPoint()); }

// Qt reports a pixel size of -1 for a font that was sized in points, so a positive one means the
// font was sized in pixels, and a pixel equals a drawing point here. Otherwise this undoes
// setFontSize: 9.75 / 0.75 gives 13.
double fontSize(const QFont& font) {
    if (font.pixelSize() > 0) return font.pixelSize();
    return font.pointSizeF() / qtPointsPerPoint();
}

// The table is consulted first, so a name listed there keeps its mapping even when a family of
// that name is installed. Other names must equal an installed family and come back at normal
// weight.
std::optional<QFont> fontWithName(const std::string& name, double size) {
    const auto& table = faceTable();
    auto it = table.find(name);
    if (it != table.end()) {
        const Face& face = it->second;
        static const bool condensedInstalled = QFontDatabase::families().contains(kCondensedFamily);
        // The condensed family wins when the face asks for it and it is installed.
        // "HelveticaNeue-CondensedBold" has no family of its own, so without the condensed one it
        // becomes the sans family in bold.
        const QString family = face.condensed && condensedInstalled ? QString(kCondensedFamily)
                               : face.family                        ? QString(face.family)
                                                                    : installedSans();
        return make(family, size, face.weight, face.italic);
    }
    // A family installed under that very name is fine too.
    const QString family = QString::fromStdString(name);
    if (QFontDatabase::families().contains(family)) return make(family, size, QFont::Normal);
    return std::nullopt;
}

QFont systemFontOfSize(double size) { return make(installedSans(), size, QFont::Normal); }
QFont boldSystemFontOfSize(double size) { return make(installedSans(), size, QFont::Bold); }
// The installed sans families draw digits at one width by default.
QFont monospacedDigitSystemFontOfSize(double size) { return systemFontOfSize(size); }
// Zero or less means 14 here; passing it on unchanged would give the 13 that make falls back to.
QFont menuFontOfSize(double size) { return systemFontOfSize(size > 0 ? size : 14); }

QString registerTestFont() {
    // The lambda runs once, so repeated calls do not register the font again. The result is an
    // empty string when the file can't be loaded.
    static const QString family = [] {
        const int id = QFontDatabase::addApplicationFont("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
        return id >= 0 ? QFontDatabase::applicationFontFamilies(id).value(0) : QString();
    }();
    return family;
}

namespace SystemColors {
Color labelColor() { return Color::black(0.85); }
Color secondaryLabelColor() { return Color::black(0.5); }
Color tertiaryLabelColor() { return Color::black(0.26); }
Color gridColor() { return Color::white(0.8); }
Color selectedMenuItemTextColor() { return Color::white(1); }
Color selectedContentBackgroundColor() { return Color::rgb(0.0, 0.39, 0.88); }
Color controlBackgroundColor() { return Color::white(1); }
Color windowBackgroundColor() { return Color::white(0.93); }
Color textColor() { return Color::black(); }
Color disabledControlTextColor() { return Color::black(0.25); }
} // namespace SystemColors

namespace {
// Works on a copy, leaving the caller's attributes alone. Code that measures or draws text must
// use this font and not a.font, or widths would miss the extra spacing. Zero leaves the font's own
// spacing untouched.
QFont withKerning(const TextAttributes& a) {
    QFont f = a.font;
    if (a.kerning != 0) f.setLetterSpacing(QFont::AbsoluteSpacing, a.kerning);
    return f;
}

// Runs `draw` with the painter set up y-down, origin at the top-left of a
// box whose bottom-left (y-up) or top-left (flipped) is `origin`, height h.
template <class Draw> void drawTopDown(GraphicsContext& ctx, Point origin, double h, Draw draw) {
    QPainter& p = ctx.painter();
    p.save();
    // A negative determinant means the y axis points up. The origin then moves to the top edge of
    // the box and y is mirrored: with origin (10, 20) and h = 16 it lands on (10, 36), and a local
    // y of 16 is back at 20.
    if (p.worldTransform().determinant() < 0) {
        p.translate(origin.x, origin.y + h);
        p.scale(1, -1);
    } else {
        p.translate(origin.x, origin.y);
    }
    draw(p);
    p.restore();
}

// Runs `text` twice when there is a visible shadow, so the callback must leave the pen to this
// function. The painter is y-down by now, so a y-up offset changes sign: a height of 2 becomes -2,
// which is still upwards.
void paintShadowed(QPainter& p, const TextAttributes& a, bool yUp, const std::function<void(QPainter&)>& text) {
    if (a.shadow && a.shadow->color.alpha > 0) {
        p.save();
        // Offsets are given in the drawing's own orientation.
        p.translate(a.shadow->offset.width, yUp ? -a.shadow->offset.height : a.shadow->offset.height);
        p.setPen(a.shadow->color.toQColor());
        text(p);
        p.restore();
    }
    p.setPen(a.color.toQColor());
    text(p);
}
} // namespace

// The height depends on the font alone: an empty string has zero width but a full line's height.
Size sizeOfText(const std::string& text, const TextAttributes& a) {
    const QFontMetricsF m(withKerning(a));
    return {m.horizontalAdvance(QString::fromStdString(text)), m.ascent() + m.descent()};
}

void drawTextAtPoint(GraphicsContext& ctx, const std::string& text, Point point, const TextAttributes& a) {
    const QFont font = withKerning(a);
    const QFontMetricsF m(font);
    const bool yUp = ctx.painter().worldTransform().determinant() < 0;
    // A positive baseline offset raises the text. With an offset of 3, a y of 20 becomes 23 when y
    // points up and 17 when it points down.
    const Point origin{point.x, point.y + (yUp ? a.baselineOffset : -a.baselineOffset)};
    drawTopDown(ctx, origin, m.ascent() + m.descent(), [&](QPainter& p) {
        p.setFont(font);
        // Qt places text by its baseline, which lies one ascent below the top of the line box.
        paintShadowed(p, a, yUp, [&](QPainter& q) { q.drawText(QPointF(0, m.ascent()), QString::fromStdString(text)); });
    });
}

void drawTextInRect(GraphicsContext& ctx, const std::string& text, Rect rect, const TextAttributes& a,
                    int alignment) {
    const QFont font = withKerning(a);
    const bool yUp = ctx.painter().worldTransform().determinant() < 0;
    // Passing the rectangle's full height makes its top edge the local zero in both orientations,
    // so the layout below starts at the top.
    drawTopDown(ctx, rect.origin, rect.height(), [&](QPainter& p) {
        p.setFont(font);
        paintShadowed(p, a, yUp, [&](QPainter& q) {
            q.drawText(QRectF(0, -(yUp ? a.baselineOffset : -a.baselineOffset), rect.width(), rect.height()),
                       int(Qt::AlignTop) | alignment | int(Qt::TextWordWrap), QString::fromStdString(text));
        });
    });
}

// The ellipsis counts towards `width`, and text that already fits comes back unchanged.
std::string truncatedText(const std::string& text, const TextAttributes& a, double width) {
    return QFontMetricsF(withKerning(a)).elidedText(QString::fromStdString(text), Qt::ElideRight, width).toStdString();
}

Path glyphPathForText(const std::string& text, const QFont& font, Point origin) {
    QPainterPath glyphs;
    glyphs.addText(QPointF(0, 0), font, QString::fromStdString(text)); // y-down, baseline at 0
    // Mirrors the outline about the baseline and moves it to `origin`: a glyph point at (3, -10),
    // ten above the baseline in Qt's y-down space, ends at (origin.x + 3, origin.y + 10).
    return Path::fromQPainterPath(QTransform(1, 0, 0, -1, origin.x, origin.y).map(glyphs));
}

} // namespace orvo::ui
