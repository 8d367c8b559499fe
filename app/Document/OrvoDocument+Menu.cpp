// Menu validation of the document's commands, and the note-selection
// commands with the string/fret position menu of a selected note.
#include "app/Document/OrvoDocument.h"

#include "commands/CommandTable.h"

#include "model/VPitch.h"
#include "model/VStringedInstrumentTuning.h"
#include "platform/foundation/Localization.h"

#include <cmath>
#include <set>
#include <unordered_map>

namespace orvo {

namespace {

// Each value names one condition that validateMenuAction evaluates, shared by the commands that
// depend on it. A new value needs its own case there, or its commands fall through to the final
// return and are enabled at all times.
enum class Rule {
    PlayPause, Song, IntensityUp, IntensityDown, SpeedUp, SpeedDown, Selection, ZoomIn, ZoomOut, SongAndSelection,
    LoopValid, DeleteNotes, PitchUp, PitchDown, NextRegion, Always,
};

// The document's validation rule of each of its commands.
const std::unordered_map<Command, Rule>& rules() {
    using C = Command;
    // Built once, on the first call, and only read afterwards. The initialization of a local
    // static is also safe when two threads arrive together.
    static const std::unordered_map<Command, Rule> table = [] {
        std::unordered_map<Command, Rule> t;
        auto add = [&](Rule rule, std::initializer_list<Command> commands) {
            // emplace keeps an existing entry, so a command listed under two rules keeps the first
            // one added.
            for (Command command : commands) t.emplace(command, rule);
        };
        add(Rule::PlayPause, {C::playPause});
        add(Rule::Song, {C::dropGenericMarker, C::dropChorusMarker, C::dropVerseMarker, C::dropBridgeMarker, C::dropChordMarker,
                         C::selectAll, C::extendLoopToNextMarker, C::extendLoopToPreviousMarker,
                         C::createLoopBetweenAdjacentMarkers, C::rewind, C::fastForward, C::jumpToPreviousHighLevelMarker,
                         C::jumpToNextHighLevelMarker, C::jumpToPreviousMarker, C::jumpToNextMarker, C::jumpToBeginning,
                         C::jumpToEnd, C::selectAllNoteEntries, C::resetPitch, C::saveDocument, C::saveDocumentAs});
        add(Rule::IntensityUp, {C::increaseSpectrogramIntensity});
        add(Rule::IntensityDown, {C::decreaseSpectrogramIntensity});
        add(Rule::SpeedUp, {C::increaseSpeed, C::increaseSpeedFinely});
        add(Rule::SpeedDown, {C::decreaseSpeed, C::decreaseSpeedFinely});
        add(Rule::Selection, {C::decreaseSelectedNotesFretSelection, C::increaseSelectedNotesFretSelection});
        add(Rule::ZoomIn, {C::zoomIn});
        add(Rule::ZoomOut, {C::zoomOut});
        add(Rule::SongAndSelection, {C::clearNoteEntrySelection});
        add(Rule::LoopValid, {C::clearLoop});
        add(Rule::DeleteNotes, {C::deleteSelectedNoteEntries});
        add(Rule::PitchUp, {C::increasePitch, C::increasePitchFinely, C::increasePitchByOneOctave});
        add(Rule::PitchDown, {C::decreasePitch, C::decreasePitchFinely, C::decreasePitchByOneOctave});
        add(Rule::NextRegion, {C::loopFromBeginning, C::loop});
        // The view's mode and the count-in are the song's settings, open or not.
        add(Rule::Always, {C::showPracticeMode, C::showTabbingMode, C::setCountInMode});
        return t;
    }();
    return table;
}


} // namespace

// Finds the command of the action, then its rule, then evaluates the rule against the current
// state. The second member of the result is a menu title, given only by the two rules whose
// wording depends on state, PlayPause and DeleteNotes, and nullopt otherwise.
OrvoMenuItemValidation OrvoDocument::validateMenuAction(const std::string& action) const {
    // An action no row of the command table knows is never enabled here.
    const auto command = commandForAction(action);
    if (!command) return {false, std::nullopt};
    auto it = rules().find(*command);
    if (it == rules().end()) {
        // Another command of the document (its transport, beat-grid and chord
        // commands) needs a song; other owners' commands are not the document's.
        return {commandRow(*command).owner == CommandOwner::document && isSongValid(), std::nullopt};
    }
    const bool song = isSongValid();
    const bool selection = !selectedNoteEntries_.empty();
    switch (it->second) {
    case Rule::PlayPause: {
        // Without a controller this is false, so the title reads Play.
        const bool playing = playbackController_ && playbackController_->isPlaying();
        return {song, localized(playing ? "Pause" : "Play")};
    }
    case Rule::Song: return {song, std::nullopt};
    // Intensity steps between 0 and 1, and each direction is disabled only at its own end: at 1
    // the increase is off while the decrease stays on. The zoom rules below work the same way.
    case Rule::IntensityUp: return {song && intensity_ < 1, std::nullopt};
    case Rule::IntensityDown: return {song && intensity_ > 0, std::nullopt};
    case Rule::SpeedUp: return {song && canIncrementPlaybackSpeed(), std::nullopt};
    case Rule::SpeedDown: return {song && canDecrementPlaybackSpeed(), std::nullopt};
    case Rule::Selection: return {selection, std::nullopt};
    case Rule::ZoomIn: return {song && zoomLevel_ < 1, std::nullopt};
    case Rule::ZoomOut: return {song && zoomLevel_ > 0, std::nullopt};
    case Rule::SongAndSelection: return {song && selection, std::nullopt};
    case Rule::LoopValid: return {song && isLoopValid(), std::nullopt};
    case Rule::DeleteNotes:
        // The plural title starts at two notes. An empty selection gets the singular title on a
        // disabled item.
        return {song && selection,
                localized(selectedNoteEntries_.size() >= 2 ? "Delete Selected Notes" : "Delete Selected Note")};
    case Rule::PitchUp: return {song && canIncreasePitch(), std::nullopt};
    case Rule::PitchDown: return {song && canDecreasePitch(), std::nullopt};
    // Asks for the same region that OrvoTransport::loop looks for, so the loop command is disabled
    // in the state where it would only beep.
    case Rule::NextRegion: return {playbackController_ && playbackController_->nextActiveRegion() != nullptr, std::nullopt};
    case Rule::Always: return {true, std::nullopt};
    }
    // Every rule returns from the switch, so this is reached only by a value that has no case.
    return {true, std::nullopt};
}

void OrvoDocument::deleteSelectedNoteEntries() {
    if (selectedNoteEntries_.empty()) return;
    // The storage's change notification registers the undo step, so nothing is registered here.
    // The removal comes first because it still needs the selection.
    noteEntryStorage_->removeNoteEntriesInArray(selectedNoteEntries_);
    // Removed entries are no longer selectable: a later command on the
    // selection must not write them back into the song.
    setSelectedNoteEntries({});
}

void OrvoDocument::selectAllNoteEntries() { setSelectedNoteEntries(noteEntryStorage_->noteEntries()); }

// Edits copies and swaps them in, because the undo step holds on to the replaced entries. Changing
// a stored entry in place would alter what undo puts back, and would not go through a storage call
// that can be inverted.
void OrvoDocument::modifySelectedNotes(const std::function<void(OrvoNoteEntry&)>& edit) {
    // Membership is tested by event id, so a selected note counts as stored even when the storage
    // holds another object with that id.
    std::set<uint64_t> stored;
    for (const auto& note : noteEntryStorage_->noteEntries()) stored.insert(note->eventId());
    std::vector<OrvoNoteEntryPtr> old, copies;
    for (const auto& note : selectedNoteEntries_) {
        if (!note || !stored.count(note->eventId())) continue; // not in the song (any more)
        auto copy = noteEntryStorage_->copyOfNoteEntry(*note);
        edit(*copy);
        // Both arrays grow together, so the entry at an index in one is replaced by the copy at
        // that index in the other.
        old.push_back(note);
        copies.push_back(copy);
    }
    // With nothing left to edit the storage is not touched, which avoids an empty undo step, and
    // the selection stays as it is.
    if (copies.empty()) return;
    // All notes go in one call, so the edit is a single replacement rather than one per note.
    noteEntryStorage_->replaceNoteEntriesInArray(old, copies);
    // The copies are now the stored entries. Selecting them lets the next command act on the
    // song's notes, and drops any selected note that was skipped above.
    setSelectedNoteEntries(std::move(copies));
}

void OrvoDocument::increaseSelectedNotesFretSelection() {
    // Without a tuning there are no frets to choose from, and the selection is left alone.
    if (auto tuning = instrumentTuning())
        modifySelectedNotes([&](OrvoNoteEntry& note) { note.increaseFretSelectionWithTuning(*tuning); });
}

void OrvoDocument::decreaseSelectedNotesFretSelection() {
    if (auto tuning = instrumentTuning())
        modifySelectedNotes([&](OrvoNoteEntry& note) { note.decreaseFretSelectionWithTuning(*tuning); });
}

// Gives an answer only for exactly one selected note that has a pitch, and only with a tuning. The
// list has one fret for each string, with a negative value where the string cannot play the pitch.
std::optional<std::vector<int8_t>> OrvoDocument::selectedNoteEntryFretSelections() const {
    const auto tuning = instrumentTuning();
    if (selectedNoteEntries_.size() != 1 || !tuning || !selectedNoteEntries_.front()->pitch()) return std::nullopt;
    const auto offset = roundedPitchShift();
    // The frets are looked up for the note as it sounds with the current pitch shift, rounded, and
    // not for the pitch stored in the entry. A shift that leads to no pitch gives no positions.
    const auto pitch = selectedNoteEntries_.front()->pitch()->pitchAtOffset(offset);
    if (!pitch) return std::nullopt;
    return pitch->possibleFretsWithTuning(*tuning);
}

// A negative fret yields the string's name alone, 0 adds Open, and a fret of 5 adds its ordinal
// and the word Fret.
std::string OrvoDocument::titleForStringIndex(uint8_t stringIndex, int8_t fret) {
    const std::string string = commands::ordinal(stringIndex) + " String";
    if (fret < 0) return string;
    if (fret == 0) return string + ", Open";
    return string + ", " + commands::ordinal(fret) + " Fret";
}

// Every string gets an item, but only playable ones get a position index, which counts playable
// strings and not all strings. Frets {-1, 3, 8, -1} give the indexes none, 0, 1, none, so a fret
// selection of 1 checks the third string.
std::vector<OrvoStringPositionItem> OrvoDocument::stringPositionMenuItems() const {
    const auto frets = selectedNoteEntryFretSelections();
    if (!frets) return {};
    const uint8_t selected = selectedNoteEntries_.front()->fretSelection();
    std::vector<OrvoStringPositionItem> items;
    int8_t playable = 0;
    for (size_t i = 0; i < frets->size(); ++i) {
        // Titles count strings from 1 while the list counts from 0.
        OrvoStringPositionItem item{titleForStringIndex(uint8_t(i + 1), (*frets)[i]), std::nullopt, false};
        if ((*frets)[i] >= 0) {
            item.positionIndex = playable;
            item.checked = playable == int8_t(selected);
            ++playable;
        }
        items.push_back(std::move(item));
    }
    return items;
}

void OrvoDocument::setNoteEntryFretSelection(const OrvoNoteEntryPtr& note, int8_t positionIndex) {
    // The index is stored unsigned, where -1 would become 255, so a negative one is refused.
    if (!note || positionIndex < 0) return;
    // Replaces the entry by an edited copy for the same reason as modifySelectedNotes: the old
    // entry must stay unchanged for undo.
    auto copy = noteEntryStorage_->copyOfNoteEntry(*note);
    copy->setFretSelection(uint8_t(positionIndex));
    noteEntryStorage_->replaceNoteEntry(note, copy);
    setSelectedNoteEntries({copy});
}

} // namespace orvo
