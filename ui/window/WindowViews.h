// Plain views of the document window: a single-colour view for lines and
// bars, the dark heads-up-display background, the song header's background
// with its hairline, the container that reports the pointer entering and
// leaving the heads-up display, and the analysis progress bar.
//
// Threads: main thread only. Ownership: subviews belong to their superview
// (Qt parent).
#pragma once

#include "platform/ui/views/View.h"

namespace orvo::ui {

// Fills its bounds with one colour. Made with a colour, or black (as from
// an archive). Changing the colour shows at the next redraw.
class SolidColorView : public View {
public:
    SolidColorView() : SolidColorView(Color::black()) {}
    explicit SolidColorView(Color color, View* superview = nullptr);
    const Color& solidColor() const { return solidColor_; }
    void setSolidColor(Color color) { solidColor_ = color; }
    void drawRect(Rect dirty) override;

private:
    Color solidColor_;
};

// The heads-up display's background: "303840".
class HUDBackgroundView : public View {
public:
    explicit HUDBackgroundView(Rect frame = {}, View* superview = nullptr) : View(frame, superview) {}
    void drawRect(Rect dirty) override;
};

// The song header's background "2B3239" with a 1-point line of white at 0.1
// across its bottom edge.
class MetadataBackgroundView : public View {
public:
    explicit MetadataBackgroundView(Rect frame = {}, View* superview = nullptr);
    void drawRect(Rect dirty) override;
    SolidColorView* hairline() const { return hairline_; }

protected:
    void frameDidChange() override;

private:
    SolidColorView* hairline_;
};

// Holds the heads-up display; posts kMouseEntered/ExitedHUDAreaNotification
// (object: the container) as the pointer crosses it while its window is key.
class OrvoHUDContainerView : public View {
public:
    static constexpr const char* kMouseEnteredHUDAreaNotification = "OrvoMouseEnteredHUDAreaNotification";
    static constexpr const char* kMouseExitedHUDAreaNotification = "OrvoMouseExitedHUDAreaNotification";
    explicit OrvoHUDContainerView(Rect frame = {}, View* superview = nullptr) : View(frame, superview) {}

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool inside_ = false;
};

// The analysis progress bar: a pink fill ("E45778") from the left edge,
// 42 points wide until the first progress value, then the bar's width times
// the progress at the time it was set (a later resize keeps the fill width
// until the next value; values are not clamped to the bar).
class MIRProgressBarView : public View {
public:
    explicit MIRProgressBarView(Rect frame = {}, View* superview = nullptr);
    double progress() const { return progress_; }
    void setProgress(double progress);
    SolidColorView* fill() const { return fill_; }
    double fillWidth() const { return fillWidth_; }

protected:
    void frameDidChange() override;

private:
    void placeFill();
    double progress_ = 0;
    double fillWidth_ = 42.0;
    SolidColorView* fill_;
};

} // namespace orvo::ui
