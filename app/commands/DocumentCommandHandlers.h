// The document's commands on a responder: one handler and validator for
// every row of the command table the document owns. Handlers call the
// document's command; validators enable and retitle items as the document's
// own validation says (undo and redo name the change, the play item names
// what it will do, the view modes and count-in modes show a check) and show
// the key stroke taught for the action, else the table's default.
//
// The save commands need the window (a sheet): they go to `save`.
//
// Threads: main thread. Ownership: the handlers hold the document weakly;
// the responder owns them.
#pragma once

#include "app/Document/OrvoDocument.h"
#include "commands/CommandMenuKeys.h"
#include "platform/ui/responder/Responder.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvo {

// What a string/fret position item of the Notes menu carries.
struct StringPositionChoice {
    OrvoNoteEntryPtr noteEntry;
    int8_t positionIndex = -1;
};

struct DocumentCommandOptions {
    // Saves the document in place (false) or through the save sheet (true,
    // and also for a document without a file).
    std::function<void(bool saveAs)> save;
    // The key stroke taught for an action, if any.
    std::function<std::optional<TaughtKey>(const std::string& action)> taughtKey;
};

void installDocumentCommands(ui::Responder& responder, std::weak_ptr<OrvoDocument> document,
                             DocumentCommandOptions options);

// A responder that carries a document's commands names its document.
class DocumentCommandTarget {
public:
    virtual ~DocumentCommandTarget() = default;
    virtual std::shared_ptr<OrvoDocument> commandDocument() const = 0;
};
// The document whose commands the key window's responder chain reaches
// (null when the key window shows no document).
std::shared_ptr<OrvoDocument> documentOfKeyWindow();

// Runs a document command as a menu item would: validated first; false
// when the document does not own it or it is disabled now.
bool performDocumentCommand(const std::shared_ptr<OrvoDocument>& document, Command command);

// Rebuilds the string/fret position submenu for the document's selection:
// one item per string, the playable ones sending setNoteEntryFretSelection:
// to `target` with a StringPositionChoice, the note's current one checked.
// Empty unless exactly one note is selected.
void rebuildStringPositionMenu(ui::Menu& menu, const OrvoDocument* document, ui::Responder* target);

} // namespace orvo
