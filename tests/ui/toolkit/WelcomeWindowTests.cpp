// The welcome window: sections and links, their layout, what a click opens,
// the Open Recent pull-down and the window's placement.
#include "ViewsTestSupport.h"

#include "platform/ui/controllers/Sheets.h"
#include "platform/ui/responder/Menu.h"
#include "platform/ui/responder/Window.h"
#include "ui/toolkit/TitleLabel.h"
#include "ui/toolkit/WelcomeWindow.h"

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

namespace orvo::toolkit::test {
namespace {

// Gives every page an address ending in its own name, so a test can work out the expected address
// from the page alone.
std::shared_ptr<const IntroLinks> links() {
    auto l = std::make_shared<IntroLinks>();
    for (IntroURL page : allIntroURLs())
        l->addresses[page] = std::string("https://www.example.org/") + introURLName(page);
    return l;
}

class WelcomeWindowTest : public ::testing::Test {
protected:
    // With the recorder installed as the shared opener, a click adds to opener.opened instead of
    // starting a browser. TearDown must take it out again because the recorder is a fixture member
    // and dies with the test.
    void SetUp() override { ui::UrlOpener::setShared(&opener); }
    void TearDown() override { ui::UrlOpener::setShared(nullptr); }
    ui::RecordingUrlOpener opener;
};

struct Link {
    const char* title;
    const char* image;
    IntroURL url;
};

TEST_F(WelcomeWindowTest, SectionsAndLinksComeInOrderWithTheirImages) {
    IntroInfoViewController controller(links());
    controller.view();
    const auto& sections = controller.containerStackView()->arrangedSubviews();
    // An ASSERT and not an EXPECT, because the fixed indexes below, up to sections[2], would run
    // past a shorter list.
    ASSERT_EQ(sections.size(), 3u);
    // Only the two sections made of links are in the table. The third holds a text and one button,
    // and is checked by itself after the loop.
    const std::vector<std::pair<const char*, std::vector<Link>>> expected{
        {"New to Orvo?",
         {{"Watch our Videos", "welcomeVideo", IntroURL::Videos},
          {"Knowledge Base", "welcomeKB", IntroURL::KnowledgeBase},
          {"Support", "welcomeSupport", IntroURL::Support}}},
        {"We're Social",
         {{"Follow us on Twitter", "welcomeTwitter", IntroURL::Twitter},
          {"Like us on Facebook", "welcomeFacebook", IntroURL::Facebook},
          {"Visit our Blog", "welcomeBlog", IntroURL::Blog}}},
    };
    for (std::size_t s = 0; s < expected.size(); ++s) {
        auto* stack = dynamic_cast<StackView*>(sections[s]);
        ASSERT_NE(stack, nullptr);
        const auto& views = stack->arrangedSubviews();
        // The title takes the first place, so link i of the table is view 1 + i of the stack.
        ASSERT_EQ(views.size(), 1 + expected[s].second.size());
        auto* title = dynamic_cast<TitleLabel*>(views[0]);
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->stringValue(), expected[s].first);
        for (std::size_t i = 0; i < expected[s].second.size(); ++i) {
            const Link& link = expected[s].second[i];
            SCOPED_TRACE(link.title);
            auto* button = dynamic_cast<SplashScreenButton*>(views[1 + i]);
            ASSERT_NE(button, nullptr);
            EXPECT_EQ(button->title(), link.title);
            // A stub is one solid colour that no other stub shares, so a single pixel tells which
            // image was loaded.
            EXPECT_TRUE(near(pixelAt(button->image(), 0, 0), stubColor(link.image)));
            auto* item = dynamic_cast<const SplashScreenItem*>(button->actionable());
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(item->url, link.url);
        }
    }
    auto* newsletter = dynamic_cast<StackView*>(sections[2]);
    ASSERT_NE(newsletter, nullptr);
    ASSERT_EQ(newsletter->arrangedSubviews().size(), 3u);
    EXPECT_EQ(dynamic_cast<TitleLabel*>(newsletter->arrangedSubviews()[0])->stringValue(), "Newsletter");
    // rfind with start position 0 can match only at the very beginning, which makes this a prefix
    // test: the result is 0 when the text starts so, and npos otherwise.
    EXPECT_EQ(dynamic_cast<TextLabel*>(newsletter->arrangedSubviews()[1])->stringValue().rfind("Check out ", 0), 0u);
    EXPECT_EQ(dynamic_cast<ActionableButton*>(newsletter->arrangedSubviews()[2])->title(), "Read More");
}

TEST_F(WelcomeWindowTest, SectionsAre195WideLinksSitAtTheirSpacingsAndTheBlurbWraps) {
    IntroInfoViewController controller(links());
    controller.view();
    for (ui::View* section : controller.containerStackView()->arrangedSubviews()) {
        EXPECT_DOUBLE_EQ(section->frame().width(), 195);
        const auto& views = static_cast<StackView*>(section)->arrangedSubviews();
        // Flipped stacks: frames are y down.
        EXPECT_DOUBLE_EQ(views[1]->frame().minY() - views[0]->frame().maxY(), 18) << "first link below the title";
        // Starts at 2 because the gap below the title is checked above, so views[i - 1] is never
        // the title here.
        for (std::size_t i = 2; i < views.size(); ++i) {
            const double gap = views[i]->frame().minY() - views[i - 1]->frame().maxY();
            // The gap depends on the view above: 18 below the newsletter's text, 11 between one
            // link and the next.
            EXPECT_DOUBLE_EQ(gap, dynamic_cast<TextLabel*>(views[i - 1]) ? 18 : 11);
        }
    }
    auto* blurb = dynamic_cast<TextLabel*>(
        static_cast<StackView*>(controller.containerStackView()->arrangedSubviews()[2])->arrangedSubviews()[1]);
    ASSERT_NE(blurb, nullptr);
    EXPECT_LE(blurb->frame().width(), 195);
    EXPECT_GE(blurb->displayedLines().size(), 3u);
    // The cell is asked for its height at the label's actual width, and the result is rounded up
    // to a whole point, so 50.2 would become 51. Rounding down could cut the last line.
    EXPECT_DOUBLE_EQ(blurb->frame().height(), std::ceil(blurb->cell().cellSizeForWidth(blurb->frame().width()).height))
        << "tall enough for every wrapped line";
}

TEST_F(WelcomeWindowTest, AClickOpensExactlyItsConfiguredAddressAndSendsNoAction) {
    IntroInfoViewController controller(links());
    controller.view();
    ui::Responder target;
    int actions = 0;
    target.addActionHandler("visitURL:", [&](ui::ActionSender*) { ++actions; });
    for (IntroURL page : allIntroURLs()) {
        // Emptied for each page, so that the comparison below sees this click alone.
        opener.opened.clear();
        ActionableButton* button = nullptr;
        for (ui::View* section : controller.containerStackView()->arrangedSubviews())
            for (ui::View* view : static_cast<StackView*>(section)->arrangedSubviews())
                if (auto* b = dynamic_cast<ActionableButton*>(view)) {
                    auto* item = dynamic_cast<const SplashScreenItem*>(b->actionable());
                    auto* letter = dynamic_cast<const InfoIntroNewsletter*>(b->actionable());
                    // Links and the newsletter button carry different actionable types, so both
                    // casts are tried. The one that does not fit gives null and is skipped.
                    if ((item && item->url == page) || (letter && letter->url == page)) button = b;
                }
        ASSERT_NE(button, nullptr) << introURLName(page);
        // The button gets a working target and action on purpose. The count staying at 0 then
        // shows that the click went to the actionable, and not merely that nobody was listening.
        button->setTarget(&target);
        button->setAction("visitURL:");
        button->performClick();
        // Comparing the whole list catches a second opening as well as a wrong address.
        EXPECT_EQ(opener.opened, (std::vector<std::string>{std::string("https://www.example.org/") + introURLName(page)}));
    }
    EXPECT_EQ(actions, 0);
}

TEST_F(WelcomeWindowTest, AMissingOrInvalidAddressOpensNothing) {
    // Three ways to have no usable address: text that is not a URL, a scheme without a host, and,
    // for Support, no entry at all.
    IntroLinks bad;
    bad.addresses[IntroURL::Videos] = "not a url at all";
    bad.addresses[IntroURL::Blog] = "https://";
    for (IntroURL page : {IntroURL::Videos, IntroURL::Blog, IntroURL::Support}) {
        EXPECT_EQ(bad.url(page), std::nullopt) << introURLName(page);
        openIntroURL(bad, page);
    }
    // Here the links themselves are null, and performing the action must still open nothing.
    SplashScreenItem(std::string("Support"), QImage(), IntroURL::Support, nullptr).performAction();
    EXPECT_TRUE(opener.opened.empty());
    SplashScreenStackView stack;
    // A null sender is ignored. The valid item sent next does open its page, which shows that the
    // stack and the recorder work and that the empty list before was no accident.
    stack.visitURL(nullptr);
    const SplashScreenItem item("Videos", QImage(), IntroURL::Videos, links());
    stack.visitURL(&item);
    EXPECT_EQ(opener.opened, (std::vector<std::string>{"https://www.example.org/Videos"}));
}

TEST_F(WelcomeWindowTest, TheLinkCellDrawsItsTitleSevenFurtherAndIsSevenWider) {
    SplashScreenButton button("Support", solidImage(24, 24, QColor(10, 20, 30)), SplashScreenItem("Support", {}, IntroURL::Support, links()));
    // Measured from the button's own cell, so title, font and image are the same on both sides and
    // the 7 extra points are the only difference.
    const ui::Size plain = SplashScreenButtonCell::plainCellSize(button.cell());
    EXPECT_EQ(button.intrinsicContentSize().width, plain.width + 7);
    EXPECT_EQ(button.intrinsicContentSize().height, plain.height);
    EXPECT_DOUBLE_EQ(ui::fontSize(button.cell().attributedTitle().attributes.font), 14);
    EXPECT_EQ(button.cell().attributedTitle().attributes.color, ui::Color::black(0.5));
    // Where the title goes, against the plain cell's drawing of the same frame.
    QImage canvas(200, 24, QImage::Format_ARGB32_Premultiplied);
    ui::GraphicsContext ctx(canvas, true);
    const ui::Rect frame = ui::makeRect(0, 0, 200, 24);
    ButtonCell plainCell;
    const ui::Rect plainTitle = plainCell.drawTitle(ctx, button.cell().attributedTitle(), frame, &button);
    // Only the returned rectangles are compared, not the pixels. Since title and frame are the
    // same in both calls, the text's own size cancels out and the difference is the pure shift.
    const ui::Rect shifted = button.cell().drawTitle(ctx, button.cell().attributedTitle(), frame, &button);
    EXPECT_DOUBLE_EQ(shifted.minX() - plainTitle.minX(), 7);
    EXPECT_DOUBLE_EQ(shifted.minY() - plainTitle.minY(), -1) << "y down in the flipped button: one point up";
}

ui::Menu& fakeRecentMenu(ui::Responder& target) {
    // Static because the controller under test receives a bare pointer to the menu, which must
    // stay valid after this function returns. The same menu comes back on each call, so it is
    // emptied first; otherwise a second call would double the entries.
    static ui::Menu menu("Open Recent");
    menu.removeAllItems();
    for (const char* path : {"/songs/One.orvo", "/songs/Two.orvo"}) {
        auto item = menu.addItem(std::filesystem::path(path).filename().string(), "openRecentDocument:");
        item->setTarget(&target);
        // The title keeps only the file name, such as One.orvo, so the full path travels as the
        // represented object.
        item->setRepresentedObject(AnyValue(std::string(path)));
    }
    menu.addItem(ui::MenuItem::separatorItem());
    menu.addItem("Clear Menu", "clearRecentDocuments:")->setTarget(&target);
    return menu;
}

TEST_F(WelcomeWindowTest, OpenRecentIsRebuiltFromTheRecentMenuEachTimeAndItsCopiesAct) {
    ui::Responder target;
    std::vector<std::string> opened;
    int cleared = 0;
    // The handler learns the path from the sender alone, so this works only if the copied items
    // carry over the represented object as well as the action and target.
    target.addActionHandler("openRecentDocument:", [&](ui::ActionSender* sender) {
        const AnyValue object = sender->representedObject();
        if (const auto* path = object.get<std::string>()) opened.push_back(*path);
    });
    target.addActionHandler("clearRecentDocuments:", [&](ui::ActionSender*) { ++cleared; });
    int refills = 0;
    IntroSplashControlViewController controller([&]() -> ui::Menu* {
        ++refills;
        return &fakeRecentMenu(target);
    });
    controller.view();
    ui::PopUpButton& popUp = *controller.openRecentPopUp();
    EXPECT_TRUE(popUp.pullsDown());
    const auto titles = [&] {
        std::vector<std::string> t;
        for (const auto& item : popUp.menu().items()) t.push_back(item->isSeparatorItem() ? "---" : item->title());
        return t;
    };
    // Called by hand in place of opening the pop-up. Two calls in a row must each ask the provider
    // again, which refills counts, and must give the same list.
    controller.popUpWillPop();
    const auto first = titles();
    controller.popUpWillPop();
    EXPECT_EQ(titles(), first) << "rebuilt, not doubled";
    EXPECT_EQ(first, (std::vector<std::string>{"Open Recent", "One.orvo", "Two.orvo", "---", "Clear Menu"}));
    EXPECT_EQ(refills, 2);
    EXPECT_TRUE(popUp.menu().items()[0]->action().empty()) << "the face item does nothing";

    // Item 0 is the face of the pull-down, so the files start at 1: item 2 is Two.orvo, item 3 the
    // separator and item 4 Clear Menu.
    popUp.menu().items()[2]->trigger();
    EXPECT_EQ(opened, (std::vector<std::string>{"/songs/Two.orvo"}));
    popUp.menu().items()[4]->trigger();
    EXPECT_EQ(cleared, 1);

    // A provider that has no menu to give returns null, and the pop-up then keeps just its title.
    IntroSplashControlViewController none([] { return nullptr; });
    none.view();
    none.popUpWillPop();
    EXPECT_EQ(none.openRecentPopUp()->numberOfItems(), 1) << "only the title item";
}

TEST_F(WelcomeWindowTest, ShowWindowCentresTheWindowEveryTime) {
    OrvoIntroWindowController controller({*links(), {}});
    ui::Window* window = controller.window();
    EXPECT_NE(controller.mainViewController(), nullptr);
    EXPECT_NE(controller.controlsViewController(), nullptr);
    EXPECT_EQ(controller.mainViewController()->view()->superview(), controller.infoPlaceholderView());
    EXPECT_EQ(controller.controlsViewController()->view()->superview(), controller.controlsPlaceholderView());
    controller.showWindow();
    EXPECT_TRUE(window->isVisible());
    // Moves the window off centre, so that the next showing has something to correct.
    window->move(QPoint(3, 4));
    controller.showWindow();
    const QPoint centred = window->pos();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The tolerance leaves room for whole-number halving of the width and of the screen area. Only
    // x is held against the screen; the height is covered just by the repeat below.
    EXPECT_NEAR(centred.x() + window->frameGeometry().width() / 2, area.center().x(), 4);
    window->move(centred + QPoint(-40, 57));
    // Makes sure the move took effect. Had the window stayed put, the final comparison would pass
    // without any centring.
    ASSERT_NE(window->pos(), centred);
    controller.showWindow();
    EXPECT_EQ(window->pos(), centred) << "every showing centres again";
    controller.close();
}

} // namespace
} // namespace orvo::toolkit::test
