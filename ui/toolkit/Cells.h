// Cells: the drawing-and-tracking strategies of the styled controls.
//
// A cell control (CellSlider, CellButton, CellSegmentedControl,
// CellPopUpButton, TextLabel, ImageView) owns one cell and calls its hooks
// from drawRect and its mouse handlers; a styled control changes its look by
// taking a cell subclass that overrides one or two hooks. Before drawing, a
// button, segmented or text cell takes a snapshot of its control's state
// (value, pressed, enabled, title, selection), so the same cell can also be
// drawn for another view (a table draws its cells with itself as the view).
// Cell controls are flipped (y down), as the cells' geometry is written.
//
// Images are QImages whose device pixel ratio gives their size in points
// (imageSize); namedImage loads one from the image catalog. Main thread only;
// a control owns its cell, a cell never owns its control.
#pragma once

#include "platform/ui/controls/Controls.h"
#include "platform/ui/drawing/Text.h"
#include "ui/toolkit/Layout.h"

#include <QImage>

#include <memory>
#include <string>
#include <vector>

namespace orvo::toolkit {

// The catalog image `name` as a QImage of its point size (null when missing).
QImage namedImage(const std::string& name);
// Returns the catalog image `name`, loaded on the first call and kept for
// the life of the process (in a function-local static of the caller).
#define ORVO_TOOLKIT_KEPT_IMAGE(name)                                                                        \
    do {                                                                                                     \
        static const QImage kKeptImage = ::orvo::toolkit::namedImage(name);                                  \
        return kKeptImage;                                                                                   \
    } while (0)
// An image's size in points.
ui::Size imageSize(const QImage& image);
// Draws `image` at its natural size with its origin at `origin` (the top-left
// in a flipped context), at opacity `fraction`. A null image draws nothing.
void drawImageAt(ui::GraphicsContext& ctx, const QImage& image, ui::Point origin, double fraction = 1.0);

// ------------------------------------------------------------------ sliders
class CellSlider;

// The standard horizontal slider look: a 6-point bar centred across the
// bounds, a round knob. Subclasses replace the bar, the knob or their sizes.
class SliderCell {
  public:
    virtual ~SliderCell() = default;

    // The slider drawing this cell (null before it is set on one).
    CellSlider* controlView() const { return control_; }
    bool isEnabled() const;
    bool isVertical() const { return false; }

    virtual double knobThickness() const;
    // The knob for the current value: the knob thickness wide, the bounds
    // high, centred on the value's x.
    virtual ui::Rect knobRectFlipped(bool flipped) const;
    virtual ui::Rect barRectFlipped(bool flipped) const;
    virtual void drawBarInside(ui::GraphicsContext& ctx, ui::Rect rect, bool flipped);
    virtual void drawKnob(ui::GraphicsContext& ctx, ui::Rect knobRect);
    // Around a press-and-drag of the slider (knob or bar).
    virtual bool startTrackingAt(ui::Point startPoint, ui::View* controlView);
    virtual void stopTracking(ui::Point lastPoint, ui::Point stopPoint, ui::View* controlView,
                              bool mouseIsUp);

    void drawWithFrame(ui::GraphicsContext& ctx, ui::Rect frame);

  private:
    friend class CellSlider;
    CellSlider* control_ = nullptr;
};

// A slider drawn and tracked by its cell.
class CellSlider : public ui::Slider {
  public:
    explicit CellSlider(ui::Rect frame = {}, ui::View* superview = nullptr,
                        std::unique_ptr<SliderCell> cell = std::make_unique<SliderCell>());
    ~CellSlider() override;

    SliderCell& cell() const { return *cell_; }
    void setCell(std::unique_ptr<SliderCell> cell);

    bool isFlipped() const override { return true; }
    double knobThickness() const override { return cell_->knobThickness(); }
    void drawRect(ui::Rect dirty) override;

  protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

  private:
    std::unique_ptr<SliderCell> cell_;
    bool tracking_ = false;
    ui::Point lastPoint_;
};

// ------------------------------------------------------------------ buttons
struct AttributedTitle {
    std::string string;
    ui::TextAttributes attributes;
};

enum class ControlSize { regular, small, mini };
enum class BackgroundStyle { normal, emphasized /* a selected table row: dark */ };

// The standard button look: a bezel when bordered, the image at the left
// (centred when there is no title), the title after it.
class ButtonCell {
  public:
    ButtonCell();
    virtual ~ButtonCell() = default;

