// The document window as the program assembles it, tried as a user would:
// `orvo song.wav` is started in-process on an X server; pointer and key
// events go to the window (which finds the widget under the pointer itself,
// with the playheads lying over every lane), and the test checks what the
// lanes, the settings pane and the heads-up display do, then what the saved
// package keeps. A second run keeps two songs' lanes on their songs' scale
// through zooming, scrolling, resizing and reopening, and looks at the
// spectrogram on the screen. Leaves assembled-*.png in this build folder.
#include "tests/support/Patience.h"
#include "DocumentWindowHarness.h"

#include "platform/ui/controllers/Popover.h"
#include "tests/app/Application/ModalField.h"
#include "tests/support/QtTestLoop.h"
#include "tests/support/TempDir.h"
#include "ui/chords/ChordGridLayer.h"
#include "ui/chords/lane/OrvoChordEntryContainerView.h"
#include "ui/chords/picker/ChordSelectionViews.h"
#include "ui/lanes/markers/OrvoMarkerFlagsLane.h"
#include "ui/lanes/markers/OrvoMarkerViewController.h"
#include "ui/lanes/notes/OrvoNoteEntryContainerView.h"
#include "ui/lanes/regions/OrvoRegionContainerView.h"
#include "ui/lanes/tablature/OrvoTabNotationView.h"
#include "ui/settings/NoteDisplaySettings.h"
#include "ui/settings/NoteSettings.h"
#include "ui/settings/TabbedSettings.h"
#include "ui/songview/SpectrogramGeometry.h"
#include "ui/songview/SpectrogramView.h"
#include "ui/songview/VELKSpectrogramViewController.h"
#include "ui/window/OrvoDocumentWindowController.h"
#include "ui/window/OrvoHUDViewController.h"
#include "ui/window/OrvoPlaybackViewController.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace orvo {
namespace {

using lanes::OrvoRegionView;
using songview::LaneKind;
using test::onlyDocument;
using test::shownDocumentWindow;
using ui::OrvoDocumentWindowController;

// The window's point at `local` in `widget`.
QPoint inWindow(QWidget* widget, QPoint local) { return widget->mapTo(widget->window(), local); }

// A wheel turn at `at` (window coordinates) as the window delivers it: to
// the widget it finds there, then up its parents until one takes it.
void wheelAt(QWidget* window, QPoint at, QPoint angle, Qt::KeyboardModifiers modifiers = {}) {
    QWidget* target = window->childAt(at);
    ASSERT_TRUE(target);
    const QPointF global = window->mapToGlobal(QPointF(at));
    for (QWidget* w = target; w; w = w->parentWidget()) {
        QWheelEvent wheel(w->mapFromGlobal(global), global, QPoint(), angle, Qt::NoButton, modifiers,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(w, &wheel);
        if (wheel.isAccepted() || w->isWindow()) break;
    }
}

QImage grabSongView(OrvoDocumentWindowController& c, const char* name) {
    EXPECT_TRUE(test::runPostedEvents()); // the layout and repaints asked for so far
    QImage image = c.window()->grab().toImage();
    image.save(QString(ORVO_TEST_OUTPUT_DIR "/assembled-") + name + ".png");
    return image;
}

// The song's first 14 seconds across the lanes.
void showTheFirstSeconds(songview::VELKSpectrogramViewController& song, int64_t rate) {
    song.setZoomLevel(song.zoomLevelToFitRange({0, uint64_t(14 * rate)}));
    song.setVisibleStartFrame(0);
    ASSERT_TRUE(test::runPostedEvents());
}

// ---- The steps -----------------------------------------------------------------------------

void wheelAndScrollers(OrvoDocumentWindowController& c, OrvoDocument& document) {
    auto song = c.spectrogramViewController();
    QWidget* window = c.window();
    document.setSongViewMode(1); // transcribe: the note lane and the spectrogram show
    ASSERT_TRUE(QTest::qWaitFor([&] { return song->noteEntryContainerScrollView()->height() > 100; }, orvo::test::kHangGuardMs));
    ui::ScrollView* notes = song->noteEntryContainerScrollView();
    ASSERT_GT(notes->documentSize().height, notes->height()) << "other octaves lie above and below";

    // Over the note lane (and the spectrogram behind it): the wheel scrolls it.
    const QPoint overNotes = inWindow(notes, QPoint(notes->width() / 2, notes->height() / 2));
    EXPECT_EQ(window->childAt(overNotes), song->lane(LaneKind::noteLane)) << "the playheads let the pointer through";
    const double y0 = notes->scrollPosition().y;
    const double spectrogram0 = song->spectrogramVerticalPosition();
    wheelAt(window, overNotes, QPoint(0, 240)); // up: the lane opens at its lowest notes
    EXPECT_NE(notes->scrollPosition().y, y0) << "the note lane scrolled";
    EXPECT_NE(song->spectrogramVerticalPosition(), spectrogram0) << "the spectrogram scrolled with it";

    // Shift and the wheel over the waveform: the song moves sideways.
    document.setZoomLevel(document.zoomLevel() * 4);
    ASSERT_TRUE(QTest::qWaitFor([&] { return song->timelineScrollView()->documentSize().width > window->width() * 2; }, orvo::test::kHangGuardMs));
    const QPoint overWaveform = inWindow(song->waveformView(), QPoint(200, song->waveformView()->height() / 2));
    const double x0 = song->timelineScrollView()->scrollPosition().x;
    wheelAt(window, overWaveform, QPoint(0, -240), Qt::ShiftModifier);
    EXPECT_GT(song->timelineScrollView()->scrollPosition().x, x0) << "Shift+wheel moves the song";
    const double x1 = song->timelineScrollView()->scrollPosition().x;
    wheelAt(window, overWaveform, QPoint(-240, 0));
    EXPECT_GT(song->timelineScrollView()->scrollPosition().x, x1) << "a sideways wheel moves the song";

    // The song's scroller along the bottom, also without notation.
    document.setNotationDisplay(0);
    ui::ScrollView* strip = song->songScrollView();
    QScrollBar* bar = strip->horizontalScrollBar();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->isVisible() && bar->maximum() > 0; }, orvo::test::kHangGuardMs))
        << "a horizontal scroller without notation";
    const QPoint onBar = inWindow(bar, QPoint(bar->width() - 3, bar->height() / 2));
    EXPECT_EQ(window->childAt(onBar), bar);
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_GT(bar->value(), 0) << "it shows where the song stands";
    // Dragged back to the start, it moves the lanes.
    bar->setValue(0);
    EXPECT_EQ(song->timelineScrollView()->scrollPosition().x, 0);
    grabSongView(c, "transcribe");
    document.setNotationDisplay(1);
}

