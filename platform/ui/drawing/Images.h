// Images by name, and the drawing helpers built on images and gradients:
// three-part images, pattern fills, drawing through a grey mask, and linear
// gradients by angle.
#pragma once

#include "platform/ui/drawing/Drawing.h"

#include <QImage>

#include <optional>
#include <string>

namespace orvo::ui {

// Named images from the "images" folder of the resources, cached for the
// life of the process. "Name" finds Name.png, Name.tiff, Name.tif or
// Name.jpg, or else Name@2x.* as a 2× bitmap of the same point size.
// Thread-safe.
class ImageCatalog {
public:
    struct NamedImage {
        QImage bitmap;
        double scale = 1; // device pixels per point
        Size size() const { return {bitmap.width() / scale, bitmap.height() / scale}; }
        bool isNull() const { return bitmap.isNull(); }
    };

    // A null image when no such file exists or it can't be decoded.
    static NamedImage named(const std::string& name);
    static void clearCache();
};

// Draws a horizontal (or vertical) three-part image into `rect`: the end caps
// at their natural width (height), the centre tiled between them. `fraction`
// is the opacity.
void drawThreePartImage(GraphicsContext& ctx, Rect rect, const QImage& startCap, const QImage& centerFill,
                        const QImage& endCap, bool vertical = false, double fraction = 1.0, double scale = 1.0);

// Draws `image` (of `scale` pixels per point) over `rect` stretched around
// its centre: its left, right, top and bottom halves keep their size and
// only its middle pixel column and row stretch (the bars and chips whose
// ends must not distort). A rectangle smaller than the halves shrinks them
// alike. The image's top row is at the top in either orientation;
// `fraction` is the opacity.
void drawImageStretchedAroundCenter(GraphicsContext& ctx, Rect rect, const QImage& image, double scale = 1.0,
                                    double fraction = 1.0);

// Fills `rect` with `tile` repeated from the user-space origin.
void fillRectWithPattern(GraphicsContext& ctx, Rect rect, const QImage& tile, double scale = 1.0);

// Draws what `draw` draws, limited by a mask image stretched over `maskRect`:
// for a grey mask without alpha, white shows and black hides (a clip-to-mask
// with a grey image); for an image with alpha, its alpha limits the drawing.
void drawThroughMask(GraphicsContext& ctx, Rect maskRect, const QImage& mask,
                     const std::function<void(GraphicsContext&)>& draw);

// Fills `rect` with a linear gradient along `angleDegrees` measured
// counter-clockwise from the +x axis in y-up space (0 = left to right,
// 90 = bottom to top, 270 = top to bottom), spanning the whole rectangle.
void drawGradientInRect(GraphicsContext& ctx, const Gradient& gradient, Rect rect, double angleDegrees);

} // namespace orvo::ui
