// `orvo a.wav b.wav c.wav` on an X server, used at random as a restless
// musician would: each action is drawn from a seeded generator among the
// controls of a song window (clicked, dragged, typed into), the main menu's
// enabled items, shortcuts, drags across the lanes, and closing and opening
// the songs' windows. After each action the front window must still be its
// song's (menus, Space, strip and lanes: SurfaceControls.h) and show the
// song (SongViewChecker.h). The first failure ends the walk and prints the
// seed and the actions that led to it.
//
//   app_random_walk_e2e_tests [--seed N] [--actions N]
//
// CI runs the default seed for the default count; a longer walk is run by
// hand with other seeds (README, "Random walks").
#include "tests/app/Application/SongViewChecker.h"
#include "tests/app/Application/SongWindows.h"
#include "tests/app/Application/SurfaceControls.h"

#include "platform/foundation/Log.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestSignals.h"
#include "tests/support/WavWriter.h"
#include "platform/ui/controllers/SplitView.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <random>
#include <sstream>

namespace orvo {
namespace {

using test::SongWindow;

// Drives three songs' windows with randomly drawn actions and checks the active window against its
// document as it goes. The test writes three sound files, starts the program with them and, from
// its hook, calls RandomWalk::step until the wanted count is reached or a step returns false. A
// step picks an open song, brings it to the front, acts on it, clears away what opened and checks
// the result. The walk and the test share one list of songs, whose order must match the list of
// paths. Both settings here are read after main has parsed its arguments.
unsigned walkSeed = 20261218;
int walkActions = 240;

// Items a walk leaves alone: they end the program, leave it for another
// program (a browser, a printer, the network) or are the window closes the
// walk makes itself.
bool leftAlone(Command command) {
    // A command not listed is open to the walk, so a new one that ends the program or leaves it
    // for another must be added here.
    switch (command) {
    case Command::terminate:
    case Command::performClose:
    case Command::checkForUpdates:
    case Command::openKnowledgeBase:
    case Command::openNewsletter:
    case Command::sendFeedback:
    case Command::runPageLayout:
    case Command::printDocument:
    case Command::shareMenuItemAction:
    case Command::presentSharingServices:
    case Command::sharingServiceSelected:
    case Command::openRecentDocument:
    case Command::clearRecentDocuments: return true;
    default: return false;
    }
}

// Keeps references to the application and the song list, so both must outlive the walk. Closing
// and reopening replace entries in that list in place, which lets the test see at the end which
// windows are still open.
class RandomWalk {
public:
    RandomWalk(OrvoApplication& application, std::vector<SongWindow>& songs, std::vector<std::string> paths)
        : application_(application), songs_(songs), paths_(std::move(paths)), random_(walkSeed) {}

    // Takes one action; false once something failed (the walk ends).
    bool step(int index) {
        // This draw comes before the choice of action, so the number of open songs affects
        // everything drawn afterwards.
        SongWindow* front = pickOpenSong();
        if (!front) return reopenOne(index);
        if (!test::bringToFront(*front)) {
            QWidget* active = QApplication::activeWindow();
            QWidget* modal = QApplication::activeModalWidget();
            return fail(index, "the window of " + front->name + " did not come to the front (active: " +
                                   (active ? test::widgetClassName(*active) + " \"" + active->windowTitle().toStdString() + "\"" : "none") +
                                   ", modal: " + (modal ? test::widgetClassName(*modal) : "none") + ")");
        }
        // Out of 100 draws, 0 to 39 use a control, 40 to 59 a menu item, 60 to 79 a shortcut, 80
        // to 89 a drag, 90 to 94 a close and 95 to 99 a reopening. A draw of 63, for example,
        // presses a shortcut.
        const int kind = pick(100);
        // Taken before the action, so that windows which appear during it can be told from those
        // already there.
        const auto before = test::shownTopLevels();
        std::string done;
        {
            // Lives for the action alone and is gone before the events are run and the window is
            // checked. A close or a reopening returns from inside this block, so for them it lasts
            // through their own waiting as well.
            test::EscapeWhatBlocks answering;
            if (kind < 40) done = useAControl(*front);
            else if (kind < 60) done = chooseAMenuItem(*front);
            else if (kind < 80) done = pressAShortcut(*front);
            else if (kind < 90) done = dragAcrossALane(*front);
            else if (kind < 95) return closeOne(index, *front);
            else return reopenOne(index);
        }
        // Recorded before the checks, so a failing action is itself the last in the printed list.
        // closeOne and reopenOne add their own entries and do not pass here.
        actions_.push_back(done);
        if (!test::runPostedEvents()) return fail(index, "the program stopped answering");
        test::dismissWhatOpened(*front->window, before);
        return check(index);
    }

