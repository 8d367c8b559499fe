// The bar: selection and the delegate, inactive marks of a running loop,
// next and previous, the menu, kind change, rename, deleting.
#include "platform/ui/controllers/FieldEditor.h"
#include "platform/ui/responder/Menu.h"
#include "tests/ui/lanes/regions/BarFixture.h"

#include <QPointer>

#include <gtest/gtest.h>

namespace orvo::lanes {
namespace {

using test::BarFixture;

TEST(RegionBar, SelectingAnEqualCopyTellsTheDelegateTheSameObjectDoesNot) {
    BarFixture f;
    auto a = f.add(10000, 5000);
    f.bar->setSelectedRegion(a);
    ASSERT_EQ(f.delegate.selections.size(), 1u);
    f.bar->setSelectedRegion(a);
    EXPECT_EQ(f.delegate.selections.size(), 1u);
    auto copy = f.storage->copyOfRegionEntry(*a);
    // A copy has a fresh id: another region for the bar, and it is told.
    f.bar->setSelectedRegion(copy);
    EXPECT_EQ(f.delegate.selections.size(), 2u);
    EXPECT_FALSE(f.bar->regionViews()[0]->isSelected());
    f.bar->setSelectedRegion(nullptr);
    ASSERT_EQ(f.delegate.selections.size(), 3u);
    EXPECT_EQ(f.delegate.selections.back(), nullptr);
}

std::vector<bool> inactiveMarks(const OrvoRegionContainerView& bar) {
    std::vector<bool> out;
    for (const OrvoRegionView* v : bar.regionViews()) out.push_back(v->isInactive());
    return out;
}

TEST(RegionBar, WithALoopRunningEveryOtherRegionIsInactiveAlsoAfterARebuild) {
    BarFixture f;
    auto a = f.add(10000, 5000, "A");
    auto b = f.add(30000, 5000, "B");
    auto c = f.add(50000, 5000, "C");
    f.bar->setActiveRegion(b);
    EXPECT_EQ(inactiveMarks(*f.bar), (std::vector<bool>{true, false, true}));
    // Selecting moves the bar's loop region at once (and, through the
    // delegate, the engine's).
    f.bar->setSelectedRegion(c);
    EXPECT_EQ(f.bar->activeRegion(), c);
    EXPECT_EQ(inactiveMarks(*f.bar), (std::vector<bool>{true, true, false}));
    // A change elsewhere (a rename of A) rebuilds: the marks stay.
    auto renamed = f.storage->copyOfRegionEntry(*a);
    renamed->setName("Intro");
    f.storage->replaceRegionEntry(a, renamed);
    EXPECT_EQ(inactiveMarks(*f.bar), (std::vector<bool>{true, true, false}));
    f.bar->setSelectedRegion(nullptr);
    EXPECT_EQ(f.bar->activeRegion(), nullptr);
    EXPECT_EQ(inactiveMarks(*f.bar), (std::vector<bool>{false, false, false}));
}

TEST(RegionBar, NextAndPreviousStopAtTheEnds) {
    BarFixture f;
    auto a = f.add(10000, 5000);
    auto b = f.add(30000, 5000);
    f.bar->selectNextRegion(); // no selection: nothing
    EXPECT_EQ(f.bar->selectedRegion(), nullptr);
    f.bar->setSelectedRegion(a);
    f.bar->selectPreviousRegion();
    EXPECT_EQ(f.bar->selectedRegion(), a);
    f.bar->selectNextRegion();
    EXPECT_EQ(f.bar->selectedRegion(), b);
    f.bar->selectNextRegion();
    EXPECT_EQ(f.bar->selectedRegion(), b);
    // The transport actions of the bar.
    EXPECT_TRUE(f.bar->tryToPerform("rewind:", nullptr));
    EXPECT_EQ(f.bar->selectedRegion(), a);
}

std::vector<std::string> titles(const ui::Menu& menu) {
    std::vector<std::string> out;
    for (const auto& item : menu.items())
        out.push_back(item->isSeparatorItem() ? "-" : item->title().empty() ? "<kind>" : item->title());
    return out;
}

TEST(RegionBar, TheMenuOffersRenameOnlyOnFullRegionsAndChecksTheKind) {
    BarFixture f;
    f.viewport->spacing = 40;
    auto wide = f.add(10000, 5000, "Wide", &OrvoNoteEntryStorage::newVerseRegionEntry);
    f.add(30000, 2000, "Pinned");
    f.viewport->spacing = 10;
    f.bar->layoutRegionViews();
    EXPECT_EQ(f.bar->menuForPoint({50, 8}), nullptr); // outside every region
    auto menu = f.bar->menuForPoint({120, 8});
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->title(), "Region");
    EXPECT_EQ(titles(*menu), (std::vector<std::string>{"Rename…", "Delete Region", "-", "<kind>", "<kind>", "<kind>",
                                                       "<kind>", "-", "Export Region…"}));
    EXPECT_EQ(f.bar->selectedRegion(), wide); // the click selects first
    // Kind items in the order Region, Bridge, Chorus, Verse: Verse checked.
    EXPECT_EQ(menu->items()[6]->state(), ui::ControlStateValue::On);
    for (int i : {3, 4, 5}) EXPECT_EQ(menu->items()[std::size_t(i)]->state(), ui::ControlStateValue::Off);
    // Narrow (state 1) and pinned (state 2) regions get no "Rename…".
    f.viewport->spacing = 40;
    f.bar->layoutRegionViews();
    auto narrowMenu = f.bar->menuForPoint({f.bar->regionViews()[1]->regionFrame().minX() + 1, 8});
    ASSERT_NE(narrowMenu, nullptr);
    EXPECT_EQ(f.bar->regionViews()[1]->state(), OrvoRegionView::pinned);
    EXPECT_EQ(narrowMenu->items()[0]->title(), "Delete Region");
    // A Control-click opens the menu too, and changes nothing else.
    EXPECT_FALSE(f.gesture(120, 200, ui::kControlKeyMask));
    ASSERT_NE(f.bar->lastContextMenu(), nullptr);
    EXPECT_EQ(f.bar->lastContextMenu()->items()[0]->title(), "Rename…");
    EXPECT_EQ(f.regions()[0]->range(), wide->range());
}

TEST(RegionBar, AnotherKindKeepsRangeAndNameUnderANewIdAndStaysSelected) {
    BarFixture f;
    f.window->show();
    auto a = f.add(10000, 5000, "Hook", &OrvoNoteEntryStorage::newVerseRegionEntry);
    f.add(30000, 5000, "Next");
    ASSERT_TRUE(f.window->makeFirstResponder(f.bar->regionViews()[0]));
    auto menu = f.bar->menuForPoint({120, 8});
    ASSERT_NE(menu, nullptr);
    // The checked (current) kind changes nothing.
    menu->items()[6]->trigger();
    EXPECT_EQ(f.document.writes, 0);
    ASSERT_TRUE(menu->items()[5]->trigger()); // Chorus
    const auto regions = f.regions();
    ASSERT_EQ(regions.size(), 2u);
    EXPECT_EQ(regionKindOf(*regions[0]), RegionKind::chorus);
    EXPECT_EQ(regions[0]->range(), a->range());
    EXPECT_EQ(regions[0]->name(), a->name());
    EXPECT_NE(regions[0]->eventId(), a->eventId());
    EXPECT_EQ(f.document.writes, 1);
    EXPECT_EQ(f.bar->selectedRegion(), regions[0]);
    EXPECT_TRUE(f.bar->regionViews()[0]->isSelected());
    EXPECT_EQ(f.bar->regionViews()[0]->kind(), RegionKind::chorus);
    // The new view has the keys: next, then Delete, reach the bar.
    auto* responder = dynamic_cast<OrvoRegionView*>(f.window->firstResponder());
    ASSERT_EQ(responder, f.bar->regionViews()[0]);
    ASSERT_TRUE(responder->tryToPerform("fastForward:", nullptr));
    EXPECT_EQ(f.bar->selectedRegion(), regions[1]);
}

TEST(RegionBar, TheDeleteKeyOnASelectedRegionRemovesIt) {
    BarFixture f;
    f.window->show();
    f.add(10000, 5000);
    auto b = f.add(30000, 5000);
    ASSERT_TRUE(f.window->makeFirstResponder(f.bar->regionViewForEntry(*b)));
    ui::KeyEvent del;
    del.keyCode = ui::kKeyCodeDelete;
    EXPECT_TRUE(f.window->dispatchKeyEvent(del));
    ASSERT_EQ(f.regions().size(), 1u);
    EXPECT_NE(f.regions()[0], b);
    EXPECT_EQ(f.bar->selectedRegion(), nullptr);
}

TEST(RegionBar, TheMenuDeletesItsRegionAndLeavesExportToTheWindow) {
    BarFixture f;
    f.add(10000, 5000);
    auto menu = f.bar->menuForPoint({120, 8});
    menu->update();
    EXPECT_FALSE(menu->items().back()->isEnabled()); // nobody handles "exportRegion:" yet
    ASSERT_TRUE(menu->items()[1]->trigger());
    EXPECT_TRUE(f.regions().empty());
    EXPECT_EQ(f.bar->selectedRegion(), nullptr);
    EXPECT_TRUE(f.bar->regionViews().empty());
}

// Runs a rename of the region at x through a scripted modal session.
struct RenameRun {
    ui::ScriptedModalRunner runner;
    RenameRun() { ui::ModalRunner::setShared(&runner); }
    ~RenameRun() { ui::ModalRunner::setShared(nullptr); }
};

struct RenameCase {
    const char* what;
    std::string typed;
    const char* command;
    std::optional<std::string> stored;
};

TEST(RegionBar, RenameReturnCommitsEscapeKeepsEmptyStoresEmpty) {
    for (const RenameCase& k : {RenameCase{"Return", "Intro", "insertNewline:", "Intro"},
                                RenameCase{"Escape", "Intro", "cancelOperation:", "Hook"},
                                RenameCase{"empty", "", "insertNewline:", ""}}) {
        BarFixture f;
        auto a = f.add(10000, 5000, "Hook");
        f.bar->setSelectedRegion(a);
        RenameRun run;
        std::string shown;
        run.runner.script = [&](QWidget* window) {
            auto* editor = static_cast<ui::FieldEditorWindow*>(window)->editor();
            shown = editor->string();
            editor->setString(k.typed);
            editor->doCommand(k.command);
        };
        // A double click on the title starts the rename.
        EXPECT_FALSE(f.gesture(105, 105, 0, false, 2)) << k.what;
        EXPECT_EQ(run.runner.sessions(), 1) << k.what;
        EXPECT_EQ(shown, "Hook") << k.what;
        const auto regions = f.regions();
        ASSERT_EQ(regions.size(), 1u);
        EXPECT_EQ(regions[0]->name(), k.stored) << k.what;
        EXPECT_EQ(f.document.writes, k.stored == std::optional<std::string>("Hook") ? 0 : 1) << k.what;
        // The renamed region stays selected; its title shows again.
        EXPECT_EQ(f.bar->selectedRegion(), regions[0]) << k.what;
        EXPECT_FALSE(f.bar->regionViews()[0]->titleView()->isHidden()) << k.what;
        EXPECT_FALSE(f.bar->isRenaming());
    }
}

TEST(RegionBar, ClosingTheWindowDuringARenameEndsItAndStoresNothing) {
    BarFixture f;
    auto a = f.add(10000, 5000, "Hook");
    f.bar->setSelectedRegion(a);
    RenameRun run;
    QPointer<QWidget> fieldWindow;
    run.runner.script = [&](QWidget* window) {
        fieldWindow = window;
        static_cast<ui::FieldEditorWindow*>(window)->editor()->setString("Intro");
        // The document closes under the session: its window, the bar and
        // the field window go.
        f.bar = nullptr;
        f.window.reset();
    };
    EXPECT_FALSE(f.gesture(105, 105, 0, false, 2));
    EXPECT_EQ(run.runner.sessions(), 1);
    EXPECT_TRUE(fieldWindow.isNull());
    ASSERT_EQ(f.regions().size(), 1u);
    EXPECT_EQ(f.regions()[0]->name(), "Hook");
    EXPECT_EQ(f.document.writes, 0);
}

TEST(RegionBar, DeleteRemovesTheSelectionAndHandsTheKeysToTheWindow) {
    BarFixture f;
    auto a = f.add(10000, 5000);
    f.add(30000, 5000);
    f.bar->setSelectedRegion(a);
    EXPECT_TRUE(f.bar->tryToPerform("deleteBackward:", nullptr));
    ASSERT_EQ(f.regions().size(), 1u);
    EXPECT_EQ(f.bar->selectedRegion(), nullptr);
    EXPECT_EQ(f.window->firstResponder(), f.window->initialFirstResponder());
    // Without a selection Delete removes nothing.
    EXPECT_TRUE(f.bar->tryToPerform("deleteForward:", nullptr));
    EXPECT_EQ(f.regions().size(), 1u);
}

// Edit ▸ Delete while the bar has the keyboard: enabled only with a section
// selected, whether the bar or the selected section's view has the focus.
TEST(RegionBar, EditDeleteIsEnabledOnlyWithASelectedSection) {
    BarFixture f;
    auto a = f.add(10000, 5000);
    f.add(30000, 5000);
    ui::Menu edit("Edit");
    auto del = edit.addItem("Delete", "delete:");
    ui::Application::setKeyWindowOverride(f.window.get());
    ASSERT_TRUE(f.window->makeFirstResponder(f.bar));
    edit.update();
    EXPECT_FALSE(del->isEnabled()) << "nothing selected";
    EXPECT_FALSE(del->trigger());

    f.bar->setSelectedRegion(a);
    ASSERT_TRUE(f.window->makeFirstResponder(f.bar->regionViewForEntry(*a)));
    edit.update();
    EXPECT_TRUE(del->isEnabled());
    EXPECT_TRUE(del->trigger());
    EXPECT_EQ(f.regions().size(), 1u);
    edit.update();
    EXPECT_FALSE(del->isEnabled()) << "the deleted section was the selection";
    ui::Application::setKeyWindowOverride(nullptr);
}

TEST(RegionBar, AClickMakesTheRegionViewFirstResponderAndItKeepsItAfterAnEdit) {
    BarFixture f;
    f.window->show();
    f.add(10000, 5000);
    ASSERT_TRUE(f.gesture(120, 221));
    auto* responder = dynamic_cast<OrvoRegionView*>(f.window->firstResponder());
    ASSERT_NE(responder, nullptr);
    EXPECT_EQ(responder->regionEntry(), f.regions()[0]);
    EXPECT_TRUE(responder->isSelected());
    // Escape on the region view lets go of it and of the selection.
    ASSERT_TRUE(responder->tryToPerform("cancelOperation:", nullptr));
    EXPECT_EQ(f.window->firstResponder(), nullptr);
    EXPECT_EQ(f.bar->selectedRegion(), nullptr);
}

} // namespace
} // namespace orvo::lanes
