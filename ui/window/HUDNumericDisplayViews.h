// Digit readouts drawn from one strip of the ten digits ("hud_digits_all",
// equal cells side by side): a base that places one cell per character of
// its display string (neighbouring cells overlap by 17 points), a time
// readout (minutes, seconds, milliseconds) and a bar/beat readout (bar and
// beat counted from 1). A character that is not a digit shows as a blank
// cell; a value that cannot be shown keeps the digits shown before.
//
// Threads: main thread only. Ownership: the views own their buffers.
#pragma once

#include "platform/ui/views/View.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace orvo::ui {

class HUDNumericDisplayView : public View {
public:
    explicit HUDNumericDisplayView(Rect frame = {}, View* superview = nullptr);

    // The strip of the ten digits (default "hud_digits_all").
    const QImage& digitImage() const { return strip_; }
    void setDigitImage(QImage strip);

    // Characters shown; given by the subclass.
    virtual int displayStringLength() const = 0;
    virtual Point positionForDigitLayerAtIndex(int index) const;

    double HUDDigitXSize() const;
    double HUDDigitYSize() const;
    double HUDDigitXSpacing() const { return HUDDigitXSize() - 17; }
    double HUDAllDigitsWidth() const { return double(strip_.width()); }
    static constexpr double HUDDigitStartX() { return 0; }
    static constexpr double HUDAfterColonStart() { return 59; }
    static constexpr double HUDAfterPeriodStart() { return 140; }
    static const char* leftLabelString() { return "left"; }
    static const char* rightLabelString() { return "right"; }

    // Width: the right edge of the last cell; height: the digit height.
    Size intrinsicContentSize() const;
    // The characters shown now, and the ones shown before the last change.
    const std::string& displayString() const { return displayString_; }
    const std::string& lastDisplayString() const { return lastDisplayString_; }
    // The cells repainted by the last refreshLayerPositions (for tests).
    int lastChangedCellCount() const { return lastChanged_; }
    // Shows the current display string (repaints the cells that changed).
    void refreshLayerPositions();

    void drawRect(Rect dirty) override;

protected:
    // Replaces the display string (at most displayStringLength characters),
    // keeping the previous one as the last.
    void writeDisplayString(const std::string& text);
    // Sizes the buffers to displayStringLength(): subclasses call it from
    // their constructor, once the length is known.
    void createDigitLayers();

private:
    QImage strip_;
    std::string displayString_, lastDisplayString_, drawn_;
    int lastChanged_ = 0;
};

// "MMSSmmm" from milliseconds; negative times show 00:00.000, times from
// 100 minutes on show 99:59.999.
class HUDTimeDisplayView : public HUDNumericDisplayView {
public:
    explicit HUDTimeDisplayView(Rect frame = {}, View* superview = nullptr);
    int displayStringLength() const override { return 7; }
    double currentTime() const { return currentTime_; }
    void setCurrentTime(double milliseconds);
    void refreshTimeString(double milliseconds);

private:
    double currentTime_ = 0;
};

// "BBBbb": bar + 1 and beat + 1 (both counted from 0). An index whose bar
// or beat cannot be shown (negative, or beyond 999 / 99 once counted from 1)
// keeps the digits shown.
class HUDBarBeatDisplayView : public HUDNumericDisplayView {
public:
    using BarBeatIndex = std::pair<int64_t, int64_t>;
    explicit HUDBarBeatDisplayView(Rect frame = {}, View* superview = nullptr);
    int displayStringLength() const override { return 5; }
    static constexpr int barStringLength() { return 3; }
    double HUDBeatStart() const { return HUDDigitXSpacing() * 3 + 29; }
    Point positionForDigitLayerAtIndex(int index) const override;
    const std::optional<BarBeatIndex>& barBeatIndex() const { return index_; }
    void setBarBeatIndex(BarBeatIndex index);
    void refreshBarBeatString(BarBeatIndex index);

private:
    std::optional<BarBeatIndex> index_;
};

} // namespace orvo::ui
