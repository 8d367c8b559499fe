/*
 * Handles the pointer for a custom menu row and keeps its labels in step with the highlight. Enter
 * and exit events change the tracking view's material, which its drawing reads, and then reach the
 * controller through the delegate, which recolours the labels. A release closes the enclosing
 * menu, reports the choice up through both delegates and clears the highlight. The controller's
 * labels are created in loadView, and the setters and the recolouring skip labels that do not
 * exist yet.
 */
#include "ui/toolkit/ModeMenuItem.h"

#include "platform/ui/responder/Menu.h"

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPalette>

namespace orvo::toolkit {

// ------------------------------------------------------------ tracking view

OrvoModeMenuTrackingView::OrvoModeMenuTrackingView(ui::Rect frame, ui::View* superview)
    : ui::View(frame, superview) {
    updateTrackingAreas();
}

// The menu colour comes from the palette Qt holds for QMenu, alpha included, so the row matches
// the menu around it. It is looked up on every draw, so a palette change shows at the next one.
ui::Color OrvoModeMenuTrackingView::materialColor() const {
    if (material_ == VisualEffectMaterial::selection)
        return ui::SystemColors::selectedContentBackgroundColor();
    const QColor menu = QApplication::palette("QMenu").color(QPalette::Window);
    return ui::Color::rgb(menu.redF(), menu.greenF(), menu.blueF(), menu.alphaF());
}

// Deletes the old area first, so a repeated call never leaves two areas reporting the same event.
// On the constructor's call the pointer is still null, and deleting null does nothing.
void OrvoModeMenuTrackingView::updateTrackingAreas() {
    delete trackingArea_.data();
    trackingArea_ =
        new ui::TrackingArea(this, bounds(),
                             ui::TrackingArea::kMouseEnteredAndExited | ui::TrackingArea::kActiveAlways |
                                 ui::TrackingArea::kInVisibleRect);
    trackingArea_->mouseEntered = [this](const ui::MouseEvent&) { setMouseInsideTrackingState(); };
    trackingArea_->mouseExited = [this](const ui::MouseEvent&) { setMouseOutsideTrackingState(); };
}

// Drawing depends on the material alone; the emphasis is only stored for isEmphasized().
void OrvoModeMenuTrackingView::setMaterial(VisualEffectMaterial material, bool emphasized) {
    material_ = material;
    emphasized_ = emphasized;
    setNeedsDisplay();
}

// The material changes before the delegate is called, so a delegate that asks the view for its
// material gets the new one.
void OrvoModeMenuTrackingView::setMouseInsideTrackingState() {
    setMaterial(VisualEffectMaterial::selection, true);
    if (delegate_) delegate_->menuTrackingViewDidChangeHighlight(*this, true);
}

void OrvoModeMenuTrackingView::setMouseOutsideTrackingState() {
    setMaterial(VisualEffectMaterial::menu, false);
    if (delegate_) delegate_->menuTrackingViewDidChangeHighlight(*this, false);
}

void OrvoModeMenuTrackingView::drawRect(ui::Rect) {
    ui::GraphicsContext* ctx = ui::GraphicsContext::current();
    if (!ctx) return;
    ctx->setFillColor(materialColor());
    ctx->fillRect(bounds());
}

// The container resizes the widget directly, so the frame has to be brought into line with it. The
// comparison skips the call when both already agree, as when setFrameSize itself caused the event.
void OrvoModeMenuTrackingView::resizeEvent(QResizeEvent* e) {
    const ui::Size given{double(width()), double(height())};
    if (given != frame().size) setFrameSize(given);
    ui::View::resizeEvent(e);
}

// Accepting the press keeps Qt from passing it on to the parent widget.
void OrvoModeMenuTrackingView::mousePressEvent(QMouseEvent* e) {
    e->accept();
}

void OrvoModeMenuTrackingView::mouseReleaseEvent(QMouseEvent* e) {
    e->accept();
    // The menu closes before anyone hears of the choice.
    if (ui::MenuItem* item = ui::MenuItem::enclosingMenuItem(this))
        if (ui::Menu* menu = item->menu()) menu->cancelTracking();
    // The delegate may destroy this view while handling the choice, so the view is touched
    // afterwards only if the guard still holds it. Clearing the highlight then keeps the row from
    // still being lit when the menu next opens.
    QPointer<OrvoModeMenuTrackingView> self(this);
    if (delegate_) delegate_->menuTrackingViewDidSelect(*this);
    if (self) setMouseOutsideTrackingState();
}

// --------------------------------------------------------- item controller

OrvoModeMenuItemViewController::~OrvoModeMenuItemViewController() {
    // The view can outlive its controller, so the back pointer is cleared here. A delegate that
    // someone else has set since is left in place.
    if (backgroundView_ && backgroundView_->delegate() == this) backgroundView_->setDelegate(nullptr);
}

void OrvoModeMenuItemViewController::setTitleString(std::string s) {
    titleString_ = std::move(s);
    // The argument has been moved from by now, so the label must be given the stored string.
    if (titleView_) titleView_->setStringValue(titleString_);
}

void OrvoModeMenuItemViewController::setSubtitleString(std::string s) {
    subtitleString_ = std::move(s);
    if (subtitleView_) subtitleView_->setStringValue(subtitleString_);
}

void OrvoModeMenuItemViewController::setShortcutString(std::string s) {
    shortcutString_ = std::move(s);
    if (keystrokeView_) keystrokeView_->setStringValue(shortcutString_);
}

// Labels are created inside the background view, which must therefore exist first. The cell's
// attributes are edited in place, so the label has to be told through cellAttributesDidChange.
TextLabel* OrvoModeMenuItemViewController::makeLabel(double fontSize, bool menuFont) {
    auto* label = new TextLabel({}, backgroundView_.data());
    TextFieldCell& cell = label->cell();
    cell.setDrawsBackground(false);
    cell.attributes().font = menuFont ? ui::menuFontOfSize(fontSize) : ui::systemFontOfSize(fontSize);
    cell.attributes().color = ui::SystemColors::selectedMenuItemTextColor();
    label->cellAttributesDidChange();
    return label;
}

void OrvoModeMenuItemViewController::loadView() {
    const double s = ui::kSmallSystemFontSize;
    backgroundView_ = new OrvoModeMenuTrackingView();
    setView(backgroundView_.data());

    titleView_ = makeLabel(s, true);
    keystrokeView_ = makeLabel(s, true);
    keystrokeView_->cell().setAlignment(Qt::AlignRight);
    // Required hugging holds the shortcut to the width of its text, leaving the rest of the row to
    // the title.
    keystrokeView_->setContentHuggingPriority(kLayoutPriorityRequired, LayoutOrientation::horizontal);
    subtitleView_ = makeLabel(s - 1, false);
    subtitleView_->cell().setUsesSingleLineMode(false);
    subtitleView_->cell().setWraps(true);
    subtitleView_->cell().setMaximumNumberOfLines(kSubtitleMaxLines);
    subtitleView_->setPreferredMaxLayoutWidth(kSubtitleMaxLayoutWidth);

    const std::map<std::string, ui::View*> views{{"_titleView", titleView_.data()},
                                                 {"_subtitleView", subtitleView_.data()},
                                                 {"_keystrokeView", keystrokeView_.data()}};
    // With a title 14 high and a subtitle 26 high, the first format fills 6 + 14 + 2 + 26 + 8 = 56
    // points. The shortcut is pinned only at the top, so it has no part in that sum. A subtitle
    // 167 wide needs a row of 167 + 8 + 8 = 183.
    LayoutConstraints all;
    for (const char* format : {"V:|-6-[_titleView]-2-[_subtitleView]-8-|", "V:|-8-[_keystrokeView]",
                               "H:|-8-[_titleView]-[_keystrokeView]-8-|", "H:|-8-[_subtitleView]-8-|"}) {
        const LayoutConstraints some = constraintsWithVisualFormat(format, {}, views);
        all.insert(all.end(), some.begin(), some.end());
    }
    LayoutConstraint::activateConstraints(all);

    // Set once the labels exist; the refresh then replaces the colour makeLabel gave them with the
    // unhighlighted ones.
    backgroundView_->setDelegate(this);
    refreshLabelsForHighlight(false);
}

void OrvoModeMenuItemViewController::refreshLabelsForHighlight(bool highlighted) {
    const ui::Color selected = ui::SystemColors::selectedMenuItemTextColor();
    const auto paint = [](TextLabel* label, ui::Color color) {
        if (!label) return;
        label->cell().attributes().color = color;
        label->cellAttributesDidChange();
    };
    paint(titleView_.data(), highlighted ? selected : ui::SystemColors::labelColor());
    paint(keystrokeView_.data(), highlighted ? selected : ui::SystemColors::labelColor());
    paint(subtitleView_.data(), highlighted ? selected : ui::SystemColors::secondaryLabelColor());
}

void OrvoModeMenuItemViewController::menuTrackingViewDidSelect(OrvoModeMenuTrackingView&) {
    if (delegate_) delegate_->modeMenuItemViewControllerDidSelect(*this);
}

void OrvoModeMenuItemViewController::menuTrackingViewDidChangeHighlight(OrvoModeMenuTrackingView&,
                                                                        bool highlighted) {
    refreshLabelsForHighlight(highlighted);
}

} // namespace orvo::toolkit
