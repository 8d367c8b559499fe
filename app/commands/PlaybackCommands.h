// Learned playback commands: named groups of commands, each an action name
// with an optional key stroke and an optional MIDI message that fire it.
//
// The list ships as the resource OrvoPlaybackCommands.plist and is overlaid
// with the user's saved list (user default "OrvoPlaybackCommands", same
// form). OrvoLearningPlaybackController keeps the merged list, finds the
// command of a key stroke or MIDI message, sends its action along the
// responder chain, and saves the list.
//
// Only action names of the registered table (playbackCommandActions()) are
// ever sent: a command read with any other name is dropped and logged, so a
// hand-edited settings file cannot reach arbitrary actions.
//
// Main thread only, except that the shared instance may be asked for from
// any thread (it is made once). Groups and commands are shared objects: the
// editor changes the live commands through them.
#pragma once

#include "app/commands/KeyboardMessage.h"
#include "platform/foundation/Executor.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/midi/MIDIMessage.h"
#include "platform/ui/responder/Responder.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QKeyEvent;

namespace orvo {

class MIDIInputServices;
class VMIDIMessageListener;

inline constexpr const char* kOrvoPlaybackCommandsDefaultsKey = "OrvoPlaybackCommands";

// The action names a learned command may send: the command table's
// learnable rows.
const std::set<std::string>& playbackCommandActions();

// What the editor shows for a MIDI message ("NoteOn: C4", "ContChg: 0x40 (0x7f)").
std::string condensedDescription(const VMIDIMessage& message);

class OrvoPlaybackCommand {
public:
    OrvoPlaybackCommand(std::string action, std::string commandDescription)
        : action_(std::move(action)), commandDescription_(std::move(commandDescription)) {}
    // Null (and a log line) when "selector" is not a registered action.
    static std::shared_ptr<OrvoPlaybackCommand> initWithPlistRepresentation(const PlistValue& plist);
    PlistValue plistRepresentation() const;

    const std::string& actionString() const { return action_; }
    const std::string& commandDescription() const { return commandDescription_; }
    void setCommandDescription(std::string d) { commandDescription_ = std::move(d); }
    const std::optional<VKeyboardMessage>& keyboardMessage() const { return keyboardMessage_; }
    void setKeyboardMessage(std::optional<VKeyboardMessage> m) { keyboardMessage_ = std::move(m); }
    const std::optional<VMIDIMessage>& midiMessage() const { return midiMessage_; }
    void setMidiMessage(std::optional<VMIDIMessage> m) { midiMessage_ = std::move(m); }

private:
    std::string action_;
    std::string commandDescription_;
    std::optional<VKeyboardMessage> keyboardMessage_;
    std::optional<VMIDIMessage> midiMessage_;
};
using OrvoPlaybackCommandPtr = std::shared_ptr<OrvoPlaybackCommand>;

class OrvoPlaybackCommandGroup {
public:
    OrvoPlaybackCommandGroup(std::string name, std::vector<OrvoPlaybackCommandPtr> commands)
        : groupDescription_(std::move(name)), commands_(std::move(commands)) {}
    static std::shared_ptr<OrvoPlaybackCommandGroup> initWithPlistRepresentation(const PlistValue& plist);
    PlistValue plistRepresentation() const;

