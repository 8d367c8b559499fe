/*
 * Draws and tracks the mouse for buttons, segment rows, sliders, pop-up menus and text fields,
 * whose values live in the Control base. A user change ends in userDidChangeValue, which stores
 * it, writes it through the binding and may send the action; the program's setters go through
 * setObjectValue and send nothing. Segments and menu items also carry their own selected flags or
 * check marks, which are set before the value so that observers and targets see both in step.
 * Slider and TextField override setObjectValue, one to clamp the value and the other to copy it
 * into its line edit.
 */
#include "platform/ui/controls/Controls.h"

#include "platform/ui/drawing/Images.h"
#include "platform/ui/drawing/Text.h"

#include <QEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace orvo::ui {

namespace {
// Sizes are pixels divided by the device pixel ratio: an image 32 pixels wide at ratio 2 is drawn
// 16 wide and starts 12 into a rect 40 wide. It is not scaled to fit, so a larger image overhangs
// both sides equally.
void drawImageCentered(GraphicsContext& ctx, const QImage& image, Rect in) {
    if (image.isNull()) return;
    const double w = image.width() / image.devicePixelRatio(), h = image.height() / image.devicePixelRatio();
    ctx.drawImage(image, makeRect(in.minX() + (in.width() - w) / 2, in.minY() + (in.height() - h) / 2, w, h));
}
// Centres the title by its measured size; one wider than the rect gets a negative offset and
// starts left of it.
void drawTitle(GraphicsContext& ctx, const std::string& title, Rect in, bool enabled) {
    if (title.empty()) return;
    TextAttributes attributes;
    attributes.font = systemFontOfSize(11);
    attributes.color = enabled ? SystemColors::labelColor() : SystemColors::disabledControlTextColor();
    const Size s = sizeOfText(title, attributes);
    drawTextAtPoint(ctx, title, {in.minX() + (in.width() - s.width) / 2, in.minY() + (in.height() - s.height) / 2},
                    attributes);
}
} // namespace

// ---------------------------------------------------------------- Button

Button::Button(Rect frame, View* superview) : Control(frame, superview) { setObjectValue(0); }

void Button::setTitle(std::string t) {
    title_ = std::move(t);
    setNeedsDisplay();
}
void Button::setImage(QImage image) {
    image_ = std::move(image);
    setNeedsDisplay();
}
void Button::setAlternateImage(QImage image) {
    alternateImage_ = std::move(image);
    setNeedsDisplay();
}
void Button::setBordered(bool on) {
    bordered_ = on;
    setNeedsDisplay();
}

// Only the sign of the value counts, so a value of 5 set through setIntValue also reads as On.
ControlStateValue Button::state() const {
    const int v = intValue();
    return v > 0 ? ControlStateValue::On : v < 0 ? ControlStateValue::Mixed : ControlStateValue::Off;
}
void Button::setState(ControlStateValue s) { setObjectValue(int(s)); }

// Toggles and switches change their value, which sends the action after the new state is stored;
// Mixed goes to On, since only On turns to Off. Other types send the action with the value
// untouched.
void Button::performClick() {
    if (!isEnabled()) return;
    if (type_ == Type::Toggle || type_ == Type::Switch)
        userDidChangeValue(int(state() == ControlStateValue::On ? ControlStateValue::Off : ControlStateValue::On));
    else
        sendAction();
}

// The alternate shows while a MomentaryChange button is held down, or while a toggle or switch is
// on. Without an alternate the normal image stands in. The result refers to a member, so it
// changes when that image is set again.
const QImage& Button::currentImage() const {
    const bool alternate = (type_ == Type::MomentaryChange && highlighted_) ||
                           ((type_ == Type::Toggle || type_ == Type::Switch) && state() == ControlStateValue::On);
    if (alternate && !alternateImage_.isNull()) return alternateImage_;
    return image_;
}

