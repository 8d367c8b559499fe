// The command editor, offscreen, with scripted key presses and MIDI batches
// delivered through the listener's source interface.
#include "app/commands/LearnedCommands.h"
#include "app/commands/PlaybackCommandEditor.h"

#include "FakeMIDIInput.h"

#include <QApplication>
#include <QHeaderView>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace orvo;
using test::FakeMIDIServices;
using test::ManualExecutor;

namespace {

// Members are destroyed in reverse order, so the editor and the controller go before the executor
// and the notification center whose addresses they were given. Keep `main` and `center` declared
// above both when adding members.
struct EditorFixture : ::testing::Test {
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<FakeMIDIServices::State> midi = std::make_shared<FakeMIDIServices::State>();
    ManualExecutor main;
    NotificationCenter center;
    std::vector<std::string> sent;
    std::shared_ptr<OrvoLearningPlaybackController> controller;
    std::unique_ptr<OrvoPlaybackCommandEditorWindowController> editor;
    OrvoPlaybackCommandEditorOutlineView* view = nullptr;
    OrvoPlaybackCommandEditorOutlineViewController* model = nullptr;

    // The registered defaults have to be in place before the controller is created from the same
    // object, and the editor in turn needs the finished controller. The window is really shown,
    // because opening cell editors and moving focus depend on it.
    void SetUp() override {
        OrvoLearningPlaybackController::registerDefaults(*defaults);
        OrvoLearningPlaybackController::Environment env;
        env.defaults = defaults;
        env.midiServices = std::make_unique<FakeMIDIServices>(midi);
        env.mainQueue = &main;
        env.center = &center;
        // With its own dispatcher the controller doesn't look for a key window. A fired command
        // only leaves its action name in `sent`, in firing order.
        env.dispatch = [this](const std::string& action, OrvoLearningPlaybackController&) { sent.push_back(action); };
        controller = OrvoLearningPlaybackController::create(std::move(env));
        editor = std::make_unique<OrvoPlaybackCommandEditorWindowController>(controller, defaults, center, &main);
        view = editor->outlineView();
        model = editor->outlineViewController();
        editor->showWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(editor->window()));
    }

    // Groups are the top-level rows and commands are their children. Column 0 holds the name,
    // column 1 the key stroke and column 2 the MIDI message, so `cell(0, 1, 2)` is the MIDI cell
    // of the second command in the first group.
    QModelIndex cell(int group, int command, int column) const {
        return model->index(command, column, model->index(group, 0));
    }
    // Starts learning in a cell; returns the editor that has focus.
    QWidget* beginEditing(const QModelIndex& index) {
        // The view's index widget is the cell editor it has just opened, and it is null when the
        // cell refused to open one. Callers therefore assert on the result before they send keys
        // to it.
        view->setCurrentIndex(index);
        view->edit(index);
        QWidget* field = view->indexWidget(index);
        // The fatal ASSERT macros can't be used in a function that returns a value, hence the
        // expectation followed by a null check.
        EXPECT_TRUE(field);
        if (field) field->setFocus();
        QApplication::processEvents();
        return field;
    }
    // Pending events run first, so an edit whose closing was only posted to the event loop already
    // counts as ended.
    bool editing() {
        QApplication::processEvents();
        return view->isEditing();
    }
    // Reads the list through the defaults, not through the controller, so a change that was never
    // stored shows up as a difference. The key must hold a value, as the result is dereferenced
    // directly.
    PlistValue savedList() const { return *defaults->objectForKey(kOrvoPlaybackCommandsDefaultsKey); }
};