    void printHowToRepeat() const {
        std::ostringstream text;
        text << "random walk with --seed " << walkSeed << " --actions " << walkActions << ":\n";
        // Numbers start at 1 to agree with fail. Each step that gets as far as acting adds exactly
        // one entry; a step whose window did not come to the front adds none.
        for (std::size_t i = 0; i < actions_.size(); ++i) text << "  " << i + 1 << ". " << actions_[i] << "\n";
        std::cout << text.str() << std::flush;
    }

private:
    // Both ends of the range are included, so pick(3) gives 0, 1 or 2. The count must be at least
    // 1, which is why callers turn away empty lists first. A seed repeats a walk only while the
    // draws keep their order and number, so an added pick changes all that follows.
    int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(random_); }

    SongWindow* pickOpenSong() {
        // The pointers stay good because songs_ keeps its size during the walk and entries are
        // only overwritten.
        std::vector<SongWindow*> open;
        for (auto& song : songs_)
            if (song.window && song.window->isVisible()) open.push_back(&song);
        return open.empty() ? nullptr : open[std::size_t(pick(int(open.size())))];
    }

    std::vector<std::shared_ptr<OrvoDocument>> othersThan(const SongWindow& song) const {
        std::vector<std::shared_ptr<OrvoDocument>> others;
        // Songs are told apart by their address in the list, and closed ones are left out.
        for (const auto& other : songs_)
            if (&other != &song && other.window)
                if (auto d = other.doc()) others.push_back(d);
        return others;
    }

    std::string useAControl(SongWindow& song) {
        // Gathered afresh for each action, since an earlier one may have changed which controls
        // the window has.
        const auto controls = test::surfaceControls(*song.window);
        if (controls.empty()) return song.name + ": no control to use";
        const auto& control = controls[std::size_t(pick(int(controls.size())))];
        test::useControl(*song.window, control);
        return song.name + ": " + test::useName(control.use) + " on " + control.name;
    }

    std::string chooseAMenuItem(SongWindow& song) {
        std::vector<ui::MenuItem*> items;
        // The list serves as a stack, so submenus of any depth are reached without recursion.
        std::vector<const ui::Menu*> menus{application_.appController().menu().mainMenu.get()};
        while (!menus.empty()) {
            const ui::Menu* menu = menus.back();
            menus.pop_back();
            for (const auto& item : menu->items()) {
                if (item->submenu()) menus.push_back(item->submenu().get());
                if (item->isSeparatorItem() || item->action().empty()) continue;
                // An action that matches no known command is kept as a candidate; only the listed
                // commands are passed over.
                if (auto command = commandForAction(item->action()); command && leftAlone(*command)) continue;
                // Asked at the moment of choosing, because what is enabled depends on the front
                // window and its state.
                if (item->menu()->validateItem(*item)) items.push_back(item.get());
            }
        }
        if (items.empty()) return song.name + ": no menu item enabled";
        ui::MenuItem* item = items[std::size_t(pick(int(items.size())))];
        // Copied before the trigger, as an item's title may change with what it does.
        const std::string title = item->title();
        item->qAction()->trigger();
        return song.name + ": menu item \"" + title + "\" (" + item->action() + ")";
    }

    std::string pressAShortcut(SongWindow& song) {
        struct Key {
            Qt::Key key;
            Qt::KeyboardModifiers modifiers;
            const char* name;
        };
        static const Key keys[] = {
            {Qt::Key_Space, {}, "Space"},           {Qt::Key_Home, {}, "Home"},
            {Qt::Key_End, {}, "End"},               {Qt::Key_Left, Qt::AltModifier, "Alt+Left"},
            {Qt::Key_Right, Qt::AltModifier, "Alt+Right"}, {Qt::Key_Equal, Qt::ControlModifier, "Ctrl+="},
            {Qt::Key_Minus, Qt::ControlModifier, "Ctrl+-"}, {Qt::Key_1, Qt::ControlModifier, "Ctrl+1"},
            {Qt::Key_2, Qt::ControlModifier, "Ctrl+2"}, {Qt::Key_K, Qt::ControlModifier, "Ctrl+K"},
            {Qt::Key_M, {}, "M"},                   {Qt::Key_Escape, {}, "Escape"},
            {Qt::Key_Backspace, {}, "Backspace"},   {Qt::Key_Left, {}, "Left"},
            {Qt::Key_Right, {}, "Right"},
        };
        const Key& key = keys[pick(int(std::size(keys)))];
        // Sent to the window rather than to a chosen widget, so the key takes the usual route by
        // focus and shortcuts.
        QTest::keyClick(song.window->windowHandle(), key.key, key.modifiers);
        return song.name + ": " + key.name;
    }

