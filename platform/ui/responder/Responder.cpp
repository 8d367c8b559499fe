/*
 * Passes key, scroll and magnify events from responder to responder and finds who performs a named
 * action. Events follow nextResponder() one link at a time, while actions search a list built by
 * responderChain(), which also adds the application delegate. Application supplies the starting
 * point from the key window and holds the process-wide state in function-level statics. Menu items
 * and other senders come in through sendAction or tryToPerform, and targetForAction takes the same
 * route without performing anything.
 */
#include "platform/ui/responder/Responder.h"

#include "platform/ui/responder/Window.h"

#include "platform/foundation/NotificationCenter.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include <algorithm>

namespace orvo::ui {

Responder::~Responder() = default;

void WeakResponder::reset(Responder* responder) {
    responder_ = responder;
    // The responder holds the only lasting shared_ptr to the token and this side a weak one, so
    // get() turns null when the responder's members are destroyed. Until then, also while a
    // derived destructor runs, it still returns the pointer.
    lifetime_.reset();
    if (!responder) return;
    if (!responder->lifetime_) responder->lifetime_ = std::make_shared<const bool>(true);
    lifetime_ = responder->lifetime_;
}

Responder* Responder::nextResponder() const {
    // An explicit link wins over the widget tree. It is neither owned nor tracked, so it must be
    // replaced or cleared before the responder it names is destroyed.
    if (next_) return next_;
    if (auto* w = dynamic_cast<const QWidget*>(this)) {
        for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
            if (auto* r = dynamic_cast<Responder*>(p)) return r;
    }
    return nullptr;
}

// This and the handlers below recurse along nextResponder(). An override that does not want the
// event calls the base version to pass it on. The delegate is not asked unless it is linked in as
// a next responder.
bool Responder::keyDown(const KeyEvent& e) {
    Responder* n = nextResponder();
    return n ? n->keyDown(e) : false;
}
bool Responder::flagsChanged(const KeyEvent& e) {
    Responder* n = nextResponder();
    return n ? n->flagsChanged(e) : false;
}
bool Responder::keyUp(const KeyEvent& e) {
    Responder* n = nextResponder();
    return n ? n->keyUp(e) : false;
}
bool Responder::scrollWheel(const ScrollWheelEvent& e) {
    Responder* n = nextResponder();
    return n ? n->scrollWheel(e) : false;
}
bool Responder::magnify(const MagnifyEvent& e) {
    Responder* n = nextResponder();
    return n ? n->magnify(e) : false;
}

// Registering an action again replaces both its handler and its validator.
void Responder::addActionHandler(const Action& action, Handler handler, Validator validator) {
    actions_[action] = Entry{std::move(handler), std::move(validator)};
}
void Responder::removeActionHandler(const Action& action) { actions_.erase(action); }

bool Responder::respondsToAction(const Action& action) const { return actions_.count(action) != 0; }

bool Responder::performAction(const Action& action, ActionSender* sender) {
    auto it = actions_.find(action);
    if (it == actions_.end()) return false;
    Handler h = it->second.handler; // the handler may remove its own action
    if (h) h(sender);
    // True even with an empty handler: a registered action counts as performed and stops the
    // search.
    return true;
}


std::vector<Responder*> Responder::responderChain() {
    std::vector<Responder*> chain;
    // The find ends a loop in the links: if A leads to B and B back to A, the chain is A, B. A
    // delegate already linked in is likewise not added twice.
    for (Responder* r = this; r && std::find(chain.begin(), chain.end(), r) == chain.end(); r = r->nextResponder())
        chain.push_back(r);
    if (Responder* d = Application::delegate(); d && std::find(chain.begin(), chain.end(), d) == chain.end())
        chain.push_back(d);
    return chain;
}

Responder* Responder::targetForAction(const Action& action) {
    for (Responder* r : responderChain())
        if (r->respondsToAction(action)) return r;
    return nullptr;
}

bool Responder::tryToPerform(const Action& action, ActionSender* sender) {
    // An override of performAction may still decline with false, and the search then goes on to
    // the next responder.
    for (Responder* r : responderChain())
        if (r->respondsToAction(action) && r->performAction(action, sender)) return true;
    return false;
}

Action Responder::actionForKeyEvent(const KeyEvent& e) {
    switch (e.keyCode) {
    case kKeyCodeEscape: return "cancelOperation:";
    case kKeyCodeDelete: return "deleteBackward:";
    case kKeyCodeForwardDelete: return "deleteForward:";
    case kKeyCodeReturn: return "insertNewline:";
    // Other keys give an empty action, which sendAction refuses.
    default: return {};
    }
}

namespace {
Responder*& delegateSlot() {
    static Responder* d = nullptr;
    return d;
}
QPointer<QWidget>& keyWindowSlot() {
    static QPointer<QWidget> w;
    return w;
}
bool& keyWindowPinned() {
    static bool pinned = false;
    return pinned;
}
Application::KeyEventHook& hookSlot() {
    static Application::KeyEventHook h;
    return h;
}
} // namespace

Responder* Application::delegate() { return delegateSlot(); }
void Application::setDelegate(Responder* d) { delegateSlot() = d; }

QWidget* Application::keyWindow() {
    // The pin is a separate flag, so a pinned window that has been destroyed yields null and does
    // not fall back to Qt's active window.
    if (keyWindowPinned()) return keyWindowSlot().data();
    return QApplication::activeWindow();
}
void Application::setKeyWindowOverride(QWidget* w) {
    keyWindowSlot() = w;
    keyWindowPinned() = w != nullptr;
    keyWindowMayHaveChanged();
}

void Application::keyWindowMayHaveChanged() {
    static QPointer<QWidget> last;
    QWidget* now = keyWindow();
    if (now == last.data()) return;
    QPointer<QWidget> old = last;
    // Recorded before posting, so an observer that causes another call here compares against the
    // new window and does not announce the same change twice.
    last = now;
    auto& centre = NotificationCenter::defaultCenter();
    if (auto* win = dynamic_cast<Window*>(old.data())) centre.post(kWindowDidResignKeyNotification, identityOf(win));
    // An observer of the resign notification may have moved the key window on. The nested call has
    // then posted for the later window, and this one stays silent.
    if (auto* win = dynamic_cast<Window*>(now); win && last.data() == now)
        centre.post(kWindowDidBecomeKeyNotification, identityOf(win));
}

void Application::setKeyEventHook(KeyEventHook hook) { hookSlot() = std::move(hook); }
const Application::KeyEventHook& Application::keyEventHook() { return hookSlot(); }

Responder* Application::firstResponderOfKeyWindow() {
    QWidget* w = keyWindow();
    if (!w) return nullptr;
    if (auto* win = dynamic_cast<Window*>(w)) return win->firstResponder() ? win->firstResponder() : win;
    return dynamic_cast<Responder*>(w);
}

Responder* Application::targetForAction(const Action& action, Responder* from) {
    Responder* start = firstResponderOfKeyWindow();
    // `from` is a fallback only: it is used when there is no key window or the key window is not a
    // responder.
    if (!start) start = from;
    if (!start) {
        Responder* d = delegate();
        return d && d->respondsToAction(action) ? d : nullptr;
    }
    return start->targetForAction(action);
}

bool Application::sendAction(const Action& action, Responder* target, ActionSender* sender, Responder* from) {
    if (action.empty()) return false;
    // With an explicit target the chain is not tried, even when the target does not respond.
    if (target) return target->respondsToAction(action) && target->performAction(action, sender);
    Responder* start = firstResponderOfKeyWindow();
    if (!start) start = from;
    // With no starting point at all, the delegate is the one responder left to ask.
    if (!start) {
        Responder* d = delegate();
        return d && d->respondsToAction(action) && d->performAction(action, sender);
    }
    return start->tryToPerform(action, sender);
}

} // namespace orvo::ui
