/*
 * Provides the parts from which settings panes are built: a column of rows, self-drawn labels,
 * check boxes and a muted sign, and helpers that tie a control to a handler. The column keeps a
 * list of rows and works out all their frames again whenever a row or accessory is added or its
 * own frame changes, so a frame set on a row from outside lasts only until then. The drawn views
 * do nothing when there is no current graphics context.
 */
#include "ui/settings/SettingsColumn.h"

#include "platform/foundation/Precondition.h"
#include "ui/toolkit/StyledViews.h"

#include <algorithm>
#include <cmath>

namespace orvo::ui {

// Rows hold plain pointers that layoutRows uses without a check, so `view` must not be null and
// must live as long as its row.
void SettingsColumnView::addRow(View* view, double height, double spaceAbove, double leftInset, double rightInset) {
    if (view->superview() != this) addSubview(view);
    Row row;
    row.view = view;
    row.height = height;
    row.spaceAbove = spaceAbove;
    row.leftInset = leftInset;
    row.rightInset = rightInset;
    rows_.push_back(row);
    layoutRows();
}

void SettingsColumnView::setAccessory(View* row, View* accessory, Size size) {
    // The row must have been added first. Giving a row another accessory replaces the one that is
    // laid out; the earlier view remains a subview.
    auto it = std::find_if(rows_.begin(), rows_.end(), [row](const Row& r) { return r.view == row; });
    ORVO_PRECONDITION(it != rows_.end());
    if (accessory->superview() != this) addSubview(accessory);
    it->accessory = accessory;
    it->accessorySize = size;
    layoutRows();
}

double SettingsColumnView::contentHeight() const {
    double h = 0;
    // Rows of 20 with 8 above and 24 with 4 above make 56; nothing is added below the last row.
    for (const Row& r : rows_) h += r.spaceAbove + r.height;
    return h;
}

void SettingsColumnView::layoutRows() {
    const Rect b = bounds();
    double top = 0; // distance from the column's top
    for (const Row& r : rows_) {
        top += r.spaceAbove;
        const double width = std::max(0.0, b.width() - r.leftInset - r.rightInset);
        // Turns the distance from the top into a y that grows upwards. In a column 100 tall, a
        // first row of 20 with 8 above gets y 72, and a next row of 24 with 4 above gets y 44.
        // Rows that do not fit run on to negative y.
        const Rect frame = makeRect(r.leftInset, b.height() - top - r.height, width, r.height);
        r.view->setFrame(frame);
        // The accessory does not narrow its row. To stay inside the column it needs a right inset
        // of its width plus 2, so 16 for one 14 wide.
        if (r.accessory)
            r.accessory->setFrame(makeRect(frame.maxX() + 2,
                                           std::round(frame.minY() + (frame.height() - r.accessorySize.height) / 2),
                                           r.accessorySize.width, r.accessorySize.height));
        top += r.height;
    }
}

SettingsLabel::SettingsLabel(Rect frame, View* superview) : View(frame, superview) {
    attributes_.font = systemFontOfSize(11);
    attributes_.color = Color::black(0.6);
}

void SettingsLabel::setText(std::string text) {
    // An unchanged text costs no redraw.
    if (text == text_) return;
    text_ = std::move(text);
    setNeedsDisplay();
}

void SettingsLabel::setAttributes(TextAttributes attributes) {
    attributes_ = std::move(attributes);
    setNeedsDisplay();
}

void SettingsLabel::drawRect(Rect) {
    GraphicsContext* ctx = GraphicsContext::current();
    if (!ctx || text_.empty()) return;
    const Size s = sizeOfText(text_, attributes_);
    // Rounded so the line starts on a whole point vertically. A text wider than the label is not
    // shortened or wrapped here.
    drawTextAtPoint(*ctx, text_, {0, std::round((bounds().height() - s.height) / 2)}, attributes_);
}

EffectsCheckbox::EffectsCheckbox(std::string title, Rect frame, View* superview)
    : toolkit::CellButton(frame, superview, std::make_unique<toolkit::OrvoEffectCheckboxCell>()) {
    setButtonType(Type::Switch);
    setBordered(false);
    setTitle(std::move(title));
}

toolkit::CellPopUpButton* newEffectsPopUp() {
    // Made without a superview, so the caller has to place it in one.
    return new toolkit::CellPopUpButton({}, nullptr, std::make_unique<toolkit::OrvoEffectsPopUpButtonCell>());
}

MutedIndicator::MutedIndicator(Rect frame, View* superview) : View(frame, superview) {}

void MutedIndicator::drawRect(Rect) {
    GraphicsContext* ctx = GraphicsContext::current();
    if (!ctx) return;
    // y-up, on a 12-unit grid: the speaker's body and cone, then the stroke.
    const Rect b = bounds();
    // The shorter side sets the scale, and the drawing is centred along the longer one. In 24 by
    // 12 the scale is 1 and the left edge is at 6.
    const double s = std::min(b.width(), b.height()) / 12;
    const Point o{b.minX() + (b.width() - 12 * s) / 2, b.minY() + (b.height() - 12 * s) / 2};
    auto at = [&](double x, double y) { return Point{o.x + x * s, o.y + y * s}; };
    Path speaker;
    speaker.moveTo(at(1.5, 4));
    speaker.lineTo(at(4, 4));
    speaker.lineTo(at(7.5, 1));
    speaker.lineTo(at(7.5, 11));
    speaker.lineTo(at(4, 8));
    speaker.lineTo(at(1.5, 8));
    speaker.closeSubpath();
    ctx->setFillColor(Color::black(0.6));
    ctx->fillPath(speaker);
    Path stroke;
    // Drawn after the speaker so that it lies on top; its width grows with the same scale.
    stroke.moveTo(at(1, 0.5));
    stroke.lineTo(at(11.5, 11.5));
    ctx->setLineWidth(1.6 * s);
    ctx->setStrokeColor(Color::rgb(0.82, 0.20, 0.14));
    ctx->strokePath(stroke);
}

void connectControl(Control* control, Responder* responder, const Action& action,
                    std::function<void(ActionSender*)> handler) {
    // The handler is registered before the control can send the action to the responder.
    responder->addActionHandler(action, std::move(handler));
    control->setTarget(responder);
    control->setAction(action);
}

void disconnectControls(std::initializer_list<Control*> controls) {
    for (Control* c : controls) {
        // Null entries are skipped, so a controller may pass controls it has not made. The
        // handlers stay registered on the responder; just the controls let go.
        if (!c) continue;
        c->setTarget(nullptr);
        c->setAction({});
    }
}

} // namespace orvo::ui

