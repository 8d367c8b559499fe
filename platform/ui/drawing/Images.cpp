/*
 * Finds bitmaps by name through a cache shared by the whole process, and paints bitmaps, tiled
 * patterns, masked drawings and gradients into a GraphicsContext. The painting functions reach the
 * context's QPainter directly where they need opacity, brushes or raw transforms, and use the
 * context's own calls elsewhere. Each one that changes painter settings brackets the change in a
 * save and restore, so the caller's transform, clip and opacity survive. The cache is the only
 * state kept between calls.
 */
#include "platform/ui/drawing/Images.h"

#include "platform/foundation/Resources.h"

#include <QPaintDevice>

#include <cmath>
#include <map>
#include <mutex>

namespace orvo::ui {

namespace {
// Guards gCache. It is held through the file loading too, so threads asking for the same name at
// once load it only once.
std::mutex gCatalogMutex;
// Failed lookups are stored as well, so a file added later is not noticed until the cache is
// cleared.
std::map<std::string, ImageCatalog::NamedImage> gCache;

QImage load(const std::filesystem::path& p) {
    QImage img(QString::fromStdString(p.string()));
    return img.isNull() ? img : img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}
} // namespace

ImageCatalog::NamedImage ImageCatalog::named(const std::string& name) {
    std::lock_guard lock(gCatalogMutex);
    if (auto it = gCache.find(name); it != gCache.end()) return it->second;
    NamedImage result;
    if (name.find('/') == std::string::npos) { // a plain name, never a path
        static const char* kExtensions[] = {"png", "tiff", "tif", "jpg"};
        // The first extension with a file wins and ends the search, and its pixels count one to a
        // point. The "@2x" names below are tried only while the result is still null.
        for (const char* ext : kExtensions) {
            if (auto path = Resources::pathForResource(name, ext, "images")) {
                result.bitmap = load(*path);
                result.scale = 1;
                break;
            }
        }
        for (const char* ext : kExtensions) {
            if (!result.isNull()) break;
            if (auto path = Resources::pathForResource(name + "@2x", ext, "images")) {
                result.bitmap = load(*path);
                result.scale = 2;
            }
        }
    }
    gCache[name] = result;
    return result;
}

void ImageCatalog::clearCache() {
    std::lock_guard lock(gCatalogMutex);
    gCache.clear();
}

// Caps keep their own length along the axis, pixels divided by scale, and stretch across it; the
// centre is tiled between them. With a rect 100 wide, 10-pixel caps, an 8-pixel fill and scale 2,
// the caps take 5 each and tiles 4 wide start at 5, 9, 13 and so on.
void drawThreePartImage(GraphicsContext& ctx, Rect rect, const QImage& startCap, const QImage& centerFill,
                        const QImage& endCap, bool vertical, double fraction, double scale) {
    QPainter& p = ctx.painter();
    p.save();
    p.setOpacity(p.opacity() * fraction);
    const double s = scale > 0 ? scale : 1;
    if (!vertical) {
        const double startW = startCap.isNull() ? 0 : startCap.width() / s;
        const double endW = endCap.isNull() ? 0 : endCap.width() / s;
        if (!startCap.isNull()) ctx.drawImage(startCap, makeRect(rect.minX(), rect.minY(), startW, rect.height()));
        if (!endCap.isNull()) ctx.drawImage(endCap, makeRect(rect.maxX() - endW, rect.minY(), endW, rect.height()));
        const double fillW = centerFill.isNull() ? 0 : centerFill.width() / s;
        // A zero tile width would keep the loop below from ever advancing.
        if (fillW > 0) {
            ctx.saveGState();
            const Rect middle = makeRect(rect.minX() + startW, rect.minY(), rect.width() - startW - endW, rect.height());
            // Tiles are drawn whole, so the clip keeps the last one from running over the end cap.
            ctx.clipToRect(middle);
            for (double x = middle.minX(); x < middle.maxX(); x += fillW)
                ctx.drawImage(centerFill, makeRect(x, rect.minY(), fillW, rect.height()));
            ctx.restoreGState();
        }
    } else {
        // Vertical: the start cap is at the top.
        const double startH = startCap.isNull() ? 0 : startCap.height() / s;
        const double endH = endCap.isNull() ? 0 : endCap.height() / s;
        // A negative determinant means the transform mirrors, which is how a y-up context maps to
        // the y-down device.
        const bool yUp = p.worldTransform().determinant() < 0;
        const double topY = yUp ? rect.maxY() - startH : rect.minY();
        const double bottomY = yUp ? rect.minY() : rect.maxY() - endH;
        if (!startCap.isNull()) ctx.drawImage(startCap, makeRect(rect.minX(), topY, rect.width(), startH));
        if (!endCap.isNull()) ctx.drawImage(endCap, makeRect(rect.minX(), bottomY, rect.width(), endH));
        const double fillH = centerFill.isNull() ? 0 : centerFill.height() / s;
        if (fillH > 0) {
            ctx.saveGState();
            // With y up the end cap lies at minY, so the middle starts above it. For y from 0 to
            // 100, a start cap of 10 and an end cap of 20, the middle is 20 to 90 with y up and 10
            // to 80 with y down.
            const Rect middle = makeRect(rect.minX(), yUp ? rect.minY() + endH : rect.minY() + startH, rect.width(),
                                         rect.height() - startH - endH);
            ctx.clipToRect(middle);
            for (double y = middle.minY(); y < middle.maxY(); y += fillH)
                ctx.drawImage(centerFill, makeRect(rect.minX(), y, rect.width(), fillH));
            ctx.restoreGState();
        }
    }
    p.restore();
}

// Cuts the image into nine pieces around its centre pixel: corners keep their size, while the
// centre row and column stretch to fill the rest.
void drawImageStretchedAroundCenter(GraphicsContext& ctx, Rect rect, const QImage& image, double scale,
                                    double fraction) {
    if (image.isNull() || isEmptyRect(rect) || !(scale > 0)) return;
    QPainter& p = ctx.painter();
    p.save();
    p.setOpacity(p.opacity() * fraction);
    // Work top-down from the rectangle's top-left.
    if (p.worldTransform().determinant() < 0) {
        p.translate(rect.minX(), rect.maxY());
        p.scale(1, -1);
    } else {
        p.translate(rect.minX(), rect.minY());
    }
    // Source spans in pixels (start half, middle pixel, end half) and the
    // destination spans in points along one axis.
    struct Spans {
        int src[4];
        double dst[4];
    };
    // For 9 pixels at scale 1 over length 20, the source cuts are 0, 4, 5, 9 and the destination
    // cuts 0, 4, 16, 20. Over length 6 the halves shrink by 0.75 to 3 each and the middle
    // vanishes. The division is never by zero: without halves the middle equals the length, which
    // is positive here.
    auto spans = [scale](int pixels, double length) {
        const int first = pixels / 2, last = pixels - first - 1;
        double a = first / scale, b = last / scale;
        double middle = length - a - b;
        if (middle < 0) { // too small for the halves: shrink them alike
            const double k = length / (a + b);
            a *= k;
            b *= k;
            middle = 0;
        }
        return Spans{{0, first, first + 1, pixels}, {0, a, a + middle, length}};
    };
    const Spans xs = spans(image.width(), rect.width()), ys = spans(image.height(), rect.height());
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) {
            const QRectF source(xs.src[col], ys.src[row], xs.src[col + 1] - xs.src[col], ys.src[row + 1] - ys.src[row]);
            const QRectF target(xs.dst[col], ys.dst[row], xs.dst[col + 1] - xs.dst[col], ys.dst[row + 1] - ys.dst[row]);
            if (source.isEmpty() || target.isEmpty()) continue;
            // A stretched middle is repeated, not blended with its neighbours.
            p.setRenderHint(QPainter::SmoothPixmapTransform, row != 1 && col != 1);
            p.drawImage(target, image, source);
        }
    p.restore();
}

