/*
 * Draws a live spectrum on a frequency axis and lets the mouse edit a band of frequencies laid
 * over it. Drawing, hit testing and dragging share one mapping between Hz and points, which is
 * matched to the bounds at each conversion. A press picks a gesture in mouseDown, the drag session
 * feeds moves to step, and the WithPoint setters turn points into Hz, limit them, store them, run
 * the action and push the binding. Bound values come the other way through setEdgeFromBinding,
 * which moves an edge at once or hands it to a timer. The edges are stored in Hz, so a resize
 * moves the band on screen without changing it.
 */
#include "ui/settings/SpectrumViews.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Threads.h"
#include "platform/ui/layers/Layer.h"
#include "ui/toolkit/Colors.h"

#include <QCoreApplication>
#include <QPainter>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>

namespace orvo::ui {

namespace {

// The result is dereferenced unchecked, so `hex` must be a string the parser accepts; the callers
// here pass fixed literals.
Color hexColor(std::string_view hex, double alpha) { return *toolkit::colorWithSRGBHexString(hex, alpha); }

// A negative `d` grows the rectangle: with -2, a handle 10 points wide becomes a hit area 14
// points wide, starting 2 points further left.
Rect insetRect(Rect r, double d) { return makeRect(r.minX() + d, r.minY() + d, r.width() - 2 * d, r.height() - 2 * d); }

// Half-open on both axes: the minimum edge belongs to the rectangle and the maximum edge does not,
// so a point on the line between two adjoining hit areas lands in just one of them.
bool spectrumRectContains(Rect r, Point p) {
    return p.x >= r.minX() && p.x < r.maxX() && p.y >= r.minY() && p.y < r.maxY();
}

SpectrumColor spectrumColorOf(const Color& c) { return {c.red, c.green, c.blue, c.alpha}; }

// The spectrum's drawing calls on our graphics context; x' = scaleX x + offsetX
// (the view's frequency axis), y as given.
class ContextCanvas final : public SpectrumCanvas {
public:
    // Keeps a reference to the context, so the canvas must not outlive the draw call that makes
    // it.
    ContextCanvas(GraphicsContext& ctx, double scaleX, double offsetX) : ctx_(ctx), scaleX_(scaleX), offsetX_(offsetX) {}
    void fillRect(double x, double y, double width, double height, const SpectrumColor& c) override {
        ctx_.setFillColor(Color::rgb(c.red, c.green, c.blue, c.alpha));
        // The offset applies to positions only; a width is a distance and takes just the scale.
        ctx_.fillRect(makeRect(scaleX_ * x + offsetX_, y, scaleX_ * width, height));
    }
    void strokePath(const SpectrumPath& points, const SpectrumColor& c) override {
        // One point makes no line, and for an empty path the unsigned size() - 1 below would wrap
        // round to a huge count.
        if (points.size() < 2) return;
        ctx_.setStrokeColor(Color::rgb(c.red, c.green, c.blue, c.alpha));
        ctx_.setLineWidth(1);
        ctx_.setLineCap(LineCap::butt);
        // As separate segments: the painter rasterizes straight lines of a
        // plain pen directly, where a polyline or path would be outlined
        // spike by spike first (many times slower for a jagged spectrum).
        std::vector<QLineF> segments;
        segments.reserve(points.size() - 1);
        for (std::size_t i = 1; i < points.size(); ++i)
            segments.emplace_back(scaleX_ * points[i - 1].x + offsetX_, points[i - 1].y, scaleX_ * points[i].x + offsetX_, points[i].y);
        ctx_.painter().drawLines(segments.data(), int(segments.size()));
    }

private:
    GraphicsContext& ctx_;
    double scaleX_, offsetX_;
};

} // namespace

// ---------------------------------------------------------------- spectrum view

OrvoSpectrumEffectView::OrvoSpectrumEffectView(Rect frame, View* superview)
    : VBindingView(frame, superview), mFrequencyMapping(std::make_shared<songview::VELKLogarithmicMapping>()),
      targets_(reactive::CompositeDisposable::make()) {
    // The value range is fixed here once; only the point range follows the bounds later, in
    // refreshMappings.
    mFrequencyMapping->setMinValue(float(kMinimumFrequency));
    mFrequencyMapping->setMaxValue(float(kMaximumFrequency));
    refreshMappings();
}

// Ends the reactive bindings made through bindOnMain, including those a subclass made.
OrvoSpectrumEffectView::~OrvoSpectrumEffectView() { targets_->dispose(); }

Color OrvoSpectrumEffectView::tintColor() { return hexColor("5F6976", 0.05); }
Color OrvoSpectrumEffectView::spectrumColor() { return hexColor("000000", 0.2); }
Color OrvoSpectrumEffectView::borderColor() { return hexColor("000000", 0.12); }

void OrvoSpectrumEffectView::setEnabled(bool enabled) {
    mEnabled = enabled;
    setNeedsDisplay();
}

void OrvoSpectrumEffectView::setSpectrumData(OrvoSpectrumData::Pointer data) {
    spectrumData_ = std::move(data);
    setNeedsDisplay();
}

// Writes to the mapping only when an end has really moved. The bounds are cast to float before the
// comparison because they are also stored from a float; a double such as 100.1 would otherwise
// differ from its stored copy every time.
void OrvoSpectrumEffectView::refreshMappings() {
    // Hidden views get their resize late, so the range is checked on use too.
    const Rect b = bounds();
    if (mFrequencyMapping->minPoint() != float(b.minX())) mFrequencyMapping->setMinPoint(float(b.minX()));
    if (mFrequencyMapping->maxPoint() != float(b.minX() + b.width())) mFrequencyMapping->setMaxPoint(float(b.minX() + b.width()));
}

void OrvoSpectrumEffectView::frameDidChange() { refreshMappings(); }

// Brings the mapping up to date with the bounds before using it, which is why a const query needs
// the cast. The result is relative to the view's coordinates, not to the left end of the bounds.
double OrvoSpectrumEffectView::xForFrequency(double hz) const {
    const_cast<OrvoSpectrumEffectView*>(this)->refreshMappings();
    return double(mFrequencyMapping->pointForValue(float(hz)));
}

std::set<std::string> OrvoSpectrumEffectView::exposedBindings() const { return {kEnabledBinding}; }

void OrvoSpectrumEffectView::observableObjectChangedKeyPathForBinding(const std::shared_ptr<Observable>& object,
                                                                       const std::string& keyPath,
                                                                       const std::string& binding) {
    if (binding != kEnabledBinding) return;
    // A missing value counts as NO.
    setEnabled(object->valueForKey(keyPath).boolean().value_or(false));
}

// Values that arrive on the main thread are applied before the producer's call returns; others are
// queued to it. The view is tested on the main thread right before `apply`, so the callbacks
// passed in may use their own view pointer without testing it again.
template <class T>
reactive::DisposablePtr OrvoSpectrumEffectView::bindOnMain(const reactive::SignalProducer<T>& values,
                                                           std::function<void(const T&)> apply) {
    QPointer<OrvoSpectrumEffectView> view(this);
    auto disposable = values.startWithValues([view, apply](const T& value) {
        if (isMainThread()) {
            if (view) apply(value);
            return;
        }
        mainQueue().async([view, apply, value] {
            if (view) apply(value);
        });
    });
    // Held by the view so that its destructor can end the binding, and also returned so that the
    // caller can end it sooner.
    targets_->add(disposable);
    return disposable;
}

reactive::DisposablePtr OrvoSpectrumEffectView::bindEnabled(const reactive::SignalProducer<bool>& values) {
    QPointer<OrvoSpectrumEffectView> view(this);
    // The inner pointer needs no test, since bindOnMain has just made one on the same thread.
    return bindOnMain<bool>(values, [view](const bool& on) { view->setEnabled(on); });
}

reactive::DisposablePtr OrvoSpectrumEffectView::bindSpectrumData(const reactive::SignalProducer<OrvoSpectrumData::Pointer>& values) {
    QPointer<OrvoSpectrumEffectView> view(this);
    return bindOnMain<OrvoSpectrumData::Pointer>(values, [view](const OrvoSpectrumData::Pointer& data) { view->setSpectrumData(data); });
}

// Paints from back to front: tint, spectrum, border. A disabled view, or one without data, still
// shows the tint and the border.
void OrvoSpectrumEffectView::drawRect(Rect) {
    GraphicsContext* current = GraphicsContext::current();
    if (!current) return;
    GraphicsContext& ctx = *current;
    const Rect b = bounds();
    ctx.setFillColor(tintColor());
    ctx.fillRect(b);
    if (spectrumData_ && mEnabled) {
        // The clip and the shift of origin apply to the spectrum alone; they must be undone before
        // the border, which is stroked in view coordinates and would be cut off by the clip.
        ctx.saveGState();
        // One rectangle: the even-odd rule and the plain rule clip alike,
        // and a rectangle clips far faster than a path.
        ctx.clipToRect(insetRect(b, 1));
        // The spectrum is drawn from x = 0, so the origin moves to the corner of the bounds. That
        // is also why minX is subtracted from the mapped positions below.
        ctx.translateCTM(b.minX(), b.minY());
        // The data spreads its semitone bands (about 10 Hz to the Nyquist
        // frequency) evenly over the width it is given; stretch that onto
        // this view's 20 Hz … 20 kHz axis so a peak sits at the frequency
        // the band above it shows.
        double scaleX = 1, offsetX = 0;
        const std::vector<float>& bands = spectrumData_->smoothedFrequencyTable();
        // The scale divides by the width and by n - 1, so it needs a width above zero and at least
        // two bands; otherwise the spectrum is drawn unstretched.
        if (bands.size() >= 2 && b.width() > 0) {
            const double n = double(bands.size());
            offsetX = xForFrequency(bands.front()) - b.minX();
            // Pins the first and last bands to their places on the axis. Band i is taken to lie at
            // i * width / n. With 5 bands over 200 points the last lies at 160; if the axis wants
            // the ends at -10 and 230, the offset is -10 and the scale 5 / 200 * 240 / 4 = 1.5,
            // and 160 * 1.5 - 10 gives 230.
            scaleX = n / b.width() * (xForFrequency(bands.back()) - b.minX() - offsetX) / (n - 1);
        }
        ContextCanvas canvas(ctx, scaleX, offsetX);
        spectrumData_->drawMixedSpectrumInContext(canvas, b.width(), b.height(), spectrumColorOf(spectrumColor()),
                                                  spectrumColorOf(Color::clear()), false);
        ctx.restoreGState();
    }
    ctx.setStrokeColor(borderColor());
    ctx.setLineWidth(1);
    ctx.strokeRect(insetRect(b, 0.5));
}

// ---------------------------------------------------------------- band view

FrequencyRangeView::FrequencyRangeView(Rect frame, View* superview) : View(frame, superview) {
    // Presses must reach the editor underneath, which does the hit testing for the handles itself.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setOpaqueView(false);
}

Color FrequencyRangeView::frameColor() { return hexColor("3B99FC", 0.9); }
Color FrequencyRangeView::fillColor() { return hexColor("3B99FC", 0.2); }
Color FrequencyRangeView::gripColor() { return hexColor("cadff7", 1.0); }

// Splits `b` into a ring and an inner area. For a band of 100 by 60 the inner area runs from 10 to
// 90 across and from 1.5 to 58.5 up. At the editor's minimum size of 20 points the two handles
// meet and the inner width is zero.
void FrequencyRangeView::drawBand(GraphicsContext& ctx, Rect b) {
    const double w = handleWidth;
    const Rect inner = makeRect(b.minX() + w, b.minY() + 1.5, b.width() - 2 * w, b.height() - 3);
    Path frame;
    frame.addRect(b);
    frame.addRect(inner);
    ctx.setFillColor(frameColor());
    // Under the even-odd rule the area inside both rectangles stays unpainted, so the frame colour
    // does not show beneath the translucent fill.
    ctx.fillPath(frame, FillRule::evenOdd);
    ctx.setFillColor(fillColor());
    ctx.fillRect(inner);
    ctx.setFillColor(gripColor());
    for (const Rect handle : {makeRect(b.minX(), b.minY(), w, b.height()), makeRect(b.maxX() - w, b.minY(), w, b.height())}) {
        // With handles 10 points wide the grip lines start 2.5 and 5.5 points from the handle's
        // left side. They are 24 points tall and centred: in a height of 60 they run from 18 to
        // 42.
        const double gx = handle.minX() + (w - 5) * 0.5;
        const double gy = handle.minY() + handle.height() / 2 - 12;
        ctx.fillRect(makeRect(gx, gy, 1, 24));
        ctx.fillRect(makeRect(gx + 3, gy, 1, 24));
    }
}

void FrequencyRangeView::drawRect(Rect) {
    GraphicsContext* ctx = GraphicsContext::current();
    if (!ctx) return;
    ctx->saveGState();
    drawBand(*ctx, bounds());
    ctx->restoreGState();
}

// ---------------------------------------------------------------- band editor

OrvoVocalRemovalSettingsView::OrvoVocalRemovalSettingsView(Rect frame, View* superview)
    : OrvoSpectrumEffectView(frame, superview) {
    // Must exist before layoutFrequencyRange runs, which uses it unchecked.
    frequencyRangeView_ = new FrequencyRangeView({}, this);
    frequencyRangeView_->show();
    cursorZones_ = new CursorZones(this);
    cursorZones_->setRebuild([this](CursorZones& zones) { rebuildCursorZones(zones); });
    setMouseTracking(true);
    animationTimer_.setInterval(1000 / 20); // 20 frames a second
    QObject::connect(&animationTimer_, &QTimer::timeout, this, [this] { tickAnimation(); });
    // A frame set while the base class was being built could not reach this class's
    // frameDidChange, so the first layout is made here.
    layoutFrequencyRange();
}

OrvoVocalRemovalSettingsView::~OrvoVocalRemovalSettingsView() {
    // Destruction in the middle of a shift would leave the closed hand on the cursor stack; this
    // pop matches the push in mouseDown.
    if (gesture_ == Gesture::Shift) CursorStack::pop();
}

std::set<std::string> OrvoVocalRemovalSettingsView::exposedBindings() const {
    // The full list, not an addition to the base class's, so a binding name added there must be
    // added here as well.
    return {kEnabledBinding, kLowFrequencyBinding, kHighFrequencyBinding};
}

void OrvoVocalRemovalSettingsView::setLowFrequency(double hz) {
    mLowFrequency = hz;
    layoutFrequencyRange();
}

void OrvoVocalRemovalSettingsView::setHighFrequency(double hz) {
    mHighFrequency = hz;
    layoutFrequencyRange();
}

void OrvoVocalRemovalSettingsView::frameDidChange() {
    // The base class goes first so that the mapping knows the new width before the band is laid
    // out with it.
    OrvoSpectrumEffectView::frameDidChange();
    layoutFrequencyRange();
}

Rect OrvoVocalRemovalSettingsView::lowFrequencyRect() const {
    const Rect b = bounds();
    return makeRect(std::floor(xForFrequency(mLowFrequency)), b.minY(), FrequencyRangeView::handleWidth, b.height());
}

// Both handles lie inside the band: the low one starts at its edge and this one ends at its edge.
// Edges at 100 and 200 give handles over 100 to 110 and 190 to 200.
Rect OrvoVocalRemovalSettingsView::highFrequencyRect() const {
    const Rect b = bounds();
    return makeRect(std::floor(xForFrequency(mHighFrequency)) - FrequencyRangeView::handleWidth, b.minY(),
                    FrequencyRangeView::handleWidth, b.height());
}

Rect OrvoVocalRemovalSettingsView::lowFrequencyHitRect() const { return insetRect(lowFrequencyRect(), -2); }
Rect OrvoVocalRemovalSettingsView::highFrequencyHitRect() const { return insetRect(highFrequencyRect(), -2); }

// What is left between the two widened handles. For edges at 100 and 200 the hit areas are 98 to
// 112 and 188 to 202, so the middle runs from 112 to 188.
Rect OrvoVocalRemovalSettingsView::midFrequencyHitRect() const {
    const Rect low = lowFrequencyHitRect(), high = highFrequencyHitRect();
    return makeRect(low.maxX(), low.minY(), high.minX() - low.maxX(), low.height());
}

void OrvoVocalRemovalSettingsView::layoutFrequencyRange() {
    const Rect b = bounds();
    const double left = std::floor(xForFrequency(mLowFrequency));
    // Rounds outwards to whole points so that the band covers both edges: 100.4 and 200.2 give a
    // frame from 100 to 201.
    frequencyRangeView_->setFrame(makeRect(left, b.minY(), std::ceil(xForFrequency(mHighFrequency)) - left, b.height()));
    frequencyRangeView_->setNeedsDisplay();
}

void OrvoVocalRemovalSettingsView::rebuildCursorZones(CursorZones& zones) {
    zones.removeAll();
    zones.add(midFrequencyHitRect(), CursorKind::OpenHand);
    zones.add(lowFrequencyHitRect(), CursorKind::ResizeLeftRight);
    zones.add(highFrequencyHitRect(), CursorKind::ResizeLeftRight);
}

double OrvoVocalRemovalSettingsView::frequencyForPoint(double x) const {
    // Called only for its side effect; the result is dropped, because refreshMappings is private
    // to the base class.
    const_cast<OrvoVocalRemovalSettingsView*>(this)->xForFrequency(kMinimumFrequency); // refreshes the mapping
    return double(frequencyMapping().valueForPoint(float(x)));
}

namespace {
double clampFrequency(double hz) {
    // Tested first because comparisons with NaN are false, so the clamp would let it through.
    if (std::isnan(hz)) return OrvoSpectrumEffectView::kMinimumFrequency;
    return std::clamp(hz, OrvoSpectrumEffectView::kMinimumFrequency, OrvoSpectrumEffectView::kMaximumFrequency);
}
} // namespace

// The distance is measured in points, since a fixed width on screen is a different number of Hz at
// each place on the axis. With the high edge at 200, a drag to x = 190 leaves only 10 points, so
// the low edge is taken from x = 180. The clamp comes last, so the stored value stays on the axis.
void OrvoVocalRemovalSettingsView::setLowFrequencyWithPoint(double x) {
    double f = frequencyForPoint(x);
    const double highX = xForFrequency(mHighFrequency);
    if (kMinimumRangeSize > highX - xForFrequency(f)) f = frequencyForPoint(highX - kMinimumRangeSize);
    setLowFrequency(clampFrequency(f));
    // The value is stored before the action and the push, so both see the new edge.
    if (action_) action_();
    updateObservableObjectForBindingName(kLowFrequencyBinding, AnyValue(mLowFrequency));
}

// The mirror of the low edge: with the low edge at 100, a drag to x = 90 puts the high edge at x =
// 120.
void OrvoVocalRemovalSettingsView::setHighFrequencyWithPoint(double x) {
    double f = frequencyForPoint(x);
    const double lowX = xForFrequency(mLowFrequency);
    if (kMinimumRangeSize > xForFrequency(f) - lowX) f = frequencyForPoint(lowX + kMinimumRangeSize);
    setHighFrequency(clampFrequency(f));
    if (action_) action_();
    updateObservableObjectForBindingName(kHighFrequencyBinding, AnyValue(mHighFrequency));
}

DragSession* OrvoVocalRemovalSettingsView::mouseDown(Point p) {
    if (delegate_) delegate_->effectViewDidBeginEditing(*this);
    // The order decides where areas overlap. In a band of 20 points with edges at 100 and 120, the
    // handles' hit areas share 108 to 112, and a press there takes the low edge. A press outside
    // the band but within the bounds starts a new one.
    gesture_ = spectrumRectContains(lowFrequencyHitRect(), p)    ? Gesture::DragLow
               : spectrumRectContains(highFrequencyHitRect(), p) ? Gesture::DragHigh
               : spectrumRectContains(midFrequencyHitRect(), p)  ? Gesture::Shift
               : spectrumRectContains(bounds(), p)               ? Gesture::Create
                                                         : Gesture::None;
    // The feeder was built on the old session, so it goes first.
    dragFeeder_.reset();
    dragSession_.reset();
    if (gesture_ == Gesture::None) {
        // Balances the begin call above, so a press that hits nothing still gives the delegate a
        // matched pair.
        if (delegate_) delegate_->effectViewDidEndEditing(*this);
        return nullptr;
    }
    // The press and both edges are kept in points; a shift is worked out from these for as long as
    // the gesture lasts.
    pressX_ = p.x;
    pressLowX_ = xForFrequency(mLowFrequency);
    pressHighX_ = xForFrequency(mHighFrequency);
    mDragging = true;
    if (gesture_ == Gesture::Shift) CursorStack::push(CursorKind::ClosedHand);
    dragSession_ = std::make_unique<DragSession>(DragSession::Handler{
        .began = {},
        .dragged = [this](const TrackingEvent& e) { step(e.location.x); },
        .periodic = {},
        .keyUp = {},
        .ended = [this](const TrackingEvent&, DragSession::Outcome) { endGesture(); },
        .cancelled = [this](const TrackingEvent&) { endGesture(); },
    });
    TrackingEvent press;
    press.type = TrackingEvent::Type::MouseDown;
    press.location = p;
    // The session gets its press here, so the caller must feed it only the events that follow.
    dragSession_->handle(press);
    return dragSession_.get();
}

// Take a band from 100 to 150 that should become 200 to 260. As 260 lies beyond 150, the high edge
// moves first and the low edge then fits at 200; with the low edge first, it would be held at 130.
// Each setter runs the action, so a listener is called twice and sees the band half moved the
// first time.
void OrvoVocalRemovalSettingsView::setEdgesWithPoints(double lowX, double highX) {
    // Low edge first, as the gestures do, unless the band moves past where
    // the high edge is now: then the high edge goes first, so the low edge
    // is not held back by the high edge's old place (a band swept out to
    // the right of the old one, or a fast shift, would come out wrong).
    if (highX > xForFrequency(mHighFrequency)) {
        setHighFrequencyWithPoint(highX);
        setLowFrequencyWithPoint(lowX);
    } else {
        setLowFrequencyWithPoint(lowX);
        setHighFrequencyWithPoint(highX);
    }
}

void OrvoVocalRemovalSettingsView::step(double x) {
    switch (gesture_) {
    case Gesture::DragLow: setLowFrequencyWithPoint(x); break;
    case Gesture::DragHigh: setHighFrequencyWithPoint(x); break;
    case Gesture::Shift: {
        // Both edges from where they were at the press.
        const double d = x - pressX_;
        // Measured from the press and not from the last move, so rounding does not add up and a
        // band held back at one end of the axis regains its place when the pointer returns.
        setEdgesWithPoints(pressLowX_ + d, pressHighX_ + d);
        break;
    }
    case Gesture::Create:
        // A press that has not moved leaves the old band alone. Sorting the two ends lets the
        // sweep go either way: a press at 300 dragged to 250 gives 250 to 300.
        if (pressX_ != x) setEdgesWithPoints(std::min(x, pressX_), std::max(x, pressX_));
        break;
    case Gesture::None: break;
    }
}

// Runs inside the session's own callback, so it must not free the session; mouseReleaseEvent or
// the next mouseDown does that.
void OrvoVocalRemovalSettingsView::endGesture() {
    // Must come before the gesture is cleared, since the gesture is the only record that a cursor
    // was pushed.
    if (gesture_ == Gesture::Shift) CursorStack::pop();
    gesture_ = Gesture::None;
    mDragging = false;
    cursorZones_->invalidate();
    if (delegate_) delegate_->effectViewDidEndEditing(*this);
}

void OrvoVocalRemovalSettingsView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const Point p = pointFromEvent(*event);
    DragSession* session = mouseDown(p);
    if (!session) return;
    // The session already has its press; the feeder brings it the moves
    // and the release.
    dragFeeder_ = std::make_unique<QtDragFeeder>(*session, this);
    // Installed on the application, so the feeder sees events before the widgets they are meant
    // for. Qt drops the filter when the feeder is destroyed.
    qApp->installEventFilter(dragFeeder_.get());
}

