/*
 * Draws sliders, buttons, segmented controls, pop-ups, labels and images by handing each control's
 * drawRect to a cell object that it owns. A control passes its bounds and the current graphics
 * context to its cell's drawWithFrame, which works out rectangles and then calls overridable
 * drawing steps, or paints directly for pop-ups and images. Buttons and segmented controls copy
 * their state into the cell just before drawing, labels do so when their value changes, and a
 * slider cell reads its slider through a back pointer. Null cells given to constructors are
 * replaced by standard ones, so the drawing code uses cell_ without checking it. Without a current
 * context, drawRect does nothing.
 */
#include "ui/toolkit/Cells.h"

#include "platform/ui/drawing/Images.h"

#include <QFontMetricsF>
#include <QMenu>
#include <QMouseEvent>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace orvo::toolkit {

// The catalog's scale becomes the device pixel ratio, which is what imageSize divides by: a bitmap
// 32 pixels wide at scale 2 measures 16 points. The ratio is set on a local QImage, which shares
// pixels until it is changed, so the catalog's own image keeps its ratio.
QImage namedImage(const std::string& name) {
    const ui::ImageCatalog::NamedImage named = ui::ImageCatalog::named(name);
    QImage image = named.bitmap;
    if (!image.isNull()) image.setDevicePixelRatio(named.scale);
    return image;
}

ui::Size imageSize(const QImage& image) {
    if (image.isNull()) return {};
    return {image.width() / image.devicePixelRatio(), image.height() / image.devicePixelRatio()};
}

// The saved graphics state keeps the opacity from leaking into whatever the caller draws next.
void drawImageAt(ui::GraphicsContext& ctx, const QImage& image, ui::Point origin, double fraction) {
    if (image.isNull()) return;
    const ui::Size s = imageSize(image);
    ctx.saveGState();
    ctx.setAlpha(fraction);
    ctx.drawImage(image, ui::makeRect(origin.x, origin.y, s.width, s.height));
    ctx.restoreGState();
}

// ------------------------------------------------------------------ sliders

namespace {
constexpr double kStandardKnobSize = 15;
constexpr double kStandardBarThickness = 6;
} // namespace

// A cell that is not on a slider counts as disabled; the rectangle methods below return empty
// rectangles in that case.
bool SliderCell::isEnabled() const {
    return control_ && control_->isEnabled();
}

// CellSlider::knobThickness forwards here, so an override changes the drawn knob, the inset of the
// track and the thickness the slider itself reports.
double SliderCell::knobThickness() const {
    return kStandardKnobSize;
}

// The knob is centred on the x that the slider gives for its value. With a thickness of 15 and a
// value at x = 50, the rectangle runs from 42.5 to 57.5 over the full height of the bounds.
ui::Rect SliderCell::knobRectFlipped(bool) const {
    if (!control_) return {};
    const ui::Rect b = control_->bounds();
    const double k = knobThickness();
    return ui::makeRect(control_->xForValue(control_->doubleValue()) - k / 2, b.minY(), k, b.height());
}

ui::Rect SliderCell::barRectFlipped(bool) const {
    if (!control_) return {};
    const ui::Rect b = control_->bounds();
    // Rounding down keeps the bar on a whole point relative to the bounds: in a height of 21, (21
    // - 6) / 2 = 7.5 becomes 7.
    return ui::makeRect(b.minX(), b.minY() + std::floor((b.height() - kStandardBarThickness) / 2), b.width(),
                        kStandardBarThickness);
}

void SliderCell::drawBarInside(ui::GraphicsContext& ctx, ui::Rect rect, bool) {
    const double k = knobThickness();
    ui::Path bar;
    // The visible track is 3 points high, thinner than the bar rectangle, and stops half a knob
    // short of each end. A bar 100 wide with a 15-point knob gets a track from 7.5 to 92.5. The
    // max keeps the width from going negative when the slider is narrower than its knob.
    const ui::Rect track = ui::makeRect(rect.minX() + k / 2, rect.minY() + rect.height() / 2 - 1.5,
                                        std::max(0.0, rect.width() - k), 3);
    bar.addRoundedRect(track, 1.5, 1.5);
    ctx.setFillColor(ui::Color::white(0.75));
    ctx.fillPath(bar);
}

