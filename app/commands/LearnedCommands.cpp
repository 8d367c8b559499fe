#include "app/commands/LearnedCommands.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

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
