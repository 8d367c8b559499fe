/*
 * Draws a waveform as a row of bars over a comb of background columns and keeps the picture in a
 * widget. The width fixes the number of columns, the samples are reduced to one value per column,
 * and the values become rectangles filled in one call per colour. One renderer also recolours the
 * bars that lie under song regions; the other draws a single colour. The view calls its renderer
 * only when the picture is marked dirty or has the wrong size, so whoever changes what the
 * renderer draws must call setNeedsDisplay.
 */
#include "ui/window/strip/WaveformOverview.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QResizeEvent>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace orvo::window {

namespace {

ui::Color fromQColor(const QColor& c) { return ui::Color::rgb(c.redF(), c.greenF(), c.blueF(), c.alphaF()); }

// Peaks are magnitudes; anything outside 0…1 (or not a number) would draw
// outside the inner area.
double clampedPeak(float v) { return std::isfinite(v) ? std::clamp(static_cast<double>(v), 0.0, 1.0) : 0.0; }

// One fill for all rectangles (the painter has no pen).
void fillRects(QPainter& painter, const std::vector<QRectF>& rects, const ui::Color& colour) {
    if (rects.empty()) return;
    painter.setBrush(colour.toQColor());
    painter.drawRects(rects.data(), static_cast<int>(rects.size()));
}

// The layout shared by both renderers. The inner height leaves out 8 units, and the renderers move
// the painter down by 4, which gives equal margins: a height of 48 leaves 40, drawn from 4 to 44.
// Only the rectangle's width and height are used, so columns start at the painter's origin.
struct Geometry {
    int columns;
    double pitch, width, inner;
    Geometry(const QRectF& rect, const WaveformOverviewRenderStyle& style)
        : columns(overviewColumnCount(rect.width(), style)), pitch(style.width + style.spacing), width(style.width),
          inner(rect.height() - 8) {}
    double x(int i) const { return i * pitch; }
    void fillComb(QPainter& painter, const ui::Color& colour) const {
        std::vector<QRectF> comb;
        comb.reserve(static_cast<std::size_t>(columns));
        for (int i = 0; i < columns; ++i) comb.emplace_back(x(i), 0, width, inner);
        fillRects(painter, comb, colour);
    }
};

} // namespace

// Made on the first call and then kept, so a later palette change has no effect on it. The
// application palette needs a QGuiApplication; without one a palette is built from a light grey.
const WaveformOverviewRenderStyle& WaveformOverviewRenderStyle::standardStyle() {
    static const WaveformOverviewRenderStyle style = [] {
        const QPalette palette = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                                     ? QGuiApplication::palette()
                                     : QPalette(QColor(0xef, 0xef, 0xef));
        WaveformOverviewRenderStyle s;
        s.foregroundColor = fromQColor(palette.color(QPalette::Highlight));
        s.backgroundColor = fromQColor(palette.color(QPalette::Button));
        return s;
    }();
    return style;
}

// Counts the columns that fit whole, the last one without its spacing. With width 2, spacing 1 and
// a rectangle of 100, 98 / 3 truncates to 32, plus 1 is 33, and the last column ends at 98. The
// result is at least 1, so callers can divide by it, and the cap keeps the cast to int in range.
int overviewColumnCount(double rectWidth, const WaveformOverviewRenderStyle& style) {
    const double pitch = style.width + style.spacing;
    if (!(pitch > 0) || !std::isfinite(rectWidth)) return 1;
    const double n = std::trunc((rectWidth - style.width) / pitch) + 1;
    return n < 1 ? 1 : static_cast<int>(std::min(n, 1.0e6));
}

// Writes the mean of equal runs of samples to each column. Ten samples in four columns give runs
// of two, so samples 0 to 7 are used and the last two fall in no column. Three samples in eight
// columns give runs of one: three columns are filled and the rest stay zero. An empty range leaves
// all zeros.
void downsampledWaveformSamples(std::span<float> out, const analysis::Waveform& waveform, uint64_t start,
                                uint64_t end) {
    std::fill(out.begin(), out.end(), 0.0f);
    const uint64_t count = waveform.sampleCount();
    end = std::min(end, count);
    if (out.empty() || start >= end) return;
    const uint64_t span = end - start;
    const auto perColumn =
        std::max<uint64_t>(1, static_cast<uint64_t>(static_cast<float>(span) / static_cast<float>(out.size())));
    const float weight = 1.0f / static_cast<float>(perColumn);
    // With fewer samples than columns only the range's own samples are read.
    const uint64_t filled = std::min<uint64_t>(out.size(), span / perColumn);
    // filled times perColumn is at most span, even where float rounding has made perColumn larger
    // than the exact quotient, so no index reaches end.
    for (uint64_t n = 0; n < filled; ++n) {
        float sum = 0;
        const uint64_t first = start + n * perColumn;
        for (uint64_t p = 0; p < perColumn; ++p) sum += waveform.valueAtIndex(first + p) * weight;
        out[n] = sum;
    }
}

