/*
 * Turns a time or a bar and beat into a fixed-length row of characters and paints each digit as a
 * cell cut from the strip. A new value is formatted into the display string, refreshLayerPositions
 * compares that with the characters last handed to painting and marks the changed cells, and
 * drawRect paints from the latter. Writing the string alone therefore changes nothing on screen
 * until refreshLayerPositions runs. The buffers must be sized by createDigitLayers before the
 * first write, or the text is dropped.
 */
#include "ui/window/HUDNumericDisplayViews.h"

#include "platform/ui/drawing/Images.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace orvo::ui {

HUDNumericDisplayView::HUDNumericDisplayView(Rect frame, View* superview)
    : View(frame, superview), strip_(ImageCatalog::named("hud_digits_all").bitmap) {}

void HUDNumericDisplayView::setDigitImage(QImage strip) {
    strip_ = std::move(strip);
    setNeedsDisplay();
}

void HUDNumericDisplayView::createDigitLayers() {
    // displayStringLength() is pure virtual here, so the base constructor cannot make this call;
    // it works from a subclass constructor, where the override is in place. The zero characters
    // start each cell blank.
    const auto n = std::size_t(displayStringLength());
    displayString_.assign(n, '\0');
    lastDisplayString_.assign(n, '\0');
    drawn_.assign(n, '\0');
}

double HUDNumericDisplayView::HUDDigitXSize() const { return strip_.width() / 10.0; }
double HUDNumericDisplayView::HUDDigitYSize() const { return double(strip_.height()); }

Point HUDNumericDisplayView::positionForDigitLayerAtIndex(int i) const {
    const double spacing = HUDDigitXSpacing();
    // Two minutes, two seconds, then milliseconds. With a strip 300 wide a cell is 30 and the
    // spacing 13, so index 5 lies at 140 + 13 = 153.
    if (i < 2) return {HUDDigitStartX() + spacing * i, 0};
    if (i < 4) return {HUDAfterColonStart() + spacing * (i - 2), 0};
    return {HUDAfterPeriodStart() + spacing * (i - 4), 0};
}

Size HUDNumericDisplayView::intrinsicContentSize() const {
    const int n = displayStringLength();
    // Without this, an empty display would ask for the position of index −1.
    if (n == 0) return {0, HUDDigitYSize()};
    return {positionForDigitLayerAtIndex(n - 1).x + HUDDigitXSize(), HUDDigitYSize()};
}

void HUDNumericDisplayView::writeDisplayString(const std::string& text) {
    lastDisplayString_ = displayString_;
    // The length stays fixed: a longer text is cut, and a shorter one leaves blank cells at the
    // end.
    for (std::size_t i = 0; i < displayString_.size(); ++i) displayString_[i] = i < text.size() ? text[i] : '\0';
}

void HUDNumericDisplayView::refreshLayerPositions() {
    lastChanged_ = 0;
    for (std::size_t i = 0; i < displayString_.size(); ++i) {
        // Compared with what was last handed to painting, not with lastDisplayString_, so several
        // writes before one refresh still mark the right cells. From 0123456 to 0123457 only the
        // last cell is marked.
        if (displayString_[i] == drawn_[i]) continue;
        drawn_[i] = displayString_[i];
        ++lastChanged_;
        const Point p = positionForDigitLayerAtIndex(int(i));
        setNeedsDisplayInRect(Rect{p, Size{HUDDigitXSize(), HUDDigitYSize()}});
    }
}

void HUDNumericDisplayView::drawRect(Rect) {
    auto* ctx = GraphicsContext::current();
    if (!ctx || strip_.isNull()) return;
    const double w = HUDDigitXSize(), h = HUDDigitYSize();
    // Goes through all cells whatever the dirty rectangle, because neighbours overlap: repainting
    // one cell alone would lose the parts of the others that reach into it.
    for (std::size_t i = 0; i < drawn_.size(); ++i) {
        const char c = drawn_[i];
        if (c < '0' || c > '9') continue; // a blank cell
        // Start and width are rounded to whole pixels: in a strip 304 wide a cell is 30.4, so the
        // digit 3 is cut from 91 with width 30.
        const QImage cell = strip_.copy(QRect(int(std::lround((c - '0') * w)), 0, int(std::lround(w)), int(h)));
        ctx->drawImage(cell, Rect{positionForDigitLayerAtIndex(int(i)), Size{w, h}});
    }
}

HUDTimeDisplayView::HUDTimeDisplayView(Rect frame, View* superview) : HUDNumericDisplayView(frame, superview) {
    createDigitLayers();
    refreshTimeString(0);
    refreshLayerPositions();
}

void HUDTimeDisplayView::setCurrentTime(double milliseconds) {
    currentTime_ = milliseconds;
    refreshTimeString(milliseconds);
    refreshLayerPositions();
}

void HUDTimeDisplayView::refreshTimeString(double ms) {
    // NaN would pass through the clamp, and turning it into an int is undefined. Infinite times
    // are clamped like other large ones.
    if (std::isnan(ms)) return; // nothing to show: keep the digits
    constexpr double kLargest = (99 * 60 + 59) * 1000.0 + 999;
    ms = std::clamp(ms, 0.0, kLargest);
    // 83456.7 gives 83 whole seconds, so 1 minute, 23 seconds and 456 milliseconds: 0123456.
    // Fractions of a millisecond are dropped, not rounded.
    const double s = std::floor(ms / 1000);
    const int minutes = int(std::floor(s / 60));
    const int seconds = int(s) - 60 * minutes;
    const int millis = int(std::fmod(ms, 1000.0));
    char text[8];
    std::snprintf(text, sizeof text, "%02d%02d%03d", minutes, seconds, millis);
    writeDisplayString(text);
}

HUDBarBeatDisplayView::HUDBarBeatDisplayView(Rect frame, View* superview) : HUDNumericDisplayView(frame, superview) {
    createDigitLayers();
}

Point HUDBarBeatDisplayView::positionForDigitLayerAtIndex(int i) const {
    if (i < 3) return {HUDDigitXSpacing() * i, 0};
    // The beat's two digits start after three bar spacings and a gap of 29: at a spacing of 13
    // they lie at 68 and 81.
    return {HUDBeatStart() + HUDDigitXSpacing() * (i - 3), 0};
}

void HUDBarBeatDisplayView::setBarBeatIndex(BarBeatIndex index) {
    // The index is empty at first, so the first call always goes on. One that cannot be shown is
    // still stored, and barBeatIndex() then differs from the digits.
    if (index_ == index) return;
    index_ = index;
    refreshBarBeatString(index);
    refreshLayerPositions();
}

void HUDBarBeatDisplayView::refreshBarBeatString(BarBeatIndex index) {
    const auto [bar, beat] = index;
    // Beyond what three and two digits hold (and INT64_MAX, where adding one
    // would overflow): keep what is shown.
    if (bar < 0 || beat < 0 || bar >= 999 || beat >= 99) return;
    // Room for exactly five digits and the terminator, which the range check above guarantees:
    // {11, 2} becomes 01203.
    char text[6];
    std::snprintf(text, sizeof text, "%03d%02d", int(bar + 1), int(beat + 1));
    writeDisplayString(text);
}

} // namespace orvo::ui