void markerFlags(OrvoDocumentWindowController& c, OrvoDocument& document) {
    auto song = c.spectrogramViewController();
    auto* flags = dynamic_cast<lanes::OrvoMarkerFlagsLane*>(song->lane(LaneKind::markerContainer));
    ASSERT_TRUE(flags) << "the marker flags lane stands under the ruler";
    const int64_t rate = document.playbackInfoManager()->sampleRate();
    showTheFirstSeconds(*song, rate);
    document.setGenericMarkers({2 * rate, 9 * rate});
    document.setChorusMarkers({5 * rate});
    document.setVerseMarkers({});
    document.setBridgeMarkers({12 * rate});
    EXPECT_EQ(flags->shownFrames(0), (std::vector<int64_t>{2 * rate, 9 * rate}));
    EXPECT_EQ(flags->shownFrames(1), (std::vector<int64_t>{5 * rate}));
    EXPECT_TRUE(flags->shownFrames(2).empty());
    EXPECT_EQ(flags->shownFrames(3), (std::vector<int64_t>{12 * rate}));
    // A click on the chorus flag moves the playhead there.
    const double x = song->pointFromSample(5 * rate) - song->timelineScrollView()->scrollPosition().x;
    QTest::mouseClick(c.window()->windowHandle(), Qt::LeftButton, {}, inWindow(flags, QPoint(int(x), flags->height() - 5)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return document.playbackControl()->currentFrame() == 5 * rate; }, orvo::test::kHangGuardMs));
    grabSongView(c, "markers");
}

std::vector<ui::Rect> diagramDots(const ui::VELKChordShapeLayer& shape) {
    std::vector<ui::Rect> dots;
    for (const auto& l : shape.sublayers())
        if (l != shape.grid() && l != shape.marker()) dots.push_back(l->frame());
    return dots;
}

// Every diagram of the lane is drawn for the hand of `document`.
void expectDiagramsDrawnWithTheSongsHand(ui::OrvoChordEntryContainerView& lane, const OrvoDocument& document,
                                         const char* when) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return !lane.isReloadingShapes(); }, orvo::test::kHangGuardMs));
    EXPECT_EQ(lane.drawsLeftHandedChords(), document.leftHandedChords()) << when;
    int compared = 0;
    for (const auto& layer : lane.chordEntryLayers()) {
        const auto& shape = layer->shapeLayer();
        if (!shape || !shape->shape()) continue;
        auto fresh = ui::VELKChordShapeLayer::layerWithChordShape(shape->shape(), shape->scheme(),
                                                                  document.leftHandedChords());
        EXPECT_EQ(diagramDots(*shape), diagramDots(*fresh)) << when << ": " << layer->chordEntry()->description();
        ++compared;
    }
    EXPECT_GT(compared, 0) << when;
}

