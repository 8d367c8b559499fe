/*
 * Measures and draws one line of text made of runs. lineMetrics walks the runs to find the total
 * advance and the shared ascent and descent; drawAtPoint takes its baseline from the same numbers
 * and steps x by each run's advance, so the drawn line fills the measured box.
 */
#include "platform/ui/drawing/AttributedText.h"

#include <QFontMetricsF>

#include <algorithm>

namespace orvo::ui {

AttributedText::AttributedText(std::string text, const TextAttributes& a) {
    QFont font = a.font;
    // A run has no kerning field, so the kerning is folded into the font as letter spacing.
    // Measuring and drawing then both include it.
    if (a.kerning != 0) font.setLetterSpacing(QFont::AbsoluteSpacing, a.kerning);
    runs_.push_back({std::move(text), font, a.color, a.baselineOffset, a.shadow});
}

void AttributedText::append(TextRun run) { runs_.push_back(std::move(run)); }
void AttributedText::append(const AttributedText& other) {
    runs_.insert(runs_.end(), other.runs_.begin(), other.runs_.end());
}

std::string AttributedText::string() const {
    std::string out;
    for (const auto& run : runs_) out += run.text;
    return out;
}

bool AttributedText::empty() const {
    return std::all_of(runs_.begin(), runs_.end(), [](const TextRun& r) { return r.text.empty(); });
}

AttributedText::LineMetrics AttributedText::lineMetrics() const {
    LineMetrics line;
    bool first = true;
    for (const auto& run : runs_) {
        const QFontMetricsF m(run.font);
        line.width += m.horizontalAdvance(QString::fromStdString(run.text));
        // Raising a run adds to its ascent and takes from its descent: 10 and 3 with an offset of
        // 4 become 14 and −1. The first run sets the values instead of competing with 0, so a
        // negative descent is kept.
        const double ascent = m.ascent() + run.baselineOffset, descent = m.descent() - run.baselineOffset;
        line.ascent = first ? ascent : std::max(line.ascent, ascent);
        line.descent = first ? descent : std::max(line.descent, descent);
        first = false;
    }
    return line;
}

Size AttributedText::size() const {
    const LineMetrics line = lineMetrics();
    return {line.width, line.ascent + line.descent};
}

void AttributedText::drawAtPoint(GraphicsContext& ctx, Point point, Color defaultColor) const {
    const LineMetrics line = lineMetrics();
    // A negative determinant means the y axis is mirrored against the device, which is how a y-up
    // context looks. For a point at y 20, ascent 11 and descent 4, the baseline is 24 in a y-up
    // context and 31 in a flipped one.
    const bool yUp = ctx.painter().worldTransform().determinant() < 0;
    // The shared baseline, in the context's own y direction.
    const double baseline = yUp ? point.y + line.descent : point.y + line.ascent;
    double x = point.x;
    for (const auto& run : runs_) {
        const QFontMetricsF m(run.font);
        TextAttributes a;
        a.font = run.font;
        a.color = run.color.value_or(defaultColor);
        a.shadow = run.shadow;
        a.baselineOffset = run.baselineOffset;
        // drawTextAtPoint places the run's own line box and applies the offset.
        const Point at{x, yUp ? baseline - m.descent() : baseline - m.ascent()};
        drawTextAtPoint(ctx, run.text, at, a);
        x += m.horizontalAdvance(QString::fromStdString(run.text));
    }
}

} // namespace orvo::ui