void SliderCell::drawKnob(ui::GraphicsContext& ctx, ui::Rect r) {
    // The knob rectangle is as high as the bounds, so the shorter side gives the diameter and the
    // circle is centred in the rest. A 15 by 21 rectangle gives a 15-point circle 3 points down.
    const double d = std::min(r.width(), r.height());
    const ui::Rect circle =
        ui::makeRect(r.minX() + (r.width() - d) / 2, r.minY() + (r.height() - d) / 2, d, d);
    ctx.setFillColor(ui::Color::white(isEnabled() ? 1.0 : 0.92));
    ctx.fillEllipseInRect(circle);
    ctx.setStrokeColor(ui::Color::black(0.25));
    ctx.setLineWidth(0.5);
    ui::Path outline;
    // Insetting by half of the 0.5 line width keeps the outline within the filled circle.
    outline.addEllipseInRect(ui::makeRect(circle.minX() + 0.25, circle.minY() + 0.25, d - 0.5, d - 0.5));
    ctx.strokePath(outline);
}

// The result decides whether CellSlider calls stopTracking on release. Returning false from an
// override skips only that call; the platform slider still receives the press.
bool SliderCell::startTrackingAt(ui::Point, ui::View*) {
    return true;
}
void SliderCell::stopTracking(ui::Point, ui::Point, ui::View*, bool) {}

// The bar goes first so that the knob covers it. Both rectangles come from the slider's bounds,
// not from the frame passed in, so the cell must be set on a slider before it can draw anything
// useful.
void SliderCell::drawWithFrame(ui::GraphicsContext& ctx, ui::Rect) {
    const bool flipped = ctx.isFlipped();
    drawBarInside(ctx, barRectFlipped(flipped), flipped);
    drawKnob(ctx, knobRectFlipped(flipped));
}

CellSlider::CellSlider(ui::Rect frame, ui::View* superview, std::unique_ptr<SliderCell> cell)
    : ui::Slider(frame, superview) {
    setCell(std::move(cell));
}

CellSlider::~CellSlider() = default;

// Replaces and destroys the previous cell, so references obtained from cell() become invalid. The
// back pointer must be set here because the cell's geometry and enabled state are read through it.
void CellSlider::setCell(std::unique_ptr<SliderCell> cell) {
    cell_ = cell ? std::move(cell) : std::make_unique<SliderCell>();
    cell_->control_ = this;
    setNeedsDisplay();
}

void CellSlider::drawRect(ui::Rect) {
    if (ui::GraphicsContext* ctx = ui::GraphicsContext::current()) cell_->drawWithFrame(*ctx, bounds());
}

void CellSlider::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && isEnabled()) {
        // The cell hears of the press before the platform slider handles it, so an override can
        // prepare its pressed look first. The point is kept for stopTracking.
        lastPoint_ = pointFromEvent(*e);
        tracking_ = cell_->startTrackingAt(lastPoint_, this);
    }
    ui::Slider::mousePressEvent(e);
}

void CellSlider::mouseReleaseEvent(QMouseEvent* e) {
    // The platform slider finishes its own handling first, so the cell's stopTracking runs after
    // it. Tracking ends only on the left button, and only if startTrackingAt accepted the press;
    // releasing another button leaves it running.
    ui::Slider::mouseReleaseEvent(e);
    if (e->button() == Qt::LeftButton && tracking_) {
        tracking_ = false;
        const ui::Point stop = pointFromEvent(*e);
        cell_->stopTracking(lastPoint_, stop, this, true);
        setNeedsDisplay();
    }
}

// ------------------------------------------------------------------ buttons

ButtonCell::ButtonCell() {
    title_.attributes.font = ui::systemFontOfSize(ui::kSmallSystemFontSize);
    title_.attributes.color = ui::SystemColors::labelColor();
}

void ButtonCell::setTitle(const std::string& title) {
    title_.string = title;
}

