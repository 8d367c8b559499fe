/*
 * Checks how menu items, shortcuts and key events find the object that handles an action. The
 * fixture wires a window, two sibling lanes, a controller, a document and an application delegate
 * into one responder chain, and their handlers append to a shared log that the tests compare. An
 * action starts at a menu's context responder if there is one, otherwise at the key window's first
 * responder, and goes to the nearest handler. That handler's validator decides whether the item is
 * enabled. The last tests cover modifier mapping and the key code tables without the fixture.
 */
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/responder/Menu.h"
#include "platform/ui/responder/Window.h"
#include "platform/ui/views/View.h"
#include "platform/ui/responder/KeyCodes.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTest>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include <set>

using namespace orvo;
using namespace orvo::ui;

namespace {

// A view that takes first responder, like the lanes.
class LaneView : public View, public Responder {
public:
    explicit LaneView(View* superview) : View(makeRect(0, 0, 100, 50), superview) { setFocusPolicy(Qt::ClickFocus); }
    bool acceptsFirstResponder() const override { return true; }
};

// A responder with no view. It leaves acceptsFirstResponder() at its default, which a later test
// relies on to have makeFirstResponder() refuse it.
class Chain : public Responder {};

// The lanes are siblings under content, so neither is on the other's chain. An action that only
// lane handles is out of reach while otherLane is first responder.
struct Fixture : ::testing::Test {
    Window window{{300, 200}};
    View* content = new View(makeRect(0, 0, 300, 200));
    LaneView* lane = nullptr;
    LaneView* otherLane = nullptr;
    Chain controller, document, appDelegate;
    std::vector<std::string> log;
    // Read by the lane's delete: validator each time it runs. Changing it does nothing to an item
    // until that item is validated again, and several tests use the gap to make an item stale.
    bool hasSelection = true;
    bool gridShown = true;

    // Builds the chain lane, window, controller, document, application delegate. Only the
    // controller to document link is set by hand; the rest follows from the superview, the window
    // controller and the delegate.
    void SetUp() override {
        window.setContentView(content);
        lane = new LaneView(content);
        otherLane = new LaneView(content);
        window.setWindowController(&controller);
        controller.setNextResponder(&document);
        Application::setDelegate(&appDelegate);
        // Makes this window the key window without showing it, so menus with no context responder
        // resolve here and most tests need no real activation.
        Application::setKeyWindowOverride(&window);

        // The third argument is the validator: it gets the item and returns whether to enable it.
        // It belongs to the handler, so it is asked only when this responder is the one chosen.
        lane->addActionHandler(
            "delete:", [this](ActionSender*) { log.push_back("lane delete:"); },
            [this](MenuItem&) { return hasSelection; });
        // This validator also writes to the item, which is how the check mark and title follow
        // gridShown. Its handler logs nothing, so toggling never shows up in the expected logs.
        lane->addActionHandler(
            "toggleGrid:", [this](ActionSender*) { gridShown = !gridShown; },
            [this](MenuItem& item) {
                item.setState(gridShown ? ControlStateValue::On : ControlStateValue::Off);
                item.setTitle(gridShown ? "Hide Grid" : "Show Grid");
                return true;
            });
        // With no validator, having a handler is enough to enable the item.
        controller.addActionHandler("saveDocument:", [this](ActionSender*) { log.push_back("controller save"); });
        document.addActionHandler(
            "revertDocumentToSaved:", [this](ActionSender*) { log.push_back("document revert"); },
            [](MenuItem&) { return false; }); // nothing to revert
        // Handled here as well as in the lane, so the log entry tells which responder was picked.
        // The validator accepts every time, so a disabled Delete item can only come from the
        // lane's refusal.
        document.addActionHandler("delete:", [this](ActionSender*) { log.push_back("document delete:"); },
                           [](MenuItem&) { return true; });
        appDelegate.addActionHandler("orderFrontAboutPanel:", [this](ActionSender*) { log.push_back("about"); });
    }
    // The override and the delegate are static state that points into this fixture, so they are
    // cleared before its members are destroyed and before the next test starts.
    void TearDown() override {
        Application::setKeyWindowOverride(nullptr);
        Application::setDelegate(nullptr);
        // One test installs a hook that captures a local vector by reference. Left in place, it
        // would write to a dead vector at the next key press.
        Application::setKeyEventHook({});
    }
};

} // namespace

