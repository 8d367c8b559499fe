/*
 * Keeps a tree of layers, animates their properties and paints them. Setters store the new model
 * value at once; willChange may add an animation from the value shown until then, and changed()
 * marks cached bitmaps stale and carries the damaged area up to the root's handler. Rendering
 * walks down from the root: each layer reached is laid out, its geometry is read with running
 * animations applied, and it is painted directly, through an offscreen group or from a cached
 * bitmap. Hit testing goes by the model values and keeps its own cache of sublayer areas. Parent
 * links are raw pointers, cleared on detaching and destruction.
 */
#include "platform/ui/layers/Layer.h"

#include "platform/dispatch/DispatchQueue.h"

#include "platform/foundation/UserDefaults.h"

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

// Animation start times and their evaluation both use this clock, in seconds; a beginTime taken
// from another clock would not compare with it.
double Animator::currentTime() const {
    return std::chrono::duration<double>(mainQueue().clock()->now()).count();
}

// ---- Transactions -------------------------------------------------------------

namespace {
// Top of a stack linked through outer_. It is a plain global, so transactions must be created and
// ended on one thread, and the innermost must end first.
Transaction* gInnermost = nullptr;
constexpr double kDefaultAnimationDuration = 0.25;
} // namespace

Transaction::Transaction() : outer_(gInnermost) { gInnermost = this; }
Transaction::~Transaction() { gInnermost = outer_; }
void Transaction::setDisableActions(bool d) { disable_ = d; }
void Transaction::setAnimationDuration(double s) { duration_ = s; }

// One disabling level is enough: an inner transaction can't turn actions back on while an outer
// one has them off.
bool Transaction::disableActions() {
    for (Transaction* t = gInnermost; t; t = t->outer_)
        if (t->disable_) return true;
    return false;
}

// The innermost transaction that sets a duration wins. With 1.0 set outside, an inner one without
// a duration gives 1.0 and an inner one with 0.1 gives 0.1.
double Transaction::animationDuration() {
    for (Transaction* t = gInnermost; t; t = t->outer_)
        if (t->duration_) return *t->duration_;
    return kDefaultAnimationDuration;
}

// ---- Interpolation -------------------------------------------------------------