TEST_F(EditorFixture, ShowsEveryGroupExpandedAndOnlyShortcutCellsOfCommandsAreEditable) {
    const auto groups = controller->commandGroups();
    ASSERT_EQ(model->rowCount(), static_cast<int>(groups.size()));
    for (int g = 0; g < model->rowCount(); ++g) {
        const QModelIndex groupIndex = model->index(g, 0);
        EXPECT_TRUE(view->isExpanded(groupIndex));
        EXPECT_TRUE(model->isGroupItem(groupIndex));
        EXPECT_EQ(model->data(groupIndex, Qt::DisplayRole).toString().toStdString(), groups[g]->groupDescription());
        EXPECT_EQ(model->rowCount(groupIndex), static_cast<int>(groups[g]->commands().size()));
        // A group row refuses editing in all three columns and has text in column 0 only. Of each
        // group just the first command is sampled, so every shipped group needs at least one.
        for (int column = 0; column < 3; ++column) {
            EXPECT_FALSE(model->flags(model->index(g, column)) & Qt::ItemIsEditable);
            if (column > 0) EXPECT_FALSE(model->data(model->index(g, column), Qt::DisplayRole).isValid());
            const bool editable = model->flags(cell(g, 0, column)) & Qt::ItemIsEditable;
            EXPECT_EQ(editable, column != 0);
        }
    }
    EXPECT_EQ(model->data(cell(0, 0, 1), Qt::DisplayRole).toString(), "Space");
    // Setting a value in another column changes nothing.
    EXPECT_FALSE(model->setKeyboardMessage(cell(0, 0, 0), VKeyboardMessage(1, 0)));
    // The column is right this time, but the index is a group row, which has no command to change.
    EXPECT_FALSE(model->setMidiMessage(model->index(0, 2), VMIDIMessage(0x90, 3)));
}

TEST_F(EditorFixture, LearnsAKeyStrokeShowsItAndSavesTheList) {
    QWidget* field = beginEditing(cell(0, 1, 1));
    ASSERT_TRUE(field);
    QTest::keyPress(field, Qt::Key_Shift, Qt::ShiftModifier); // a lone modifier is no stroke
    EXPECT_TRUE(editing());
    // Space is key code 49 and Alt becomes `kAlternateKeyMask`, so the stroke expected below is
    // (49, `kAlternateKeyMask`).
    QTest::keyClick(field, Qt::Key_Space, Qt::AltModifier);
    EXPECT_FALSE(editing());
    const auto command = model->commandAt(cell(0, 1, 0));
    EXPECT_EQ(command->keyboardMessage(), VKeyboardMessage(49, kAlternateKeyMask));
    EXPECT_EQ(model->data(cell(0, 1, 1), Qt::DisplayRole).toString(), QStringLiteral("Alt+Space"));
    // The expected array is built from the controller's live groups. Comparing it whole shows both
    // that the learned stroke was stored and that no other command was stored differently from
    // what is in memory.
    EXPECT_EQ(savedList(), PlistValue([&] {
                  PlistValue::Array a;
                  for (const auto& g : controller->commandGroups()) a.push_back(g->plistRepresentation());
                  return a;
              }()));
    // The learned stroke fires the command now; no learned command fired while learning.
    EXPECT_TRUE(sent.empty());
    // `sent` was empty up to here, so its last entry can only come from this call.
    EXPECT_TRUE(controller->handleKeyboardMessage(VKeyboardMessage(49, kAlternateKeyMask)));
    EXPECT_EQ(sent.back(), command->actionString());
}

TEST_F(EditorFixture, KeysTheMenusAndTheViewWouldTakeAreLearnedToo) {
    // The filter sits on the application as it does for learned shortcuts elsewhere, and so sees
    // each key before the cell editor does. As a local QObject it is taken off the application
    // when it is destroyed at the end of the test.
    LearnedShortcutFilter filter(controller);
    qApp->installEventFilter(&filter);
    // Tab normally moves the focus, Escape normally abandons an edit and Space is already bound to
    // another command. The same cell serves for all three, since each round overwrites the stroke
    // of the one before.
    for (int key : {int(Qt::Key_Tab), int(Qt::Key_Escape), int(Qt::Key_Space)}) {
        QWidget* field = beginEditing(cell(1, 0, 1));
        ASSERT_TRUE(field);
        QTest::keyClick(field, Qt::Key(key));
        EXPECT_FALSE(editing());
        EXPECT_EQ(model->commandAt(cell(1, 0, 0))->keyboardMessage()->keyCode(), keyCodeForQtKey(key, false));
    }
    EXPECT_TRUE(sent.empty()); // space is learned for play/pause, yet the editor took it
}