TEST_F(Fixture, MenuValidationEnablesAndChecksItemsFromTheResponderChain) {
    Menu menu("Edit");
    auto del = menu.addItem("Delete", "delete:");
    auto grid = menu.addItem("Grid", "toggleGrid:");
    menu.addItem(MenuItem::separatorItem());
    auto save = menu.addItem("Save", "saveDocument:", "s");
    auto revert = menu.addItem("Revert", "revertDocumentToSaved:");
    auto about = menu.addItem("About", "orderFrontAboutPanel:");
    // No responder handles this action, so the search runs off the end of the chain and the item
    // is disabled. Revert ends up disabled another way: its handler is found, but the validator
    // says no.
    auto nobody = menu.addItem("Nobody", "frobnicate:");

    ASSERT_TRUE(window.makeFirstResponder(lane));
    // What a click on the menu does before it shows.
    menu.qMenu()->aboutToShow();
    EXPECT_TRUE(del->isEnabled());
    EXPECT_TRUE(grid->isEnabled());
    EXPECT_EQ(grid->state(), ControlStateValue::On);
    EXPECT_EQ(grid->title(), "Hide Grid");
    EXPECT_TRUE(grid->qAction()->isChecked());
    EXPECT_EQ(grid->qAction()->text(), "Hide Grid");
    EXPECT_TRUE(save->isEnabled());
    EXPECT_FALSE(revert->isEnabled());
    EXPECT_FALSE(revert->qAction()->isEnabled());
    EXPECT_TRUE(about->isEnabled());
    EXPECT_FALSE(nobody->isEnabled());

    // The lane answers delete: first; with no selection it disables the item
    // even though the document would take it (the nearest responder decides).
    hasSelection = false;
    menu.update();
    EXPECT_FALSE(del->isEnabled());

    // Triggering goes to the nearest responder.
    hasSelection = true;
    menu.update();
    // Goes through the QAction, as a real click does, while the next three call the item directly.
    // Both ways must reach the same handler.
    del->qAction()->trigger();
    grid->trigger();
    save->trigger();
    about->trigger();
    EXPECT_EQ(log, (std::vector<std::string>{"lane delete:", "controller save", "about"}));
    EXPECT_FALSE(gridShown);
    // The handler flipped gridShown to false, but the item keeps its old look until it is
    // validated again. Then it turns Off and reads "Show Grid".
    menu.update();
    EXPECT_EQ(grid->state(), ControlStateValue::Off);
    EXPECT_EQ(grid->title(), "Show Grid");
    EXPECT_FALSE(grid->qAction()->isChecked());

    // Another first responder: delete: now reaches the document.
    log.clear();
    ASSERT_TRUE(window.makeFirstResponder(otherLane));
    menu.update();
    EXPECT_TRUE(del->isEnabled());
    // otherLane has no handlers and the document does not know toggleGrid:, so nothing on this
    // chain answers.
    EXPECT_FALSE(grid->isEnabled());
    del->trigger();
    EXPECT_EQ(log, (std::vector<std::string>{"document delete:"}));
    // A disabled item does nothing when triggered.
    EXPECT_FALSE(revert->trigger());
}

