// Shared pieces of the styled-view tests: the stub images (solid colours,
// one per name, under a resource root made for the whole run), renders and
// pixel probes.
#pragma once

#include "platform/ui/views/View.h"

#include <QColor>
#include <QImage>

#include <string>

namespace orvo::toolkit::test {

// The solid colour of the stub image `name` (every stub has its own).
QColor stubColor(const std::string& name);
// A solid image of `w` × `h` points in `color`.
QImage solidImage(int w, int h, QColor color);

// A top-level window pinned main (or not) with `view` as its only content,
// shown offscreen; the window deletes the view.
class TestWindow {
  public:
    explicit TestWindow(ui::Rect frame = ui::makeRect(0, 0, 300, 200));
    ~TestWindow();
    ui::View& content() { return *content_; }
    void setMain(bool main);

  private:
    ui::View* content_;
};

// The pixel at (x, y) counted from the image's top-left, unpremultiplied.
QColor pixelAt(const QImage& image, int x, int y);
// True when `c` is `expected` within `tolerance` per channel (alpha included).
bool near(QColor c, QColor expected, int tolerance = 2);

} // namespace orvo::toolkit::test