void OrvoVocalRemovalSettingsView::mouseReleaseEvent(QMouseEvent*) {
    // Frees the pair only once the session has finished tracking, with the feeder first because it
    // refers to the session.
    if (dragSession_ && !dragSession_->isTracking()) {
        dragFeeder_.reset();
        dragSession_.reset();
    }
}

// ---- binding path and animation

void OrvoVocalRemovalSettingsView::observableObjectChangedKeyPathForBinding(const std::shared_ptr<Observable>& object,
                                                                             const std::string& keyPath,
                                                                             const std::string& binding) {
    if (binding == kLowFrequencyBinding || binding == kHighFrequencyBinding) {
        // A missing or non-numeric value counts as 0 Hz.
        setEdgeFromBinding(binding == kLowFrequencyBinding, object->valueForKey(keyPath).number().value_or(0));
        return;
    }
    OrvoSpectrumEffectView::observableObjectChangedKeyPathForBinding(object, keyPath, binding);
}

// An edge glides only when no drag is under way and it has a value to start from. During a drag,
// or from 0, the new value is taken at once, so a bound value cannot start an animation that
// fights the pointer.
void OrvoVocalRemovalSettingsView::setEdgeFromBinding(bool low, double hz) {
    const double current = low ? mLowFrequency : mHighFrequency;
    if (!mDragging && current != 0) {
        // Only this edge's record is refreshed and only this edge moves.
        EdgeAnimation& animation = low ? lowAnimation_ : highAnimation_;
        // Starts from the present value, even halfway through an earlier animation, so a new
        // target causes no jump.
        animation = {current, hz, Animator::shared().currentTime(), true};
        tickAnimation();
        // A timer that is already running for the other edge keeps its beat.
        if (isAnimating() && !animationTimer_.isActive()) animationTimer_.start();
        return;
    }
    if (low)
        setLowFrequency(hz);
    else
        setHighFrequency(hz);
    // An immediate move refreshes the cursor areas here; an animated one does so in tickAnimation
    // when it ends.
    cursorZones_->invalidate();
}

