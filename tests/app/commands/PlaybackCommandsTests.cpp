// Learned playback commands: the shipped list and the saved one merged,
// lookups, dispatch of registered actions only, saving, MIDI through the
// listener's source interface, and the application-wide shortcut filter.
#include "app/commands/LearnedCommands.h"
#include "app/commands/PlaybackCommandEditor.h"
#include "app/commands/PlaybackCommands.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Resources.h"
#include "platform/ui/responder/Window.h"

#include "FakeMIDIInput.h"

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QCompleter>
#include <QDialog>
#include <QKeyEvent>
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

using namespace orvo;
using test::FakeMIDIServices;
using test::ManualExecutor;

namespace {

using Groups = std::vector<OrvoPlaybackCommandGroupPtr>;

// Both bindings are set even when empty, so the defaults yield a command with neither a stroke nor
// a MIDI message.
OrvoPlaybackCommandPtr command(std::string action, std::string name, std::optional<VKeyboardMessage> key = {},
                               std::optional<VMIDIMessage> midi = {}) {
    auto c = std::make_shared<OrvoPlaybackCommand>(std::move(action), std::move(name));
    c->setKeyboardMessage(key);
    c->setMidiMessage(midi);
    return c;
}

OrvoPlaybackCommandGroupPtr group(std::string name, std::vector<OrvoPlaybackCommandPtr> commands) {
    return std::make_shared<OrvoPlaybackCommandGroup>(std::move(name), std::move(commands));
}

// Groups are held by pointer, and comparing those would compare identity. The property-list form
// lets two separately built lists be compared by content.
PlistValue plistOf(const Groups& groups) {
    PlistValue::Array a;
    for (const auto& g : groups) a.push_back(g->plistRepresentation());
    return a;
}

// Names "group/command" in list order.
std::vector<std::string> names(const Groups& groups) {
    std::vector<std::string> out;
    for (const auto& g : groups)
        for (const auto& c : g->commands()) out.push_back(g->groupDescription() + "/" + c->commandDescription());
    return out;
}

// The state shared by several controllers in one test lives here. Building a second controller on
// the same `defaults` stands in for a new launch of the program.
struct Fixture : ::testing::Test {
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<FakeMIDIServices::State> midi = std::make_shared<FakeMIDIServices::State>();
    ManualExecutor main;
    NotificationCenter center;
    std::vector<std::string> sent;

    std::filesystem::path resourceRoot;
    std::unique_ptr<ScopedResourceRoot> scopedRoot;