void Button::drawRect(Rect) {
    GraphicsContext* ctx = GraphicsContext::current();
    if (!ctx) return;
    const Rect b = bounds();
    if (bordered_) {
        ctx->setFillColor(highlighted_ ? Color::white(0.75) : Color::white(0.92));
        ctx->fillRect(b);
        ctx->setStrokeColor(Color::white(0.6));
        // The half-unit inset centres the outline inside the edge, so a line one unit wide stays
        // within the bounds instead of being cut in half.
        ctx->strokeRect(makeRect(b.minX() + 0.5, b.minY() + 0.5, b.width() - 1, b.height() - 1));
    }
    drawImageCentered(*ctx, currentImage(), b);
    drawTitle(*ctx, title_, b, isEnabled());
}

void Button::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !isEnabled()) return;
    // Returning before highlighted_ is set makes the matching release do nothing, so the click is
    // not performed twice.
    if (actionOnMouseDown_) {
        performClick();
        return;
    }
    highlighted_ = true;
    setNeedsDisplay();
}

void Button::mouseReleaseEvent(QMouseEvent* e) {
    // highlighted_ also records that a press began on this button. A release outside the button
    // clears the highlight and cancels the click.
    if (!highlighted_) return;
    highlighted_ = false;
    setNeedsDisplay();
    if (rect().contains(e->position().toPoint())) performClick();
}

// ------------------------------------------------------ SegmentedControl

SegmentedControl::SegmentedControl(Rect frame, View* superview) : Control(frame, superview) { setObjectValue(-1); }

// Segments that remain keep their label, image and flags; a negative count acts as 0. If the
// selected index is cut off, the value falls back to -1: with segment 3 selected, shrinking to 3
// segments leaves only 0 to 2.
void SegmentedControl::setSegmentCount(int count) {
    segments_.resize(std::size_t(std::max(0, count)));
    if (selectedSegment() >= count) setObjectValue(-1);
    setNeedsDisplay();
}
void SegmentedControl::setLabel(const std::string& label, int s) {
    if (s >= 0 && s < segmentCount()) segments_[std::size_t(s)].label = label;
    setNeedsDisplay();
}
std::string SegmentedControl::labelForSegment(int s) const {
    return s >= 0 && s < segmentCount() ? segments_[std::size_t(s)].label : std::string();
}
void SegmentedControl::setImage(QImage image, int s) {
    if (s >= 0 && s < segmentCount()) segments_[std::size_t(s)].image = std::move(image);
    setNeedsDisplay();
}
void SegmentedControl::setToolTip(const std::string& tip, int s) {
    if (s >= 0 && s < segmentCount()) segments_[std::size_t(s)].toolTip = tip;
}
std::string SegmentedControl::toolTipForSegment(int s) const {
    return s >= 0 && s < segmentCount() ? segments_[std::size_t(s)].toolTip : std::string();
}
void SegmentedControl::setWidth(double w, int s) {
    if (s >= 0 && s < segmentCount()) segments_[std::size_t(s)].width = std::max(0.0, w);
    setNeedsDisplay();
}
// A width of 0 means flexible: such segments share what the fixed ones leave. In bounds 200 wide,
// widths of 50, 0 and 0 give 50, 75 and 75. When the fixed widths use up the bounds, flexible
// segments get 0.
double SegmentedControl::widthForSegment(int s) const {
    if (s < 0 || s >= segmentCount()) return 0;
    if (segments_[std::size_t(s)].width > 0) return segments_[std::size_t(s)].width;
    double fixed = 0;
    int flexible = 0;
    for (auto& seg : segments_) {
        if (seg.width > 0) fixed += seg.width;
        else ++flexible;
    }
    return flexible ? std::max(0.0, (bounds().width() - fixed) / flexible) : 0;
}
void SegmentedControl::setEnabled(bool enabled, int s) {
    if (s >= 0 && s < segmentCount()) segments_[std::size_t(s)].enabled = enabled;
    setNeedsDisplay();
}
bool SegmentedControl::isEnabledForSegment(int s) const {
    return s >= 0 && s < segmentCount() && segments_[std::size_t(s)].enabled;
}

int SegmentedControl::selectedSegment() const { return intValue(); }

