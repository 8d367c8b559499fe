// The bar inside a scroll view: views placed near the visible stretch only,
// re-placed on scrolling, a first responder kept out of sight; and a move
// through the widget's own mouse events (the live drag feeder).
#include "platform/ui/scroll/ScrollView.h"
#include "tests/ui/lanes/regions/BarFixture.h"

#include <QApplication>
#include <QMouseEvent>

#include <gtest/gtest.h>

namespace orvo::lanes {
namespace {

using test::BarFixture;

struct ScrolledBar : BarFixture {
    ui::ScrollView* scroll;
    ScrolledBar() : BarFixture(800) {
        scroll = new ui::ScrollView(ui::makeRect(0, 12, 800, 16), window->contentView());
        bar->setParent(nullptr);
        scroll->setDocumentView(bar);
        scroll->setDocumentSize({viewport->pointFromSample(viewport->frames), 16});
        bar->layoutRegionViews();
        window->show();
    }
};

TEST(RegionBarScrolling, ViewsArePlacedNearTheVisibleStretchAndKeepFocusOutOfSight) {
    ScrolledBar f;
    auto a = f.add(10000, 5000);
    f.add(0, 1'000'000, "Whole song"); // 10,000 points wide
    OrvoRegionView* small = f.bar->regionViewForEntry(*a);
    ASSERT_TRUE(f.window->makeFirstResponder(small));
    EXPECT_EQ(f.bar->selectedRegion(), a);
    for (OrvoRegionView* v : f.bar->regionViews()) EXPECT_LE(v->width(), 800 + 16);
    f.scroll->scrollToPoint({5000, 0});
    // Out of sight: no width, still first responder, still selected.
    EXPECT_EQ(small->frame().width(), 0);
    EXPECT_EQ(f.window->firstResponder(), small);
    EXPECT_EQ(f.bar->selectedRegion(), a);
    OrvoRegionView* whole = f.bar->regionViews()[0] == small ? f.bar->regionViews()[1] : f.bar->regionViews()[0];
    EXPECT_EQ(whole->frame().minX(), 5000 - 8);
    EXPECT_EQ(whole->frame().width(), 800 + 16);
    EXPECT_EQ(whole->regionFrame().width(), 10000);
    f.scroll->scrollToPoint({0, 0});
    EXPECT_EQ(small->frame().minX(), 100);
    EXPECT_EQ(small->frame().width(), 50);
}

TEST(RegionBarScrolling, AResizeBringsTheEndIntoViewACreationNeverScrolls) {
    ScrolledBar f;
    ASSERT_TRUE(f.gesture(201, 950)); // a new region dragged beyond the visible 800 points
    EXPECT_EQ(f.scroll->scrollPosition().x, 0);
    ASSERT_EQ(f.regions().size(), 1u);
    EXPECT_EQ(f.regions()[0]->range(), (OrvoEntryRange{20000, 75000}));
    f.storage->removeRegionEntry(f.regions()[0]);
    f.add(10000, 5000);
    ASSERT_TRUE(f.gesture(149, 900)); // the right edge beyond the visible part
    EXPECT_GT(f.scroll->scrollPosition().x, 0);
    EXPECT_GT(f.regions()[0]->range().length, 75000u);
}

TEST(RegionBarScrolling, AMoveHeldBeyondTheEdgeKeepsScrollingAtTheRepeatRate) {
    ScrolledBar f;
    f.add(10000, 5000);
    ui::TrackingEvent press{ui::TrackingEvent::Type::MouseDown, {120, 8}, 0, ui::kKeyCodeUnknown, 1, f.t};
    ui::DragSession* session = f.bar->mouseDown(press);
    ASSERT_NE(session, nullptr);
    ui::ScriptedEventSource source(*session, f.clock);
    source.press({120, 8}, f.t);
    source.drag({850, 8}, f.t + 0.1);
    const double afterDrag = f.scroll->scrollPosition().x;
    source.wait(f.t + 0.55); // before the repeat delay: nothing more
    EXPECT_EQ(f.scroll->scrollPosition().x, afterDrag);
    source.wait(f.t + 1.5);
    const double held = f.scroll->scrollPosition().x;
    EXPECT_GT(held, afterDrag + 50);
    source.release({850, 8}, f.t + 1.6);
    // The region went along with the view.
    EXPECT_GT(f.regions()[0]->location(), 10000 + int64_t(held - afterDrag) * 100 - 1);
}

TEST(RegionBarScrolling, CursorsOverRegionsEdgesAndTheEmptyBar) {
    ScrolledBar f;
    f.add(10000, 5000);
    ui::CursorZones& zones = f.bar->cursorZones();
    EXPECT_EQ(zones.cursorAt({50, 8}), ui::CursorKind::Crosshair);
    EXPECT_EQ(zones.cursorAt({120, 8}), ui::CursorKind::OpenHand);
    EXPECT_EQ(zones.cursorAt({100.5, 8}), ui::CursorKind::ResizeLeftRight);
    EXPECT_EQ(zones.cursorAt({148, 8}), ui::CursorKind::ResizeLeftRight);
    // In widget coordinates: scrolled by 100 points, the region starts at 0.
    f.scroll->scrollToPoint({100, 0});
    EXPECT_EQ(zones.cursorAt({20, 8}), ui::CursorKind::OpenHand);
    EXPECT_EQ(zones.cursorAt({60, 8}), ui::CursorKind::Crosshair);
}

void send(QWidget& w, QEvent::Type type, double x, Qt::MouseButtons buttons) {
    const QPointF at(x, 8);
    QMouseEvent event(type, at, w.mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(&w, &event);
}

TEST(RegionBarScrolling, AMoveThroughTheWidgetsOwnMouseEvents) {
    ScrolledBar f;
    f.add(10000, 5000);
    send(*f.bar, QEvent::MouseButtonPress, 120, Qt::LeftButton);
    send(*f.bar, QEvent::MouseMove, 170, Qt::LeftButton);
    send(*f.bar, QEvent::MouseMove, 221, Qt::LeftButton);
    send(*f.bar, QEvent::MouseButtonRelease, 221, Qt::NoButton);
    ASSERT_EQ(f.regions().size(), 1u);
    EXPECT_EQ(f.regions()[0]->range(), (OrvoEntryRange{20000, 5000}));
    EXPECT_EQ(f.document.writes, 1);
}

} // namespace
} // namespace orvo::lanes
