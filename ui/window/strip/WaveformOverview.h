// The song overview of the window strip: a comb of thin columns, one per
// group of waveform peaks, each with a bar as high as that part of the song
// is loud; the bars inside a song section take the colour of its kind.
//
// downsampledWaveformSamples reduces the peaks to one mean per column (no
// Qt). The renderers draw into a QPainter (y down, origin at the top left)
// and keep nothing between calls. WaveformOverviewView keeps its renderer's
// drawing in an image of its bounds, redrawn when marked and on resize.
// Main thread only, except downsampledWaveformSamples (any thread; it reads
// the peaks as the scan publishes them).
#pragma once

#include "analysis/Waveform.h"
#include "model/OrvoUserEntry.h"
#include "platform/ui/drawing/Drawing.h"

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

class QPainter;

namespace orvo::window {

// Geometry (points) and colours of the overview renderers.
struct WaveformOverviewRenderStyle {
    double width = 1;   // of one column and its bar
    double spacing = 1; // between neighbouring columns
    ui::Color foregroundColor;
    ui::Color backgroundColor;

    // Width 1, spacing 1, bars in the palette's highlight colour, comb in
    // its button colour (read once, on first use).
    static const WaveformOverviewRenderStyle& standardStyle();
};

// As many columns of pitch width + spacing as fit in `rectWidth`, the last
// needing only its own width; at least 1.
int overviewColumnCount(double rectWidth, const WaveformOverviewRenderStyle& style);

// Fills `out` (N values) with the means of L = (end − start) / N consecutive
// peaks each (L at least 1) from `start`; the range is clamped to the
// waveform. Samples past N·L are not used; columns past the range's end
// (a range shorter than N) are set to 0.
void downsampledWaveformSamples(std::span<float> out, const analysis::Waveform& waveform, uint64_t start,
                                uint64_t end);
void downsampledWaveformSamples(std::span<float> out, const analysis::Waveform& waveform);

// The colour of a section kind; null for an entry of another class.
std::optional<ui::Color> regionKindColor(const OrvoRegionEntry& entry);

class WaveformOverviewRendererProtocol {
public:
    virtual ~WaveformOverviewRendererProtocol() = default;
    // Draws into `painter` from its origin over rect's width and height
    // (rect's origin is not used).
    virtual void renderIn(QPainter& painter, const QRectF& rect) = 0;
};

// Bars from the mean peaks, coloured by the kinds of `regions`.
class SongOverviewRenderer final : public WaveformOverviewRendererProtocol {
public:
    SongOverviewRenderer(std::vector<OrvoRegionEntryPtr> regions, std::shared_ptr<analysis::Waveform> waveform,
                         WaveformOverviewRenderStyle style);
    const std::vector<OrvoRegionEntryPtr>& regions() const { return regions_; }
    void setRegions(std::vector<OrvoRegionEntryPtr> regions) { regions_ = std::move(regions); }
    const std::shared_ptr<analysis::Waveform>& waveform() const { return waveform_; }
    const WaveformOverviewRenderStyle& style() const { return style_; }
    void renderIn(QPainter& painter, const QRectF& rect) override;

private:
    std::vector<OrvoRegionEntryPtr> regions_;
    std::shared_ptr<analysis::Waveform> waveform_;
    WaveformOverviewRenderStyle style_;
    std::vector<float> columns_; // reused between calls
};

// Bars from the waveform's binned peaks, rising from the middle line; no
// section colours. Draws nothing when the waveform gives no binned peaks.
class WaveformOverviewRenderer final : public WaveformOverviewRendererProtocol {
public:
    WaveformOverviewRenderer(std::shared_ptr<analysis::Waveform> waveform, WaveformOverviewRenderStyle style);
    void renderIn(QPainter& painter, const QRectF& rect) override;

private:
    std::shared_ptr<analysis::Waveform> waveform_;
    WaveformOverviewRenderStyle style_;
};

// Shows its renderer's drawing, kept as an image of its bounds at the
// screen's device pixel ratio; redrawn after setNeedsDisplay() and on resize.
class WaveformOverviewView : public QWidget {
public:
    explicit WaveformOverviewView(std::shared_ptr<WaveformOverviewRendererProtocol> renderer,
                                  QWidget* parent = nullptr);
    WaveformOverviewRendererProtocol* renderer() const { return renderer_.get(); }
    // Replaces the renderer and redraws.
    void setRenderer(std::shared_ptr<WaveformOverviewRendererProtocol> renderer) {
        renderer_ = std::move(renderer);
        setNeedsDisplay();
    }
    void setNeedsDisplay();
    // The drawing of the bounds, made now (empty for empty bounds).
    QImage waveformContentsImage() const;
    // How often the image was redrawn (for tests of the redraw policy).
    int redrawCount() const { return redrawCount_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    std::shared_ptr<WaveformOverviewRendererProtocol> renderer_;
    QImage contents_;
    bool dirty_ = true;
    int redrawCount_ = 0;
};

} // namespace orvo::window
