// Draws a panned power spread as the pan-envelope picture of the isolation
// panel: a half disc whose angle is the pan position (left edge = full left,
// top = centre, right edge = full right), the power per position as a curve
// around an inner radius of 0.2, the current pan window as a filled area,
// all tinted pink-to-violet while playback is active and grey otherwise.
//
// Threads: images are asked for on a background queue and drawn on whatever
// thread draws them; the two settable fields are read at drawing time and
// may be written from another thread (atomics, no locks).
#pragma once

#include "isolation/core/KeldraPannedPowerSpread.h"
#include "platform/reactive/Lifetime.h"
#include "platform/ui/drawing/Drawing.h"

#include <atomic>
#include <memory>

namespace orvo::ui {

// Drawing helpers of the spread, all in unit polar coordinates mapped into a
// rectangle by pathTransformInRect.
Point cartesianWithMag(double radius, double angle);
// x' = (w/2)(x + 1), y' = (w/2) y + 0.5: only the rectangle's width is used.
AffineTransform pathTransformInRect(Rect rect);
Path pathInRect(const KeldraPannedPowerSpread& spread, Rect rect);
Path envelopePathInRect(const KeldraPannedPowerSpread& spread, Rect rect);

class PanEnvelopeRenderer {
public:
    PanEnvelopeRenderer();

    std::shared_ptr<KeldraPannedPowerSpread> pannedPowerSpread() const;
    void setPannedPowerSpread(std::shared_ptr<KeldraPannedPowerSpread> spread);
    bool enabled() const;
    void setEnabled(bool enabled);

    // Observations bound to the renderer end when it is released.
    orvo::reactive::Lifetime lifetime() const { return lifetime_; }

    // An image of `size`, not flipped, drawn by a handler each time it is
    // drawn: it shows the spread and the enabled state of drawing time. The
    // image keeps what it needs alive and may outlive the renderer.
    DrawnImage panEnvelopeImage(Size size) const;

    // Uses only the renderer's constant colours.
    static void renderPowerSpread(const KeldraPannedPowerSpread& spread, Rect bounds, Rect dirtyRegion,
                                  GraphicsContext& context);

    // Made anew on every call.
    static Gradient backgroundGradient();

    static Color panEnvelopeBackgroundColor() { return Color::black(0.07); }
    static Color panPowerLineColor() { return Color::black(0.75); }
    static Color panEnvelopeColor() { return Color::black(0.15); }
    static Color disabledColor() { return Color::white(0.8, 1.0); }

private:
    struct State {
        std::atomic<std::shared_ptr<KeldraPannedPowerSpread>> spread;
        std::atomic<bool> enabled{false};
    };
    std::shared_ptr<State> state_;
    orvo::reactive::Lifetime::Token token_;
    orvo::reactive::Lifetime lifetime_ = token_.lifetime();
};

} // namespace orvo::ui