void chords(OrvoDocumentWindowController& c, OrvoDocument& document) {
    auto song = c.spectrogramViewController();
    auto* lane = dynamic_cast<ui::OrvoChordEntryContainerView*>(song->lane(LaneKind::chordLane));
    ASSERT_TRUE(lane);
    document.setChordsDisplay(2); // names and diagrams
    auto storage = document.noteEntryStorage();
    const int64_t rate = document.playbackInfoManager()->sampleRate();
    showTheFirstSeconds(*song, rate);
    std::vector<OrvoChordEntryPtr> added;
    for (auto [second, name] : std::vector<std::pair<int, const char*>>{{1, "C"}, {4, "G"}, {7, "Am"}, {10, "F"}}) {
        auto entry = storage->newChordEntry();
        entry->setLocation(uint64_t(second * rate));
        entry->setChord(VChord::chordWithString(name));
        added.push_back(entry);
    }
    storage->addChordEntriesFromArray(added);
    ASSERT_TRUE(QTest::qWaitFor([&] { return lane->chordEntryLayers().size() >= added.size() && !lane->isReloadingShapes(); }, orvo::test::kHangGuardMs));
    grabSongView(c, "chords");

    // Hovering a chord shows the open hand.
    const auto target = lane->chordEntryLayers()[1];
    const ui::Rect f = target->frame();
    const QPoint onChord = inWindow(lane, QPoint(int(f.minX() + f.width() / 2 - lane->bounds().minX()),
                                                 int(lane->height() - (f.minY() + f.height() / 2 - lane->bounds().minY()))));
    ASSERT_EQ(c.window()->childAt(onChord), lane);
    QTest::mouseMove(c.window()->windowHandle(), onChord);
    EXPECT_TRUE(QTest::qWaitFor([&] { return lane->cursor().shape() == Qt::OpenHandCursor; }, orvo::test::kHangGuardMs));

    // Left-handed, from the menu and from the Notes tab: every diagram follows.
    ui::Responder* from = c.window()->firstResponder() ? c.window()->firstResponder() : c.window();
    const bool before = document.leftHandedChords();
    ASSERT_TRUE(ui::Application::sendAction("toggleLeftHandedChordDisplay:", nullptr, nullptr, from));
    EXPECT_NE(document.leftHandedChords(), before);
    expectDiagramsDrawnWithTheSongsHand(*lane, document, "from the menu");
    auto display = c.tabbedSettingsViewController()->notesViewController()->displaySettingsViewController();
    display->view();
    display->leftHandedChordsCheckbox()->performClick();
    EXPECT_EQ(document.leftHandedChords(), before);
    expectDiagramsDrawnWithTheSongsHand(*lane, document, "from the pane");
    display->leftHandedChordsCheckbox()->performClick();
    EXPECT_EQ(document.leftHandedChords(), !before);
    expectDiagramsDrawnWithTheSongsHand(*lane, document, "again from the pane");
    grabSongView(c, "left-handed");

    // A double-click on a chord opens the picker; Done changes the chord; Ctrl+Z restores it.
    const OrvoChordEntryPtr edited = target->chordEntry();
    const std::string was = edited->chord()->stringValue();
    QTest::mouseDClick(c.window()->windowHandle(), Qt::LeftButton, {}, onChord);
    ASSERT_TRUE(QTest::qWaitFor([&] { return lane->chordSelectionPopover() && lane->chordSelectionPopover()->isShown(); }, orvo::test::kHangGuardMs))
        << "the chord picker opens";
    auto* field = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_TRUE(field) << "the search field has the keyboard";
    QTest::keyClicks(field, "D");
    QTest::keyClick(field, Qt::Key_Return); // the typed chord becomes the picker's choice
    ui::OrvoFlatButton* done = nullptr;
    for (QWidget* w : lane->chordSelectionPopover()->contentView()->findChildren<QWidget*>())
        if (auto* b = dynamic_cast<ui::OrvoFlatButton*>(w); b && b->title() == "Done") done = b;
    ASSERT_TRUE(done);
    QTest::mouseClick(done, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !lane->chordSelectionPopover(); }, orvo::test::kHangGuardMs)) << "Done closes the picker";
    auto changed = storage->chordEntriesInRange({static_cast<uint64_t>(edited->location()), 0});
    ASSERT_FALSE(changed.empty());
    EXPECT_EQ(changed.front()->chord()->stringValue(), "d");
    c.window()->activateWindow();
    QTest::keyClick(c.window()->windowHandle(), Qt::Key_Z, Qt::ControlModifier);
    auto restored = storage->chordEntriesInRange({static_cast<uint64_t>(edited->location()), 0});
    ASSERT_FALSE(restored.empty());
    EXPECT_EQ(restored.front()->chord()->stringValue(), was);
}

void sections(OrvoDocumentWindowController& c, OrvoDocument& document) {
    auto song = c.spectrogramViewController();
    auto* bar = dynamic_cast<lanes::OrvoRegionContainerView*>(song->lane(LaneKind::regionBar));
    ASSERT_TRUE(bar);
    auto storage = document.noteEntryStorage();
    const int64_t rate = document.playbackInfoManager()->sampleRate();
    showTheFirstSeconds(*song, rate);
    auto region = storage->newVerseRegionEntry();
    region->setRange({uint64_t(2 * rate), uint64_t(6 * rate)});
    storage->addRegionEntry(region);
    OrvoRegionView* view = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        view = bar->regionViewForEntry(*region);
        return view && view->titleFrame().width() > 0 && view->titleFrame().height() > 0;
    }, orvo::test::kHangGuardMs)) << "the section shows with its title";
    const ui::Rect title = view->titleFrame();
    const QPoint onTitle = inWindow(view, QPoint(int(title.minX() + title.width() / 2),
                                                 int(view->height() - (title.minY() + title.height() / 2))));

    // Right-click: the section's menu.
    QTest::mouseClick(c.window()->windowHandle(), Qt::RightButton, {}, onTitle);
    ASSERT_TRUE(bar->lastContextMenu()) << "the bar made the section's menu";
    QMenu* menu = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        return menu && menu->isVisible();
    }, orvo::test::kHangGuardMs)) << "the section's context menu";
    QStringList titles;
    for (QAction* a : menu->actions()) titles << a->text();
    EXPECT_TRUE(titles.join("|").contains("Export Region")) << titles.join("|").toStdString();
    menu->close();

    // Double-click the title, type a name, Return: renamed, and Space did not
    // play. (The title is edited in a modal field that the double-click opens.)
    ASSERT_TRUE(test::typeIntoModalField("Intro part", [&] {
        QTest::mouseDClick(c.window()->windowHandle(), Qt::LeftButton, {}, onTitle);
    })) << "the title is edited in place";
    ASSERT_TRUE(QTest::qWaitFor([&] {
        auto now = storage->regionEntryForLocation(uint64_t(3 * rate));
        return now && now->name() == std::optional<std::string>("Intro part");
    }, orvo::test::kHangGuardMs));
    EXPECT_FALSE(document.playbackControl()->isPlaying()) << "the space went into the title";
}

