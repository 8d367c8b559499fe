// `orvo a.wav b.wav c.wav` end to end: three short songs open in three
// windows side by side on an X server, in-process, with the null audio
// device. Each window is used as a user would (the Tabbing layout, a note
// drawn and its context menu, a section's context menu and a new title, the
// chord picker), then what one window does is checked not to reach the
// others: the Notes menu after a context menu elsewhere, the chord hand,
// the strip's items, a learned key while the command editor is in front,
// file names typed into the Open dialog and the export sheet. The windows
// are closed one by one, one with its export sheet open, one with its chord
// picker open, while the others go on being used; each close lets go of the
// song's document, window controller, analysis and playback. Leaves
// several-songs*.png in this build folder.
#include "tests/support/Patience.h"
#include "tests/app/Application/ModalField.h"
#include "tests/app/Application/ProgramEndToEnd.h"
#include "tests/app/Application/SongWindows.h"
#include "app/commands/PlaybackCommandEditor.h"
#include "commands/CommandTable.h"
#include "platform/foundation/LiveInstances.h"
#include "platform/ui/controllers/Popover.h"
#include "platform/ui/touchbar/TouchBar.h"
#include "platform/ui/tracking/DragSession.h"
#include "platform/ui/touchbar/TouchBarCustomization.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestSignals.h"
#include "tests/support/WavWriter.h"
#include "ui/chords/ChordGridLayer.h"
#include "ui/chords/lane/OrvoChordEntryContainerView.h"
#include "ui/chords/picker/ChordSelectionViews.h"
#include "ui/lanes/notes/OrvoNoteEntryContainerView.h"
#include "ui/lanes/regions/OrvoRegionContainerView.h"
#include "ui/songview/VELKSpectrogramViewController.h"
#include "ui/window/MIRProgressController.h"
#include "ui/window/OrvoDocumentWindowController.h"
#include "ui/window/strip/WindowTouchBar.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace orvo {
namespace {

using songview::LaneKind;
using ui::OrvoDocumentWindowController;

// One song's window, with its lanes.
struct Song : test::SongWindow {
    lanes::OrvoNoteEntryContainerView* noteLane() const {
        return dynamic_cast<lanes::OrvoNoteEntryContainerView*>(c->spectrogramViewController()->lane(LaneKind::noteLane));
    }
    lanes::OrvoRegionContainerView* regionBar() const {
        return dynamic_cast<lanes::OrvoRegionContainerView*>(c->spectrogramViewController()->lane(LaneKind::regionBar));
    }
    ui::OrvoChordEntryContainerView* chordLane() const {
        return dynamic_cast<ui::OrvoChordEntryContainerView*>(c->spectrogramViewController()->lane(LaneKind::chordLane));
    }
    std::size_t notes() const { return doc()->noteEntryStorage()->noteEntries().size(); }
};

void activate(const Song& song) { ASSERT_TRUE(test::bringToFront(song)) << song.name; }

void collectItems(const ui::Menu& menu, std::vector<ui::MenuItem*>& items) {
    for (const auto& item : menu.items()) {
        if (item->isSeparatorItem()) continue;
        if (!item->action().empty()) items.push_back(item.get());
        if (item->submenu()) collectItems(*item->submenu(), items);
    }
}

// The main menu's item for `command` (and `tag`, for the Count-In items).
ui::MenuItem* menuItem(OrvoApplication& application, Command command, long tag = -1) {
    std::vector<ui::MenuItem*> items;
    collectItems(*application.appController().menu().mainMenu, items);
    for (ui::MenuItem* item : items)
        if (item->action() == actionOf(command) && (tag < 0 || item->tag() == tag)) return item;
    return nullptr;
}

// Chooses the item as a click in the menu bar would, in the active window.
void choose(OrvoApplication& application, Command command, long tag = -1) {
    ui::MenuItem* item = menuItem(application, command, tag);
    ASSERT_TRUE(item) << actionOf(command);
    ASSERT_TRUE(item->menu()->validateItem(*item)) << item->title() << " is enabled";
    item->qAction()->trigger();
}

void keyIn(const Song& song, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::ControlModifier) {
    ASSERT_TRUE(song.window);
    QTest::keyClick(song.window->windowHandle(), key, modifiers);
}

// The widget's point for a layer frame given in the lane's y-up bounds.
QPoint pointOf(ui::View* lane, const ui::Rect& frame) {
    const ui::Rect b = lane->bounds();
    return QPoint(int((frame.minX() + frame.maxX()) / 2 - b.minX()),
                  int(lane->height() - ((frame.minY() + frame.maxY()) / 2 - b.minY())));
}

QPoint inWindow(QWidget* widget, QPoint local) { return widget->mapTo(widget->window(), local); }

QMenu* shownPopupMenu() {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    return menu && menu->isVisible() ? menu : nullptr;
}

// Escape closes the shown context menu.
void escapeTheMenu() {
    QMenu* menu = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (menu = shownPopupMenu()) != nullptr; }, orvo::test::kHangGuardMs)) << "a context menu";
    QPointer<QMenu> shown = menu;
    QTest::keyClick(menu, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown || !shown->isVisible(); }, orvo::test::kHangGuardMs)) << "Escape closes it";
}