TEST_F(Fixture, ContextMenusStartAtTheirViewAndItemsWithTargetsGoThere) {
    // Deliberately not the context lane: a menu that ignored its context responder would start
    // here and log "document delete:" instead.
    ASSERT_TRUE(window.makeFirstResponder(otherLane));
    Menu context;
    context.setContextResponder(lane);
    auto del = context.addItem("Delete", "delete:");
    auto save = context.addItem("Save", "saveDocument:");
    // On no chain at all, so only an explicit target can reach it. The controller also handles
    // saveDocument:, and its absence from the log shows that a target bypasses the chain.
    Chain elsewhere;
    // The sender is the item that was triggered, so its tag arrives as 7. A -1 in the log would
    // mean that no sender was passed.
    elsewhere.addActionHandler("saveDocument:", [this](ActionSender* s) {
        log.push_back("elsewhere save tag " + std::to_string(s ? s->tag() : -1));
    });
    save->setTarget(&elsewhere);
    save->setTag(7);
    context.update();
    EXPECT_TRUE(del->isEnabled());
    del->trigger();
    save->trigger();
    EXPECT_EQ(log, (std::vector<std::string>{"lane delete:", "elsewhere save tag 7"}));
    // A submenu's items use the context of the menu they hang from.
    auto sub = std::make_shared<Menu>("More");
    auto subDelete = sub->addItem("Delete", "delete:");
    auto holder = context.addItem("More", "");
    holder->setSubmenu(sub);
    log.clear();
    subDelete->trigger();
    EXPECT_EQ(log, (std::vector<std::string>{"lane delete:"}));
}

TEST_F(Fixture, MenusForgetResponderThatAreGone) {
    // A lane of a window that closed while a menu still referred to it.
    ASSERT_TRUE(window.makeFirstResponder(otherLane));
    auto* closing = new LaneView(content);
    closing->addActionHandler("delete:", [this](ActionSender*) { log.push_back("closing delete:"); });
    closing->addActionHandler("saveDocument:", [this](ActionSender*) { log.push_back("closing save"); });
    Menu menu("Notes");
    menu.setContextResponder(closing);
    auto del = menu.addItem("Delete", "delete:", "k");
    auto save = menu.addItem("Save", "saveDocument:");
    save->setTarget(closing);
    auto sub = std::make_shared<Menu>("More");
    auto subDelete = sub->addItem("Delete", "delete:");
    menu.addItem("More", "")->setSubmenu(sub);
    menu.update();
    // The submenu was never given a context responder of its own; it reports the one of the menu
    // it hangs from.
    ASSERT_EQ(menu.contextResponder(), closing);
    ASSERT_EQ(sub->contextResponder(), closing);

    // From here on, the context responder and the item's target must read as null and not as
    // pointers to the deleted lane.
    delete closing;
    EXPECT_EQ(menu.contextResponder(), nullptr);
    EXPECT_EQ(sub->contextResponder(), nullptr);
    EXPECT_EQ(save->target(), nullptr);
    menu.update(); // as a shortcut in another window validates it
    // A lost context falls back to the key window. Its first responder, otherLane, has no delete:
    // handler, so the document takes it.
    EXPECT_TRUE(del->isEnabled()) << "the key window's chain answers";
    // A lost target does not fall back. The controller on the key window's chain could handle
    // saveDocument:, yet the item stays disabled, because it was meant for one particular object.
    EXPECT_FALSE(save->isEnabled()) << "its target is gone";
    EXPECT_TRUE(del->trigger());
    EXPECT_FALSE(save->trigger());
    EXPECT_EQ(log, (std::vector<std::string>{"document delete:"}));

    // A submenu outliving the menu it hung from no longer looks there.
    {
        // Attaching sub to a second menu makes it follow that one, so its context becomes lane
        // until holder is destroyed at the end of this block.
        Menu holder("Edit");
        holder.setContextResponder(lane);
        holder.addItem("More", "")->setSubmenu(sub);
        ASSERT_EQ(sub->contextResponder(), lane);
    }
    EXPECT_EQ(sub->contextResponder(), nullptr);
    log.clear();
    EXPECT_TRUE(subDelete->trigger());
    EXPECT_EQ(log, (std::vector<std::string>{"document delete:"}));
}