void notesTab(OrvoDocumentWindowController& c, OrvoDocument& document) {
    auto song = c.spectrogramViewController();
    document.setEffectsVisible(true);
    auto settings = c.tabbedSettingsViewController();
    settings->setTabIndex(2);
    auto notes = settings->notesViewController();
    ASSERT_TRUE(QTest::qWaitFor([&] { return notes->view()->isVisible() && !c.effectsSplitView()->isAnimating(); }, orvo::test::kHangGuardMs));
    auto* tab = dynamic_cast<lanes::OrvoTabNotationView*>(song->lane(LaneKind::tabLane));
    ASSERT_TRUE(tab);
    EXPECT_EQ(tab->stringCount(), 6);
    int bass = -1;
    for (int i = 0; i < notes->typePopUp()->numberOfItems(); ++i)
        if (notes->typePopUp()->itemAtIndex(i)->title() == "Bass") bass = i;
    ASSERT_GE(bass, 0);
    notes->typePopUp()->chooseItem(bass);
    int dropD = -1;
    for (int i = 0; i < notes->tuningPopUp()->numberOfItems(); ++i)
        if (notes->tuningPopUp()->itemAtIndex(i)->title() == "Drop D") dropD = i;
    ASSERT_GE(dropD, 0);
    notes->tuningPopUp()->chooseItem(dropD);
    notes->orvoPopUp()->chooseItem(2);
    auto description = document.noteEntryStorage()->instrumentDescription();
    EXPECT_EQ(description->instrumentName(), std::optional<std::string>("Bass"));
    EXPECT_EQ(description->tuning()->name(), "Drop D");
    EXPECT_EQ(int(description->tuning()->orvo()), 2);
    EXPECT_EQ(tab->stringCount(), 4) << "the tablature shows four strings";
    // The DISPLAY section reaches the document: chords as names only.
    auto display = notes->displaySettingsViewController();
    display->chordsDisplayPopUpButton()->chooseItem(1);
    EXPECT_EQ(document.chordsDisplay(), 1);
    EXPECT_TRUE(display->leftHandedChordsCheckbox()->isHidden());
    display->chordsDisplayPopUpButton()->chooseItem(2);
    grabSongView(c, "bass");
}

// The window's geometry in pixels of a view (the window's top left at 0, 0).
QRect inWindow(QWidget* widget) { return QRect(inWindow(widget, QPoint(0, 0)), widget->size()); }

// The bottom content border holds the transport bar; the settings area ends
// in a black line; neither the bar nor the heads-up display covers the song
// view or the settings.
void windowEdges(OrvoDocumentWindowController& c, OrvoDocument& document) {
    document.setEffectsVisible(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.effectsParentView()->width() > 100 && !c.effectsSplitView()->isAnimating(); }, orvo::test::kHangGuardMs));
    ASSERT_TRUE(test::runPostedEvents());
    ui::View* content = c.populatedDocumentParentView();
    ui::View* border = c.contentBorderView();
    ASSERT_TRUE(border);
    const QRect contentRect = inWindow(content);
    const QRect borderRect = inWindow(border);
    const QRect hudRect = inWindow(c.HUDContainerView());
    EXPECT_EQ(border->frame().height(), OrvoDocumentWindowController::kContentBorderThickness);
    EXPECT_EQ(borderRect.height(), 56);
    EXPECT_EQ(borderRect.bottom(), contentRect.bottom()) << "along the window's bottom edge";
    EXPECT_EQ(borderRect.left(), contentRect.left());
    EXPECT_EQ(borderRect.right() + 1, hudRect.left()) << "up to the heads-up display";
    EXPECT_EQ(inWindow(c.playbackControlsViewController()->view()), borderRect) << "the transport bar fills it";
    EXPECT_EQ(hudRect.height(), 100);
    EXPECT_EQ(hudRect.bottom(), contentRect.bottom());
    const QRect split = inWindow(c.effectsSplitView());
    EXPECT_EQ(split.bottom() + 1, hudRect.top()) << "the song view and the settings end above the bottom bar";

    ui::View* area = c.effectsParentView();
    ui::View* separator = c.effectsSeparatorView();
    ASSERT_TRUE(separator);
    auto areaRect = [&] { return inWindow(area); };
    auto separatorRect = [&] { return inWindow(separator); };
    auto expectLineAlongTheAreasBottom = [&](const char* when) {
        EXPECT_EQ(separatorRect().height(), 1) << when;
        EXPECT_EQ(separatorRect().left(), areaRect().left()) << when;
        EXPECT_EQ(separatorRect().width(), areaRect().width()) << when;
        EXPECT_EQ(separatorRect().bottom(), areaRect().bottom()) << when;
    };
    expectLineAlongTheAreasBottom("open");
    // Drawn black over the pane's own background, along the whole width.
    QImage image = grabSongView(c, "edges");
    const double scale = image.devicePixelRatio();
    for (int x : {separatorRect().left() + 2, separatorRect().center().x(), separatorRect().right() - 2})
        EXPECT_EQ(image.pixelColor(int(x * scale), int(separatorRect().top() * scale)), QColor(Qt::black)) << x;
    EXPECT_NE(image.pixelColor(int(separatorRect().center().x() * scale), int((separatorRect().top() - 3) * scale)),
              QColor(Qt::black));

    // The area made wider with its divider: the line follows.
    const int before = area->width();
    c.effectsSplitView()->setSizes({c.effectsSplitView()->width() - before - 80, before + 80});
    ASSERT_TRUE(test::runPostedEvents());
    ASSERT_GT(area->width(), before);
    expectLineAlongTheAreasBottom("wider");
}

