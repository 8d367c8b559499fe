// Typing into a modal text field that a click opens (a section's title, a
// marker's name): the modal session runs inside the click, so the typing
// comes from within it. Main thread only.
#pragma once

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <functional>

#include "tests/support/Patience.h"

namespace orvo::test {

// Runs `open` (which shows the modal field, and may run its modal session)
// and, once a line edit inside the modal window has the keyboard, selects
// its text, types `text` and Return. It never types elsewhere: on a loaded
// machine the field may take a while to show. True once the field was typed
// into; false only against a hang.
inline bool typeIntoModalField(const QString& text, const std::function<void()>& open) {
    bool typed = false;
    QTimer typer;
    typer.setInterval(20);
    QObject::connect(&typer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        if (!modal || !editor || editor->window() != modal) return;
        typer.stop();
        typed = true;
        editor->selectAll();
        QTest::keyClicks(editor, text);
        QTest::keyClick(editor, Qt::Key_Return);
    });
    typer.start();
    open();
    return QTest::qWaitFor([&] { return typed; }, kHangGuardMs);
}

} // namespace orvo::test
