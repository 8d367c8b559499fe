#include "platform/foundation/Log.h"
#include "platform/foundation/Precondition.h"
#include "platform/foundation/UndoManager.h"

#include "TestExecutor.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace orvo;

namespace {

// A value edited the usual way: each change registers how to restore the
// previous value, so undo and redo both go through set().
struct Model : std::enable_shared_from_this<Model> {
    UndoManager& undo;
    int value = 0;
    explicit Model(UndoManager& u) : undo(u) {}
    void set(int v) {
        const int old = value;
        undo.registerUndo(shared_from_this(), [old](Model& m) { m.set(old); });
        value = v;
    }
};

struct Fixture : ::testing::Test {
    LogCapture quiet; // precondition failures are expected here
    test::TestExecutor eventLoop;
    UndoManager undo{&eventLoop};
    std::shared_ptr<Model> model = std::make_shared<Model>(undo);
    std::vector<UndoChange> changes;
    void SetUp() override {
        undo.addChangeHandler([this](UndoChange c) { changes.push_back(c); });
    }
    // One user event: edits, then the event loop finishes its turn.
    void event(std::initializer_list<int> values) {
        for (int v : values) model->set(v);
        eventLoop.runUntilIdle();
    }
};

using UndoGrouping = Fixture;
using UndoStacks = Fixture;

} // namespace

TEST_F(UndoGrouping, RegistrationsOfOneEventFormOneGroup) {
    event({1, 2, 3});
    event({4});
    EXPECT_EQ(undo.undoCount(), 2u);
    EXPECT_EQ(undo.groupingLevel(), 0);
    undo.undo();
    EXPECT_EQ(model->value, 3);
    undo.undo(); // the whole first event, newest action first
    EXPECT_EQ(model->value, 0);
    EXPECT_FALSE(undo.canUndo());
}

TEST_F(UndoGrouping, EventLoopHookClosesOnlyItsOwnEventsGroup) {
    model->set(1);
    EXPECT_EQ(undo.groupingLevel(), 1);
    EXPECT_TRUE(undo.canUndo()); // an open outermost group can be undone
    undo.endGroupingForEvent(); // the event loop ends the event itself
    EXPECT_EQ(undo.groupingLevel(), 0);
    model->set(2); // the next event opens a new group...
    ASSERT_EQ(eventLoop.pending(), 2u);
    eventLoop.runNext(); // ...which the first event's stale hook must not close
    EXPECT_EQ(undo.groupingLevel(), 1);
    eventLoop.runNext();
    EXPECT_EQ(undo.groupingLevel(), 0);
    EXPECT_EQ(undo.undoCount(), 2u);
}

TEST_F(UndoGrouping, ExplicitGroupsNestIntoOneStep) {
    undo.beginUndoGrouping();
    model->set(1);
    undo.beginUndoGrouping();
    model->set(2);
    undo.endUndoGrouping();
    model->set(3);
    eventLoop.runUntilIdle(); // no automatic group was opened: nothing to close
    EXPECT_EQ(undo.groupingLevel(), 1);
    undo.endUndoGrouping();
    EXPECT_EQ(undo.undoCount(), 1u);
    undo.undo();
    EXPECT_EQ(model->value, 0);
    EXPECT_THROW(undo.endUndoGrouping(), PreconditionFailure); // unbalanced
}

TEST_F(UndoGrouping, DragSpanningManyEventsIsOneStep) {
    event({1});
    // Press opens a group inside an event that already registered something;
    // the event ends while the drag's group is still open.
    model->set(2);
    undo.beginUndoGrouping();
    model->set(3);
    eventLoop.runUntilIdle();
    EXPECT_EQ(undo.groupingLevel(), 2);
    event({4});
    event({5});
    undo.endUndoGrouping(); // release
    EXPECT_EQ(undo.groupingLevel(), 1);
    eventLoop.runUntilIdle(); // end of the release event closes the automatic group
    EXPECT_EQ(undo.groupingLevel(), 0);
    EXPECT_EQ(undo.undoCount(), 2u);
    undo.undo();
    EXPECT_EQ(model->value, 1);
}

TEST_F(UndoGrouping, DisableIsCounted) {
    undo.disableUndoRegistration();
    undo.disableUndoRegistration();
    event({1});
    undo.enableUndoRegistration();
    EXPECT_FALSE(undo.isUndoRegistrationEnabled());
    event({2});
    undo.enableUndoRegistration();
    EXPECT_TRUE(undo.isUndoRegistrationEnabled());
    EXPECT_FALSE(undo.canUndo());
    EXPECT_EQ(undo.groupingLevel(), 0); // ignored registrations open no group
    event({3});
    undo.undo();
    EXPECT_EQ(model->value, 2);
    EXPECT_THROW(undo.enableUndoRegistration(), PreconditionFailure);
}

TEST_F(UndoGrouping, WithoutGroupsByEventAGroupMustBeOpen) {
    undo.setGroupsByEvent(false);
    EXPECT_THROW(model->set(1), PreconditionFailure);
    undo.beginUndoGrouping();
    model->set(1);
    undo.endUndoGrouping();
    EXPECT_EQ(eventLoop.pending(), 0u);
    EXPECT_TRUE(undo.canUndo());
}