// A new playback controller (the song read again): the heads-up display
// follows the new one only; the old one is observed no more.
void replaceThePlaybackController(OrvoDocumentWindowController& c, OrvoDocument& document) {
    auto* hud = c.hudViewController();
    std::shared_ptr<Observable> old = std::dynamic_pointer_cast<Observable>(document.beatsInfoManager());
    ASSERT_TRUE(old);
    EXPECT_EQ(hud->beatsInfo(), old);
    EXPECT_GT(old->observerCount("currentTime"), 0u);
    Error error;
    ASSERT_TRUE(document.beginProcessingNewAudioFile(&error)) << error.description();
    auto now = std::dynamic_pointer_cast<Observable>(document.beatsInfoManager());
    ASSERT_TRUE(now);
    ASSERT_NE(now, old);
    EXPECT_EQ(hud->beatsInfo(), now);
    EXPECT_EQ(hud->playbackControl(), std::dynamic_pointer_cast<Observable>(document.playbackControl()));
    EXPECT_EQ(old->observerCount("currentTime"), 0u) << "the old controller's time no longer reaches the readout";
    EXPECT_EQ(old->observerCount("barBeatIndex"), 0u);
}

TEST(AssembledWindow, InputReachesTheLanesAndEveryPaneFollowsTheDocument) {
    test::TempDir home{"orvo-assembled"};
    const auto wav = test::prepareHomeWithSong(home.path);
    ASSERT_FALSE(wav.empty());
    const auto package = home.path / "song.orvo";
    test::ProgramArguments arguments({wav.string()});
    const int status = runOrvo(arguments.argc(), arguments.argv(), [&](OrvoApplication& application) {
        struct Quit {
            ~Quit() { QCoreApplication::quit(); }
        } quit;
        OrvoDocumentWindowController* c = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (c = shownDocumentWindow()) != nullptr; }, orvo::test::kHangGuardMs));
        auto document = onlyDocument(application);
        ASSERT_TRUE(document);
        ASSERT_TRUE(QTest::qWaitFor([&] { return document->beatsInfoManager() && !document->noteEntryStorage()->beatEntries().empty(); }, orvo::test::kHangGuardMs));
        c->window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(c->window()));

        markerFlags(*c, *document);
        wheelAndScrollers(*c, *document);
        chords(*c, *document);
        sections(*c, *document);
        notesTab(*c, *document);
        windowEdges(*c, *document);
        replaceThePlaybackController(*c, *document);

        // Saved, closed and opened again: the instrument and the hand are kept.
        const bool leftHanded = document->leftHandedChords();
        Error error;
        ASSERT_TRUE(document->saveToURL(package, kOrvoDocumentType, &error)) << error.description();
        auto beats = std::dynamic_pointer_cast<Observable>(document->beatsInfoManager());
        auto control = std::dynamic_pointer_cast<Observable>(document->playbackControl());
        c->window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(c->window()));
        // (After a section was renamed in its modal field: the window takes keys again.)
        QTest::keyPress(c->window()->windowHandle(), Qt::Key_W, Qt::ControlModifier);
        ASSERT_TRUE(QTest::qWaitFor([&] { return application.documentController().documents().empty(); }, orvo::test::kHangGuardMs));
        // Closed: the heads-up display observes nothing of the song any more.
        EXPECT_EQ(beats->observerCount("currentTime"), 0u);
        EXPECT_EQ(beats->observerCount("barBeatIndex"), 0u);
        EXPECT_EQ(control->observerCount("playbackSpeed"), 0u);
        document.reset();
        // Another hand in the defaults meanwhile: the package's wins.
        UserDefaults::standardUserDefaults()->setBool(!leftHanded, "leftHandedChordShapes");
        ASSERT_TRUE(application.openFile(package));
        ASSERT_TRUE(QTest::qWaitFor([&] { return (c = shownDocumentWindow()) != nullptr; }, orvo::test::kHangGuardMs));
        auto reopened = onlyDocument(application);
        ASSERT_TRUE(reopened);
        auto description = reopened->noteEntryStorage()->instrumentDescription();
        EXPECT_EQ(description->instrumentName(), std::optional<std::string>("Bass"));
        EXPECT_EQ(description->tuning()->name(), "Drop D");
        EXPECT_EQ(reopened->leftHandedChords(), leftHanded);
        auto* lane = dynamic_cast<ui::OrvoChordEntryContainerView*>(
            c->spectrogramViewController()->lane(LaneKind::chordLane));
        ASSERT_TRUE(lane);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !lane->chordEntryLayers().empty(); }, orvo::test::kHangGuardMs));
        expectDiagramsDrawnWithTheSongsHand(*lane, *reopened, "reopened");
        auto notes = c->tabbedSettingsViewController()->notesViewController();
        notes->view();
        EXPECT_EQ(notes->typePopUp()->titleOfSelectedItem(), "Bass");
        auto* tab = dynamic_cast<lanes::OrvoTabNotationView*>(
            c->spectrogramViewController()->lane(LaneKind::tabLane));
        ASSERT_TRUE(tab);
        EXPECT_EQ(tab->stringCount(), 4);
        grabSongView(*c, "reopened");
    });
    EXPECT_EQ(status, 0);
}

// ---- Every lane on the song's scale ------------------------------------------------------