    void SetUp() override { OrvoLearningPlaybackController::registerDefaults(*defaults); }
    void TearDown() override {
        // The resource root is given back before its folder is deleted, so lookups never point at
        // a folder that is gone. The path stays empty in tests that never called `ship`.
        scopedRoot.reset();
        if (!resourceRoot.empty()) std::filesystem::remove_all(resourceRoot);
    }
    // Ships `groups` in place of the program's list.
    void ship(const Groups& groups) {
        // The process id keeps test programs that run at the same time out of each other's folder.
        resourceRoot = std::filesystem::temp_directory_path() / ("orvo-shipped-" + std::to_string(::getpid()));
        std::filesystem::create_directories(resourceRoot);
        const auto bytes = writePropertyList(plistOf(groups), PlistFormat::XML, nullptr);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the new root is made active and the list can be read.
        std::ofstream(resourceRoot / "OrvoPlaybackCommands.plist", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
        scopedRoot = std::make_unique<ScopedResourceRoot>(resourceRoot);
        // `SetUp` registered its defaults before the new root was in place, so a fresh object is
        // registered here. This also drops a list saved earlier: call `ship` before `save` and
        // before `make`.
        defaults = UserDefaults::inMemory();
        OrvoLearningPlaybackController::registerDefaults(*defaults);
    }

    // Each call gives a new controller on the current `defaults`. Without MIDI the service pointer
    // stays null and only key strokes and direct lookups are of use.
    std::shared_ptr<OrvoLearningPlaybackController> make(bool withMIDI = true) {
        OrvoLearningPlaybackController::Environment env;
        env.defaults = defaults;
        if (withMIDI) env.midiServices = std::make_unique<FakeMIDIServices>(midi);
        env.mainQueue = &main;
        env.center = &center;
        env.dispatch = [this](const std::string& action, OrvoLearningPlaybackController&) { sent.push_back(action); };
        return OrvoLearningPlaybackController::create(std::move(env));
    }
    // Saves `groups` as the user's list.
    void save(const Groups& groups) { defaults->setObject(plistOf(groups), kOrvoPlaybackCommandsDefaultsKey); }
};

TEST_F(Fixture, TheShippedListUsesRegisteredActionsAndIsTheLiveListWithoutSavedValue) {
    const Groups shipped = OrvoLearningPlaybackController::shippedCommandGroups();
    ASSERT_GE(shipped.size(), 4u);
    for (const auto& g : shipped)
        for (const auto& c : g->commands()) EXPECT_TRUE(playbackCommandActions().count(c->actionString()));
    // `defaults` holds registered values only at this point, so the controller has nothing of the
    // user's to merge and its list must equal the shipped one entry for entry.
    EXPECT_EQ(plistOf(make()->commandGroups()), plistOf(shipped));
    EXPECT_EQ(make()->keyboardMessageForAction("playPause:"), VKeyboardMessage(49, 0));
}

TEST_F(Fixture, SavedGroupsAndCommandsAreMergedIntoTheShippedOnes) {
    // Groups are matched by name and commands by action. "Go" has the action of "Play" and takes
    // its place at the front, though it is saved second; "Back" has no counterpart and goes to the
    // end of Transport. "Mine" is saved first but unknown to the base, so it follows Loop.
    const Groups base = {
        group("Transport", {command("playPause:", "Play", VKeyboardMessage(49, 0)), command("stop:", "Stop")}),
        group("Loop", {command("loop:", "Loop")}),
    };
    const Groups saved = {
        group("Mine", {command("resetPitch:", "Reset")}),
        group("Transport", {command("rewind:", "Back"),
                            command("playPause:", "Go", std::nullopt, VMIDIMessage(0xB0, 3, 64, 127))}),
    };
    const Groups merged = OrvoLearningPlaybackController::mergedCommandGroups(base, saved);
    EXPECT_EQ(names(merged), (std::vector<std::string>{"Transport/Go", "Transport/Stop", "Transport/Back", "Loop/Loop",
                                                       "Mine/Reset"}));
    // The saved command replaces the shipped one whole: no key stroke left.
    EXPECT_FALSE(merged[0]->commands()[0]->keyboardMessage());
    EXPECT_TRUE(merged[0]->commands()[0]->midiMessage());
}

TEST_F(Fixture, AMIDIOnlyCommandSurvivesASaveAndANewLaunch) {
    auto controller = make(false);
    auto play = controller->commandGroups()[0]->commands()[0];
    // The shipped stroke is removed on purpose. If the merge filled gaps from the shipped command,
    // Space would be back after the relaunch.
    play->setKeyboardMessage(std::nullopt);
    play->setMidiMessage(VMIDIMessage(0x90, 3, 60, 100));
    controller->saveCommandsToUserDefaults();

    // The second controller shares nothing with the first but the defaults, so what it shows must
    // have gone through the stored list.
    auto relaunched = make(false);
    auto again = relaunched->commandGroups()[0]->commands()[0];
    EXPECT_EQ(again->actionString(), play->actionString());
    EXPECT_FALSE(again->keyboardMessage());
    ASSERT_TRUE(again->midiMessage());
    EXPECT_TRUE(*again->midiMessage() == VMIDIMessage(0x90, 3, 60, 100));
}

// A settings file may hold any text as a command's action: only names of the
// registered table are read, so nothing else can be sent.
TEST_F(Fixture, UnknownActionsFromTheSettingsAreIgnored) {
    save({group("Transport", {command("terminate:", "Quit", VKeyboardMessage(12, 0)),
                              command("playPause:", "Play", VKeyboardMessage(13, 0))})});
    // The capture has to start before the controller is created, since the message is logged while
    // the saved list is being read.
    LogCapture log;
    auto controller = make(false);
    EXPECT_TRUE(log.contains("Ignoring a learned command with an unknown action: \"terminate:\""));
    // Both strokes were in the same saved group. Code 12 belongs to the dropped command and finds
    // nothing, while 13 still works, so one bad entry doesn't cost its neighbours.
    EXPECT_FALSE(controller->handleKeyboardMessage(VKeyboardMessage(12, 0)));
    EXPECT_TRUE(controller->handleKeyboardMessage(VKeyboardMessage(13, 0)));
    EXPECT_EQ(sent, (std::vector<std::string>{"playPause:"}));
    for (const auto& g : controller->commandGroups())
        for (const auto& c : g->commands()) EXPECT_NE(c->actionString(), "terminate:");
}

TEST_F(Fixture, LookupsPreferMIDIThenTheEarliestGroupAndCommand) {
    const VMIDIMessage pedal(0xB0, 3, 64, 127);
    // The list is made with collisions: key code 0 is bound twice within group A, and the pedal
    // message is bound in both B and C. The shipped list is replaced, so no other binding can
    // answer a lookup.
    ship({
        group("A", {command("loop:", "Loop", VKeyboardMessage(0, 0)), command("stop:", "Stop", VKeyboardMessage(0, 0))}),
        group("B", {command("playPause:", "Play", std::nullopt, pedal),
                    command("rewind:", "Back", std::nullopt, VMIDIMessage(0x90, 3, 60, 100))}),
        group("C", {command("fastForward:", "Fwd", VKeyboardMessage(1, 0), pedal)}),
    });
    auto controller = make(false);
    // The last data byte is left out of the match: value 0 finds the command learned at 127, and
    // the note below is found at velocity 0. B comes before C, so "playPause:" answers and not
    // "fastForward:".
    EXPECT_EQ(controller->commandForMIDIMessage(VMIDIMessage(0xB0, 3, 64, 0))->actionString(), "playPause:");
    EXPECT_EQ(controller->commandForMIDIMessage(VMIDIMessage(0x90, 3, 60, 0))->actionString(), "rewind:");
    // The status byte does count. 0x91 is the same note on another channel and finds nothing.
    EXPECT_FALSE(controller->commandForMIDIMessage(VMIDIMessage(0x91, 3, 60, 100)));
    // "loop:" and "stop:" share this stroke, and the earlier command of the group wins.
    EXPECT_EQ(controller->commandForKeyboardMessage(VKeyboardMessage(0, 0))->actionString(), "loop:");
    // Modifiers have to match exactly, so Shift with a learned key is a different stroke.
    EXPECT_FALSE(controller->canHandleKeyboardMessage(VKeyboardMessage(0, kShiftKeyMask)));
    EXPECT_FALSE(controller->canHandleKeyboardMessage(std::nullopt));
    // The first command with an action answers, even without a stroke.
    EXPECT_FALSE(controller->keyboardMessageForAction("playPause:"));
    EXPECT_EQ(controller->keyboardMessageForAction("fastForward:"), VKeyboardMessage(1, 0));
    // An action that no listed command has gives an empty result, the same as a command without a
    // stroke.
    EXPECT_FALSE(controller->keyboardMessageForAction("clearLoop:"));
}

TEST_F(Fixture, MIDIThroughTheListenerFiresTheLearnedCommand) {
    save({group("Transport", {command("playPause:", "Play", std::nullopt, VMIDIMessage(0x90, 3, 60, 100)),
                              command("loop:", "Loop", std::nullopt, VMIDIMessage(0xC0, 2, 1))})});
    auto controller = make();
    ASSERT_TRUE(controller->isMIDIAvailable());
    // 90 3C 00 matches the learned note 60 in spite of its velocity, and C0 07 matches the learned
    // program change in spite of its number 1. 80 3C 00 has another status byte and fires nothing.
    // One batch therefore sends two actions, in the order of its messages.
    midi->send({{0x90, 0x3C, 0x00, 0xC0, 0x07, 0x80, 0x3C, 0x00}}); // note on at velocity 0, a program change, note off
    // A system-exclusive message holds nothing that can be learned or matched, so this batch adds
    // nothing to the result.
    midi->send({{0xF0, 0x01, 0xF7}});
    EXPECT_TRUE(sent.empty()); // only on the main queue
    main.runAll();
    EXPECT_EQ(sent, (std::vector<std::string>{"playPause:", "loop:"}));
}

TEST_F(Fixture, WithoutMIDIInputKeyStrokesStillWork) {
    // The controller's fake service shares this state, so the flag has to be set before `make` for
    // the start of the listener to fail.
    midi->failClient = true;
    LogCapture log;
    auto controller = make();
    EXPECT_FALSE(controller->isMIDIAvailable());
    EXPECT_TRUE(log.contains("Could not start MIDI listener"));
    // The failure stays limited to MIDI: the shipped stroke for Space is looked up and dispatched
    // as usual.
    EXPECT_TRUE(controller->handleKeyboardMessage(VKeyboardMessage(49, 0)));
    EXPECT_EQ(sent, (std::vector<std::string>{"playPause:"}));
}

TEST_F(Fixture, ResetRestoresTheShippedListAndStoresIt) {
    auto controller = make(false);
    controller->commandGroups()[0]->commands()[0]->setKeyboardMessage(VKeyboardMessage(7, 0));
    controller->commandGroups()[0]->setCommands({});
    controller->saveCommandsToUserDefaults();
    // The stored list now has an empty first group, so its commands can only come back from the
    // shipped list. The two checks below cover the live groups and the stored value separately.
    controller->resetCommandsToDefaults();
    const PlistValue shipped = plistOf(OrvoLearningPlaybackController::shippedCommandGroups());
    EXPECT_EQ(plistOf(controller->commandGroups()), shipped);
    EXPECT_EQ(*defaults->objectForKey(kOrvoPlaybackCommandsDefaultsKey), shipped);
}

TEST_F(Fixture, AFailedSaveIsLoggedAndKeepsTheList) {
    const auto dir = std::filesystem::temp_directory_path() / ("orvo-commands-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // A regular file can't have children, so no settings file can be created below it. Unlike a
    // read-only folder, this also holds when the tests run with full privileges.
    std::ofstream(dir / "blocker") << "a file where the settings folder should be";
    defaults = std::make_shared<UserDefaults>(dir / "blocker" / "Defaults.plist");
    OrvoLearningPlaybackController::registerDefaults(*defaults);
    auto controller = make(false);
    // Opened only after the controller exists, so the message found below comes from the save.
    LogCapture log;
    controller->saveCommandsToUserDefaults();
    EXPECT_TRUE(log.contains("Playback command defaults were not saved successfully."));
    EXPECT_FALSE(controller->commandGroups().empty());
    // Only EXPECT checks are used above, which don't leave the test on failure, so the folder is
    // removed in that case too.
    std::filesystem::remove_all(dir);
}

// Without a dispatcher of its own the controller sends along the responder
// chain of the key window, as its own sender; a stroke nobody takes still
// counts as handled.
TEST_F(Fixture, DispatchGoesAlongTheKeyWindowsResponderChain) {
    // `dispatch` is left empty to select the controller's own way of sending. `midiServices` is
    // left empty too, as strokes are enough here.
    OrvoLearningPlaybackController::Environment env;
    env.defaults = defaults;
    env.mainQueue = &main;
    env.center = &center;
    auto controller = OrvoLearningPlaybackController::create(std::move(env));
    EXPECT_TRUE(controller->handleKeyboardMessage(VKeyboardMessage(49, 0))); // no window at all

    ui::Window window;
    ui::ActionSender* sender = nullptr;
    window.addActionHandler("playPause:", [&](ui::ActionSender* s) { sender = s; });
    // The override names a window that lives on this test's stack. It is cleared again below,
    // before the checks end, so that no later test finds a window that is gone.
    ui::Application::setKeyWindowOverride(&window);
    EXPECT_TRUE(controller->handleKeyboardMessage(VKeyboardMessage(49, 0)));
    ui::Application::setKeyWindowOverride(nullptr);
    EXPECT_EQ(sender, controller.get());
}

// ---- the application-wide filter ----

struct FilterFixture : Fixture {
    // `window` owns its child widgets and actions, so `field` and `pane` are plain pointers that
    // are never deleted by hand. The filter has no parent, and `TearDown` deletes it.
    QWidget window;
    QLineEdit* field = nullptr;
    QWidget* pane = nullptr;
    // The Mute action adds 1 and the Other action adds 100, so a single number tells which of them
    // fired and how often.
    int menuFired = 0;
    std::shared_ptr<OrvoLearningPlaybackController> controller;
    LearnedShortcutFilter* filter = nullptr;

    void SetUp() override {
        Fixture::SetUp();
        controller = make(false);
        filter = new LearnedShortcutFilter(controller);
        qApp->installEventFilter(filter);
        auto* layout = new QVBoxLayout(&window);
        field = new QLineEdit(&window);
        pane = new QWidget(&window);
        pane->setFocusPolicy(Qt::StrongFocus);
        layout->addWidget(field);
        layout->addWidget(pane);
        // A menu item whose shortcut is also a learned stroke (M drops a marker).
        auto* item = new QAction("Mute", &window);
        item->setShortcut(QKeySequence(Qt::Key_M));
        item->setShortcutContext(Qt::WindowShortcut);
        QObject::connect(item, &QAction::triggered, [this] { ++menuFired; });
        // An action's shortcut only takes effect once the action belongs to a widget. Creating it
        // with the window as parent isn't enough.
        window.addAction(item);
        auto* other = new QAction("Other", &window);
        other->setShortcut(QKeySequence(Qt::Key_K));
        QObject::connect(other, &QAction::triggered, [this] { menuFired += 100; });
        window.addAction(other);
        window.show();
        window.activateWindow();
        // Window shortcuts need an active window. A fatal failure in `SetUp` also keeps the test
        // body from running, so no test reports a missing shortcut when the real cause is the
        // activation.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    void TearDown() override {
        // Deleting the filter takes it off the application, so the keys of later tests no longer
        // reach this fixture's controller.
        delete filter;
        Fixture::TearDown();
    }
};

TEST_F(FilterFixture, LearnedStrokesWinOverMenuShortcutsInAnyWidget) {
    pane->setFocus();
    QTest::keyClick(pane, Qt::Key_M);
    // One key could both fire the learned command and trigger the menu item. Zero here, with
    // "dropMarker:" in `sent` below, shows that the filter took the key away from the menu.
    EXPECT_EQ(menuFired, 0);
    QTest::keyClick(pane, Qt::Key_Space);
    // Built by hand because the last argument, auto-repeat, can't be set through `keyClick`.
    // Events sent with `sendEvent` still pass through the application's filters.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ", true); // auto-repeat fires again
    QApplication::sendEvent(pane, &repeat);
    // M gives the first entry, the Space click the second and the repeated press the third.
    EXPECT_EQ(sent, (std::vector<std::string>{"dropMarker:", "playPause:", "playPause:"}));
    QTest::keyClick(pane, Qt::Key_K); // not learned: the menu item fires
    EXPECT_EQ(menuFired, 100);
}

TEST_F(FilterFixture, TextFieldsKeepTheirTyping) {
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Space);
    QTest::keyClick(field, Qt::Key_M);
    // Both keys are learned strokes, yet they arrive as text. The empty `sent` below shows that
    // they weren't fired in addition.
    EXPECT_EQ(field->text(), " m");
    EXPECT_EQ(menuFired, 0);
    EXPECT_TRUE(sent.empty());
}

// Shows `w` in front and waits until the application has it as its active
// window (the window system reports activation before the application
// moves focus there).
bool bringForward(QWidget* w) {
    w->show();
    w->raise();
    w->activateWindow();
    // The second wait covers the gap between the two. A key sent within it would still go to the
    // window that was active before.
    return QTest::qWaitForWindowActive(w) && QTest::qWaitFor([w] { return QApplication::activeWindow() == w; });
}

// What the user types while a completer lists its choices goes to the field
// whole: the popup list has the keys, not the learned commands (L loops, M
// drops a marker). The same in a sheet's editable combo box, and for a
// single key that reaches a dialog's list.
TEST_F(FilterFixture, CompleterListsComboEditorsAndDialogsKeepEveryLetter) {
    // "trav" and "/t" each match two entries, so the list opens. "/tmp/x" is also the start of
    // "/tmp/xyz.wav", so there are choices up to its last letter.
    const QStringList names{"traveling_minstrels.mp3", "traveling_minstrels.wav", "/tmp/x", "/tmp/xyz.wav"};
    const auto typeThroughPopup = [](QLineEdit* edit, QCompleter* completer, const QString& first, const QString& rest) {
        // The first letters go straight to the field to open the list; the rest are sent one at a
        // time by the lambda's loop.
        QTest::keyClicks(edit, first);
        EXPECT_TRUE(QTest::qWaitFor([&] { return completer->popup()->isVisible(); }));
        // Keys go where the application sends them while a popup is open.
        for (const QChar c : rest) {
            // Looked up again for every letter, since each one changes the choices. If no popup is
            // open the check fails, and the letter goes to the field so that the typing can
            // continue.
            QWidget* popup = QApplication::activePopupWidget();
            EXPECT_EQ(popup, completer->popup());
            QTest::keyClick(popup ? popup : edit, c.toLatin1());
        }
    };

    // The Open dialog's file name: a line edit with a completer.
    QDialog open(&window);
    auto* name = new QLineEdit(&open);
    auto* nameCompleter = new QCompleter(names, name);
    name->setCompleter(nameCompleter);
    ASSERT_TRUE(bringForward(&open));
    name->setFocus();
    typeThroughPopup(name, nameCompleter, "trav", "eling_minstrels.mp3");
    EXPECT_EQ(name->text().toStdString(), "traveling_minstrels.mp3");
    // Hidden so that the second dialog can come to the front without this one competing for
    // activation.
    open.hide();

    // The Export sheet's path: an editable combo box whose editor completes.
    QDialog sheet(&window);
    sheet.setWindowModality(Qt::WindowModal);
    auto* path = new QComboBox(&sheet);
    // The combo box has a line edit only when it is editable. Both the completer set below and the
    // later `lineEdit()` call depend on it, so this has to come first.
    path->setEditable(true);
    auto* pathCompleter = new QCompleter(names, path);
    path->setCompleter(pathCompleter);
    auto* list = new QListWidget(&sheet);
    list->addItems({"mp3", "wav"});
    auto* layout = new QVBoxLayout(&sheet);
    layout->addWidget(path);
    layout->addWidget(list);
    ASSERT_TRUE(bringForward(&sheet));
    path->lineEdit()->setFocus();
    typeThroughPopup(path->lineEdit(), pathCompleter, "/t", "mp/x");
    EXPECT_EQ(path->currentText().toStdString(), "/tmp/x");
    // An open popup would keep receiving the keys, and the list's own case would then not be
    // tested.
    pathCompleter->popup()->hide();
    list->setFocus();
    // M and Space are both learned strokes. The list is no text field, so here it is the dialog
    // around it that has to hold the filter back.
    QTest::keyClick(list, Qt::Key_M);
    QTest::keyClick(list, Qt::Key_Space);

    // The message is evaluated only on failure, when `sent` has at least one entry, so `front()`
    // is never called on an empty list.
    EXPECT_TRUE(sent.empty()) << sent.front();
    EXPECT_EQ(menuFired, 0);
}

// Learned commands drive the song window that was in front last while the
// command editor (or any window whose chain has no song) is key; a window
// no longer shown is passed over.
TEST_F(Fixture, CommandsGoToTheSongWindowInFrontWhileAUtilityWindowIsKey) {
    // `dispatch` stays empty so that actions travel to the handlers of real windows. The fixture's
    // recorder would hide which window was chosen.
    OrvoLearningPlaybackController::Environment env;
    env.defaults = defaults;
    env.mainQueue = &main;
    env.center = &center;
    auto controller = OrvoLearningPlaybackController::create(std::move(env));
    LearnedShortcutFilter filter(controller);
    qApp->installEventFilter(&filter);

    std::vector<std::string> played;
    ui::Window a, b;
    a.addActionHandler("playPause:", [&](ui::ActionSender*) { played.push_back("a"); });
    b.addActionHandler("playPause:", [&](ui::ActionSender*) { played.push_back("b"); });
    OrvoPlaybackCommandEditorWindowController editor(controller, nullptr, center, &main);
    // The editor window is in front but no cell is being edited, so Space counts as a learned
    // stroke and not as one to learn.
    const auto pressSpaceInEditor = [&] {
        EXPECT_TRUE(bringForward(editor.window()));
        editor.outlineView()->setFocus();
        QTest::keyClick(editor.outlineView(), Qt::Key_Space);
    };

    ASSERT_TRUE(bringForward(&a));
    // Window b comes forward last, so it is the one remembered when the editor takes over, and the
    // first press plays "b".
    ASSERT_TRUE(bringForward(&b));
    pressSpaceInEditor();
    EXPECT_EQ(played, (std::vector<std::string>{"b"}));
    ASSERT_TRUE(bringForward(&a));
    pressSpaceInEditor();
    EXPECT_EQ(played, (std::vector<std::string>{"b", "a"}));
    // a was in front last but is hidden now. The choice falls back to b, the one before it, and
    // the stroke isn't lost.
    a.hide();
    pressSpaceInEditor();
    EXPECT_EQ(played, (std::vector<std::string>{"b", "a", "b"}));

    // A song window that is key takes its own commands.
    ASSERT_TRUE(bringForward(&a));
    QTest::keyClick(&a, Qt::Key_Space);
    EXPECT_EQ(played, (std::vector<std::string>{"b", "a", "b", "a"}));
    // The windows and the editor are declared after the filter and so are destroyed before it.
    // Taking it off here keeps the events of their closing away from it.
    qApp->removeEventFilter(&filter);
}

} // namespace

// The fixtures hold widgets as members, so the application object has to exist before the first
// fixture is constructed, which happens inside `RUN_ALL_TESTS`.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