    const std::string& groupDescription() const { return groupDescription_; }
    const std::vector<OrvoPlaybackCommandPtr>& commands() const { return commands_; }
    void setCommands(std::vector<OrvoPlaybackCommandPtr> commands) { commands_ = std::move(commands); }
    // Groups are equal when their names are.
    bool isEqualToPlaybackCommandGroup(const OrvoPlaybackCommandGroup& o) const {
        return groupDescription_ == o.groupDescription_;
    }

private:
    std::string groupDescription_;
    std::vector<OrvoPlaybackCommandPtr> commands_;
};
using OrvoPlaybackCommandGroupPtr = std::shared_ptr<OrvoPlaybackCommandGroup>;

class OrvoLearningPlaybackController : public ui::ActionSender,
                                       public std::enable_shared_from_this<OrvoLearningPlaybackController> {
public:
    // Sends an action; the default (sendToFrontSongWindow) goes to the song
    // window in front with the controller as sender.
    using ActionDispatcher = std::function<void(const std::string& action, OrvoLearningPlaybackController& sender)>;
    struct Environment {
        std::shared_ptr<UserDefaults> defaults;
        // Null: no MIDI input at all. Services that fail to start leave the
        // controller working for key strokes only.
        std::unique_ptr<MIDIInputServices> midiServices;
        Executor* mainQueue = nullptr;
        NotificationCenter* center = nullptr;
        ActionDispatcher dispatch;
    };

    // Registers "OrvoPlaybackCommands" = the shipped list.
    static void registerDefaults(UserDefaults& defaults);
    // The shipped list as groups (empty, and logged, when unreadable).
    static std::vector<OrvoPlaybackCommandGroupPtr> shippedCommandGroups();
    // Merges the user's groups into the shipped ones (see the .cpp).
    static std::vector<OrvoPlaybackCommandGroupPtr> mergedCommandGroups(
        const std::vector<OrvoPlaybackCommandGroupPtr>& base, const std::vector<OrvoPlaybackCommandGroupPtr>& saved);
    static std::vector<OrvoPlaybackCommandGroupPtr> commandGroupsWithPlistArray(const PlistValue::Array& array);

    static std::shared_ptr<OrvoLearningPlaybackController> create(Environment environment);
    // The process's instance over the standard defaults, the ALSA sequencer,
    // the main queue and the responder chain; made on the first call.
    static std::shared_ptr<OrvoLearningPlaybackController> sharedInstance();

    ~OrvoLearningPlaybackController() override;

    // Key presses: fires the learned command of the stroke; true when one
    // was found (whether or not a responder took the action).
    bool handleEvent(const QKeyEvent& event);
    bool handleKeyboardMessage(const std::optional<VKeyboardMessage>& message);
    bool canHandleKeyboardMessage(const std::optional<VKeyboardMessage>& message) const;
    // MIDI: fires the command of each message in order.
    void handleMIDIMessages(const std::vector<VMIDIMessage>& messages);

    // Sends `action` along the key window's responder chain when something
    // there other than the application delegate takes it; otherwise (the
    // command editor or another utility window in front) along the chain of
    // the window most recently key whose chain takes it and that is still
    // shown; otherwise to the application delegate. The controller is the
    // sender. Windows are remembered (as guarded pointers) when they become
    // key.
    void sendToFrontSongWindow(const std::string& action);

    // The keyboard message of the first command with this action (nothing
    // when that command has none, even if a later one has).
    std::optional<VKeyboardMessage> keyboardMessageForAction(const std::string& action) const;
    // The command a message stands for: MIDI messages match ignoring their
    // value; key strokes exactly; the earliest group and command win.
    OrvoPlaybackCommandPtr commandForMIDIMessage(const VMIDIMessage& message) const;
    OrvoPlaybackCommandPtr commandForKeyboardMessage(const VKeyboardMessage& message) const;

    // A copy of the list sharing the live groups and commands.
    std::vector<OrvoPlaybackCommandGroupPtr> commandGroups() const { return groups_; }
    // Stores the list under "OrvoPlaybackCommands" and writes the defaults.
    void saveCommandsToUserDefaults();
    // Replaces the list by the shipped one and stores it.
    void resetCommandsToDefaults();

    // The MIDI listener, null when MIDI input is unavailable.
    const std::shared_ptr<VMIDIMessageListener>& midiListener() const { return listener_; }
    bool isMIDIAvailable() const { return listener_ != nullptr; }

private:
    struct Token {};

public:
    OrvoLearningPlaybackController(Token, Environment environment);

private:
    void dispatch(const OrvoPlaybackCommand& command);

    Environment environment_;
    std::vector<OrvoPlaybackCommandGroupPtr> groups_;
    std::shared_ptr<VMIDIMessageListener> listener_;
    NotificationToken midiListenerObserver_;
    // Windows that were key, most recent first.
    std::vector<QPointer<QWidget>> keyWindows_;
    NotificationToken keyWindowObserver_;
};

} // namespace orvo