// The first frame of bar `bar` (from 1) of the song's beat grid.
int64_t barStart(const OrvoDocument& document, int bar) {
    int n = 0;
    for (const auto& beat : document.noteEntryStorage()->beatEntries())
        if (beat->isDownbeat() && ++n == bar) return int64_t(beat->location());
    ADD_FAILURE() << "the song has no bar " << bar;
    return 0;
}

// What a musician puts on the song: a section over bars 3 to 5, markers
// dropped at bars 2 and 7 (and flags there), an A at bar 4 (on the tab
// lane too); the playhead at bar 4.
void markTheSong(OrvoDocument& document) {
    auto storage = document.noteEntryStorage();
    auto section = storage->newVerseRegionEntry();
    section->setRange({uint64_t(barStart(document, 3)), uint64_t(barStart(document, 6) - barStart(document, 3))});
    storage->addRegionEntry(section);
    for (int bar : {2, 7}) {
        document.playbackControl()->seekToFrame(barStart(document, bar));
        document.dropMarker();
    }
    document.setGenericMarkers({barStart(document, 2), barStart(document, 7)});
    auto note = storage->newNoteEntry();
    note->setLocation(barStart(document, 4));
    note->setLength(uint64_t(document.playbackInfoManager()->sampleRate() / 2));
    note->setPitch(VPitch::pitchWithMIDINote(57));
    storage->addNoteEntry(note);
    document.playbackControl()->seekToFrame(barStart(document, 4));
    ASSERT_EQ(storage->markerEntries().size(), 2u);
}

// Every item of every lane stands at pointFromSample of its frame: the
// markers' lines and flags, the section, the note bar, the tab number and
// the playhead.
void expectEveryLaneOnTheSongsScale(OrvoDocumentWindowController& c, const std::string& when) {
    ASSERT_TRUE(test::runPostedEvents()) << when;
    auto song = c.spectrogramViewController();
    auto x = [&](int64_t frame) { return song->pointFromSample(frame); };

    auto* pins = dynamic_cast<lanes::OrvoMarkerContainerView*>(song->lane(LaneKind::markerView));
    ASSERT_TRUE(pins);
    ASSERT_EQ(pins->controller()->markerViews().size(), 2u) << when;
    for (const lanes::OrvoMarkerView* v : pins->controller()->markerViews())
        EXPECT_EQ(v->frame().minX() + std::floor(v->frame().width() / 2), x(v->markerEntry()->location()))
            << when << ": the line of the marker at " << v->markerEntry()->location();

    auto* flags = dynamic_cast<lanes::OrvoMarkerFlagsLane*>(song->lane(LaneKind::markerContainer));
    ASSERT_TRUE(flags);
    ASSERT_EQ(flags->shownFrames(0).size(), 2u) << when;
    for (const auto& controller : flags->controllers())
        for (const auto& layer : controller->layers())
            EXPECT_EQ(layer->frame().minX(), controller->positionForLayer(*layer).x)
                << when << ": the flag at " << layer->entryValue().frame().value_or(-1);

    auto* bar = dynamic_cast<lanes::OrvoRegionContainerView*>(song->lane(LaneKind::regionBar));
    ASSERT_TRUE(bar);
    ASSERT_EQ(bar->regionViews().size(), 1u) << when;
    for (const OrvoRegionView* view : bar->regionViews()) {
        const OrvoEntryRange range = view->regionEntry()->range();
        const double x0 = x(int64_t(range.location)), x1 = x(int64_t(range.location + range.length));
        const double pin = view->state() == 2 ? view->pinOffset() : 0;
        EXPECT_EQ(view->regionFrame().minX(), x0 + pin) << when << ": the section's start";
        EXPECT_EQ(view->regionFrame().width(), std::max(x1 - x0, view->minimumWidth())) << when << ": the section's end";
    }

    auto* notes = dynamic_cast<lanes::OrvoNoteEntryContainerView*>(song->lane(LaneKind::noteLane));
    ASSERT_TRUE(notes && notes->noteEntryLayerController());
    ASSERT_EQ(notes->noteEntryLayerController()->layers().size(), 1u) << when;
    for (const auto& layer : notes->noteEntryLayerController()->layers())
        EXPECT_EQ(layer->frame().origin.x, notes->noteEntryLayerController()->positionForLayer(*layer).x)
            << when << ": the note bar";

    auto* tab = dynamic_cast<lanes::OrvoTabNotationView*>(song->lane(LaneKind::tabLane));
    ASSERT_TRUE(tab);
    if (tab->height() > 0) {
        tab->repaint(); // lays the numbers out when they were dropped
        ASSERT_TRUE(tab->notationEntriesByString()) << when;
        const double noteX = x(int64_t(song->document()->noteEntryStorage()->noteEntries().front()->location()));
        int numbers = 0;
        for (const auto& string : *tab->notationEntriesByString())
            for (const auto& entry : string) {
                EXPECT_EQ(entry.point().x, noteX) << when << ": the tab number";
                ++numbers;
            }
        EXPECT_EQ(numbers, 1) << when;
    }

    const auto info = song->playbackInfoManager();
    const ui::Rect head = song->playheadContainerView()->playheadView()->frame();
    EXPECT_EQ(head.minX() + std::floor(head.width() / 2), x(info->currentFrame())) << when << ": the playhead";

    // Every lane shows the same part of the song; the spectrogram is drawn
    // from there too.
    const ui::Point shown = song->noteEntryContainerScrollView()->scrollPosition();
    for (ui::ScrollView* lane : {song->timelineScrollView(), song->chordEntryContainerScrollView(),
                                 song->playheadContainerScrollView(), song->songScrollView()})
        EXPECT_EQ(lane->scrollPosition().x, shown.x) << when << ": a lane scrolled apart";
    auto* gl = song->spectrogramView()->findChild<songview::VELKSpectrogramView*>();
    ASSERT_TRUE(gl);
    EXPECT_EQ(gl->viewportOrigin().x, shown.x) << when << ": the spectrogram's place";
    EXPECT_EQ(gl->viewportOrigin().y, shown.y) << when << ": the spectrogram's height";
}

