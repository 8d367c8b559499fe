// The welcome window: an info panel with three sections of links ("New to
// Orvo?", "We're Social", "Newsletter") and a controls panel whose Open
// Recent pull-down mirrors the main menu's Open Recent submenu, rebuilt each
// time it opens. Links open web pages through ui::UrlOpener; the addresses
// are the program's configuration, handed in as IntroLinks (a case without
// a valid address opens nothing and logs a line).
//
// Main thread only. The window controller owns both panels' controllers;
// each link button holds a copy of its link value.
#pragma once

#include "platform/ui/controllers/Controllers.h"
#include "platform/foundation/NotificationCenter.h"
#include "ui/toolkit/Cells.h"
#include "ui/toolkit/ControlValues.h"
#include "ui/toolkit/StackView.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvo::ui {
class Menu;
}

namespace orvo::toolkit {

// The pages the welcome window links to, in this order.
enum class IntroURL { Videos, Blog, Facebook, Twitter, KnowledgeBase, Support, Newsletter };
const std::vector<IntroURL>& allIntroURLs();
// The case's name ("Videos", "KnowledgeBase", …).
const char* introURLName(IntroURL url);

enum class IntroButtonAsset { Videos, Blog, Facebook, Twitter, KnowledgeBase, Support };
// The image's name ("welcomeVideo", …).
const char* introButtonAssetName(IntroButtonAsset asset);

// The configured address of each page.
struct IntroLinks {
    std::map<IntroURL, std::string> addresses;
    // The address when it is a valid absolute URL with a host; none else.
    std::optional<std::string> url(IntroURL page) const;
};
// Opens the page through ui::UrlOpener; a page without a valid address
// opens nothing (logged).
void openIntroURL(const IntroLinks& links, IntroURL page);

// ---------------------------------------------------------------- values

class SplashScreenSectionType {
public:
    virtual ~SplashScreenSectionType() = default;
    // A new view showing the section (its owner takes it).
    virtual ui::View* makeView() const = 0;
};

struct SplashScreenItem : Actionable {
    std::string title;
    QImage image;
    IntroURL url = IntroURL::Videos;
    std::shared_ptr<const IntroLinks> links;

    SplashScreenItem(std::string title, QImage image, IntroURL url, std::shared_ptr<const IntroLinks> links)
        : title(std::move(title)), image(std::move(image)), url(url), links(std::move(links)) {}
    void performAction() const override;
    std::unique_ptr<Actionable> clone() const override { return std::make_unique<SplashScreenItem>(*this); }
};

struct SplashScreenSection : SplashScreenSectionType {
    std::string title;
    std::vector<SplashScreenItem> items;

    SplashScreenSection(std::string title, std::vector<SplashScreenItem> items)
        : title(std::move(title)), items(std::move(items)) {}
    ui::View* makeView() const override;
};

struct InfoIntroNewsletter : SplashScreenSectionType, Actionable {
    std::string title, blurb;
    IntroURL url = IntroURL::Newsletter;
    std::shared_ptr<const IntroLinks> links;

