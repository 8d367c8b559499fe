/*
 * Edits one line of text in a window laid over the document window, as a modal session.
 * FieldEditorWindow::runModal subscribes to the editor's end notification, shows the window and
 * hands it to a ModalRunner. A command key or a press outside leads to endEditing, which tells the
 * delegate and then posts the notification; runModal's observer records the movement and stops the
 * runner. If the window is hidden or destroyed first, the session is aborted and runModal reports
 * TextMovement::Other.
 */
#include "platform/ui/controllers/FieldEditor.h"

#include "platform/foundation/NotificationCenter.h"

#include <QEventLoop>
#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>

namespace orvo::ui {

namespace {
ModalRunner*& installedRunner() {
    static ModalRunner* r = nullptr;
    return r;
}
} // namespace

ModalRunner& ModalRunner::shared() {
    static QtModalRunner qtRunner;
    // Looked up on each call, so an installed runner takes effect from the next session and must
    // stay alive until it is replaced.
    return installedRunner() ? *installedRunner() : qtRunner;
}

void ModalRunner::setShared(ModalRunner* runner) { installedRunner() = runner; }

int QtModalRunner::runModalForWindow(QWidget* window) {
    const Qt::WindowModality before = window->windowModality();
    const bool wasVisible = window->isVisible();
    // Modality only takes effect when set while hidden.
    if (wasVisible) window->hide();
    window->setWindowModality(Qt::ApplicationModal);
    window->show();
    window->raise();
    // Only now is the session running: hiding the window above does not end it.
    QEventLoop loop;
    // Kept so that a session started inside this one can hand the loop back when it ends.
    QEventLoop* outer = loop_;
    loop_ = &loop;
    // Preset so that a loop ended by something other than stopModal reports an abort.
    response_ = kModalResponseAbort;
    // The window may be deleted while the loop runs, so it is touched afterwards only through this
    // guard.
    QPointer<QWidget> guard(window);
    loop.exec(QEventLoop::DialogExec);
    loop_ = outer;
    // Hidden before its modality reverts: a window that stops being modal
    // while shown never lifts the block it put on the other windows, whose
    // keys and clicks would then stay ignored after the session.
    if (guard) {
        guard->hide();
        guard->setWindowModality(before);
    }
    return response_;
}

void QtModalRunner::stopModal(int response) {
    if (!loop_) return;
    response_ = response;
    // The loop's exit code goes unused; the answer travels in response_. exit only asks the loop
    // to finish, so the caller's remaining code runs before runModalForWindow returns.
    loop_->exit(0);
}

int ScriptedModalRunner::runModalForWindow(QWidget* window) {
    ++sessions_;
    last_ = window;
    // Saved so that the script can run a further session without disturbing this one's flags.
    const bool outerRunning = running_, outerStopped = stopped_;
    running_ = true;
    stopped_ = false;
    response_ = kModalResponseAbort;
    if (script) script(window);
    // response_ may be left over from an inner session. If the script runs one that stops with
    // -1000 and then returns without stopping its own, stopped_ is back to false and the result is
    // -1001.
    const int response = stopped_ ? response_ : kModalResponseAbort;
    running_ = outerRunning;
    stopped_ = outerStopped;
    return response;
}

void ScriptedModalRunner::stopModal(int response) {
    // The first stop decides the response; later ones in the same session are ignored.
    if (!running_ || stopped_) return;
    stopped_ = true;
    response_ = response;
}

FieldEditor::FieldEditor(QWidget* parent) : QLineEdit(parent) {
    setFrame(false);
    setTextMargins(0, 1, 0, 0);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // textChanged also fires for text set from code, so setString resizes the editor just as
    // typing does.
    QObject::connect(this, &QLineEdit::textChanged, this, [this] { sizeToFit(); });
}

FieldEditor::~FieldEditor() = default;

void FieldEditor::setMinSize(Size size) {
    min_ = size;
    sizeToFit();
}

void FieldEditor::setMaxSize(Size size) {
    max_ = size;
    sizeToFit();
}

void FieldEditor::sizeToFit() {
    const QMargins m = textMargins();
    const double textWidth = fontMetrics().horizontalAdvance(text()) + m.left() + m.right() + 2 * 2 /* line padding */;
    // std::clamp needs its lower bound not to exceed the upper, so a maximum below the minimum is
    // raised to it. Text 50 pixels wide with no side margins gives 50 + 4 = 54; with a minimum of
    // 80 and a maximum of 60 the range becomes 80 to 80 and the width is 80.
    const double w = std::clamp(std::ceil(textWidth), min_.width, std::max(min_.width, max_.width));
    const double h = std::clamp(double(height()), min_.height, std::max(min_.height, max_.height));
    // An owner that answers the frame notification by setting new limits lands here again; leaving
    // an unchanged size alone lets that come to rest.
    if (int(w) != width() || int(h) != height()) resize(int(w), int(h));
}

void FieldEditor::endEditing(TextMovement movement) {
    if (!editing_) return;
    // Cleared before anyone is told, so a delegate that calls endEditing again from its callback
    // does not end the session twice.
    editing_ = false;
    // The delegate comes before the notification because the notification is what stops the modal
    // session: its work on the text is done by then.
    if (delegate_) delegate_->textDidEndEditing(*this, movement);
    NotificationCenter::defaultCenter().post(kTextDidEndEditingNotification, identityOf(this),
                                             UserInfo{{kTextMovementKey, AnyValue(int64_t(movement))}});
}

void FieldEditor::doCommand(const Action& command) {
    // A delegate that returns true takes over completely. If it handles Return itself, it must
    // also call endEditing, or the session goes on.
    if (delegate_ && delegate_->doCommandBySelector(*this, command)) return;
    if (command == "insertNewline:") endEditing(TextMovement::Return);
    else if (command == "insertTab:") endEditing(TextMovement::Tab);
    else if (command == "insertBacktab:") endEditing(TextMovement::Backtab);
    // "cancelOperation:" and anything else: nothing by default.
}

bool FieldEditor::event(QEvent* event) {
    // Tab must reach keyPressEvent instead of moving the focus.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            keyPressEvent(key);
            return true;
        }
    }
    return QLineEdit::event(event);
}