TEST_F(Fixture, APoppedUpContextMenuStartsAtItsResponderOnlyUntilItsChoiceIsSent) {
    ASSERT_TRUE(window.makeFirstResponder(otherLane));
    // Shared by every window, as the main menu's submenus are.
    auto notes = std::make_shared<Menu>("Notes");
    auto del = notes->addItem("Delete", "delete:");
    const QPoint at = window.mapToGlobal(QPoint(10, 10));

    // Returns while the menu is still open, so the test can look at it and then play the user's
    // part. The lane is the menu's context responder only for this pop-up.
    notes->popUpContextMenu(lane, at);
    ASSERT_TRUE(notes->qMenu()->isVisible());
    EXPECT_EQ(notes->contextResponder(), lane);
    EXPECT_TRUE(del->isEnabled());
    // Qt hides the menu, then triggers the chosen item.
    notes->qMenu()->hide();
    del->qAction()->trigger();
    EXPECT_EQ(log, (std::vector<std::string>{"lane delete:"}));
    // Hiding the menu does not drop the context at once, or the choice triggered just after it
    // would miss the lane. The reset waits on the main queue and takes effect here, so the next
    // trigger goes to the document.
    mainQueue().runUntilIdle();
    EXPECT_EQ(notes->contextResponder(), nullptr);
    EXPECT_TRUE(del->trigger());
    EXPECT_EQ(log, (std::vector<std::string>{"lane delete:", "document delete:"}));

    // Dismissed with Escape: nothing is sent, and afterwards the menu is the
    // key window's again.
    log.clear();
    notes->popUpContextMenu(lane, at);
    ASSERT_TRUE(notes->qMenu()->isVisible());
    QTest::keyClick(notes->qMenu(), Qt::Key_Escape);
    EXPECT_FALSE(notes->qMenu()->isVisible());
    mainQueue().runUntilIdle();
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(notes->contextResponder(), nullptr);
    // A later pop-up is not ended by an earlier one's close.
    notes->popUpContextMenu(otherLane, at);
    notes->qMenu()->hide();
    notes->popUpContextMenu(lane, at);
    // Runs whatever the first pop-up's close left on the queue while the second is already open.
    // The context must stay at lane, not be cleared by that older close.
    mainQueue().runUntilIdle();
    EXPECT_EQ(notes->contextResponder(), lane);
    notes->qMenu()->hide();
    mainQueue().runUntilIdle();
    EXPECT_EQ(notes->contextResponder(), nullptr);
}

TEST_F(Fixture, ItemsAreValidatedAgainBeforeTheyAct) {
    Menu menu("Edit");
    auto del = menu.addItem("Delete", "delete:", "d");
    ASSERT_TRUE(window.makeFirstResponder(lane));
    menu.update();
    ASSERT_TRUE(del->isEnabled());
    // The selection goes away after the menu last showed: the stale item
    // must not delete anything.
    hasSelection = false;
    // There is no menu.update() in between: trigger() runs the validator itself, returns false and
    // leaves the item disabled.
    EXPECT_FALSE(del->trigger());
    EXPECT_FALSE(del->isEnabled());
    EXPECT_TRUE(log.empty());
}