// The whole song across the lanes, in the Tabbing layout (Ctrl+2).
void tabbingOverTheWholeSong(const Song& song) {
    activate(song);
    keyIn(song, Qt::Key_2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return song.c->songViewLayoutMode() == 1; }, orvo::test::kHangGuardMs)) << song.name;
    auto view = song.c->spectrogramViewController();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->noteEntryContainerScrollView()->height() > 80; }, orvo::test::kHangGuardMs));
    const auto total = uint64_t(song.doc()->playbackInfoManager()->totalFrames());
    view->setZoomLevel(view->zoomLevelToFitRange({0, total}));
    view->setVisibleStartFrame(0);
}

// A note drawn with a drag at `across` (a fraction of the lane's width);
// returns the point of its bar in the lane.
QPoint drawNote(const Song& song, double across) {
    auto* lane = song.noteLane();
    EXPECT_TRUE(lane);
    if (!lane) return {};
    const std::size_t before = song.notes();
    const QPoint from(int(lane->width() * across), lane->height() / 2);
    QTest::mousePress(lane, Qt::LeftButton, {}, from);
    for (int i = 1; i <= 6; ++i) {
        const QPoint at = from + QPoint(10 * i, 0);
        QMouseEvent move(QEvent::MouseMove, QPointF(at), lane->mapToGlobal(QPointF(at)), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(lane, &move);
    }
    // Held long enough to be a drag, not a click: the lane times the hold
    // from the note's bar, made during the moves, so it is timed from now.
    const double pressed = ui::currentTimeInSeconds();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !ui::isClickDuration(ui::currentTimeInSeconds() - pressed); }, orvo::test::kHangGuardMs));
    QTest::mouseRelease(lane, Qt::LeftButton, {}, from + QPoint(60, 0));
    EXPECT_TRUE(QTest::qWaitFor([&] { return song.notes() == before + 1; }, orvo::test::kHangGuardMs)) << "a note drawn in " << song.name;
    // The bar of the new note (the one under the drag).
    auto* bars = lane->noteEntryLayerController();
    for (std::size_t i = 0; i < bars->layers().size(); ++i) {
        const QPoint p = pointOf(lane, bars->bar(i).frame());
        if (std::abs(p.y() - from.y()) < 20 && p.x() >= from.x() - 5 && p.x() <= from.x() + 65) return p;
    }
    ADD_FAILURE() << "no bar under the drag in " << song.name;
    return {};
}

// A right-click on the note at `at` shows the Notes menu; Escape closes it.
void noteContextMenu(const Song& song, QPoint at) {
    auto* lane = song.noteLane();
    QTest::mouseClick(song.window->windowHandle(), Qt::RightButton, {}, inWindow(lane, at));
    escapeTheMenu();
}

