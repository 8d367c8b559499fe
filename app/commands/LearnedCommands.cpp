#include "app/commands/LearnedCommands.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

namespace orvo {

namespace {
bool takesTypedKeys(QObject* widget) {
    if (widget->property(kTakesKeysProperty).toBool()) return true;
    if (qobject_cast<QLineEdit*>(widget) || qobject_cast<QTextEdit*>(widget) ||
        qobject_cast<QPlainTextEdit*>(widget) || qobject_cast<QAbstractSpinBox*>(widget))
        return true;
    auto* combo = qobject_cast<QComboBox*>(widget);
    return combo && combo->isEditable();
}

// A stroke without Ctrl, Alt or Meta: what typing a character or moving
// through a list takes.
bool isSingleKey(const QKeyEvent& key) {
    return !(key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
}

// A dialog, a sheet or any modal window: its keys are the dialog's.
bool isDialogWindow(const QWidget* widget) {
    const QWidget* window = widget ? widget->window() : nullptr;
    return window && (qobject_cast<const QDialog*>(window) || window->isModal());
}

// The stroke belongs to what the user is typing or choosing: an open popup
// (a completer's list, a combo box's list, a menu) takes every key; a single
// key goes to the text field or combo box editor that has focus, and to
// whatever has focus in a dialog.
bool belongsToTyping(const QWidget* target, const QKeyEvent& key) {
    if (QApplication::activePopupWidget() || target->window()->windowType() == Qt::Popup) return true;
    if (!isSingleKey(key)) return false;
    QWidget* focus = QApplication::focusWidget();
    if (focus && takesTypedKeys(focus)) return true;
    return isDialogWindow(target) || isDialogWindow(focus);
}
} // namespace

LearnedShortcutFilter::LearnedShortcutFilter(std::weak_ptr<OrvoLearningPlaybackController> controller,
                                             QObject* parent)
    : QObject(parent), controller_(std::move(controller)) {}

bool LearnedShortcutFilter::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if ((type != QEvent::ShortcutOverride && type != QEvent::KeyPress) || !watched->isWidgetType()) return false;
    auto controller = controller_.lock();
    if (!controller) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (belongsToTyping(static_cast<QWidget*>(watched), *key)) return false;
    if (type == QEvent::ShortcutOverride) {
        // The widget will get the key press; no menu shortcut fires.
        if (!controller->canHandleKeyboardMessage(VKeyboardMessage::keyboardMessageWithQKeyEvent(*key))) return false;
        event->accept();
        return true;
    }
    if (takesTypedKeys(watched)) return false;
    return controller->handleEvent(*key);
}

std::shared_ptr<OrvoLearningPlaybackController> installLearnedPlaybackCommands(
    QApplication& app, std::shared_ptr<OrvoLearningPlaybackController> controller) {
    if (!controller) controller = OrvoLearningPlaybackController::sharedInstance();
    app.installEventFilter(new LearnedShortcutFilter(controller, &app));
    std::weak_ptr<OrvoLearningPlaybackController> weak = controller;
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [weak] {
        if (auto c = weak.lock()) c->saveCommandsToUserDefaults();
    });
    return controller;
}

} // namespace orvo