namespace orvo::ui {

SettingsCheckbox::SettingsCheckbox(std::string title, Rect frame, View* superview) : Button(frame, superview) {
    setButtonType(Type::Switch);
    setBordered(false);
    setTitle(std::move(title));
}

void SettingsCheckbox::drawRect(Rect) {
    GraphicsContext* ctx = GraphicsContext::current();
    if (!ctx) return;
    const Rect b = bounds();
    const double side = 14;
    // The half-point offset puts the 1-point outline on whole points: in a height of 22 the box
    // runs from 4.5 to 17.5 and its outline covers 4 to 18.
    const Rect box = makeRect(b.minX() + 0.5, std::round(b.minY() + (b.height() - side) / 2) + 0.5, side - 1, side - 1);
    ctx->setFillColor(isOn() ? Color::rgb(0.16, 0.45, 0.86) : Color::white(1));
    ctx->fillRect(box);
    ctx->setLineWidth(1);
    ctx->setStrokeColor(isOn() ? Color::rgb(0.12, 0.36, 0.72) : Color::black(0.35));
    ctx->strokeRect(box);
    if (isOn()) {
        Path tick;
        // Runs from the left down to the low point, then up to the right; with y upwards in the
        // 13-point box that is (3, 6.5), (5.5, 3.5), (10, 10).
        tick.moveTo({box.minX() + 3, box.minY() + 6.5});
        tick.lineTo({box.minX() + 5.5, box.minY() + 3.5});
        tick.lineTo({box.maxX() - 3, box.maxY() - 3});
        ctx->setLineWidth(2);
        ctx->setStrokeColor(Color::white(1));
        ctx->strokePath(tick);
    }
    TextAttributes a;
    a.font = systemFontOfSize(12);
    // Being disabled dims the title alone; the box keeps its on or off colours.
    a.color = isEnabled() ? Color::black(0.85) : Color::black(0.35);
    const Size s = sizeOfText(title(), a);
    drawTextAtPoint(*ctx, title(), {box.maxX() + 6, std::round(b.minY() + (b.height() - s.height) / 2)}, a);
}

} // namespace orvo::ui