// An index out of range counts as -1, no selection. In the exclusive modes that clears every flag;
// under SelectAny it resets just the value and leaves the flags alone, and a valid index adds to
// the selection.
void SegmentedControl::setSelectedSegment(int s) {
    if (s < -1 || s >= segmentCount()) s = -1;
    if (mode_ != TrackingMode::SelectAny)
        for (std::size_t i = 0; i < segments_.size(); ++i) segments_[i].selected = int(i) == s;
    else if (s >= 0)
        segments_[std::size_t(s)].selected = true;
    setObjectValue(s);
}

bool SegmentedControl::isSelectedForSegment(int s) const {
    return s >= 0 && s < segmentCount() && segments_[std::size_t(s)].selected;
}

void SegmentedControl::setSelected(bool selected, int s) {
    if (s < 0 || s >= segmentCount()) return;
    if (selected) setSelectedSegment(s);
    else {
        segments_[std::size_t(s)].selected = false;
        // When the segment holding the value is deselected, the value moves to the highest index
        // still selected, or -1 if there is none. With 0 and 2 left selected it becomes 2.
        // Deselecting another segment leaves the value as it is, so a repaint is enough.
        if (selectedSegment() == s) {
            int other = -1;
            for (int i = 0; i < segmentCount(); ++i)
                if (segments_[std::size_t(i)].selected) other = i;
            setObjectValue(other);
        } else {
            setNeedsDisplay();
        }
    }
}

// Each segment owns its left edge but not its right one: with widths 50, 75 and 75 from 0, x = 125
// falls in segment 2. Outside the row the result is -1, which clickSegment and toolTipForSegment
// accept as no segment.
int SegmentedControl::segmentAtX(double x) const {
    double left = bounds().minX();
    for (int i = 0; i < segmentCount(); ++i) {
        const double w = widthForSegment(i);
        if (x >= left && x < left + w) return i;
        left += w;
    }
    return -1;
}

void SegmentedControl::clickSegment(int s) {
    if (!isEnabled() || !isEnabledForSegment(s)) return;
    switch (mode_) {
    case TrackingMode::SelectOne:
        // The flags change before userDidChangeValue, because observers and the action run inside
        // that call and may ask isSelectedForSegment. Clicking the segment already selected sends
        // the action again.
        for (std::size_t i = 0; i < segments_.size(); ++i) segments_[i].selected = int(i) == s;
        userDidChangeValue(s);
        break;
    case TrackingMode::SelectAny:
        segments_[std::size_t(s)].selected = !segments_[std::size_t(s)].selected;
        // The value names the segment clicked last even if this click turned it off;
        // isSelectedForSegment tells whether it is on.
        userDidChangeValue(s);
        break;
    case TrackingMode::Momentary:
        // Selected while the action runs, then released.
        segments_[std::size_t(s)].selected = true;
        // The value stays at s after the flag drops, so selectedSegment() still tells which
        // segment was clicked.
        userDidChangeValue(s);
        segments_[std::size_t(s)].selected = false;
        setNeedsDisplay();
        break;
    }
}

void SegmentedControl::drawRect(Rect) {
    GraphicsContext* ctx = GraphicsContext::current();
    if (!ctx) return;
    const Rect b = bounds();
    double left = b.minX();
    for (int i = 0; i < segmentCount(); ++i) {
        const Segment& seg = segments_[std::size_t(i)];
        const Rect r = makeRect(left, b.minY(), widthForSegment(i), b.height());
        ctx->setFillColor(seg.selected ? Color::white(0.7) : Color::white(0.93));
        ctx->fillRect(r);
        ctx->setStrokeColor(Color::white(0.55));
        ctx->strokeRect(makeRect(r.minX() + 0.5, r.minY() + 0.5, r.width() - 1, r.height() - 1));
        drawImageCentered(*ctx, seg.image, r);
        drawTitle(*ctx, seg.label, r, isEnabled() && seg.enabled);
        left += r.width();
    }
}

void SegmentedControl::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    // Mouse positions count from the widget's left edge while segments are laid out from
    // bounds().minX(), hence the added offset.
    clickSegment(segmentAtX(e->position().x() + bounds().minX()));
}