// The order of the tests sets the priority: a hidden image wins over a check box, which wins over
// the image's own size. In bounds of 100 by 22, a 16-point square image sits at x = 2, y = 3
// beside a title, and at x = 42 without one.
ui::Rect ButtonCell::imageRectForBounds(ui::Rect b) const {
    if (hidesImage_) return ui::makeRect(b.minX(), b.minY(), 0, b.height());
    if (switch_) return ui::makeRect(b.minX(), b.minY(), kSwitchImageWidth, b.height());
    const ui::Size s = imageSize(image_);
    if (title_.string.empty())
        return ui::makeRect(b.minX() + std::floor((b.width() - s.width) / 2),
                            b.minY() + std::floor((b.height() - s.height) / 2), s.width, s.height);
    return ui::makeRect(b.minX() + 2, b.minY() + std::floor((b.height() - s.height) / 2), s.width, s.height);
}

ui::Rect ButtonCell::titleRectForBounds(ui::Rect b) const {
    // The left edge has to match imageRectForBounds: the image's 2-point margin, its width and a
    // 2-point gap make width + 4. A 16-point image puts the title at 20, and in bounds 100 wide
    // leaves it 78 after the 2-point right margin. Change both methods together.
    const double left = hidesImage_       ? 0
                        : switch_         ? kSwitchImageWidth + 4
                        : image_.isNull() ? 2
                                          : imageSize(image_).width + 4;
    return ui::makeRect(b.minX() + left, b.minY(), std::max(0.0, b.width() - left - 2), b.height());
}

void ButtonCell::drawWithFrame(ui::GraphicsContext& ctx, ui::Rect frame, ui::View* view) {
    drawBezelWithFrame(ctx, frame, view);
    // A check box reaches drawImage even with a null image, because drawImage then paints the
    // standard box itself.
    if (switch_ || !image_.isNull()) drawImage(ctx, image_, imageRectForBounds(frame), view);
    if (!title_.string.empty()) drawTitle(ctx, title_, titleRectForBounds(frame), view);
}

void ButtonCell::drawBezelWithFrame(ui::GraphicsContext& ctx, ui::Rect frame, ui::View*) {
    if (!bordered_) return;
    ui::Path bezel;
    // The half-point inset keeps a one-point outline inside the frame and aligned to whole points:
    // an 80 by 22 frame gives a 79 by 21 path.
    bezel.addRoundedRect(
        ui::makeRect(frame.minX() + 0.5, frame.minY() + 0.5, frame.width() - 1, frame.height() - 1), 4, 4);
    ctx.setFillColor(highlighted_ ? ui::Color::white(0.8) : ui::Color::white(0.97));
    ctx.fillPath(bezel);
    ctx.setStrokeColor(ui::Color::black(0.2));
    ctx.strokePath(bezel);
}

void ButtonCell::drawImage(ui::GraphicsContext& ctx, const QImage& image, ui::Rect frame, ui::View*) {
    // A check box that has an image falls through and draws that image instead of the box. For the
    // box, any value other than 0 gives the same filled look.
    if (switch_ && image.isNull()) {
        // The standard check box: a 12-point square centred in the column.
        const ui::Rect box =
            ui::makeRect(frame.minX() + 2, frame.minY() + std::floor((frame.height() - 12) / 2), 12, 12);
        ui::Path square;
        square.addRoundedRect(ui::makeRect(box.minX() + 0.5, box.minY() + 0.5, 11, 11), 2.5, 2.5);
        ctx.setFillColor(value_ != 0 ? ui::SystemColors::selectedContentBackgroundColor()
                                     : ui::Color::white(1));
        ctx.fillPath(square);
        ctx.setStrokeColor(ui::Color::black(0.3));
        ctx.strokePath(square);
        return;
    }
    // Only the origin of the frame is used; the image keeps its natural size and is dimmed to half
    // opacity when disabled.
    drawImageAt(ctx, image, frame.origin, enabled_ ? 1.0 : 0.5);
}

