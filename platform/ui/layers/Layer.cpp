#include "platform/ui/layers/Layer.h"

#include <QFontMetricsF>
#include <QPaintDevice>
#include <QTextOption>

#include <algorithm>
#include <chrono>
#include <cfloat>
#include <cmath>

namespace orvo::ui {

// ---- Animation records ------------------------------------------------------

Animation Animation::basic(std::string keyPath, std::optional<AnimationValue> from, AnimationValue to,
                           double duration) {
    Animation a;
    a.keyPath = std::move(keyPath);
    a.fromValue = std::move(from);
    a.toValue = std::move(to);
    a.duration = duration;
    return a;
}

Animation Animation::keyframe(std::string keyPath, std::vector<AnimationValue> values, std::vector<double> keyTimes,
                              double duration) {
    Animation a;
    a.keyPath = std::move(keyPath);
    a.values = std::move(values);
    a.keyTimes = std::move(keyTimes);
    a.duration = duration;
    return a;
}

Animator& Animator::shared() {
    static Animator animator;
    return animator;
}

double Animator::monotonicSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// ---- Transactions -------------------------------------------------------------

namespace {
Transaction* gInnermost = nullptr;
constexpr double kDefaultAnimationDuration = 0.25;
} // namespace

Transaction::Transaction() : outer_(gInnermost) { gInnermost = this; }
Transaction::~Transaction() { gInnermost = outer_; }
void Transaction::setDisableActions(bool d) { disable_ = d; }
void Transaction::setAnimationDuration(double s) { duration_ = s; }

bool Transaction::disableActions() {
    for (Transaction* t = gInnermost; t; t = t->outer_)
        if (t->disable_) return true;
    return false;
}

double Transaction::animationDuration() {
    for (Transaction* t = gInnermost; t; t = t->outer_)
        if (t->duration_) return *t->duration_;
    return kDefaultAnimationDuration;
}

// ---- Interpolation -------------------------------------------------------------

namespace {
double lerp(double a, double b, double t) { return a + (b - a) * t; }

AnimationValue interpolate(const AnimationValue& a, const AnimationValue& b, double t) {
    if (a.index() != b.index()) return t < 1 ? a : b;
    return std::visit(
        [&](const auto& from) -> AnimationValue {
            using T = std::decay_t<decltype(from)>;
            const T& to = std::get<T>(b);
            if constexpr (std::is_same_v<T, double>) return lerp(from, to, t);
            else if constexpr (std::is_same_v<T, Point>) return Point{lerp(from.x, to.x, t), lerp(from.y, to.y, t)};
            else if constexpr (std::is_same_v<T, Size>)
                return Size{lerp(from.width, to.width, t), lerp(from.height, to.height, t)};
            else if constexpr (std::is_same_v<T, Rect>)
                return makeRect(lerp(from.minX(), to.minX(), t), lerp(from.minY(), to.minY(), t),
                                lerp(from.width(), to.width(), t), lerp(from.height(), to.height(), t));
            else if constexpr (std::is_same_v<T, Color>)
                return Color{lerp(from.red, to.red, t), lerp(from.green, to.green, t), lerp(from.blue, to.blue, t),
                             lerp(from.alpha, to.alpha, t)};
            else
                return AffineTransform{lerp(from.a, to.a, t),   lerp(from.b, to.b, t),   lerp(from.c, to.c, t),
                                       lerp(from.d, to.d, t),   lerp(from.tx, to.tx, t), lerp(from.ty, to.ty, t)};
        },
        a);
}

// Cubic Bézier timing curve through (0,0), (x1,y1), (x2,y2), (1,1).
double bezierTiming(double x1, double y1, double x2, double y2, double x) {
    auto coord = [](double p1, double p2, double s) {
        const double u = 1 - s;
        return 3 * u * u * s * p1 + 3 * u * s * s * p2 + s * s * s;
    };
    double lo = 0, hi = 1, s = x;
    for (int i = 0; i < 60; ++i) { // bisection: monotonic in s for valid control points
        s = (lo + hi) / 2;
        if (coord(x1, x2, s) < x) lo = s;
        else hi = s;
    }
    return coord(y1, y2, s);
}

double applyTiming(TimingFunction f, double x) {
    switch (f) {
    case TimingFunction::linear: return x;
    case TimingFunction::easeIn: return bezierTiming(0.42, 0, 1, 1, x);
    case TimingFunction::easeOut: return bezierTiming(0, 0, 0.58, 1, x);
    case TimingFunction::easeInEaseOut: return bezierTiming(0.42, 0, 0.58, 1, x);
    }
    return x;
}

AnimationValue keyframeValue(const Animation& a, double progress) {
    const std::size_t n = a.values.size();
    if (n == 1) return a.values[0];
    std::vector<double> times = a.keyTimes;
    if (times.size() != n) {
        times.resize(n);
        for (std::size_t i = 0; i < n; ++i) times[i] = double(i) / double(n - 1);
    }
    if (progress <= times.front()) return a.values.front();
    for (std::size_t i = 0; i + 1 < n; ++i) {
        if (progress <= times[i + 1]) {
            const double span = times[i + 1] - times[i];
            const double t = span > 0 ? (progress - times[i]) / span : 1.0;
            return interpolate(a.values[i], a.values[i + 1], t);
        }
    }
    return a.values.back();
}

// Value of `a` at absolute time `now`, or nothing when it is not running;
// `finished` is set once it has run its course.
std::optional<AnimationValue> evaluate(const Animation& a, const AnimationValue& model, double now, bool& finished) {
    finished = false;
    const double local = now - a.beginTime;
    if (local < 0) return std::nullopt;
    const double d = a.duration > 0 ? a.duration : kDefaultAnimationDuration;
    const double cycle = a.autoreverses ? 2 * d : d;
    const bool endless = std::isinf(a.repeatCount) || a.repeatCount >= FLT_MAX;
    const double total = endless ? INFINITY : cycle * std::max(1.0f, a.repeatCount);
    double progress;
    if (local >= total) {
        finished = true;
        if (a.removedOnCompletion) return std::nullopt;
        progress = a.autoreverses ? 0.0 : 1.0;
    } else {
        double within = std::fmod(local, cycle);
        if (a.autoreverses && within > d) within = cycle - within;
        progress = within / d;
    }
    progress = applyTiming(a.timing, std::clamp(progress, 0.0, 1.0));
    if (a.isKeyframe()) return keyframeValue(a, progress);
    const AnimationValue from = a.fromValue.value_or(model);
    const AnimationValue to = a.toValue.value_or(model);
    return interpolate(from, to, progress);
}
} // namespace

// ---- Layer ----------------------------------------------------------------------

Layer::Layer() = default;

Layer::~Layer() {
    for (auto& sub : sublayers_) sub->superlayer_ = nullptr;
}

void Layer::willChange(const std::string& keyPath) {
    if (!implicitAnimations_ || Transaction::disableActions()) return;
    auto old = presentationValue(keyPath);
    if (!old) return;
    Animation a = Animation::basic(keyPath, old, AnimationValue{}, Transaction::animationDuration());
    a.toValue.reset(); // to the model value, whatever it becomes
    addAnimation(std::move(a), keyPath);
}

void Layer::setBounds(Rect r) {
    if (r == bounds_) return;
    willChange("bounds");
    if (r.size != bounds_.size) needsDisplay_ = needsLayout_ = true;
    bounds_ = r;
}
void Layer::setPosition(Point p) {
    if (p == position_) return;
    willChange("position");
    position_ = p;
}
void Layer::setAnchorPoint(Point p) { anchorPoint_ = p; }
void Layer::setTransform(const AffineTransform& t) {
    if (t == transform_) return;
    willChange("transform");
    transform_ = t;
}

Rect Layer::frame() const {
    const double w = bounds_.width(), h = bounds_.height();
    const Point corners[4] = {{0, 0}, {w, 0}, {0, h}, {w, h}};
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (const Point& c : corners) {
        const Point q = transform_.apply({c.x - anchorPoint_.x * w, c.y - anchorPoint_.y * h});
        minX = std::min(minX, q.x + position_.x);
        maxX = std::max(maxX, q.x + position_.x);
        minY = std::min(minY, q.y + position_.y);
        maxY = std::max(maxY, q.y + position_.y);
    }
    return makeRect(minX, minY, maxX - minX, maxY - minY);
}

void Layer::setFrame(Rect r) {
    setPosition({r.minX() + anchorPoint_.x * r.width(), r.minY() + anchorPoint_.y * r.height()});
    setBounds(makeRect(bounds_.minX(), bounds_.minY(), r.width(), r.height()));
}

void Layer::setZPosition(double z) {
    willChange("zPosition");
    zPosition_ = z;
}
void Layer::setGeometryFlipped(bool f) { geometryFlipped_ = f; }
void Layer::setBackgroundColor(std::optional<Color> c) {
    if (c && backgroundColor_) willChange("backgroundColor");
    backgroundColor_ = c;
}
void Layer::setBorderColor(std::optional<Color> c) { borderColor_ = c; }
void Layer::setBorderWidth(double w) {
    willChange("borderWidth");
    borderWidth_ = w;
}
void Layer::setCornerRadius(double r) {
    willChange("cornerRadius");
    cornerRadius_ = r;
}
void Layer::setOpacity(double o) {
    if (o == opacity_) return;
    willChange("opacity");
    opacity_ = o;
}
void Layer::setHidden(bool h) { hidden_ = h; }
void Layer::setMasksToBounds(bool m) { masksToBounds_ = m; }
void Layer::setMask(LayerPtr m) { mask_ = std::move(m); }
void Layer::setContents(QImage image) { contents_ = std::move(image); }
void Layer::setContentsGravity(ContentsGravity g) { contentsGravity_ = g; }
void Layer::setContentsScale(double s) {
    if (s != contentsScale_) needsDisplay_ = true;
    contentsScale_ = s;
    for (auto& sub : sublayers_) sub->setContentsScale(s);
}
void Layer::setDrawHandler(DrawHandler h) {
    drawHandler_ = std::move(h);
    needsDisplay_ = true;
}
void Layer::setNeedsDisplay() { needsDisplay_ = true; }
void Layer::drawInContext(GraphicsContext& context) {
    if (drawHandler_) drawHandler_(*this, context);
}

void Layer::setLayoutHandler(LayoutHandler h) { layoutHandler_ = std::move(h); }
void Layer::setNeedsLayout() { needsLayout_ = true; }
void Layer::layoutIfNeeded() {
    if (!needsLayout_) return;
    needsLayout_ = false;
    layoutSublayers();
}
void Layer::layoutSublayers() {
    if (layoutHandler_) layoutHandler_(*this);
}

void Layer::addSublayer(const LayerPtr& layer) { insertSublayer(layer, sublayers_.size()); }

void Layer::insertSublayer(const LayerPtr& layer, std::size_t index) {
    if (!layer || layer.get() == this) return;
    LayerPtr keep = layer; // it may be ours already
    keep->removeFromSuperlayer();
    index = std::min(index, sublayers_.size());
    sublayers_.insert(sublayers_.begin() + long(index), keep);
    keep->superlayer_ = this;
    needsLayout_ = true;
}

void Layer::setSublayers(std::vector<LayerPtr> layers) {
    for (auto& sub : sublayers_) sub->superlayer_ = nullptr;
    sublayers_.clear();
    for (auto& l : layers) addSublayer(l);
}

void Layer::removeFromSuperlayer() {
    Layer* parent = superlayer_;
    if (!parent) return;
    auto& siblings = parent->sublayers_;
    for (auto it = siblings.begin(); it != siblings.end(); ++it) {
        if (it->get() == this) {
            superlayer_ = nullptr;
            LayerPtr keep = *it; // stay alive until erased
            siblings.erase(it);
            return;
        }
    }
}

Point Layer::convertPointFromSuperlayer(Point p) const {
    const AffineTransform inv = transform_.inverted();
    Point q = inv.apply({p.x - position_.x, p.y - position_.y});
    q.x += bounds_.minX() + anchorPoint_.x * bounds_.width();
    q.y += bounds_.minY() + anchorPoint_.y * bounds_.height();
    if (geometryFlipped_) q.y = 2 * bounds_.minY() + bounds_.height() - q.y;
    return q;
}

Point Layer::convertPointToSuperlayer(Point p) const {
    if (geometryFlipped_) p.y = 2 * bounds_.minY() + bounds_.height() - p.y;
    const Point q = transform_.apply({p.x - bounds_.minX() - anchorPoint_.x * bounds_.width(),
                                      p.y - bounds_.minY() - anchorPoint_.y * bounds_.height()});
    return {q.x + position_.x, q.y + position_.y};
}

LayerPtr Layer::hitTest(Point p) {
    if (hidden_ || opacity_ <= 0) return nullptr;
    const Point local = convertPointFromSuperlayer(p);
    const bool inside = local.x >= bounds_.minX() && local.x < bounds_.maxX() && local.y >= bounds_.minY() &&
                        local.y < bounds_.maxY();
    if (masksToBounds_ && !inside) return nullptr;
    // Front-most first: higher zPosition, then later in the list.
    std::vector<LayerPtr> order = sublayers_;
    std::stable_sort(order.begin(), order.end(),
                     [](const LayerPtr& a, const LayerPtr& b) { return a->zPosition_ < b->zPosition_; });
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        if (LayerPtr hit = (*it)->hitTest(local)) return hit;
    return inside ? shared_from_this() : nullptr;
}

void Layer::addAnimation(Animation animation, const std::string& key) {
    if (animation.beginTime == 0) animation.beginTime = Animator::shared().currentTime();
    if (!animation.isKeyframe() && !animation.fromValue) animation.fromValue = modelValue(animation.keyPath);
    removeAnimation(key);
    animations_.emplace_back(key, std::move(animation));
}

void Layer::removeAnimation(const std::string& key) {
    std::erase_if(animations_, [&](const auto& entry) { return entry.first == key; });
}
void Layer::removeAllAnimations() { animations_.clear(); }

std::vector<std::string> Layer::animationKeys() const {
    std::vector<std::string> keys;
    for (const auto& [k, a] : animations_) keys.push_back(k);
    return keys;
}

bool Layer::hasAnimationsInTree() const {
    if (!animations_.empty()) return true;
    if (mask_ && mask_->hasAnimationsInTree()) return true;
    for (const auto& sub : sublayers_)
        if (sub->hasAnimationsInTree()) return true;
    return false;
}

const Animation* Layer::animationForKey(const std::string& key) const {
    for (const auto& [k, a] : animations_)
        if (k == key) return &a;
    return nullptr;
}

std::optional<AnimationValue> Layer::modelValue(const std::string& keyPath) const {
    if (keyPath == "opacity") return opacity_;
    if (keyPath == "position") return position_;
    if (keyPath == "position.x") return position_.x;
    if (keyPath == "position.y") return position_.y;
    if (keyPath == "bounds") return bounds_;
    if (keyPath == "bounds.size") return bounds_.size;
    if (keyPath == "transform") return transform_;
    if (keyPath == "transform.scale") return transform_.a;
    if (keyPath == "zPosition") return zPosition_;
    if (keyPath == "cornerRadius") return cornerRadius_;
    if (keyPath == "borderWidth") return borderWidth_;
    if (keyPath == "backgroundColor" && backgroundColor_) return *backgroundColor_;
    return std::nullopt;
}

std::optional<AnimationValue> Layer::presentationValue(const std::string& keyPath) {
    std::optional<AnimationValue> value = modelValue(keyPath);
    if (!value) return value;
    const double now = Animator::shared().currentTime();
    // Sub-key animations ("transform.scale", "position.x") act on their parent.
    const std::string parent = keyPath.substr(0, keyPath.find('.'));
    for (auto it = animations_.begin(); it != animations_.end();) {
        const Animation& a = it->second;
        bool finished = false;
        if (a.keyPath == keyPath) {
            if (auto v = evaluate(a, *value, now, finished)) value = v;
        } else if (a.keyPath.rfind(parent + ".", 0) == 0 && keyPath == parent) {
            const auto sub = modelValue(a.keyPath);
            if (sub) {
                if (auto v = evaluate(a, *sub, now, finished); v && std::holds_alternative<double>(*v)) {
                    const double x = std::get<double>(*v);
                    if (a.keyPath == "transform.scale" && std::holds_alternative<AffineTransform>(*value))
                        value = AffineTransform::makeScale(x, x);
                    else if (a.keyPath == "position.x") std::get<Point>(*value).x = x;
                    else if (a.keyPath == "position.y") std::get<Point>(*value).y = x;
                }
            }
        } else {
            ++it;
            continue;
        }
        if (finished && a.removedOnCompletion) it = animations_.erase(it);
        else ++it;
    }
    return value;
}

// ---- Text and shape layers ---------------------------------------------------------

void TextLayer::setString(std::string s) {
    string_ = std::move(s);
    setNeedsDisplay();
}
void TextLayer::setFont(QFont f) {
    font_ = std::move(f);
    setNeedsDisplay();
}
void TextLayer::setFontSize(double points) {
    font_.setPointSizeF(points);
    setNeedsDisplay();
}
void TextLayer::setForegroundColor(Color c) {
    foreground_ = c;
    setNeedsDisplay();
}
void TextLayer::setAlignmentMode(TextAlignment a) {
    alignment_ = a;
    setNeedsDisplay();
}
void TextLayer::setWrapped(bool w) {
    wrapped_ = w;
    setNeedsDisplay();
}
void TextLayer::setTruncatesTail(bool t) {
    truncatesTail_ = t;
    setNeedsDisplay();
}

void TextLayer::drawInContext(GraphicsContext& context) {
    const Rect b = bounds();
    QPainter& p = context.painter();
    p.save();
    // Text is laid out top-down from the top of the bounds.
    if (p.worldTransform().determinant() < 0) {
        p.translate(b.minX(), b.maxY());
        p.scale(1, -1);
    } else {
        p.translate(b.minX(), b.minY());
    }
    p.setFont(font_);
    p.setPen(foreground_.toQColor());
    int flags = Qt::AlignTop;
    switch (alignment_) {
    case TextAlignment::center: flags |= Qt::AlignHCenter; break;
    case TextAlignment::right: flags |= Qt::AlignRight; break;
    case TextAlignment::justified: flags |= Qt::AlignJustify; break;
    default: flags |= Qt::AlignLeft; break;
    }
    QString text = QString::fromStdString(string_);
    if (wrapped_) flags |= Qt::TextWordWrap;
    else if (truncatesTail_) text = QFontMetricsF(font_).elidedText(text, Qt::ElideRight, b.width());
    p.drawText(QRectF(0, 0, b.width(), b.height()), flags, text);
    p.restore();
}

void ShapeLayer::setPath(Path p) {
    path_ = std::move(p);
    setNeedsDisplay();
}
void ShapeLayer::setFillColor(std::optional<Color> c) {
    fill_ = c;
    setNeedsDisplay();
}
void ShapeLayer::setFillRule(FillRule r) {
    fillRule_ = r;
    setNeedsDisplay();
}
void ShapeLayer::setStrokeColor(std::optional<Color> c) {
    stroke_ = c;
    setNeedsDisplay();
}
void ShapeLayer::setLineWidth(double w) {
    lineWidth_ = w;
    setNeedsDisplay();
}

void ShapeLayer::drawInContext(GraphicsContext& context) {
    if (fill_) {
        context.setFillColor(*fill_);
        context.fillPath(path_, fillRule_);
    }
    if (stroke_ && lineWidth_ > 0) {
        context.setStrokeColor(*stroke_);
        context.setLineWidth(lineWidth_);
        context.strokePath(path_);
    }
}

// ---- Rendering ---------------------------------------------------------------------

namespace {

template <class T> T valueOr(const std::optional<AnimationValue>& v, T fallback) {
    if (v && std::holds_alternative<T>(*v)) return std::get<T>(*v);
    return fallback;
}

Path roundedRectPath(Rect r, double radius) {
    Path p;
    if (radius > 0) p.addRoundedRect(r, radius, radius);
    else p.addRect(r);
    return p;
}

Rect gravityRect(ContentsGravity g, Rect b, const QImage& img, double scale) {
    const double iw = img.width() / scale, ih = img.height() / scale;
    switch (g) {
    case ContentsGravity::resize: return b;
    case ContentsGravity::resizeAspect:
    case ContentsGravity::resizeAspectFill: {
        const double sx = b.width() / iw, sy = b.height() / ih;
        const double s = g == ContentsGravity::resizeAspect ? std::min(sx, sy) : std::max(sx, sy);
        return makeRect(b.minX() + (b.width() - iw * s) / 2, b.minY() + (b.height() - ih * s) / 2, iw * s, ih * s);
    }
    case ContentsGravity::center:
        return makeRect(b.minX() + (b.width() - iw) / 2, b.minY() + (b.height() - ih) / 2, iw, ih);
    case ContentsGravity::bottomLeft: return makeRect(b.minX(), b.minY(), iw, ih);
    case ContentsGravity::topLeft: return makeRect(b.minX(), b.maxY() - ih, iw, ih);
    }
    return b;
}

} // namespace

class LayerPainter {
public:
    static void renderLayer(Layer& layer, GraphicsContext& ctx);
    static void renderContent(Layer& layer, GraphicsContext& ctx, Rect bounds);
};

void LayerPainter::renderContent(Layer& layer, GraphicsContext& ctx, Rect b) {
    const double radius = valueOr<double>(layer.presentationValue("cornerRadius"), layer.cornerRadius());
    if (auto bg = layer.presentationValue("backgroundColor"); bg && std::holds_alternative<Color>(*bg)) {
        ctx.setFillColor(std::get<Color>(*bg));
        ctx.fillPath(roundedRectPath(b, radius));
    }
    ctx.saveGState();
    if (layer.masksToBounds()) ctx.clipToPath(roundedRectPath(b, radius));
    if (!layer.contents().isNull())
        ctx.drawImage(layer.contents(), gravityRect(layer.contentsGravity(), b, layer.contents(), layer.contentsScale()));

    // Own drawing, kept as a bitmap until the next setNeedsDisplay.
    {
        const double scale = layer.contentsScale();
        const int w = int(std::ceil(b.width() * scale)), h = int(std::ceil(b.height() * scale));
        if (w > 0 && h > 0) {
            if (layer.needsDisplay_ || layer.drawnCache_.size() != QSize(w, h)) {
                QImage cache(w, h, QImage::Format_ARGB32_Premultiplied);
                cache.fill(Qt::transparent);
                {
                    GraphicsContext cctx(cache, /*flipped*/ false, scale);
                    cctx.translateCTM(-b.minX(), -b.minY());
                    GraphicsContext::CurrentScope scope(&cctx);
                    layer.drawInContext(cctx);
                }
                layer.drawnCache_ = std::move(cache);
                layer.needsDisplay_ = false;
            }
            ctx.drawImage(layer.drawnCache_, b);
        }
    }

    std::vector<LayerPtr> order = layer.sublayers();
    std::stable_sort(order.begin(), order.end(),
                     [](const LayerPtr& x, const LayerPtr& y) { return x->zPosition() < y->zPosition(); });
    for (const auto& sub : order) renderLayer(*sub, ctx);
    ctx.restoreGState();

    const double bw = valueOr<double>(layer.presentationValue("borderWidth"), layer.borderWidth());
    if (bw > 0 && layer.borderColor()) {
        ctx.saveGState();
        ctx.setStrokeColor(*layer.borderColor());
        ctx.setLineWidth(bw);
        const Rect inset = makeRect(b.minX() + bw / 2, b.minY() + bw / 2, b.width() - bw, b.height() - bw);
        ctx.strokePath(roundedRectPath(inset, std::max(0.0, radius - bw / 2)));
        ctx.restoreGState();
    }
}

void LayerPainter::renderLayer(Layer& layer, GraphicsContext& ctx) {
    layer.layoutIfNeeded();
    const double opacity = valueOr<double>(layer.presentationValue("opacity"), layer.opacity());
    if (layer.isHidden() || opacity <= 0) return;
    const Rect b = valueOr<Rect>(layer.presentationValue("bounds"), layer.bounds());
    const Point pos = valueOr<Point>(layer.presentationValue("position"), layer.position());
    const AffineTransform t = valueOr<AffineTransform>(layer.presentationValue("transform"), layer.transform());
    const Point anchor = layer.anchorPoint();

    ctx.saveGState();
    ctx.translateCTM(pos.x, pos.y);
    ctx.concatCTM(t);
    ctx.translateCTM(-(b.minX() + anchor.x * b.width()), -(b.minY() + anchor.y * b.height()));
    if (layer.isGeometryFlipped()) {
        ctx.translateCTM(0, 2 * b.minY() + b.height());
        ctx.scaleCTM(1, -1);
    }

    if (opacity >= 1 && !layer.mask()) {
        renderContent(layer, ctx, b);
    } else {
        // Composite the layer and its sublayers as a group.
        QPaintDevice* device = ctx.painter().device();
        QImage group(device->width(), device->height(), QImage::Format_ARGB32_Premultiplied);
        group.fill(Qt::transparent);
        {
            GraphicsContext gctx(group, true);
            gctx.painter().setWorldTransform(ctx.painter().worldTransform());
            renderContent(layer, gctx, b);
            if (const LayerPtr mask = layer.mask()) {
                QImage alpha(device->width(), device->height(), QImage::Format_ARGB32_Premultiplied);
                alpha.fill(Qt::transparent);
                {
                    GraphicsContext mctx(alpha, true);
                    mctx.painter().setWorldTransform(ctx.painter().worldTransform());
                    renderLayer(*mask, mctx);
                }
                gctx.painter().resetTransform();
                gctx.painter().setCompositionMode(QPainter::CompositionMode_DestinationIn);
                gctx.painter().drawImage(0, 0, alpha);
            }
        }
        QPainter& p = ctx.painter();
        p.save();
        p.resetTransform();
        p.setOpacity(p.opacity() * opacity);
        p.drawImage(0, 0, group);
        p.restore();
    }
    ctx.restoreGState();
}

void LayerRenderer::render(Layer& root, GraphicsContext& context) { LayerPainter::renderLayer(root, context); }

QImage LayerRenderer::renderToImage(Layer& root, Size size, double scale) {
    QImage image(int(std::ceil(size.width * scale)), int(std::ceil(size.height * scale)),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        GraphicsContext ctx(image, false, scale);
        render(root, ctx);
    }
    return image;
}

} // namespace orvo::ui