bool SegmentedControl::event(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        const std::string tip = toolTipForSegment(segmentAtX(help->pos().x() + bounds().minX()));
        // An empty tip takes down the one still showing from a neighbouring segment. Returning
        // true keeps QWidget from showing its own tool tip for the whole control.
        if (tip.empty()) QToolTip::hideText();
        else QToolTip::showText(help->globalPos(), QString::fromStdString(tip), this);
        return true;
    }
    return Control::event(e);
}

// ----------------------------------------------------------------- Slider

Slider::Slider(Rect frame, View* superview) : Control(frame, superview) { Control::setObjectValue(0.0); }

// std::clamp needs its lower limit first, so the ends are sorted; a slider with min 10 and max 0
// then works with its direction reversed.
double Slider::clamp(double v) const { return std::clamp(v, std::min(min_, max_), std::max(min_, max_)); }

void Slider::setMinValue(double v) {
    min_ = v;
    // Setting the value again clamps it to the new range and notifies observers, without an
    // action. Set both ends before the value: 50 set while max is 10 becomes 10, and raising max
    // later does not bring 50 back.
    setObjectValue(doubleValue());
}
void Slider::setMaxValue(double v) {
    max_ = v;
    setObjectValue(doubleValue());
}

// A value that holds no number becomes min_, so reading the slider gives a position on the track.
void Slider::setObjectValue(const AnyValue& value) {
    if (auto n = value.number()) Control::setObjectValue(clamp(*n));
    else Control::setObjectValue(min_);
}

void Slider::setMinimumValueImage(QImage image, QImage pressed) {
    minImage_ = std::move(image);
    minPressed_ = std::move(pressed);
    setNeedsDisplay();
}
void Slider::setMaximumValueImage(QImage image, QImage pressed) {
    maxImage_ = std::move(image);
    maxPressed_ = std::move(pressed);
    setNeedsDisplay();
}
void Slider::setTrackImages(QImage left, QImage fill, QImage right) {
    trackLeft_ = std::move(left);
    trackFill_ = std::move(fill);
    trackRight_ = std::move(right);
    setNeedsDisplay();
}
void Slider::setKnobImage(QImage image) {
    knob_ = std::move(image);
    setNeedsDisplay();
}

// Without an image the knob is a circle as high as the bounds but at most 12 across. drawRect,
// valueForX and xForValue share this width, which keeps the drawn knob under the pointer.
double Slider::knobThickness() const {
    return knob_.isNull() ? std::min(bounds().height(), 12.0) : knob_.width() / knob_.devicePixelRatio();
}

// The end images take their logical widths off the sides: in a slider 200 wide with images of 16
// and 20, the track starts at 16 and is 164 wide. Images wider than the slider leave a track of
// width 0.
Rect Slider::trackRect() const {
    const Rect b = bounds();
    const double left = minImage_.isNull() ? 0 : minImage_.width() / minImage_.devicePixelRatio();
    const double right = maxImage_.isNull() ? 0 : maxImage_.width() / maxImage_.devicePixelRatio();
    return makeRect(b.minX() + left, b.minY(), std::max(0.0, b.width() - left - right), b.height());
}

// The knob's centre travels from half a knob inside one end to half a knob inside the other. On a
// track from 0 to 112 with a knob of 12 the span is 100, so x = 31 gives (31 - 6) / 100 = 0.25, or
// 2.5 in a range of 0 to 10. With no span, or equal ends, the result is min_ and nothing is
// divided by zero.
double Slider::valueForX(double x) const {
    const Rect t = trackRect();
    const double k = knobThickness();
    const double span = t.width() - k;
    if (span <= 0 || max_ == min_) return min_;
    const double f = std::clamp((x - t.minX() - k / 2) / span, 0.0, 1.0);
    return min_ + f * (max_ - min_);
}

// Inverse of valueForX: in its example 2.5 maps back to 6 + 0.25 * 100 = 31. Equal ends put the
// knob at the start.
double Slider::xForValue(double v) const {
    const Rect t = trackRect();
    const double k = knobThickness();
    const double f = max_ == min_ ? 0 : (clamp(v) - min_) / (max_ - min_);
    return t.minX() + k / 2 + f * std::max(0.0, t.width() - k);
}

