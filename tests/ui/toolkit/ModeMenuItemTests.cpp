// The mode menu's item views: hover highlight, the choice closing the menu
// first, the two-line subtitle and texts set after loading.
#include "ViewsTestSupport.h"

#include "platform/ui/responder/Menu.h"
#include "ui/toolkit/ModeMenuItem.h"

#include <QApplication>
#include <QEnterEvent>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvo::toolkit::test {
namespace {

// Notes each selection as one string that also says whether the menu was visible at that moment,
// so the order of closing and notifying can be read from the text afterwards.
class RecordingDelegate : public OrvoModeMenuItemViewControllerDelegate {
  public:
    void modeMenuItemViewControllerDidSelect(OrvoModeMenuItemViewController& c) override {
        events.push_back(std::string("selected ") + c.titleString() +
                         (menu && menu->qMenu()->isVisible() ? " (menu open)" : " (menu closed)"));
    }
    // Not owned. While it is null an event reads "(menu closed)", so a test that checks the order
    // has to set it before the choice is made.
    ui::Menu* menu = nullptr;
    std::vector<std::string> events;
};

// The view is loaded before the texts are set, because loading does not copy a title stored
// earlier into its label. With the calls the other way round the labels would stay empty.
void loadItem(OrvoModeMenuItemViewController& c, const std::string& subtitle) {
    c.view();
    c.setTitleString("Chords");
    c.setSubtitleString(subtitle);
    c.setShortcutString("Ctrl+1");
}

TEST(ModeMenuItem, HoverShowsTheSelectionColoursAndLeavingRestoresThem) {
    TestWindow window;
    OrvoModeMenuItemViewController controller;
    loadItem(controller, "Chord names above the notes.");
    OrvoModeMenuTrackingView* background = controller.backgroundView();
    window.content().addSubview(background);
    background->setFrame(ui::makeRect(0, 0, 167, 60));
    const ui::Color selectedText = ui::SystemColors::selectedMenuItemTextColor();
    // Checked before the pointer enters, so that the colour seen later is known to be a change.
    EXPECT_EQ(controller.titleView()->cell().attributes().color, ui::SystemColors::labelColor());

    // The event goes straight to the tracking view, so the test does not depend on where the real
    // pointer is.
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QApplication::sendEvent(background, &enter);
    EXPECT_EQ(background->material(), VisualEffectMaterial::selection);
    EXPECT_TRUE(background->isEmphasized());
    // On hover the three labels share one colour. On leaving they part again: title and shortcut
    // return to the label colour, the subtitle to the secondary one.
    for (TextLabel* label : {controller.titleView(), controller.subtitleView(), controller.keystrokeView()})
        EXPECT_EQ(label->cell().attributes().color, selectedText);
    const ui::Color selection = ui::SystemColors::selectedContentBackgroundColor();
    // The rendered pixel shows that the colour reaches the drawing, which the material property
    // alone would not prove.
    EXPECT_TRUE(near(pixelAt(background->renderToImage(), 1, 1), selection.toQColor()));

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(background, &leave);
    EXPECT_EQ(background->material(), VisualEffectMaterial::menu);
    EXPECT_FALSE(background->isEmphasized());
    EXPECT_EQ(controller.titleView()->cell().attributes().color, ui::SystemColors::labelColor());
    EXPECT_EQ(controller.keystrokeView()->cell().attributes().color, ui::SystemColors::labelColor());
    EXPECT_EQ(controller.subtitleView()->cell().attributes().color, ui::SystemColors::secondaryLabelColor());
    EXPECT_FALSE(near(pixelAt(background->renderToImage(), 1, 1), selection.toQColor()));
}

TEST(ModeMenuItem, AReleaseClosesTheMenuBeforeTheDelegateHearsAndLeavesTheItemPlain) {
    OrvoModeMenuItemViewController controller;
    RecordingDelegate delegate;
    controller.setDelegate(&delegate);
    loadItem(controller, "Chord names above the notes.");
    ui::Menu menu;
    // The delegate reads the menu's visibility inside its callback, so it needs the menu before
    // the mouse is released.
    delegate.menu = &menu;
    auto item = menu.addItem("Chords", "");
    item->setView(controller.view());
    // popup() returns at once, where exec() would block until the menu closed; the event loop is
    // then run by hand so that the menu gets shown.
    menu.qMenu()->popup(QPoint(0, 0));
    QApplication::processEvents();
    ASSERT_TRUE(menu.qMenu()->isVisible());

    OrvoModeMenuTrackingView* background = controller.backgroundView();
    // No enter event is sent in this test, so the hover state is set by hand before the press.
    background->setMouseInsideTrackingState();
    QTest::mousePress(background, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseRelease(background, Qt::LeftButton, {}, QPoint(10, 10));
    // Comparing the whole vector also proves that one release reports one selection.
    EXPECT_EQ(delegate.events, std::vector<std::string>{"selected Chords (menu closed)"});
    EXPECT_FALSE(menu.qMenu()->isVisible());
    // No leave event was sent either, so the choice itself has to take the highlight away;
    // otherwise the item would still look hovered when the menu next opens.
    EXPECT_EQ(background->material(), VisualEffectMaterial::menu);
    EXPECT_EQ(controller.titleView()->cell().attributes().color, ui::SystemColors::labelColor());
}

TEST(ModeMenuItem, ALongSubtitleStopsAtTwoLines) {
    TestWindow window;
    ui::registerTestFont();
    const std::string longText =
        "Chord names above the notes, with guitar shapes for every chord you choose to show, and more.";
    // The short text expects one line, which shows that two is a limit and not a fixed height.
    for (const auto& [text, lines] : {std::pair{longText, 2}, std::pair{std::string("Spectrum."), 1}}) {
        OrvoModeMenuItemViewController controller;
        loadItem(controller, text);
        window.content().addSubview(controller.backgroundView());
        controller.backgroundView()->setFrame(ui::makeRect(0, 0, 167, 70));
        layoutSubtreeIfNeeded(*controller.backgroundView());
        TextLabel* subtitle = controller.subtitleView();
        // The subtitle gives up 16 of the view's 167 points, so it wraps at 151.
        EXPECT_EQ(subtitle->frame().width(), 167 - 16);
        const std::vector<std::string> shown = subtitle->displayedLines();
        EXPECT_EQ(int(shown.size()), lines) << text;
        // The height follows the lines shown and not the full text, so the long subtitle asks for
        // two line heights.
        EXPECT_NEAR(subtitle->intrinsicContentSize().height, lines * subtitle->cell().lineHeight(), 1);
        // Both rounds share one window, so the view is detached and deleted before the next round
        // adds its own.
        controller.backgroundView()->setParent(nullptr);
        delete controller.backgroundView();
    }
}

TEST(ModeMenuItem, TakesTheSizeItsContainerGivesIt) {
    TestWindow window;
    OrvoModeMenuItemViewController controller;
    loadItem(controller, "Chord names.");
    window.content().addSubview(controller.backgroundView());
    controller.backgroundView()->resize(200, 60); // as a menu sizes its item views
    EXPECT_EQ(controller.backgroundView()->frame().size, (ui::Size{200, 60}));
    layoutSubtreeIfNeeded(*controller.backgroundView());
    // Layout follows the new width of 200: the shortcut ends at 192, 8 short of the right edge,
    // and the subtitle is 184 wide.
    EXPECT_EQ(controller.keystrokeView()->frame().maxX(), 200 - 8);
    EXPECT_EQ(controller.subtitleView()->frame().width(), 200 - 16);
}

TEST(ModeMenuItem, TextsSetAfterLoadingShowAtOnce) {
    OrvoModeMenuItemViewController early;
    early.setTitleString("Notes"); // stored; there is no label yet
    EXPECT_EQ(early.titleView(), nullptr);
    early.view();
    EXPECT_EQ(early.titleView()->stringValue(), ""); // loading does not copy it

    // The opposite order to the controller above: once the labels exist, each setter passes its
    // text straight on.
    OrvoModeMenuItemViewController controller;
    controller.view();
    controller.setTitleString("Notes");
    controller.setSubtitleString("The notes you entered.");
    controller.setShortcutString("Ctrl+3");
    EXPECT_EQ(controller.titleView()->stringValue(), "Notes");
    EXPECT_EQ(controller.subtitleView()->stringValue(), "The notes you entered.");
    EXPECT_EQ(controller.keystrokeView()->stringValue(), "Ctrl+3");
    // Loading also connects the tracking view to its controller, with no separate call.
    EXPECT_EQ(controller.backgroundView()->delegate(), &controller);
}

} // namespace
} // namespace orvo::toolkit::test
