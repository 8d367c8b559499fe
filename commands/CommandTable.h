// The program's command table: one row per action a menu item, a control,
// a learned key stroke or MIDI message, the bottom strip or a script can
// send. Code names a command by its typed id (`Command::playPause`), never
// by a repeated string, so a misspelt command does not compile; the action
// string ("playPause:") exists once, here.
//
// Each row says who answers the command (the application delegate, the
// song window's controller, the song's document, or the focused view), when
// it is enabled (in words: the owner's validation holds the rule), whether
// a key stroke or MIDI message may be taught for it, its default key
// equivalent in the desktop's convention ("Ctrl+Shift+Z"; Ctrl is the
// command modifier) and its place in the main menu (menu, group, title).
// The main menu is built from the rows in their order; an action that no
// row knows is disabled wherever it is validated.
//
// Threads: constant data, any thread. No Qt.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo {

enum class Command : uint16_t {
    // application
    checkForUpdates, terminate, openDocument, clearRecentDocuments, openRecentDocument, showPlaybackCommandEditorWindow,
    openKnowledgeBase, showIntroWindow, openNewsletter, sendFeedback,
    // file
    performClose, saveDocument, saveDocumentAs, exportSong, exportRegion, exportNoteEntries, shareMenuItemAction,
    presentSharingServices, sharingServiceSelected, runPageLayout, printDocument,
    // edit
    undo, redo, deleteSelection, selectAll,
    // view
    showPracticeMode, showTabbingMode, zoomIn, zoomOut, zoomToFitLoop, increaseSpectrogramIntensity,
    decreaseSpectrogramIntensity, toggleLeftHandedChordDisplay, toggleHUDTimeDisplay, toggleEffects,
    toggleTouchBarCustomizationPalette,
    // control: transport
    playPause, stopPlayback, stop, startPlayback, playFromPreviousMarker,
    // control: navigation
    jumpToBeginning, jumpToEnd, rewind, fastForward, jumpToPreviousMarker, jumpToNextMarker,
    jumpToPreviousHighLevelMarker, jumpToNextHighLevelMarker, jumpToPreviousRegion, jumpToNextRegion,
    jumpToPreviousBeat, jumpToNextBeat, moveBackwardFinely, moveForwardFinely, gotoBeat, gotoTime,
    // control: loops
    loop, loopFromBeginning, loopSong, createLoopBetweenAdjacentMarkers, extendLoopToPreviousMarker,
    extendLoopToNextMarker, clearLoop, toggleLoop,
    // control: speed and pitch
    increaseSpeed, decreaseSpeed, increaseSpeedFinely, decreaseSpeedFinely, increasePitch, decreasePitch,
    increasePitchFinely, decreasePitchFinely, increasePitchByOneOctave, decreasePitchByOneOctave, resetPitch,
    // control: metronome, count-in, cursor
    toggleMetronome, setCountInMode, toggleAudioFreezer, toggleTranscriptionCursor,
    setTranscriptionCursorToCurrentFrame,
    // control: volume
    increaseMusicVolume, decreaseMusicVolume, toggleMuteMusic, increaseNoteVolume, decreaseNoteVolume,
    toggleMuteNotes,
    // control: markers
    dropMarker, dropGenericMarker, dropVerseMarker, dropChorusMarker, dropBridgeMarker, dropChordMarker,
    // control: beats and chords
    performChordDetection, shiftDownbeatLeft, shiftDownbeatRight, setDownbeatLocation,
    // notes
    deleteSelectedNoteEntries, selectAllNoteEntries, clearNoteEntrySelection, increaseSelectedNotesFretSelection,
    decreaseSelectedNotesFretSelection, setNoteEntryFretSelection, createChordNoteEntries,
    count_
};

// Who answers a command on the responder chain.
enum class CommandOwner : uint8_t { application, window, document, focusedView };

// Where a command's item sits. `openRecent`, `countIn` and `stringPosition`
// are submenus (of File, Control and Notes); `none`: no item of its own
// (an alias, or items made while the menu opens).
enum class MenuPlace : uint8_t { none, application, file, openRecent, edit, view, control, countIn, notes, help };

struct CommandRow {
    Command id;
    std::string_view action;
    CommandOwner owner;
    // When the command is enabled, in words (the owner's validation is the code).
    std::string_view enabledWhen;
    bool learnable;
    // "Ctrl+Shift+Z"-style; empty: none.
    std::string_view defaultKey;
    MenuPlace menu;
    // Items of one menu are grouped by this number (a separator between groups).
    uint8_t group;
    std::string_view title;
    // The chord picker holds the command back while it has the keyboard: its
    // item is disabled and its key equivalent neither reaches the song nor
    // beeps (the playing, moving, looping, speed, pitch and zoom commands).
    bool heldBackByChordPicker = false;
};

const std::array<CommandRow, size_t(Command::count_)>& commandTable();
const CommandRow& commandRow(Command command);
// The action string of a command ("playPause:").
std::string actionOf(Command command);
// The command of an action string; nothing for an action no row knows.
std::optional<Command> commandForAction(std::string_view action);
// Whether a key stroke or MIDI message may be taught for the action.
bool isLearnableAction(std::string_view action);

// A parsed default key: the key ("z", "left", "=") and the modifier flags
// (ui::k…KeyMask values: Ctrl → command, Alt → alternate, Shift, Meta → control).
struct DefaultKey {
    std::string key;
    unsigned modifierFlags = 0;
};
// Nothing for an empty or malformed text.
std::optional<DefaultKey> parseDefaultKey(std::string_view text);

} // namespace orvo