// A press on an end image jumps to that limit and sends the action at once, continuous or not. A
// press on the track moves the knob to the pointer, and unless the slider is continuous the action
// waits for trackRelease. pressed_ keeps the part for the drag and release that follow.
void Slider::trackPress(double x) {
    if (!isEnabled()) return;
    const Rect t = trackRect();
    if (!minImage_.isNull() && x < t.minX()) {
        pressed_ = Part::MinimumImage;
        userDidChangeValue(min_);
    } else if (!maxImage_.isNull() && x >= t.maxX()) {
        pressed_ = Part::MaximumImage;
        userDidChangeValue(max_);
    } else {
        pressed_ = Part::Track;
        userDidChangeValue(valueForX(x), isContinuous());
    }
    setNeedsDisplay();
}

void Slider::trackDrag(double x) {
    if (pressed_ != Part::Track) return;
    const double v = valueForX(x);
    // Dragging on past an end gives the same clamped value, so it sends no repeated actions.
    if (v != doubleValue()) userDidChangeValue(v, isContinuous());
}

void Slider::trackRelease(double x) {
    const Part was = pressed_;
    if (was == Part::None) return;
    if (was == Part::Track) {
        const double v = valueForX(x);
        if (v != doubleValue()) userDidChangeValue(v, isContinuous());
        // A slider that is not continuous sends its one action here, even if the value ended where
        // it began; the calls before it passed false and stayed silent.
        if (!isContinuous()) sendAction();
    }
    pressed_ = Part::None;
    setNeedsDisplay();
}

void Slider::drawRect(Rect) {
    GraphicsContext* ctx = GraphicsContext::current();
    if (!ctx) return;
    const Rect b = bounds();
    const Rect t = trackRect();
    if (!minImage_.isNull()) {
        const QImage& img = pressed_ == Part::MinimumImage && !minPressed_.isNull() ? minPressed_ : minImage_;
        drawImageCentered(*ctx, img, makeRect(b.minX(), b.minY(), t.minX() - b.minX(), b.height()));
    }
    if (!maxImage_.isNull()) {
        const QImage& img = pressed_ == Part::MaximumImage && !maxPressed_.isNull() ? maxPressed_ : maxImage_;
        drawImageCentered(*ctx, img, makeRect(t.maxX(), b.minY(), b.maxX() - t.maxX(), b.height()));
    }
    const double knobX = xForValue(doubleValue());
    // The fill image decides the style: with it the track is one three-part image, at half opacity
    // when disabled, and without it a grey bar is drawn with a blue part from the track's start to
    // the knob's centre. The knob is painted last so that it lies on top.
    if (!trackFill_.isNull()) {
        const double h = trackFill_.height() / trackFill_.devicePixelRatio();
        drawThreePartImage(*ctx, makeRect(t.minX(), t.minY() + (t.height() - h) / 2, t.width(), h), trackLeft_,
                           trackFill_, trackRight_, false, isEnabled() ? 1.0 : 0.5, trackFill_.devicePixelRatio());
    } else {
        ctx->setFillColor(Color::white(0.6));
        ctx->fillRect(makeRect(t.minX(), t.minY() + t.height() / 2 - 1.5, t.width(), 3));
        ctx->setFillColor(Color::rgb(0.0, 0.48, 1.0));
        ctx->fillRect(makeRect(t.minX(), t.minY() + t.height() / 2 - 1.5, knobX - t.minX(), 3));
    }
    const double k = knobThickness();
    if (!knob_.isNull()) {
        drawImageCentered(*ctx, knob_, makeRect(knobX - k / 2, t.minY(), k, t.height()));
    } else {
        ctx->setFillColor(Color::white(1.0));
        ctx->fillEllipseInRect(makeRect(knobX - k / 2, t.minY() + (t.height() - k) / 2, k, k));
    }
}

void Slider::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) trackPress(e->position().x() + bounds().minX());
}
void Slider::mouseMoveEvent(QMouseEvent* e) {
    if (e->buttons() & Qt::LeftButton) trackDrag(e->position().x() + bounds().minX());
}
void Slider::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) trackRelease(e->position().x() + bounds().minX());
}