// Works from the clock, not from a count of ticks, so a late tick skips ahead. From 200 to 1000
// Hz, a tick at 0.05 s passes mark 5 of 20 and gives 200 + 800 * 0.25 = 400 Hz. The steps are even
// in Hz, not in points. Neither the action nor the binding push runs from here.
void OrvoVocalRemovalSettingsView::tickAnimation() {
    const double now = Animator::shared().currentTime();
    bool ended = false;
    for (EdgeAnimation* animation : {&lowAnimation_, &highAnimation_}) {
        if (!animation->running) continue;
        const double elapsed = now - animation->startTime;
        double value;
        if (elapsed >= kAnimationDuration) {
            // The end value is taken as given, so no rounding from the steps remains in the stored
            // edge.
            value = animation->mEndFrequency;
            animation->running = false;
            ended = true;
        } else {
            // The last progress mark passed: 0, 0.05 … 0.95.
            // (A hair of slack so 0.1 s of 0.2 s is mark 0.5, not 0.45.)
            const double mark = std::floor(std::max(0.0, elapsed) / kAnimationDuration * kAnimationProgressMarks + 1e-9) /
                                kAnimationProgressMarks;
            value = double(float(animation->mStartFrequency + (animation->mEndFrequency - animation->mStartFrequency) * mark));
        }
        if (animation == &lowAnimation_)
            mLowFrequency = value;
        else
            mHighFrequency = value;
    }
    layoutFrequencyRange();
    if (ended) cursorZones_->invalidate();
    // Stops the timer once neither edge is moving; setEdgeFromBinding starts it again.
    if (!isAnimating()) animationTimer_.stop();
}