// A verse from 2 to 4 seconds: its context menu, then a new title typed in
// its title field.
void renameASection(const Song& song, const std::string& title) {
    auto* bar = song.regionBar();
    ASSERT_TRUE(bar);
    auto storage = song.doc()->noteEntryStorage();
    const int64_t rate = song.doc()->playbackInfoManager()->sampleRate();
    auto region = storage->newVerseRegionEntry();
    region->setRange({uint64_t(2 * rate), uint64_t(2 * rate)});
    storage->addRegionEntry(region);
    lanes::OrvoRegionView* view = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (view = bar->regionViewForEntry(*region)) != nullptr; }, orvo::test::kHangGuardMs));
    const ui::Rect frame = view->titleFrame();
    const QPoint onTitle = inWindow(view, QPoint(int(frame.minX() + frame.width() / 2),
                                                 int(view->height() - (frame.minY() + frame.height() / 2))));
    QTest::mouseClick(song.window->windowHandle(), Qt::RightButton, {}, onTitle);
    escapeTheMenu();

    // The title is edited in a modal field that the double-click opens.
    ASSERT_TRUE(test::typeIntoModalField(QString::fromStdString(title), [&] {
        QTest::mouseDClick(song.window->windowHandle(), Qt::LeftButton, {}, onTitle);
    })) << "the title field in " << song.name;
    const auto named = [&] { return storage->regionEntryForLocation(uint64_t(3 * rate)); };
    EXPECT_TRUE(QTest::qWaitFor([&] { return named() && named()->name() == std::optional<std::string>(title); }, orvo::test::kHangGuardMs))
        << song.name << ": " << (named() ? named()->name().value_or("(none)") : "(no section)");
}

// A double-click on a chord diagram opens the chord picker.
void openThePicker(const Song& song) { ASSERT_TRUE(test::openTheChordPicker(song)) << "the chord picker opens in " << song.name; }

void closeThePickerWithDone(const Song& song) {
    auto* lane = song.chordLane();
    ui::OrvoFlatButton* done = nullptr;
    for (QWidget* w : lane->chordSelectionPopover()->contentView()->findChildren<QWidget*>())
        if (auto* b = dynamic_cast<ui::OrvoFlatButton*>(w); b && b->title() == "Done") done = b;
    ASSERT_TRUE(done);
    QTest::mouseClick(done, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !lane->chordSelectionPopover(); }, orvo::test::kHangGuardMs)) << "Done closes the picker";
}

std::vector<ui::Rect> diagramDots(const ui::OrvoChordEntryContainerView& lane) {
    std::vector<ui::Rect> dots;
    for (const auto& layer : lane.chordEntryLayers()) {
        const auto& shape = layer->shapeLayer();
        if (!shape) continue;
        for (const auto& l : shape->sublayers())
            if (l != shape->grid() && l != shape->marker()) dots.push_back(l->frame());
    }
    return dots;
}

// The diagrams of the song drawn anew (as when its chord display changes),
// then their dots.
std::vector<ui::Rect> redrawnDiagramDots(const Song& song) {
    auto* lane = song.chordLane();
    song.doc()->setChordsDisplay(1);
    song.doc()->setChordsDisplay(2);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !lane->chordEntryLayers().empty() && !lane->isReloadingShapes(); }, orvo::test::kHangGuardMs));
    auto dots = diagramDots(*lane);
    EXPECT_FALSE(dots.empty()) << song.name << " draws its diagrams";
    return dots;
}

// Whether the View menu, opened in the active window, checks Left-Handed Chords.
bool leftHandedIsChecked(OrvoApplication& application) {
    ui::MenuItem* item = menuItem(application, Command::toggleLeftHandedChordDisplay);
    item->menu()->update();
    return item->state() == ui::ControlStateValue::On;
}