// The song of a window.
std::shared_ptr<OrvoDocument> documentOf(OrvoApplication& application, const OrvoDocumentWindowController* c) {
    for (const auto& d : application.documentController().documents())
        if (auto document = std::dynamic_pointer_cast<OrvoDocument>(d);
            document && std::dynamic_pointer_cast<OrvoDocument>(c->spectrogramViewController()->document()) == document)
            return document;
    return nullptr;
}

// The window as the screen shows it (the spectrogram as last drawn, not
// drawn anew for the picture).
QImage onScreen(OrvoDocumentWindowController& c, const char* name) {
    QWidget* window = c.window();
    window->raise(); // over the other song's window
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window));
    EXPECT_TRUE(test::runPostedEvents());
    QImage image = window->screen()->grabWindow(window->winId()).toImage();
    image.save(QString(ORVO_TEST_OUTPUT_DIR "/assembled-") + name + ".png");
    return image;
}

// The part of the spectrogram view that shows analysed song, in the picture.
QRect analysedPart(OrvoDocumentWindowController& c, const QImage& image) {
    auto song = c.spectrogramViewController();
    QWidget* gl = song->spectrogramView();
    const double scale = image.devicePixelRatio();
    const double left = song->noteEntryContainerScrollView()->scrollPosition().x;
    const double songEnd = song->pointFromSample(song->totalFrames()) - left;
    const QRect r = inWindow(gl);
    return QRect(int(r.left() * scale), int(r.top() * scale),
                 int(std::clamp(songEnd, 0.0, double(r.width())) * scale), int(r.height() * scale));
}

// How much of the analysed part is not white (the grid and the song's energy).
double paintedShare(const QImage& image, QRect part) {
    long painted = 0, all = 0;
    for (int y = part.top(); y <= part.bottom(); y += 2)
        for (int x = part.left(); x <= part.right(); x += 2) {
            ++all;
            if (image.pixel(x, y) != qRgb(255, 255, 255)) ++painted;
        }
    return all ? double(painted) / double(all) : 0;
}

// The song's 440 Hz tone is drawn at the height of the note lane's A4 label,
// within a semitone: in the middle of the analysed part, the row nearest
// the spectrogram's colour lies in A4's row of labels.
void expectTheToneAtItsLabel(OrvoDocumentWindowController& c, const QImage& image, const std::string& when) {
    auto song = c.spectrogramViewController();
    const QRect part = analysedPart(c, image);
    ASSERT_GT(part.width(), 20) << when;
    const int column = part.left() + part.width() / 2;
    const QColor ink(0x8C, 0x9C, 0xAC);
    int best = -1;
    double nearest = 1e9;
    for (int y = part.top(); y <= part.bottom(); ++y) {
        const QColor p = image.pixelColor(column, y);
        const double d = std::hypot(p.red() - ink.red(), p.green() - ink.green(), p.blue() - ink.blue());
        if (d < nearest) nearest = d, best = y;
    }
    ASSERT_GE(best, 0);
    ui::ScrollView* scroll = song->noteEntryContainerScrollView();
    const double scale = image.devicePixelRatio();
    // The row's y in the note lane's document (y up from the lowest row).
    const double fromTop = best / scale - inWindow(scroll).top() + 0.5;
    const ui::Rect visible = scroll->documentVisibleRect();
    const double y = visible.maxY() - fromTop;
    const double a4 = song->pointFromNote(69, false) + songview::kNoteHeight / 2;
    EXPECT_LE(std::abs(y - a4), songview::kNoteHeight) << when << ": the tone is drawn " << (y - a4) / songview::kNoteHeight
                                               << " semitones from its label (colour distance " << nearest << ")";
}