// ---- reactive extension

const std::shared_ptr<reactive::MutableProperty<std::pair<double, double>>>& OrvoVocalRemovalSettingsView::frequencyRangeValues() {
    // The property is stored before anything is attached to it, because valueChanged calls back
    // into this method. There is one action slot: this replaces an action set earlier, and one set
    // later stops mouse edits from reaching the property.
    if (!frequencyRangeValues_) {
        frequencyRangeValues_ = std::make_shared<reactive::MutableProperty<std::pair<double, double>>>(
            std::pair(mLowFrequency, mHighFrequency));
        setAction([this] { valueChanged(); });
        // The property is shared and may outlive the editor, so its callback must not hold a plain
        // pointer.
        QPointer<OrvoVocalRemovalSettingsView> view(this);
        frequencyRangeValues_->producer().startWithValues([view](const std::pair<double, double>& band) {
            if (!view) return;
            // These setters run no action, so an edit by the mouse goes to the property, comes
            // back here with the same values and stops.
            view->setLowFrequency(band.first);
            view->setHighFrequency(band.second);
        });
    }
    return frequencyRangeValues_;
}

void OrvoVocalRemovalSettingsView::valueChanged() { frequencyRangeValues()->set({mLowFrequency, mHighFrequency}); }

// Nothing filters out repeats here, so a move of the high edge alone sends the low value again.
reactive::Signal<double> OrvoVocalRemovalSettingsView::lowFrequencyValues() {
    return frequencyRangeValues()->signal().map([](const std::pair<double, double>& band) { return band.first; });
}

reactive::Signal<double> OrvoVocalRemovalSettingsView::highFrequencyValues() {
    return frequencyRangeValues()->signal().map([](const std::pair<double, double>& band) { return band.second; });
}

// Values go in through the plain setters: they are not clamped or animated, and neither the action
// nor the binding push runs.
reactive::DisposablePtr OrvoVocalRemovalSettingsView::bindFrequencyRange(
    const reactive::SignalProducer<std::pair<double, double>>& values) {
    QPointer<OrvoVocalRemovalSettingsView> view(this);
    return bindOnMain<std::pair<double, double>>(values, [view](const std::pair<double, double>& band) {
        view->setLowFrequency(band.first);
        view->setHighFrequency(band.second);
    });
}

} // namespace orvo::ui
