/*
 * Paints the lane from back to front inside a clip, turning overview values into shapes on the
 * way. halfEnvelopeForRect maps the visible points to song frames, then to overview samples, and
 * returns the upper outline; envelopeColumns turns that outline into mirrored one-point rectangles
 * for the screen, while newPathForRect makes a closed path of the same outline. Without a
 * waveform, or without values in range, the edges, downbeat lines and midline are still painted.
 */
#include "ui/songview/OrvoWaveformView.h"

#include "ui/songview/LaneSupport.h"

#include <cmath>
#include <limits>

namespace orvo::songview {

namespace {
constexpr double kEpsilon = 2.220446049250313e-16;
// Dereferences the parsed colour without a check, so it may only be given valid hex strings, such
// as the literals below.
ui::Color waveformColorFromHex(const char* hex) { return *ui::colorWithSRGBHexString(hex, 1); }
} // namespace

OrvoWaveformView::OrvoWaveformView(ui::Rect frame, ui::View* superview) : ui::View(frame, superview) {
    setOpaqueView(true);
}

OrvoWaveformView::~OrvoWaveformView() { unbindAll(); }

ui::Color OrvoWaveformView::backgroundColor() {
    static const ui::Color c = waveformColorFromHex("F6F6F8");
    return c;
}
ui::Color OrvoWaveformView::waveformColor() {
    static const ui::Color c = waveformColorFromHex("59697D");
    return c;
}
ui::Color OrvoWaveformView::toplineDeselectedColor() {
    static const ui::Color c = waveformColorFromHex("AFB2B5");
    return c;
}
ui::Color OrvoWaveformView::toplineHighlightShadowColor() { return ui::Color::white(1, 0.5); }
ui::Color OrvoWaveformView::bottomlineDeselectedColor() {
    static const ui::Color c = waveformColorFromHex("CBCBCB");
    return c;
}
ui::Color OrvoWaveformView::indicatorLineColor() { return ui::Color::black(0.08); }

void OrvoWaveformView::setWaveform(const std::shared_ptr<analysis::Waveform>& waveform) {
    waveform_ = waveform;
    setNeedsDisplay();
}
void OrvoWaveformView::setMusicViewportManager(const std::shared_ptr<MusicViewportManager>& manager) {
    viewport_ = manager;
    setNeedsDisplay();
}

void OrvoWaveformView::drawRect(ui::Rect dirtyRect) {
    if (viewport_.expired()) return;
    if (auto* ctx = ui::GraphicsContext::current()) drawInContext(*ctx, dirtyRect);
}

void OrvoWaveformView::drawInContext(ui::GraphicsContext& ctx, ui::Rect d) {
    const ui::Rect b = bounds();
    // The envelope area leaves out the top row, which belongs to the edge line. With bounds 61
    // high from y 0, the edge is at 60, the area is 0 to 60 and its middle is 30.
    const ui::Rect w = ui::makeRect(d.minX(), b.minY(), d.width(), b.height() - 1);
    ctx.saveGState();
    ctx.clipToRect(d);
    ctx.setFillColor(backgroundColor());
    ctx.fillRect(d);
    // Top edge over its shadow (blur 0: the shadow is the same line, 1 point lower).
    ctx.setFillColor(toplineHighlightShadowColor());
    ctx.fillRect(ui::makeRect(d.minX(), b.maxY() - 2, d.width(), 1));
    ctx.setFillColor(toplineDeselectedColor());
    ctx.fillRect(ui::makeRect(d.minX(), b.maxY() - 1, d.width(), 1));
    const auto halfEnvelope = halfEnvelopeForRect(w);
    drawBeatsIndicatorLinesInRect(ctx, w); // the envelope covers them
    // The envelope of newPathForRect, filled one point-wide column at a
    // time to its highest point there (Qt's polygon filler takes
    // milliseconds over a jagged envelope a lane wide).
    if (halfEnvelope) fillRectsOnce(ctx, envelopeColumns(*halfEnvelope, w, d.minX(), d.maxX()), waveformColor());
    ctx.setFillColor(waveformColor());
    // Drawn whether or not there is an envelope, so silent stretches show as a thin line. With the
    // middle at 30 it covers 29.5 to 30.5.
    ctx.fillRect(ui::makeRect(w.minX(), w.minY() + w.height() / 2 - 0.5, w.width(), 1));
    ctx.setFillColor(bottomlineDeselectedColor());
    ctx.fillRect(ui::makeRect(d.minX(), b.minY(), d.width(), 1));
    ctx.restoreGState();
}

void OrvoWaveformView::drawBeatsIndicatorLinesInRect(ui::GraphicsContext& ctx, ui::Rect rect) {
    auto viewport = viewport_.lock();
    if (!viewport) return;
    const ui::Rect b = bounds();
    std::vector<ui::Rect> lines;
    for (const OrvoBeatEntryPtr& entry : viewport->visibleDownbeatEntriesForPixelRange(pixelRangeOf(rect)))
        if (entry) lines.push_back(ui::makeRect(std::floor(viewport->pointFromSample(entry->location())), b.minY(), 1,
                                                b.height()));
    fillRectsOnce(ctx, lines, indicatorLineColor());
}

// Example with 100 frames per overview sample and 200 frames per point: 250 points from frame
// 10000 to 60000 are samples 100 to 600, so s is 500 / 250 = 2 samples a point. Sample 100 then
// lands at x 100 / 2 = 50, where frame 10000 belongs. This division gives the right x only while
// frame 0 lies at x 0.
std::optional<std::vector<ui::Point>> OrvoWaveformView::halfEnvelopeForRect(ui::Rect w) {
    auto waveform = waveform_.lock();
    auto viewport = viewport_.lock();
    if (!waveform || !viewport || waveform->framesPerSample() == 0) return std::nullopt;
    const double left = w.minX() - kEnvelopeMargin, right = w.maxX() + kEnvelopeMargin;
    const double f = double(waveform->framesPerSample());
    // Frames before the song are cut to 0, and the points are then worked out again from the cut
    // frames, so that s compares a frame span with its own width and not with the wider rectangle.
    const double leftFrame = std::max(0.0, viewport->fractionalSampleFromPoint(left));
    const double rightFrame = std::max(0.0, viewport->fractionalSampleFromPoint(right));
    const uint64_t start = uint64_t(std::trunc(leftFrame / f));
    const uint64_t end = uint64_t(std::trunc(rightFrame / f));
    analysis::FrameRange range{int64_t(start), end > start ? end - start : 0};
    const double leftPoint = viewport->pointFromFractionalSample(leftFrame);
    const double rightPoint = viewport->pointFromFractionalSample(rightFrame);
    // The added epsilon keeps the divisor from being zero when both ends fall on one point.
    const double s = ((rightFrame - leftFrame) / f) / ((rightPoint - leftPoint) + kEpsilon);
    // Written as a negated comparison so that NaN is refused too. A span wholly before the song
    // has both frames at 0, gives s = 0 and ends here.
    if (!(std::abs(s) >= kEpsilon)) return std::nullopt;
    // At most the whole overview in one bin, at least one value a bin.
    const double ceiling = std::ceil(s);
    const uint64_t count = waveform->sampleCount();
    // Rounding up gives bins of 3 samples for s = 2.3 and of 1 for s = 0.2. The comparison is made
    // in doubles first, so a huge s is never cast to an integer.
    const int64_t binSize =
        ceiling >= double(count) ? int64_t(std::max<uint64_t>(count, 1)) : std::max<int64_t>(1, int64_t(ceiling));
    const std::optional<std::vector<float>> buffer = waveform->overviewBufferWithBinSize(binSize, &range);
    if (!buffer || buffer->empty()) return std::nullopt; // no values: no envelope (and no 0/0 below)
    const std::size_t n = buffer->size();
    const double half = w.height() / 2;
    // Read after the call, which is handed a pointer to the range, so any change made to it there
    // is what gets plotted.
    const double location = double(range.location), length = double(range.length);
    std::vector<ui::Point> points;
    points.reserve(n + 2);
    // The outline starts and ends at height 0 with the x of its first and last value, so both ends
    // are vertical and the shape closes along the middle.
    points.push_back({location / s, 0});
    for (std::size_t i = 0; i < n; ++i) {
        const float value = (*buffer)[i];
        // The n values are spread evenly over the range: length 500 with n = 250 and s = 2 puts
        // them 1 point apart. A value that is not finite becomes height 0, which keeps it out of
        // the geometry.
        points.push_back({(location + double(i) * length / double(n)) / s, std::isfinite(value) ? value * half : 0.0});
    }
    points.push_back({points.back().x, 0});
    return points;
}

// The outline is walked once and added to the middle for one half, subtracted for the other, so
// the two halves mirror each other exactly.
std::optional<ui::Path> OrvoWaveformView::newPathForRect(ui::Rect w) {
    const auto halfEnvelope = halfEnvelopeForRect(w);
    if (!halfEnvelope) return std::nullopt;
    const double middle = w.minY() + w.height() / 2;
    ui::Path upper, lower;
    bool first = true;
    for (const ui::Point& p : *halfEnvelope) {
        if (first) {
            upper.moveTo({p.x, middle + p.y});
            lower.moveTo({p.x, middle - p.y});
            first = false;
        } else {
            upper.lineTo({p.x, middle + p.y});
            lower.lineTo({p.x, middle - p.y});
        }
    }
    QPainterPath both = upper.qPath();
    both.addPath(lower.qPath());
    both.setFillRule(Qt::WindingFill);
    return ui::Path::fromQPainterPath(both);
}

// Needs vertices in ascending x, because j and k only move forward; this makes the whole run a
// single pass. For vertices (10, 2), (10.4, 8) and (11, 3), the column at 10 has about 7.2 at its
// centre but takes 8 from the vertex inside it, giving a rectangle 16 high around the middle.
std::vector<ui::Rect> envelopeColumns(const std::vector<ui::Point>& half, ui::Rect w, double left, double right) {
    std::vector<ui::Rect> columns;
    if (half.size() < 2) return columns;
    const double middle = w.minY() + w.height() / 2;
    const double from = std::floor(std::max(left, half.front().x));
    const double to = std::ceil(std::min(right, half.back().x));
    std::size_t j = 0; // the segment [j, j + 1] holding the last x asked for
    auto valueAt = [&](double x) {
        while (j + 2 < half.size() && half[j + 1].x < x) ++j;
        const ui::Point a = half[j], b = half[j + 1];
        // These two tests also catch the vertical ends, where a.x equals b.x, before the division
        // below could divide by zero.
        if (x <= a.x) return a.y;
        if (x >= b.x) return b.y;
        return a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x);
    };
    // If the outline lies outside the wanted span, to is below from; the limit at 0 keeps that
    // negative difference from becoming a huge size.
    columns.reserve(std::size_t(std::max(0.0, to - from)));
    std::size_t k = 0; // the first vertex not left of the column
    for (double c = from; c < to; ++c) {
        // The envelope at the column's centre, as a polygon fill samples
        // it, and every vertex in the column, so no peak is lost.
        double top = valueAt(c + 0.5);
        while (k < half.size() && half[k].x < c) ++k;
        for (std::size_t v = k; v < half.size() && half[v].x < c + 1; ++v) top = std::max(top, half[v].y);
        if (top > 0) columns.push_back(ui::makeRect(c, middle - top, 1, 2 * top));
    }
    return columns;
}

std::set<std::string> OrvoWaveformView::exposedBindings() const { return {"waveform", "musicViewportManager"}; }

void OrvoWaveformView::observedValueChangedForBinding(const std::string& name, const AnyValue& value) {
    if (name == "waveform") setWaveform(value.object<analysis::Waveform>());
    else if (name == "musicViewportManager") setMusicViewportManager(roleFromValue<MusicViewportManager>(value));
    else ui::Bindable::observedValueChangedForBinding(name, value);
}

} // namespace orvo::songview