void downsampledWaveformSamples(std::span<float> out, const analysis::Waveform& waveform) {
    downsampledWaveformSamples(out, waveform, 0, waveform.sampleCount());
}

// The casts also accept types derived from these four, whereas SongOverviewRenderer compares exact
// types. Other entries have no colour.
std::optional<ui::Color> regionKindColor(const OrvoRegionEntry& entry) {
    const char* hex = nullptr;
    if (dynamic_cast<const OrvoMarkerRegionEntry*>(&entry)) hex = "4c8bd4";
    else if (dynamic_cast<const OrvoVerseRegionEntry*>(&entry)) hex = "e09538";
    else if (dynamic_cast<const OrvoChorusRegionEntry*>(&entry)) hex = "7b5cbf";
    else if (dynamic_cast<const OrvoBridgeRegionEntry*>(&entry)) hex = "47b5b3";
    if (!hex) return std::nullopt;
    return ui::colorWithSRGBHexString(hex, 1.0);
}

SongOverviewRenderer::SongOverviewRenderer(std::vector<OrvoRegionEntryPtr> regions,
                                           std::shared_ptr<analysis::Waveform> waveform,
                                           WaveformOverviewRenderStyle style)
    : regions_(std::move(regions)), waveform_(std::move(waveform)), style_(std::move(style)) {}

// The comb is drawn even without a waveform. columns_ is a field, so its storage can be reused
// from one drawing to the next.
void SongOverviewRenderer::renderIn(QPainter& painter, const QRectF& rect) {
    const Geometry g(rect, style_);
    columns_.assign(static_cast<std::size_t>(g.columns), 0.0f);
    const uint64_t sampleCount = waveform_ ? waveform_->sampleCount() : 0;
    if (sampleCount > 0) downsampledWaveformSamples(columns_, *waveform_);

    std::vector<QRectF> bars;
    bars.reserve(columns_.size());
    for (int i = 0; i < g.columns; ++i) {
        const double v = clampedPeak(columns_[static_cast<std::size_t>(i)]);
        // Bars are centred on the middle line: with an inner height of 40, a peak of 0.5 starts at
        // 10 and is 20 high. A column without a peak gets no bar, so only the comb shows there.
        if (v > 0) bars.emplace_back(g.x(i), g.inner / 2 - g.inner * v / 2, g.width, g.inner * v);
    }

    // Pen, antialiasing and offset are changed below, so the caller's painter state is saved here
    // and restored at the end.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.translate(0, 4);
    g.fillComb(painter, style_.backgroundColor);
    fillRects(painter, bars, style_.foregroundColor);

    // Without peaks there is nothing to colour (and no samples per column).
    if (sampleCount > 0 && !bars.empty()) {
        const double perColumn = static_cast<float>(sampleCount) / static_cast<float>(g.columns);
        const double bandPitch = style_.width + 1;
        // Later kinds win where sections of different kinds overlap.
        const auto kinds = {&typeid(OrvoMarkerRegionEntry), &typeid(OrvoChorusRegionEntry),
                            &typeid(OrvoVerseRegionEntry), &typeid(OrvoBridgeRegionEntry)};
        std::vector<std::pair<double, double>> bands;
        std::vector<QRectF> coloured;
        for (const std::type_info* kind : kinds) {
            bands.clear();
            std::optional<ui::Color> colour;
            for (const OrvoRegionEntryPtr& region : regions_) {
                // Null entries are skipped. The first region of a kind supplies the colour for the
                // whole kind.
                if (!region || typeid(*region) != *kind) continue;
                if (!colour) colour = regionKindColor(*region);
                const OrvoEntryRange range = region->range();
                // Both parts are capped at half of INT64_MAX, so that their sum still fits in a
                // signed 64-bit number.
                const analysis::FrameRange samples = waveform_->sampleRangeForFrameRange(
                    {static_cast<int64_t>(std::min<uint64_t>(range.location, INT64_MAX / 2)),
                     std::min<uint64_t>(range.length, INT64_MAX / 2)});
                const double first = static_cast<double>(samples.location);
                // Dividing by the samples per column gives a column position, and the band pitch
                // turns that into x. With 1000 samples per column and a pitch of 3, sample 10000
                // lies at 30. A region whose two ends round to the same x gives no band.
                const double x0 = std::nearbyint(first / perColumn * bandPitch);
                const double x1 = std::nearbyint((first + static_cast<double>(samples.length)) / perColumn * bandPitch);
                if (x1 > x0) bands.emplace_back(x0, x1);
            }
            if (!colour || bands.empty()) continue;
            // The bars clipped to the kind's bands; overlapping sections of
            // one kind are joined, so their overlap stays coloured.
            std::sort(bands.begin(), bands.end());
            // Joins in place; joined is the index of the last finished band and stays below k, so
            // no unread band is overwritten. Sorting first is needed because each band is compared
            // with that last one only. (0, 10), (5, 20), (30, 40) become (0, 20), (30, 40).
            std::size_t joined = 0;
            for (std::size_t k = 1; k < bands.size(); ++k) {
                if (bands[k].first <= bands[joined].second)
                    bands[joined].second = std::max(bands[joined].second, bands[k].second);
                else
                    bands[++joined] = bands[k];
            }
            bands.resize(joined + 1);
            coloured.clear();
            // Bars and bands both run from left to right, so bands that end before the present bar
            // can be dropped for good. The inner loop starts at b without moving it, because one
            // band may cover several bars and one bar may touch several bands.
            std::size_t b = 0;
            for (const QRectF& bar : bars) {
                while (b < bands.size() && bands[b].second <= bar.left()) ++b;
                for (std::size_t k = b; k < bands.size() && bands[k].first < bar.right(); ++k) {
                    // A bar from 30 to 32 under a band from 0 to 31 is recoloured from 30 to 31
                    // and keeps the foreground colour in the rest.
                    const double left = std::max(bar.left(), bands[k].first);
                    const double right = std::min(bar.right(), bands[k].second);
                    if (right > left) coloured.emplace_back(left, bar.top(), right - left, bar.height());
                }
            }
            fillRects(painter, coloured, *colour);
        }
    }
    painter.restore();
}