TEST(AssembledWindow, EveryLaneStaysOnItsSongsScaleThroughZoomResizeAndReopening) {
    test::TempDir home{"orvo-scale"};
    ASSERT_FALSE(test::prepareHomeWithSong(home.path).empty());
    // Two songs: a band with a steady 440 Hz tone over it.
    auto band = test::BandPattern(120, 4, 30, 44100);
    test::MixInto(band.samples, test::sine(440, 0.3, 44100, band.samples.size()));
    const auto one = home.path / "one.wav", two = home.path / "two.wav";
    ASSERT_TRUE(test::WriteWav(one.string(), {band.samples, band.samples}, 44100));
    ASSERT_TRUE(test::WriteWav(two.string(), {band.samples, band.samples}, 44100));
    const auto package = home.path / "one.orvo";
    test::ProgramArguments arguments({one.string(), two.string()});
    const int status = runOrvo(arguments.argc(), arguments.argv(), [&](OrvoApplication& application) {
        struct Quit {
            ~Quit() { QCoreApplication::quit(); }
        } quit;
        OrvoDocumentWindowController *c = nullptr, *other = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            c = shownDocumentWindow();
            other = c ? shownDocumentWindow(c) : nullptr;
            return other != nullptr;
        }, orvo::test::kHangGuardMs)) << "both songs' windows";
        auto document = documentOf(application, c);
        auto otherDocument = documentOf(application, other);
        ASSERT_TRUE(document && otherDocument);
        for (auto* d : {document.get(), otherDocument.get()})
            ASSERT_TRUE(QTest::qWaitFor([&] { return d->beatsInfoManager() && d->noteEntryStorage()->beatEntries().size() > 40; }, orvo::test::kHangGuardMs));
        markTheSong(*document);
        markTheSong(*otherDocument);
        QWidget* window = c->window();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        auto song = c->spectrogramViewController();
        const double otherZoom = otherDocument->zoomLevel();
        expectEveryLaneOnTheSongsScale(*c, "opened");

        // Ctrl+− twice.
        for (const char* when : {"zoomed out", "zoomed out again"}) {
            const double zoom = document->zoomLevel();
            QTest::keyClick(window->windowHandle(), Qt::Key_Minus, Qt::ControlModifier);
            ASSERT_LT(document->zoomLevel(), zoom) << when;
            expectEveryLaneOnTheSongsScale(*c, when);
        }
        grabSongView(*c, "scale-zoomed-out");
        // Shift+wheel along the song.
        wheelAt(window, inWindow(song->waveformView(), QPoint(200, song->waveformView()->height() / 2)),
                QPoint(0, -120), Qt::ShiftModifier);
        expectEveryLaneOnTheSongsScale(*c, "scrolled");

        // Window sizes, and the settings pane opened and closed.
        for (QSize size : {QSize(1024, 700), QSize(1920, 1200), QSize(1100, 800)}) {
            window->resize(size);
            ASSERT_TRUE(QTest::qWaitFor([&] { return window->size() == size; }, orvo::test::kHangGuardMs));
            expectEveryLaneOnTheSongsScale(*c, "resized to " + std::to_string(size.width()));
        }
        grabSongView(*c, "scale-resized");
        for (bool open : {!document->effectsVisible(), document->effectsVisible()}) {
            document->setEffectsVisible(open);
            ASSERT_TRUE(QTest::qWaitFor([&] { return !c->effectsSplitView()->isAnimating(); }, orvo::test::kHangGuardMs));
            expectEveryLaneOnTheSongsScale(*c, open ? "settings shown" : "settings hidden");
        }
        // Go to the end and the beginning.
        const auto info = document->playbackInfoManager();
        QTest::keyClick(window->windowHandle(), Qt::Key_End);
        ASSERT_EQ(info->currentFrame(), info->totalFrames()) << "End goes to the song's end";
        expectEveryLaneOnTheSongsScale(*c, "at the end");
        QTest::keyClick(window->windowHandle(), Qt::Key_Home);
        ASSERT_EQ(info->currentFrame(), 0);
        expectEveryLaneOnTheSongsScale(*c, "at the start");

        // Transcribing in a large window: the tone at its label.
        document->setSongViewMode(1);
        window->resize(1920, 1200);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->height() == 1200 && song->noteEntryContainerScrollView()->height() > 300; }, orvo::test::kHangGuardMs));
        expectEveryLaneOnTheSongsScale(*c, "transcribing");
        ASSERT_TRUE(QTest::qWaitFor([&] { return document->spectrogram()->isComplete(); }, orvo::test::kHangGuardMs));
        expectTheToneAtItsLabel(*c, onScreen(*c, "scale-transcribing"), "transcribing at 1920 x 1200");

        // The other song's window kept its own zoom and scale.
        EXPECT_EQ(otherDocument->zoomLevel(), otherZoom);
        expectEveryLaneOnTheSongsScale(*other, "the other song");
        Error error;
        ASSERT_TRUE(otherDocument->saveToURL(home.path / "two.orvo", kOrvoDocumentType, &error)) << error.description();

        // At the end, saved, closed and opened again: the view opens at the
        // end with the spectrogram drawn.
        QTest::keyClick(window->windowHandle(), Qt::Key_End);
        ASSERT_TRUE(document->saveToURL(package, kOrvoDocumentType, &error)) << error.description();
        QTest::keyPress(window->windowHandle(), Qt::Key_W, Qt::ControlModifier);
        ASSERT_TRUE(QTest::qWaitFor([&] { return application.documentController().documents().size() == 1; }, orvo::test::kHangGuardMs));
        document.reset();
        ASSERT_TRUE(application.openFile(package));
        ASSERT_TRUE(QTest::qWaitFor([&] { return (c = shownDocumentWindow(other)) != nullptr; }, orvo::test::kHangGuardMs));
        document = documentOf(application, c);
        ASSERT_TRUE(document);
        ASSERT_TRUE(QTest::qWaitFor([&] { return document->spectrogram() && document->spectrogram()->isComplete(); }, orvo::test::kHangGuardMs));
        song = c->spectrogramViewController();
        EXPECT_GT(song->visibleEndFrame(), document->playbackInfoManager()->totalFrames() * 9 / 10) << "opened at the end";
        expectEveryLaneOnTheSongsScale(*c, "reopened at the end");
        const QImage reopened = onScreen(*c, "scale-reopened-at-the-end");
        EXPECT_GT(paintedShare(reopened, analysedPart(*c, reopened)), 0.2) << "the spectrogram is drawn";
        expectTheToneAtItsLabel(*c, reopened, "reopened at the end");
    });
    EXPECT_EQ(status, 0);
}

} // namespace
} // namespace orvo

// The program makes its own QApplication.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