ui::Rect ButtonCell::drawTitle(ui::GraphicsContext& ctx, const AttributedTitle& title, ui::Rect frame,
                               ui::View*) {
    const ui::Size s = ui::sizeOfText(title.string, title.attributes);
    // Both roundings move the text towards the top of the screen, so the two orientations look
    // alike. With a height of 22 and text of 13, the 4.5 spare becomes 4 from the top when y runs
    // down, and 5 from the bottom when y runs up, which also leaves 4 above.
    const double y = ctx.isFlipped() ? frame.minY() + std::floor((frame.height() - s.height) / 2)
                                     : frame.minY() + std::ceil((frame.height() - s.height) / 2);
    ctx.saveGState();
    ctx.clipToRect(frame);
    ui::drawTextAtPoint(ctx, title.string, {frame.minX(), y}, title.attributes);
    ctx.restoreGState();
    // The returned width is capped at the frame because the clip cuts off the rest of a long
    // title.
    return ui::makeRect(frame.minX(), y, std::min(s.width, frame.width()), s.height);
}

CellButton::CellButton(ui::Rect frame, ui::View* superview, std::unique_ptr<ButtonCell> cell)
    : ui::Button(frame, superview), cell_(cell ? std::move(cell) : std::make_unique<ButtonCell>()) {
    setBordered(false);
}

// Overwrites the cell's value, highlight, enabled, border, switch, image and title, so setting
// those directly on the cell lasts only until the next draw. Title attributes, the hidden-image
// flag, the background style and the control size are left alone. Although const, it changes the
// cell that the button points to.
ButtonCell& CellButton::syncedCell() const {
    cell_->setIntValue(intValue());
    cell_->setHighlighted(isHighlighted());
    cell_->setEnabled(isEnabled());
    cell_->setBordered(isBordered());
    cell_->setSwitch(buttonType() == ui::Button::Type::Switch);
    cell_->setImage(currentImage());
    if (cell_->title() != title()) cell_->setTitle(title());
    return *cell_;
}

void CellButton::drawRect(ui::Rect) {
    if (ui::GraphicsContext* ctx = ui::GraphicsContext::current())
        syncedCell().drawWithFrame(*ctx, bounds(), const_cast<CellButton*>(this));
}

// --------------------------------------------------------- segmented control

bool SegmentedCell::isSelectedForSegment(int s) const {
    return s >= 0 && s < segmentCount() && selected_[std::size_t(s)];
}

// Out-of-range segments are ignored; the snapshot never grows here, since
// CellSegmentedControl::drawRect sets its size.
void SegmentedCell::setSelected(bool selected, int s) {
    if (s >= 0 && s < segmentCount()) selected_[std::size_t(s)] = selected;
}

// Segments are laid side by side by adding up the control's widths: widths of 40 and 60 start at 0
// and 40 from the left of the frame. The count comes from the control, so the snapshot must be
// filled beforehand for the selection to show.
void SegmentedCell::drawWithFrame(ui::GraphicsContext& ctx, ui::Rect frame, ui::SegmentedControl& control) {
    double left = frame.minX();
    for (int i = 0; i < control.segmentCount(); ++i) {
        const double w = control.widthForSegment(i);
        drawSegment(ctx, i, ui::makeRect(left, frame.minY(), w, frame.height()), control);
        left += w;
    }
}

void SegmentedCell::drawSegment(ui::GraphicsContext& ctx, int segment, ui::Rect r,
                                ui::SegmentedControl& control) {
    ctx.setFillColor(isSelectedForSegment(segment) ? ui::Color::white(0.7) : ui::Color::white(0.95));
    ctx.fillRect(r);
    ctx.setStrokeColor(ui::Color::white(0.6));
    ctx.setLineWidth(1);
    // Half-point insets keep the one-point border inside the segment. Each segment strokes all its
    // sides, so the divider between two neighbours is two points wide.
    ctx.strokeRect(ui::makeRect(r.minX() + 0.5, r.minY() + 0.5, r.width() - 1, r.height() - 1));
    const std::string label = control.labelForSegment(segment);
    if (label.empty()) return;
    ui::TextAttributes a;
    a.font = ui::systemFontOfSize(ui::kSmallSystemFontSize);
    // The label looks enabled only if both the segment and the whole control are.
    a.color = control.isEnabledForSegment(segment) && control.isEnabled()
                  ? ui::SystemColors::labelColor()
                  : ui::SystemColors::disabledControlTextColor();
    const ui::Size s = ui::sizeOfText(label, a);
    ui::drawTextAtPoint(ctx, label,
                        {r.minX() + std::floor((r.width() - s.width) / 2),
                         r.minY() + std::floor((r.height() - s.height) / 2)},
                        a);
}

