// Hooking the learned playback commands into the application.
//
// LearnedShortcutFilter is an application-wide event filter: a key stroke
// that a learned command has is taken before Qt matches it against menu
// shortcuts (the shortcut-override event is accepted, so no menu item with
// the same key fires) and fires the learned command when the key press
// reaches a widget, whichever window has focus. Widgets that take typed
// text (line and text edits, spin boxes, editable combo boxes, and widgets
// with the property "orvoTakesKeys" set, such as the command editor's
// learning fields) get the key first; a key they leave unhandled reaches
// their parent and fires the command there. What the user is typing is left
// alone: every stroke while a popup (completer or combo list, menu) is open,
// and a single key (no Ctrl, Alt or Meta) while focus is in a text field or
// a combo box's editor, or in a dialog or sheet. Holds the controller
// weakly. Main thread only.
#pragma once

#include "app/commands/PlaybackCommands.h"

#include <QObject>

#include <memory>

class QApplication;

namespace orvo {

inline constexpr const char* kTakesKeysProperty = "orvoTakesKeys";

class LearnedShortcutFilter : public QObject {
public:
    explicit LearnedShortcutFilter(std::weak_ptr<OrvoLearningPlaybackController> controller,
                                   QObject* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::weak_ptr<OrvoLearningPlaybackController> controller_;
};

// Start-up, once, after the QApplication exists and before windows open:
// makes the learned-commands controller (the shared instance unless one is
// given; MIDI input starts, or is reported unavailable, here), installs the
// filter on `app`, and saves the list when the application is about to quit.
// Returns the controller (never null); the filter is owned by `app`.
std::shared_ptr<OrvoLearningPlaybackController> installLearnedPlaybackCommands(
    QApplication& app, std::shared_ptr<OrvoLearningPlaybackController> controller = nullptr);

} // namespace orvo
