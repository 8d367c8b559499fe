/*
 * Shows the current mode on a self-drawn pop-up face and offers the modes as custom menu views.
 * loadView builds the button; viewDidLoad then fills the menu, shows the stored mode and starts
 * observing the song view control. A mode arrives by two routes: observed changes go straight to
 * setViewMode, which updates the display, while user choices go through chooseMode, which also
 * reports to the control. Keeping the routes apart stops an observed change from being reported
 * back as a choice.
 */
#include "ui/settings/OrvoModeViewController.h"

#include "commands/CommandTable.h"
#include "platform/ui/drawing/Text.h"

#include <algorithm>
#include <cmath>

namespace orvo::ui {

namespace {
constexpr double kFaceInset = 8;        // from the right edge, clear of the arrow
constexpr double kArrowWidth = 14;

// Keeps its one subview at its own bounds.
class FillingView : public View {
public:
    using View::View;

protected:
    void resizeEvent(QResizeEvent* e) override {
        View::resizeEvent(e);
        for (View* v : subviews()) v->setFrame(bounds());
    }
};
} // namespace

// ---- The button ---------------------------------------------------------------------

OrvoModePopUpButton::OrvoModePopUpButton(Rect frame, View* superview) : PopUpButton(frame, superview) {}

void OrvoModePopUpButton::setFace(AttributedText face) {
    face_ = std::move(face);
    update();
}

Size OrvoModePopUpButton::intrinsicFaceSize() const {
    // Adds room for the inset, the arrow and 4 spare points. A 100 by 14 text gives 126 by 22: 14
    // + 6 is 20, so the minimum height of 22 applies.
    const Size s = face_.size();
    return {s.width + kFaceInset + kArrowWidth + 4, std::max(22.0, s.height + 6)};
}

void OrvoModePopUpButton::drawRect(Rect) {
    GraphicsContext* ctx = GraphicsContext::current();
    if (!ctx) return;
    const Rect b = bounds();
    // Right-aligned with a tail indent of 2 points past the text area.
    const Size s = face_.size();
    // With a 190-point button and a 100-point text, x is 190 - 14 - 100 + 2 = 78. A text too wide
    // for the button would start left of it, so the draw call below pins it to the left edge and
    // the start of the title stays readable.
    const double x = b.maxX() - kArrowWidth - s.width + 2;
    const double y = b.minY() + (b.height() - s.height) / 2;
    face_.drawAtPoint(*ctx, {std::max(b.minX(), x), y}, SystemColors::labelColor());
    // The pop-up's double arrow.
    ctx->setFillColor(SystemColors::secondaryLabelColor());
    // Each triangle is 6 points wide and 4 tall; the offsets of 1 from the middle leave a 2-point
    // gap between them.
    const double ax = b.maxX() - kArrowWidth / 2 - 1, ay = b.minY() + b.height() / 2;
    Path up, down;
    up.moveTo({ax - 3, ay + 1});
    up.lineTo({ax + 3, ay + 1});
    up.lineTo({ax, ay + 5});
    up.closeSubpath();
    down.moveTo({ax - 3, ay - 1});
    down.lineTo({ax + 3, ay - 1});
    down.lineTo({ax, ay - 5});
    down.closeSubpath();
    ctx->fillPath(up);
    ctx->fillPath(down);
}

// ---- The controller ---------------------------------------------------------------------

std::shared_ptr<OrvoModeViewController> OrvoModeViewController::create() {
    auto controller = std::make_shared<OrvoModeViewController>(Private{});
    // The constructor cannot set this, as no shared pointer exists yet. The mode observer locks it
    // on each change, so without it every announced mode would be dropped.
    controller->weakSelf_ = controller;
    return controller;
}

OrvoModeViewController::~OrvoModeViewController() {
    // Observation ends first. The entries are shared and handed out by menuItemViewControllers(),
    // so they can outlive this object and must give up their pointer to it.
    modeObservation_.remove();
    for (const auto& item : items_) item->setDelegate(nullptr);
}

void OrvoModeViewController::loadView() {
    auto* view = new FillingView(makeRect(0, 0, 190, 24));
    popUp_ = new OrvoModePopUpButton(view->bounds(), view);
    popUp_->setTarget(this);
    popUp_->setAction("didSelectMode:");
    addActionHandler("didSelectMode:", [this](ActionSender*) {
        if (popUp_) didSelectMode(*popUp_);
    });
    setView(view);
}

std::string OrvoModeViewController::shortcutForMode(size_t mode) {
    // Any mode other than 0 gets the tabbing command's key.
    return std::string(commandRow(mode == 0 ? Command::showPracticeMode : Command::showTabbingMode).defaultKey);
}

void OrvoModeViewController::viewDidLoad() {
    // The loop must take each entry by reference: the mode's index below comes from its address
    // within kModes, which a copy would not have. Filling items_ in this order also makes an
    // entry's position equal its mode.
    for (const auto& mode : kModes) {
        auto item = std::make_shared<toolkit::OrvoModeMenuItemViewController>();
        item->view();
        item->setTitleString(mode.title);
        item->setSubtitleString(mode.subtitle);
        item->setShortcutString(shortcutForMode(size_t(&mode - kModes.data())));
        item->setDelegate(this);
        items_.push_back(item);
        popUp_->addItemWithTitle(mode.title);
        auto menuItem = popUp_->itemAtIndex(popUp_->numberOfItems() - 1);
        // 167 points wide and as tall as its labels need (their margins:
        // 6 above the title, 2 between, 8 below the subtitle).
        View* itemView = item->view();
        // Labels 14.5 and 13 points tall give 6 + 14.5 + 2 + 13 + 8 = 43.5, rounded up to 44 so
        // that no label loses part of a point. Frame and minimum size use the same result.
        const double height = 6 + item->titleView()->intrinsicContentSize().height + 2 +
                              item->subtitleView()->intrinsicContentSize().height + 8;
        itemView->setFrame(makeRect(0, 0, kMenuItemWidth, std::ceil(height)));
        itemView->setMinimumSize(int(kMenuItemWidth), int(std::ceil(height)));
        menuItem->setView(itemView);
    }
    // viewMode_ may have been set before the view was loaded. The face is filled directly because
    // setViewMode returns early for a mode that is already current.
    popUp_->selectItemAtIndex(int(viewMode_));
    refreshPopUpWithTitle(items_[std::size_t(viewMode_)]->titleString(), items_[std::size_t(viewMode_)]->shortcutString());
    // Comes last because the observation delivers the control's current mode at once, and
    // setViewMode can show it only when items_ is complete.
    observeSongViewControl();
}

void OrvoModeViewController::setSongViewControl(std::weak_ptr<OrvoSongViewControl> control) {
    songViewControl_ = std::move(control);
    // Before loading, the control is just stored; viewDidLoad starts the observation.
    if (isViewLoaded()) observeSongViewControl();
}

void OrvoModeViewController::observeSongViewControl() {
    // Only the latest control is followed: an earlier one's mode changes
    // would otherwise fight the current document's.
    modeObservation_.remove();
    auto control = songViewControl_.lock();
    if (!control) return;
    // The callback holds a weak pointer, so the observation does not keep the controller alive. A
    // new value that is not a number is ignored.
    std::weak_ptr<OrvoModeViewController> weak = weakSelf_;
    modeObservation_ = control->observe(OrvoSongViewInfo::kSongViewModeKey,
                                        ObservingOptions::Initial | ObservingOptions::New,
                                        [weak](const ObservedChange& change) {
                                            auto self = weak.lock();
                                            if (!self) return;
                                            if (const auto n = change.newValue.number()) self->setViewMode(int64_t(*n));
                                        });
}

void OrvoModeViewController::setViewMode(int64_t mode) {
    // Below 0 is not a mode: practice; 2 or more shows tabbing.
    mode = std::clamp<int64_t>(mode, 0, 1);
    if (mode == viewMode_) return;
    viewMode_ = mode;
    // Until the menu is complete only the value is kept, and viewDidLoad shows it later.
    if (!isViewLoaded() || items_.size() != kModes.size()) return;
    popUp_->selectItemAtIndex(int(mode));
    refreshPopUpWithTitle(items_[std::size_t(mode)]->titleString(), items_[std::size_t(mode)]->shortcutString());
}

void OrvoModeViewController::chooseMode(int64_t mode) {
    // Must be compared before setViewMode overwrites viewMode_.
    const bool changed = mode != viewMode_;
    setViewMode(mode);
    // For the entry already shown setViewMode does nothing, so the pop-up's selection is set again
    // here.
    if (!changed && isViewLoaded() && popUp_) popUp_->selectItemAtIndex(int(viewMode_));
    // Reports the clamped mode, not the argument. If the control announces it back, setViewMode
    // finds it unchanged and stops, so no loop arises.
    if (auto control = songViewControl_.lock()) control->userDidChangeSongViewMode(viewMode_);
}

void OrvoModeViewController::didSelectMode(PopUpButton& sender) {
    const int index = sender.indexOfSelectedItem();
    // A negative index means nothing is selected, so there is no choice to report.
    if (index < 0) return;
    chooseMode(index);
}

void OrvoModeViewController::modeMenuItemViewControllerDidSelect(toolkit::OrvoModeMenuItemViewController& controller) {
    // Entries are matched by address; the position found is the mode.
    const auto found = std::find_if(items_.begin(), items_.end(), [&](const auto& item) { return item.get() == &controller; });
    if (found == items_.end()) return;
    chooseMode(int64_t(found - items_.begin()));
}

void OrvoModeViewController::refreshPopUpWithTitle(const std::string& title, const std::string& keystroke) {
    const double size = kSmallSystemFontSize;
    AttributedText face;
    TextRun titleRun{title, menuFontOfSize(size), SystemColors::labelColor()};
    TextRun keystrokeRun{" " + keystroke, monospacedDigitSystemFontOfSize(size), SystemColors::secondaryLabelColor()};
    face.append(std::move(titleRun));
    face.append(std::move(keystrokeRun));
    if (popUp_) popUp_->setFace(std::move(face));
}

} // namespace orvo::ui