    // State, normally copied from the control before it draws.
    int intValue() const { return value_; }
    void setIntValue(int value) { value_ = value; }
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool on) { highlighted_ = on; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool on) { enabled_ = on; }
    bool isBordered() const { return bordered_; }
    void setBordered(bool on) { bordered_ = on; }
    const QImage& image() const { return image_; }
    void setImage(QImage image) { image_ = std::move(image); }
    std::string title() const { return title_.string; }
    // Keeps the attributes of the current title.
    void setTitle(const std::string& title);
    const AttributedTitle& attributedTitle() const { return title_; }
    void setAttributedTitle(AttributedTitle title) { title_ = std::move(title); }
    BackgroundStyle backgroundStyle() const { return backgroundStyle_; }
    void setBackgroundStyle(BackgroundStyle s) { backgroundStyle_ = s; }
    virtual ControlSize controlSize() const { return controlSize_; }
    virtual void setControlSize(ControlSize size) { controlSize_ = size; }
    // A check box: the image column (kSwitchImageWidth wide, the bounds
    // high) at the left, the title after it.
    bool isSwitch() const { return switch_; }
    void setSwitch(bool on) { switch_ = on; }
    // No image: the image rectangle is empty at the left edge and the title
    // starts there.
    bool hidesImage() const { return hidesImage_; }
    void setHidesImage(bool on) { hidesImage_ = on; }
    static constexpr double kSwitchImageWidth = 16;

    virtual ui::Rect imageRectForBounds(ui::Rect bounds) const;
    virtual ui::Rect titleRectForBounds(ui::Rect bounds) const;

    // Bezel, then image and title.
    virtual void drawWithFrame(ui::GraphicsContext& ctx, ui::Rect frame, ui::View* controlView);
    virtual void drawBezelWithFrame(ui::GraphicsContext& ctx, ui::Rect frame, ui::View* controlView);
    virtual void drawImage(ui::GraphicsContext& ctx, const QImage& image, ui::Rect frame,
                           ui::View* controlView);
    // Draws the title in `frame`, vertically centred; returns where it went.
    virtual ui::Rect drawTitle(ui::GraphicsContext& ctx, const AttributedTitle& title, ui::Rect frame,
                               ui::View* controlView);

  private:
    int value_ = 0;
    bool highlighted_ = false, enabled_ = true, bordered_ = false, switch_ = false, hidesImage_ = false;
    QImage image_;
    AttributedTitle title_;
    BackgroundStyle backgroundStyle_ = BackgroundStyle::normal;
    ControlSize controlSize_ = ControlSize::regular;
};

// A button drawn by its cell; presses and clicks are the platform button's.
class CellButton : public ui::Button {
  public:
    explicit CellButton(ui::Rect frame = {}, ui::View* superview = nullptr,
                        std::unique_ptr<ButtonCell> cell = std::make_unique<ButtonCell>());
    ButtonCell& cell() const { return *cell_; }
    // The cell with the button's current state.
    ButtonCell& syncedCell() const;

    bool isFlipped() const override { return true; }
    void drawRect(ui::Rect dirty) override;

  private:
    std::unique_ptr<ButtonCell> cell_;
};

// --------------------------------------------------------- segmented control
class SegmentedCell {
  public:
    virtual ~SegmentedCell() = default;
    int segmentCount() const { return int(selected_.size()); }
    // The selection the cell draws (a snapshot of the control's).
    bool isSelectedForSegment(int segment) const;
    void setSelected(bool selected, int segment);

    // Draws every segment through drawSegment.
    virtual void drawWithFrame(ui::GraphicsContext& ctx, ui::Rect frame, ui::SegmentedControl& control);
    virtual void drawSegment(ui::GraphicsContext& ctx, int segment, ui::Rect frame,
                             ui::SegmentedControl& control);

  private:
    friend class CellSegmentedControl;
    std::vector<bool> selected_;
};

class CellSegmentedControl : public ui::SegmentedControl {
  public:
    explicit CellSegmentedControl(ui::Rect frame = {}, ui::View* superview = nullptr,
                                  std::unique_ptr<SegmentedCell> cell = std::make_unique<SegmentedCell>());
    SegmentedCell& cell() const { return *cell_; }
    bool isFlipped() const override { return true; }
    void drawRect(ui::Rect dirty) override;

  private:
    std::unique_ptr<SegmentedCell> cell_;
};

// ----------------------------------------------------------------- pop-ups
// The transparent pop-up button cell of the interface kit: a three-part
// image (left cap, fill, right cap; the pull-down right cap for pull-downs)
// in its normal or pressed form, and the title over it. Subclasses give the
// eight images; without them only the title is drawn.
class TransparentPopUpButtonCell {
  public:
    virtual ~TransparentPopUpButtonCell() = default;
    virtual QImage popUpFillN() const { return {}; }
    virtual QImage popUpFillP() const { return {}; }
    virtual QImage popUpRightN() const { return {}; }
    virtual QImage popUpRightP() const { return {}; }
    virtual QImage popUpLeftN() const { return {}; }
    virtual QImage popUpLeftP() const { return {}; }
    virtual QImage pullDownRightN() const { return {}; }
    virtual QImage pullDownRightP() const { return {}; }

    virtual void drawWithFrame(ui::GraphicsContext& ctx, ui::Rect frame, ui::PopUpButton& control,
                               bool pressed);
};

// A pop-up button drawn by its cell; pressed while its menu shows.
class CellPopUpButton : public ui::PopUpButton {
  public:
    CellPopUpButton(ui::Rect frame, ui::View* superview, std::unique_ptr<TransparentPopUpButtonCell> cell,
                    bool pullsDown = false);
    TransparentPopUpButtonCell& cell() const { return *cell_; }
    bool isPressed() const { return pressed_; }
    bool isFlipped() const override { return true; }
    void drawRect(ui::Rect dirty) override;

