/*
 * Turns stored property lists into live command groups and routes key strokes and MIDI messages
 * from them to the responder chain. create() parses the shipped resource, overlays the saved list
 * and installs two observers, one tracking key windows and one receiving MIDI batches. Both kinds
 * of input then take the same path: a linear search of groups_ for a matching binding, dispatch(),
 * and by default sendToFrontSongWindow(), which picks its target with the window order the first
 * observer keeps. Saving serializes the same groups_ back. registerDefaults() comes before
 * create() when the shared instance is built, because create() reads that key.
 */
#include "app/commands/PlaybackCommands.h"

#include "commands/CommandTable.h"

#include "model/VPitch.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Resources.h"
#include "platform/midi/MIDIMessageListener.h"
#include "platform/midi/RtMidiInput.h"
#include "platform/ui/responder/Window.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>

namespace orvo {

// The set is built on the first call and then shared by reference. Initialization of a
// function-local static is thread-safe, which matters because sharedInstance() may be called from
// any thread.
const std::set<std::string>& playbackCommandActions() {
    // The learnable rows of the command table: the transport, loop, speed,
    // pitch, navigation, marker and beat-grid commands of the document.
    static const std::set<std::string> actions = [] {
        std::set<std::string> learnable;
        for (const CommandRow& row : commandTable())
            if (row.learnable) learnable.emplace(row.action);
        return learnable;
    }();
    return actions;
}

std::string condensedDescription(const VMIDIMessage& message) {
    // The message formats itself and calls back for a note's name, so the naming of pitches stays
    // with VPitch.
    return message.condensedDescription([](uint8_t note) { return VPitch::pitchWithMIDINote(note)->description(); });
}

// ---- commands and groups ----

std::shared_ptr<OrvoPlaybackCommand> OrvoPlaybackCommand::initWithPlistRepresentation(const PlistValue& plist) {
    const PlistValue* selector = plist.find("selector");
    // A missing or non-string selector becomes an empty name, so it meets the same table check as
    // a misspelt one.
    const std::string action = selector && selector->string() ? *selector->string() : std::string();
    if (!playbackCommandActions().count(action)) {
        ORVO_LOG_ERROR("Ignoring a learned command with an unknown action: \"" + action + "\"");
        return nullptr;
    }
    const PlistValue* name = plist.find("name");
    auto command = std::make_shared<OrvoPlaybackCommand>(action, name && name->string() ? *name->string() : "");
    // The two bindings are read independently, so a command may have either, both or neither.
    command->keyboardMessage_ = VKeyboardMessage::initWithPlistRepresentation(plist.find("keyboardMessage"));
    command->midiMessage_ = VMIDIMessage::initWithPlistRepresentation(plist.find("midiMessage"));
    return command;
}

PlistValue OrvoPlaybackCommand::plistRepresentation() const {
    PlistValue::Dictionary d{{"name", commandDescription_}, {"selector", action_}};
    // An unset binding leaves its key out of the dictionary instead of storing a placeholder.
    if (keyboardMessage_) d["keyboardMessage"] = keyboardMessage_->plistRepresentation();
    if (midiMessage_) d["midiMessage"] = midiMessage_->plistRepresentation();
    return d;
}

std::shared_ptr<OrvoPlaybackCommandGroup> OrvoPlaybackCommandGroup::initWithPlistRepresentation(
    const PlistValue& plist) {
    // Rejected commands are skipped one by one, so a bad entry costs only itself. The group is
    // returned even when no command is left in it.
    std::vector<OrvoPlaybackCommandPtr> commands;
    if (const PlistValue* list = plist.find("commands"); list && list->array())
        for (const auto& c : *list->array())
            if (auto command = OrvoPlaybackCommand::initWithPlistRepresentation(c)) commands.push_back(command);
    // The name is more than a label: mergedCommandGroups() pairs saved and shipped groups by it.
    const PlistValue* name = plist.find("name");
    return std::make_shared<OrvoPlaybackCommandGroup>(name && name->string() ? *name->string() : "",
                                                      std::move(commands));
}

PlistValue OrvoPlaybackCommandGroup::plistRepresentation() const {
    PlistValue::Array commands;
    for (const auto& c : commands_) commands.push_back(c->plistRepresentation());
    return PlistValue::Dictionary{{"name", groupDescription_}, {"commands", std::move(commands)}};
}

namespace {

// Reads the whole resource into memory and parses it. A missing, empty or unparsable file, or one
// whose root is not an array, is logged and gives nullopt, so callers need only test the optional.
std::optional<PlistValue::Array> readShippedList() {
    const auto path = Resources::pathForResource("OrvoPlaybackCommands", "plist");
    std::ifstream in(path ? *path : std::filesystem::path(), std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Error error;
    std::optional<PlistValue> plist;
    // Empty input is not parsed, and the log message below uses the same test to tell a missing
    // resource from a parse error.
    if (!bytes.empty()) plist = readPropertyList(bytes, &error);
    if (!plist || !plist->array()) {
        ORVO_LOG_ERROR("The shipped playback commands could not be read: " +
                       (bytes.empty() ? std::string("no OrvoPlaybackCommands resource") : error.description()));
        return std::nullopt;
    }
    return *plist->array();
}

PlistValue::Array plistArrayOfGroups(const std::vector<OrvoPlaybackCommandGroupPtr>& groups) {
    PlistValue::Array array;
    for (const auto& g : groups) array.push_back(g->plistRepresentation());
    return array;
}

} // namespace

// ---- the controller ----

void OrvoLearningPlaybackController::registerDefaults(UserDefaults& defaults) {
    // When the shipped list cannot be read nothing is registered, and the defaults stay as they
    // were.
    if (auto shipped = readShippedList()) defaults.registerDefaults({{kOrvoPlaybackCommandsDefaultsKey, *shipped}});
}

std::vector<OrvoPlaybackCommandGroupPtr> OrvoLearningPlaybackController::commandGroupsWithPlistArray(
    const PlistValue::Array& array) {
    std::vector<OrvoPlaybackCommandGroupPtr> groups;
    // Order is kept because the lookups return the first match, so position decides between
    // commands with equal bindings.
    for (const auto& element : array) groups.push_back(OrvoPlaybackCommandGroup::initWithPlistRepresentation(element));
    return groups;
}

std::vector<OrvoPlaybackCommandGroupPtr> OrvoLearningPlaybackController::shippedCommandGroups() {
    // The resource is parsed anew on each call, so the caller gets fresh group and command objects
    // shared with nobody else.
    auto shipped = readShippedList();
    return shipped ? commandGroupsWithPlistArray(*shipped) : std::vector<OrvoPlaybackCommandGroupPtr>{};
}

// Shipped groups in shipped order; a saved group replaces, command by command
// (matched by action), the commands of the first shipped group of its name
// and appends the commands that group lacks; a saved group no shipped group
// matches is appended at the end.
std::vector<OrvoPlaybackCommandGroupPtr> OrvoLearningPlaybackController::mergedCommandGroups(
    const std::vector<OrvoPlaybackCommandGroupPtr>& base, const std::vector<OrvoPlaybackCommandGroupPtr>& saved) {
    // This copies the pointers, not the groups, so setCommands() below changes the groups passed
    // in as base. create() passes newly parsed ones for which that does not matter.
    std::vector<OrvoPlaybackCommandGroupPtr> result = base;
    for (const auto& d : saved) {
        // The search covers result, not base, so a second saved group with the name of one already
        // appended is folded into it instead of being listed twice.
        auto b = std::find_if(result.begin(), result.end(),
                              [&](const auto& g) { return g->isEqualToPlaybackCommandGroup(*d); });
        if (b == result.end()) {
            result.push_back(d);
            continue;
        }
        auto commands = (*b)->commands();
        for (const auto& c : d->commands()) {
            // For example, shipped play, stop, loop with saved stop, mark gives play, saved stop,
            // loop, mark. The saved command replaces the shipped one whole, name and both
            // bindings, so a binding it lacks is not filled in from the shipped command. If a
            // saved group repeats an action, the later entry wins.
            auto same = std::find_if(commands.begin(), commands.end(),
                                     [&](const auto& x) { return x->actionString() == c->actionString(); });
            if (same != commands.end()) *same = c;
            else commands.push_back(c);
        }
        (*b)->setCommands(std::move(commands));
    }
    return result;
}

// Setup is left to create() because the observers need a weak pointer to the controller, and none
// can be had until a shared_ptr owns it.
OrvoLearningPlaybackController::OrvoLearningPlaybackController(Token, Environment environment)
    : environment_(std::move(environment)) {}

std::shared_ptr<OrvoLearningPlaybackController> OrvoLearningPlaybackController::create(Environment environment) {
    auto controller = std::make_shared<OrvoLearningPlaybackController>(Token{}, std::move(environment));
    auto& env = controller->environment_;
    // Both fallbacks must be set before the MIDI setup below dereferences them. The controller
    // does not own either object, so a supplied centre or queue has to outlive it.
    if (!env.center) env.center = &NotificationCenter::defaultCenter();
    if (!env.mainQueue) env.mainQueue = &mainQueue();

    // 1. The shipped list overlaid with the saved one.
    std::vector<OrvoPlaybackCommandGroupPtr> saved;
    if (env.defaults)
        if (auto array = env.defaults->arrayForKey(kOrvoPlaybackCommandsDefaultsKey))
            saved = commandGroupsWithPlistArray(*array);
    controller->groups_ = mergedCommandGroups(shippedCommandGroups(), saved);

    // The windows in the order they were key: a command goes to the song
    // window in front even while a utility window is key. Windows post
    // their key changes on the default centre.
    std::weak_ptr<OrvoLearningPlaybackController> weakSelf = controller;
    // The callback holds only a weak pointer. A strong one would let the registration keep the
    // controller alive.
    controller->keyWindowObserver_ = NotificationCenter::defaultCenter().addObserver(
        ui::kWindowDidBecomeKeyNotification, nullptr, [weakSelf](const Notification&) {
            auto self = weakSelf.lock();
            QWidget* window = ui::Application::keyWindow();
            if (!self || !window) return;
            auto& order = self->keyWindows_;
            // The window is removed before it goes to the front, so it is listed once: with B, A
            // remembered, A becoming key gives A, B. Pointers to destroyed windows have turned
            // null and are dropped in the same pass.
            order.erase(std::remove_if(order.begin(), order.end(),
                                       [window](const QPointer<QWidget>& w) { return !w || w.data() == window; }),
                        order.end());
            order.insert(order.begin(), QPointer<QWidget>(window));
        });

    // 2. and 3. MIDI input, dispatched on the main queue.
    if (env.midiServices) {
        // The services are moved out of the environment, so env.midiServices is null from here on.
        // If no listener results, the controller is still returned and key strokes work.
        controller->listener_ = VMIDIMessageListener::create(std::move(env.midiServices), *env.mainQueue, *env.center);
        if (controller->listener_) {
            std::weak_ptr<OrvoLearningPlaybackController> weak = controller;
            // Observing this listener alone keeps batches posted by other listeners from firing
            // commands here.
            controller->midiListenerObserver_ = env.center->addObserver(
                VMIDIMessagesReceivedNotification, controller->listener_,
                [weak](const Notification& n) {
                    // The block is handed to the main queue, so the controller may be gone by the
                    // time it runs; the lock then fails and the batch is dropped.
                    auto self = weak.lock();
                    const auto* messages = n.userInfoValue<std::vector<VMIDIMessage>>(kVMIDIMessagesKey);
                    if (self && messages) self->handleMIDIMessages(*messages);
                },
                env.mainQueue);
        }
    }
    return controller;
}

std::shared_ptr<OrvoLearningPlaybackController> OrvoLearningPlaybackController::sharedInstance() {
    static std::once_flag once;
    static std::shared_ptr<OrvoLearningPlaybackController> instance;
    // Concurrent first callers wait here until the instance is complete, so none of them sees a
    // half-built controller.
    std::call_once(once, [] {
        auto defaults = UserDefaults::standardUserDefaults();
        registerDefaults(*defaults);
        Environment env;
        env.defaults = defaults;
        env.midiServices = std::make_unique<RtMidiInputServices>();
        instance = create(std::move(env));
    });
    return instance;
}

// Defined here because the header only forward-declares MIDIInputServices, and destroying the
// unique_ptr in the environment needs the complete type.
OrvoLearningPlaybackController::~OrvoLearningPlaybackController() = default;

void OrvoLearningPlaybackController::dispatch(const OrvoPlaybackCommand& command) {
    // Commands are only made with registered actions; checked again here so
    // nothing else can ever be sent.
    if (!playbackCommandActions().count(command.actionString())) return;
    // A dispatcher given in the environment replaces the responder chain entirely.
    if (environment_.dispatch) environment_.dispatch(command.actionString(), *this);
    else sendToFrontSongWindow(command.actionString());
}

void OrvoLearningPlaybackController::sendToFrontSongWindow(const std::string& action) {
    ui::Responder* const delegate = ui::Application::delegate();
    const auto takesAction = [&](ui::Responder* start) {
        ui::Responder* target = start ? start->targetForAction(action) : nullptr;
        // The delegate does not count as a taker. If it did, a utility window whose chain ends
        // there would claim the action before any song window was tried.
        return target && target != delegate;
    };
    if (ui::Responder* start = ui::Application::firstResponderOfKeyWindow(); takesAction(start)) {
        start->tryToPerform(action, this);
        return;
    }
    // The loop runs over a copy because the calls in it could make another window key and so
    // change keyWindows_. The guarded pointers in the copy still turn null if a window is
    // destroyed.
    for (const QPointer<QWidget>& widget : std::vector<QPointer<QWidget>>(keyWindows_)) {
        // A destroyed window and a widget that is not a ui::Window both give null here and are
        // passed over.
        auto* window = dynamic_cast<ui::Window*>(widget.data());
        if (!window || !window->isVisible()) continue;
        // A window without a first responder starts the chain itself.
        ui::Responder* start = window->firstResponder() ? window->firstResponder() : window;
        if (!takesAction(start)) continue;
        start->tryToPerform(action, this);
        return;
    }
    ui::Application::sendAction(action, nullptr, this);
}

bool OrvoLearningPlaybackController::handleEvent(const QKeyEvent& event) {
    // A press that is not a stroke converts to nullopt, which handleKeyboardMessage() reports as
    // not handled.
    return handleKeyboardMessage(VKeyboardMessage::keyboardMessageWithQKeyEvent(event));
}

bool OrvoLearningPlaybackController::handleKeyboardMessage(const std::optional<VKeyboardMessage>& message) {
    if (!message) return false;
    // The local shared_ptr keeps the command, and the action string passed on by reference, alive
    // even if the action replaces groups_.
    auto command = commandForKeyboardMessage(*message);
    if (!command) return false;
    dispatch(*command);
    return true;
}

bool OrvoLearningPlaybackController::canHandleKeyboardMessage(const std::optional<VKeyboardMessage>& message) const {
    // This is the lookup handleKeyboardMessage() uses, without the dispatch, so both give the same
    // answer for the same list.
    return message && commandForKeyboardMessage(*message) != nullptr;
}

void OrvoLearningPlaybackController::handleMIDIMessages(const std::vector<VMIDIMessage>& messages) {
    // Nothing is merged: three messages from one control that differ only in value fire its
    // command three times. Each lookup happens just before its dispatch, so a binding changed by
    // one action applies to the next message.
    for (const auto& m : messages)
        if (auto command = commandForMIDIMessage(m)) dispatch(*command);
}

std::optional<VKeyboardMessage> OrvoLearningPlaybackController::keyboardMessageForAction(
    const std::string& action) const {
    for (const auto& g : groups_)
        for (const auto& c : g->commands())
            if (c->actionString() == action) return c->keyboardMessage();
    return std::nullopt;
}

OrvoPlaybackCommandPtr OrvoLearningPlaybackController::commandForMIDIMessage(const VMIDIMessage& message) const {
    for (const auto& g : groups_)
        for (const auto& c : g->commands())
            if (c->midiMessage() && c->midiMessage()->isEqualIgnoringValue(message)) return c;
    return nullptr;
}

OrvoPlaybackCommandPtr OrvoLearningPlaybackController::commandForKeyboardMessage(
    const VKeyboardMessage& message) const {
    for (const auto& g : groups_)
        for (const auto& c : g->commands())
            if (c->keyboardMessage() && *c->keyboardMessage() == message) return c;
    return nullptr;
}

void OrvoLearningPlaybackController::saveCommandsToUserDefaults() {
    if (!environment_.defaults) return;
    // The whole list is stored, not just the changes. At the next create() these commands
    // therefore override their shipped counterparts, while commands newly added to the shipped
    // list still appear through the merge.
    environment_.defaults->setObject(plistArrayOfGroups(groups_), kOrvoPlaybackCommandsDefaultsKey);
    if (!environment_.defaults->synchronize()) ORVO_LOG_ERROR("Playback command defaults were not saved successfully.");
}

void OrvoLearningPlaybackController::resetCommandsToDefaults() {
    // The list now holds new objects. Groups or commands obtained earlier through commandGroups()
    // are detached, and bindings set on them no longer reach the lookups or the saved list, so
    // holders must fetch the groups again.
    groups_ = shippedCommandGroups();
    if (environment_.defaults)
        environment_.defaults->setObject(plistArrayOfGroups(groups_), kOrvoPlaybackCommandsDefaultsKey);
}

} // namespace orvo