// Types `text` key by key into the active `dialog` as the keyboard would
// (a key goes to the completer's list while it shows); the name field must
// then read `text`. Returns whether the completer's list showed meanwhile.
bool typeIntoTheNameField(QFileDialog* dialog, const QString& text) {
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    EXPECT_TRUE(field);
    if (!field) return false;
    EXPECT_TRUE(QTest::qWaitForWindowActive(dialog));
    field->setFocus();
    field->selectAll();
    bool listShown = false;
    QAbstractItemView* list = field->completer() ? field->completer()->popup() : nullptr;
    for (QChar key : text) {
        QTest::keyClick(dialog->windowHandle(), key.toLatin1());
        listShown = listShown || (list && list->isVisible());
    }
    EXPECT_EQ(field->text().toStdString(), text.toStdString()) << "every typed key arrives in the name field";
    return listShown;
}

QFileDialog* shownTopLevelFileDialog() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

QFileDialog* shownSheet(const Song& song) {
    for (auto* dialog : song.window->findChildren<QFileDialog*>())
        if (dialog->isVisible()) return dialog;
    return nullptr;
}

// Closing an edited song asks whether to save it: "Don't Save". Waits until
// `open` songs are left.
void dontSaveIfAsked(OrvoApplication& application, std::size_t open) {
    ASSERT_TRUE(test::dontSaveUntilOpen(application, open)) << open << " songs left";
}

// The windows side by side in one picture.
void picture(const std::vector<Song*>& songs, const char* name) {
    std::vector<QImage> shots;
    int width = 0, height = 0;
    for (Song* song : songs) {
        if (!song->window) continue;
        shots.push_back(song->window->grab().toImage());
        width += shots.back().width();
        height = std::max(height, shots.back().height());
    }
    QImage all(width, height, QImage::Format_RGB32);
    all.fill(Qt::white);
    QPainter painter(&all);
    int x = 0;
    for (const QImage& shot : shots) {
        painter.drawImage(x, 0, shot);
        x += shot.width();
    }
    painter.end();
    all.save(QStringLiteral(ORVO_TEST_OUTPUT_DIR "/%1.png").arg(name));
}

