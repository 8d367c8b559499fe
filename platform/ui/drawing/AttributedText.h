// Attributed text: one line made of runs, each with its own font, colour,
// baseline offset and shadow (a chord name with a raised, smaller sign, a
// label drawn in two weights). Measured and drawn as a single line.
//
// A value type; measuring and drawing need a QGuiApplication (fonts) and
// run on the thread that owns the context.
#pragma once

#include "platform/ui/drawing/Text.h"

#include <optional>
#include <string>
#include <vector>

namespace orvo::ui {

struct TextRun {
    std::string text;
    QFont font = systemFontOfSize(kSystemFontSize);
    std::optional<Color> color;   // none: the colour the drawing is given
    double baselineOffset = 0;    // points, up
    std::optional<TextShadow> shadow;
    bool operator==(const TextRun&) const = default;
};

class AttributedText {
public:
    AttributedText() = default;
    // One run with the text's attributes (colour, offset, shadow, font).
    AttributedText(std::string text, const TextAttributes& attributes);

    void append(TextRun run);
    void append(const AttributedText& other);
    const std::vector<TextRun>& runs() const { return runs_; }
    // The runs' text, joined.
    std::string string() const;
    bool empty() const;
    bool operator==(const AttributedText&) const = default;

    // The line box: width = the runs' advances; ascent and descent the
    // largest of any run, counting its baseline offset (a raised run
    // lifts the top, a lowered one the bottom).
    struct LineMetrics {
        double width = 0, ascent = 0, descent = 0;
    };
    LineMetrics lineMetrics() const;
    Size size() const;

    // Draws the line with the bottom-left of its line box at `point` in a
    // y-up context, its top-left in a flipped one, as drawTextAtPoint does.
    // Runs without a colour use `defaultColor`.
    void drawAtPoint(GraphicsContext& ctx, Point point, Color defaultColor = Color::black()) const;

private:
    std::vector<TextRun> runs_;
};

} // namespace orvo::ui
