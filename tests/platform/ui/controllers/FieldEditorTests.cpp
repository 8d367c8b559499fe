/*
 * Drives an inline text editor with made-up key and mouse events and checks how editing ends. A
 * key such as Return or Tab is first offered to the delegate as a command; if the delegate
 * declines, the editor ends and reports the movement once to the delegate and once through the
 * notification center. The window tests run the editor in a modal session over a document window,
 * first with a scripted runner and then with a real nested event loop. Since runModal blocks until
 * the session is over, what happens during it is set up beforehand as a script or a timer.
 */
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/controllers/FieldEditor.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace orvo;
using namespace orvo::ui;

namespace {

// Sends the event straight to the widget, so delivery does not depend on the focus, and the key
// has been fully handled when the call returns.
void press(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {}) {
    QKeyEvent e(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(w, &e);
}

void type(QWidget* w, const QString& text) {
    // Qt's key codes for letters are those of the capitals, hence toUpper for the key, while the
    // text keeps the character as typed: "b" goes out as Key_B with the text "b".
    for (QChar c : text) press(w, c.toUpper().unicode(), Qt::NoModifier, QString(c));
}

struct RecordingDelegate : FieldEditorDelegate {
    bool doCommandBySelector(FieldEditor&, const Action& a) override {
        // Recorded before the decision, so the list also holds commands that are then left to the
        // editor.
        commands.push_back(a);
        return handles == a;
    }
    void textDidEndEditing(FieldEditor&, TextMovement m) override { ended.push_back(m); }
    std::string handles;
    std::vector<Action> commands;
    std::vector<TextMovement> ended;
};

// End-editing notifications of one editor, as movements.
struct EndLog {
    // Listens to the given editor alone. The callback captures this, so the object has to stay
    // where it was created for as long as the token is active.
    explicit EndLog(const FieldEditor* editor)
        : token(NotificationCenter::defaultCenter().addObserver(
              kTextDidEndEditingNotification, identityOf(editor), [this](const Notification& n) {
                  const int64_t* m = n.userInfoValue<int64_t>(kTextMovementKey);
                  // A notification without a movement is logged as -1 and so shows up as a
                  // mismatch instead of going unnoticed.
                  movements.push_back(m ? TextMovement(*m) : TextMovement(-1));
              })) {}
    // Declared before token, so the vector exists when the observer is registered and is destroyed
    // after the token.
    std::vector<TextMovement> movements;
    NotificationToken token;
};

} // namespace

TEST(FieldEditor, ReturnAndTabEndEditingOnceWithTheirMovement) {
    struct Case {
        int key;
        Qt::KeyboardModifiers mods;
        const char* command;
        TextMovement movement;
    };
    // Return and the keypad's Enter share one command and one movement. Shift with Tab arrives
    // from Qt as a key of its own, Key_Backtab.
    const Case cases[] = {
        {Qt::Key_Return, Qt::NoModifier, "insertNewline:", TextMovement::Return},
        {Qt::Key_Enter, Qt::KeypadModifier, "insertNewline:", TextMovement::Return},
        {Qt::Key_Tab, Qt::NoModifier, "insertTab:", TextMovement::Tab},
        {Qt::Key_Backtab, Qt::ShiftModifier, "insertBacktab:", TextMovement::Backtab},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        QWidget host;
        auto* editor = new FieldEditor(&host);
        auto* next = new QLineEdit(&host); // somewhere Tab could move focus to
        host.show();
        editor->setFocus();
        RecordingDelegate delegate;
        editor->setDelegate(&delegate);
        EndLog log(editor);
        press(editor, c.key, c.mods);
        press(editor, c.key, c.mods); // already ended: no second notice
        // The command is offered on both presses, even after editing has ended; just the reports
        // that follow are limited to one.
        EXPECT_EQ(delegate.commands, (std::vector<Action>{c.command, c.command}));
        EXPECT_EQ(delegate.ended, std::vector<TextMovement>{c.movement});
        EXPECT_EQ(log.movements, std::vector<TextMovement>{c.movement});
        EXPECT_FALSE(editor->isEditing());
        // The editor keeps the Tab for itself; handed on to Qt, it would have moved the focus to
        // next.
        EXPECT_FALSE(next->hasFocus());
    }
}

TEST(FieldEditor, EscapeAndHandledCommandsGoThroughTheDelegateOnly) {
    FieldEditor editor;
    editor.setString("Verse");
    RecordingDelegate delegate;
    editor.setDelegate(&delegate);
    EndLog log(&editor);

    press(&editor, Qt::Key_Escape); // unhandled: nothing happens
    delegate.handles = "insertNewline:";
    press(&editor, Qt::Key_Return); // the delegate takes it: editing goes on
    EXPECT_EQ(delegate.commands, (std::vector<Action>{"cancelOperation:", "insertNewline:"}));
    EXPECT_TRUE(editor.isEditing());
    EXPECT_TRUE(log.movements.empty());
    EXPECT_EQ(editor.string(), "Verse");

    // The usual owner: Escape cancels by ending with the Cancel movement.
    struct Cancelling : FieldEditorDelegate {
        bool doCommandBySelector(FieldEditor& e, const Action& a) override {
            if (a != "cancelOperation:") return false;
            // Ends editing while the key press is still being handled; returning true then tells
            // the editor that the command is taken care of.
            e.endEditing(TextMovement::Cancel);
            return true;
        }
    } cancelling;
    editor.setDelegate(&cancelling);
    press(&editor, Qt::Key_Escape);
    EXPECT_EQ(log.movements, std::vector<TextMovement>{TextMovement::Cancel});
}

TEST(FieldEditor, WidthFollowsTheTextWithinItsLimitsAndFrameChangesAreAnnounced) {
    QWidget host;
    auto* editor = new FieldEditor(&host);
    host.show();
    int frameChanges = 0;
    auto token = NotificationCenter::defaultCenter().addObserver(
        kViewFrameDidChangeNotification, identityOf(editor), [&](const Notification&) { ++frameChanges; });
    editor->setMinSize({4, 16});
    editor->setMaxSize({120, 16});
    // With no text yet, the minimum width decides.
    EXPECT_EQ(editor->width(), 4);
    EXPECT_EQ(editor->height(), 16);

    // Drops the changes caused by setting the limits, so that the count below comes from typing.
    frameChanges = 0;
    editor->setFocus();
    type(editor, "Bridge");
    const int textWidth = editor->fontMetrics().horizontalAdvance("Bridge");
    EXPECT_GE(editor->width(), textWidth);
    // Leaves up to 8 pixels beyond the text, so the check does not depend on the exact padding.
    EXPECT_LE(editor->width(), textWidth + 8);
    EXPECT_GT(frameChanges, 0);

    type(editor, " and a very long second half of the chorus");
    EXPECT_EQ(editor->width(), 120);
    frameChanges = 0;
    type(editor, "x"); // pinned at the maximum: no change, no notice
    EXPECT_EQ(frameChanges, 0);
    editor->move(10, 10);
    // Moving without resizing is a frame change too, and one move gives exactly one notice.
    EXPECT_EQ(frameChanges, 1);
}

TEST(FieldEditorWindow, RunsModallyOverTheDocumentWindowUntilEditingEnds) {
    QWidget document;
    document.resize(400, 300);
    document.show();
    FieldEditorWindow window(&document);
    EXPECT_EQ(window.parentWidget(), &document);
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(window.isWindow());
    window.setEditorFrame(makeRect(100, 50, 60, 16));
    // The frame is given with y counted up from the bottom of the document: y 50 and height 16 in
    // a window 300 high put the top at 300 - 50 - 16 = 234 in Qt's coordinates.
    EXPECT_EQ(window.editor()->geometry(), QRect(100, 300 - 50 - 16, 60, 16));
    window.editor()->setString("Verse");

    ScriptedModalRunner runner;
    bool coveredDocument = false;
    // The script takes the place of an event loop: it runs inside runModal, and the session is
    // over when it returns.
    runner.script = [&](QWidget* w) {
        // Has to be looked at during the session, because the window is hidden again once runModal
        // returns.
        coveredDocument = w == &window && w->isVisible() && w->size() == document.size();
        EXPECT_TRUE(runner.isRunning());
        type(window.editor(), "Chorus"); // replaces the selected text
        press(window.editor(), Qt::Key_Return);
    };
    EXPECT_EQ(window.runModal(runner), TextMovement::Return);
    EXPECT_TRUE(coveredDocument);
    EXPECT_EQ(window.editor()->string(), "Chorus");
    EXPECT_EQ(window.editor()->height(), 16); // typing sizes the width only
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(runner.sessions(), 1);

    // A press outside the editor commits.
    runner.script = [&](QWidget*) {
        // The editor starts at x 100 and y 234, so a press at (5, 5) hits the window around it.
        QMouseEvent e(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
        QApplication::sendEvent(&window, &e);
    };
    EXPECT_EQ(window.runModal(runner), TextMovement::Other);
    EXPECT_FALSE(window.editor()->isEditing());

    // Sessions that end without the editor: never waits, reports Other.
    runner.script = [](QWidget*) {};
    EXPECT_EQ(window.runModal(runner), TextMovement::Other);
    runner.script = [&](QWidget*) { window.hide(); };
    EXPECT_EQ(window.runModal(runner), TextMovement::Other);
    // Each of the four runModal calls counts as a session, including those that ended without the
    // editor.
    EXPECT_EQ(runner.sessions(), 4);
}

TEST(FieldEditorWindow, TheQtRunnerSpinsANestedLoopUntilEditingEnds) {
    QWidget document;
    document.resize(300, 200);
    document.show();
    FieldEditorWindow window(&document);
    window.setEditorFrame(makeRect(10, 10, 80, 16));
    QtModalRunner runner;
    bool modalWhileRunning = false;
    // Queued before runModal blocks. A timer of 0 ms fires once the nested loop runs, so the key
    // arrives in the middle of the session.
    QTimer::singleShot(0, [&] {
        modalWhileRunning = runner.isRunning() && window.isModal();
        press(window.editor(), Qt::Key_Tab);
    });
    QTimer::singleShot(5000, [&] { runner.stopModal(kModalResponseAbort); }); // never hang the suite
    EXPECT_EQ(window.runModal(runner), TextMovement::Tab);
    EXPECT_TRUE(modalWhileRunning);
    EXPECT_FALSE(runner.isRunning());
    // The session over, the document window takes keys again (the editor's
    // window once stopped being modal while still shown, and the document
    // stayed blocked for good).
    struct KeyCounter : QObject {
        int keys = 0;
        // Installed on the application, it sees events on their way to other objects and returns
        // false so that they still get there. One key may pass by more than once, hence the check
        // for more than 0 below.
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::KeyPress) ++keys;
            return false;
        }
    } counter;
    qApp->installEventFilter(&counter);
    // Goes to the native window, where Qt holds back keys for a window blocked by a modal one. An
    // event sent straight to the widget would arrive even then and prove nothing.
    QTest::keyClick(document.windowHandle(), Qt::Key_A);
    qApp->removeEventFilter(&counter);
    EXPECT_GT(counter.keys, 0);

    // Destroying the window mid-session aborts it.
    auto* doomed = new FieldEditorWindow(&document);
    QTimer::singleShot(0, [&] { delete doomed; });
    EXPECT_EQ(doomed->runModal(runner), TextMovement::Other);
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Timers and nested event loops need an application object just as widgets do, so it is there
    // before the first test starts.
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