  protected:
    void mousePressEvent(QMouseEvent* e) override;

  private:
    std::unique_ptr<TransparentPopUpButtonCell> cell_;
    bool pressed_ = false;
};

// The interface kit's transparent table view. Cells check for exactly this
// type (a subclass does not count) to take their in-table look.
class TransparentTableView : public ui::View {
  public:
    using ui::View::View;
};

// -------------------------------------------------------------- text cells
// A text field cell: the string, its attributes (font, colour, shadow), the
// alignment and the wrapping. Shadows are given as the interface states
// them, y up, whatever the view's orientation.
class TextFieldCell {
  public:
    virtual ~TextFieldCell() = default;
    std::string stringValue() const { return string_; }
    void setStringValue(std::string s) { string_ = std::move(s); }
    ui::TextAttributes& attributes() { return attributes_; }
    const ui::TextAttributes& attributes() const { return attributes_; }
    int alignment() const { return alignment_; }
    void setAlignment(int qtAlignment) { alignment_ = qtAlignment; }
    bool usesSingleLineMode() const { return singleLine_; }
    void setUsesSingleLineMode(bool on) { singleLine_ = on; }
    bool wraps() const { return wraps_; }
    void setWraps(bool on) { wraps_ = on; }
    // 0 = no limit.
    int maximumNumberOfLines() const { return maxLines_; }
    void setMaximumNumberOfLines(int n) { maxLines_ = n; }
    bool drawsBackground() const { return drawsBackground_; }
    void setDrawsBackground(bool on) { drawsBackground_ = on; }
    ui::Color backgroundColor() const { return background_; }
    void setBackgroundColor(ui::Color c) { background_ = c; }

    // The lines the text takes in `width` (one line unless it wraps; cut to
    // the maximum number of lines).
    std::vector<std::string> linesForWidth(double width) const;
    double lineHeight() const;
    // The size the text needs when at most `width` wide (width ≤ 0: no limit).
    ui::Size cellSizeForWidth(double width) const;

    virtual void drawWithFrame(ui::GraphicsContext& ctx, ui::Rect frame, ui::View* controlView);
    // The text alone.
    virtual void drawInteriorWithFrame(ui::GraphicsContext& ctx, ui::Rect frame, ui::View* controlView);
    // This class's drawing with `shadow` around it (the attributes' own
    // shadow restored after).
    void drawWithTextShadow(ui::GraphicsContext& ctx, ui::Rect frame, ui::View* controlView,
                            const ui::TextShadow& shadow);

  private:
    std::string string_;
    ui::TextAttributes attributes_;
    int alignment_ = Qt::AlignLeft;
    bool singleLine_ = true, wraps_ = false, drawsBackground_ = false;
    int maxLines_ = 0;
    ui::Color background_ = ui::Color::white(1);
};

// A read-only text field without border (a label), drawn by its cell. Its
// natural size is its text's: one line, or the wrapped lines at the
// preferred maximum layout width.
class TextLabel : public ui::Control, public IntrinsicContentView {
  public:
    explicit TextLabel(ui::Rect frame = {}, ui::View* superview = nullptr,
                       std::unique_ptr<TextFieldCell> cell = std::make_unique<TextFieldCell>());
    TextFieldCell& cell() const { return *cell_; }

    bool isEditable() const { return false; }
    bool isBordered() const { return false; }
    double preferredMaxLayoutWidth() const { return preferredMaxLayoutWidth_; }
    void setPreferredMaxLayoutWidth(double w);
    // Changes of font, colour, wrapping: redraw and tell the layout.
    void cellAttributesDidChange();
    // The lines drawn at the current width.
    std::vector<std::string> displayedLines() const;

    ui::Size intrinsicContentSize() const override;
    bool isFlipped() const override { return true; }
    void drawRect(ui::Rect dirty) override;

  protected:
    void valueDidChange() override;

  private:
    std::unique_ptr<TextFieldCell> cell_;
    double preferredMaxLayoutWidth_ = 0;
};

// --------------------------------------------------------------- image cells
// An image cell: the image scaled down to fit the frame if needed, keeping
// its proportions, centred.
class ImageCell {
  public:
    virtual ~ImageCell() = default;
    const QImage& image() const { return image_; }
    void setImage(QImage image) { image_ = std::move(image); }
    ui::Rect imageRectForFrame(ui::Rect frame) const;
    virtual void drawWithFrame(ui::GraphicsContext& ctx, ui::Rect frame, ui::View* controlView);

  private:
    QImage image_;
};

class ImageView : public ui::Control {
  public:
    explicit ImageView(ui::Rect frame = {}, ui::View* superview = nullptr,
                       std::unique_ptr<ImageCell> cell = std::make_unique<ImageCell>());
    ImageCell& cell() const { return *cell_; }
    void setImage(QImage image);
    void drawRect(ui::Rect dirty) override;

  private:
    std::unique_ptr<ImageCell> cell_;
};

} // namespace orvo::toolkit
