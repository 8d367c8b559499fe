// Undo manager: records how to reverse user edits as groups of closures.
//
// Registration: registerUndo(target, closure) adds the closure to the open
// group. With groupsByEvent (the default) the first registration outside any
// group opens one automatically; it closes when the current event ends: on
// the next turn of the event-loop executor given at construction (the main
// queue) or when the event loop calls endGroupingForEvent(), whichever comes
// first. beginUndoGrouping/endUndoGrouping nest; the outermost pair makes one
// undoable step (a drag from press to release spans many events). An
// automatic group still holding an explicit group when its event ends
// closes at the end of the first event after the explicit group closed.
//
// Undo takes the newest group, runs its closures newest first, and collects
// what they register as one group on the redo stack; redo does the reverse
// onto the undo stack. A new registration outside undo/redo clears the redo
// stack. Empty groups are dropped.
//
// Change handlers hear Done (an outermost non-empty group closed outside
// undo/redo), Undone, Redone and ClosedGroup (any user group closed, at
// any level) so a document can keep its change count.
//
// Threading: like the event loop it belongs to, one thread only (the main
// thread); the executor must run closures on that thread.
#pragma once

#include "platform/foundation/Executor.h"
#include "platform/foundation/Identity.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace orvo {

enum class UndoChange { Done, Undone, Redone, ClosedGroup };

class UndoManager {
public:
    using ChangeHandler = std::function<void(UndoChange)>;

    // `eventLoop` (may be null) is where the automatic group is closed on the
    // next turn; it must outlive the manager or stop running its closures.
    explicit UndoManager(Executor* eventLoop = nullptr);
    ~UndoManager();
    UndoManager(const UndoManager&) = delete;
    UndoManager& operator=(const UndoManager&) = delete;

    // Ignored while registration is disabled. `target` identifies the action
    // for removeAllActionsWithTarget.
    void registerUndo(ObjectIdentity target, std::function<void()> action);
    // Holds the target weakly: when it is gone, the action does nothing.
    template <class T>
    void registerUndo(const std::shared_ptr<T>& target, std::type_identity_t<std::function<void(T&)>> action) {
        std::weak_ptr<T> weak = target;
        registerUndo(identityOf(target), [weak, action = std::move(action)] {
            if (auto strong = weak.lock()) action(*strong);
        });
    }

    // Names the group being built, or else the newest undo group.
    void setActionName(std::string name);
    std::string undoActionName() const;
    std::string redoActionName() const;

    void beginUndoGrouping();
    void endUndoGrouping();
    int groupingLevel() const { return level_; }
    bool groupsByEvent() const { return groupsByEvent_; }
    void setGroupsByEvent(bool value) { groupsByEvent_ = value; }
    // Called by the event loop when an event has been handled.
    void endGroupingForEvent();

    // Counted: registration resumes after as many enables as disables.
    void disableUndoRegistration();
    void enableUndoRegistration();
    bool isUndoRegistrationEnabled() const { return disableCount_ == 0; }

    bool canUndo() const;
    bool canRedo() const;
    // Closes an open outermost group first; no-op when there is nothing to undo.
    void undo();
    void redo();
    bool isUndoing() const { return state_ == State::Undoing; }
    bool isRedoing() const { return state_ == State::Redoing; }

    // Clears both stacks (and the open group's actions) and re-enables registration.
    void removeAllActions();
    void removeAllActionsWithTarget(ObjectIdentity target);
    template <class T>
    void removeAllActionsWithTarget(const std::shared_ptr<T>& target) {
        removeAllActionsWithTarget(identityOf(target));
    }

    // Most groups kept on each stack; 0 = unlimited. The oldest go first.
    std::size_t levelsOfUndo() const { return levels_; }
    void setLevelsOfUndo(std::size_t levels);

    int addChangeHandler(ChangeHandler handler);
    void removeChangeHandler(int id);

    // Groups on each stack (for tests and diagnostics).
    std::size_t undoCount() const { return undoStack_.size(); }
    std::size_t redoCount() const { return redoStack_.size(); }

private:
    struct Action {
        ObjectIdentity target;
        std::function<void()> run;
    };
    struct Group {
        std::vector<Action> actions;
        std::string name;
    };
    enum class State { Idle, Undoing, Redoing };
    enum class Side { Undo, Redo };

    void openTopLevel(Side side, bool automatic);
    void closeTopLevel();
    void scheduleAutomaticClose();
    void trim(std::deque<Group>& stack);
    void notify(UndoChange change);
    void perform(State state);

    Executor* eventLoop_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::deque<Group> undoStack_, redoStack_; // back = newest
    Group open_;
    Side openSide_ = Side::Undo;
    int level_ = 0;
    bool groupsByEvent_ = true;
    bool automaticGroupOpen_ = false;
    bool automaticClosePending_ = false;
    std::uint64_t automaticSerial_ = 0;
    int disableCount_ = 0;
    State state_ = State::Idle;
    std::size_t levels_ = 0;
    std::vector<std::pair<int, ChangeHandler>> handlers_;
    int nextHandlerId_ = 1;
};

} // namespace orvo