TEST(SeveralSongs, ThreeWindowsKeepToTheirOwnSongAndLetGoOfItWhenClosed) {
    test::TempDir home{"orvo-several"};
    test::useFreshConfiguration(home);
    std::vector<std::string> paths;
    for (const char* name : {"a", "b", "c"}) {
        const auto band = test::BandPattern(120, 4, 4, 44100, uint32_t(paths.size() + 1));
        paths.push_back((home.path / (std::string(name) + ".wav")).string());
        ASSERT_TRUE(test::WriteWav(paths.back(), {band.samples, band.samples}, band.sampleRate));
    }
    // A folder whose songs the name fields' completers offer.
    const auto folder = home.path / "melody_lab";
    std::filesystem::create_directories(folder);
    for (const char* name : {"traveling_minstrels.wav", "travel_lullaby.wav", "trombone_medley.wav"})
        std::filesystem::copy_file(paths[0], folder / name);

    LogCapture log(false);
    const int status = test::runOrvoWithSongs(paths, [&](OrvoApplication& application) {
        test::QuitWithoutSaving quit; // whatever failed, without keeping any song
        std::vector<Song> songs(3);
        songs[0].name = "a", songs[1].name = "b", songs[2].name = "c";
        Song &a = songs[0], &b = songs[1], &c = songs[2];
        ASSERT_TRUE(test::findSongWindows(songs)) << "a window for each song";
        ASSERT_TRUE(test::waitUntilAnalysed(songs)) << "the songs are analysed";
        EXPECT_TRUE(QTest::qWaitFor([] { return test::liveSongPartsAre(3); }, orvo::test::kHangGuardMs)) << test::describeLiveSongParts();
        // Side by side; notes heard (no question about silent notes), chords
        // as diagrams.
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        for (std::size_t i = 0; i < songs.size(); ++i) {
            songs[i].window->setGeometry(QRect(screen.left() + int(i) * screen.width() / 3, screen.top() + 30,
                                               screen.width() / 3, screen.height() * 3 / 4));
            songs[i].doc()->playbackControl()->setNoteEntryPlaybackVolume(0.5);
            songs[i].doc()->setChordsDisplay(2);
        }

        // ---- Each window: Tabbing, a note and its menu, a section renamed, the chord picker.
        std::map<std::string, QPoint> noteAt;
        for (auto& song : songs) {
            SCOPED_TRACE(song.name);
            tabbingOverTheWholeSong(song);
            noteAt[song.name] = drawNote(song, 0.3);
            if (&song == &b) {
                // After a's note was right-clicked, b's note selected in b:
                // Notes ▸ Delete Selected Note deletes b's note.
                const std::size_t inA = a.notes();
                QTest::mouseClick(song.window->windowHandle(), Qt::LeftButton, {}, inWindow(song.noteLane(), noteAt["b"]));
                ASSERT_TRUE(QTest::qWaitFor([&] { return song.doc()->selectedNoteEntries().size() == 1; }, orvo::test::kHangGuardMs));
                choose(application, Command::deleteSelectedNoteEntries);
                EXPECT_EQ(b.notes(), 0u) << "b's note is deleted";
                EXPECT_EQ(a.notes(), inA) << "a's note stays";
                noteAt["b"] = drawNote(song, 0.5);
            }
            noteContextMenu(song, noteAt[song.name]);
            renameASection(song, "Intro of " + song.name);
            openThePicker(song);
            closeThePickerWithDone(song);
        }
        picture({&a, &b, &c}, "several-songs");

        // ---- View ▸ Left-Handed Chords in a: a's diagrams only, and each
        // window's View menu shows its own hand.
        {
            const auto aBefore = redrawnDiagramDots(a);
            const auto bBefore = redrawnDiagramDots(b);
            activate(a);
            const bool wasLeftHanded = a.doc()->leftHandedChords();
            choose(application, Command::toggleLeftHandedChordDisplay);
            EXPECT_NE(a.doc()->leftHandedChords(), wasLeftHanded);
            EXPECT_EQ(b.doc()->leftHandedChords(), wasLeftHanded);
            EXPECT_NE(redrawnDiagramDots(a), aBefore) << "a's diagrams turn over";
            EXPECT_EQ(redrawnDiagramDots(b), bBefore) << "b's diagrams keep their hand";
            activate(a);
            EXPECT_EQ(leftHandedIsChecked(application), !wasLeftHanded) << "a's View menu";
            activate(b);
            EXPECT_EQ(leftHandedIsChecked(application), wasLeftHanded) << "b's View menu";
            activate(c);
            EXPECT_EQ(leftHandedIsChecked(application), wasLeftHanded) << "c's View menu";
            picture({&a, &b, &c}, "several-songs-a-left-handed");
        }

        // ---- A loop with a count-in in a: Control ▸ Count-In, then the
        // section clicked and Control ▸ Loop.
        {
            activate(a);
            choose(application, Command::setCountInMode, 2);
            EXPECT_EQ(a.doc()->metronomeInfoManager()->countInMode(), 2);
            auto section = a.doc()->noteEntryStorage()->regionEntries().back();
            auto* view = a.regionBar()->regionViewForEntry(*section);
            ASSERT_TRUE(view);
            QTest::mouseClick(a.window->windowHandle(), Qt::LeftButton, {},
                              inWindow(view, QPoint(view->width() / 2, view->height() / 2)));
            choose(application, Command::loop);
            auto info = a.doc()->playbackInfoManager();
            EXPECT_TRUE(QTest::qWaitFor([&] { return info->isPlaying() && info->isLooping(); }, orvo::test::kHangGuardMs)) << "a loops";
            EXPECT_EQ(info->loopRange(), section->range());
            EXPECT_FALSE(b.doc()->playbackInfoManager()->isPlaying());
            choose(application, Command::stopPlayback);
            EXPECT_TRUE(QTest::qWaitFor([&] { return !info->isPlaying(); }, orvo::test::kHangGuardMs));
        }

        // ---- View ▸ Customize Strip… in c: every window's strip shows the choice.
        {
            activate(c);
            choose(application, Command::toggleTouchBarCustomizationPalette);
            ui::TouchBarCustomizationDialog* palette = nullptr;
            ASSERT_TRUE(QTest::qWaitFor([&] {
                for (QDialog* d : c.window->findChildren<QDialog*>())
                    if (auto* p = dynamic_cast<ui::TouchBarCustomizationDialog*>(d); p && p->isVisible()) palette = p;
                return palette != nullptr;
            }, orvo::test::kHangGuardMs)) << "the palette opens";
            palette->setChosenIdentifiers({window::kTouchBarItemPlayIdentifier, window::kTouchBarItemMetronomeIdentifier,
                                           window::kTouchBarItemWaveformIdentifier});
            palette->accept();
            for (auto& song : songs) {
                const auto& shown = song.c->touchBarStrip()->shownIdentifiers();
                EXPECT_NE(std::find(shown.begin(), shown.end(), window::kTouchBarItemMetronomeIdentifier), shown.end())
                    << song.name << "'s strip shows the metronome at once";
            }
        }

        // ---- File names with m and l typed whole: the Open dialog (its
        // completer listing the folder) and a's export sheet.
        {
            activate(a);
            keyIn(a, Qt::Key_O);
            QFileDialog* open = nullptr;
            ASSERT_TRUE(QTest::qWaitFor([&] { return (open = shownTopLevelFileDialog()) != nullptr; }, orvo::test::kHangGuardMs)) << "Ctrl+O";
            EXPECT_TRUE(typeIntoTheNameField(open, QString::fromStdString((folder / "traveling_minstrels.wav").string())))
                << "the completer's list showed while typing";
            QPointer<QFileDialog> gone = open;
            open->reject();
            ASSERT_TRUE(QTest::qWaitFor([&] { return !gone || !gone->isVisible(); }, orvo::test::kHangGuardMs));
            EXPECT_EQ(application.documentController().documents().size(), 3u);

            activate(a);
            keyIn(a, Qt::Key_E);
            QFileDialog* sheet = nullptr;
            ASSERT_TRUE(QTest::qWaitFor([&] { return (sheet = shownSheet(a)) != nullptr; }, orvo::test::kHangGuardMs)) << "Ctrl+E";
            const QString stem = QString::fromStdString((folder / "small_mellow_lullaby").string());
            typeIntoTheNameField(sheet, stem);
            auto* field = sheet->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            QTest::keyClick(field, Qt::Key_Return);
            EXPECT_TRUE(QTest::qWaitFor([&] {
                for (QDialog* d : a.window->findChildren<QDialog*>())
                    if (d->isVisible()) return false; // the sheet or the export's progress
                for (const auto& entry : std::filesystem::directory_iterator(folder))
                    if (entry.path().stem() == "small_mellow_lullaby" && entry.file_size() > 0) return true;
                return false;
            }, orvo::test::kHangGuardMs)) << "the song is exported under the typed name";
            // (A failed export is told in an alert: what is left open is
            // dismissed, so that the window goes on.)
            std::vector<QPointer<QDialog>> left;
            for (QWidget* w : QApplication::allWidgets())
                if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) left.emplace_back(d);
            for (auto& d : left)
                if (auto* box = qobject_cast<QMessageBox*>(d.data()); box && !box->buttons().isEmpty())
                    box->buttons().front()->click();
                else if (d)
                    d->reject();
            EXPECT_TRUE(QTest::qWaitFor([] { return !QApplication::activeModalWidget(); }, orvo::test::kHangGuardMs));
        }

        // ---- The command editor in front: Space plays and pauses the
        // frontmost song window's song (c's).
        {
            activate(c);
            choose(application, Command::showPlaybackCommandEditorWindow);
            QWidget* editor = nullptr;
            ASSERT_TRUE(QTest::qWaitFor([&] {
                for (QWidget* top : QApplication::topLevelWidgets())
                    if (top->isVisible())
                        for (QTreeView* view : top->findChildren<QTreeView*>())
                            if (dynamic_cast<OrvoPlaybackCommandEditorOutlineView*>(view)) editor = top;
                return editor != nullptr;
            }, orvo::test::kHangGuardMs)) << "the editor opens";
            editor->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(editor));
            auto info = c.doc()->playbackInfoManager();
            QTest::keyClick(editor->windowHandle(), Qt::Key_Space, Qt::NoModifier);
            EXPECT_TRUE(QTest::qWaitFor([&] { return info->isPlaying(); }, orvo::test::kHangGuardMs)) << "Space plays c";
            QTest::keyClick(editor->windowHandle(), Qt::Key_Space, Qt::NoModifier);
            EXPECT_TRUE(QTest::qWaitFor([&] { return !info->isPlaying(); }, orvo::test::kHangGuardMs)) << "and pauses it";
            if (info->isPlaying()) c.doc()->stopPlayback();
            editor->close();
        }

        // ---- c closed last used through its notes' context menu, with its
        // export sheet open; a and b go on with shortcuts and menus.
        {
            activate(c);
            noteContextMenu(c, noteAt["c"]);
            keyIn(c, Qt::Key_E);
            ASSERT_TRUE(QTest::qWaitFor([&] { return shownSheet(c) != nullptr; }, orvo::test::kHangGuardMs)) << "c's export sheet";
            c.window->close();
            dontSaveIfAsked(application, 2);
            EXPECT_TRUE(QTest::qWaitFor([] { return test::liveSongPartsAre(2); }, orvo::test::kHangGuardMs)) << "c closed: " << test::describeLiveSongParts();
            for (Song* song : {&a, &b}) {
                activate(*song);
                auto info = song->doc()->playbackInfoManager();
                const bool ticking = info->isMetronomeEnabled();
                keyIn(*song, Qt::Key_K);
                EXPECT_TRUE(QTest::qWaitFor([&] { return info->isMetronomeEnabled() != ticking; }, orvo::test::kHangGuardMs))
                    << "Ctrl+K in " << song->name;
                noteContextMenu(*song, noteAt[song->name]);
            }
            activate(a);
            const std::size_t inA = a.notes(), inB = b.notes();
            choose(application, Command::deleteSelectedNoteEntries); // a's note, selected by its right-click
            EXPECT_EQ(a.notes(), inA - 1);
            EXPECT_EQ(b.notes(), inB);
        }

        // ---- b closed with its chord picker open; a goes on.
        {
            activate(b);
            openThePicker(b);
            b.window->close();
            dontSaveIfAsked(application, 1);
            EXPECT_TRUE(QTest::qWaitFor([] { return test::liveSongPartsAre(1); }, orvo::test::kHangGuardMs)) << "b closed: " << test::describeLiveSongParts();
            activate(a);
            auto info = a.doc()->playbackInfoManager();
            const bool ticking = info->isMetronomeEnabled();
            keyIn(a, Qt::Key_K);
            EXPECT_TRUE(QTest::qWaitFor([&] { return info->isMetronomeEnabled() != ticking; }, orvo::test::kHangGuardMs)) << "Ctrl+K in a";
            keyIn(a, Qt::Key_1);
            EXPECT_TRUE(QTest::qWaitFor([&] { return a.c->songViewLayoutMode() == 0; }, orvo::test::kHangGuardMs)) << "Ctrl+1 in a";
            openThePicker(a);
            closeThePickerWithDone(a);
            picture({&a}, "several-songs-a-alone");
        }

        // ---- Quit with Ctrl+Q.
        activate(a);
        keyIn(a, Qt::Key_Q);
        dontSaveIfAsked(application, 0);
    });
    EXPECT_EQ(status, 0);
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