void FieldEditor::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: doCommand("insertNewline:"); break;
    // Shift+Tab can arrive as Tab with the modifier or as Backtab, and both give the same command.
    case Qt::Key_Tab: doCommand((event->modifiers() & Qt::ShiftModifier) ? "insertBacktab:" : "insertTab:"); break;
    case Qt::Key_Backtab: doCommand("insertBacktab:"); break;
    case Qt::Key_Escape: doCommand("cancelOperation:"); break;
    // Returns without reaching accept below, so QLineEdit's own decision about the event stands.
    default: QLineEdit::keyPressEvent(event); return;
    }
    // Command keys are consumed even when the command did nothing, as Escape does by default, so
    // they do not travel on to the parent.
    event->accept();
}

void FieldEditor::resizeEvent(QResizeEvent* event) {
    QLineEdit::resizeEvent(event);
    frameChanged();
}

void FieldEditor::moveEvent(QMoveEvent* event) {
    QLineEdit::moveEvent(event);
    frameChanged();
}

void FieldEditor::frameChanged() {
    NotificationCenter::defaultCenter().post(kViewFrameDidChangeNotification, identityOf(this));
}

FieldEditorWindow::FieldEditorWindow(QWidget* documentWindow)
    : QWidget(documentWindow, Qt::Tool | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint),
      document_(documentWindow), editor_(new FieldEditor(this)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
}

FieldEditorWindow::~FieldEditorWindow() {
    // Needed besides hideEvent: when the base destructor hides the window, this class's override
    // is no longer called.
    if (running_) running_->stopModal(kModalResponseAbort);
}

void FieldEditorWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // The Qt runner may hide the window to change its modality before its loop starts. With no
    // other session running, isRunning() is still false then and that hide aborts nothing.
    if (running_ && running_->isRunning()) running_->stopModal(kModalResponseAbort);
}

void FieldEditorWindow::setEditorFrame(Rect frame) {
    const int h = document_ ? document_->height() : height();
    // Flips y-up into Qt's y-down, measured to the editor's top edge. In a document 600 high, a
    // frame at y 100 with height 20 gets its top at 600 - 100 - 20 = 480, and editorFrame turns
    // that back into 600 - 480 - 20 = 100. Fractions are lost: an x of 10.7 is placed at 10 and
    // reads back as 10.
    editor_->setGeometry(int(std::floor(frame.origin.x)), int(std::lround(h - frame.origin.y - frame.size.height)),
                         int(std::lround(frame.size.width)), int(std::lround(frame.size.height)));
}

Rect FieldEditorWindow::editorFrame() const {
    const int h = document_ ? document_->height() : height();
    const QRect g = editor_->geometry();
    return makeRect(g.x(), h - g.y() - g.height(), g.width(), g.height());
}

void FieldEditorWindow::orderAbove() {
    // Although it has a parent, this is a top-level window, so its geometry must be in screen
    // coordinates.
    if (document_) setGeometry(QRect(document_->mapToGlobal(QPoint(0, 0)), document_->size()));
    show();
    raise();
}

TextMovement FieldEditorWindow::runModal(ModalRunner& runner) {
    // Stays empty if the session ends without the editor ending it, which the returns below turn
    // into Other.
    std::optional<TextMovement> ended;
    auto token = NotificationCenter::defaultCenter().addObserver(
        kTextDidEndEditingNotification, identityOf(editor_), [&](const Notification& n) {
            const int64_t* m = n.userInfoValue<int64_t>(kTextMovementKey);
            ended = m ? TextMovement(*m) : TextMovement::Other;
            runner.stopModal(kModalResponseStop);
        });
    orderAbove();
    // The previous session left editing_ false, and endEditing would then do nothing, so no key
    // could end this one.
    editor_->beginEditing();
    editor_->setFocus();
    editor_->selectAll();
    QPointer<FieldEditorWindow> self(this);
    running_ = &runner;
    runner.runModalForWindow(this);
    // The observer refers to locals of this call, so it is removed before either return, even when
    // the window is gone.
    token.remove();
    // The window was deleted during the session; only locals may be used from here.
    if (!self) return ended.value_or(TextMovement::Other);
    // Cleared before hide() so that hideEvent does not take this for an abort and stop a session
    // still running outside.
    running_ = nullptr;
    // The scripted runner leaves the window showing, so it is hidden here whichever runner was
    // used.
    hide();
    return ended.value_or(TextMovement::Other);
}

// Presses after editing has ended have no effect, since endEditing acts once per session.
void FieldEditorWindow::mousePressEvent(QMouseEvent* event) {
    // The editor takes its own presses; anything reaching the window is outside.
    editor_->endEditing(TextMovement::Other);
    event->accept();
}

} // namespace orvo::ui
