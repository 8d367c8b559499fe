// OrvoTabNotationEntry: one fret number of the tablature lane, placed
// around a centre point; with the overlap modifier it reads fret + "…" (a
// neighbour that would collide with it was dropped). Sizes are measured
// once per distinct text and kept.
//
// Threads: main thread only (text measuring needs the font database).
#pragma once

#include "platform/ui/drawing/Drawing.h"
#include "platform/ui/drawing/Text.h"

#include <string>

namespace orvo::lanes {

class OrvoTabNotationEntry {
public:
    OrvoTabNotationEntry(std::string text, ui::Point point);

    // The fret text, and the text drawn (with "…" under the modifier).
    const std::string& text() const { return text_; }
    const std::string& renderString() const { return render_; }
    ui::Point point() const { return point_; }
    bool hasOverlapModifier() const { return overlap_; }
    void setHasOverlapModifier(bool on);

    // The render string's line box grown by 2 points left and right.
    ui::Size stringSize() const { return size_; }
    // x = point.x − floor(width / 2), y = floor(point.y − height / 2 + 3).
    ui::Rect frame() const;
    // Draws the render string with its baseline at the frame's origin.
    void drawInContext(ui::GraphicsContext& ctx) const;

    // The shared attributes: system font 14 points, colour "595959".
    static const ui::TextAttributes& textAttributes();
    static ui::Color tabEntryColor();
    static const std::string& overlapModifierString();

private:
    std::string text_;
    std::string render_;
    ui::Point point_;
    bool overlap_ = false;
    ui::Size size_;
};

} // namespace orvo::lanes
