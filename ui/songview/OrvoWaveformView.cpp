#include "ui/songview/OrvoWaveformView.h"

#include "ui/songview/LaneSupport.h"

#include <cmath>
#include <limits>

namespace orvo::songview {

namespace {
constexpr double kEpsilon = 2.220446049250313e-16;
ui::Color fromHex(const char* hex) { return *ui::colorWithSRGBHexString(hex, 1); }
} // namespace

OrvoWaveformView::OrvoWaveformView(ui::Rect frame, ui::View* superview) : ui::View(frame, superview) {
    setOpaqueView(true);
}

OrvoWaveformView::~OrvoWaveformView() { unbindAll(); }

ui::Color OrvoWaveformView::backgroundColor() {
    static const ui::Color c = fromHex("F6F6F8");
    return c;
}
ui::Color OrvoWaveformView::waveformColor() {
    static const ui::Color c = fromHex("59697D");
    return c;
}
ui::Color OrvoWaveformView::toplineDeselectedColor() {
    static const ui::Color c = fromHex("AFB2B5");
    return c;
}
ui::Color OrvoWaveformView::toplineHighlightShadowColor() { return ui::Color::white(1, 0.5); }
ui::Color OrvoWaveformView::bottomlineDeselectedColor() {
    static const ui::Color c = fromHex("CBCBCB");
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
    const std::optional<ui::Path> path = newPathForRect(w);
    drawBeatsIndicatorLinesInRect(ctx, w); // the envelope covers them
    if (path) {
        ctx.setFillColor(waveformColor());
        ctx.fillPath(*path, ui::FillRule::winding);
    }
    ctx.setFillColor(waveformColor());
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

std::optional<ui::Path> OrvoWaveformView::newPathForRect(ui::Rect w) {
    auto waveform = waveform_.lock();
    auto viewport = viewport_.lock();
    if (!waveform || !viewport || waveform->framesPerSample() == 0) return std::nullopt;
    const double left = w.minX() - kEnvelopeMargin, right = w.maxX() + kEnvelopeMargin;
    const double f = double(waveform->framesPerSample());
    const double leftFrame = std::max(0.0, viewport->fractionalSampleFromPoint(left));
    const double rightFrame = std::max(0.0, viewport->fractionalSampleFromPoint(right));
    const uint64_t start = uint64_t(std::trunc(leftFrame / f));
    const uint64_t end = uint64_t(std::trunc(rightFrame / f));
    analysis::FrameRange range{int64_t(start), end > start ? end - start : 0};
    const double leftPoint = viewport->pointFromFractionalSample(leftFrame);
    const double rightPoint = viewport->pointFromFractionalSample(rightFrame);
    const double s = ((rightFrame - leftFrame) / f) / ((rightPoint - leftPoint) + kEpsilon);
    if (!(std::abs(s) >= kEpsilon)) return std::nullopt;
    // At most the whole overview in one bin, at least one value a bin.
    const double ceiling = std::ceil(s);
    const uint64_t count = waveform->sampleCount();
    const int64_t binSize =
        ceiling >= double(count) ? int64_t(std::max<uint64_t>(count, 1)) : std::max<int64_t>(1, int64_t(ceiling));
    const std::optional<std::vector<float>> buffer = waveform->overviewBufferWithBinSize(binSize, &range);
    if (!buffer || buffer->empty()) return std::nullopt; // no values: no envelope (and no 0/0 below)
    const std::size_t n = buffer->size();
    const double h = w.height(), half = h / 2, base = w.minY();
    const double location = double(range.location), length = double(range.length);
    ui::Path upper, lower;
    auto add = [&](bool move, double x, double v) {
        if (move) {
            upper.moveTo({x, base + half + v});
            lower.moveTo({x, base + half - v});
        } else {
            upper.lineTo({x, base + half + v});
            lower.lineTo({x, base + half - v});
        }
    };
    add(true, location / s, 0);
    double x = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const float value = (*buffer)[i];
        x = (location + double(i) * length / double(n)) / s;
        add(false, x, std::isfinite(value) ? double(value) * half : 0.0);
    }
    add(false, x, 0);
    QPainterPath both = upper.qPath();
    both.addPath(lower.qPath());
    both.setFillRule(Qt::WindingFill);
    return ui::Path::fromQPainterPath(both);
}

std::set<std::string> OrvoWaveformView::exposedBindings() const { return {"waveform", "musicViewportManager"}; }

void OrvoWaveformView::observedValueChangedForBinding(const std::string& name, const AnyValue& value) {
    if (name == "waveform") setWaveform(value.object<analysis::Waveform>());
    else if (name == "musicViewportManager") setMusicViewportManager(roleFromValue<MusicViewportManager>(value));
    else ui::Bindable::observedValueChangedForBinding(name, value);
}

} // namespace orvo::songview
