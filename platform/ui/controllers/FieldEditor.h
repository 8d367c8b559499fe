// The modal field editor: a single-line editor in a borderless child window
// laid over the document window (region renaming), run modally.
//
// FieldEditor is a QLineEdit with field-editor semantics. Return, Tab,
// Shift+Tab and Escape become the commands "insertNewline:", "insertTab:",
// "insertBacktab:" and "cancelOperation:", offered first to the delegate's
// doCommandBySelector; when the delegate does not handle them, the first
// three end editing with the matching TextMovement and "cancelOperation:"
// does nothing. Editing ends once: the delegate hears textDidEndEditing and
// kTextDidEndEditingNotification is posted (object = the editor, userInfo
// kTextMovementKey = the movement as an integer). The editor sizes its width
// to its text between its minimum and maximum size and posts
// kViewFrameDidChangeNotification (object = the editor) whenever its
// geometry changes, so the owner can re-place it.
//
// FieldEditorWindow is a frameless tool window, child of the document window,
// that covers it (transparent, no shadow) and holds the editor; a press
// anywhere outside the editor ends editing with TextMovement::Other (click
// outside commits). runModal() shows it above the document window, runs it
// through the ModalRunner until editing ends, hides it and returns the
// movement.
//
// ModalRunner stands for the application's modal session: QtModalRunner
// makes the window application-modal and spins a nested QEventLoop until
// stopModal; tests install a ScriptedModalRunner, which calls a script
// instead of blocking and never waits. Main thread only.
#pragma once

#include "platform/ui/drawing/Drawing.h"
#include "platform/ui/responder/Responder.h"

#include <QLineEdit>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QEventLoop;

namespace orvo::ui {

inline constexpr const char* kTextDidEndEditingNotification = "OrvoTextDidEndEditingNotification";
inline constexpr const char* kTextMovementKey = "OrvoTextMovement";
inline constexpr const char* kViewFrameDidChangeNotification = "OrvoViewFrameDidChangeNotification";

enum class TextMovement : int { Other = 0, Return = 1, Tab = 2, Backtab = 3, Cancel = 4 };

// Responses of a modal session.
inline constexpr int kModalResponseStop = -1000;
inline constexpr int kModalResponseAbort = -1001;

class ModalRunner {
public:
    virtual ~ModalRunner() = default;
    // Runs `window` modally until stopModal; returns the response given
    // there. The Qt runner hides the window when the session ends.
    virtual int runModalForWindow(QWidget* window) = 0;
    // Ends the innermost session (no effect when none runs).
    virtual void stopModal(int response = kModalResponseStop) = 0;
    virtual bool isRunning() const = 0;

    // The runner in use (a QtModalRunner unless one was installed).
    static ModalRunner& shared();
    // Installs `runner` (not owned; null restores the Qt runner).
    static void setShared(ModalRunner* runner);
};

class QtModalRunner : public ModalRunner {
public:
    int runModalForWindow(QWidget* window) override;
    void stopModal(int response) override;
    bool isRunning() const override { return loop_ != nullptr; }

private:
    QEventLoop* loop_ = nullptr;
    int response_ = kModalResponseAbort;
};

class ScriptedModalRunner : public ModalRunner {
public:
    // Called with the window while "modal"; it may stop the session.
    std::function<void(QWidget* window)> script;
    // Runs the script and returns the response given to stopModal, or
    // kModalResponseAbort when the script did not stop the session.
    int runModalForWindow(QWidget* window) override;
    void stopModal(int response) override;
    bool isRunning() const override { return running_; }
    int sessions() const { return sessions_; }
    QWidget* lastWindow() const { return last_; }

private:
    bool running_ = false;
    bool stopped_ = false;
    int response_ = kModalResponseAbort;
    int sessions_ = 0;
    QPointer<QWidget> last_;
};

class FieldEditor;

class FieldEditorDelegate {
public:
    virtual ~FieldEditorDelegate() = default;
    // True when the delegate handled the command.
    virtual bool doCommandBySelector(FieldEditor&, const Action&) { return false; }
    virtual void textDidEndEditing(FieldEditor&, TextMovement) {}
};

class FieldEditor : public QLineEdit {
public:
    explicit FieldEditor(QWidget* parent = nullptr);
    ~FieldEditor() override;

    // Not owned.
    void setDelegate(FieldEditorDelegate* delegate) { delegate_ = delegate; }
    FieldEditorDelegate* delegate() const { return delegate_; }

    std::string string() const { return text().toStdString(); }
    void setString(const std::string& s) { setText(QString::fromStdString(s)); }

    // Size limits in pixels: sizeToFit keeps the height within them and sets
    // the width from the text.
    void setMinSize(Size size);
    void setMaxSize(Size size);
    Size minSize() const { return min_; }
    Size maxSize() const { return max_; }
    // Resizes the width to the text within the limits.
    void sizeToFit();

    bool isEditing() const { return editing_; }
    // Starts a new editing session (after one ended).
    void beginEditing() { editing_ = true; }
    // Ends editing once (later calls do nothing until beginEditing).
    void endEditing(TextMovement movement);

    // Offers `command` to the delegate, then applies the default.
    void doCommand(const Action& command);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void frameChanged();
    FieldEditorDelegate* delegate_ = nullptr;
    Size min_{4, 0}, max_{1e6, 1e6};
    bool editing_ = true;
};

class FieldEditorWindow : public QWidget {
public:
    // A child of `documentWindow` (which owns it unless deleted earlier).
    explicit FieldEditorWindow(QWidget* documentWindow);
    ~FieldEditorWindow() override;

    FieldEditor* editor() const { return editor_; }
    // Places the editor; `frame` in y-up coordinates of the document window's
    // client area.
    void setEditorFrame(Rect frame);
    Rect editorFrame() const;

    // Covers the document window and shows itself above it.
    void orderAbove();
    // Orders front, focuses the editor, runs modally until editing ends,
    // hides; returns how editing ended (Other when the session ended
    // without the editor ending it, e.g. aborted).
    TextMovement runModal(ModalRunner& runner = ModalRunner::shared());

protected:
    void mousePressEvent(QMouseEvent* event) override;
    // Hiding or destroying the window while it runs aborts the session (it
    // never waits for an editor that is gone).
    void hideEvent(QHideEvent* event) override;

private:
    QPointer<QWidget> document_;
    FieldEditor* editor_;
    ModalRunner* running_ = nullptr;
};

} // namespace orvo::ui