WaveformOverviewRenderer::WaveformOverviewRenderer(std::shared_ptr<analysis::Waveform> waveform,
                                                   WaveformOverviewRenderStyle style)
    : waveform_(std::move(waveform)), style_(std::move(style)) {}

void WaveformOverviewRenderer::renderIn(QPainter& painter, const QRectF& rect) {
    // Unlike SongOverviewRenderer, this one draws nothing at all without samples, not even the
    // comb; the same holds when no bins come back.
    if (!waveform_ || waveform_->sampleCount() == 0) return;
    const Geometry g(rect, style_);
    const auto sampleCount = static_cast<int64_t>(waveform_->sampleCount());
    analysis::FrameRange range{0, static_cast<uint64_t>(sampleCount)};
    const std::optional<std::vector<float>> binned = waveform_->overviewBufferWithBinSize(sampleCount / g.columns, &range);
    if (!binned) return;
    std::vector<QRectF> bars;
    for (int i = 0; i < g.columns; ++i) {
        const float raw = static_cast<std::size_t>(i) < binned->size() ? (*binned)[static_cast<std::size_t>(i)] : 0.0f;
        // A bin missing at the end counts as zero, and the tiny minimum gives each column a
        // rectangle of non-zero height.
        const double v = std::max(clampedPeak(raw), static_cast<double>(FLT_MIN));
        bars.emplace_back(g.x(i), g.inner / 2 - g.inner * v, g.width, g.inner * v);
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.translate(0, 4);
    g.fillComb(painter, style_.backgroundColor);
    fillRects(painter, bars, style_.foregroundColor);
    painter.restore();
}

WaveformOverviewView::WaveformOverviewView(std::shared_ptr<WaveformOverviewRendererProtocol> renderer, QWidget* parent)
    : QWidget(parent), renderer_(std::move(renderer)) {
    // The picture has transparent parts, so Qt must go on painting the background behind the
    // widget.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

// update only schedules a paint, so several calls in a row can end in one redraw. Calling update
// alone would show the old picture again.
void WaveformOverviewView::setNeedsDisplay() {
    dirty_ = true;
    update();
}

// The image has device pixels but is drawn in widget units: 200 by 40 at a ratio of 2 makes 400 by
// 80 pixels, while the renderer still gets 200 by 40. An empty widget gives a null image, and a
// missing renderer a transparent one.
QImage WaveformOverviewView::waveformContentsImage() const {
    const QSize size = this->size();
    if (size.isEmpty()) return {};
    const qreal ratio = devicePixelRatioF();
    QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    // A new QImage holds undefined pixels, so it has to be cleared before drawing.
    image.fill(Qt::transparent);
    if (renderer_) {
        // The inner scope ends the painter before the image is returned.
        QPainter painter(&image);
        renderer_->renderIn(painter, QRectF(QPointF(0, 0), QSizeF(size)));
    }
    return image;
}

void WaveformOverviewView::paintEvent(QPaintEvent*) {
    // The size is compared in widget units and rounded, because fractional ratios do not divide
    // evenly: a width of 101 at 1.25 makes 126 pixels, which is 100.8 and rounds back to 101.
    // Without rounding, such a widget would redraw at every paint.
    if (dirty_ || contents_.deviceIndependentSize().toSize() != size()) {
        contents_ = waveformContentsImage();
        dirty_ = false;
        ++redrawCount_;
    }
    if (contents_.isNull()) return;
    QPainter painter(this);
    painter.drawImage(QPointF(0, 0), contents_);
}

void WaveformOverviewView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (event->size() != event->oldSize()) setNeedsDisplay();
}

} // namespace orvo::window