    InfoIntroNewsletter(std::string title, std::string blurb, IntroURL url, std::shared_ptr<const IntroLinks> links)
        : title(std::move(title)), blurb(std::move(blurb)), url(url), links(std::move(links)) {}
    ui::View* makeView() const override;
    void performAction() const override;
    std::unique_ptr<Actionable> clone() const override { return std::make_unique<InfoIntroNewsletter>(*this); }
};

// ---------------------------------------------------------------- views

// A button cell that draws its title `imageSpacing` further right and
// `titleShiftY` lower (y down: −1 is one point up) than the plain cell, and
// is `imageSpacing` wider.
class SplashScreenButtonCell : public ButtonCell {
public:
    double imageSpacing() const { return imageSpacing_; }
    double titleShiftY() const { return titleShiftY_; }
    ui::Rect drawTitle(ui::GraphicsContext& ctx, const AttributedTitle& title, ui::Rect frame,
                       ui::View* controlView) override;
    // The natural size: the plain cell's (image, gap, title), plus imageSpacing.
    ui::Size cellSize() const;
    static ui::Size plainCellSize(const ButtonCell& cell);

private:
    double imageSpacing_ = 7;
    double titleShiftY_ = -1;
};

// A section's link: image left, title after it in 14-point grey (down to
// 12 when the section is narrower than the title), no border.
class SplashScreenButton : public ActionableButton, public IntrinsicContentView {
public:
    SplashScreenButton(const std::string& title, QImage image, const Actionable& actionable);
    SplashScreenButtonCell& cell() const { return *cell_; }
    // The size at the full 14 points.
    ui::Size intrinsicContentSize() const override;
    bool isFlipped() const override { return true; }
    void drawRect(ui::Rect dirty) override;

protected:
    void frameDidChange() override;

private:
    std::unique_ptr<SplashScreenButtonCell> cell_;
    AttributedTitle naturalTitle_;
};

class SplashScreenStackView : public StackView {
public:
    using StackView::StackView;
    // Runs the sender's action when it is Actionable.
    void visitURL(const Actionable* sender);
};

// ---------------------------------------------------------------- controllers

class IntroInfoViewController : public ui::ViewController {
public:
    static constexpr double kSectionWidth = 195;
    explicit IntroInfoViewController(std::shared_ptr<const IntroLinks> links);
    const std::vector<std::shared_ptr<const SplashScreenSectionType>>& sections() const { return sections_; }
    SplashScreenStackView* containerStackView() const { return container_; }

protected:
    void loadView() override;

private:
    std::shared_ptr<const IntroLinks> links_;
    std::vector<std::shared_ptr<const SplashScreenSectionType>> sections_;
    SplashScreenStackView* container_ = nullptr;
};

class IntroSplashControlViewController : public ui::ViewController {
public:
    // `recentDocumentsMenu` refills the main menu's Open Recent submenu and
    // returns it (null: none).
    explicit IntroSplashControlViewController(std::function<ui::Menu*()> recentDocumentsMenu);
    ui::PopUpButton* openRecentPopUp() const { return openRecentPopUp_; }
    // "Open…": sends "openDocument:" along the responder chain.
    ui::Button* openButton() const { return openButton_; }
    // Rebuilds the pull-down: its title item, then copies of the submenu's items.
    void popUpWillPop();

protected:
    void loadView() override;
    void viewDidLoad() override;

private:
    std::function<ui::Menu*()> recentDocumentsMenu_;
    ui::PopUpButton* openRecentPopUp_ = nullptr;
    ui::Button* openButton_ = nullptr;
};

struct IntroWindowServices {
    IntroLinks links;
    std::function<ui::Menu*()> recentDocumentsMenu;
};

class OrvoIntroWindowController : public ui::WindowController {
public:
    explicit OrvoIntroWindowController(IntroWindowServices services);

    ui::View* infoPlaceholderView() const { return infoPlaceholder_; }
    ui::View* controlsPlaceholderView() const { return controlsPlaceholder_; }
    IntroInfoViewController* mainViewController() const { return mainViewController_.get(); }
    IntroSplashControlViewController* controlsViewController() const { return controlsViewController_.get(); }

    // Centres the window (every time), then shows it.
    void showWindow();
    // Lays the window out at once (each time it becomes main).
    void windowDidBecomeMain();

protected:
    void loadWindow() override;
    void windowDidLoad() override;

private:
    void positionMainView();
    void positionControlsView();
    IntroWindowServices services_;
    std::shared_ptr<const IntroLinks> links_;
    ui::View* infoPlaceholder_ = nullptr;
    ui::View* controlsPlaceholder_ = nullptr;
    std::shared_ptr<IntroInfoViewController> mainViewController_;
    std::shared_ptr<IntroSplashControlViewController> controlsViewController_;
    NotificationToken becameKeyToken_;
};

} // namespace orvo::toolkit