TEST_F(Fixture, ShortcutsAreLiveExactlyWhenTheirItemIsValid) {
    window.show();
    window.activateWindow();
    // Qt matches shortcuts only in an active window, so the key window override is not enough
    // here.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    Menu menu("Edit");
    auto del = menu.addItem("Delete", "delete:", "d");
    window.addAction(del->qAction()); // as a menu bar would carry it
    ASSERT_TRUE(window.makeFirstResponder(lane));
    // Stale: disabled while there was no selection.
    hasSelection = false;
    menu.update();
    ASSERT_FALSE(del->isEnabled());
    hasSelection = true;
    // Qt does not fire the shortcut of a disabled action, so the key press has to validate the
    // item before the shortcut is matched. Ctrl matches the item's "d" because the command key
    // maps to Ctrl.
    QTest::keyClick(&window, Qt::Key_D, Qt::ControlModifier);
    EXPECT_EQ(log, (std::vector<std::string>{"lane delete:"}));
    // And the other way round.
    hasSelection = false;
    QTest::keyClick(&window, Qt::Key_D, Qt::ControlModifier);
    // Still the single entry from the first key press; the second added nothing.
    EXPECT_EQ(log.size(), 1u);
    window.removeAction(del->qAction());
}

TEST_F(Fixture, TheMainMenuBecomesTheWindowsMenuBar) {
    auto main = std::make_shared<Menu>();
    auto edit = std::make_shared<Menu>("Edit");
    auto del = edit->addItem("Delete", "delete:", "d");
    auto notes = std::make_shared<Menu>("Notes");
    main->addItem("Edit", "")->setSubmenu(edit);
    main->addItem("Notes", "")->setSubmenu(notes);
    MainMenu::set(main);
    EXPECT_EQ(MainMenu::submenuWithTitle("Notes"), notes);
    EXPECT_EQ(MainMenu::submenuWithTitle("View"), nullptr);

    window.showMainMenu();
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_NE(window.menuBar(), nullptr);
    const auto bar = window.menuBar()->actions();
    ASSERT_EQ(bar.size(), 2);
    EXPECT_EQ(bar[0]->text(), "Edit");
    // The bar shows the same QMenu that notes owns, not a copy, so changes to the shared menu
    // appear in the bar.
    EXPECT_EQ(bar[1]->menu(), notes->qMenu());
    // The menu bar sits above the content.
    EXPECT_LE(window.menuBar()->geometry().bottom(), content->geometry().top());

    ASSERT_TRUE(window.makeFirstResponder(lane));
    // Nothing added the Delete action to the window by hand, so the shortcut can only work through
    // the menu bar.
    QTest::keyClick(&window, Qt::Key_D, Qt::ControlModifier);
    EXPECT_EQ(log, (std::vector<std::string>{"lane delete:"}));
    // The main menu is static state and would carry over into later tests. Calling showMainMenu()
    // again with none set empties the window's bar.
    MainMenu::set(nullptr);
    window.showMainMenu();
    EXPECT_TRUE(window.menuBar()->actions().isEmpty());
}

TEST_F(Fixture, AnItemCanShowAWidgetAndCloseItsMenu) {
    Menu menu("Volume");
    // Items on both sides let the test check that the action carrying the widget keeps the middle
    // position, index 1 of 3.
    menu.addItem("Before", "");
    auto holder = menu.addItem("Slider", "");
    menu.addItem("After", "");
    auto* widget = new QWidget();
    QPointer<QWidget> watch(widget);
    holder->setView(widget);
    EXPECT_EQ(holder->view(), widget);
    ASSERT_EQ(menu.qMenu()->actions().size(), 3);
    EXPECT_EQ(menu.qMenu()->actions()[1], holder->qAction());
    EXPECT_EQ(static_cast<QWidgetAction*>(holder->qAction())->defaultWidget(), widget);
    menu.update();
    // The item has an empty action that no responder could answer, yet validation must leave it
    // enabled because it shows a view.
    EXPECT_TRUE(holder->isEnabled());
    menu.qMenu()->popup(QPoint(0, 0));
    EXPECT_TRUE(menu.qMenu()->isVisible());
    menu.cancelTracking();
    EXPECT_FALSE(menu.qMenu()->isVisible());
    // Drops the menu's reference to the item, and holder.reset() drops the test's. The widget is
    // destroyed only once both are gone, and the QPointer then reads null.
    menu.removeAllItems();
    holder.reset();
    EXPECT_TRUE(watch.isNull()); // the item owned it
}

