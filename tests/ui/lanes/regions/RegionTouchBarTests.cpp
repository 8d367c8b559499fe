// The region items of the Touch Bar strip: "Remove Region" while a region
// view is first responder, and the region scrubber.
#include "platform/ui/responder/Window.h"
#include "platform/ui/touchbar/TouchBar.h"
#include "tests/ui/lanes/regions/BarFixture.h"
#include "ui/lanes/regions/OrvoRegionScrubberBarItem.h"

#include <QAbstractButton>

#include <gtest/gtest.h>

namespace orvo::lanes {
namespace {

using test::BarFixture;

// Follows one removal through the strip. rebuild() is called by hand before each look at the shown
// identifiers: the first pass has no region view as first responder and must come out empty, the
// second runs after makeFirstResponder() and must hold exactly the remove item.
TEST(RegionTouchBar, RemoveRegionShowsForASelectedRegionAndRemovesIt) {
    BarFixture f;
    auto* strip = new ui::TouchBarStrip(f.window.get());
    // The override is static state and not part of the fixture, so the test's last line sets it
    // back to null while the fixture's window still exists.
    ui::Application::setKeyWindowOverride(f.window.get());
    auto a = f.add(10000, 5000);
    f.add(30000, 5000);
    strip->rebuild();
    EXPECT_TRUE(strip->shownIdentifiers().empty()); // nothing selected: no button
    // Index 0 is the view of the region added first, the one at 10000; the check that a is
    // selected confirms it.
    OrvoRegionView* view = f.bar->regionViews()[0];
    ASSERT_TRUE(f.window->makeFirstResponder(view));
    EXPECT_EQ(f.bar->selectedRegion(), a);
    strip->rebuild();
    ASSERT_EQ(strip->shownIdentifiers(), std::vector<std::string>{kRemoveRegionTouchBarItemIdentifier});
    auto* button = dynamic_cast<QAbstractButton*>(strip->widgetForIdentifier(kRemoveRegionTouchBarItemIdentifier));
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(button->icon().isNull());
    EXPECT_EQ(view->touchBar()->customizationIdentifier(), kRegionTouchBarIdentifier);
    EXPECT_TRUE(view->touchBar()->customizationAllowedItemIdentifiers().empty());
    button->click();
    // The click takes out the selected region at 10000, leaves the one at 30000, clears the
    // selection and counts as a single document write.
    ASSERT_EQ(f.regions().size(), 1u);
    EXPECT_EQ(f.regions()[0]->location(), 30000);
    EXPECT_EQ(f.bar->selectedRegion(), nullptr);
    EXPECT_EQ(f.document.writes, 1);
    ui::Application::setKeyWindowOverride(nullptr);
}

// Keeps the reported entries in the order of the taps. Holding the entry pointers lets the test
// compare identity and not just names.
class RecordingScrubberDelegate final : public OrvoRegionScrubberBarItemDelegate {
public:
    std::vector<OrvoRegionEntryPtr> taps;
    void regionScrubberBarItemDidSelectRegion(OrvoRegionScrubberBarItem&, const OrvoRegionEntryPtr& r) override {
        taps.push_back(r);
    }
};

TEST(RegionTouchBar, TheScrubberListsRegionsInOrderWithTheirChipsAndReportsATap) {
    auto storage = OrvoNoteEntryStorage::create();
    OrvoRegionScrubberBarItem item("regions");
    RecordingScrubberDelegate delegate;
    item.setDelegate(&delegate);
    ui::Scrubber& scrubber = *item.scrubber();
    EXPECT_EQ(item.numberOfItemsForScrubber(scrubber), 0); // no storage: nothing
    // The entry parameter is auto, so one helper serves the storage's different maker methods.
    // Range and name are set before the entry is added, and the result has one common pointer type
    // for later comparisons.
    auto add = [&](auto entry, int64_t location, const std::string& name) {
        entry->setRange({static_cast<uint64_t>(location), 1000});
        entry->setName(name);
        storage->addRegionEntry(entry);
        return OrvoRegionEntryPtr(entry);
    };
    // The starts are added as 30000, 10000, 50000, 40000; the scrubber must list them by start,
    // which gives verse, chorus, bridge, outro.
    auto chorus = add(storage->newChorusRegionEntry(), 30000, "Chorus 1");
    auto verse = add(storage->newVerseRegionEntry(), 10000, "Verse 1");
    add(storage->newRegionEntry(), 50000, "Outro");
    add(storage->newBridgeRegionEntry(), 40000, "Bridge");
    item.setNoteEntryStorage(storage);
    // Setting the storage is enough to fill the scrubber with entries that were added earlier; the
    // test asks for no reload.
    ASSERT_EQ(scrubber.numberOfItems(), 4);
    const std::vector<std::pair<std::string, RegionKind>> expected{
        {"Verse 1", RegionKind::verse}, {"Chorus 1", RegionKind::chorus}, {"Bridge", RegionKind::bridge},
        {"Outro", RegionKind::marker}};
    for (int i = 0; i < 4; ++i) {
        auto* view = dynamic_cast<OrvoRegionScrubberItemView*>(scrubber.itemViewAtIndex(i));
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->title(), expected[std::size_t(i)].first);
        EXPECT_EQ(view->titleView()->kind(), expected[std::size_t(i)].second);
    }
    // Sizes come from the generic chip: the text's width + 12 + 4, 17 high.
    const ui::Size size = item.sizeForItemAtIndex(scrubber, 0);
    EXPECT_EQ(size.height, 17);
    // 16 is the 12 + 4 of padding, so a larger width proves that the text itself was measured.
    EXPECT_GT(size.width, 16);
    EXPECT_GT(item.sizeForItemAtIndex(scrubber, 1).width, size.width); // "Chorus 1" is wider
    // The index counts in the sorted list: 1 is "Chorus 1" at 30000, although it was the first
    // entry added.
    item.didSelectItemAtIndex(scrubber, 1);
    ASSERT_EQ(delegate.taps.size(), 1u);
    EXPECT_EQ(delegate.taps[0], chorus);

    // A region change reloads it; an index past the list is ignored.
    storage->removeRegionEntry(verse);
    // Three regions leave 0 to 2 as valid indexes, so 3 is the first one past the end and must not
    // reach the delegate.
    EXPECT_EQ(scrubber.numberOfItems(), 3);
    item.didSelectItemAtIndex(scrubber, 3);
    EXPECT_EQ(delegate.taps.size(), 1u);
}

} // namespace
} // namespace orvo::lanes
