// Small styled views, cells and windows of the interface: image-drawn
// buttons and check boxes of the effects panel, a pop-up cell with its own
// images, a segmented cell that shows only its third segment as selected,
// the window bottom bar, a bezel, a pattern fill, a shadowed label, a
// reflection, a clickable label, a scroller that can be frozen and the
// inline editor's window. Each changes one or two hooks of its base and
// keeps the rest. Shared images, gradients and shadows are made once and
// kept for the life of the process. Main thread only.
#pragma once

#include "ui/toolkit/Cells.h"

#include "platform/ui/controllers/FieldEditor.h"

#include <QObject>
#include <QPointer>
#include <QScrollBar>

namespace orvo::ui {
class ScrollView;
}

namespace orvo::toolkit {

// A segment button: a press first brings it in front of its siblings, so of
// overlapping segment buttons the pressed one draws on top.
class OrvoSegmentedButton : public ui::Button {
  public:
    using ui::Button::Button;

  protected:
    void mousePressEvent(QMouseEvent* e) override;
};

// Fills its bounds with a pattern image, or draws nothing without one.
class VPatternView : public ui::View {
  public:
    using ui::View::View;
    void setPatternImage(QImage image);
    const QImage& patternImage() const { return mPatternColor; }
    void drawRect(ui::Rect dirty) override;

  private:
    QImage mPatternColor;
};

// Draws one image at the control view's origin in place of a bezel: the
// pressed images whatever the window, else the normal ones in the main
// window and the inactive ones elsewhere; "On" for a non-zero value.
class OrvoEffectsButtonCell : public ButtonCell {
  public:
    // The image the cell draws now for `controlView`.
    QImage bezelImage(const ui::View* controlView) const;
    void drawBezelWithFrame(ui::GraphicsContext& ctx, ui::Rect frame, ui::View* controlView) override;
};

// A label whose text casts a hard shadow one point up (black at 0.5).
class VShadowedTextField : public TextLabel {
  public:
    using TextLabel::TextLabel;
    static const ui::TextShadow& shadow();
    void drawRect(ui::Rect dirty) override;
};

// A white layer-backed box with a grid-coloured border 1 wide and corners of
// radius 3.
class VELKBezelView : public ui::View {
  public:
    explicit VELKBezelView(ui::Rect frame = {}, ui::View* superview = nullptr);
    void updateLayer();
};

// Draws its image upside down, fading from 40 % at the top of the view to
// nothing a fifth above its bottom: a reflection to place under the image.
class VFlippedImageCell : public ImageCell {
  public:
    // The shared gradient of the mask: white 0.6 at 0, white 1.0 at 0.8.
    static const ui::Gradient& maskGradient();
    // The grey mask for an image of `pixelSize` (8 bits, no alpha, showing
    // where white), drawn upright over the reflection; null when it cannot
    // be made.
    static QImage reflectionMask(QSize pixelSize);
    void drawWithFrame(ui::GraphicsContext& ctx, ui::Rect frame, ui::View* controlView) override;
};

// The effects panel's pop-up: its eight images, each loaded on first use.
class OrvoEffectsPopUpButtonCell : public TransparentPopUpButtonCell {
  public:
    QImage popUpFillN() const override;
    QImage popUpFillP() const override;
    QImage popUpRightN() const override;
    QImage popUpRightP() const override;
    QImage popUpLeftN() const override;
    QImage popUpLeftP() const override;
    QImage pullDownRightN() const override;
    QImage pullDownRightP() const override;
};

// A label that sends its action when the mouse is released inside it.
class VClickableLabel : public TextLabel {
  public:
    using TextLabel::TextLabel;

  protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
};

// The horizontal scroller of a scroll view that the song view freezes while
// it follows playback: with ignoresInteraction set a knob drag does nothing
// (the knob is still drawn, and the press goes no further). It draws a knob
// over a transparent slot and is never an overlay scroller (always shown
// while there is something to scroll, never fading). It is an event filter
// of the bar it dresses and a child of it.
class VELKScroller : public QObject {
  public:
    // Dresses `bar` (which owns the scroller).
    explicit VELKScroller(QScrollBar* bar);
    // Dresses the horizontal bar of `scrollView`.
    static VELKScroller* installOnHorizontalBar(ui::ScrollView& scrollView);
    static bool isCompatibleWithOverlayScrollers() { return false; }

    bool ignoresInteraction() const { return ignoresInteraction_; }
    void setIgnoresInteraction(bool on) { ignoresInteraction_ = on; }
    QScrollBar* scrollBar() const { return bar_.data(); }
    // The knob's rectangle in the bar (Qt coordinates).
    QRect knobRect() const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void paint();
    QPointer<QScrollBar> bar_;
    bool ignoresInteraction_ = false;
    bool swallowing_ = false; // a knob press is being ignored until its release
};

// Only segment 2 is ever drawn selected (with its real state); the others
// are drawn unselected. The control's selection is left as it is.
class OrvoBottomRightSegmentedControlCell : public SegmentedCell {
  public:
    void drawSegment(ui::GraphicsContext& ctx, int segment, ui::Rect frame,
                     ui::SegmentedControl& control) override;
};

// The bottom bar of a window: a grey gradient, a light top line and rounded
// bottom corners.
class OrvoWindowBottomGradientView : public ui::View {
  public:
    using ui::View::View;
    void drawRect(ui::Rect dirty) override;
};

// An image check box of the effects panel with its own title style. Always
// small. `usesBoldFont` is kept for the interface files but not drawn.
class OrvoEffectCheckboxCell : public ButtonCell {
  public:
    OrvoEffectCheckboxCell();
    bool usesBoldFont() const { return usesBoldFont_; }
    void setUsesBoldFont(bool on) { usesBoldFont_ = on; }
    ControlSize controlSize() const override { return ControlSize::small; }
    void setControlSize(ControlSize) override {}

    // Whether `view` is exactly the interface kit's transparent table view.
    static bool isInTable(const ui::View* view);
    // The image for the current value and press.
    QImage checkboxImage() const;
    void drawImage(ui::GraphicsContext& ctx, const QImage& image, ui::Rect frame,
                   ui::View* controlView) override;
    ui::Rect drawTitle(ui::GraphicsContext& ctx, const AttributedTitle& title, ui::Rect frame,
                       ui::View* controlView) override;

  private:
    // Gives the title the colour and font of the current state.
    void restyleTitle(const ui::View* controlView);
    bool usesBoldFont_ = false;
};

// A section header that reads as a short rule, the title and a long rule;
// no check box image is drawn.
class OrvoEffectHeaderCheckboxCell : public OrvoEffectCheckboxCell {
  public:
    ui::Rect imageRectForBounds(ui::Rect bounds) const override;
    ui::Rect titleRectForBounds(ui::Rect bounds) const override;
    void drawWithFrame(ui::GraphicsContext& ctx, ui::Rect frame, ui::View* controlView) override;
};

// A header check box that takes a press only on its title or image.
class OrvoEffectHeaderCheckbox : public CellButton {
  public:
    explicit OrvoEffectHeaderCheckbox(ui::Rect frame = {}, ui::View* superview = nullptr);

  protected:
    void mousePressEvent(QMouseEvent* e) override;
};

// The borderless window of the inline text editor: it can become the key
// window, and a click in it outside the editor ends the editing.
using OrvoFieldEditorWindow = ui::FieldEditorWindow;

} // namespace orvo::toolkit
