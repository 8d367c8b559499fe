// The responder chain: objects that take key events and perform named
// actions ("delete:", "selectAll:", ...).
//
// A responder's next responder is the one set with setNextResponder, or, for
// a responder that is a QWidget, the nearest ancestor widget that is a
// responder (a Window is one; a view controller inserts itself after its
// view). After the window comes its window controller, then the controller's
// document; the application delegate closes every chain.
//
// Actions are registered per object with addActionHandler (handler and optional
// validator) or by overriding respondsToAction / performAction /
// validateMenuItem. Main thread only.
#pragma once

#include "platform/foundation/AnyValue.h"
#include "platform/ui/responder/Events.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace orvo::ui {

using Action = std::string;
class MenuItem;
class Responder;

// Whatever sent an action: a control, a menu item, the key bindings.
class ActionSender {
public:
    virtual ~ActionSender() = default;
    virtual long tag() const { return 0; }
    virtual AnyValue representedObject() const { return {}; }
};

class Responder {
public:
    using Handler = std::function<void(ActionSender* sender)>;
    // Called with the item being validated; may change its title, state, key
    // equivalent and modifiers; returns whether the item is enabled.
    using Validator = std::function<bool(MenuItem& item)>;

    Responder() = default;
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;
    virtual ~Responder();

    virtual Responder* nextResponder() const;
    void setNextResponder(Responder* next) { next_ = next; }

    virtual bool acceptsFirstResponder() const { return false; }
    virtual bool becomeFirstResponder() { return true; }
    virtual bool resignFirstResponder() { return true; }

    // Key events: the default hands them to the next responder; returns
    // whether someone handled it.
    virtual bool keyDown(const KeyEvent& event);
    virtual bool keyUp(const KeyEvent& event);
    // A modifier key went down or up, or the window's activation changed
    // (type FlagsChanged; modifierFlags = the modifiers now held, none while
    // the window is inactive).
    virtual bool flagsChanged(const KeyEvent& event);
    virtual bool scrollWheel(const ScrollWheelEvent& event);
    virtual bool magnify(const MagnifyEvent& event);

    // Actions.
    void addActionHandler(const Action& action, Handler handler, Validator validator = {});
    void removeActionHandler(const Action& action);
    virtual bool respondsToAction(const Action& action) const;
    // Performs an action this responder responds to; false when it doesn't.
    virtual bool performAction(const Action& action, ActionSender* sender);
    // Default: enabled, nothing changed (or the registered validator).
    virtual bool validateMenuItem(MenuItem& item);
    // Sends `action` along the chain from this responder; returns whether one
    // performed it.
    bool tryToPerform(const Action& action, ActionSender* sender);
    // The first responder on the chain from here (inclusive) that responds.
    Responder* targetForAction(const Action& action);

    // The chain from this responder (inclusive) through the application
    // delegate, without repeats.
    std::vector<Responder*> responderChain();

    // Key bindings used when no responder took a key-down: Escape →
    // "cancelOperation:", Backspace → "deleteBackward:", Delete →
    // "deleteForward:", Return → "insertNewline:".
    static Action actionForKeyEvent(const KeyEvent& event);

private:
    friend class WeakResponder;
    struct Entry {
        Handler handler;
        Validator validator;
    };
    std::map<Action, Entry> actions_;
    Responder* next_ = nullptr;
    // Made on first use by a WeakResponder; goes with the responder.
    mutable std::shared_ptr<const bool> lifetime_;
};

// A pointer to a responder that reads null once the responder is destroyed,
// for holders that may outlive it (menus, menu items, process-wide state).
// Main thread only.
class WeakResponder {
public:
    WeakResponder() = default;
    WeakResponder(Responder* responder) { reset(responder); }
    void reset(Responder* responder = nullptr);
    Responder* get() const { return lifetime_.expired() ? nullptr : responder_; }
    explicit operator bool() const { return get() != nullptr; }

private:
    Responder* responder_ = nullptr;
    std::weak_ptr<const bool> lifetime_;
};

// Process-wide pieces of the chain: the application delegate, the key window
// (Qt's active window unless pinned for tests) and a hook offered every key
// down before the responders (learned shortcuts).
class Application {
public:
    static Responder* delegate();
    static void setDelegate(Responder* delegate);

    static QWidget* keyWindow();
    // Pins the key window (tests); null returns to Qt's active window.
    static void setKeyWindowOverride(QWidget* window);
    // Compares the key window with the one last seen and, when it changed,
    // posts kWindowDidResignKeyNotification for the old Window and then
    // kWindowDidBecomeKeyNotification for the new one (default centre,
    // object = the Window). Called on pinning and on Qt activation changes.
    static void keyWindowMayHaveChanged();

    using KeyEventHook = std::function<bool(const KeyEvent&)>;
    static void setKeyEventHook(KeyEventHook hook);
    static const KeyEventHook& keyEventHook();

    // Sends `action` to `target`, or, when null, along the chain from the key
    // window's first responder (or from `from` when there is no key window).
    // Returns whether some responder performed it.
    static bool sendAction(const Action& action, Responder* target, ActionSender* sender, Responder* from = nullptr);
    // Where sendAction with a null target would go (null when nobody responds).
    static Responder* targetForAction(const Action& action, Responder* from = nullptr);
    // The key window's first responder (or the window itself), if any.
    static Responder* firstResponderOfKeyWindow();
};

} // namespace orvo::ui