TEST_F(Fixture, KeyEquivalentsBecomeShortcuts) {
    MenuItem save("Save", "saveDocument:", "s");
    EXPECT_EQ(save.qAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_S));
    // An upper-case letter implies Shift: "s" gives Ctrl+S and "S" gives Ctrl+Shift+S, with no
    // modifier mask set.
    MenuItem saveAs("Save As", "saveDocumentAs:", "S");
    EXPECT_EQ(saveAs.qAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    save.setKeyEquivalentModifierMask(kCommandKeyMask | kAlternateKeyMask);
    EXPECT_EQ(save.qAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S));
    // An empty key removes the shortcut even though the modifier mask is still set.
    save.setKeyEquivalent("");
    EXPECT_TRUE(save.qAction()->shortcut().isEmpty());
}

TEST_F(Fixture, KeysGoToTheHookThenTheChainThenTheKeyBindings) {
    ASSERT_TRUE(window.makeFirstResponder(lane));
    document.addActionHandler("cancelOperation:", [this](ActionSender*) { log.push_back("document cancel"); });
    lane->addActionHandler("deleteBackward:", [this](ActionSender*) { log.push_back("lane deleteBackward"); });

    // Key bindings turn Escape into cancelOperation: and Backspace into deleteBackward:, which
    // then travel the chain like menu actions. The first is found at the document, the second at
    // the lane.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&window, &escape);
    QKeyEvent backspace(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    QApplication::sendEvent(&window, &backspace);
    EXPECT_EQ(log, (std::vector<std::string>{"document cancel", "lane deleteBackward"}));

    // The learned-shortcut hook sees every key first and may take it.
    std::vector<unsigned short> hooked;
    Application::setKeyEventHook([&](const KeyEvent& e) {
        hooked.push_back(e.keyCode);
        // Returning true consumes the key, so Escape never becomes cancelOperation: and only
        // Backspace reaches the log.
        return e.keyCode == kKeyCodeEscape;
    });
    log.clear();
    QApplication::sendEvent(&window, &escape);
    QApplication::sendEvent(&window, &backspace);
    // kKeyCodeDelete is the code for Backspace; the Delete key has kKeyCodeForwardDelete.
    EXPECT_EQ(hooked, (std::vector<unsigned short>{kKeyCodeEscape, kKeyCodeDelete}));
    EXPECT_EQ(log, (std::vector<std::string>{"lane deleteBackward"}));
}

TEST_F(Fixture, FirstResponderChangesAreRefusableAndObserved) {
    std::vector<Responder*> seen;
    const int id = window.addFirstResponderObserver([&](Responder* r) { seen.push_back(r); });
    EXPECT_TRUE(window.makeFirstResponder(lane));
    // A responder that does not accept first responder is refused.
    Chain plain;
    // A refusal is not a no-op: the current first responder is given up first, so the window ends
    // with none and observers hear a null between lane and otherLane.
    EXPECT_FALSE(window.makeFirstResponder(&plain));
    EXPECT_EQ(window.firstResponder(), nullptr);
    EXPECT_TRUE(window.makeFirstResponder(otherLane));
    EXPECT_EQ(seen, (std::vector<Responder*>{lane, nullptr, otherLane}));
    // A first responder that goes away stops being first responder.
    auto* doomed = new LaneView(content);
    EXPECT_TRUE(window.makeFirstResponder(doomed));
    seen.clear();
    delete doomed;
    EXPECT_EQ(window.firstResponder(), nullptr);
    EXPECT_EQ(seen, (std::vector<Responder*>{nullptr}));
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&window, &escape); // nothing dangling
    // The observer writes to a local vector, while the window belongs to the fixture and outlives
    // it, so it has to be removed before the test returns.
    window.removeFirstResponderObserver(id);
    EXPECT_TRUE(window.makeFirstResponder(otherLane));
    // The chain runs view → superviews → window → controller → document → app delegate.
    auto chain = otherLane->responderChain();
    // content is missing although it is the lane's superview: it is a plain View and not a
    // Responder, so the chain passes over it.
    EXPECT_EQ(chain, (std::vector<Responder*>{otherLane, &window, &controller, &document, &appDelegate}));
}

