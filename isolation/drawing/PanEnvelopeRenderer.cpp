/*
 * Turns a panned power spread into a power line and a window shape and paints both in translucent
 * black, which then serves as a mask for a colour. Both paths start as polar points and go through
 * the same transform, so equal pan positions line up. An image's drawing handler loads the spread
 * from state shared with the renderer, paints it and blends the gradient or the grey over it. A
 * value set later therefore shows the next time an existing image is drawn.
 */
#include "isolation/drawing/PanEnvelopeRenderer.h"

#include <cmath>

namespace orvo::ui {

namespace {
constexpr double kInnerRadius = 0.2;
// A power of 1 lies at radius 0.25 + 0.2 = 0.45, and a power of 3.2 reaches the unit circle.
constexpr double kPowerScale = 0.25;

bool finite(Point p) { return std::isfinite(p.x) && std::isfinite(p.y); }
} // namespace

// The angle is measured from the y axis, hence the sine for x: angle 0 gives (0, radius) and π/2
// gives (radius, 0).
Point cartesianWithMag(double radius, double angle) { return {radius * std::sin(angle), radius * std::cos(angle)}; }

AffineTransform pathTransformInRect(Rect rect) {
    // The scaling is added last but acts on a point first, so the two offsets are not scaled: with
    // a width of 200, (0, 1) becomes (100, 100.5).
    const double half = rect.width() / 2;
    return AffineTransform::identity().translatedBy(0, 0.5).translatedBy(half, 0).scaledBy(half, half);
}

Path pathInRect(const KeldraPannedPowerSpread& spread, Rect rect) {
    const AffineTransform t = pathTransformInRect(rect);
    Path path;
    path.moveTo(cartesianWithMag(1, -M_PI / 2), &t);
    path.lineTo(cartesianWithMag(kInnerRadius, -M_PI / 2), &t);
    const auto indexes = spread.indexes();
    const auto powers = spread.powers();
    const std::size_t n = std::min(indexes->length(), powers->length());
    for (std::size_t i = 0; i < n; ++i) {
        const Point p = cartesianWithMag((*powers)[i] * kPowerScale + kInnerRadius, (*indexes)[i] * M_PI / 2);
        // A point with a NaN or infinite coordinate is left out, and the line runs straight on to
        // the next finite one.
        if (finite(p)) path.lineTo(p, &t);
    }
    path.lineTo(cartesianWithMag(kInnerRadius, M_PI / 2), &t);
    path.lineTo(cartesianWithMag(1, M_PI / 2), &t);
    return path;
}

Path envelopePathInRect(const KeldraPannedPowerSpread& spread, Rect rect) {
    const AffineTransform t = pathTransformInRect(rect);
    Path path;
    const auto indexes = spread.indexes();
    const auto envelope = spread.envelope();
    const std::size_t n = std::min(indexes->length(), envelope->length());
    for (std::size_t i = 0; i < n; ++i) {
        // Unlike the power, the envelope is not scaled: 0 lies on the inner radius and 0.8 on the
        // unit circle.
        const Point p = cartesianWithMag((*envelope)[i] + kInnerRadius, (*indexes)[i] * M_PI / 2);
        if (i == 0) path.moveTo(p, &t);
        path.lineTo(p, &t);
    }
    return path;
}

PanEnvelopeRenderer::PanEnvelopeRenderer() : state_(std::make_shared<State>()) {}

std::shared_ptr<KeldraPannedPowerSpread> PanEnvelopeRenderer::pannedPowerSpread() const { return state_->spread.load(); }
void PanEnvelopeRenderer::setPannedPowerSpread(std::shared_ptr<KeldraPannedPowerSpread> spread) {
    state_->spread.store(std::move(spread));
}
bool PanEnvelopeRenderer::enabled() const { return state_->enabled.load(); }
void PanEnvelopeRenderer::setEnabled(bool enabled) { state_->enabled.store(enabled); }

Gradient PanEnvelopeRenderer::backgroundGradient() {
    return gradientWithStartColor(*colorWithSRGBHexString("F76F7A", 1.0), *colorWithSRGBHexString("9080D6", 1.0));
}

// Leaves its clip and colours set in the context, so the caller brackets it with saveGState and
// restoreGState.
void PanEnvelopeRenderer::renderPowerSpread(const KeldraPannedPowerSpread& spread, Rect bounds, Rect dirtyRegion,
                                            GraphicsContext& context) {
    Path dirty;
    dirty.addRect(dirtyRegion);
    context.clipToPath(dirty, FillRule::evenOdd);
    context.setFillColor(panEnvelopeBackgroundColor());
    context.fillRect(bounds);
    const Path power = pathInRect(spread, bounds);
    const Path envelope = envelopePathInRect(spread, bounds);
    context.setLineJoin(LineJoin::round);
    context.setStrokeColor(panPowerLineColor());
    context.strokePath(power);
    // The window area is filled with its own colour so it stands out from
    // the background under the tint.
    context.setFillColor(panEnvelopeColor());
    context.fillPath(envelope, FillRule::winding);
}

DrawnImage PanEnvelopeRenderer::panEnvelopeImage(Size size) const {
    // The handler holds the shared state, not the renderer, so the image stays
    // valid after the renderer is gone, and reads both fields when drawn.
    std::shared_ptr<State> state = state_;
    const Gradient gradient = backgroundGradient();
    const Color disabled = disabledColor();
    return DrawnImage(size, /*flipped*/ false, [state, size, gradient, disabled](Rect) {
        GraphicsContext* context = GraphicsContext::current();
        if (!context) return true;
        const Rect rect = makeRect(0, 0, size.width, size.height);
        context->saveGState();
        // The local pointer keeps this spread alive while it is drawn, even if a setter stores
        // another one meanwhile.
        if (const auto spread = state->spread.load()) {
            context->saveGState();
            renderPowerSpread(*spread, rect, rect, *context);
            context->restoreGState();
        }
        context->restoreGState();
        // With sourceIn the new colour is multiplied by the alpha already painted: the 0.75 line
        // takes a strong tint, the 0.07 background a faint one, and transparent pixels stay
        // transparent.
        context->setBlendMode(BlendMode::sourceIn);
        context->saveGState();
        if (state->enabled.load())
            context->drawLinearGradient(gradient, {0, 0}, {size.width, size.height}, 0);
        else {
            context->setFillColor(disabled);
            context->fillRect(rect);
        }
        context->restoreGState();
        return true;
    });
}

} // namespace orvo::ui
