// OrvoWaveformView: the waveform lane. A mirrored peak envelope of the song
// from the analysis's peak overview, faint lines at the downbeats (under
// the envelope), a midline, a top and a bottom edge. It draws in the song
// geometry's document coordinates, only the dirty part; the envelope comes
// from an overview binned to about one value a point, so the cost follows
// the visible width, not the song's length.
//
// Bindings: "waveform" (the document's Waveform) and "musicViewportManager",
// both held weakly.
//
// Threads: main thread only (the overview is read lock-free while the scan
// may still be writing it).
#pragma once

#include "analysis/Waveform.h"
#include "platform/ui/bindings/Bindings.h"
#include "platform/ui/views/View.h"
#include "ui/songview/MusicViewportManager.h"

#include <memory>
#include <optional>
#include <vector>

namespace orvo::songview {

// Point-wide columns from the middle of `w` up and down to the half
// envelope: its height at the column's centre or its highest vertex in the
// column [c, c + 1), whichever is more; over [left, right).
std::vector<ui::Rect> envelopeColumns(const std::vector<ui::Point>& halfEnvelope, ui::Rect w, double left,
                                      double right);

class OrvoWaveformView : public ui::View, public ui::Bindable {
public:
    static constexpr double kEnvelopeMargin = 10;

    explicit OrvoWaveformView(ui::Rect frame = {}, ui::View* superview = nullptr);
    ~OrvoWaveformView() override;

    static ui::Color backgroundColor();
    static ui::Color waveformColor();
    static ui::Color toplineDeselectedColor();
    static ui::Color toplineHighlightShadowColor();
    static ui::Color bottomlineDeselectedColor();
    static ui::Color indicatorLineColor();

    void setWaveform(const std::shared_ptr<analysis::Waveform>& waveform);
    void setMusicViewportManager(const std::shared_ptr<MusicViewportManager>& manager);

    void drawRect(ui::Rect dirtyRect) override;
    void drawInContext(ui::GraphicsContext& ctx, ui::Rect dirtyRect);
    // The mirrored envelope over `w` (the lane's rectangle below the top
    // edge), or nothing: no waveform, no values there, a bin size of 0.
    std::optional<ui::Path> newPathForRect(ui::Rect w);
    // Its upper half: (x, height above the middle) from the song's first
    // point in `w` to its last, starting and ending at height 0.
    std::optional<std::vector<ui::Point>> halfEnvelopeForRect(ui::Rect w);
    void drawBeatsIndicatorLinesInRect(ui::GraphicsContext& ctx, ui::Rect rect);

    std::set<std::string> exposedBindings() const override;

protected:
    void observedValueChangedForBinding(const std::string& name, const AnyValue& value) override;

private:
    std::weak_ptr<analysis::Waveform> waveform_;
    std::weak_ptr<MusicViewportManager> viewport_;
};

} // namespace orvo::songview
