/*
 * Connects the command table to a document: installDocumentCommands gives a responder one handler
 * and one validator for each row the document owns. Plain commands call a document member
 * directly, while those that need a hook, a sender or an argument go through a switch. The
 * handlers and validators hold the document weakly, so they do nothing, or report disabled, once
 * it is gone. The remaining functions find the key window's document, run one command on a
 * document without a window's responder, and fill the string position menu whose items feed the
 * fret selection command.
 */
#include "app/commands/DocumentCommandHandlers.h"

#include "commands/CommandTable.h"
#include "platform/foundation/Log.h"
#include "platform/ui/responder/Menu.h"

namespace orvo {

namespace {

using DocumentMember = void (OrvoDocument::*)();

// The document's member for a command that takes nothing; null for the
// commands handled on their own below.
DocumentMember documentMemberFor(Command command) {
    switch (command) {
    case Command::playPause: return &OrvoDocument::playPause;
    case Command::stopPlayback: return &OrvoDocument::stopPlayback;
    // Two commands share this member: stop and stopPlayback behave alike.
    case Command::stop: return &OrvoDocument::stopPlayback;
    case Command::startPlayback: return &OrvoDocument::startPlayback;
    case Command::playFromPreviousMarker: return &OrvoDocument::playFromPreviousMarker;
    case Command::loop: return &OrvoDocument::loop;
    case Command::loopSong: return &OrvoDocument::loopSong;
    case Command::loopFromBeginning: return &OrvoDocument::loopFromBeginning;
    case Command::jumpToNextMarker: return &OrvoDocument::jumpToNextMarker;
    case Command::jumpToPreviousMarker: return &OrvoDocument::jumpToPreviousMarker;
    case Command::jumpToNextHighLevelMarker: return &OrvoDocument::jumpToNextHighLevelMarker;
    case Command::jumpToPreviousHighLevelMarker: return &OrvoDocument::jumpToPreviousHighLevelMarker;
    case Command::jumpToNextRegion: return &OrvoDocument::jumpToNextRegion;
    case Command::jumpToPreviousRegion: return &OrvoDocument::jumpToPreviousRegion;
    case Command::jumpToNextBeat: return &OrvoDocument::jumpToNextBeat;
    case Command::jumpToPreviousBeat: return &OrvoDocument::jumpToPreviousBeat;
    case Command::moveForwardFinely: return &OrvoDocument::moveForwardFinely;
    case Command::moveBackwardFinely: return &OrvoDocument::moveBackwardFinely;
    case Command::fastForward: return &OrvoDocument::fastForward;
    case Command::rewind: return &OrvoDocument::rewind;
    case Command::jumpToBeginning: return &OrvoDocument::jumpToBeginning;
    case Command::jumpToEnd: return &OrvoDocument::jumpToEnd;
    case Command::increaseSpeed: return &OrvoDocument::increaseSpeed;
    case Command::decreaseSpeed: return &OrvoDocument::decreaseSpeed;
    case Command::increaseSpeedFinely: return &OrvoDocument::increaseSpeedFinely;
    case Command::decreaseSpeedFinely: return &OrvoDocument::decreaseSpeedFinely;
    case Command::increasePitch: return &OrvoDocument::increasePitch;
    case Command::decreasePitch: return &OrvoDocument::decreasePitch;
    case Command::increasePitchFinely: return &OrvoDocument::increasePitchFinely;
    case Command::decreasePitchFinely: return &OrvoDocument::decreasePitchFinely;
    case Command::increasePitchByOneOctave: return &OrvoDocument::increasePitchByOneOctave;
    case Command::decreasePitchByOneOctave: return &OrvoDocument::decreasePitchByOneOctave;
    case Command::resetPitch: return &OrvoDocument::resetPitch;
    case Command::selectAll: return &OrvoDocument::selectAll;
    case Command::clearLoop: return &OrvoDocument::clearLoop;
    case Command::extendLoopToNextMarker: return &OrvoDocument::extendLoopToNextMarker;
    case Command::extendLoopToPreviousMarker: return &OrvoDocument::extendLoopToPreviousMarker;
    case Command::createLoopBetweenAdjacentMarkers: return &OrvoDocument::createLoopBetweenAdjacentMarkers;
    case Command::dropMarker: return &OrvoDocument::dropMarker;
    case Command::dropGenericMarker: return &OrvoDocument::dropGenericMarker;
    case Command::dropChorusMarker: return &OrvoDocument::dropChorusMarker;
    case Command::dropVerseMarker: return &OrvoDocument::dropVerseMarker;
    case Command::dropBridgeMarker: return &OrvoDocument::dropBridgeMarker;
    case Command::dropChordMarker: return &OrvoDocument::dropChordMarker;
    case Command::shiftDownbeatLeft: return &OrvoDocument::shiftDownbeatLeft;
    case Command::shiftDownbeatRight: return &OrvoDocument::shiftDownbeatRight;
    case Command::setDownbeatLocation: return &OrvoDocument::setDownbeatLocation;
    case Command::createChordNoteEntries: return &OrvoDocument::createChordNoteEntries;
    case Command::zoomIn: return &OrvoDocument::zoomIn;
    case Command::zoomOut: return &OrvoDocument::zoomOut;
    case Command::increaseSpectrogramIntensity: return &OrvoDocument::increaseSpectrogramIntensity;
    case Command::decreaseSpectrogramIntensity: return &OrvoDocument::decreaseSpectrogramIntensity;
    case Command::deleteSelectedNoteEntries: return &OrvoDocument::deleteSelectedNoteEntries;
    case Command::selectAllNoteEntries: return &OrvoDocument::selectAllNoteEntries;
    case Command::clearNoteEntrySelection: return &OrvoDocument::clearNoteEntrySelection;
    case Command::increaseSelectedNotesFretSelection: return &OrvoDocument::increaseSelectedNotesFretSelection;
    case Command::decreaseSelectedNotesFretSelection: return &OrvoDocument::decreaseSelectedNotesFretSelection;
    // Null sends the command to the switch in installDocumentCommands. A new document command
    // needs a case in one of the two places, or its handler merely logs an error.
    default: return nullptr;
    }
}

ui::ControlStateValue stateOf(bool on) { return on ? ui::ControlStateValue::On : ui::ControlStateValue::Off; }

// With the name "Paste", "Undo" becomes "Undo Paste"; an empty name leaves the bare verb without a
// trailing space.
std::string withName(const std::string& verb, const std::string& name) {
    return name.empty() ? verb : verb + " " + name;
}

} // namespace

// Call once per responder. The action names and titles come from the command table, and rows with
// another owner are passed over, so their commands are left to other responders.
void installDocumentCommands(ui::Responder& responder, std::weak_ptr<OrvoDocument> weak, DocumentCommandOptions options) {
    // The handlers and validators outlive this call, so they share one copy of the options on the
    // heap.
    auto shared = std::make_shared<DocumentCommandOptions>(std::move(options));
    for (const CommandRow& row : commandTable()) {
        if (row.owner != CommandOwner::document) continue;
        const Command command = row.id;
        const std::string action(row.action);
        ui::Responder::Handler handler;
        if (DocumentMember member = documentMemberFor(command)) {
            handler = [weak, member](ui::ActionSender*) {
                if (auto d = weak.lock()) ((*d).*member)();
            };
        } else {
            // The command is captured by value, so each handler carries its own case into the
            // switch. The sender may be null, and the cases that read it test for that.
            handler = [weak, shared, command](ui::ActionSender* sender) {
                auto d = weak.lock();
                if (!d) return;
                switch (command) {
                case Command::saveDocument:
                case Command::saveDocumentAs:
                    // One hook serves both commands: its argument is true for Save As and false
                    // for Save.
                    if (shared->save) shared->save(command == Command::saveDocumentAs);
                    break;
                case Command::undo:
                    // Tested again here because an action can arrive without its menu item having
                    // been validated first.
                    if (d->undoManager().canUndo()) d->undoManager().undo();
                    break;
                case Command::redo:
                    if (d->undoManager().canRedo()) d->undoManager().redo();
                    break;
                case Command::showPracticeMode: d->userDidChangeSongViewMode(0); break;
                case Command::showTabbingMode: d->userDidChangeSongViewMode(1); break;
                case Command::setCountInMode:
                    // The item's tag is the mode itself. A missing sender, a missing metronome or
                    // a tag outside 0 to 2 leaves the mode as it was.
                    if (auto metronome = d->metronomeInfoManager(); metronome && sender && sender->tag() >= 0 &&
                                                                    sender->tag() <= 2)
                        metronome->setCountInMode(sender->tag());
                    break;
                case Command::setNoteEntryFretSelection: {
                    // Only a position item of the Notes menu carries a choice.
                    const AnyValue represented = sender ? sender->representedObject() : AnyValue();
                    // The lookup is by type, so the sender must carry exactly a
                    // StringPositionChoice, as the items from rebuildStringPositionMenu do.
                    const auto* choice = represented.get<StringPositionChoice>();
                    if (!choice) {
                        ORVO_LOG_ERROR("setNoteEntryFretSelection: was sent without a string position");
                        return;
                    }
                    d->setNoteEntryFretSelection(choice->noteEntry, choice->positionIndex);
                    break;
                }
                default:
                    ORVO_LOG_ERROR("The document has no handler for " + actionOf(command));
                }
            };
        }
        // Works in order: first the key shown on the item, then the title or check mark that
        // belongs to the command, then the document's own verdict. Undo and redo return early, so
        // for them the undo manager alone decides.
        ui::Responder::Validator validator = [weak, shared, command, action](ui::MenuItem& item) {
            auto d = weak.lock();
            if (!d) return false;
            // A learnable command without a taughtKey hook passes nullopt on. A command that is
            // not learnable is left untouched unless the hook is set.
            if (commandRow(command).learnable || shared->taughtKey)
                showCommandKeyOnItem(item, shared->taughtKey ? shared->taughtKey(action) : std::nullopt);
            switch (command) {
            case Command::undo:
                item.setTitle(withName("Undo", d->undoManager().undoActionName()));
                return d->undoManager().canUndo();
            case Command::redo:
                item.setTitle(withName("Redo", d->undoManager().redoActionName()));
                return d->undoManager().canRedo();
            // The two tests split the modes between 0 and 1, so one of the two items is checked: a
            // mode of -1 counts as practice, a mode of 2 as tabbing.
            case Command::showPracticeMode: item.setState(stateOf(d->songViewMode() <= 0)); break;
            case Command::showTabbingMode: item.setState(stateOf(d->songViewMode() >= 1)); break;
            case Command::setCountInMode: {
                auto metronome = d->metronomeInfoManager();
                // Set before the return below, so that an item loses its check mark when there is
                // no metronome. With one, the item whose tag equals the current mode is checked.
                item.setState(stateOf(metronome && metronome->countInMode() == item.tag()));
                if (!metronome) return false;
                break;
            }
            default: break;
            }
            // Runs last, so a title from the document replaces what the item had; without one the
            // title stays.
            const auto validation = d->validateMenuAction(action);
            if (validation.title) item.setTitle(*validation.title);
            return validation.enabled;
        };
        responder.addActionHandler(action, std::move(handler), std::move(validator));
    }
}

// Walks the chain from the focused responder outwards. The first command target ends the search,
// even if the document it returns is null. Null also means that no window has a first responder.
std::shared_ptr<OrvoDocument> documentOfKeyWindow() {
    ui::Responder* first = ui::Application::firstResponderOfKeyWindow();
    if (!first) return nullptr;
    for (ui::Responder* responder : first->responderChain())
        if (auto* target = dynamic_cast<DocumentCommandTarget*>(responder)) return target->commandDocument();
    return nullptr;
}

// Builds a throwaway responder with the same handlers a window would use, so a command behaves by
// the same rules here. The caller's shared_ptr keeps the document alive while the handlers hold it
// weakly.
bool performDocumentCommand(const std::shared_ptr<OrvoDocument>& document, Command command) {
    if (!document || commandRow(command).owner != CommandOwner::document) return false;
    ui::Responder commands;
    installDocumentCommands(commands, document, {});
    // The item serves twice: the validator may change its title and state, and the handler then
    // receives it as the sender. It has no represented object, so setNoteEntryFretSelection finds
    // no choice in it.
    ui::MenuItem item(std::string(commandRow(command).title), actionOf(command));
    // A command that is disabled now returns false here and its handler never runs.
    if (!commands.validateMenuItem(item)) return false;
    return commands.performAction(actionOf(command), &item);
}

// The menu is emptied first, so a null document leaves it empty rather than showing positions of
// an earlier one. Rebuild it when the selection changes, because each item stores the note that
// was selected at this moment.
void rebuildStringPositionMenu(ui::Menu& menu, const OrvoDocument* document, ui::Responder* target) {
    menu.removeAllItems();
    if (!document) return;
    const auto items = document->stringPositionMenuItems();
    const auto& selection = document->selectedNoteEntries();
    for (const auto& position : items) {
        auto item = menu.addItem(position.title, {});
        // Such an item stays in the menu as text without an action. The size test also covers no
        // selection and several notes: with 2 selected, no item gets an action, and front() below
        // is reached with exactly one.
        if (!position.positionIndex || selection.size() != 1) continue; // the string cannot play the note
        item->setAction(actionOf(Command::setNoteEntryFretSelection));
        item->setTarget(target);
        // Carries the note and the position index to the setNoteEntryFretSelection handler, which
        // reads them back from the sender.
        item->setRepresentedObject(AnyValue(StringPositionChoice{selection.front(), *position.positionIndex}));
        item->setState(stateOf(position.checked));
    }
}

} // namespace orvo