CellSegmentedControl::CellSegmentedControl(ui::Rect frame, ui::View* superview,
                                           std::unique_ptr<SegmentedCell> cell)
    : ui::SegmentedControl(frame, superview),
      cell_(cell ? std::move(cell) : std::make_unique<SegmentedCell>()) {}

void CellSegmentedControl::drawRect(ui::Rect) {
    ui::GraphicsContext* ctx = ui::GraphicsContext::current();
    if (!ctx) return;
    // Resizing comes first because the cell takes its segment count from this vector, and the old
    // selection is discarded with it. The loop then copies the control's selection, which
    // drawSegment reads through the cell.
    cell_->selected_.assign(std::size_t(segmentCount()), false);
    for (int i = 0; i < segmentCount(); ++i)
        cell_->selected_[std::size_t(i)] = isSelectedForSegment(i);
    cell_->drawWithFrame(*ctx, bounds(), *this);
}

// ----------------------------------------------------------------- pop-ups

void TransparentPopUpButtonCell::drawWithFrame(ui::GraphicsContext& ctx, ui::Rect frame,
                                               ui::PopUpButton& control, bool pressed) {
    const QImage left = pressed ? popUpLeftP() : popUpLeftN();
    const QImage fill = pressed ? popUpFillP() : popUpFillN();
    const QImage right = control.pullsDown() ? (pressed ? pullDownRightP() : pullDownRightN())
                                             : (pressed ? popUpRightP() : popUpRightN());
    double textRight = frame.maxX() - 4;
    // All three parts are needed, or none is drawn. The fill sets the height and pixel ratio of
    // the whole strip, which is centred vertically in the frame.
    if (!left.isNull() && !fill.isNull() && !right.isNull()) {
        const double h = imageSize(fill).height;
        ui::drawThreePartImage(
            ctx,
            ui::makeRect(frame.minX(), frame.minY() + std::floor((frame.height() - h) / 2), frame.width(), h),
            left, fill, right, false, control.isEnabled() ? 1.0 : 0.5, fill.devicePixelRatio());
        // The title must end before the right cap: in a frame 120 wide with an 18-point cap it is
        // clipped at 102. Without images the limit stays 4 points from the right edge.
        textRight = frame.maxX() - imageSize(right).width;
    }
    // A pull-down shows its first item as its title, whatever is selected. The count is tested
    // before item 0 is read, so an empty pull-down falls back to the selected item's title.
    const std::string title = control.pullsDown() && control.numberOfItems() > 0
                                  ? control.itemAtIndex(0)->title()
                                  : control.titleOfSelectedItem();
    if (title.empty()) return;
    ui::TextAttributes a;
    a.font = ui::systemFontOfSize(ui::kSmallSystemFontSize);
    a.color =
        control.isEnabled() ? ui::SystemColors::labelColor() : ui::SystemColors::disabledControlTextColor();
    const ui::Size s = ui::sizeOfText(title, a);
    ctx.saveGState();
    // The clip starts 2 points left of the text, which is drawn at 8, and its width is held at 0
    // or more for frames too narrow for any title.
    ctx.clipToRect(ui::makeRect(frame.minX() + 6, frame.minY(), std::max(0.0, textRight - frame.minX() - 6),
                                frame.height()));
    ui::drawTextAtPoint(ctx, title,
                        {frame.minX() + 8, frame.minY() + std::floor((frame.height() - s.height) / 2)}, a);
    ctx.restoreGState();
}

CellPopUpButton::CellPopUpButton(ui::Rect frame, ui::View* superview,
                                 std::unique_ptr<TransparentPopUpButtonCell> cell, bool pullsDown)
    : ui::PopUpButton(frame, superview, pullsDown),
      cell_(cell ? std::move(cell) : std::make_unique<TransparentPopUpButtonCell>()) {
    // The pressed look ends when the menu hides, not when the mouse is released. Passing this as
    // the context makes Qt drop the connection when the button is destroyed.
    QObject::connect(menu().qMenu(), &QMenu::aboutToHide, this, [this] {
        pressed_ = false;
        setNeedsDisplay();
    });
}