    std::string dragAcrossALane(SongWindow& song) {
        std::vector<QWidget*> lanes;
        for (const auto& control : test::surfaceControls(*song.window))
            if (dynamic_cast<songview::SongViewLane*>(control.widget.data())) lanes.push_back(control.widget);
        if (lanes.empty()) return song.name + ": no lane to drag on";
        QWidget* lane = lanes[std::size_t(pick(int(lanes.size())))];
        // A lane without width or height would give pick a count of 0, hence the least value of 1.
        const QPoint from(pick(std::max(1, lane->width())), pick(std::max(1, lane->height())));
        // Keeps the starting height, so the drag is purely horizontal.
        const QPoint to(pick(std::max(1, lane->width())), from.y());
        QWindow* handle = song.window->windowHandle();
        QTest::mousePress(handle, Qt::LeftButton, {}, lane->mapTo(song.window, from));
        // Moves in quarters, ending on the target: from x 100 to 300 the pointer passes 150, 200,
        // 250 and 300. Points are mapped to the window because its handle receives the events.
        for (int step = 1; step <= 4; ++step) QTest::mouseMove(handle, lane->mapTo(song.window, from + (to - from) * step / 4));
        QTest::mouseRelease(handle, Qt::LeftButton, {}, lane->mapTo(song.window, to));
        return song.name + ": drag on " + test::widgetClassName(*lane) + " from x " + std::to_string(from.x()) + " to " +
               std::to_string(to.x());
    }

    bool closeOne(int index, SongWindow& song) {
        std::size_t open = 0;
        for (const auto& s : songs_) open += s.window && s.window->isVisible();
        if (open < 2) return reopenOne(index); // one song stays to be used
        actions_.push_back(song.name + ": window closed by the window manager");
        // Worked out before the close, while the song still counts: with three documents open, two
        // must remain.
        const std::size_t left = application_.documentController().documents().size() - 1;
        song.window->windowHandle()->close();
        if (!test::dontSaveUntilOpen(application_, left)) return fail(index, "closing " + song.name + " left it open");
        // Keeps the name but drops the window, so the old pointer is not used again. The entry
        // stays in its place, which keeps its index in step with paths_.
        song = SongWindow{song.name};
        return true;
    }

    bool reopenOne(int index) {
        // Takes the first closed song in list order: with a and c closed, a comes back.
        for (std::size_t i = 0; i < songs_.size(); ++i) {
            SongWindow& song = songs_[i];
            if (song.window && song.window->isVisible()) continue;
            actions_.push_back(song.name + ": opened again");
            Error error;
            if (!application_.documentController().openDocumentWithContentsOfURL(paths_[i], true, &error))
                return fail(index, "opening " + song.name + " again failed: " + error.localizedDescription);
            // A list of one lets the helpers wait for this song alone, leaving the entries of the
            // open songs untouched. The shared entry is replaced only once the window is found and
            // analysed.
            std::vector<SongWindow> one{SongWindow{song.name}};
            if (!test::findSongWindows(one) || !test::waitUntilAnalysed(one))
                return fail(index, song.name + " opened again shows no analysed window");
            song = one.front();
            return check(index);
        }
        // Still counts as an action, so the printed numbers stay in step with the walk's index.
        actions_.push_back("nothing to open again: every song is open");
        return true;
    }

    bool check(int index) {
        for (auto& song : songs_) {
            // Only the active window is compared; when none of the songs' windows is active, the
            // check passes.
            if (!song.window || !song.window->isVisible() || !song.window->isActiveWindow()) continue;
            auto document = song.doc();
            if (!document) return fail(index, song.name + "'s window shows no document");
            // What the window shows once the settings pane has stopped moving.
            if (!QTest::qWaitFor([&] { return !song.c->effectsSplitView() || !song.c->effectsSplitView()->isAnimating(); },
                                 test::kHangGuardMs) ||
                !test::runPostedEvents())
                return fail(index, "the settings pane of " + song.name + " never stops moving");
            // Both kinds of fault are collected before failing, so one message shows everything
            // wrong after the action.
            std::vector<std::string> faults = test::songWindowFaults(application_, *song.c, *document, othersThan(song));
            for (auto& mismatch : test::songViewMismatches(*song.c, *document)) faults.push_back(std::move(mismatch));
            if (!faults.empty()) {
                std::string text = "in " + song.name + ":";
                for (const auto& fault : faults) text += "\n    " + fault;
                return fail(index, text);
            }
        }
        return true;
    }

