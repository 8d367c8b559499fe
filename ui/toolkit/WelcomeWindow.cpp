/*
 * Builds the welcome window from two panels, one of link sections and one of document controls,
 * and sizes it to what the sections need. The window controller first makes two empty placeholder
 * views, then fills each with the view of its own panel controller. Sections are plain values that
 * turn themselves into columns of views, and each link button runs the action of the value it was
 * given. That action looks its page up in one IntroLinks shared by the links and opens the address
 * found there.
 */
#include "ui/toolkit/WelcomeWindow.h"

#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/ui/controllers/Sheets.h"
#include "platform/ui/controls/Controls.h"
#include "platform/ui/responder/Menu.h"
#include "platform/ui/responder/Window.h"
#include "ui/toolkit/StyledViews.h"
#include "ui/toolkit/TitleLabel.h"

#include <QMenuBar>

#include <QAction>
#include <QUrl>

#include <cmath>

namespace orvo::toolkit {

namespace {
// The height of the bottom bar, used for its frame and for the window's height. The vertical
// layout format in loadWindow() spells the same 52 out as text, so the two must change together.
constexpr double kControlsHeight = 52;

// A section's column: vertical, 11 apart, left-aligned, its title first
// with 18 points after it.
StackView* makeSectionStack(const std::string& title) {
    auto* stack = new StackView;
    stack->setOrientation(LayoutOrientation::vertical);
    stack->setSpacing(11);
    auto* label = new TitleLabel(title);
    stack->addView(label);
    stack->setCustomSpacing(18, label);
    return stack;
}
} // namespace

// ---------------------------------------------------------------- links

const std::vector<IntroURL>& allIntroURLs() {
    // Built on the first call and then shared by reference. The list is kept in step with the enum
    // by hand: a new page must be added here as well as in introURLName().
    static const std::vector<IntroURL> all{IntroURL::Videos,  IntroURL::Blog,          IntroURL::Facebook,
                                           IntroURL::Twitter, IntroURL::KnowledgeBase, IntroURL::Support,
                                           IntroURL::Newsletter};
    return all;
}

const char* introURLName(IntroURL url) {
    switch (url) {
    case IntroURL::Videos: return "Videos";
    case IntroURL::Blog: return "Blog";
    case IntroURL::Facebook: return "Facebook";
    case IntroURL::Twitter: return "Twitter";
    case IntroURL::KnowledgeBase: return "KnowledgeBase";
    case IntroURL::Support: return "Support";
    case IntroURL::Newsletter: return "Newsletter";
    }
    // Reached only by a value that is none of the cases above, such as one cast from an integer.
    return "";
}

// There is no newsletter image, because that section shows a text button instead of an image link.
const char* introButtonAssetName(IntroButtonAsset asset) {
    switch (asset) {
    case IntroButtonAsset::Videos: return "welcomeVideo";
    case IntroButtonAsset::Blog: return "welcomeBlog";
    case IntroButtonAsset::Facebook: return "welcomeFacebook";
    case IntroButtonAsset::Twitter: return "welcomeTwitter";
    case IntroButtonAsset::KnowledgeBase: return "welcomeKB";
    case IntroButtonAsset::Support: return "welcomeSupport";
    }
    return "";
}

std::optional<std::string> IntroLinks::url(IntroURL page) const {
    auto it = addresses.find(page);
    if (it == addresses.end()) return std::nullopt;
    // Strict mode rejects malformed text instead of repairing it. An address without a scheme
    // counts as relative and gives none, and so does one that has a scheme but no host, such as a
    // mail or local file address.
    const QUrl url(QString::fromStdString(it->second), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty()) return std::nullopt;
    // The configured text goes back as it was written, not in the form QUrl parsed.
    return it->second;
}

// The address is checked at the click, not when the window is built, so a page without one still
// has its button.
void openIntroURL(const IntroLinks& links, IntroURL page) {
    const auto url = links.url(page);
    if (!url) {
        logInfo(std::string("The welcome window's link \"") + introURLName(page) + "\" has no valid address; nothing opens");
        return;
    }
    ui::UrlOpener::shared().openURL(*url);
}

void SplashScreenItem::performAction() const {
    // Without links the click does nothing and logs nothing, unlike a page that lacks an address.
    if (links) openIntroURL(*links, url);
}

void InfoIntroNewsletter::performAction() const {
    if (links) openIntroURL(*links, url);
}

// ---------------------------------------------------------------- section views

ui::View* SplashScreenSection::makeView() const {
    StackView* stack = makeSectionStack(title);
    // The item goes in twice over: its title and image for show, and the item itself as the
    // action. Copying an item copies its shared pointer, so a button's copy still reads the same
    // IntroLinks.
    for (const SplashScreenItem& item : items) stack->addView(new SplashScreenButton(item.title, item.image, item));
    return stack;
}

ui::View* InfoIntroNewsletter::makeView() const {
    StackView* stack = makeSectionStack(title);
    auto* blurbLabel = new TextLabel;
    blurbLabel->cell().setWraps(true);
    blurbLabel->cell().setUsesSingleLineMode(false);
    blurbLabel->cell().attributes().font = ui::systemFontOfSize(11);
    blurbLabel->cell().attributes().color = ui::Color::black(0.5);
    // The font and colour were written straight into the cell's attributes, so the label has to be
    // told.
    blurbLabel->cellAttributesDidChange();
    blurbLabel->setPreferredMaxLayoutWidth(200);
    // The low horizontal priority lets the text give way to the section's fixed width of 195,
    // which is less than the 200 preferred here. The required vertical priorities then keep the
    // height of all the wrapped lines.
    blurbLabel->setContentCompressionResistancePriority(250, LayoutOrientation::horizontal);
    blurbLabel->setContentHuggingPriority(1000, LayoutOrientation::horizontal);
    blurbLabel->setContentCompressionResistancePriority(1000, LayoutOrientation::vertical);
    blurbLabel->setContentHuggingPriority(1000, LayoutOrientation::vertical);
    blurbLabel->setStringValue(blurb);
    stack->addView(blurbLabel);
    stack->setCustomSpacing(18, blurbLabel);

    // The section is itself the button's action, so a click ends in performAction() above.
    auto* readMore = new ActionableButton(*this);
    readMore->setTitle(localizedString("Read More"));
    readMore->setBordered(true);
    // Measured with default attributes, plus 28 points of room: a title 58.4 wide gives 59 + 28 =
    // 87.
    const ui::Size text = ui::sizeOfText(readMore->title(), ui::TextAttributes{});
    readMore->setFrameSize({std::ceil(text.width) + 28, 24});
    stack->addView(readMore);
    return stack;
}

// ---------------------------------------------------------------- link button

ui::Size SplashScreenButtonCell::plainCellSize(const ButtonCell& cell) {
    const ui::Size image = imageSize(cell.image());
    const ui::Size text = ui::sizeOfText(cell.title(), cell.attributedTitle().attributes);
    // With an image 24 wide the title starts at 24 + 4 = 28. A title 100.3 wide then makes 28 +
    // 100.3 + 2 = 130.3, rounded up to 131, and cellSize() adds 7 for 138. Without an image only a
    // margin of 2 stands before the title.
    const double left = cell.image().isNull() ? 2 : image.width + 4;
    return {std::ceil(left + text.width + 2), std::ceil(std::max(image.height, text.height))};
}

ui::Size SplashScreenButtonCell::cellSize() const {
    ui::Size size = plainCellSize(*this);
    size.width += imageSpacing_;
    return size;
}

ui::Rect SplashScreenButtonCell::drawTitle(ui::GraphicsContext& ctx, const AttributedTitle& title, ui::Rect frame,
                                           ui::View* controlView) {
    frame.origin.x += imageSpacing_;
    // The shift is given y down, so its sign turns in a view that isn't flipped: −1 becomes +1,
    // which is up in both. With no view the frame is taken as y down.
    frame.origin.y += controlView && !controlView->isFlipped() ? -titleShiftY_ : titleShiftY_;
    return ButtonCell::drawTitle(ctx, title, frame, controlView);
}

SplashScreenButton::SplashScreenButton(const std::string& title, QImage image, const Actionable& actionable)
    : ActionableButton(actionable), cell_(std::make_unique<SplashScreenButtonCell>()) {
    setTitle(title);
    setBordered(false);
    setImage(image);
    // The button's own cell_ is what gets measured and drawn, so it needs the image as well as the
    // button.
    cell_->setImage(image);
    ui::TextAttributes attributes;
    attributes.font = ui::systemFontOfSize(14);
    attributes.color = ui::Color::black(0.5);
    naturalTitle_ = {title, attributes};
    cell_->setAttributedTitle(naturalTitle_);
    setCursor(Qt::PointingHandCursor);
    // Comes after the image and title are set, since cellSize() reads both.
    setFrameSize(cell_->cellSize());
}

ui::Size SplashScreenButton::intrinsicContentSize() const {
    // Measured on a copy with the 14-point title put back, because cell_ may hold a smaller font
    // from frameDidChange(). Measuring cell_ itself would make a button that was once narrowed go
    // on asking for the smaller width.
    SplashScreenButtonCell natural = *cell_;
    natural.setAttributedTitle(naturalTitle_);
    return natural.cellSize();
}

void SplashScreenButton::frameDidChange() {
    // A title wider than the section steps down from 14 points (to 12 at
    // most) rather than being cut off; wide system fonts need it.
    AttributedTitle title = naturalTitle_;
    // Tries 14, 13.5, 13, 12.5 and 12, and keeps the first size that fits within half a point, or
    // 12 if none does. In a frame 195 wide, a cell of 203 at 14 points and 196 at 13.5 goes on to
    // 13. Each run starts from 14 again, so a button that is widened gets its larger title back.
    for (double size = 14; size >= 12; size -= 0.5) {
        ui::setFontSize(title.attributes.font, size);
        cell_->setAttributedTitle(title);
        if (cell_->cellSize().width <= frame().width() + 0.5) break;
    }
    ActionableButton::frameDidChange();
}

void SplashScreenButton::drawRect(ui::Rect) {
    ui::GraphicsContext* ctx = ui::GraphicsContext::current();
    if (!ctx) return;
    // The cell keeps its own state, so the button's highlight is copied into it before each
    // drawing.
    cell_->setHighlighted(isHighlighted());
    cell_->setBordered(false);
    // Saved and restored so that the pressed look's alpha doesn't carry over into later drawing.
    ctx->saveGState();
    if (isHighlighted()) ctx->setAlpha(0.6);
    cell_->drawWithFrame(*ctx, bounds(), this);
    ctx->restoreGState();
}

void SplashScreenStackView::visitURL(const Actionable* sender) {
    if (sender) sender->performAction();
}

// ---------------------------------------------------------------- info panel

IntroInfoViewController::IntroInfoViewController(std::shared_ptr<const IntroLinks> links)
    : links_(links ? std::move(links) : std::make_shared<const IntroLinks>()) {
    // links_ is not null here, because a null argument was replaced by an empty IntroLinks. A
    // click then reaches the logged "no valid address" path instead of being dropped silently.
    const auto item = [this](const char* title, IntroButtonAsset asset, IntroURL url) {
        return SplashScreenItem(localizedString(title), namedImage(introButtonAssetName(asset)), url, links_);
    };
    sections_.push_back(std::make_shared<SplashScreenSection>(
        localizedString("New to Orvo?"),
        std::vector<SplashScreenItem>{item("Watch our Videos", IntroButtonAsset::Videos, IntroURL::Videos),
                                      item("Knowledge Base", IntroButtonAsset::KnowledgeBase, IntroURL::KnowledgeBase),
                                      item("Support", IntroButtonAsset::Support, IntroURL::Support)}));
    sections_.push_back(std::make_shared<SplashScreenSection>(
        localizedString("We're Social"),
        std::vector<SplashScreenItem>{item("Follow us on Twitter", IntroButtonAsset::Twitter, IntroURL::Twitter),
                                      item("Like us on Facebook", IntroButtonAsset::Facebook, IntroURL::Facebook),
                                      item("Visit our Blog", IntroButtonAsset::Blog, IntroURL::Blog)}));
    sections_.push_back(std::make_shared<InfoIntroNewsletter>(
        localizedString("Newsletter"),
        localizedString("Check out Velkmoor's quarterly newsletter, where we share artist interviews, blog posts, "
                        "tips for power users, and more."),
        IntroURL::Newsletter, links_));
}

void IntroInfoViewController::loadView() {
    container_ = new SplashScreenStackView;
    container_->setOrientation(LayoutOrientation::horizontal);
    container_->setSpacing(28);
    container_->setEdgeInsets({22, 30, 20, 30});
    for (const auto& section : sections_) {
        ui::View* view = section->makeView();
        container_->addView(view, StackView::Gravity::top);
        // Three columns of 195 and two gaps of 28 take 3 × 195 + 2 × 28 = 641 points across,
        // before the edge insets.
        container_->setFixedWidth(view, kSectionWidth);
    }
    // Measured only after the sections and their widths are in place. windowDidLoad() asks the
    // same container for its fitting size to set the window's.
    const ui::Size size = container_->fittingSize();
    container_->setFrame(ui::makeRect(0, 0, size.width, size.height));
    setView(container_);
}

// ---------------------------------------------------------------- controls panel

IntroSplashControlViewController::IntroSplashControlViewController(std::function<ui::Menu*()> recentDocumentsMenu)
    : recentDocumentsMenu_(std::move(recentDocumentsMenu)) {}

void IntroSplashControlViewController::loadView() {
    // The window's bottom bar, in the look of the program's bottom bars.
    auto* panel = new OrvoWindowBottomGradientView(ui::makeRect(0, 0, 693, kControlsHeight));
    openRecentPopUp_ =
        new CellPopUpButton(ui::makeRect(0, 0, 160, 26), panel, std::make_unique<OrvoEffectsPopUpButtonCell>(), true);
    openRecentPopUp_->addItemWithTitle(localizedString("Open Recent"));
    openRecentPopUp_->itemAtIndex(0)->setHidden(true); // the face of the pull-down
    LayoutConstraint::activateConstraints(constraintsWithVisualFormat(
        "H:|-30-[popUp(==160)]", {}, {{"popUp", static_cast<ui::View*>(openRecentPopUp_)}}));
    // Centred vertically only (the second of the centring pair).
    LayoutConstraint::activateConstraints({centeringConstraintsWithOffset(*openRecentPopUp_, {0, 0}).back()});
    LayoutConstraint::make(openRecentPopUp_, LayoutAttribute::height, LayoutRelation::equal, nullptr,
                           LayoutAttribute::notAnAttribute, 1, 26)
        ->setActive(true);
    // Open… asks the application along the responder chain, as File ▸ Open… does.
    openButton_ = new ui::Button(ui::makeRect(0, 0, 100, 24), panel);
    openButton_->setTitle(localizedString("Open…"));
    openButton_->setBordered(true);
    openButton_->setAction("openDocument:");
    // The width follows the localized title, so a longer translation gets a wider button: 38.2
    // points of text give 39 + 28 = 67. The constraint uses this, not the 100 of the starting
    // frame.
    const double openWidth = std::ceil(ui::sizeOfText(openButton_->title(), ui::TextAttributes{}).width) + 28;
    LayoutConstraint::activateConstraints(constraintsWithVisualFormat(
        "H:[open(==width)]-30-|", {{"width", openWidth}}, {{"open", static_cast<ui::View*>(openButton_)}}));
    LayoutConstraint::activateConstraints({centeringConstraintsWithOffset(*openButton_, {0, 0}).back()});
    LayoutConstraint::make(openButton_, LayoutAttribute::height, LayoutRelation::equal, nullptr,
                           LayoutAttribute::notAnAttribute, 1, 24)
        ->setActive(true);
    setView(panel);
}

void IntroSplashControlViewController::viewDidLoad() {
    // The pop-up exists only once loadView() has run. The handler holds a plain pointer to this
    // controller, which must therefore live as long as the handler can be called.
    openRecentPopUp_->onWillPopUp([this] { popUpWillPop(); });
}

void IntroSplashControlViewController::popUpWillPop() {
    ui::PopUpButton& popUp = *openRecentPopUp_;
    // Copied before the menu is emptied, since the title lives in an item that is about to be
    // removed. With no items it is empty.
    const std::string title = popUp.numberOfItems() > 0 ? popUp.itemAtIndex(0)->title() : std::string();
    ui::Menu* recent = recentDocumentsMenu_ ? recentDocumentsMenu_() : nullptr;
    ui::Menu& menu = popUp.menu();
    menu.removeAllItems();
    // Item 0 must be the hidden title again: the next opening reads it from there. When there is
    // no submenu it is the only item left.
    menu.addItem(std::make_shared<ui::MenuItem>(title, ui::Action{}, ""))->setHidden(true);
    if (!recent) return;
    for (const auto& source : recent->items()) {
        if (source->isSeparatorItem()) {
            menu.addItem(ui::MenuItem::separatorItem());
            continue;
        }
        // New items are made so that the main menu keeps its own. Action, target, represented
        // object and tag are carried over, so choosing a copy acts as the source would. Three
        // documents, a separator and one command give six items here, counting the hidden title.
        auto copy = std::make_shared<ui::MenuItem>(source->title(), source->action(), source->keyEquivalent());
        copy->setTarget(source->target());
        copy->setRepresentedObject(source->representedObject());
        copy->setTag(source->tag());
        copy->setEnabled(source->isEnabled());
        // The icon is taken from the source's Qt action, which may be absent.
        if (source->qAction()) copy->setImage(source->qAction()->icon());
        menu.addItem(copy);
    }
}

// ---------------------------------------------------------------- window

OrvoIntroWindowController::OrvoIntroWindowController(IntroWindowServices services)
    : services_(std::move(services)), links_(std::make_shared<const IntroLinks>(services_.links)) {}

void OrvoIntroWindowController::loadWindow() {
    // A provisional size, replaced in windowDidLoad() once the sections can be measured.
    auto* window = new ui::Window({693, 300});
    window->setTitle(localizedString("Welcome to Orvo"));
    auto* content = new ui::View(ui::makeRect(0, 0, 693, 300));
    infoPlaceholder_ = new ui::View(ui::Rect{}, content);
    controlsPlaceholder_ = new ui::View(ui::Rect{}, content);
    const std::map<std::string, ui::View*> views{{"info", infoPlaceholder_}, {"controls", controlsPlaceholder_}};
    // Both panels span the full width, and the info panel takes what the bar leaves: 300 − 52 =
    // 248 points at this first size.
    for (const char* format : {"H:|[info]|", "H:|[controls]|", "V:|[info][controls(==52)]|"})
        LayoutConstraint::activateConstraints(constraintsWithVisualFormat(format, {}, views));
    window->setContentView(content);
    window->showMainMenu(); // the commands, and their keys (Ctrl+O), while this is the only window
    setWindow(window);
}

void OrvoIntroWindowController::windowDidLoad() {
    // The panels must be embedded before the measuring below, because containerStackView() is null
    // until the info panel's view has been loaded.
    positionMainView();
    positionControlsView();
    // The window is as large as the sections need.
    const ui::Size info = mainViewController_->containerStackView()->fittingSize();
    // The menu bar takes its height from inside the window, so it is added to the fixed size, or 0
    // when there is none.
    const int menuBar = window()->menuBar() ? window()->menuBar()->sizeHint().height() : 0;
    // Sections 700.5 by 210.2 under a menu bar of 22 give a width of 701 and a height of 263 + 22
    // = 285.
    window()->setFixedSize(int(std::ceil(info.width)), int(std::ceil(info.height + kControlsHeight)) + menuBar);
    layoutSubtreeIfNeeded(*window()->contentView());
    // Observes with no particular object, so the handler itself picks out this window's
    // notifications. It checks that the window is loaded before asking for it.
    becameKeyToken_ = NotificationCenter::defaultCenter().addObserver(
        ui::kWindowDidBecomeKeyNotification, nullptr, [this](const Notification& n) {
            if (isWindowLoaded() && n.object == identityOf(window())) windowDidBecomeMain();
        });
}

void OrvoIntroWindowController::positionMainView() {
    mainViewController_ = std::make_shared<IntroInfoViewController>(links_);
    // Asking for view() is what makes the controller load its panel.
    embedView(*infoPlaceholder_, mainViewController_->view(), kZeroInsets);
}

void OrvoIntroWindowController::positionControlsView() {
    controlsViewController_ = std::make_shared<IntroSplashControlViewController>(services_.recentDocumentsMenu);
    embedView(*controlsPlaceholder_, controlsViewController_->view(), kZeroInsets);
}

void OrvoIntroWindowController::showWindow() {
    // Placed before showing, so the window doesn't appear in one spot and then jump.
    window()->center();
    ui::WindowController::showWindow();
}

void OrvoIntroWindowController::windowDidBecomeMain() {
    if (ui::View* content = window()->contentView()) layoutSubtreeIfNeeded(*content);
}

} // namespace orvo::toolkit
