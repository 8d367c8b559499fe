// The 2-D drawing layer: colours, affine transforms, paths, gradients, a
// graphics context and images drawn on demand by a handler.
//
// Coordinates follow the drawing model the views are written for: a context
// made for an image is y-up (origin bottom-left) unless asked to be flipped;
// transforms concatenate the way the drawing code expects (translate/scale
// of a transform T give a transform that applies the new step first, then T).
//
// Built on QtGui only (QImage, QPainter, QPainterPath): usable from any
// thread and without a display. A context is used by one thread at a time.
#pragma once

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace orvo::ui {

struct Point {
    double x = 0, y = 0;
    bool operator==(const Point&) const = default;
};
struct Size {
    double width = 0, height = 0;
    bool operator==(const Size&) const = default;
};
struct Rect {
    Point origin;
    Size size;
    double minX() const { return origin.x; }
    double minY() const { return origin.y; }
    double maxX() const { return origin.x + size.width; }
    double maxY() const { return origin.y + size.height; }
    double width() const { return size.width; }
    double height() const { return size.height; }
    bool operator==(const Rect&) const = default;
};
inline Rect makeRect(double x, double y, double w, double h) { return Rect{{x, y}, {w, h}}; }
// A rectangle without area covers nothing: it meets nothing and adds
// nothing to a union.
inline bool isEmptyRect(Rect r) { return !(r.width() > 0 && r.height() > 0); }
// Whether the interiors overlap (rectangles that only touch do not).
inline bool rectsIntersect(Rect a, Rect b) {
    return !isEmptyRect(a) && !isEmptyRect(b) && a.minX() < b.maxX() && b.minX() < a.maxX() && a.minY() < b.maxY() &&
           b.minY() < a.maxY();
}
// The overlap, or an empty rectangle.
Rect rectIntersection(Rect a, Rect b);
// The smallest rectangle holding both (an empty one is ignored).
Rect rectUnion(Rect a, Rect b);

// Straight (non-premultiplied) RGBA in the sRGB colour space, components 0…1.
struct Color {
    double red = 0, green = 0, blue = 0, alpha = 1;

    static Color rgb(double r, double g, double b, double a = 1) { return {r, g, b, a}; }
    static Color white(double level, double alpha = 1) { return {level, level, level, alpha}; }
    static Color black(double alpha = 1) { return {0, 0, 0, alpha}; }
    static Color clear() { return {0, 0, 0, 0}; }

    QColor toQColor() const;
    bool operator==(const Color&) const = default;
};

// Scans a hexadecimal integer: leading white space skipped, optional "0x" or
// "0X", digits up to the first non-hex character. Red, green and blue are
// bits 16–23, 8–15 and 0–7 of the value. No digit at all gives nothing.
std::optional<Color> colorWithSRGBHexString(std::string_view hex, double alphaComponent);

// | a  b  0 |
// | c  d  0 |   a point (x, y) maps to (a x + c y + tx, b x + d y + ty).
// | tx ty 1 |
struct AffineTransform {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static AffineTransform identity() { return {}; }
    static AffineTransform makeTranslation(double x, double y) { return {1, 0, 0, 1, x, y}; }
    static AffineTransform makeScale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    static AffineTransform makeRotation(double radians);

    // The result applies the new step first, then this transform.
    AffineTransform translatedBy(double x, double y) const;
    AffineTransform scaledBy(double sx, double sy) const;
    AffineTransform rotatedBy(double radians) const;
    // Applies this transform first, then `then`.
    AffineTransform concatenating(const AffineTransform& then) const;
    AffineTransform inverted() const;

    Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
    // The bounding box of the mapped rectangle.
    Rect applyToRect(Rect r) const;
    bool isIdentity() const { return *this == AffineTransform{}; }
    QTransform toQTransform() const { return QTransform(a, b, c, d, tx, ty); }
    bool operator==(const AffineTransform&) const = default;
};

class Path {
public:
    enum class ElementType { moveTo, lineTo, curveTo, closeSubpath };
    struct Element {
        ElementType type;
        std::vector<Point> points;
    };

    Path() = default;
    static Path fromQPainterPath(QPainterPath path) {
        Path p;
        p.path_ = std::move(path);
        return p;
    }

    // Points are mapped by `transform` when given, as the drawing code's
    // "add … with transform" calls do.
    void moveTo(Point p, const AffineTransform* transform = nullptr);
    void lineTo(Point p, const AffineTransform* transform = nullptr);
    void curveTo(Point c1, Point c2, Point end, const AffineTransform* transform = nullptr);
    void addRect(Rect r);
    void addEllipseInRect(Rect r);
    void addRoundedRect(Rect r, double cornerWidth, double cornerHeight);
    void closeSubpath();

    bool isEmpty() const { return path_.elementCount() == 0; }
    Point currentPoint() const;
    Rect boundingBox() const;
    std::vector<Element> elements() const;
    Path transformed(const AffineTransform& t) const;
    bool contains(Point p, bool evenOdd = false) const;

    const QPainterPath& qPath() const { return path_; }

private:
    QPainterPath path_;
};

// A linear gradient of colours at locations 0…1 (device RGB).
struct Gradient {
    std::vector<Color> colors;
    std::vector<double> locations;
};
Gradient gradientWithStartColor(const Color& start, const Color& end);

enum class BlendMode { normal, multiply, screen, overlay, darken, lighten, sourceIn, sourceOut, sourceAtop,
                       destinationOver, destinationIn, destinationOut, clear, copy, xorMode, plusLighter };
enum class LineJoin { miter, round, bevel };
enum class LineCap { butt, round, square };
enum class FillRule { winding, evenOdd };

enum GradientDrawingOptions : unsigned {
    kGradientDrawsBeforeStartLocation = 1u << 0,
    kGradientDrawsAfterEndLocation = 1u << 1,
};

// Draws into a QImage (ARGB32 premultiplied). The graphics state (colours,
// line style, clip, transform, blend mode, alpha) is saved and restored as a
// stack.
class GraphicsContext {
public:
    // A context over `image` whose user space is `size` points with origin
    // bottom-left and y up (flipped = false) or top-left and y down.
    // `scale` device pixels per point.
    GraphicsContext(QImage& image, bool flipped = false, double scale = 1.0);
    // A context over a widget (or any paint device) in its logical
    // coordinates; the device handles its own pixel ratio.
    GraphicsContext(QPaintDevice& device, bool flipped);
    ~GraphicsContext();
    GraphicsContext(const GraphicsContext&) = delete;
    GraphicsContext& operator=(const GraphicsContext&) = delete;

    bool isFlipped() const { return flipped_; }

    void saveGState();
    void restoreGState();

    void concatCTM(const AffineTransform& t);
    void translateCTM(double x, double y);
    void scaleCTM(double sx, double sy);
    void rotateCTM(double radians);
    AffineTransform userSpaceToDeviceSpace() const;

    void setFillColor(const Color& c);
    void setStrokeColor(const Color& c);
    void setLineWidth(double w);
    void setLineJoin(LineJoin j);
    void setLineCap(LineCap c);
    void setAlpha(double a);
    void setBlendMode(BlendMode m);
    void setShouldAntialias(bool on);
    Color fillColor() const { return state().fill; }
    Color strokeColor() const { return state().stroke; }
    double lineWidth() const { return state().lineWidth; }

    // Intersects the clip with the path / rect / rects.
    void clipToPath(const Path& p, FillRule rule = FillRule::winding);
    void clipToRect(Rect r);
    void clipToRects(const std::vector<Rect>& rects);

    void fillRect(Rect r);
    void fillPath(const Path& p, FillRule rule = FillRule::winding);
    void strokePath(const Path& p);
    void strokeRect(Rect r);
    void clearRect(Rect r);
    void fillEllipseInRect(Rect r);

    void drawLinearGradient(const Gradient& g, Point start, Point end, unsigned options = 0);
    // Draws `image` into `r` (in user space), upright whatever the CTM's flip.
    void drawImage(const QImage& image, Rect r);

    QPainter& painter() { return painter_; }

    // The context drawing on this thread, set by image handlers (and views).
    static GraphicsContext* current();
    // Makes `ctx` current on this thread until the returned guard ends.
    class CurrentScope {
    public:
        explicit CurrentScope(GraphicsContext* ctx);
        ~CurrentScope();
        CurrentScope(const CurrentScope&) = delete;
        CurrentScope& operator=(const CurrentScope&) = delete;

    private:
        GraphicsContext* previous_;
    };

private:
    struct State {
        Color fill = Color::black();
        Color stroke = Color::black();
        double lineWidth = 1;
        LineJoin join = LineJoin::miter;
        LineCap cap = LineCap::butt;
    };
    State& state() { return states_.back(); }
    const State& state() const { return states_.back(); }
    void applyPen();

    QPainter painter_;
    bool flipped_;
    std::vector<State> states_;
};

// An image whose content is drawn by `handler` each time it is drawn; the
// handler receives the image's own rectangle (0, 0, width, height) and draws
// into GraphicsContext::current(). Returning false reports a drawing failure.
class DrawnImage {
public:
    using Handler = std::function<bool(Rect)>;
    DrawnImage(Size size, bool flipped, Handler handler);

    Size size() const { return size_; }
    bool isFlipped() const { return flipped_; }

    // Renders the image now into a fresh transparent bitmap of
    // ceil(size × scale) pixels.
    QImage render(double scale = 1.0) const;
    // Draws the image into `ctx` filling `r`.
    bool drawInRect(GraphicsContext& ctx, Rect r) const;

private:
    Size size_;
    bool flipped_;
    Handler handler_;
};

} // namespace orvo::ui