void TexturedSlider::setEndImagesForIndicator(int indicator, QImage minimum, QImage maximum) {
    table_[indicator] = {std::move(minimum), std::move(maximum)};
    // The slider holds copies of the images, so an entry replaced for the current indicator must
    // be applied again to show.
    if (indicator == indicator_) setIndicator(indicator);
}

// An indicator without an entry clears both end images, and trackRect then gives the track the
// full width. Changing images can thus move the knob while the value stays the same.
void TexturedSlider::setIndicator(int indicator) {
    indicator_ = indicator;
    auto it = table_.find(indicator);
    setMinimumValueImage(it == table_.end() ? QImage() : it->second.first);
    setMaximumValueImage(it == table_.end() ? QImage() : it->second.second);
}

// ------------------------------------------------------------ PopUpButton

PopUpButton::PopUpButton(Rect frame, View* superview, bool pullsDown)
    : Control(frame, superview), menu_(std::make_unique<Menu>()), pullsDown_(pullsDown) {
    menu_->setAutoenablesItems(false);
    Control::setObjectValue(-1);
    // QMenu reports the action chosen, not its position, so the index is found by comparing
    // actions. Passing this as context ends the connection when the button is destroyed.
    QObject::connect(menu_->qMenu(), &QMenu::triggered, this, [this](QAction* a) {
        for (int i = 0; i < numberOfItems(); ++i)
            if (itemAtIndex(i)->qAction() == a) chooseItem(i);
    });
}

void PopUpButton::addItemWithTitle(const std::string& title) {
    menu_->addItem(title, {});
    // The first item added to a pop-up becomes selected, so the button has a title to show; a
    // pull-down stays at -1. No action is sent.
    if (!pullsDown_ && indexOfSelectedItem() < 0) selectItemAtIndex(0);
}
void PopUpButton::addItemsWithTitles(const std::vector<std::string>& titles) {
    for (auto& t : titles) addItemWithTitle(t);
}
void PopUpButton::removeAllItems() {
    menu_->removeAllItems();
    setObjectValue(-1);
}
// Null for an index out of range, including the -1 that means no selection; selectedItem and
// chooseItem rely on this.
std::shared_ptr<MenuItem> PopUpButton::itemAtIndex(int i) const {
    return i >= 0 && i < numberOfItems() ? menu_->items()[std::size_t(i)] : nullptr;
}
int PopUpButton::indexOfSelectedItem() const { return intValue(); }

// An index out of range becomes -1, which takes the check mark off every item. A pull-down gets no
// check marks, just the value.
void PopUpButton::selectItemAtIndex(int i) {
    if (i < -1 || i >= numberOfItems()) i = -1;
    if (!pullsDown_)
        for (int k = 0; k < numberOfItems(); ++k)
            itemAtIndex(k)->setState(k == i ? ControlStateValue::On : ControlStateValue::Off);
    setObjectValue(i);
}
void PopUpButton::selectItemWithTitle(const std::string& title) {
    for (int i = 0; i < numberOfItems(); ++i)
        if (itemAtIndex(i)->title() == title) return selectItemAtIndex(i);
    selectItemAtIndex(-1);
}
std::shared_ptr<MenuItem> PopUpButton::selectedItem() const { return itemAtIndex(indexOfSelectedItem()); }
std::string PopUpButton::titleOfSelectedItem() const {
    auto item = selectedItem();
    return item ? item->title() : std::string();
}

int PopUpButton::onWillPopUp(std::function<void()> fn) {
    const int id = nextId_++;
    willPopUp_[id] = std::move(fn);
    return id;
}

// The callbacks run first so that they can still change the items before the menu shows. popup()
// does not wait for a choice; that arrives later through the triggered signal.
void PopUpButton::popUp() {
    auto copy = willPopUp_;
    for (auto& [id, fn] : copy) fn();
    menu_->update();
    menu_->qMenu()->popup(mapToGlobal(QPoint(0, height())));
}

