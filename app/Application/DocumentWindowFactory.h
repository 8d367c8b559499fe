// The program's document windows: the factory the documents make their
// window with, and the one-time set-up of the window's parts (the song
// view's lanes, the isolation tab, the chord picker).
//
// The factory registers the song view's lanes, makes the window controller
// over the document (which implements the window's roles itself), installs
// the window's and the document's commands on it and hands the document a
// window controller that shows and closes it; the document's playback
// reports go to the window controller.
//
// Threads: main thread only. Ownership: the document owns what the factory
// returns; that owns the window controller and the command responders.
#pragma once

#include "app/Document/OrvoDocument.h"

#include "platform/ui/drawing/Drawing.h"
#include "ui/window/commands/WindowCommandRoles.h"

#include <functional>
#include <optional>

namespace orvo {

class OrvoDocumentController;
class UserDefaults;

struct DocumentWindowFactoryOptions {
    // The document controller keeping the next window's point (not owned).
    std::function<OrvoDocumentController*()> documentController;
    // Where the untitled window's frame is kept (not owned; may be null).
    std::function<UserDefaults*()> frameDefaults;
    // The key stroke the user taught for a window command, if any.
    std::function<std::optional<WindowLearnedKey>(const ui::Action&)> learnedKey;
    // A new window's size before its document has a frame (null: the controller's default).
    std::function<ui::Size()> defaultContentSize;
};

// Installs the isolation tab and the other process-wide parts once.
void installDocumentWindowParts();

std::function<WindowControllerPtr(OrvoDocument&)> documentWindowControllerFactory(DocumentWindowFactoryOptions options);

} // namespace orvo
