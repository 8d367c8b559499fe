/*
 * Holds the command rows as compile-time data and answers lookups on them. A typed id indexes the
 * array directly, which works only because a compile-time check proves that each row sits at its
 * enum value. An action string goes through a hash map, built on first use, to the id and from
 * there to the row. Default key texts are parsed on request into a lower-case key and modifier
 * bits; no parsed form is kept. Apart from building that map once, nothing here changes state, so
 * the lookups need no call order.
 */
#include "commands/CommandTable.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>

namespace orvo {

namespace {

using O = CommandOwner;
using M = MenuPlace;
using C = Command;

// The modifier flags of the responder layer (platform/ui/responder/Events.h),
// repeated here so that the table needs no Qt.
constexpr unsigned kTableShift = 1u << 17, kTableMeta = 1u << 18, kTableAlt = 1u << 19, kTableCtrl = 1u << 20;

// Wording shared by many rows for enabledWhen. It is a description only: no code here evaluates
// it, so editing the text does not change when a command is enabled.
constexpr std::string_view kSong = "a song is open";
// Also only a description. A row with this text can still be disabled by its owner or by
// heldBackByChordPicker.
constexpr std::string_view kAlways = "always";

// In menu order within each menu; the id column must follow the enum (checked below).
constexpr std::array<CommandRow, size_t(Command::count_)> kCommandRows{{
    // ---- application
    {C::checkForUpdates, "checkForUpdates:", O::application, "the update checks are set up", false, "", M::application, 0, "Check for Updates…"},
    {C::terminate, "terminate:", O::application, kAlways, false, "Ctrl+Q", M::application, 1, "Quit Orvo"},
    {C::openDocument, "openDocument:", O::application, kAlways, false, "Ctrl+O", M::file, 0, "Open…"},
    {C::clearRecentDocuments, "clearRecentDocuments:", O::application, kAlways, false, "", M::openRecent, 0, "Clear Menu"},
    {C::openRecentDocument, "openRecentDocument:", O::application, kAlways, false, "", M::none, 0, ""},
    {C::showPlaybackCommandEditorWindow, "showPlaybackCommandEditorWindow:", O::application, "the learned commands are installed", false, "", M::control, 9, "Learned Commands…"},
    {C::openKnowledgeBase, "openKnowledgeBase:", O::application, "the help page's address is known", false, "F1", M::help, 0, "Orvo Help"},
    {C::showIntroWindow, "showIntroWindow:", O::application, "the welcome window can be made", false, "", M::help, 0, "Welcome to Orvo"},
    {C::openNewsletter, "openVELKNewsletter:", O::application, "the newsletter page's address is known", false, "", M::help, 1, "Newsletter…"},
    {C::sendFeedback, "sendFeedback:", O::application, "the support mailbox is known", false, "", M::help, 1, "Send Feedback…"},
    // ---- file
    {C::performClose, "performClose:", O::window, kAlways, false, "Ctrl+W", M::file, 1, "Close"},
    {C::saveDocument, "saveDocument:", O::document, kSong, false, "Ctrl+S", M::file, 1, "Save"},
    {C::saveDocumentAs, "saveDocumentAs:", O::document, kSong, false, "Ctrl+Shift+S", M::file, 1, "Save As…"},
    {C::exportSong, "exportSong:", O::window, "a song is open and no export runs", false, "Ctrl+E", M::file, 2, "Export Song…"},
    {C::exportRegion, "exportRegion:", O::window, "no export runs (a loop is selected, or it beeps)", false, "", M::file, 2, "Export Region…"},
    {C::exportNoteEntries, "exportNoteEntries:", O::window, "a song with notes or chords is open", false, "Ctrl+Shift+E", M::file, 2, "Export Notes and Chords as MIDI…"},
    {C::shareMenuItemAction, "shareMenuItemAction:", O::window, "the document has a file", false, "", M::file, 3, "Share"},
    {C::presentSharingServices, "presentSharingServices:", O::window, "the document has a file", false, "", M::none, 0, ""},
    {C::sharingServiceSelected, "sharingServiceSelected:", O::window, kAlways, false, "", M::none, 0, ""},
    {C::runPageLayout, "runPageLayout:", O::window, "never (songs are not printed)", false, "Ctrl+Shift+P", M::file, 4, "Page Setup…"},
    {C::printDocument, "printDocument:", O::window, "never (songs are not printed)", false, "Ctrl+P", M::file, 4, "Print…"},
    // ---- edit
    {C::undo, "undo:", O::document, "there is something to undo", false, "Ctrl+Z", M::edit, 0, "Undo"},
    {C::redo, "redo:", O::document, "there is something to redo", false, "Ctrl+Shift+Z", M::edit, 0, "Redo"},
    {C::deleteSelection, "delete:", O::focusedView, "the focused lane has a selection to delete", false, "", M::edit, 1, "Delete"},
    {C::selectAll, "selectAll:", O::document, "a song is open (the focused lane selects its entries, else the whole song loops)", true, "Ctrl+A", M::edit, 1, "Select All"},
    // ---- view
    {C::showPracticeMode, "showPracticeMode:", O::document, kAlways, false, "Ctrl+1", M::view, 0, "Practice"},
    {C::showTabbingMode, "showTabbingMode:", O::document, kAlways, false, "Ctrl+2", M::view, 0, "Tabbing"},
    {C::zoomIn, "zoomIn:", O::document, "a song is open and it is not fully zoomed in", false, "Ctrl+=", M::view, 1, "Zoom In", true},
    {C::zoomOut, "zoomOut:", O::document, "a song is open and it is not fully zoomed out", false, "Ctrl+-", M::view, 1, "Zoom Out", true},
    {C::zoomToFitLoop, "zoomToFitLoop:", O::window, "a song is open with a loop of some length", false, "Ctrl+0", M::view, 1, "Zoom to Loop", true},
    {C::increaseSpectrogramIntensity, "increaseSpectrogramIntensity:", O::document, "a song is open and the intensity is below 1", false, "Ctrl+Alt+=", M::view, 2, "Increase Spectrogram Intensity"},
    {C::decreaseSpectrogramIntensity, "decreaseSpectrogramIntensity:", O::document, "a song is open and the intensity is above 0", false, "Ctrl+Alt+-", M::view, 2, "Decrease Spectrogram Intensity"},
    {C::toggleLeftHandedChordDisplay, "toggleLeftHandedChordDisplay:", O::window, kAlways, false, "", M::view, 3, "Left-Handed Chords"},
    {C::toggleHUDTimeDisplay, "toggleHUDTimeDisplay:", O::window, kAlways, false, "Ctrl+Shift+T", M::view, 3, "Show Time"},
    {C::toggleEffects, "toggleEffects:", O::window, kSong, false, "Ctrl+Alt+S", M::view, 3, "Show Song Settings"},
    {C::toggleTouchBarCustomizationPalette, "toggleTouchBarCustomizationPalette:", O::window, "a song window is open", false, "", M::view, 4, "Customize Strip…"},
    // ---- control: transport
    {C::playPause, "playPause:", O::document, kSong, true, "", M::control, 0, "Play", true},
    {C::stopPlayback, "stopPlayback:", O::document, kSong, true, "Ctrl+.", M::control, 0, "Stop"},
    {C::stop, "stop:", O::document, kSong, true, "", M::none, 0, ""},
    {C::startPlayback, "startPlayback:", O::document, kSong, true, "", M::none, 0, ""},
    {C::playFromPreviousMarker, "playFromPreviousMarker:", O::document, kSong, true, "Ctrl+Shift+Space", M::control, 0, "Play from Previous Marker", true},
    // ---- control: navigation
    {C::jumpToBeginning, "jumpToBeginning:", O::document, kSong, true, "Ctrl+Home", M::control, 1, "Go to Beginning", true},
    {C::jumpToEnd, "jumpToEnd:", O::document, kSong, true, "Ctrl+End", M::control, 1, "Go to End", true},
    {C::rewind, "rewind:", O::document, kSong, true, "Ctrl+Left", M::control, 1, "Rewind", true},
    {C::fastForward, "fastForward:", O::document, kSong, true, "Ctrl+Right", M::control, 1, "Fast Forward", true},
    {C::jumpToPreviousMarker, "jumpToPreviousMarker:", O::document, kSong, true, "Ctrl+Alt+Left", M::control, 1, "Previous Marker", true},
    {C::jumpToNextMarker, "jumpToNextMarker:", O::document, kSong, true, "Ctrl+Alt+Right", M::control, 1, "Next Marker", true},
    {C::jumpToPreviousHighLevelMarker, "jumpToPreviousHighLevelMarker:", O::document, kSong, true, "Ctrl+Alt+Shift+Left", M::control, 1, "Previous Section", true},
    {C::jumpToNextHighLevelMarker, "jumpToNextHighLevelMarker:", O::document, kSong, true, "Ctrl+Alt+Shift+Right", M::control, 1, "Next Section", true},
    {C::jumpToPreviousRegion, "jumpToPreviousRegion:", O::document, kSong, true, "", M::control, 1, "Previous Loop"},
    {C::jumpToNextRegion, "jumpToNextRegion:", O::document, kSong, true, "", M::control, 1, "Next Loop"},
    {C::jumpToPreviousBeat, "jumpToPreviousBeat:", O::document, kSong, true, "Ctrl+Shift+Left", M::control, 1, "Previous Beat"},
    {C::jumpToNextBeat, "jumpToNextBeat:", O::document, kSong, true, "Ctrl+Shift+Right", M::control, 1, "Next Beat"},
    {C::moveBackwardFinely, "moveBackwardFinely:", O::document, kSong, true, "Alt+Left", M::control, 1, "Step Backward"},
    {C::moveForwardFinely, "moveForwardFinely:", O::document, kSong, true, "Alt+Right", M::control, 1, "Step Forward"},
    {C::gotoBeat, "gotoBeat:", O::window, kSong, false, "Ctrl+G", M::control, 1, "Go to Bar and Beat…"},
    {C::gotoTime, "gotoTime:", O::window, kSong, false, "Ctrl+Shift+G", M::control, 1, "Go to Time…"},
    // ---- control: loops
    {C::loop, "loop:", O::document, "there is a loop to play", true, "", M::control, 2, "Loop", true},
    {C::loopFromBeginning, "loopFromBeginning:", O::document, "there is a loop to play", true, "", M::control, 2, "Loop from Beginning", true},
    {C::loopSong, "loopSong:", O::document, kSong, true, "", M::control, 2, "Loop Song"},
    {C::createLoopBetweenAdjacentMarkers, "createLoopBetweenAdjacentMarkers:", O::document, kSong, true, "", M::control, 2, "Loop Between Markers"},
    {C::extendLoopToPreviousMarker, "extendLoopToPreviousMarker:", O::document, kSong, true, "", M::control, 2, "Extend Loop to Previous Marker"},
    {C::extendLoopToNextMarker, "extendLoopToNextMarker:", O::document, kSong, true, "", M::control, 2, "Extend Loop to Next Marker"},
    {C::clearLoop, "clearLoop:", O::document, "a song with a loop is open", true, "", M::control, 2, "Clear Loop"},
    {C::toggleLoop, "toggleLoop:", O::window, kAlways, false, "Ctrl+L", M::control, 2, "Enable Looping"},
    // ---- control: speed and pitch
    {C::increaseSpeed, "increaseSpeed:", O::document, "a song is open below the highest speed", true, "Ctrl+Up", M::control, 3, "Faster", true},
    {C::decreaseSpeed, "decreaseSpeed:", O::document, "a song is open above the lowest speed", true, "Ctrl+Down", M::control, 3, "Slower", true},
    {C::increaseSpeedFinely, "increaseSpeedFinely:", O::document, "a song is open below the highest speed", true, "Ctrl+Alt+Up", M::control, 3, "Slightly Faster", true},
    {C::decreaseSpeedFinely, "decreaseSpeedFinely:", O::document, "a song is open above the lowest speed", true, "Ctrl+Alt+Down", M::control, 3, "Slightly Slower", true},
    {C::increasePitch, "increasePitch:", O::document, "a song is open below the highest pitch", true, "Ctrl+Shift+Up", M::control, 3, "Pitch Up", true},
    {C::decreasePitch, "decreasePitch:", O::document, "a song is open above the lowest pitch", true, "Ctrl+Shift+Down", M::control, 3, "Pitch Down", true},
    {C::increasePitchFinely, "increasePitchFinely:", O::document, "a song is open below the highest pitch", true, "Ctrl+Alt+Shift+Up", M::control, 3, "Pitch Up a Cent", true},
    {C::decreasePitchFinely, "decreasePitchFinely:", O::document, "a song is open above the lowest pitch", true, "Ctrl+Alt+Shift+Down", M::control, 3, "Pitch Down a Cent", true},
    {C::increasePitchByOneOctave, "increasePitchByOneOctave:", O::document, "a song is open below the highest pitch", true, "", M::control, 3, "Pitch Up an Octave", true},
    {C::decreasePitchByOneOctave, "decreasePitchByOneOctave:", O::document, "a song is open above the lowest pitch", true, "", M::control, 3, "Pitch Down an Octave", true},
    {C::resetPitch, "resetPitch:", O::document, kSong, true, "Ctrl+Shift+0", M::control, 3, "Reset Pitch", true},
    // ---- control: metronome, count-in, cursor
    {C::toggleMetronome, "toggleMetronome:", O::window, kAlways, false, "Ctrl+K", M::control, 4, "Enable Metronome"},
    {C::setCountInMode, "setCountInMode:", O::document, kAlways, false, "", M::countIn, 0, ""},
    {C::toggleAudioFreezer, "toggleAudioFreezer:", O::window, kAlways, false, "", M::control, 4, "Audio Freezer"},
    {C::toggleTranscriptionCursor, "toggleTranscriptionCursor:", O::window, kAlways, false, "", M::control, 4, "Transcription Cursor"},
    {C::setTranscriptionCursorToCurrentFrame, "setTranscriptionCursorToCurrentFrame:", O::window, kAlways, false, "", M::control, 4, "Move Transcription Cursor Here"},
    // ---- control: volume
    {C::increaseMusicVolume, "increaseMusicVolume:", O::window, "the music is below full volume", false, "", M::control, 5, "Music Louder"},
    {C::decreaseMusicVolume, "decreaseMusicVolume:", O::window, "the music is above silence, or muted", false, "", M::control, 5, "Music Softer"},
    {C::toggleMuteMusic, "toggleMuteMusic:", O::window, kAlways, false, "Ctrl+Alt+M", M::control, 5, "Mute Music"},
    {C::increaseNoteVolume, "increaseNoteVolume:", O::window, "the notes are below full volume", false, "", M::control, 5, "Notes Louder"},
    {C::decreaseNoteVolume, "decreaseNoteVolume:", O::window, "the notes are above silence, or muted", false, "", M::control, 5, "Notes Softer"},
    {C::toggleMuteNotes, "toggleMuteNotes:", O::window, kAlways, false, "Ctrl+Alt+N", M::control, 5, "Mute Notes"},
    // ---- control: markers
    {C::dropMarker, "dropMarker:", O::document, kSong, true, "", M::control, 6, "Drop Marker"},
    {C::dropGenericMarker, "dropGenericMarker:", O::document, kSong, true, "", M::control, 6, "Drop Generic Marker"},
    {C::dropVerseMarker, "dropVerseMarker:", O::document, kSong, true, "", M::control, 6, "Drop Verse Marker"},
    {C::dropChorusMarker, "dropChorusMarker:", O::document, kSong, true, "", M::control, 6, "Drop Chorus Marker"},
    {C::dropBridgeMarker, "dropBridgeMarker:", O::document, kSong, true, "", M::control, 6, "Drop Bridge Marker"},
    {C::dropChordMarker, "dropChordMarker:", O::document, kSong, true, "", M::control, 6, "Drop Chord Marker"},
    // ---- control: beats and chords
    {C::performChordDetection, "performChordDetection:", O::window, "a song is open and its chord detector is ready", false, "", M::control, 7, "Detect Chords Again…"},
    {C::shiftDownbeatLeft, "shiftDownbeatLeft:", O::document, kSong, true, "Ctrl+[", M::control, 7, "Shift Downbeat Left"},
    {C::shiftDownbeatRight, "shiftDownbeatRight:", O::document, kSong, true, "Ctrl+]", M::control, 7, "Shift Downbeat Right"},
    {C::setDownbeatLocation, "setDownbeatLocation:", O::document, kSong, true, "Ctrl+D", M::control, 7, "Set Downbeat Here"},
    // ---- notes (the note lane's context menu)
    {C::deleteSelectedNoteEntries, "deleteSelectedNoteEntries:", O::document, "a song is open and notes are selected", false, "", M::notes, 0, "Delete Selected Note"},
    {C::selectAllNoteEntries, "selectAllNoteEntries:", O::document, kSong, false, "Ctrl+Alt+A", M::notes, 0, "Select All Notes"},
    {C::clearNoteEntrySelection, "clearNoteEntrySelection:", O::document, "a song is open and notes are selected", false, "", M::notes, 0, "Clear Selection"},
    {C::increaseSelectedNotesFretSelection, "increaseSelectedNotesFretSelection:", O::document, "notes are selected", false, "", M::notes, 1, "Next String and Fret"},
    {C::decreaseSelectedNotesFretSelection, "decreaseSelectedNotesFretSelection:", O::document, "notes are selected", false, "", M::notes, 1, "Previous String and Fret"},
    {C::setNoteEntryFretSelection, "setNoteEntryFretSelection:", O::document, "one note is selected and the string can play it", false, "", M::none, 0, ""},
    {C::createChordNoteEntries, "createChordNoteEntries:", O::document, kSong, true, "", M::notes, 2, "Create Notes from Chords"},
}};

// Compares each row's id with its index. If the rows for undo and redo were swapped, index 21
// would hold id 22 and the answer would be false. A repeated id fails too, since it can match only
// one index.
constexpr bool rowsFollowTheEnum() {
    // The array's size comes from count_, so a forgotten last row still leaves a slot. That slot
    // is zero-filled and reads as id 0, checkForUpdates, which cannot equal its index, and the
    // loop reports it.
    for (size_t i = 0; i < kCommandRows.size(); ++i)
        if (size_t(kCommandRows[i].id) != i) return false;
    // Reaching this point means that every enum value below count_ has exactly one row, in its own
    // slot.
    return true;
}
// Adding a command takes an enumerator before count_ and a row at the same position. Doing only
// one of the two stops the build here or at the array's initialiser, instead of shifting every
// later command onto its neighbour's row.
static_assert(rowsFollowTheEnum(), "the rows of the command table follow the order of Command");

} // namespace

// The reference is to constant data that lives as long as the program, so callers may keep it.
// Iterating it gives the rows in enum order, which is also the order of items within each menu.
const std::array<CommandRow, size_t(Command::count_)>& commandTable() { return kCommandRows; }

// A plain index without a search or range check. The argument must name a real command: count_ is
// one past the last row and must not be passed.
const CommandRow& commandRow(Command command) { return kCommandRows[size_t(command)]; }

// Returns an owned, null-terminated copy for callers that need a std::string; the row itself holds
// only a view of a literal. The argument has the same range as for commandRow.
std::string actionOf(Command command) { return std::string(kCommandRows[size_t(command)].action); }

// The match is exact and case-sensitive, with the trailing colon: "playPause:" is found,
// "playPause" is not. An action cannot be derived from the enumerator's name, as deleteSelection
// answers to "delete:" and openNewsletter to "openVELKNewsletter:".
std::optional<Command> commandForAction(std::string_view action) {
    // A local static is initialised once, even when several threads make the first call together,
    // and is only read afterwards, so lookups need no lock. The keys are views of string literals
    // in the table, which outlive the map.
    static const std::unordered_map<std::string_view, Command> byAction = [] {
        std::unordered_map<std::string_view, Command> map;
        // emplace keeps the first entry for a key. If two rows carried the same action, the later
        // one could not be reached by its string, and the order check above would not notice, so
        // action strings have to stay unique.
        for (const auto& row : kCommandRows) map.emplace(row.action, row.id);
        // Each entry stores the id rather than a pointer to the row; callers go on to commandRow
        // for the other columns.
        return map;
    }();
    // The key type is a string view, so a lookup makes no temporary string, and the id is returned
    // by value.
    if (auto it = byAction.find(action); it != byAction.end()) return it->second;
    // An unknown action is an ordinary answer, not an error: isLearnableAction turns it into
    // false, and showCommandKeyOnItem then sets no default key.
    return std::nullopt;
}

// Resolves the string to an id, then reads that row's learnable column: "playPause:" answers true,
// "saveDocument:" false, and an action without a row false as well.
bool isLearnableAction(std::string_view action) {
    const auto command = commandForAction(action);
    // The test of the optional has to come first, because dereferencing an empty one is undefined.
    return command && commandRow(*command).learnable;
}

// Strips modifier names from the left until one key name remains. "Ctrl+Shift+Z" loses "Ctrl+",
// then "Shift+", and gives key "z" with bits 20 and 17 set (0x120000). The order of the modifiers
// does not matter, since their bits are combined with OR. Names are case-sensitive, so "ctrl+z"
// gives nothing.
std::optional<DefaultKey> parseDefaultKey(std::string_view text) {
    // An empty column is how a row says that it has no default key; setDefaultKeyOnItem then
    // clears the item's key.
    if (text.empty()) return std::nullopt;
    // The flags start at zero, so a text without a plus, such as "F1", skips the modifiers and
    // gives "f1" alone.
    DefaultKey parsed;
    // Modifiers end with '+'; the key is what follows the last of them ("Ctrl++" is not used).
    while (true) {
        // Finds the first plus, not the last, so each pass sees exactly one modifier name in front
        // of it.
        const auto plus = text.find('+');
        // A plus in the last position is not a separator. "Ctrl++" is cut to "+" and stops here
        // with the plus as its key, while "Ctrl+" stops with the whole text and is refused by the
        // check after the loop.
        if (plus == std::string_view::npos || plus + 1 == text.size()) break;
        // A view into the caller's text. For a text like "+z" the name is empty, matches no
        // modifier and makes the whole text malformed.
        const std::string_view name = text.substr(0, plus);
        // A name outside these four rejects the text as a whole. Dropping just the modifier would
        // give the command a different shortcut from the one written in the table.
        if (name == "Ctrl") parsed.modifierFlags |= kTableCtrl;
        else if (name == "Shift") parsed.modifierFlags |= kTableShift;
        else if (name == "Alt") parsed.modifierFlags |= kTableAlt;
        else if (name == "Meta") parsed.modifierFlags |= kTableMeta;
        else return std::nullopt;
        // Removes the name and its plus, so the text shrinks on every pass and the loop ends. The
        // plus was not the last character, so at least one character remains.
        text.remove_prefix(plus + 1);
    }
    // What is left is one key name ("z", "left", "+"): no dangling modifier.
    if (text.empty() || (text.size() > 1 && text.find('+') != std::string_view::npos)) return std::nullopt;
    // Key names stay words and are not turned into characters: "Left" becomes "left" and "Space"
    // becomes "space". The cast is needed because std::tolower is undefined for negative values,
    // which a plain char can hold.
    for (char c : text) parsed.key += char(std::tolower(static_cast<unsigned char>(c)));
    return parsed;
}

} // namespace orvo
