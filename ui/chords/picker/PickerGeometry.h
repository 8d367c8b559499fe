// Small rectangle helpers of the picker's views. Header only; any thread.
#pragma once

#include "platform/ui/drawing/Drawing.h"

namespace orvo::ui::picker {

inline Rect insetRect(Rect r, double dx, double dy) {
    return makeRect(r.minX() + dx, r.minY() + dy, r.width() - 2 * dx, r.height() - 2 * dy);
}
inline double midX(Rect r) { return r.minX() + r.width() / 2; }
inline double midY(Rect r) { return r.minY() + r.height() / 2; }

} // namespace orvo::ui::picker
