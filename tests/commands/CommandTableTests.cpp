// The command table: every command the song's document, its window and the
// application answer has one row; keys are unique and parse; the menu
// places and learnability are consistent.
#include "commands/CommandTable.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace orvo {
namespace {

// The actions of the document's validation and its transport, loop,
// navigation, marker, chord-marker, beat-grid and note commands, the
// window's commands and exports, and the go-to sheets.
const char* const kAnsweredActions[] = {
    // document: validation and note commands
    "playPause:", "dropGenericMarker:", "dropChorusMarker:", "dropVerseMarker:", "dropBridgeMarker:",
    "dropChordMarker:", "increaseSpectrogramIntensity:", "decreaseSpectrogramIntensity:", "increaseSpeed:",
    "increaseSpeedFinely:", "decreaseSpeed:", "decreaseSpeedFinely:", "decreaseSelectedNotesFretSelection:",
    "increaseSelectedNotesFretSelection:", "selectAll:", "extendLoopToNextMarker:", "extendLoopToPreviousMarker:",
    "createLoopBetweenAdjacentMarkers:", "zoomIn:", "zoomOut:", "rewind:", "fastForward:",
    "jumpToPreviousHighLevelMarker:", "jumpToNextHighLevelMarker:", "jumpToPreviousMarker:", "jumpToNextMarker:",
    "jumpToBeginning:", "jumpToEnd:", "clearNoteEntrySelection:", "clearLoop:", "deleteSelectedNoteEntries:",
    "selectAllNoteEntries:", "resetPitch:", "increasePitch:", "increasePitchFinely:", "increasePitchByOneOctave:",
    "decreasePitch:", "decreasePitchFinely:", "decreasePitchByOneOctave:", "loopFromBeginning:", "loop:",
    "saveDocument:", "saveDocumentAs:", "setNoteEntryFretSelection:",
    // document: transport, navigation, markers, beat grid, chord notes
    "stopPlayback:", "stop:", "startPlayback:", "loopSong:", "playFromPreviousMarker:", "jumpToNextRegion:",
    "jumpToPreviousRegion:", "jumpToNextBeat:", "jumpToPreviousBeat:", "moveForwardFinely:", "moveBackwardFinely:",
    "dropMarker:", "shiftDownbeatLeft:", "shiftDownbeatRight:", "setDownbeatLocation:", "createChordNoteEntries:",
    // window commands and validation
    "increaseNoteVolume:", "decreaseNoteVolume:", "toggleMuteNotes:", "increaseMusicVolume:", "decreaseMusicVolume:",
    "toggleMuteMusic:", "toggleEffects:", "toggleMetronome:", "toggleTranscriptionCursor:", "toggleAudioFreezer:",
    "setTranscriptionCursorToCurrentFrame:", "toggleLoop:", "toggleHUDTimeDisplay:", "performChordDetection:",
    "toggleLeftHandedChordDisplay:", "gotoBeat:", "gotoTime:", "zoomToFitLoop:", "presentSharingServices:",
    "shareMenuItemAction:", "sharingServiceSelected:", "runPageLayout:", "printDocument:",
    // song export
    "exportSong:", "exportRegion:", "exportNoteEntries:",
    // application
    "showPlaybackCommandEditorWindow:", "checkForUpdates:", "openKnowledgeBase:", "openVELKNewsletter:",
    "sendFeedback:", "showIntroWindow:", "openDocument:", "performClose:", "terminate:", "undo:", "redo:",
};

TEST(CommandTable, EveryAnsweredActionHasOneRowAndIdsRoundTrip) {
    // The lookup is checked both ways: from action to id and back to the action, and from id to a
    // row that carries the same id. A row filed under the wrong id fails even if its action is
    // found.
    for (const char* action : kAnsweredActions) {
        const auto command = commandForAction(action);
        // This has to be an ASSERT, because the next lines dereference the optional. The test
        // therefore stops at the first action without a row.
        ASSERT_TRUE(command) << action << " has no row";
        EXPECT_EQ(actionOf(*command), action);
        EXPECT_EQ(commandRow(*command).id, *command);
    }
    std::set<std::string_view> actions;
    // This walks the whole table, not just the list above, so a duplicate is found even for an
    // action the list does not name.
    for (const auto& row : commandTable()) EXPECT_TRUE(actions.insert(row.action).second) << row.action << " twice";
    EXPECT_FALSE(commandForAction("playPause")); // the colon belongs to the action
    EXPECT_FALSE(commandForAction("orderFrontCharacterPalette:"));
    EXPECT_FALSE(isLearnableAction("terminate:")) << "a learned key cannot quit the program";
    EXPECT_TRUE(isLearnableAction("playPause:"));
}

TEST(CommandTable, DefaultKeysParseAndNoTwoRowsShareOne) {
    // Rows are compared by parsed key and modifiers, not by text, so two spellings of one
    // combination still collide. The same key with other modifiers is a different entry.
    std::map<std::pair<std::string, unsigned>, std::string_view> seen;
    for (const auto& row : commandTable()) {
        // A row may have no default key. It has to be skipped, since an empty text does not parse
        // and would fail the check below.
        if (row.defaultKey.empty()) continue;
        EXPECT_EQ(row.defaultKey.find("\u2318"), std::string_view::npos) << row.action;
        const auto key = parseDefaultKey(row.defaultKey);
        ASSERT_TRUE(key) << row.action << ": " << row.defaultKey;
        // When the combination is taken, emplace keeps the earlier row and returns it, so the
        // message can name both actions.
        const auto [it, inserted] = seen.emplace(std::make_pair(key->key, key->modifierFlags), row.action);
        EXPECT_TRUE(inserted) << row.action << " and " << it->second << " share " << row.defaultKey;
        EXPECT_NE(row.menu, MenuPlace::none) << row.action << ": a key needs an item to live on";
    }
}

TEST(CommandTable, ParsesKeysInTheDesktopsConvention) {
    // Each modifier is one bit and a combination is their union: Ctrl+Shift is 1048576 + 131072 =
    // 1179648. The order in which they are written therefore does not show in the result.
    constexpr unsigned shift = 1u << 17, meta = 1u << 18, alt = 1u << 19, ctrl = 1u << 20;
    struct Case {
        const char* text;
        std::optional<DefaultKey> expected;
    };
    // Key names come back in lower case ("Z" as "z", "Left" as "left"), and a key without
    // modifiers has flags 0. Nothing is returned for an empty text, for the unknown modifier Cmd,
    // or when no key follows the last plus sign.
    for (const auto& c : std::vector<Case>{
             {"Ctrl+Shift+Z", DefaultKey{"z", ctrl | shift}},
             {"Ctrl+=", DefaultKey{"=", ctrl}},
             {"Ctrl+Alt+Shift+Left", DefaultKey{"left", ctrl | alt | shift}},
             {"Meta+F1", DefaultKey{"f1", meta}},
             {"F1", DefaultKey{"f1", 0}},
             {"", std::nullopt},
             {"Cmd+S", std::nullopt},
             {"Ctrl+", std::nullopt},
         }) {
        const auto parsed = parseDefaultKey(c.text);
        // Both sides must agree on whether there is a key before either is dereferenced; the
        // rejected texts then have nothing more to compare.
        ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << c.text;
        if (!parsed) continue;
        EXPECT_EQ(parsed->key, c.expected->key) << c.text;
        EXPECT_EQ(parsed->modifierFlags, c.expected->modifierFlags) << c.text;
    }
}

TEST(CommandTable, MenuItemsHaveTitlesAndLearnedCommandsGoToTheDocument) {
    for (const auto& row : commandTable()) {
        const bool titled = !row.title.empty();
        // Count-in items take their titles from the modes.
        if (row.menu != MenuPlace::none && row.menu != MenuPlace::countIn) {
            EXPECT_TRUE(titled) << row.action;
        }
        if (row.menu == MenuPlace::none) {
            EXPECT_FALSE(titled) << row.action;
        }
        // The rule runs one way: a learnable command must belong to the document, but a document
        // command need not be learnable.
        if (row.learnable) {
            EXPECT_EQ(row.owner, CommandOwner::document) << row.action;
        }
        EXPECT_FALSE(row.enabledWhen.empty()) << row.action;
    }
}

} // namespace
} // namespace orvo