void CellPopUpButton::drawRect(ui::Rect) {
    if (ui::GraphicsContext* ctx = ui::GraphicsContext::current())
        cell_->drawWithFrame(*ctx, bounds(), *this, pressed_);
}

void CellPopUpButton::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && isEnabled()) {
        // Set before the platform handler gets the press: if the menu opened and closed within
        // that call, setting the flag afterwards would leave the button looking pressed.
        pressed_ = true;
        setNeedsDisplay();
    }
    ui::PopUpButton::mousePressEvent(e);
}

// -------------------------------------------------------------- text cells

double TextFieldCell::lineHeight() const {
    return ui::sizeOfText("Xg", attributes_).height;
}

// An empty string gives no lines at all, which cellSizeForWidth makes up for. Single-line mode
// keeps the string whole, and a width of 0 or less turns wrapping off.
std::vector<std::string> TextFieldCell::linesForWidth(double width) const {
    std::vector<std::string> lines;
    if (string_.empty()) return lines;
    if (singleLine_ || !wraps_ || width <= 0) {
        // Explicit line breaks still count outside single-line mode.
        if (singleLine_)
            lines.push_back(string_);
        else {
            // Empty parts are kept, so two line breaks in a row produce a blank line between the
            // text around them.
            const QStringList parts = QString::fromStdString(string_).split('\n');
            for (const QString& p : parts)
                lines.push_back(p.toStdString());
        }
    } else {
        QFont font = attributes_.font;
        const QString text = QString::fromStdString(string_);
        QTextLayout layout(text, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The width has to be set before the line's extent is read, because that is when
            // QTextLine decides where to break; the next createLine continues from there.
            line.setLineWidth(width);
            // Line positions count UTF-16 units, so they index the QString and not the UTF-8
            // string_. Trimming removes the space left at a wrap, which would otherwise shift
            // right-aligned and centred lines.
            lines.push_back(text.mid(line.textStart(), line.textLength()).trimmed().toStdString());
        }
        layout.endLayout();
    }
    // Lines past the limit are simply dropped, with no ellipsis.
    if (maxLines_ > 0 && int(lines.size()) > maxLines_) lines.resize(std::size_t(maxLines_));
    return lines;
}

ui::Size TextFieldCell::cellSizeForWidth(double width) const {
    const std::vector<std::string> lines = linesForWidth(width);
    double w = 0;
    for (const std::string& line : lines)
        w = std::max(w, ui::sizeOfText(line, attributes_).width);
    const double h = lineHeight() * double(std::max<std::size_t>(lines.size(), 1));
    return {std::ceil(w), std::ceil(h)};
}

void TextFieldCell::drawWithFrame(ui::GraphicsContext& ctx, ui::Rect frame, ui::View* view) {
    if (drawsBackground_) {
        ctx.setFillColor(background_);
        ctx.fillRect(frame);
    }
    drawInteriorWithFrame(ctx, frame, view);
}

void TextFieldCell::drawInteriorWithFrame(ui::GraphicsContext& ctx, ui::Rect frame, ui::View*) {
    // Works on a copy, since negating the shadow offset in attributes_ itself would flip it again
    // at every draw.
    ui::TextAttributes a = attributes_;
    // Shadows are stated y-up; the drawing takes them in its own orientation.
    if (a.shadow && ctx.isFlipped()) a.shadow->offset.height = -a.shadow->offset.height;
    const double lh = lineHeight();
    // The first line sits at the top in either orientation, and later lines step down the screen:
    // y grows by a line height when flipped and shrinks by one otherwise.
    double y = ctx.isFlipped() ? frame.minY() : frame.maxY() - lh;
    ctx.saveGState();
    ctx.clipToRect(frame);
    for (const std::string& line : linesForWidth(frame.width())) {
        const double w = ui::sizeOfText(line, a).width;
        double x = frame.minX();
        // Right is tested before centre, and anything else is drawn from the left. A centred line
        // wider than the frame starts left of it, so the clip cuts both ends equally.
        if (alignment_ & Qt::AlignRight)
            x = frame.maxX() - w;
        else if (alignment_ & Qt::AlignHCenter)
            x = frame.minX() + (frame.width() - w) / 2;
        ui::drawTextAtPoint(ctx, line, {x, y}, a);
        y += ctx.isFlipped() ? lh : -lh;
    }
    ctx.restoreGState();
}