// The tiling is anchored at the painter's brush origin, not at the rect's corner, so neighbouring
// rects join without a seam. A 16-pixel tile at scale 2 repeats every 8 units.
void fillRectWithPattern(GraphicsContext& ctx, Rect rect, const QImage& tile, double scale) {
    if (tile.isNull()) return;
    QPainter& p = ctx.painter();
    p.save();
    QBrush brush(tile);
    brush.setTransform(QTransform::fromScale(1 / scale, 1 / scale));
    p.fillRect(QRectF(rect.minX(), rect.minY(), rect.width(), rect.height()), brush);
    p.restore();
}

// Runs draw into a transparent off-screen group, scales the group's alpha by the mask, then paints
// the result onto ctx. Only the transform is carried over to the group, so draw must set its own
// colours. It must also leave the transform and clip as it found them, because the mask is placed
// through the same context afterwards.
void drawThroughMask(GraphicsContext& ctx, Rect maskRect, const QImage& mask,
                     const std::function<void(GraphicsContext&)>& draw) {
    QPaintDevice* device = ctx.painter().device();
    const QTransform world = ctx.painter().worldTransform();
    QImage group(device->width(), device->height(), QImage::Format_ARGB32_Premultiplied);
    group.fill(Qt::transparent);
    {
        GraphicsContext gctx(group, true);
        gctx.painter().setWorldTransform(world);
        draw(gctx);
        // Turn a grey mask into alpha (white = 1); keep real alpha otherwise.
        QImage alpha = mask.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        if (!mask.hasAlphaChannel()) {
            const QImage grey = mask.convertToFormat(QImage::Format_Grayscale8);
            for (int y = 0; y < alpha.height(); ++y) {
                const uchar* g = grey.constScanLine(y);
                auto* out = reinterpret_cast<QRgb*>(alpha.scanLine(y));
                // Writing the grey level to all four channels keeps the pixel valid as
                // premultiplied; a grey of 128 keeps about half of what was drawn.
                for (int x = 0; x < alpha.width(); ++x) out[x] = qRgba(g[x], g[x], g[x], g[x]);
            }
        }
        gctx.setBlendMode(BlendMode::destinationIn);
        gctx.saveGState();
        gctx.drawImage(alpha, maskRect);
        gctx.restoreGState();
        // Outside the mask rectangle nothing shows.
        Path outside;
        outside.addRect(makeRect(-1e6, -1e6, 2e6, 2e6));
        // Under the even-odd rule the mask rectangle is covered twice and so left alone, while
        // everything around it is covered once and erased.
        outside.addRect(maskRect);
        gctx.setFillColor(Color::clear());
        gctx.setBlendMode(BlendMode::clear);
        gctx.fillPath(outside, FillRule::evenOdd);
    }
    QPainter& p = ctx.painter();
    p.save();
    // The group already holds device pixels, so applying the transform again would move them
    // twice.
    p.resetTransform();
    p.drawImage(0, 0, group);
    p.restore();
}

// The gradient line runs through the centre, just long enough for its ends to line up with the
// outermost corners. For a 100 by 50 rect, half is 50 at 0 degrees and 25 at 90 degrees, where the
// colours run from minY to maxY.
void drawGradientInRect(GraphicsContext& ctx, const Gradient& gradient, Rect rect, double angleDegrees) {
    const double a = angleDegrees * M_PI / 180.0;
    const double dx = std::cos(a), dy = std::sin(a);
    const Point c{rect.minX() + rect.width() / 2, rect.minY() + rect.height() / 2};
    // Half the extent of the rectangle projected on the gradient's direction.
    const double half = (std::abs(dx) * rect.width() + std::abs(dy) * rect.height()) / 2;
    ctx.saveGState();
    ctx.clipToRect(rect);
    ctx.drawLinearGradient(gradient, {c.x - dx * half, c.y - dy * half}, {c.x + dx * half, c.y + dy * half},
                           kGradientDrawsBeforeStartLocation | kGradientDrawsAfterEndLocation);
    ctx.restoreGState();
}

} // namespace orvo::ui