TEST(Events, ModifierMappingAndKeyCodes) {
    // Command maps to Ctrl and Control to Meta, so a flag must not be matched to the Qt modifier
    // that shares its name.
    EXPECT_EQ(modifierFlagsFromQt(Qt::ControlModifier), unsigned(kCommandKeyMask));
    EXPECT_EQ(modifierFlagsFromQt(Qt::AltModifier | Qt::ShiftModifier), unsigned(kAlternateKeyMask | kShiftKeyMask));
    EXPECT_EQ(modifierFlagsFromQt(Qt::MetaModifier), unsigned(kControlKeyMask));
    EXPECT_EQ(qtModifiersFromFlags(kCommandKeyMask | kShiftKeyMask), Qt::ControlModifier | Qt::ShiftModifier);
}

// The key names the views test, the Qt keys that type them and the codes the
// stored command files use: one table serves the views and learned commands.
TEST(Events, OneKeyTableForViewsAndStoredCommands) {
    // Return and Enter share one code, so the mapping from Qt keys is many to one. Code 0 is a
    // real key, A; a key with no entry gives kKeyCodeUnknown instead.
    struct Row {
        int qtKey;
        unsigned short code;
    } rows[] = {{Qt::Key_Return, kKeyCodeReturn}, {Qt::Key_Enter, kKeyCodeReturn},  {Qt::Key_Tab, kKeyCodeTab},
                {Qt::Key_Space, kKeyCodeSpace},   {Qt::Key_Backspace, kKeyCodeDelete}, {Qt::Key_Escape, kKeyCodeEscape},
                {Qt::Key_Delete, kKeyCodeForwardDelete}, {Qt::Key_Left, kKeyCodeLeftArrow},
                {Qt::Key_Right, kKeyCodeRightArrow}, {Qt::Key_Down, kKeyCodeDownArrow}, {Qt::Key_Up, kKeyCodeUpArrow},
                {Qt::Key_A, 0}, {Qt::Key_Z, 6}, {Qt::Key_Exclam, 18}, {Qt::Key_F1, 122}, {Qt::Key_Launch0, kKeyCodeUnknown}};
    for (const Row& row : rows) EXPECT_EQ(keyCodeFromQtKey(row.qtKey), row.code) << std::hex << row.qtKey;
    // The stored values of the names (command files written before keep working).
    EXPECT_EQ(kKeyCodeEscape, 53);
    EXPECT_EQ(kKeyCodeSpace, 49);
    EXPECT_EQ(keyCodeFromQtKey(Qt::Key_5, true), 87); // the keypad's 5
    EXPECT_TRUE(isPadKeyCode(87));
    EXPECT_FALSE(isPadKeyCode(23));
    // Codes are unique, and each maps back to a key that types it.
    std::set<unsigned short> seen;
    // One set covers both tables, so a keypad code that repeats a main code fails too.
    // insert().second is false for a code seen before.
    for (auto table : {mainKeyCodeEntries(), padKeyCodeEntries()})
        for (const KeyCodeEntry& entry : table) {
            EXPECT_TRUE(seen.insert(entry.code).second) << entry.code;
            // ASSERT rather than EXPECT, because the next line dereferences the result.
            ASSERT_NE(keyCodeEntryForCode(entry.code), nullptr);
            EXPECT_EQ(keyCodeEntryForCode(entry.code)->qtKey, entry.qtKey);
        }
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Widgets need a QApplication, and each fixture creates a window, so it has to exist before
    // the tests run.
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
