// `orvo a.wav b.wav` on an X server, every control on screen used as a
// musician uses it: the controls of a's window are found in its widget tree
// (tests/app/Application/SurfaceControls.h) with the strip showing every item
// Customize Strip offers; each is clicked (dragged, for sliders and lanes;
// typed into, for text fields), what it opened is dismissed, and the window
// must still be the song's: the menus validate, Space reaches the song, the
// strip and the lanes show. The chord picker's controls are walked the same
// way, the picker opened with a double click on a chord. Then b is checked the same way, a is closed
// through the window manager's close and the program quits with Ctrl+Q; the
// sanitizers and the leak check watch the whole run.
#include "tests/app/Application/SongWindows.h"
#include "tests/app/Application/SurfaceControls.h"

#include "platform/foundation/LiveInstances.h"
#include "platform/foundation/Log.h"
#include "platform/ui/touchbar/TouchBarCustomization.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestSignals.h"
#include "tests/support/WavWriter.h"

#include <QListWidget>

#include <functional>

#include <gtest/gtest.h>

#include <iostream>

namespace orvo {
namespace {

using test::SongWindow;

// View ▸ Customize Strip…: every item the palette lists, checked.
void showEveryStripItem(OrvoApplication& application, const SongWindow& song) {
    ui::MenuItem* item = test::mainMenuItem(application, Command::toggleTouchBarCustomizationPalette);
    ASSERT_TRUE(item && item->menu()->validateItem(*item));
    item->qAction()->trigger();
    ui::TouchBarCustomizationDialog* palette = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (QDialog* d : song.window->findChildren<QDialog*>())
            if (auto* p = dynamic_cast<ui::TouchBarCustomizationDialog*>(d); p && p->isVisible()) palette = p;
        return palette != nullptr;
    }, test::kHangGuardMs)) << "the palette opens";
    auto* list = palette->findChild<QListWidget*>();
    ASSERT_TRUE(list);
    for (int row = 0; row < list->count(); ++row) list->item(row)->setCheckState(Qt::Checked);
    palette->accept();
    ASSERT_TRUE(test::runPostedEvents());
}