TEST_F(EditorFixture, LearnsTheLastMessageOfTheFirstMIDIBatchThatHoldsOne) {
    const auto command = model->commandAt(cell(0, 1, 0));
    // A binding is set beforehand so that the test can tell "left alone" from "cleared" after the
    // first batch.
    command->setMidiMessage(VMIDIMessage(0xC0, 2, 9));
    ASSERT_TRUE(beginEditing(cell(0, 1, 2)));
    midi->send({{0xF0, 0x01, 0x02, 0xF7}}); // nothing in it: keep learning, keep the binding
    // A batch waits in the manual executor until it is run, so without this call the checks below
    // would pass before the editor had seen anything.
    main.runAll();
    EXPECT_TRUE(editing());
    EXPECT_TRUE(*command->midiMessage() == VMIDIMessage(0xC0, 2, 9));
    // Three messages in one batch: note on 90 3C 40, control change B0 07 10 and control change B1
    // 40 7F. The last one wins and is kept whole, as (0xB1, 3, 0x40, 0x7F), where 3 matches its
    // three bytes.
    midi->send({{0x90, 0x3C, 0x40, 0xB0, 0x07, 0x10, 0xB1, 0x40, 0x7F}});
    main.runAll();
    EXPECT_FALSE(editing());
    EXPECT_TRUE(*command->midiMessage() == VMIDIMessage(0xB1, 3, 0x40, 0x7F));
    EXPECT_EQ(model->data(cell(0, 1, 2), Qt::DisplayRole).toString(), "ContChg: 0x40 (0x7f)");
    // Walks the stored list by hand: group 0, its "commands" array, entry 1, "midiMessage". This
    // pins the layout that a later launch reads back.
    EXPECT_EQ(*savedList().array()->at(0).find("commands")->array()->at(1).find("midiMessage"),
              command->midiMessage()->plistRepresentation());
}

TEST_F(EditorFixture, AKeyCancelsMIDILearningAndLearnedCommandsKeepFiring) {
    const auto play = model->commandAt(cell(0, 0, 0));
    play->setMidiMessage(VMIDIMessage(0x90, 3, 60, 100));
    const auto stop = model->commandAt(cell(0, 1, 0));
    stop->setMidiMessage(VMIDIMessage(0xC0, 2, 9));
    ASSERT_TRUE(beginEditing(cell(0, 2, 2)));
    // 0x3C is 60, so the note matches the binding of `play` although the velocity is 1 and not
    // 100. The learned copy keeps the velocity that came in, which gives (0x90, 3, 60, 1).
    midi->send({{0x90, 0x3C, 0x01}}); // fires play and is learned for the edited command
    main.runAll();
    EXPECT_EQ(sent, (std::vector<std::string>{play->actionString()}));
    EXPECT_TRUE(*model->commandAt(cell(0, 2, 0))->midiMessage() == VMIDIMessage(0x90, 3, 60, 1));

    QWidget* field = beginEditing(cell(0, 1, 2));
    ASSERT_TRUE(field);
    // In a MIDI cell a key is no input to learn. It ends the edit and leaves the old binding, here
    // program change 9, as it was.
    QTest::keyClick(field, Qt::Key_A);
    EXPECT_FALSE(editing());
    EXPECT_TRUE(*stop->midiMessage() == VMIDIMessage(0xC0, 2, 9));
    midi->send({{0xC0, 0x01}}); // after the edit ended nothing more is learned
    main.runAll();
    EXPECT_TRUE(*stop->midiMessage() == VMIDIMessage(0xC0, 2, 9));
}

