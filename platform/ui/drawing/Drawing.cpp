/*
 * Builds colours, affine transforms, paths, a graphics context and handler-drawn images on top of
 * QPainter. A context starts its painter on an image or device with a y-up or flipped base
 * transform. Fill, stroke and line settings live in the context's states_ stack, while transform,
 * clip, opacity and blend mode live in the painter, so the two are saved and restored together.
 * DrawnImage::render opens a context on a new bitmap and makes it the thread's current one while
 * the handler runs; drawInRect then paints that bitmap into another context.
 */
#include "platform/ui/drawing/Drawing.h"

#include <QLinearGradient>
#include <QPolygonF>

#include <algorithm>
#include <cctype>
#include <cmath>

namespace orvo::ui {

// ---- Colour ----------------------------------------------------------------

QColor Color::toQColor() const { return QColor::fromRgbF(float(red), float(green), float(blue), float(alpha)); }

// Reads hex digits up to the first other character and uses the low 24 bits as red, green and
// blue: "FF8000" gives 1, 128/255 and 0. Alpha comes only from the parameter. Text without a
// leading digit, such as "#FF8000", gives no colour.
std::optional<Color> colorWithSRGBHexString(std::string_view hex, double alphaComponent) {
    size_t i = 0;
    while (i < hex.size() && std::isspace(static_cast<unsigned char>(hex[i]))) ++i;
    // The prefix is skipped only when a hex digit follows it. A bare "0x" is therefore read as the
    // digit 0 and gives black.
    if (i + 1 < hex.size() && hex[i] == '0' && (hex[i + 1] == 'x' || hex[i + 1] == 'X') && i + 2 < hex.size() &&
        std::isxdigit(static_cast<unsigned char>(hex[i + 2])))
        i += 2;
    unsigned long long value = 0;
    size_t digits = 0;
    for (; i < hex.size() && std::isxdigit(static_cast<unsigned char>(hex[i])); ++i, ++digits) {
        const char ch = hex[i];
        const unsigned v = std::isdigit(static_cast<unsigned char>(ch)) ? unsigned(ch - '0')
                                                                        : unsigned(std::tolower(ch) - 'a' + 10);
        // A scanner saturates on overflow; keep the low 32 bits' meaning stable.
        value = value > 0xFFFFFFFFull ? value : (value << 4) | v;
    }
    if (digits == 0) return std::nullopt;
    // Anything above 32 bits becomes all ones, so "100000000" gives white rather than the black of
    // its low bits.
    if (value > 0xFFFFFFFFull) value = 0xFFFFFFFFull;
    return Color{double((value >> 16) & 255) / 255.0, double((value >> 8) & 255) / 255.0, double(value & 255) / 255.0,
                 alphaComponent};
}

// ---- Affine transforms -----------------------------------------------------

AffineTransform AffineTransform::makeRotation(double radians) {
    // Points are multiplied as row vectors, so a quarter turn takes (1, 0) to (0, 1).
    const double c = std::cos(radians), s = std::sin(radians);
    return {c, s, -s, c, 0, 0};
}

// The result applies this transform first and t second. A translation by 10 followed by a scale of
// 2 has tx = 10 * 2 = 20; in the opposite order tx stays 10.
AffineTransform AffineTransform::concatenating(const AffineTransform& t) const {
    return {a * t.a + b * t.c,         a * t.b + b * t.d,         c * t.a + d * t.c,
            c * t.b + d * t.d,         tx * t.a + ty * t.c + t.tx, tx * t.b + ty * t.d + t.ty};
}

Rect rectIntersection(Rect a, Rect b) {
    // Without this test, rects that lie apart would give a negative width or height.
    if (!rectsIntersect(a, b)) return {};
    const double x0 = std::max(a.minX(), b.minX()), y0 = std::max(a.minY(), b.minY());
    return makeRect(x0, y0, std::min(a.maxX(), b.maxX()) - x0, std::min(a.maxY(), b.maxY()) - y0);
}

Rect rectUnion(Rect a, Rect b) {
    // An empty rect is left out, so its origin cannot stretch the union. When both are empty the
    // result is b.
    if (isEmptyRect(a)) return b;
    if (isEmptyRect(b)) return a;
    const double x0 = std::min(a.minX(), b.minX()), y0 = std::min(a.minY(), b.minY());
    return makeRect(x0, y0, std::max(a.maxX(), b.maxX()) - x0, std::max(a.maxY(), b.maxY()) - y0);
}

Rect AffineTransform::applyToRect(Rect r) const {
    if (b == 0 && c == 0) { // no rotation or shear: two corners suffice
        // A negative scale swaps the corners; min and abs keep the size positive. With a = −1, x
        // from 2 to 5 becomes origin −5 and width 3.
        const double x0 = a * r.minX() + tx, x1 = a * r.maxX() + tx;
        const double y0 = d * r.minY() + ty, y1 = d * r.maxY() + ty;
        return makeRect(std::min(x0, x1), std::min(y0, y1), std::abs(x1 - x0), std::abs(y1 - y0));
    }
    // Under rotation or shear the result is the upright box around the four moved corners, often
    // larger than the shape: a unit square turned by 45 degrees gives a box about 1.41 wide.
    const Point corners[4] = {apply(r.origin), apply({r.maxX(), r.minY()}), apply({r.minX(), r.maxY()}),
                              apply({r.maxX(), r.maxY()})};
    double minX = corners[0].x, maxX = minX, minY = corners[0].y, maxY = minY;
    for (const Point& q : corners) {
        minX = std::min(minX, q.x);
        maxX = std::max(maxX, q.x);
        minY = std::min(minY, q.y);
        maxY = std::max(maxY, q.y);
    }
    return makeRect(minX, minY, maxX - minX, maxY - minY);
}

// The new step goes in front of the existing transform, so it is measured in the already
// transformed space: on a scale of 2, moving by 10 shifts the result by 20. scaledBy and rotatedBy
// work the same way.
AffineTransform AffineTransform::translatedBy(double x, double y) const {
    return makeTranslation(x, y).concatenating(*this);
}
AffineTransform AffineTransform::scaledBy(double sx, double sy) const { return makeScale(sx, sy).concatenating(*this); }
AffineTransform AffineTransform::rotatedBy(double r) const { return makeRotation(r).concatenating(*this); }

AffineTransform AffineTransform::inverted() const {
    const double det = a * d - b * c;
    if (det == 0 || !std::isfinite(det)) return *this; // not invertible: unchanged, as the drawing system does
    const double ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
    // The translation is undone through the inverted axes: a scale of 2 with tx 10 inverts to a
    // scale of 0.5 with tx −5.
    return {ia, ib, ic, id, -(tx * ia + ty * ic), -(tx * ib + ty * id)};
}

// ---- Paths -------------------------------------------------------------------

namespace {
QPointF mapped(Point p, const AffineTransform* t) {
    const Point q = t ? t->apply(p) : p;
    return {q.x, q.y};
}
} // namespace

void Path::moveTo(Point p, const AffineTransform* t) { path_.moveTo(mapped(p, t)); }
void Path::lineTo(Point p, const AffineTransform* t) { path_.lineTo(mapped(p, t)); }
void Path::curveTo(Point c1, Point c2, Point e, const AffineTransform* t) {
    path_.cubicTo(mapped(c1, t), mapped(c2, t), mapped(e, t));
}
void Path::addRect(Rect r) { path_.addRect(QRectF(r.minX(), r.minY(), r.width(), r.height())); }
void Path::addEllipseInRect(Rect r) { path_.addEllipse(QRectF(r.minX(), r.minY(), r.width(), r.height())); }
void Path::addRoundedRect(Rect r, double cw, double ch) {
    path_.addRoundedRect(QRectF(r.minX(), r.minY(), r.width(), r.height()), cw, ch);
}
void Path::closeSubpath() { path_.closeSubpath(); }

Point Path::currentPoint() const {
    const QPointF p = path_.currentPosition();
    return {p.x(), p.y()};
}

Rect Path::boundingBox() const {
    // This box includes the control points of curves, so it can be larger than the curve itself.
    const QRectF r = path_.controlPointRect();
    return makeRect(r.x(), r.y(), r.width(), r.height());
}

std::vector<Path::Element> Path::elements() const {
    std::vector<Element> out;
    for (int i = 0; i < path_.elementCount(); ++i) {
        const auto e = path_.elementAt(i);
        switch (e.type) {
        case QPainterPath::MoveToElement: out.push_back({ElementType::moveTo, {{e.x, e.y}}}); break;
        case QPainterPath::LineToElement: out.push_back({ElementType::lineTo, {{e.x, e.y}}}); break;
        case QPainterPath::CurveToElement: out.push_back({ElementType::curveTo, {{e.x, e.y}}}); break;
        // Qt stores a cubic curve as one CurveToElement and two data elements. They are joined
        // into one element whose points are the two control points and the end, so a move and a
        // curve, four Qt elements, come out as two.
        case QPainterPath::CurveToDataElement: out.back().points.push_back({e.x, e.y}); break;
        }
    }
    return out;
}

Path Path::transformed(const AffineTransform& t) const {
    Path p;
    p.path_ = t.toQTransform().map(path_);
    return p;
}

bool Path::contains(Point p, bool evenOdd) const {
    // The rule is set on a copy, so a test does not change the path. For two nested rects added
    // with addRect, a point in the inner one is inside by winding and outside by even-odd.
    QPainterPath copy = path_;
    copy.setFillRule(evenOdd ? Qt::OddEvenFill : Qt::WindingFill);
    return copy.contains(QPointF(p.x, p.y));
}

Gradient gradientWithStartColor(const Color& start, const Color& end) { return Gradient{{start, end}, {0.0, 1.0}}; }

// ---- Graphics context -------------------------------------------------------

namespace {
// One pointer per thread, so drawing on one thread does not change the current context of another.
thread_local GraphicsContext* tCurrentContext = nullptr;

QPainter::CompositionMode compositionMode(BlendMode m) {
    switch (m) {
    case BlendMode::normal: return QPainter::CompositionMode_SourceOver;
    case BlendMode::multiply: return QPainter::CompositionMode_Multiply;
    case BlendMode::screen: return QPainter::CompositionMode_Screen;
    case BlendMode::overlay: return QPainter::CompositionMode_Overlay;
    case BlendMode::darken: return QPainter::CompositionMode_Darken;
    case BlendMode::lighten: return QPainter::CompositionMode_Lighten;
    case BlendMode::sourceIn: return QPainter::CompositionMode_SourceIn;
    case BlendMode::sourceOut: return QPainter::CompositionMode_SourceOut;
    case BlendMode::sourceAtop: return QPainter::CompositionMode_SourceAtop;
    case BlendMode::destinationOver: return QPainter::CompositionMode_DestinationOver;
    case BlendMode::destinationIn: return QPainter::CompositionMode_DestinationIn;
    case BlendMode::destinationOut: return QPainter::CompositionMode_DestinationOut;
    case BlendMode::clear: return QPainter::CompositionMode_Clear;
    case BlendMode::copy: return QPainter::CompositionMode_Source;
    case BlendMode::xorMode: return QPainter::CompositionMode_Xor;
    case BlendMode::plusLighter: return QPainter::CompositionMode_Plus;
    }
    return QPainter::CompositionMode_SourceOver;
}

// Qt keeps the fill rule in the path, while here it belongs to each call, so the rule goes on a
// copy.
QPainterPath withRule(const Path& p, FillRule rule) {
    QPainterPath q = p.qPath();
    q.setFillRule(rule == FillRule::evenOdd ? Qt::OddEvenFill : Qt::WindingFill);
    return q;
}

QRectF qRect(Rect r) { return QRectF(r.minX(), r.minY(), r.width(), r.height()); }
} // namespace

GraphicsContext::GraphicsContext(QImage& image, bool flipped, double scale) : flipped_(flipped) {
    // The caller's image itself is replaced by the converted one, and the painter then draws into
    // it, so the image must outlive the context.
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    painter_.begin(&image);
    painter_.setRenderHint(QPainter::Antialiasing, true);
    painter_.setRenderHint(QPainter::SmoothPixmapTransform, true);
    if (flipped)
        painter_.setTransform(QTransform(scale, 0, 0, scale, 0, 0));
    else
        painter_.setTransform(QTransform(scale, 0, 0, -scale, 0, image.height()));
    // The first state must exist before applyPen reads from it.
    states_.emplace_back();
    applyPen();
    painter_.setBrush(Qt::NoBrush);
}

GraphicsContext::GraphicsContext(QPaintDevice& device, bool flipped) : flipped_(flipped) {
    painter_.begin(&device);
    painter_.setRenderHint(QPainter::Antialiasing, true);
    painter_.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // A flipped context keeps Qt's own y-down axes and needs no transform.
    if (!flipped) painter_.setTransform(QTransform(1, 0, 0, -1, 0, device.height()));
    states_.emplace_back();
    applyPen();
    painter_.setBrush(Qt::NoBrush);
}

GraphicsContext::~GraphicsContext() {
    // Keeps current() from returning a destroyed context.
    if (tCurrentContext == this) tCurrentContext = nullptr;
    painter_.end();
}

void GraphicsContext::saveGState() {
    painter_.save();
    states_.push_back(states_.back());
}

void GraphicsContext::restoreGState() {
    // The first state stays on the stack, so there is one to read at all times, and the painter is
    // restored only for a matching save.
    if (states_.size() <= 1) return; // unbalanced restore: ignored, as the drawing system does
    painter_.restore();
    states_.pop_back();
}

// Passing true combines t with the present transform, with t applied first, so each call works in
// the user space left by the ones before.
void GraphicsContext::concatCTM(const AffineTransform& t) { painter_.setWorldTransform(t.toQTransform(), true); }
void GraphicsContext::translateCTM(double x, double y) { concatCTM(AffineTransform::makeTranslation(x, y)); }
void GraphicsContext::scaleCTM(double sx, double sy) { concatCTM(AffineTransform::makeScale(sx, sy)); }
void GraphicsContext::rotateCTM(double r) { concatCTM(AffineTransform::makeRotation(r)); }

AffineTransform GraphicsContext::userSpaceToDeviceSpace() const {
    const QTransform t = painter_.worldTransform();
    return {t.m11(), t.m12(), t.m21(), t.m22(), t.dx(), t.dy()};
}

// Rebuilds the whole pen from the state, so each stroke setter calls it after its change;
// strokePath then uses the painter's pen. A line width of 0 gives Qt's cosmetic pen, one device
// pixel wide at any scale.
void GraphicsContext::applyPen() {
    QPen pen(state().stroke.toQColor());
    pen.setWidthF(state().lineWidth);
    pen.setJoinStyle(state().join == LineJoin::round   ? Qt::RoundJoin
                     : state().join == LineJoin::bevel ? Qt::BevelJoin
                                                       : Qt::MiterJoin);
    pen.setCapStyle(state().cap == LineCap::round    ? Qt::RoundCap
                    : state().cap == LineCap::square ? Qt::SquareCap
                                                     : Qt::FlatCap);
    painter_.setPen(pen);
}

// The fill colour is only stored, because the fill calls pass it to the painter themselves.
void GraphicsContext::setFillColor(const Color& c) { state().fill = c; }
void GraphicsContext::setStrokeColor(const Color& c) {
    state().stroke = c;
    applyPen();
}
void GraphicsContext::setLineWidth(double w) {
    state().lineWidth = w;
    applyPen();
}
void GraphicsContext::setLineJoin(LineJoin j) {
    state().join = j;
    applyPen();
}
void GraphicsContext::setLineCap(LineCap c) {
    state().cap = c;
    applyPen();
}
void GraphicsContext::setAlpha(double a) { painter_.setOpacity(a); }
void GraphicsContext::setBlendMode(BlendMode m) { painter_.setCompositionMode(compositionMode(m)); }
void GraphicsContext::setShouldAntialias(bool on) { painter_.setRenderHint(QPainter::Antialiasing, on); }

void GraphicsContext::clipToPath(const Path& p, FillRule rule) {
    // A clip can only shrink the one in force; a wider area comes back through restoreGState. The
    // first clip has nothing to intersect with and is set directly.
    painter_.setClipPath(withRule(p, rule), painter_.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
}
void GraphicsContext::clipToRect(Rect r) {
    painter_.setClipRect(qRect(r), painter_.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
}
void GraphicsContext::clipToRects(const std::vector<Rect>& rects) {
    Path p;
    for (const Rect& r : rects) p.addRect(r);
    // Winding makes the clip the union of the rects. Even-odd would cut a hole where two of them
    // overlap.
    clipToPath(p, FillRule::winding);
}

void GraphicsContext::fillRect(Rect r) { painter_.fillRect(qRect(r), state().fill.toQColor()); }
void GraphicsContext::fillPath(const Path& p, FillRule rule) {
    painter_.fillPath(withRule(p, rule), state().fill.toQColor());
}
void GraphicsContext::strokePath(const Path& p) { painter_.strokePath(p.qPath(), painter_.pen()); }
void GraphicsContext::strokeRect(Rect r) {
    Path p;
    p.addRect(r);
    strokePath(p);
}
void GraphicsContext::clearRect(Rect r) {
    // The save and restore bring back the caller's blend mode after the clear. The current
    // transform and clip still apply to the cleared area.
    painter_.save();
    painter_.setCompositionMode(QPainter::CompositionMode_Clear);
    painter_.fillRect(qRect(r), Qt::transparent);
    painter_.restore();
}
void GraphicsContext::fillEllipseInRect(Rect r) {
    Path p;
    p.addEllipseInRect(r);
    fillPath(p);
}

void GraphicsContext::drawLinearGradient(const Gradient& g, Point start, Point end, unsigned options) {
    const double vx = end.x - start.x, vy = end.y - start.y;
    const double len = std::hypot(vx, vy);
    // Without colours, or with start and end at the same point, there is no gradient to draw and
    // nothing is painted.
    if (g.colors.empty() || len == 0 || !std::isfinite(len)) return;
    QLinearGradient lg(QPointF(start.x, start.y), QPointF(end.x, end.y));
    for (size_t i = 0; i < g.colors.size(); ++i) {
        // Colours without a location are spread evenly: three of them fall at 0, 0.5 and 1. The
        // max keeps a single colour from dividing by zero.
        const double at = i < g.locations.size() ? g.locations[i] : double(i) / double(std::max<size_t>(1, g.colors.size() - 1));
        lg.setColorAt(std::clamp(at, 0.0, 1.0), g.colors[i].toQColor());
    }
    // Past the ends the first and last colours continue, which is what fills the parts of the band
    // that the options add.
    lg.setSpread(QGradient::PadSpread);
    // The band between the lines through start and end perpendicular to the
    // axis; it extends past either end only when asked.
    const double ux = vx / len, uy = vy / len;   // along the axis
    const double px = -uy, py = ux;              // across it
    // "Far" only needs to reach past the device: huge coordinates make the
    // rasteriser slow.
    const QRectF device = painter_.worldTransform().inverted().mapRect(
        QRectF(0, 0, painter_.device()->width(), painter_.device()->height()));
    // The visible area's diagonal plus the distance from its centre to start reaches across that
    // area even when start lies outside it.
    const double far = std::hypot(device.width(), device.height()) +
                       std::hypot(device.center().x() - start.x, device.center().y() - start.y) + len + 1;
    const double back = (options & kGradientDrawsBeforeStartLocation) ? far : 0.0;
    const double ahead = len + ((options & kGradientDrawsAfterEndLocation) ? far : 0.0);
    auto at = [&](double along, double across) {
        return QPointF(start.x + ux * along + px * across, start.y + uy * along + py * across);
    };
    QPolygonF band;
    // Without options the band runs along the axis from 0 to len, so an axis 50 long paints
    // nothing before 0 or after 50.
    band << at(-back, -far) << at(ahead, -far) << at(ahead, far) << at(-back, far);
    painter_.save();
    // Otherwise drawPolygon would outline the band with the current stroke.
    painter_.setPen(Qt::NoPen);
    painter_.setBrush(lg);
    painter_.drawPolygon(band);
    painter_.restore();
}

void GraphicsContext::drawImage(const QImage& image, Rect r) {
    painter_.save();
    if (painter_.worldTransform().determinant() < 0) {
        // y-up user space: draw the bitmap's first row at the top of r.
        painter_.translate(r.minX(), r.maxY());
        // This second mirroring cancels that of the context, so the image stands upright.
        painter_.scale(1, -1);
        painter_.drawImage(QRectF(0, 0, r.width(), r.height()), image);
    } else {
        painter_.drawImage(qRect(r), image);
    }
    painter_.restore();
}

GraphicsContext* GraphicsContext::current() { return tCurrentContext; }

// Scopes nest: each one remembers the context before it and puts it back, so a handler that
// renders another image gets its own context back. They must end in reverse order.
GraphicsContext::CurrentScope::CurrentScope(GraphicsContext* ctx) : previous_(tCurrentContext) {
    tCurrentContext = ctx;
}
GraphicsContext::CurrentScope::~CurrentScope() { tCurrentContext = previous_; }

// ---- Images drawn by a handler ---------------------------------------------

DrawnImage::DrawnImage(Size size, bool flipped, Handler handler)
    : size_(size), flipped_(flipped), handler_(std::move(handler)) {}

QImage DrawnImage::render(double scale) const {
    // Rounding up keeps a partial pixel at the edge: 10.2 points at scale 2 need 21 pixels.
    // Negative sizes count as 0.
    const int w = std::max(0, int(std::ceil(size_.width * scale)));
    const int h = std::max(0, int(std::ceil(size_.height * scale)));
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // A zero size gives a null image, which drawInRect reports as false. A missing handler with a
    // real size gives a transparent one.
    if (w == 0 || h == 0 || !handler_) return image;
    {
        GraphicsContext ctx(image, flipped_, scale);
        GraphicsContext::CurrentScope scope(&ctx);
        // The handler draws in points, not pixels; the context's base transform applies the scale.
        // The block then ends the scope and the painter before the bitmap is returned.
        handler_(makeRect(0, 0, size_.width, size_.height));
    }
    return image;
}

bool DrawnImage::drawInRect(GraphicsContext& ctx, Rect r) const {
    const AffineTransform device = ctx.userSpaceToDeviceSpace();
    // The length of (a, b) is how many device pixels one unit along x covers, whatever the
    // rotation, so the bitmap is rendered at the density of the target. Below 1 it stays at full
    // size and is shrunk when drawn.
    const double scale = std::max(1.0, std::hypot(device.a, device.b));
    const QImage bitmap = render(scale);
    if (bitmap.isNull()) return false;
    ctx.drawImage(bitmap, r);
    return true;
}

} // namespace orvo::ui