TEST(SurfaceWalk, EveryControlOfASongWindowLeavesTheWindowWithItsSong) {
    test::TempDir home{"orvo-surface"};
    test::useFreshConfiguration(home);
    std::vector<std::string> paths;
    for (const char* name : {"a", "b"}) {
        const auto band = test::BandPattern(120, 4, 20, 44100, uint32_t(paths.size() + 1));
        paths.push_back((home.path / (std::string(name) + ".wav")).string());
        ASSERT_TRUE(test::WriteWav(paths.back(), {band.samples, band.samples}, band.sampleRate));
    }

    LogCapture log(false);
    int walked = 0;
    const int status = test::runOrvoWithSongs(paths, [&](OrvoApplication& application) {
        test::QuitWithoutSaving quit;
        std::vector<SongWindow> songs{{"a"}, {"b"}};
        SongWindow &a = songs[0], &b = songs[1];
        ASSERT_TRUE(test::findSongWindows(songs)) << "a window for each song";
        ASSERT_TRUE(test::waitUntilAnalysed(songs)) << "the songs are analysed";
        a.window->resize(1100, 760);
        ASSERT_TRUE(test::bringToFront(a));
        showEveryStripItem(application, a);
        ASSERT_TRUE(test::bringToFront(a));

        // The settings pane shown, so that its tabs are walked too.
        if (!a.doc()->effectsVisible()) {
            ui::MenuItem* settings = test::mainMenuItem(application, Command::toggleEffects);
            ASSERT_TRUE(settings && settings->menu()->validateItem(*settings));
            settings->qAction()->trigger();
            ASSERT_TRUE(QTest::qWaitFor([&] { return a.doc()->effectsVisible(); }, test::kHangGuardMs));
        }
        ASSERT_TRUE(test::runPostedEvents());

        const auto first = test::surfaceControls(*a.window);
        // The walk reaches what the faults were found in: every strip item and the lanes.
        for (const std::string& id : a.c->touchBarStrip()->shownIdentifiers())
            if (QWidget* w = a.c->touchBarStrip()->widgetForIdentifier(id)) {
                bool listed = false; // the item, a widget inside it or one around it
                for (const auto& control : first)
                    listed = listed || (control.widget && (w->isAncestorOf(control.widget) || control.widget == w ||
                                                           control.widget->isAncestorOf(w)));
                EXPECT_TRUE(listed) << "the strip's " << id << " is walked";
            }
        for (songview::LaneKind kind : {songview::LaneKind::chordLane, songview::LaneKind::regionBar}) {
            QWidget* lane = a.c->spectrogramViewController()->lane(kind);
            bool listed = false;
            for (const auto& control : first) listed = listed || control.widget == lane;
            EXPECT_TRUE(listed) << "the " << songview::laneKindName(kind) << " is walked";
        }

        // Each control once, and those a use reveals (a tab's page, a pane)
        // right after it, before the controls that were there already.
        // `inScope` picks the controls of one pass; `prepare` makes them
        // shown again before each use (false: they cannot be).
        const std::vector<std::shared_ptr<OrvoDocument>> othersOfA{b.doc()};
        std::vector<test::SurfaceControl> used;
        // The picker is made anew each time it opens: its controls are told
        // apart by kind and place, the window's by the widget itself.
        bool byPlace = false;
        const auto among = [&](const std::vector<test::SurfaceControl>& list, const test::SurfaceControl& c) {
            return std::any_of(list.begin(), list.end(), [&](const test::SurfaceControl& u) {
                return byPlace ? u.name == c.name && u.use == c.use : u.sameUse(c);
            });
        };
        int failedControls = 0;
        const auto walk = [&](const std::function<bool(const test::SurfaceControl&)>& inScope,
                              const std::function<bool()>& prepare, const std::function<void()>& afterUse) {
            std::vector<test::SurfaceControl> seen;
            for (;;) {
                if (!prepare()) return;
                std::vector<test::SurfaceControl> controls;
                for (const auto& c : test::surfaceControls(*a.window))
                    if (inScope(c)) controls.push_back(c);
                auto next = std::find_if(controls.begin(), controls.end(), [&](const test::SurfaceControl& c) {
                    return !among(used, c) && !among(seen, c);
                });
                if (next == controls.end())
                    next = std::find_if(controls.begin(), controls.end(), [&](const test::SurfaceControl& c) { return !among(used, c); });
                seen = controls;
                if (next == controls.end()) return;
                const test::SurfaceControl control = *next;
                used.push_back(control);
                std::cout << "  " << test::useName(control.use) << ": " << control.name << std::endl;
                const auto before = test::shownTopLevels();
                {
                    test::EscapeWhatBlocks answering;
                    test::useControl(*a.window, control);
                }
                ASSERT_TRUE(test::runPostedEvents());
                for (const auto& what : test::dismissWhatOpened(*a.window, before)) std::cout << "    dismissed " << what << std::endl;
                ++walked;
                afterUse();
                const auto faults = test::songWindowFaults(application, *a.c, *a.doc(), othersOfA);
                for (const auto& fault : faults)
                    ADD_FAILURE() << "after a " << test::useName(control.use) << " on " << control.name << ": " << fault;
                if (!faults.empty() && ++failedControls >= 5) return; // the rest would tell the same
                ASSERT_LT(walked, 600) << "the walk keeps finding new controls";
            }
        };
        walk([](const test::SurfaceControl&) { return true; }, [] { return true; }, [] {});

        // The chord picker's controls, the picker opened again whenever a
        // use closed it (Done, Cancel, a click outside).
        auto* chordLane = dynamic_cast<ui::OrvoChordEntryContainerView*>(
            a.c->spectrogramViewController()->lane(songview::LaneKind::chordLane));
        ASSERT_TRUE(chordLane);
        const auto pickerShown = [&] { return chordLane->chordSelectionPopover() && chordLane->chordSelectionPopover()->isShown(); };
        const int beforePicker = walked;
        byPlace = true;
        walk(
            [&](const test::SurfaceControl& c) {
                QWidget* content = pickerShown() ? chordLane->chordSelectionPopover()->contentView() : nullptr;
                return content && c.widget && (content == c.widget || content->isAncestorOf(c.widget));
            },
            [&] { return pickerShown() || test::openTheChordPicker(a); },
            [&] {
                // While the picker has the keys it takes the transport commands
                // (they do nothing then, so a key meant for a shape does not
                // move the song); every other command still reaches the song.
                // Escape closes it; then Space plays again.
                const bool taken = pickerShown();
                for (const auto& fault : test::songWindowFaults(application, *a.c, *a.doc(), othersOfA, taken))
                    ADD_FAILURE() << "with the chord picker open: " << fault;
                if (!taken) return;
                QTest::keyClick(a.window->windowHandle(), Qt::Key_Escape);
                EXPECT_TRUE(QTest::qWaitFor([&] { return !pickerShown(); }, test::kHangGuardMs)) << "Escape closes the picker";
            });
        EXPECT_GT(walked, beforePicker) << "the chord picker's controls are walked";
        std::cout << "walked " << walked << " controls" << std::endl;
        RecordProperty("controls_walked", walked);

        // The other song's window is whole.
        ASSERT_TRUE(test::bringToFront(b));
        for (const auto& fault : test::songWindowFaults(application, *b.c, *b.doc(), {a.doc()}))
            ADD_FAILURE() << "in b after the walk in a: " << fault;

        // a closed as the window manager closes it, then Ctrl+Q in b.
        ASSERT_TRUE(test::bringToFront(a));
        a.window->windowHandle()->close();
        ASSERT_TRUE(test::dontSaveUntilOpen(application, 1));
        EXPECT_TRUE(QTest::qWaitFor([] { return test::liveSongPartsAre(1); }, test::kHangGuardMs))
            << "a closed: " << test::describeLiveSongParts();
        ASSERT_TRUE(test::bringToFront(b));
        QTest::keyClick(b.window->windowHandle(), Qt::Key_Q, Qt::ControlModifier);
        ASSERT_TRUE(test::dontSaveUntilOpen(application, 0));
    });
    EXPECT_EQ(status, 0);
    EXPECT_GT(walked, 0);
    EXPECT_TRUE(test::liveSongPartsAre(0)) << "after quitting: " << test::describeLiveSongParts();
    test::expectNoErrorsButTheMachines(log);
}

} // namespace
} // namespace orvo

// The program makes its own QApplication.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
