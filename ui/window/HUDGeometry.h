// Small geometry helpers of the heads-up display views (y-up points).
#pragma once

#include "platform/ui/drawing/Drawing.h"

namespace orvo::window {

// Half-open: the left and bottom edges belong to the rectangle.
inline bool pointInRect(ui::Point p, ui::Rect r) {
    return p.x >= r.minX() && p.x < r.maxX() && p.y >= r.minY() && p.y < r.maxY();
}

inline ui::Rect grownRect(ui::Rect r, double d) {
    return ui::makeRect(r.origin.x - d, r.origin.y - d, r.size.width + 2 * d, r.size.height + 2 * d);
}

} // namespace orvo::window