TEST_F(UndoStacks, UndoFillsRedoAndRedoFillsUndo) {
    event({1});
    event({2});
    undo.undo();
    EXPECT_EQ(model->value, 1);
    EXPECT_TRUE(undo.canRedo());
    EXPECT_EQ(undo.undoCount(), 1u);
    EXPECT_EQ(undo.redoCount(), 1u); // what set() registered while undoing
    undo.undo();
    EXPECT_EQ(model->value, 0);
    EXPECT_FALSE(undo.canUndo());
    undo.redo();
    EXPECT_EQ(model->value, 1);
    EXPECT_EQ(undo.undoCount(), 1u); // registered while redoing: undo stack, redo kept
    EXPECT_EQ(undo.redoCount(), 1u);
    undo.redo();
    EXPECT_EQ(model->value, 2);
    EXPECT_FALSE(undo.canRedo());
    undo.undo();
    undo.undo();
    undo.redo();
    event({7}); // a new edit clears the redo stack
    EXPECT_FALSE(undo.canRedo());
    undo.undo();
    EXPECT_EQ(model->value, 1);
    undo.redo();
    EXPECT_EQ(model->value, 7);
}

TEST_F(UndoStacks, UndoClosesTheOpenGroupFirstButNotNestedOnes) {
    model->set(1);
    model->set(2); // still in the event's open group
    undo.undo();
    EXPECT_EQ(model->value, 0);
    EXPECT_TRUE(undo.canRedo());

    undo.beginUndoGrouping();
    undo.beginUndoGrouping();
    model->set(3);
    EXPECT_THROW(undo.undo(), PreconditionFailure);
    undo.endUndoGrouping();
    undo.endUndoGrouping();
}

TEST_F(UndoStacks, ActionNamesFollowTheGroup) {
    event({1});
    undo.setActionName("Set Tempo");
    model->set(2);
    undo.setActionName("Move Marker");
    EXPECT_EQ(undo.undoActionName(), "Move Marker");
    eventLoop.runUntilIdle();
    undo.undo();
    EXPECT_EQ(undo.redoActionName(), "Move Marker");
    EXPECT_EQ(undo.undoActionName(), "Set Tempo");
    undo.redo();
    EXPECT_EQ(undo.undoActionName(), "Move Marker");
    EXPECT_EQ(undo.redoActionName(), "");
}

TEST_F(UndoStacks, RemovingActionsByTargetAndGoneTargets) {
    auto other = std::make_shared<Model>(undo);
    model->set(1);
    other->set(10);
    eventLoop.runUntilIdle();
    other->set(11);
    eventLoop.runUntilIdle();
    undo.removeAllActionsWithTarget(other);
    EXPECT_EQ(undo.undoCount(), 1u); // the group holding only `other` is gone
    undo.undo();
    EXPECT_EQ(model->value, 0);
    EXPECT_EQ(other->value, 11);

    // A target that died: its action does nothing.
    auto temporary = std::make_shared<Model>(undo);
    temporary->set(5);
    eventLoop.runUntilIdle();
    std::weak_ptr<Model> weak = temporary;
    temporary.reset();
    EXPECT_TRUE(weak.expired()); // the manager does not keep targets alive
    undo.undo();

    undo.disableUndoRegistration();
    undo.removeAllActions(); // also re-enables registration
    EXPECT_TRUE(undo.isUndoRegistrationEnabled());
    EXPECT_FALSE(undo.canUndo());
    EXPECT_FALSE(undo.canRedo());
}

TEST_F(UndoStacks, LevelsDropTheOldestGroups) {
    undo.setLevelsOfUndo(2);
    event({1});
    event({2});
    event({3});
    EXPECT_EQ(undo.undoCount(), 2u);
    undo.undo();
    undo.undo();
    EXPECT_FALSE(undo.canUndo());
    EXPECT_EQ(model->value, 1);
}

TEST_F(UndoStacks, ChangeCallbacksLetADocumentCountChanges) {
    int changeCount = 0;
    undo.addChangeHandler([&](UndoChange c) {
        if (c == UndoChange::Done || c == UndoChange::Redone) ++changeCount;
        if (c == UndoChange::Undone) --changeCount;
    });
    event({1});
    event({2});
    EXPECT_EQ(changeCount, 2);
    undo.undo();
    EXPECT_EQ(changeCount, 1);
    undo.redo();
    EXPECT_EQ(changeCount, 2);
    undo.beginUndoGrouping();
    undo.endUndoGrouping(); // empty: dropped, not a change
    EXPECT_EQ(changeCount, 2);
    EXPECT_EQ(changes, (std::vector<UndoChange>{UndoChange::ClosedGroup, UndoChange::Done, UndoChange::ClosedGroup,
                                                UndoChange::Done, UndoChange::Undone, UndoChange::Redone,
                                                UndoChange::ClosedGroup}));
}

TEST_F(UndoStacks, ThrowingActionLeavesTheManagerUsable) {
    undo.registerUndo(nullptr, [] { throw std::runtime_error("failed"); });
    eventLoop.runUntilIdle();
    EXPECT_THROW(undo.undo(), std::runtime_error);
    EXPECT_FALSE(undo.isUndoing());
    EXPECT_EQ(undo.groupingLevel(), 0);
    event({1});
    undo.undo();
    EXPECT_EQ(model->value, 0);
}

TEST(UndoManager, QueuedCloseAfterDestructionIsHarmless) {
    test::TestExecutor eventLoop;
    {
        UndoManager undo(&eventLoop);
        undo.registerUndo(nullptr, [] {});
    }
    EXPECT_EQ(eventLoop.runUntilIdle(), 1u);
}
