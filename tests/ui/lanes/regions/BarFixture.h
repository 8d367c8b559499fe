// A region bar in a window over a real note-entry storage, with the fakes of
// RegionFakes.h, a manual clock and scripted gestures.
#pragma once

#include "platform/ui/responder/Window.h"
#include "platform/ui/tracking/Clock.h"
#include "tests/ui/lanes/regions/RegionFakes.h"
#include "ui/lanes/regions/OrvoRegionContainerView.h"

#include <QCoreApplication>

#include <memory>

namespace orvo::lanes::test {

struct BarFixture {
    ui::ManualClock clock{100};
    std::shared_ptr<OrvoNoteEntryStorage> storage = OrvoNoteEntryStorage::create();
    std::shared_ptr<FakeViewport> viewport = std::make_shared<FakeViewport>();
    std::shared_ptr<FakeSnapPoints> snaps = std::make_shared<FakeSnapPoints>();
    std::shared_ptr<RecordingRegionInfo> regionInfo = std::make_shared<RecordingRegionInfo>();
    std::shared_ptr<SwitchablePlaybackInfo> playback = std::make_shared<SwitchablePlaybackInfo>();
    UndoingDocument document{storage};
    RecordingSelectionDelegate delegate;
    std::unique_ptr<ui::Window> window;
    OrvoRegionContainerView* bar = nullptr;
    double t = 100;

    explicit BarFixture(double width = 800) {
        snaps->points = FakeSnapPoints::every(1000, viewport->frames);
        window = std::make_unique<ui::Window>(ui::Size{width, 40});
        auto* content = new ui::View();
        window->setContentView(content);
        content->setFrame(ui::makeRect(0, 0, width, 40));
        bar = new OrvoRegionContainerView(content);
        bar->setFrame(ui::makeRect(0, 12, width, 16));
        bar->setMusicViewportManager(viewport);
        bar->setBeatManager(snaps);
        bar->setPlaybackInfoManager(playback);
        bar->setRegionInfoManager(regionInfo);
        bar->setRegionDelegate(&delegate);
        bar->setNoteEntryStorage(storage);
    }

    // Stores a region of the kind (marker by default) without an undo step.
    template <class Make = std::shared_ptr<OrvoMarkerRegionEntry> (OrvoNoteEntryStorage::*)()>
    OrvoRegionEntryPtr add(int64_t location, uint64_t length, const std::string& name = "A",
                           Make make = &OrvoNoteEntryStorage::newMarkerRegionEntry) {
        OrvoRegionEntryPtr r = ((*storage).*make)();
        r->setRange({static_cast<uint64_t>(location), length});
        r->setName(name);
        storage->addRegionEntry(r);
        document.endEvent();
        document.undo.removeAllActions();
        document.writes = 0;
        return r;
    }

    // A press at x0, a drag to x1 and a release (or Escape) there, as the
    // bar's drag loop receives them. Returns whether a loop ran.
    bool gesture(double x0, double x1, unsigned modifiers = 0, bool escape = false, int clickCount = 1) {
        ui::TrackingEvent press;
        press.location = {x0, 8};
        press.modifierFlags = modifiers;
        press.clickCount = clickCount;
        press.timestamp = t;
        ui::DragSession* session = bar->mouseDown(press);
        if (!session) return false;
        ui::ScriptedEventSource source(*session, clock);
        source.press({x0, 8}, t, modifiers, clickCount);
        source.drag({(x0 + x1) / 2, 8}, t + 0.1, modifiers);
        source.drag({x1, 8}, t + 0.2, modifiers);
        if (escape) source.keyUp(ui::kKeyCodeEscape, t + 0.3);
        else source.release({x1, 8}, t + 0.3, modifiers);
        t += 1;
        document.endEvent();
        return true;
    }

    std::vector<OrvoRegionEntryPtr> regions() const { return storage->regionEntries(); }
};

} // namespace orvo::lanes::test