TEST_F(EditorFixture, RestoreDefaultsBringsBackTheShippedBindings) {
    // One change replaces a shipped stroke and the other adds a MIDI message where the shipped
    // command has none, so restoring has to put back a value as well as remove one.
    model->setKeyboardMessage(cell(0, 0, 1), VKeyboardMessage(3, kCommandKeyMask));
    model->setMidiMessage(cell(1, 0, 2), VMIDIMessage(0xB0, 3, 64, 127));
    QTest::mouseClick(editor->restoreDefaultsButton(), Qt::LeftButton);
    // The expected list is read afresh from the shipped groups, not from the live ones. A reset
    // that altered only memory, or only the stored value, would fail one of the checks below.
    PlistValue::Array shipped;
    for (const auto& g : OrvoLearningPlaybackController::shippedCommandGroups()) shipped.push_back(g->plistRepresentation());
    EXPECT_EQ(savedList(), PlistValue(shipped));
    EXPECT_EQ(model->data(cell(0, 0, 1), Qt::DisplayRole).toString(), "Space");
    EXPECT_EQ(model->data(cell(1, 0, 2), Qt::DisplayRole).toString(), "");
    // Restoring replaces the groups behind the rows, so their expanded state is checked again and
    // not taken over from the start.
    for (int g = 0; g < model->rowCount(); ++g) EXPECT_TRUE(view->isExpanded(model->index(g, 0)));
}

TEST_F(EditorFixture, TheWindowFrameIsKept) {
    editor->window()->setGeometry(40, 50, 700, 500);
    const QRect frame = editor->window()->geometry();
    // The first window is gone before the second controller is built from the same defaults. The
    // second window is never shown, so the frame has to be restored by the time its constructor
    // returns.
    editor.reset();
    OrvoPlaybackCommandEditorWindowController again(controller, defaults, center, &main);
    EXPECT_EQ(again.window()->geometry(), frame);
}

// A picture for a person to look at: bindings of every kind and a MIDI edit
// in progress. Written to $ORVO_EDITOR_PNG when set.
TEST_F(EditorFixture, RendersWithAnEditInProgress) {
    model->setKeyboardMessage(cell(0, 1, 1), VKeyboardMessage(1, kCommandKeyMask | kShiftKeyMask));
    model->setMidiMessage(cell(0, 0, 2), VMIDIMessage(0xB0, 3, 64, 127));
    model->setMidiMessage(cell(1, 0, 2), VMIDIMessage(0x90, 3, 61, 100));
    model->setMidiMessage(cell(2, 0, 2), VMIDIMessage(0xC2, 2, 5));
    model->setKeyboardMessage(cell(2, 1, 1), VKeyboardMessage(87, kNumericPadKeyMask));
    view->setCurrentIndex(cell(0, 3, 0));
    // Row 4 needs at least five commands in the first group. Opening the editor also moves the
    // current index here from the row selected above.
    ASSERT_TRUE(beginEditing(cell(0, 4, 2)));
    const QImage image = editor->window()->grab().toImage();
    EXPECT_GT(image.width(), 400);
    // Group rows stand out from command rows.
    auto pixelRight = [&](const QModelIndex& index) {
        const QRect r = view->visualRect(index);
        // `visualRect` answers in viewport coordinates while the picture covers the whole window,
        // so the point is mapped before it is read. Four pixels in from the right edge it normally
        // meets row background and not text.
        const QPoint p = view->viewport()->mapTo(editor->window(), QPoint(r.right() - 4, r.center().y()));
        return image.pixelColor(p);
    };
    EXPECT_NE(pixelRight(model->index(1, 0)), pixelRight(cell(1, 1, 0)));
    // Without the variable nothing is written. With it, a picture that can't be saved fails the
    // test.
    if (const char* path = std::getenv("ORVO_EDITOR_PNG")) EXPECT_TRUE(image.save(path));
}

} // namespace

int main(int argc, char** argv) {
    // Widgets can't be created without an application object, and the fixture builds its window in
    // `SetUp`, so this must exist before any test runs.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
