// Small pieces the song view's lanes share: bound role objects from binding
// values, the observation that places a lane's items again whenever the
// song's scale changes, pixel ranges of dirty rectangles, filling many
// rectangles as one path. Main thread only.
#pragma once

#include "platform/reactive/KeyPath.h"
#include "platform/ui/drawing/Drawing.h"
#include "platform/ui/drawing/Text.h"
#include "ui/songview/MusicViewportManager.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvo::songview {

// The role object a bound value holds: a std::shared_ptr<T> itself, or any
// observable object (a registered type) that is a T. Null otherwise.
template <class T>
std::shared_ptr<T> roleFromValue(const AnyValue& value) {
    if (auto p = value.object<T>()) return p;
    return std::dynamic_pointer_cast<T>(observableFromValue(value));
}

// Runs `relayout` after every change of `viewport`'s frame-to-x mapping
// (MusicViewportManager::kFramesPerPointKey: zoom, lane width, song length).
// A lane keeps the token as long as it keeps the viewport; the callback
// must not outlive the lane (drop the token first).
[[nodiscard]] ObservationToken observeViewportScale(const std::shared_ptr<MusicViewportManager>& viewport,
                                                    std::function<void()> relayout);

// {trunc(left), trunc(width)}, negative parts as 0.
PixelRange pixelRangeOf(ui::Rect rect);

// All rectangles in one path, filled once in `color` inside a saved state.
void fillRectsOnce(ui::GraphicsContext& ctx, const std::vector<ui::Rect>& rects, ui::Color color);

// The width of a label in `attributes`.
double labelWidth(const std::string& text, const ui::TextAttributes& attributes);

} // namespace orvo::songview