    bool fail(int index, const std::string& what) {
        // Adds a failure without leaving the function, so the false below can travel up through
        // step and end the walk.
        ADD_FAILURE() << "after action " << index + 1 << " of the walk with seed " << walkSeed << ": " << what;
        return false;
    }

    OrvoApplication& application_;
    std::vector<SongWindow>& songs_;
    // The file of songs_[i] is paths_[i], which reopenOne relies on.
    std::vector<std::string> paths_;
    std::mt19937 random_;
    std::vector<std::string> actions_;
};

TEST(RandomWalk, ThreeSongsUsedAtRandomKeepShowingTheirSongs) {
    test::TempDir home{"orvo-random-walk"};
    test::useFreshConfiguration(home);
    std::vector<std::string> paths;
    for (const char* name : {"a", "b", "c"}) {
        // The list grows with each pass, so the first argument is 100, 120, then 140 and the last
        // 1, 2, then 3, which makes three different files.
        const auto band = test::BandPattern(100 + 20 * int(paths.size()), 4, 8, 44100, uint32_t(paths.size() + 1));
        paths.push_back((home.path / (std::string(name) + ".wav")).string());
        ASSERT_TRUE(test::WriteWav(paths.back(), {band.samples, band.samples}, band.sampleRate));
    }
    LogCapture log(false);
    // Stays false when an ASSERT leaves the hook early, so the expectation after the run catches
    // that too.
    bool walked = false;
    const int status = test::runOrvoWithSongs(paths, [&](OrvoApplication& application) {
        // Declared first so that its destructor runs on every way out of the hook, including a
        // failed ASSERT.
        test::QuitWithoutSaving quit;
        // Same order as the names written above, since the walk pairs songs and paths by index.
        std::vector<SongWindow> songs{{"a"}, {"b"}, {"c"}};
        ASSERT_TRUE(test::findSongWindows(songs)) << "a window for each song";
        ASSERT_TRUE(test::waitUntilAnalysed(songs)) << "the songs are analysed";
        RandomWalk walk(application, songs, paths);
        int index = 0;
        while (index < walkActions && walk.step(index)) ++index;
        // The index advances only after a step succeeds, so it equals the wanted count only if
        // none failed.
        walked = index == walkActions;
        if (!walked) walk.printHowToRepeat();
        std::cout << "walked " << index << " actions with seed " << walkSeed << std::endl;
        RecordProperty("seed", int(walkSeed));
        RecordProperty("actions", index);

        // Quit as a musician does: Ctrl+Q in a song's window, "Don't Save"
        // for each edited song.
        for (auto& song : songs)
            if (song.window && song.window->isVisible()) {
                ASSERT_TRUE(test::bringToFront(song));
                test::dismissWhatOpened(*song.window, test::shownTopLevels());
                QTest::keyClick(song.window->windowHandle(), Qt::Key_Q, Qt::ControlModifier);
                // One window is enough, because the shortcut quits the whole program.
                break;
            }
        ASSERT_TRUE(test::dontSaveUntilOpen(application, 0)) << "quitting leaves no song open";
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(walked);
    // Counted after runOrvo has returned, when the application and its documents should have let
    // go of their parts.
    EXPECT_TRUE(test::liveSongPartsAre(0)) << "after quitting: " << test::describeLiveSongParts();
    test::expectNoErrorsButTheMachines(log);
}

} // namespace
} // namespace orvo

// The program makes its own QApplication. --seed N and --actions N choose the walk.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Google Test has already removed its own options. The bound leaves room for a value after
    // each name, so a trailing "--seed" is ignored, and a repeated option takes its last value.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--seed") == 0) orvo::walkSeed = unsigned(std::strtoul(argv[i + 1], nullptr, 10));
        if (std::strcmp(argv[i], "--actions") == 0) orvo::walkActions = std::atoi(argv[i + 1]);
    }
    return RUN_ALL_TESTS();
}