void TextFieldCell::drawWithTextShadow(ui::GraphicsContext& ctx, ui::Rect frame, ui::View* view,
                                       const ui::TextShadow& shadow) {
    const std::optional<ui::TextShadow> saved = attributes_.shadow;
    attributes_.shadow = shadow;
    ctx.saveGState();
    // The qualified call bypasses an override of drawWithFrame, so a subclass can call this method
    // from its own drawWithFrame without recursing. The text itself still goes through the virtual
    // drawInteriorWithFrame, which sees the temporary shadow.
    TextFieldCell::drawWithFrame(ctx, frame, view);
    ctx.restoreGState();
    attributes_.shadow = saved;
}

TextLabel::TextLabel(ui::Rect frame, ui::View* superview, std::unique_ptr<TextFieldCell> cell)
    : ui::Control(frame, superview), cell_(cell ? std::move(cell) : std::make_unique<TextFieldCell>()) {
    setObjectValue(std::string());
}

void TextLabel::setPreferredMaxLayoutWidth(double w) {
    preferredMaxLayoutWidth_ = w;
    cellAttributesDidChange();
}

// The cell has no link back to its label, so code that changes font, colour or wrapping through
// cell() must call this for the change to be redrawn and measured again.
void TextLabel::cellAttributesDidChange() {
    setNeedsDisplay();
    invalidateIntrinsicContentSize();
}

// Copies the control's value into the cell before the refresh, because both drawing and measuring
// read the cell's string.
void TextLabel::valueDidChange() {
    cell_->setStringValue(stringValue());
    cellAttributesDidChange();
}

std::vector<std::string> TextLabel::displayedLines() const {
    return cell_->linesForWidth(bounds().width());
}

ui::Size TextLabel::intrinsicContentSize() const {
    // The height depends on the preferred width: while that is 0, nothing wraps and only explicit
    // line breaks add lines.
    const ui::Size s = cell_->cellSizeForWidth(preferredMaxLayoutWidth_);
    // A wrapping label takes what its superview gives it across.
    if (!cell_->usesSingleLineMode() && cell_->wraps()) return {kNoIntrinsicMetric, s.height};
    return s;
}

void TextLabel::drawRect(ui::Rect) {
    if (ui::GraphicsContext* ctx = ui::GraphicsContext::current()) cell_->drawWithFrame(*ctx, bounds(), this);
}

// --------------------------------------------------------------- image cells

ui::Rect ImageCell::imageRectForFrame(ui::Rect frame) const {
    ui::Size s = imageSize(image_);
    // Also guards the divisions below, as a null image has size 0.
    if (s.width <= 0 || s.height <= 0) return {};
    // The cap of 1 means images shrink but are never enlarged, and the smallest ratio keeps the
    // proportions. A 200 by 100 image in a 100 by 100 frame gets min(1, 0.5, 1) = 0.5, so it is
    // drawn 100 by 50, 25 points from the edge.
    const double scale = std::min({1.0, frame.width() / s.width, frame.height() / s.height});
    s = {s.width * scale, s.height * scale};
    return ui::makeRect(frame.minX() + (frame.width() - s.width) / 2,
                        frame.minY() + (frame.height() - s.height) / 2, s.width, s.height);
}

void ImageCell::drawWithFrame(ui::GraphicsContext& ctx, ui::Rect frame, ui::View*) {
    if (image_.isNull()) return;
    ctx.drawImage(image_, imageRectForFrame(frame));
}

ImageView::ImageView(ui::Rect frame, ui::View* superview, std::unique_ptr<ImageCell> cell)
    : ui::Control(frame, superview), cell_(cell ? std::move(cell) : std::make_unique<ImageCell>()) {}

void ImageView::setImage(QImage image) {
    cell_->setImage(std::move(image));
    setNeedsDisplay();
}

void ImageView::drawRect(ui::Rect) {
    if (ui::GraphicsContext* ctx = ui::GraphicsContext::current()) cell_->drawWithFrame(*ctx, bounds(), this);
}

} // namespace orvo::toolkit
