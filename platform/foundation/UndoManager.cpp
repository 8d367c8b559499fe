/*
 * Records reversing actions in groups and runs a group backwards to undo or redo it. Registered
 * actions collect in one open group, which goes onto the undo or redo stack when its outermost
 * level closes. While a group is being undone, a group for the redo side is open, so whatever the
 * actions register becomes the redo step, and the other way round. A group may be opened by hand,
 * or automatically by the first registration of an event; the event loop then closes it later.
 * Handlers are told after the stacks have changed.
 */
#include "platform/foundation/UndoManager.h"

#include "platform/foundation/Precondition.h"

#include <algorithm>

namespace orvo {

UndoManager::UndoManager(Executor* eventLoop) : eventLoop_(eventLoop) {}

UndoManager::~UndoManager() = default; // queued closes see alive_ expire

// Works on a copy, so a handler removed during the round still gets this change and one added
// meanwhile waits for the next.
void UndoManager::notify(UndoChange change) {
    auto handlers = handlers_; // a handler may add or remove handlers
    for (auto& [id, handler] : handlers) {
        (void)id;
        handler(change);
    }
}

int UndoManager::addChangeHandler(ChangeHandler handler) {
    handlers_.emplace_back(nextHandlerId_, std::move(handler));
    return nextHandlerId_++;
}

void UndoManager::removeChangeHandler(int id) {
    handlers_.erase(std::remove_if(handlers_.begin(), handlers_.end(), [id](auto& h) { return h.first == id; }),
                    handlers_.end());
}

void UndoManager::openTopLevel(Side side, bool automatic) {
    open_ = Group{};
    openSide_ = side;
    level_ = 1;
    automaticGroupOpen_ = automatic;
    automaticClosePending_ = false;
    if (automatic) scheduleAutomaticClose();
}

// Each call raises the serial, which makes closes queued earlier do nothing. Without an event loop
// nothing is queued, and the group stays open until endGroupingForEvent or another call closes it.
void UndoManager::scheduleAutomaticClose() {
    const auto serial = ++automaticSerial_;
    if (!eventLoop_) return;
    std::weak_ptr<int> alive = alive_;
    eventLoop_->async([this, alive, serial] {
        // Only the group this turn was scheduled for: a group opened after an
        // explicit endGroupingForEvent belongs to a later event.
        if (alive.lock() && automaticSerial_ == serial) endGroupingForEvent();
    });
}

// Drops the oldest groups first; a limit of 0 means no limit.
void UndoManager::trim(std::deque<Group>& stack) {
    while (levels_ > 0 && stack.size() > levels_) stack.pop_front();
}

// Resets the open state before storing the group. An empty group is dropped together with its
// name, so it never becomes an undo step that does nothing.
void UndoManager::closeTopLevel() {
    Group group = std::move(open_);
    open_ = Group{};
    level_ = 0;
    automaticGroupOpen_ = false;
    automaticClosePending_ = false;
    if (group.actions.empty()) return;
    auto& stack = openSide_ == Side::Undo ? undoStack_ : redoStack_;
    stack.push_back(std::move(group));
    trim(stack);
}

void UndoManager::registerUndo(ObjectIdentity target, std::function<void()> action) {
    ORVO_PRECONDITION(action != nullptr);
    // Leaves before the redo stack is cleared, so unrecorded changes keep the redo steps.
    if (disableCount_ > 0) return;
    if (level_ == 0) {
        ORVO_PRECONDITION(groupsByEvent_); // without automatic groups a group must be open
        openTopLevel(state_ == State::Undoing ? Side::Redo : Side::Undo, true);
    }
    // A new edit makes the redo steps stale. During undo or redo they must stay, since the
    // remaining ones are still valid.
    if (state_ == State::Idle) redoStack_.clear();
    open_.actions.push_back(Action{target, std::move(action)});
}

// With no group open, the name goes to the latest undo step, so it can still be set after the
// group has closed.
void UndoManager::setActionName(std::string name) {
    if (level_ > 0)
        open_.name = std::move(name);
    else if (!undoStack_.empty())
        undoStack_.back().name = std::move(name);
}

std::string UndoManager::undoActionName() const {
    if (level_ > 0 && openSide_ == Side::Undo && !open_.actions.empty()) return open_.name;
    return undoStack_.empty() ? std::string() : undoStack_.back().name;
}

std::string UndoManager::redoActionName() const {
    return redoStack_.empty() ? std::string() : redoStack_.back().name;
}

void UndoManager::beginUndoGrouping() {
    if (level_ == 0)
        openTopLevel(state_ == State::Undoing ? Side::Redo : Side::Undo, false);
    else
        ++level_;
}

void UndoManager::endUndoGrouping() {
    ORVO_PRECONDITION(level_ > 0);
    const bool userGroup = state_ == State::Idle;
    if (level_ == 1) {
        // Read before closeTopLevel, which empties the open group. A nested close or an empty
        // group reports ClosedGroup but not Done.
        const bool done = !open_.actions.empty() && openSide_ == Side::Undo && state_ == State::Idle;
        closeTopLevel();
        if (userGroup) notify(UndoChange::ClosedGroup);
        if (done) notify(UndoChange::Done);
        return;
    }
    --level_;
    if (level_ == 1 && automaticGroupOpen_ && automaticClosePending_) {
        // The event that opened the automatic group has ended already.
        automaticClosePending_ = false;
        scheduleAutomaticClose();
    }
    if (userGroup) notify(UndoChange::ClosedGroup);
}

// If nested groups are still open, the close is only marked as pending. Say the level is 2 when
// the event ends: the endUndoGrouping that brings it back to 1 then schedules a new close.
void UndoManager::endGroupingForEvent() {
    if (!automaticGroupOpen_) return;
    if (level_ == 1)
        endUndoGrouping();
    else
        automaticClosePending_ = true;
}

void UndoManager::disableUndoRegistration() { ++disableCount_; }

void UndoManager::enableUndoRegistration() {
    ORVO_PRECONDITION(disableCount_ > 0);
    --disableCount_;
}

bool UndoManager::canUndo() const {
    if (!undoStack_.empty()) return true;
    // An open group counts at level 1 because perform closes it first; at a deeper level undo
    // would fail its precondition.
    return level_ == 1 && openSide_ == Side::Undo && state_ == State::Idle && !open_.actions.empty();
}

bool UndoManager::canRedo() const { return !redoStack_.empty(); }

void UndoManager::undo() { perform(State::Undoing); }
void UndoManager::redo() { perform(State::Redoing); }

void UndoManager::perform(State state) {
    ORVO_PRECONDITION(state_ == State::Idle);
    // Closes the current group so that the latest edits are the first to be undone.
    if (level_ == 1) endUndoGrouping();
    ORVO_PRECONDITION(level_ == 0); // undo or redo inside nested groups
    auto& from = state == State::Undoing ? undoStack_ : redoStack_;
    if (from.empty()) return;
    // Taken off the stack before running, so an action that clears the stacks cannot destroy the
    // group in use.
    Group group = std::move(from.back());
    from.pop_back();

    state_ = state;
    openTopLevel(state == State::Undoing ? Side::Redo : Side::Undo, false);
    // Whatever the actions do (even throw), close the reverse group and
    // become idle again.
    auto finish = [this, &group] {
        if (open_.name.empty()) open_.name = group.name;
        // Forces the outermost level even if an action left nested groups open. closeTopLevel is
        // called directly, so no ClosedGroup is sent for the reverse group.
        level_ = 1;
        closeTopLevel();
        state_ = State::Idle;
    };
    try {
        // Newest first: actions a, b run as b, a. If each registers its reverse, those are stored
        // as b', a' and a redo runs a', b'.
        for (auto it = group.actions.rbegin(); it != group.actions.rend(); ++it) it->run();
    } catch (...) {
        finish();
        throw;
    }
    finish();
    notify(state == State::Undoing ? UndoChange::Undone : UndoChange::Redone);
}

// An open group stays open but empty, so its endUndoGrouping is still due. Registration is enabled
// again whatever the count was, so earlier disable calls must not be balanced afterwards.
void UndoManager::removeAllActions() {
    undoStack_.clear();
    redoStack_.clear();
    open_.actions.clear();
    disableCount_ = 0;
}

void UndoManager::removeAllActionsWithTarget(ObjectIdentity target) {
    auto strip = [target](Group& g) {
        g.actions.erase(std::remove_if(g.actions.begin(), g.actions.end(),
                                       [target](const Action& a) { return a.target == target; }),
                        g.actions.end());
    };
    for (auto* stack : {&undoStack_, &redoStack_}) {
        for (auto& g : *stack) strip(g);
        // Groups left empty are removed, or canUndo and canRedo would report steps that do
        // nothing.
        stack->erase(std::remove_if(stack->begin(), stack->end(), [](const Group& g) { return g.actions.empty(); }),
                     stack->end());
    }
    strip(open_);
}

// Takes effect at once on each stack separately: with 5 undo groups, a limit of 3 drops the 2
// oldest.
void UndoManager::setLevelsOfUndo(std::size_t levels) {
    levels_ = levels;
    trim(undoStack_);
    trim(redoStack_);
}

} // namespace orvo