namespace {
double lerp(double a, double b, double t) { return a + (b - a) * t; }

AnimationValue interpolate(const AnimationValue& a, const AnimationValue& b, double t) {
    // Values of different kinds can't be mixed, so the first holds until t reaches 1 and then the
    // second takes over. Past this check std::get can't throw.
    if (a.index() != b.index()) return t < 1 ? a : b;
    // Colours and transforms are mixed component by component. A transform going from the identity
    // to a half turn therefore passes through a matrix of zeros midway, which renderLayer treats
    // as showing nothing.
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

// Finds the pair of key times around `progress` and interpolates between their values. Before the
// first time the first value holds, and after the last time the last one does. With values 0.4,
// 1.4, 1.0 at 0.2, 0.5, 0.8, a progress of 0.35 is halfway through the first span and gives 0.9.
AnimationValue keyframeValue(const Animation& a, double progress) {
    const std::size_t n = a.values.size();
    if (n == 1) return a.values[0];
    std::vector<double> times = a.keyTimes;
    // Key times that don't match the values in number are replaced by an even spread: three values
    // get 0, 0.5 and 1. The single value was handled above, so n - 1 is not zero.
    if (times.size() != n) {
        times.resize(n);
        for (std::size_t i = 0; i < n; ++i) times[i] = double(i) / double(n - 1);
    }
    if (progress <= times.front()) return a.values.front();
    for (std::size_t i = 0; i + 1 < n; ++i) {
        if (progress <= times[i + 1]) {
            const double span = times[i + 1] - times[i];
            // Two equal key times make a jump: the later value applies at once and nothing is
            // divided by zero.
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
    // An animation that has not begun yet leaves the model value showing and is not finished, so
    // it stays in the list.
    if (local < 0) return std::nullopt;
    // A duration of zero or less stands for the default of 0.25 seconds; addBounceAnimations
    // relies on this.
    const double d = a.duration > 0 ? a.duration : kDefaultAnimationDuration;
    const double cycle = a.autoreverses ? 2 * d : d;
    const bool endless = std::isinf(a.repeatCount) || a.repeatCount >= FLT_MAX;
    // A repeat count below 1 still plays one cycle. With d = 0.25 and a count of 3 the total is
    // 0.75 seconds, or 1.5 when each cycle also runs back.
    const double total = endless ? INFINITY : cycle * std::max(1.0f, a.repeatCount);
    double progress;
    if (local >= total) {
        finished = true;
        if (a.removedOnCompletion) return std::nullopt;
        // An animation kept after its end holds its last state: the start value if it ran back,
        // else the end value.
        progress = a.autoreverses ? 0.0 : 1.0;
    } else {
        double within = std::fmod(local, cycle);
        // The second half of a reversing cycle is mirrored: with d = 0.25, 0.4 seconds into the
        // 0.5 second cycle becomes 0.1, a progress of 0.4 on the way back.
        if (a.autoreverses && within > d) within = cycle - within;
        progress = within / d;
    }
    progress = applyTiming(a.timing, std::clamp(progress, 0.0, 1.0));
    if (a.isKeyframe()) return keyframeValue(a, progress);
    // A missing end takes the model value as it is now, so an implicit animation heads for
    // whatever the property has since been set to.
    const AnimationValue from = a.fromValue.value_or(model);
    const AnimationValue to = a.toValue.value_or(model);
    return interpolate(from, to, progress);
}
} // namespace

// ---- Layer ----------------------------------------------------------------------

Layer::Layer() = default;

// Sublayers and the mask may live on through other owners, so their raw links back here are
// cleared. The mask's link is left alone when it has since been given to another layer.
Layer::~Layer() {
    for (auto& sub : sublayers_) sub->superlayer_ = nullptr;
    if (mask_ && mask_->maskOwner_ == this) mask_->maskOwner_ = nullptr;
}

// Must run before the setter stores its new value. The start is the value on screen, so a change
// in mid-flight continues from there: if opacity is at 0.5 on its way to 0 and is set to 1, it
// goes from 0.5 to 1. The key path also serves as the key, so the new animation replaces the
// previous implicit one.
void Layer::willChange(const std::string& keyPath) {
    if (!implicitAnimations_ || Transaction::disableActions()) return;
    auto old = presentationValue(keyPath);
    if (!old) return;
    Animation a = Animation::basic(keyPath, old, AnimationValue{}, Transaction::animationDuration());
    a.toValue.reset(); // to the model value, whatever it becomes
    addAnimation(std::move(a), keyPath);
}

// `content` says that the layer's own pixels changed. Moving, transforming or fading the layer
// passes false, because its rasterised bitmap is kept in its own coordinates without opacity and
// stays usable. Bitmaps of the layers above are stale either way. The area is carried up through
// superlayers, or from a mask to the layer it masks, and reaches the damage handler of the topmost
// layer in the coordinates outside that layer.
void Layer::changed(bool content) {
    if (content) rasterValid_ = false;
    // Comes before the damage walk and does not depend on visibility, because hiding or fading a
    // layer also changes where it can be hit.
    if (superlayer_) superlayer_->sublayerHitAreaChanged(this);
    Rect r = visualExtent();
    bool shown = true;
    for (Layer* l = this;;) {
        // Every rasterised bitmap above holds this layer: stale whether or
        // not anything shows now.
        if (l != this) l->rasterValid_ = false;
        if (l->hidden_) shown = false;
        Layer* parent = l->superlayer_ ? l->superlayer_ : l->maskOwner_;
        if (shown) r = l->transformToSuperlayer().applyToRect(r);
        if (!parent) {
            if (shown && !isEmptyRect(r) && l->damageHandler_) l->damageHandler_(r);
            return;
        }
        l = parent;
        if (shown && l->masksToBounds_) {
            // The rectangle is in this parent's coordinates now, so it can be cut to the parent's
            // bounds. Once nothing is left the walk still goes on, to mark the bitmaps further up.
            r = rectIntersection(r, l->bounds_);
            if (isEmptyRect(r)) shown = false;
        }
    }
}

// Geometry: the extent is stale where the layer was and where it goes.
void Layer::setBounds(Rect r) {
    if (r == bounds_) return;
    willChange("bounds");
    // Reported with the old bounds and again below with the new ones: growing from 100 to 150 wide
    // damages both areas, and shrinking back still repaints the strip left behind.
    changed(true);
    if (r.size != bounds_.size) needsDisplay_ = needsLayout_ = true;
    bounds_ = r;
    changed(true);
}
void Layer::setPosition(Point p) {
    if (p == position_) return;
    willChange("position");
    changed(false);
    position_ = p;
    changed(false);
}
void Layer::setAnchorPoint(Point p) {
    if (p == anchorPoint_) return;
    changed(false);
    anchorPoint_ = p;
    changed(false);
}
void Layer::setTransform(const AffineTransform& t) {
    if (t == transform_) return;
    willChange("transform");
    changed(false);
    transform_ = t;
    transformIsIdentity_ = t.isIdentity();
    changed(false);
}

// The smallest upright rectangle around the transformed bounds, worked out from model values and
// not from running animations.
Rect Layer::frame() const { return transformToSuperlayer().applyToRect(bounds_); }

// Turns the frame into a position and a size, keeping the bounds' origin. A frame at (10, 20) of
// 100 by 50 with the anchor at (0.5, 0.5) gives the position (60, 45).
void Layer::setFrame(Rect r) {
    setPosition({r.minX() + anchorPoint_.x * r.width(), r.minY() + anchorPoint_.y * r.height()});
    setBounds(makeRect(bounds_.minX(), bounds_.minY(), r.width(), r.height()));
}

void Layer::setZPosition(double z) {
    if (z == zPosition_) return;
    willChange("zPosition");
    zPosition_ = z;
    // The parent caches whether its list is in z order, and hit testing would take the wrong path
    // if that were kept.
    if (superlayer_) superlayer_->sublayersInZOrder_.reset();
    changed(false);
}
void Layer::setGeometryFlipped(bool f) {
    if (f == geometryFlipped_) return;
    geometryFlipped_ = f;
    changed(false);
}
void Layer::setBackgroundColor(std::optional<Color> c) {
    if (c == backgroundColor_) return;
    // Animates between two colours but not to or from none, as there is no colour to interpolate
    // with.
    if (c && backgroundColor_) willChange("backgroundColor");
    backgroundColor_ = c;
    changed(true);
}
void Layer::setBorderColor(std::optional<Color> c) {
    if (c == borderColor_) return;
    borderColor_ = c;
    changed(true);
}
void Layer::setBorderWidth(double w) {
    if (w == borderWidth_) return;
    willChange("borderWidth");
    borderWidth_ = w;
    changed(true);
}
void Layer::setCornerRadius(double r) {
    if (r == cornerRadius_) return;
    willChange("cornerRadius");
    cornerRadius_ = r;
    changed(true);
}
void Layer::setOpacity(double o) {
    if (o == opacity_) return;
    willChange("opacity");
    opacity_ = o;
    changed(false);
}
void Layer::setHidden(bool h) {
    if (h == hidden_) return;
    // A hidden layer reports no damage, so one of these two calls is silent: the first when
    // showing, the second when hiding.
    changed(false); // reported while shown, before hiding or after showing
    hidden_ = h;
    changed(false);
}
void Layer::setMasksToBounds(bool m) {
    if (m == masksToBounds_) return;
    // Clipping changes how far the layer reaches, so the extent is reported both with and without
    // it.
    changed(true);
    masksToBounds_ = m;
    changed(true);
}
void Layer::setMask(LayerPtr m) {
    if (m == mask_) return;
    // The old mask's link is cleared only if it still points here; the mask may have been given to
    // another layer meanwhile.
    if (mask_ && mask_->maskOwner_ == this) mask_->maskOwner_ = nullptr;
    mask_ = std::move(m);
    if (mask_) mask_->maskOwner_ = this;
    changed(true);
}
void Layer::setContents(QImage image) {
    contents_ = std::move(image);
    changed(true);
}
void Layer::setContentsGravity(ContentsGravity g) {
    if (g == contentsGravity_) return;
    contentsGravity_ = g;
    changed(true);
}
void Layer::setContentsScale(double s) {
    if (s != contentsScale_) {
        needsDisplay_ = true;
        changed(true);
    }
    contentsScale_ = s;
    // Passed down even when this layer's scale is unchanged, since a sublayer added later may
    // still have another one; insertSublayer does not copy the scale.
    for (auto& sub : sublayers_) sub->setContentsScale(s);
}
void Layer::setShouldRasterize(bool r) {
    if (r == shouldRasterize_) return;
    shouldRasterize_ = r;
    rasterCache_ = QImage();
    changed(true);
}
void Layer::setRasterizationScale(double s) {
    // Written as !(s > 0) so that NaN is turned away along with zero and negative scales.
    if (s == rasterizationScale_ || !(s > 0)) return;
    rasterizationScale_ = s;
    changed(true);
}
void Layer::setDrawHandler(DrawHandler h) {
    drawHandler_ = std::move(h);
    setNeedsDisplay();
}
void Layer::setNeedsDisplay() {
    needsDisplay_ = true;
    changed(true);
}
// Called by ownDrawing with a y-up context over a bitmap that covers just the bounds, in the
// layer's own coordinates. Whatever is drawn outside the bounds is lost.
void Layer::drawInContext(GraphicsContext& context) {
    if (drawHandler_) drawHandler_(*this, context);
}

void Layer::setLayoutHandler(LayoutHandler h) { layoutHandler_ = std::move(h); }
void Layer::setNeedsLayout() { needsLayout_ = true; }
void Layer::layoutIfNeeded() {
    if (!needsLayout_) return;
    // Cleared before the handler runs, so a handler that resizes the layer or adds sublayers
    // leaves a new request standing and does not recurse.
    needsLayout_ = false;
    layoutSublayers();
}
void Layer::layoutSublayers() {
    if (layoutHandler_) layoutHandler_(*this);
}

void Layer::addSublayer(const LayerPtr& layer) { insertSublayer(layer, sublayers_.size()); }

// Moves the layer here from wherever it was. `index` counts in the list after that removal: moving
// A to 2 in A, B, C gives B, C, A. An index past the end appends; a null layer or the layer itself
// is ignored.
void Layer::insertSublayer(const LayerPtr& layer, std::size_t index) {
    if (!layer || layer.get() == this) return;
    // `layer` may refer to an element of the list that the removal erases, so a copy of the
    // pointer is held from here on.
    LayerPtr keep = layer; // it may be ours already
    keep->removeFromSuperlayer();
    index = std::min(index, sublayers_.size());
    sublayers_.insert(sublayers_.begin() + long(index), keep);
    keep->superlayer_ = this;
    needsLayout_ = true;
    sublayersInZOrder_.reset();
    forgetSublayerHitAreas();
    // Gaining its first sublayer can turn this layer's hit area from its frame into an unlimited
    // one, so the parent must work it out again.
    if (superlayer_) superlayer_->sublayerHitAreaChanged(this); // it may now be hit beyond its bounds
    keep->changed(false);
}

void Layer::setSublayers(std::vector<LayerPtr> layers) {
    for (auto& sub : sublayers_) {
        // Damage is reported while the sublayer is still attached, as the walk to the root needs
        // its parent link.
        sub->changed(false);
        sub->superlayer_ = nullptr;
    }
    sublayers_.clear();
    // Must follow the changed() calls above, which may have put raw pointers to the old sublayers
    // on the stale list.
    forgetSublayerHitAreas();
    for (auto& l : layers) addSublayer(l);
}

// Does nothing without a parent. The cached z order can stay: a sorted list is still sorted with
// one entry less, and for an unsorted one hit testing sorts a copy.
void Layer::removeFromSuperlayer() {
    Layer* parent = superlayer_;
    if (!parent) return;
    auto& siblings = parent->sublayers_;
    for (auto it = siblings.begin(); it != siblings.end(); ++it) {
        if (it->get() == this) {
            changed(false);
            superlayer_ = nullptr;
            LayerPtr keep = *it; // stay alive until erased
            siblings.erase(it);
            // Drops the pointer to this layer that changed() may just have put on the parent's
            // stale list, before the layer can be destroyed.
            parent->forgetSublayerHitAreas();
            return;
        }
    }
}

// Places the anchor point at position_. Bounds of 100 by 50 at the origin with the anchor at (0.5,
// 0.5) and position (200, 100) shift by (150, 75). A transform turns or scales about the anchor.
// LayerPainter::geometry repeats this formula with animated values, so the two must change
// together.
AffineTransform Layer::transformToSuperlayer() const {
    const double ox = bounds_.minX() + anchorPoint_.x * bounds_.width();
    const double oy = bounds_.minY() + anchorPoint_.y * bounds_.height();
    AffineTransform m = transformIsIdentity_
                            ? AffineTransform::makeTranslation(position_.x - ox, position_.y - oy)
                            : transform_.concatenating(AffineTransform::makeTranslation(position_.x, position_.y))
                                  .translatedBy(-ox, -oy);
    // Mirrors y within the bounds before the rest applies: with bounds from 0 to 50, y = 10
    // becomes 40.
    if (geometryFlipped_) m = m.translatedBy(0, 2 * bounds_.minY() + bounds_.height()).scaledBy(1, -1);
    return m;
}

// Undoes transformToSuperlayer step by step in reverse order, so the flip comes last. Without a
// transform it needs no matrix at all, which keeps hit testing cheap.
Point Layer::convertPointFromSuperlayer(Point p) const {
    Point q;
    if (transformIsIdentity_) {
        q = {p.x - position_.x, p.y - position_.y};
    } else {
        q = transform_.inverted().apply({p.x - position_.x, p.y - position_.y});
    }
    q.x += bounds_.minX() + anchorPoint_.x * bounds_.width();
    q.y += bounds_.minY() + anchorPoint_.y * bounds_.height();
    if (geometryFlipped_) q.y = 2 * bounds_.minY() + bounds_.height() - q.y;
    return q;
}

Point Layer::convertPointToSuperlayer(Point p) const { return transformToSuperlayer().apply(p); }

// The area in the layer's own coordinates that it and its visible sublayers can cover. It goes by
// model values; presentedExtent is the counterpart that follows animations.
Rect Layer::visualExtent() const {
    Rect r = bounds_;
    if (masksToBounds_) return r;
    for (const auto& sub : sublayers_)
        if (!sub->hidden_) r = rectUnion(r, sub->transformToSuperlayer().applyToRect(sub->visualExtent()));
    return r;
}

bool Layer::sublayersInZOrder() {
    // Computed on demand and kept until a sublayer is inserted or changes its z position. Equal z
    // positions count as sorted.
    if (!sublayersInZOrder_)
        sublayersInZOrder_ = std::is_sorted(sublayers_.begin(), sublayers_.end(), [](const LayerPtr& a, const LayerPtr& b) {
            return a->zPosition_ < b->zPosition_;
        });
    return *sublayersInZOrder_;
}

namespace {
// A coarse area, in the parent's coordinates, that hitTestLayer uses to pass over sublayers. It
// may be too large but must not be too small, or clicks would miss the layer.
Rect hitAreaOf(const Layer& sub) {
    if (sub.isHidden() || sub.opacity() <= 0) return makeRect(0, 0, -1, -1); // never
    if (sub.sublayers().empty() || sub.masksToBounds()) return sub.frame();
    // A quarter of the largest double keeps the far edge finite: -DBL_MAX / 4 + DBL_MAX / 2 is
    // DBL_MAX / 4.
    return makeRect(-DBL_MAX / 4, -DBL_MAX / 4, DBL_MAX / 2, DBL_MAX / 2); // its sublayers may reach anywhere
}
} // namespace

void Layer::forgetSublayerHitAreas() {
    sublayerHitAreasValid_ = false;
    staleHitAreas_.clear();
}

void Layer::sublayerHitAreaChanged(Layer* sublayer) {
    // While the whole cache is invalid there is nothing to note, as the next query rebuilds it
    // from scratch.
    if (!sublayerHitAreasValid_) return;
    if (std::find(staleHitAreas_.begin(), staleHitAreas_.end(), sublayer) != staleHitAreas_.end()) return;
    if (staleHitAreas_.size() >= 16) forgetSublayerHitAreas(); // many moved: cheaper to redo them all
    else staleHitAreas_.push_back(sublayer);
}

// Entry i belongs to sublayers_[i], so a change to the list must go through
// forgetSublayerHitAreas. Otherwise only the sublayers noted as stale are recomputed.
const std::vector<Rect>& Layer::sublayerHitAreas() {
    if (!sublayerHitAreasValid_) {
        sublayerHitAreas_.clear();
        sublayerHitAreas_.reserve(sublayers_.size());
        for (const auto& sub : sublayers_) sublayerHitAreas_.push_back(hitAreaOf(*sub));
        sublayerHitAreasValid_ = true;
    }
    for (Layer* stale : staleHitAreas_)
        for (std::size_t i = 0; i < sublayers_.size(); ++i)
            if (sublayers_[i].get() == stale) {
                sublayerHitAreas_[i] = hitAreaOf(*stale);
                break;
            }
    staleHitAreas_.clear();
    return sublayerHitAreas_;
}

// Takes the point in the superlayer's coordinates. The layer found must be owned by a shared
// pointer for shared_from_this to work.
LayerPtr Layer::hitTest(Point p) {
    Layer* hit = hitTestLayer(p);
    return hit ? hit->shared_from_this() : nullptr;
}

Layer* Layer::hitTestLayer(Point p) {
    if (hidden_ || opacity_ <= 0) return nullptr;
    const Point local = convertPointFromSuperlayer(p);
    // The far edges are excluded, so a point on the border between two adjoining layers belongs to
    // one of them.
    const bool inside = local.x >= bounds_.minX() && local.x < bounds_.maxX() && local.y >= bounds_.minY() &&
                        local.y < bounds_.maxY();
    // Without clipping the search goes on, since a sublayer may reach outside these bounds.
    if (masksToBounds_ && !inside) return nullptr;
    // Front-most first: higher zPosition, then later in the list.
    if (sublayersInZOrder()) {
        const std::vector<Rect>& areas = sublayerHitAreas();
        for (std::size_t i = sublayers_.size(); i-- > 0;) {
            const Rect& a = areas[i];
            // Points on the far edge still pass here; the sublayer's own test decides exactly.
            if (local.x < a.minX() || local.x > a.maxX() || local.y < a.minY() || local.y > a.maxY()) continue;
            if (Layer* hit = sublayers_[i]->hitTestLayer(local)) return hit;
        }
    } else {
        // Sorts a copy and leaves the list alone. The sort is stable, so of two sublayers with
        // equal z the later one in the list stays in front.
        std::vector<Layer*> order;
        order.reserve(sublayers_.size());
        for (const auto& sub : sublayers_) order.push_back(sub.get());
        std::stable_sort(order.begin(), order.end(), [](Layer* a, Layer* b) { return a->zPosition_ < b->zPosition_; });
        for (auto it = order.rbegin(); it != order.rend(); ++it)
            if (Layer* hit = (*it)->hitTestLayer(local)) return hit;
    }
    return inside ? this : nullptr;
}

void Layer::addAnimation(Animation animation, const std::string& key) {
    // Zero means "start now", so the animation is stamped with the current time on being added.
    if (animation.beginTime == 0) animation.beginTime = Animator::shared().currentTime();
    // The start is fixed here, so a later change of the model value does not shift it. Keyframes
    // carry their own values.
    if (!animation.isKeyframe() && !animation.fromValue) animation.fromValue = modelValue(animation.keyPath);
    // An animation under the same key is replaced, and the new one goes to the end, where it
    // applies after the others.
    removeAnimation(key);
    animations_.emplace_back(key, std::move(animation));
    changed(true);
}

void Layer::removeAnimation(const std::string& key) {
    if (std::erase_if(animations_, [&](const auto& entry) { return entry.first == key; })) changed(true);
}
void Layer::removeAllAnimations() {
    if (animations_.empty()) return;
    animations_.clear();
    changed(true);
}

std::vector<std::string> Layer::animationKeys() const {
    std::vector<std::string> keys;
    for (const auto& [k, a] : animations_) keys.push_back(k);
    return keys;
}

// Looks through sublayers and masks at any depth. A finished animation still counts until
// presentationValue next reads its property and drops it.
bool Layer::hasAnimationsInTree() const {
    if (!animations_.empty()) return true;
    if (mask_ && mask_->hasAnimationsInTree()) return true;
    for (const auto& sub : sublayers_)
        if (sub->hasAnimationsInTree()) return true;
    return false;
}

// Points into the layer's list, so the result holds until an animation is added, removed or
// dropped on finishing, which rendering can cause too.
const Animation* Layer::animationForKey(const std::string& key) const {
    for (const auto& [k, a] : animations_)
        if (k == key) return &a;
    return nullptr;
}

// The key paths listed here are the ones that can animate. An unknown path, or a background colour
// that is not set, gives nothing, and then willChange and presentationValue do nothing either.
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

// Starts from the model value and applies the layer's animations in the order they were added, so
// a later one overrides an earlier one. Finished animations that ask for removal are erased on the
// way, so reading a value can change the list.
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

// Returns true when the animations were added. The scale holds 0.4 up to a progress of 0.2,
// overshoots to 1.4 at 0.5 and settles at 1.0 from 0.8 on. Meanwhile the z position falls from 50
// above its own back to it: a layer at 3 starts at 53, in front of siblings with a lower z. A
// duration of 0 selects the default one.
bool addBounceAnimations(Layer& layer, const UserDefaults& defaults) {
    if (Transaction::disableActions() || defaults.boolForKey(kDisableBounceAnimationsKey)) return false;
    Animation scale = Animation::keyframe("transform.scale", {0.4, 1.4, 1.0}, {0.2, 0.5, 0.8}, 0);
    const double z = layer.zPosition();
    Animation lift = Animation::basic("zPosition", z + 50.0, z, 0);
    lift.removedOnCompletion = true;
    if (defaults.boolForKey(kDisableBounceAnimationsKey)) return false;
    layer.addAnimation(std::move(scale), "scaleBounce");
    layer.addAnimation(std::move(lift), "zBounce");
    return true;
}

// ---- Text and shape layers ---------------------------------------------------------

void TextLayer::setString(std::string s) {
    string_ = std::move(s);
    setNeedsDisplay();
}
void TextLayer::setAttributedString(std::optional<AttributedText> text) {
    if (text == attributed_) return;
    attributed_ = std::move(text);
    setNeedsDisplay();
}
void TextLayer::setFont(QFont f) {
    font_ = std::move(f);
    setNeedsDisplay();
}
// The ui:: prefix is needed: inside the class the plain name finds this method and not the free
// function.
double TextLayer::fontSize() const { return ui::fontSize(font_); }

void TextLayer::setFontSize(double points) {
    ui::setFontSize(font_, points);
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

// Attributed text places itself and is neither wrapped nor truncated here; the plain string is
// laid out by Qt in a y-down box.
void TextLayer::drawInContext(GraphicsContext& context) {
    const Rect b = bounds();
    if (attributed_) {
        const Size size = attributed_->size();
        double x = b.minX();
        // Centring text 60 wide in bounds 100 wide moves it by 20. Justified text starts at the
        // left like left-aligned text.
        if (alignment_ == TextAlignment::center) x += (b.width() - size.width) / 2;
        else if (alignment_ == TextAlignment::right) x += b.width() - size.width;
        // The layer draws y-up: the line box's bottom-left, its top at the top.
        attributed_->drawAtPoint(context, {x, b.maxY() - size.height}, foreground_);
        return;
    }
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
    // Wrapping takes precedence: a wrapped layer is not shortened even when truncation is on.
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

// The fill comes first, so the inner half of the stroke lies on top of it. A line width of zero
// draws no stroke.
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

// Falls back when there is no value and also when it is of another kind, as an animation may carry
// a value that doesn't suit its property.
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

// Takes the image's size in points, that is its pixels over `scale`. The caller has already ruled
// out a null image, so the divisions by its size are sound.
Rect gravityRect(ContentsGravity g, Rect b, const QImage& img, double scale) {
    const double iw = img.width() / scale, ih = img.height() / scale;
    switch (g) {
    case ContentsGravity::resize: return b;
    case ContentsGravity::resizeAspect:
    case ContentsGravity::resizeAspectFill: {
        const double sx = b.width() / iw, sy = b.height() / ih;
        // A 200 by 100 image in bounds of 100 by 100 has ratios 0.5 and 1. Fitting takes 0.5 and
        // gives 100 by 50, centred with y = 25; filling takes 1 and gives 200 by 100 from x = -50,
        // which spills over the bounds unless the layer clips.
        const double s = g == ContentsGravity::resizeAspect ? std::min(sx, sy) : std::max(sx, sy);
        return makeRect(b.minX() + (b.width() - iw * s) / 2, b.minY() + (b.height() - ih * s) / 2, iw * s, ih * s);
    }
    case ContentsGravity::center:
        return makeRect(b.minX() + (b.width() - iw) / 2, b.minY() + (b.height() - ih) / 2, iw, ih);
    case ContentsGravity::bottomLeft: return makeRect(b.minX(), b.minY(), iw, ih);
    // The y axis points up, so the top edge is maxY and the image hangs down from it.
    case ContentsGravity::topLeft: return makeRect(b.minX(), b.maxY() - ih, iw, ih);
    }
    return b;
}

} // namespace

// What the renderer reads of a layer: presentation values while the layer
// animates, the model values (read directly, the common case) otherwise.
struct LayerGeometry {
    double opacity;
    Rect bounds;
    AffineTransform toSuperlayer;
    double cornerRadius;
    double borderWidth;
    std::optional<Color> background;
};

// Does the painting behind LayerRenderer. render fixes the dirty area, renderLayer chooses how a
// layer is composited, and paintBody calls renderLayer again for the sublayers.
class LayerPainter {
public:
    static LayerRenderStats render(Layer& root, GraphicsContext& ctx, Rect dirty);

private:
    // `dirty`: the part to repaint in the superlayer's coordinates (null =
    // everything); `deviceClip`: the same part in the device's pixels.
    static void renderLayer(Layer& layer, GraphicsContext& ctx, const Rect* dirty, const QRect& deviceClip,
                            LayerRenderStats& stats);
    // The layer's background, bitmap, own drawing, sublayers and border, in
    // the layer's coordinates (the context's CTM already maps them).
    static void paintBody(Layer& layer, const LayerGeometry& g, GraphicsContext& ctx, const Rect* dirty,
                          const QRect& deviceClip, LayerRenderStats& stats);
    // Paints the body (and mask) into an offscreen bitmap over the extent
    // and composites it at `opacity`.
    static void paintGroup(Layer& layer, const LayerGeometry& g, GraphicsContext& ctx, double opacity,
                           const Rect* dirty, const QRect& deviceClip, LayerRenderStats& stats);
    static void paintRasterized(Layer& layer, const LayerGeometry& g, GraphicsContext& ctx, double opacity,
                                LayerRenderStats& stats);
    static LayerGeometry geometry(Layer& layer);
    static Rect presentedExtent(Layer& layer, const LayerGeometry& g);
    // The bitmap of the layer's own drawing, redrawn when marked; null when
    // the drawing leaves it transparent.
    static const QImage* ownDrawing(Layer& layer, Rect bounds);
    static double presentedZ(Layer& layer);
};

// With animations present each property is read through presentationValue, which may drop finished
// animations. The matrix must then be rebuilt from the animated position, transform and bounds, in
// the same way as transformToSuperlayer builds it.
LayerGeometry LayerPainter::geometry(Layer& l) {
    if (l.animations_.empty())
        return {l.opacity_, l.bounds_, l.transformToSuperlayer(), l.cornerRadius_, l.borderWidth_, l.backgroundColor_};
    LayerGeometry g;
    g.opacity = valueOr<double>(l.presentationValue("opacity"), l.opacity_);
    g.bounds = valueOr<Rect>(l.presentationValue("bounds"), l.bounds_);
    const Point pos = valueOr<Point>(l.presentationValue("position"), l.position_);
    const AffineTransform t = valueOr<AffineTransform>(l.presentationValue("transform"), l.transform_);
    const Rect b = g.bounds;
    g.toSuperlayer = t.concatenating(AffineTransform::makeTranslation(pos.x, pos.y))
                         .translatedBy(-(b.minX() + l.anchorPoint_.x * b.width()),
                                       -(b.minY() + l.anchorPoint_.y * b.height()));
    if (l.geometryFlipped_) g.toSuperlayer = g.toSuperlayer.translatedBy(0, 2 * b.minY() + b.height()).scaledBy(1, -1);
    g.cornerRadius = valueOr<double>(l.presentationValue("cornerRadius"), l.cornerRadius_);
    g.borderWidth = valueOr<double>(l.presentationValue("borderWidth"), l.borderWidth_);
    g.background = l.backgroundColor_;
    if (auto bg = l.presentationValue("backgroundColor"); bg && std::holds_alternative<Color>(*bg))
        g.background = std::get<Color>(*bg);
    return g;
}

// Painting order follows the animated z position, so a layer in the middle of a bounce is painted
// in front, while hit testing keeps to the model value.
double LayerPainter::presentedZ(Layer& l) {
    return l.animations_.empty() ? l.zPosition_ : valueOr<double>(l.presentationValue("zPosition"), l.zPosition_);
}

// Decides how large an offscreen bitmap must be. It has to follow the animated geometry, or a
// sublayer on the move would be cut off at the edge of its group.
Rect LayerPainter::presentedExtent(Layer& l, const LayerGeometry& g) {
    Rect r = g.bounds;
    if (l.masksToBounds_) return r;
    for (const auto& sub : l.sublayers_) {
        if (sub->hidden_) continue;
        const LayerGeometry sg = geometry(*sub);
        r = rectUnion(r, sg.toSuperlayer.applyToRect(presentedExtent(*sub, sg)));
    }
    return r;
}

const QImage* LayerPainter::ownDrawing(Layer& l, Rect b) {
    const double scale = l.contentsScale_;
    // Rounded up to whole pixels: a width of 10.3 at scale 2 needs 20.6 and gets 21.
    const int w = int(std::ceil(b.width() * scale)), h = int(std::ceil(b.height() * scale));
    if (w <= 0 || h <= 0) return nullptr;
    // A new pixel size means a redraw, except for a layer known to draw nothing, which keeps no
    // bitmap to compare with and waits for its mark.
    const bool stale = l.needsDisplay_ || (!l.drawnEmpty_ && l.drawnCache_.size() != QSize(w, h));
    if (stale) {
        QImage cache(w, h, QImage::Format_ARGB32_Premultiplied);
        cache.fill(Qt::transparent);
        {
            GraphicsContext cctx(cache, /*flipped*/ false, scale);
            cctx.translateCTM(-b.minX(), -b.minY());
            // The inner block ends the drawing before the pixels are examined and the bitmap is
            // moved into the cache.
            GraphicsContext::CurrentScope scope(&cctx);
            l.drawInContext(cctx);
        }
        // Most layers draw nothing of their own: keep no bitmap for them.
        bool empty = true;
        for (int y = 0; y < h && empty; ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(cache.constScanLine(y));
            for (int x = 0; x < w; ++x)
                if (qAlpha(row[x]) != 0) {
                    empty = false;
                    break;
                }
        }
        l.drawnEmpty_ = empty;
        l.drawnCache_ = empty ? QImage() : std::move(cache);
        // Cleared after drawing, so a setter called by the drawing itself does not leave the layer
        // marked for the next pass.
        l.needsDisplay_ = false;
    }
    return l.drawnEmpty_ ? nullptr : &l.drawnCache_;
}

void LayerPainter::paintBody(Layer& l, const LayerGeometry& g, GraphicsContext& ctx, const Rect* dirty,
                             const QRect& deviceClip, LayerRenderStats& stats) {
    const Rect b = g.bounds;
    // The layer's own parts are skipped when its bounds miss the dirty area, but the sublayers
    // below are still visited, as they may lie outside the bounds.
    const bool own = !dirty || rectsIntersect(b, *dirty);
    if (own) {
        ++stats.layersPainted;
        if (g.background && g.background->alpha > 0) {
            ctx.setFillColor(*g.background);
            if (g.cornerRadius > 0) ctx.fillPath(roundedRectPath(b, g.cornerRadius));
            else ctx.fillRect(b);
        }
    }
    // The clip covers contents, own drawing and sublayers. The background follows the rounded
    // outline by itself, and the border is drawn after the clip is lifted.
    const bool clip = l.masksToBounds_;
    if (clip) {
        ctx.saveGState();
        ctx.clipToPath(roundedRectPath(b, g.cornerRadius));
    }
    if (own) {
        if (!l.contents_.isNull())
            ctx.drawImage(l.contents_, gravityRect(l.contentsGravity_, b, l.contents_, l.contentsScale_));
        if (const QImage* drawn = ownDrawing(l, b)) ctx.drawImage(*drawn, b);
    }
    if (!l.sublayers_.empty()) {
        // Rendering may run layout handlers that change the list: walk a
        // copy only when it must be sorted by z, else the list itself.
        bool sorted = true;
        double lastZ = -INFINITY;
        for (const auto& sub : l.sublayers_) {
            const double z = presentedZ(*sub);
            // Equal values keep the list's order, so a list whose layers share one z position is
            // walked without a copy.
            if (z < lastZ) {
                sorted = false;
                break;
            }
            lastZ = z;
        }
        if (sorted) {
            // By index: a layout handler run below may change the list.
            for (std::size_t i = 0; i < l.sublayers_.size(); ++i) {
                // Holds for layers without animations, whose model geometry is what shows, and
                // without sublayers that could reach beyond their bounds. A layer skipped here is
                // not laid out either; its request waits until it is painted.
                const Layer& sub = *l.sublayers_[i];
                // Still leaves outside the dirty part cost a bounds test.
                if (sub.hidden_ || (dirty && sub.animations_.empty() && (sub.sublayers_.empty() || sub.masksToBounds_) &&
                                    !rectsIntersect(sub.transformToSuperlayer().applyToRect(sub.bounds_), *dirty)))
                    continue;
                // Keeps the sublayer alive while it is painted, even if its layout handler takes
                // it out of the list.
                const LayerPtr keep = l.sublayers_[i];
                renderLayer(*keep, ctx, dirty, deviceClip, stats);
            }
        } else {
            std::vector<std::pair<double, LayerPtr>> order;
            order.reserve(l.sublayers_.size());
            for (const auto& sub : l.sublayers_) order.emplace_back(presentedZ(*sub), sub);
            std::stable_sort(order.begin(), order.end(),
                             [](const auto& x, const auto& y) { return x.first < y.first; });
            for (const auto& [z, sub] : order) renderLayer(*sub, ctx, dirty, deviceClip, stats);
        }
    }
    if (clip) ctx.restoreGState();

    if (own && g.borderWidth > 0 && l.borderColor_) {
        const double bw = g.borderWidth;
        ctx.saveGState();
        ctx.setStrokeColor(*l.borderColor_);
        ctx.setLineWidth(bw);
        // A stroke straddles its path, so the path moves in by half the width to keep the border
        // inside the bounds. With a width of 2 and a radius of 8 on 100 by 50, the path is 98 by
        // 48 with a radius of 7, and the outer edge is back at 8.
        const Rect inset = makeRect(b.minX() + bw / 2, b.minY() + bw / 2, b.width() - bw, b.height() - bw);
        ctx.strokePath(roundedRectPath(inset, std::max(0.0, g.cornerRadius - bw / 2)));
        ctx.restoreGState();
    }
}

void LayerPainter::paintGroup(Layer& l, const LayerGeometry& g, GraphicsContext& ctx, double opacity,
                              const Rect* dirty, const QRect& deviceClip, LayerRenderStats& stats) {
    QPainter& p = ctx.painter();
    // The extent is mapped to device pixels and cut to the dirty part, so the group is no larger
    // than what will be seen. Extending from 30.2 to 80.5 gives pixels 30 to 81, a bitmap 51 wide.
    const Rect extent = presentedExtent(l, g);
    const QTransform world = p.worldTransform();
    const QRect area =
        world.mapRect(QRectF(extent.minX(), extent.minY(), extent.width(), extent.height())).toAlignedRect() &
        deviceClip;
    if (area.isEmpty()) return;
    ++stats.offscreenGroups;
    // The same matrix as on the device, moved so that the area's corner is at zero. Group pixels
    // therefore match device pixels one to one and are copied back without resampling.
    const QTransform shifted = world * QTransform::fromTranslate(-area.x(), -area.y());
    const QRect groupClip(0, 0, area.width(), area.height());
    QImage group(area.size(), QImage::Format_ARGB32_Premultiplied);
    group.fill(Qt::transparent);
    {
        GraphicsContext gctx(group, true);
        gctx.painter().setWorldTransform(shifted);
        paintBody(l, g, gctx, dirty, groupClip, stats);
        if (Layer* mask = l.mask_.get()) {
            QImage alpha(area.size(), QImage::Format_ARGB32_Premultiplied);
            alpha.fill(Qt::transparent);
            {
                GraphicsContext mctx(alpha, true);
                mctx.painter().setWorldTransform(shifted);
                // The mask is rendered in this layer's coordinates and in full, as no dirty
                // rectangle is passed; the bitmap's own size limits it.
                renderLayer(*mask, mctx, nullptr, groupClip, stats);
            }
            gctx.painter().resetTransform();
            // Multiplies what the group holds by the mask's alpha. Where the mask paints nothing,
            // or is hidden altogether, the group becomes transparent.
            gctx.painter().setCompositionMode(QPainter::CompositionMode_DestinationIn);
            gctx.painter().drawImage(0, 0, alpha);
        }
    }
    p.save();
    p.resetTransform();
    // Multiplied into the painter's opacity and not set outright, so that a translucent layer
    // above still counts. The group is drawn in device pixels, hence the reset matrix.
    p.setOpacity(p.opacity() * opacity);
    p.drawImage(area.topLeft(), group);
    p.restore();
}

// Paints from a bitmap kept between frames. It takes no dirty rectangle, because the bitmap must
// be complete to serve later frames that show other parts, and the opacity is applied on drawing
// it, so fading the layer does not render it anew.
void LayerPainter::paintRasterized(Layer& l, const LayerGeometry& g, GraphicsContext& ctx, double opacity,
                                   LayerRenderStats& stats) {
    // Sublayers that animate change the bitmap's content on every frame.
    bool animatedBelow = l.mask_ && l.mask_->hasAnimationsInTree();
    for (const auto& sub : l.sublayers_) animatedBelow = animatedBelow || sub->hasAnimationsInTree();
    if (!l.rasterValid_ || animatedBelow) {
        const Rect extent = presentedExtent(l, g);
        const double s = l.rasterizationScale_;
        const int w = int(std::ceil(extent.width() * s)), h = int(std::ceil(extent.height() * s));
        l.rasterCache_ = QImage();
        if (w > 0 && h > 0) {
            QImage cache(w, h, QImage::Format_ARGB32_Premultiplied);
            cache.fill(Qt::transparent);
            {
                GraphicsContext cctx(cache, /*flipped*/ false, s);
                cctx.translateCTM(-extent.minX(), -extent.minY());
                const QRect all(0, 0, w, h);
                // The mask becomes part of the bitmap. Full opacity is used here because the
                // layer's own is applied below.
                if (l.mask_) paintGroup(l, g, cctx, 1.0, nullptr, all, stats);
                else paintBody(l, g, cctx, nullptr, all, stats);
            }
            l.rasterCache_ = std::move(cache);
        }
        l.rasterExtent_ = extent;
        // Set after painting, since layout handlers that run during it may call changed(), which
        // clears the flag. An empty extent also counts as valid and is not tried again on every
        // frame.
        l.rasterValid_ = true;
        ++stats.rasterizations;
    }
    if (l.rasterCache_.isNull()) return;
    QPainter& p = ctx.painter();
    p.setOpacity(p.opacity() * opacity); // restored with the layer's state
    ctx.drawImage(l.rasterCache_, l.rasterExtent_);
}

// Paints one layer and what lies below it. Layout comes first because a handler may change the
// very geometry, visibility and sublayers read next; this applies to a hidden layer too.
void LayerPainter::renderLayer(Layer& l, GraphicsContext& ctx, const Rect* dirty, const QRect& deviceClip,
                               LayerRenderStats& stats) {
    l.layoutIfNeeded();
    if (l.hidden_) return;
    const LayerGeometry g = geometry(l);
    if (g.opacity <= 0) return;
    // Nothing of such a layer shows outside its bounds, so the bounds alone decide whether it can
    // be skipped. Other layers have to be descended into.
    const bool leaf = l.sublayers_.empty() || l.masksToBounds_;
    Rect local;
    const Rect* localDirty = nullptr;
    if (dirty) {
        // Cull by bounds before anything is drawn or saved.
        if (leaf && !rectsIntersect(g.toSuperlayer.applyToRect(g.bounds), *dirty)) return;
        const AffineTransform& m = g.toSuperlayer;
        if (m.a * m.d - m.b * m.c == 0) return; // squashed flat: nothing shows
        // The dirty rectangle is carried into this layer's coordinates for its body and sublayers.
        // Under a rotation it becomes the upright rectangle around the turned one, which may
        // repaint more than needed but not less.
        local = m.inverted().applyToRect(*dirty);
        localDirty = &local;
    }

    ctx.saveGState();
    ctx.concatCTM(g.toSuperlayer);
    // The order of the cases matters: a rasterised layer bakes its mask into the bitmap, and a
    // masked one needs a group even at full opacity, so both come before the question of opacity.
    if (l.shouldRasterize_) {
        paintRasterized(l, g, ctx, g.opacity, stats);
    } else if (l.mask_) {
        paintGroup(l, g, ctx, g.opacity, localDirty, deviceClip, stats);
    } else if (g.opacity >= 1) {
        paintBody(l, g, ctx, localDirty, deviceClip, stats);
    } else if (l.sublayers_.empty()) {
        // A translucent leaf painting one thing looks the same painted
        // straight at its opacity; one whose parts overlap (a background
        // under a border or drawing) must be flattened first.
        int parts = (g.background && g.background->alpha > 0) + !l.contents_.isNull() +
                    (g.borderWidth > 0 && l.borderColor_.has_value());
        // Own drawing is asked for last because it may have to be rendered; with two parts already
        // counted the answer could not change. A background plus a drawing makes two parts, and at
        // half opacity the background would show through the drawing unless both were flattened
        // first.
        if (parts <= 1 && ownDrawing(l, g.bounds)) ++parts;
        if (parts <= 1) {
            QPainter& p = ctx.painter();
            p.setOpacity(p.opacity() * g.opacity); // restored with the layer's state
            paintBody(l, g, ctx, localDirty, deviceClip, stats);
        } else {
            paintGroup(l, g, ctx, g.opacity, localDirty, deviceClip, stats);
        }
    } else {
        // Translucent with sublayers: flattened as a whole, so that overlapping sublayers do not
        // shine through one another.
        paintGroup(l, g, ctx, g.opacity, localDirty, deviceClip, stats);
    }
    ctx.restoreGState();
}

// The rectangle is in the coordinates outside the root, the same that the damage handler is given.
// Nothing is painted when it misses the device or when the matrix can't be inverted.
LayerRenderStats LayerPainter::render(Layer& root, GraphicsContext& ctx, Rect dirtyRect) {
    LayerRenderStats stats;
    QPainter& p = ctx.painter();
    const QPaintDevice* device = p.device();
    // Whole device pixels: a pixel the rectangle only grazes is repainted
    // whole, so no antialiased edge is left half old.
    const QTransform world = p.worldTransform();
    // At scale 2, a rectangle from 10.3 to 15.2 covers 20.6 to 30.4 in pixels, is widened to 20 to
    // 31 and comes back below as 10 to 15.5.
    const QRect deviceClip =
        world.mapRect(QRectF(dirtyRect.minX(), dirtyRect.minY(), dirtyRect.width(), dirtyRect.height())).toAlignedRect() &
        QRect(0, 0, device->width(), device->height());
    if (deviceClip.isEmpty()) return stats;
    bool invertible = false;
    const QRectF user = world.inverted(&invertible).mapRect(QRectF(deviceClip));
    if (!invertible) return stats;
    const Rect dirty = makeRect(user.x(), user.y(), user.width(), user.height());
    ctx.saveGState();
    // Clips to the widened rectangle, so layers that are only partly dirty do not paint over
    // pixels that are still good.
    ctx.clipToRect(dirty);
    renderLayer(root, ctx, &dirty, deviceClip, stats);
    ctx.restoreGState();
    return stats;
}

LayerRenderStats LayerRenderer::render(Layer& root, GraphicsContext& context) {
    // Everything on the device: what lies off it is culled all the same.
    const QPaintDevice* device = context.painter().device();
    bool invertible = false;
    // Maps the whole device back into the context's coordinates, so the full render takes the same
    // path as a partial one.
    const QRectF all =
        context.painter().worldTransform().inverted(&invertible).mapRect(QRectF(0, 0, device->width(), device->height()));
    if (!invertible) return {};
    return LayerPainter::render(root, context, makeRect(all.x(), all.y(), all.width(), all.height()));
}

LayerRenderStats LayerRenderer::render(Layer& root, GraphicsContext& context, Rect dirty) {
    return LayerPainter::render(root, context, dirty);
}

QImage LayerRenderer::renderToImage(Layer& root, Size size, double scale) {
    // The size is in points and rounded up to whole pixels: 10.3 points at scale 2 give 21. Areas
    // no layer covers stay transparent.
    QImage image(int(std::ceil(size.width * scale)), int(std::ceil(size.height * scale)),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The block ends the context, and with it the painting, before the image is returned.
        GraphicsContext ctx(image, false, scale);
        render(root, ctx);
    }
    return image;
}

} // namespace orvo::ui