void PopUpButton::chooseItem(int index) {
    auto item = itemAtIndex(index);
    if (!item || !item->isEnabled() || item->isSeparatorItem()) return;
    // The marks are set here and not through selectItemAtIndex, whose setObjectValue would notify
    // observers once more before userDidChangeValue does.
    if (!pullsDown_)
        for (int k = 0; k < numberOfItems(); ++k)
            itemAtIndex(k)->setState(k == index ? ControlStateValue::On : ControlStateValue::Off);
    userDidChangeValue(index);
}

void PopUpButton::drawRect(Rect) {
    GraphicsContext* ctx = GraphicsContext::current();
    if (!ctx) return;
    const Rect b = bounds();
    ctx->setFillColor(Color::white(0.93));
    ctx->fillRect(b);
    // A pull-down shows the title of item 0 whatever was chosen. The title is centred in 14 units
    // less than the full width, so it sits 7 left of the button's middle.
    drawTitle(*ctx, pullsDown_ && numberOfItems() ? itemAtIndex(0)->title() : titleOfSelectedItem(),
              makeRect(b.minX(), b.minY(), b.width() - 14, b.height()), isEnabled());
}

void PopUpButton::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && isEnabled()) popUp();
}

// -------------------------------------------------------------- TextField

TextField::TextField(Rect frame, View* superview) : Control(frame, superview), edit_(new QLineEdit(this)) {
    // Undoes the NoFocus set by Control; the proxy hands focus given to this view on to the line
    // edit, which does the typing.
    setFocusPolicy(Qt::StrongFocus);
    setFocusProxy(edit_);
    edit_->setGeometry(rect());
    edit_->installEventFilter(this);
    Control::setObjectValue(std::string());
    QObject::connect(edit_, &QLineEdit::editingFinished, this, [this] { endEditing(EndReason::Other); });
}

bool TextField::isEditable() const { return !edit_->isReadOnly(); }
void TextField::setEditable(bool on) { edit_->setReadOnly(!on); }
void TextField::setPlaceholderString(const std::string& s) { edit_->setPlaceholderText(QString::fromStdString(s)); }
void TextField::setAlignment(Qt::Alignment a) { edit_->setAlignment(a); }

void TextField::setObjectValue(const AnyValue& value) {
    Control::setObjectValue(value);
    const QString text = QString::fromStdString(stringValue());
    // setText moves the cursor and drops the selection and undo history, so it is skipped when the
    // text already matches, as after a commit by endEditing.
    if (edit_->text() != text) edit_->setText(text);
}

int TextField::onEndEditing(std::function<void(EndReason)> fn) {
    const int id = nextId_++;
    endEditing_[id] = std::move(fn);
    return id;
}

void TextField::endEditing(EndReason reason) {
    // The guard also covers a callback that moves the focus, which may make the line edit report
    // the end of editing again.
    if (ending_) return; // Return fires editingFinished too
    ending_ = true;
    const std::string text = edit_->text().toStdString();
    // Losing focus with unchanged text commits nothing, while Return and Tab commit and send the
    // action even then. The callbacks run in both cases, after the value is stored.
    if (text != stringValue() || reason != EndReason::Other) userDidChangeValue(text);
    auto copy = endEditing_;
    for (auto& [id, fn] : copy) fn(reason);
    ending_ = false;
}

void TextField::frameDidChange() { edit_->setGeometry(rect()); }

// Sees the line edit's keys before it does. The command handler is asked first, and returning true
// from it swallows the key and skips the default, so the field does not end editing. An unhandled
// Escape goes on to the line edit.
bool TextField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edit_ && event->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(event);
        if (k->key() == Qt::Key_Escape) {
            if (commandHandler_ && commandHandler_("cancelOperation:")) return true;
            return false;
        }
        if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
            if (commandHandler_ && commandHandler_("insertNewline:")) return true;
            endEditing(EndReason::Return);
            // Return is consumed, so the line edit does not handle the same key press as well.
            return true;
        }
        if (k->key() == Qt::Key_Tab) {
            if (commandHandler_ && commandHandler_("insertTab:")) return true;
            endEditing(EndReason::Tab);
            // False lets Tab travel on, so that Qt still moves the focus to the next widget.
            return false;
        }
    }
    return Control::eventFilter(watched, event);
}

} // namespace orvo::ui
