// `orvo song.wav` end to end: the program is started in-process through its
// entry, on an X server, with the null audio device and a fresh
// configuration; the test then acts only through Qt input events on the
// widgets a user touches and checks what the window shows and what the
// saved package holds. A step whose command nobody answers fails.
#include "tests/support/Patience.h"
#include "tests/app/Application/ProgramEndToEnd.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/controllers/Sheets.h"
#include "platform/ui/responder/Window.h"
#include "tests/support/QtTestLoop.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestSignals.h"
#include "tests/support/WavWriter.h"
#include "ui/settings/OrvoModeViewController.h"
#include "ui/settings/BeatSettings.h"
#include "ui/settings/NoteSettings.h"
#include "ui/settings/SettingsAnimation.h"
#include "ui/settings/SettingsColumn.h"
#include "ui/settings/TabbedSettings.h"
#include "ui/songview/VELKSpectrogramViewController.h"
#include "ui/window/MetadataViewController.h"
#include "ui/window/OrvoDocumentWindowController.h"
#include "ui/window/OrvoHUDViewController.h"
#include "ui/window/OrvoPlaybackViewController.h"
#include "ui/window/strip/WaveformScrubberViewController.h"
#include "ui/toolkit/StyledViews.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QSplitterHandle>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <fstream>
#include <iostream>

namespace orvo {
namespace {

using ui::OrvoDocumentWindowController;

using test::shownDocumentWindow;

// A step the program cannot take is a failure.
void missingStep(const std::string& step, const std::string& missing) { ADD_FAILURE() << step << ": " << missing; }

bool answered(const char* action, ui::Window* window) {
    ui::Responder* from = window->firstResponder() ? window->firstResponder() : window;
    return ui::Application::targetForAction(action, from) != nullptr;
}

// A press at `from`, a drag through `steps` moves and a release at `to`,
// given in the widget's coordinates at the press (the widget may move with
// the drag, as a divider does). What each move posts runs before the next.
void drag(QWidget* widget, QPoint from, QPoint to, int steps = 8) {
    const QPointF globalFrom = widget->mapToGlobal(QPointF(from));
    const QPointF delta = QPointF(to - from);
    QTest::mousePress(widget, Qt::LeftButton, {}, from);
    for (int i = 1; i <= steps; ++i) {
        const QPointF global = globalFrom + delta * i / steps;
        QMouseEvent move(QEvent::MouseMove, widget->mapFromGlobal(global), global, Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(widget, &move);
        ASSERT_TRUE(test::runPostedEvents());
    }
    QTest::mouseRelease(widget, Qt::LeftButton, {}, widget->mapFromGlobal(globalFrom + delta).toPoint());
}

std::shared_ptr<OrvoDocument> onlyDocument(OrvoApplication& application) {
    const auto& documents = application.documentController().documents();
    return documents.size() == 1 ? std::dynamic_pointer_cast<OrvoDocument>(documents.front()) : nullptr;
}

void playTheSongAndWatchTheReadout(OrvoDocumentWindowController& c, OrvoDocument& document) {
    auto* window = c.window();
    if (!answered("playPause:", window))
        return missingStep("2 play", "nobody answers playPause:");
    QTest::mouseClick(c.playbackControlsViewController()->playPauseButton, Qt::LeftButton);
    auto& readout = c.hudViewController()->timeDisplayViewController();
    ASSERT_TRUE(QTest::qWaitFor([&] { return readout.location() > 300; }, orvo::test::kHangGuardMs)) << "the readout advances";
    const double first = readout.location();
    ASSERT_TRUE(QTest::qWaitFor([&] { return readout.location() > first + 200; }, orvo::test::kHangGuardMs));
    EXPECT_TRUE(document.playbackControl()->isPlaying());
}

void slowDownToThreeQuarters(OrvoDocumentWindowController& c, OrvoDocument& document) {
    auto* speed = c.hudViewController()->speedControlView();
    const int y = speed->height() / 2;
    drag(speed, QPoint(int(speed->markPoint(3)), y), QPoint(int(speed->markPoint(2)), y));
    EXPECT_DOUBLE_EQ(document.playbackControl()->playbackSpeed(), 0.75);
    EXPECT_TRUE(c.hudViewController()->switchControlView()->speedDirty()) << "the switch's dot";
    auto* window = c.window();
    if (!answered("undo:", window))
        return missingStep("3 undo and redo", "nobody answers undo:");
    QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(document.playbackControl()->playbackSpeed(), 1.0);
    QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_DOUBLE_EQ(document.playbackControl()->playbackSpeed(), 0.75);
}

// A click three quarters along the bottom strip's waveform moves the
// playback there.
void seekWithTheStripsWaveform(OrvoDocumentWindowController& c, OrvoDocument& document) {
    ASSERT_TRUE(c.touchBarStrip());
    window::WaveformScrubberViewController* scrubber = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        // (The scrubber has no meta-object of its own: findChild would take any widget.)
        for (QWidget* child : c.touchBarStrip()->findChildren<QWidget*>())
            if (auto* s = dynamic_cast<window::WaveformScrubberViewController*>(child)) scrubber = s;
        return scrubber && scrubber->isVisible() && scrubber->waveformView()->width() > 100;
    }, orvo::test::kHangGuardMs)) << "the strip shows the waveform";
    const double total = double(document.playbackInfoManager()->totalFrames());
    ASSERT_GT(total, 0);
    ASSERT_LT(double(document.playbackControl()->currentFrame()) / total, 0.5);
    auto* waveform = scrubber->waveformView();
    QTest::mouseClick(waveform, Qt::LeftButton, {}, QPoint(waveform->width() * 3 / 4, waveform->height() / 2));
    EXPECT_NEAR(double(document.playbackControl()->currentFrame()) / total, 0.75, 0.03);
}

void loopASection(OrvoDocumentWindowController& c, OrvoDocument& document, std::optional<OrvoEntryRange>& section) {
    auto* bar = c.spectrogramViewController()->lane(songview::LaneKind::regionBar);
    if (!bar || dynamic_cast<songview::PlaceholderLane*>(bar))
        return missingStep("4 loop a section", "the song view has no region bar");
    // A new section snaps to the document's beat grid.
    if (!dynamic_cast<OrvoBeatManager*>(&document))
        return missingStep("4 loop a section", "the document offers no beat grid (snap points)");
    // A stopped song takes new sections (while it plays the bar only moves
    // the selected one).
    if (document.playbackControl()->isPlaying()) {
        QTest::mouseClick(c.playbackControlsViewController()->playPauseButton, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !document.playbackControl()->isPlaying(); }, orvo::test::kHangGuardMs));
    }
    auto storage = document.noteEntryStorage();
    const std::size_t before = storage->regionEntries().size();
    const int y = bar->height() / 2;
    drag(bar, QPoint(120, y), QPoint(420, y));
    ASSERT_TRUE(QTest::qWaitFor([&] { return storage->regionEntries().size() == before + 1; }, orvo::test::kHangGuardMs))
        << "the drag in the region bar made a section";
    const auto region = storage->regionEntries().back();
    EXPECT_GT(region->range().length, 0u);
    section = region->range();
    if (!answered("loop:", c.window()))
        return missingStep("4 loop-play the section", "nobody answers loop:");
    // Selected by a click on it, then looped.
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(270, y));
    QTest::mouseClick(c.playbackControlsViewController()->loopPlaybackButton, Qt::LeftButton);
    // The readout enters the section, passes its end and comes back to its
    // start, and never leaves it meanwhile.
    const double rate = double(document.playbackInfoManager()->sampleRate());
    const double startMs = double(region->range().location) / rate * 1000;
    const double lengthMs = double(region->range().length) / rate * 1000;
    const auto& readout = c.hudViewController()->timeDisplayViewController();
    bool entered = false, wrapped = false;
    double previous = 0, lowest = 0, highest = 0;
    const bool looped = QTest::qWaitFor([&] {
        const double now = readout.location();
        if (!entered && now >= startMs - 50 && now <= startMs + lengthMs + 50) {
            entered = true;
            lowest = highest = now;
        } else if (entered) {
            wrapped = wrapped || now < previous - lengthMs / 2;
            lowest = std::min(lowest, now);
            highest = std::max(highest, now);
        }
        previous = now;
        return wrapped;
    }, orvo::test::kHangGuardMs);
    EXPECT_TRUE(looped) << "the playback came back to the section's start";
    EXPECT_GE(lowest, startMs - 50);
    EXPECT_LE(highest, startMs + lengthMs + 50);
}

// The transport's settings switch opens and closes the settings area
// through the window's installed command; the other window commands answer.
void toggleTheSettingsWithTheSwitch(OrvoDocumentWindowController& c, OrvoDocument& document) {
    for (const char* action : {"toggleEffects:", "increaseMusicVolume:", "gotoTime:", "exportSong:"})
        EXPECT_TRUE(answered(action, c.window())) << action;
    auto* control = c.playbackControlsViewController()->playbackStateSegmentedControl;
    int x = control->width() - 1;
    while (x > 0 && control->segmentAtX(x) != 2) --x;
    ASSERT_EQ(control->segmentAtX(x), 2);
    const QPoint settingsSegment(x, control->height() / 2);
    auto* split = c.effectsSplitView();
    ASSERT_FALSE(document.effectsVisible());
    QTest::mouseClick(control, Qt::LeftButton, {}, settingsSegment);
    EXPECT_TRUE(document.effectsVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !split->isAnimating() && !split->isPaneCollapsed(); }, orvo::test::kHangGuardMs))
        << "the switch opens the settings area";
    QTest::mouseClick(control, Qt::LeftButton, {}, settingsSegment);
    EXPECT_FALSE(document.effectsVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !split->isAnimating() && split->isPaneCollapsed(); }, orvo::test::kHangGuardMs))
        << "and closes it again";
    // The left-handed chord switch reaches the document's display settings.
    ui::Responder* from = c.window()->firstResponder() ? c.window()->firstResponder() : c.window();
    const bool leftHanded = document.leftHandedChords();
    ASSERT_TRUE(ui::Application::sendAction("toggleLeftHandedChordDisplay:", nullptr, nullptr, from));
    EXPECT_NE(document.leftHandedChords(), leftHanded);
    ASSERT_TRUE(ui::Application::sendAction("toggleLeftHandedChordDisplay:", nullptr, nullptr, from));
    EXPECT_EQ(document.leftHandedChords(), leftHanded);
}

void openTheSettingsOnBeatsAndChooseTabbing(OrvoDocumentWindowController& c, OrvoDocument& document) {
    // The divider dragged open from the right edge.
    auto* split = c.effectsSplitView();
    QSplitterHandle* handle = split->handle(1);
    const QPoint middle(handle->width() / 2, handle->height() / 2);
    drag(handle, middle, middle - QPoint(260, 0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !split->isAnimating(); }, orvo::test::kHangGuardMs));
    EXPECT_TRUE(document.effectsVisible());
    EXPECT_NEAR(split->paneExtent(), 260, 30);
    EXPECT_GT(c.spectrogramContainerView()->width(), 700) << "the song keeps the rest";
    auto settings = c.tabbedSettingsViewController();
    EXPECT_TRUE(settings->view()->isVisible());
    // The Beats title in the tab header.
    auto* tabs = settings->headerView();
    QTest::mouseClick(tabs, Qt::LeftButton, {}, QPoint(tabs->width() / 2, tabs->height() / 2));
    EXPECT_EQ(settings->tabIndex(), 1);
    EXPECT_EQ(document.settingsTabIndex(), 1);
    auto* beats = settings->beatsViewController()->view();
    EXPECT_TRUE(QTest::qWaitFor([&] { return beats->isVisible() && beats->alphaValue() == 1; }, orvo::test::kHangGuardMs))
        << "the Beats tab fades in";
    // Tabbing from the title bar's pop-up.
    auto mode = c.modeViewController();
    QTest::mouseClick(mode->popUpButton(), Qt::LeftButton);
    QMenu* menu = mode->popUpButton()->menu().qMenu();
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, orvo::test::kHangGuardMs)) << "the menu opens";
    auto* tabbing = mode->menuItemViewControllers()[1]->backgroundView();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tabbing->isVisible(); }, orvo::test::kHangGuardMs));
    QTest::mouseMove(tabbing, QPoint(20, tabbing->height() / 2));
    QTest::mouseClick(tabbing, Qt::LeftButton, {}, QPoint(20, tabbing->height() / 2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !menu->isVisible(); }, orvo::test::kHangGuardMs)) << "the choice closes the menu";
    EXPECT_EQ(document.songViewMode(), 1);
    EXPECT_EQ(mode->popUpButton()->face().string(), "TABBING Ctrl+2");
    EXPECT_EQ(c.songViewLayoutMode(), 1);
}

// Chooses item `index` of a pop-up with the mouse: the button, then the item.
void chooseWithTheMouse(ui::PopUpButton* popUp, int index) {
    QTest::mouseClick(popUp, Qt::LeftButton, {}, QPoint(popUp->width() / 2, popUp->height() / 2));
    QMenu* menu = popUp->menu().qMenu();
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, orvo::test::kHangGuardMs)) << "the pop-up opens";
    const QRect item = menu->actionGeometry(menu->actions().at(index));
    QTest::mouseMove(menu, item.center());
    QTest::mouseClick(menu, Qt::LeftButton, {}, item.center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !menu->isVisible(); }, orvo::test::kHangGuardMs)) << "the choice closes the pop-up";
}

// The darkest grey (0 black … 255 white) of what `widget` draws: a title at
// full strength is near black, a greyed-out one is not.
int darkestGrey(QWidget* widget) {
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    int darkest = 255;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) == 255) darkest = std::min(darkest, qGray(image.pixel(x, y)));
    return darkest;
}

// Whether `a` and `b` are the same colour within a few steps.
bool sameColour(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) <= 6 && std::abs(qGreen(a) - qGreen(b)) <= 6 &&
           std::abs(qBlue(a) - qBlue(b)) <= 6;
}

// The header's tempo line is the shadowed label: white text with its hard
// shadow one point above, on the dark strip.
void theHeaderLineIsAShadowedLabel(ui::MetadataViewController& header) {
    auto* line = dynamic_cast<toolkit::VShadowedTextField*>(header.tempoKeyTextField);
    ASSERT_TRUE(line);
    EXPECT_TRUE(dynamic_cast<toolkit::VShadowedTextField*>(header.mirStatusTextField));
    ASSERT_TRUE(QTest::qWaitFor([&] { return line->alphaValue() == 1 && header.mirStatusTextField->isHiddenView(); }, orvo::test::kHangGuardMs))
        << "the tempo line fades in over the status line";
    const QImage image = header.view()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    image.save(QStringLiteral(ORVO_TEST_OUTPUT_DIR "/song-header.png"));
    // White text over the dark strip only lightens it; the shadow is what
    // draws darker than the strip, and it lies just above the letters.
    const QRect text = line->geometry();
    const int background = qGray(image.pixel(text.right() - 2, text.center().y()));
    int white = 0, darker = 0, darkerAboveWhite = 0;
    for (int x = text.left(); x < text.right(); ++x)
        for (int y = std::max(0, text.top()); y < text.bottom(); ++y) {
            const int grey = qGray(image.pixel(x, y));
            if (grey > 200) ++white;
            if (grey < background - 6) {
                ++darker;
                if (qGray(image.pixel(x, y + 1)) > background + 40) ++darkerAboveWhite;
            }
        }
    EXPECT_GT(white, 20) << "the tempo line is drawn";
    EXPECT_GT(darker, 20) << "its shadow is drawn";
    EXPECT_GT(darkerAboveWhite, darker / 2) << "above the letters: " << darkerAboveWhite << " of " << darker;
}

// The pane's check boxes and pop-ups are the pane's image controls, and draw
// their images in the window.
void theSettingsControlsWearThePanesLook(OrvoDocumentWindowController& c) {
    auto beats = c.tabbedSettingsViewController()->beatsViewController();
    auto* box = dynamic_cast<toolkit::CellButton*>(beats->metronomeCheckbox());
    ASSERT_TRUE(box && dynamic_cast<toolkit::OrvoEffectCheckboxCell*>(&box->cell()));
    auto* popUp = dynamic_cast<toolkit::CellPopUpButton*>(beats->countInDurationPopUp());
    ASSERT_TRUE(popUp && dynamic_cast<toolkit::OrvoEffectsPopUpButtonCell*>(&popUp->cell()));
    auto notes = c.tabbedSettingsViewController()->notesViewController();
    notes->view(); // loaded
    for (ui::PopUpButton* other : {beats->metronomeInstrumentPopUp(), beats->countInModePopUp(), notes->typePopUp(),
                                   notes->tuningPopUp(), notes->orvoPopUp()})
        EXPECT_TRUE(dynamic_cast<toolkit::CellPopUpButton*>(other)) << other->titleOfSelectedItem();
    EXPECT_TRUE(dynamic_cast<toolkit::CellButton*>(beats->accentCheckbox()));

    // The check box image at the left of the box, the pop-up's fill above its title.
    const QImage boxImage = box->grab().toImage();
    const QImage tick = toolkit::namedImage(box->state() == ui::ControlStateValue::On ? "EffectsCheckboxOnN"
                                                                                        : "EffectsCheckboxOffN");
    ASSERT_FALSE(tick.isNull());
    EXPECT_TRUE(sameColour(boxImage.pixel(1 + 8, box->height() / 2), tick.pixel(8, 8)))
        << std::hex << boxImage.pixel(9, box->height() / 2) << " " << tick.pixel(8, 8);
    const QImage popUpImage = popUp->grab().toImage();
    const QImage fill = toolkit::namedImage("EffectsPopUpButtonFillN");
    ASSERT_FALSE(fill.isNull());
    const int fillTop = (popUp->height() - fill.height()) / 2;
    EXPECT_TRUE(sameColour(popUpImage.pixel(popUp->width() / 2, fillTop + 2), fill.pixel(0, 2)))
        << std::hex << popUpImage.pixel(popUp->width() / 2, fillTop + 2) << " " << fill.pixel(0, 2);
}

// While the note level is 0 (a fresh user has not agreed to hear notes) the
// metronome and count-in look muted and say why, and still read as usable:
// full strength, enabled, a struck-through speaker beside each. Choosing a
// count-in asks about the silence as switching on the metronome does, and
// after "Leave Silent" with the box ticked the muted look is the hint that
// stays.
void heedTheSilentCountIn(OrvoDocumentWindowController& c, OrvoDocument& document) {
    auto playback = document.playbackControl();
    ASSERT_EQ(playback->noteEntryPlaybackVolume(), 0) << "a fresh user hears no notes";
    auto beats = c.tabbedSettingsViewController()->beatsViewController();
    ui::Button* metronome = beats->metronomeCheckbox();
    ui::PopUpButton* countIn = beats->countInModePopUp();
    auto muted = [&](ui::View* control, ui::View* indicator) {
        return indicator->isVisible() && indicator->toolTip().contains(QStringLiteral("note volume")) &&
               control->toolTip().contains(QStringLiteral("note volume"));
    };
    auto usable = [&](ui::Control* control) { return control->isEnabled() && control->alphaValue() == 1; };
    EXPECT_TRUE(muted(metronome, beats->metronomeMutedIndicator())) << metronome->toolTip().toStdString();
    EXPECT_TRUE(muted(countIn, beats->countInMutedIndicator())) << countIn->toolTip().toStdString();
    EXPECT_TRUE(beats->countInDurationPopUp()->toolTip().isEmpty()) << "only the switches that start clicks";
    EXPECT_TRUE(usable(metronome));
    EXPECT_TRUE(usable(countIn));
    // "Never" reads as strongly as the duration beside it, not greyed out.
    EXPECT_LE(darkestGrey(countIn), darkestGrey(beats->countInDurationPopUp()) + 16)
        << darkestGrey(countIn) << " against " << darkestGrey(beats->countInDurationPopUp());

    struct CountingAlertPresenter : ui::RecordingAlertPresenter {
        int asked = 0;
        void beginSheet(QWidget* window, const ui::Alert& alert, Completion completion) override {
            ++asked;
            RecordingAlertPresenter::beginSheet(window, alert, std::move(completion));
        }
    } alerts;
    ui::AlertPresenter::setShared(&alerts);
    struct Restore {
        ~Restore() { ui::AlertPresenter::setShared(nullptr); }
    } restore;
    chooseWithTheMouse(countIn, 2); // "Always"
    auto* clicks = dynamic_cast<MetronomeInfoManager*>(document.beatsSettingsManager().get());
    ASSERT_TRUE(clicks);
    EXPECT_EQ(clicks->countInMode(), 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.requests.empty(); }, orvo::test::kHangGuardMs)) << "a silent count-in is questioned";
    EXPECT_EQ(alerts.requests[0].alert.messageText, "Silent Metronome");
    EXPECT_EQ(alerts.requests[0].window, c.window());
    alerts.respond(ui::kAlertSecondButtonReturn, true); // "Leave Silent", not again
    chooseWithTheMouse(countIn, 0);
    chooseWithTheMouse(countIn, 1);
    ASSERT_EQ(clicks->countInMode(), 1);
    ASSERT_TRUE(test::runPostedEvents()); // every check the choices queued has run
    EXPECT_EQ(alerts.asked, 1) << "the question is not asked again";
    EXPECT_EQ(playback->noteEntryPlaybackVolume(), 0);
    EXPECT_TRUE(muted(metronome, beats->metronomeMutedIndicator()));
    EXPECT_TRUE(muted(countIn, beats->countInMutedIndicator())) << "the muted look is the hint that stays";
    chooseWithTheMouse(countIn, 0);
    beats->view()->grab().save(QStringLiteral(ORVO_TEST_OUTPUT_DIR "/beats-tab-muted.png"));

    // Raising the note level lifts the muted look.
    playback->setNoteEntryPlaybackVolume(0.8);
    EXPECT_FALSE(beats->metronomeMutedIndicator()->isVisible());
    EXPECT_TRUE(metronome->toolTip().isEmpty());
    EXPECT_FALSE(beats->countInMutedIndicator()->isVisible());
    EXPECT_TRUE(countIn->toolTip().isEmpty());
    beats->view()->grab().save(QStringLiteral(ORVO_TEST_OUTPUT_DIR "/beats-tab-heard.png"));
    playback->setNoteEntryPlaybackVolume(0);
}

TEST(DocumentWindowEndToEnd, ASongOpensPlaysIsShapedSavedAndReopened) {
    test::TempDir home{"orvo-window"};
    test::useFreshConfiguration(home);
    const auto band = test::BandPattern(120, 4, 30, 44100);
    const auto song = home.path / "song.wav";
    ASSERT_TRUE(test::WriteWav(song.string(), {band.samples, band.samples}, band.sampleRate));
    const auto package = home.path / "song.orvo";

    LogCapture log(false);
    // What the header shows after each analysis step, once every observer
    // of the step has run.
    std::vector<std::pair<std::string, double>> headerSteps;
    OrvoDocumentWindowController* shown = nullptr;
    auto steps = NotificationCenter::defaultCenter().addObserver(
        AnalysisProgressSource::kProgressNotification, nullptr, [&](const Notification&) {
            DispatchQueue::main()->async([&] {
                // (A step posted before the header listened is not its.)
                if (shown && shownDocumentWindow() == shown && !shown->metadataViewController()->message().empty())
                    headerSteps.emplace_back(shown->metadataViewController()->message(),
                                             shown->metadataViewController()->progress());
            });
        });
    std::array<int, 4> geometry{};
    const int status = test::runOrvoWithSong(song.string(), [&](OrvoApplication& application) {
        struct Quit {
            ~Quit() { QCoreApplication::quit(); }
        } quit;
        // 1. The window, the analysis steps with a growing bar, then the tempo.
        OrvoDocumentWindowController* c = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (shown = c = shownDocumentWindow()) != nullptr; }, orvo::test::kHangGuardMs)) << "a window";
        auto document = onlyDocument(application);
        ASSERT_TRUE(document);
        auto header = c->metadataViewController();
        // Opened while the analysis runs: the header names the step with a
        // bar; opened after it (it is quick on this machine): the tempo.
        EXPECT_TRUE(QTest::qWaitFor([&] {
            return (!header->message().empty() && header->progress() > 0) || header->tempoKeyTextField->isVisible();
        }, orvo::test::kHangGuardMs)) << header->message();
        ASSERT_TRUE(QTest::qWaitFor([&] { return header->tempoKeyStringValue().rfind("Tempo: 120", 0) == 0; }, orvo::test::kHangGuardMs))
            << header->tempoKeyStringValue();
        // The steps after the window opened, each named, the bar growing.
        for (std::size_t i = 0; i < headerSteps.size(); ++i) {
            EXPECT_FALSE(headerSteps[i].first.empty());
            if (i > 0) EXPECT_GT(headerSteps[i].second, headerSteps[i - 1].second) << "the bar grows";
        }
        // The tempo line replaces the bar once the whole analysis is done
        // (the tempo is known earlier): as long a wait as the analysis's.
        ASSERT_TRUE(QTest::qWaitFor([&] { return header->tempoKeyTextField->isVisible(); }, orvo::test::kHangGuardMs));
        theHeaderLineIsAShadowedLabel(*header);

        playTheSongAndWatchTheReadout(*c, *document);
        slowDownToThreeQuarters(*c, *document);
        seekWithTheStripsWaveform(*c, *document);
        std::optional<OrvoEntryRange> section;
        loopASection(*c, *document, section);
        toggleTheSettingsWithTheSwitch(*c, *document);
        openTheSettingsOnBeatsAndChooseTabbing(*c, *document);
        theSettingsControlsWearThePanesLook(*c);
        heedTheSilentCountIn(*c, *document);
        {
            // A picture of the Notes tab's pop-ups and check box.
            auto settings = c->tabbedSettingsViewController();
            const auto fadedIn = [&] { return QTest::qWaitFor([&] { return !settings->animation()->isRunning(); }, orvo::test::kHangGuardMs); };
            settings->setTabIndex(2);
            ASSERT_TRUE(fadedIn());
            settings->notesViewController()->view()->grab().save(QStringLiteral(ORVO_TEST_OUTPUT_DIR "/notes-tab.png"));
            settings->setTabIndex(1);
            ASSERT_TRUE(fadedIn());
        }

        // 6. Save, and a picture of the window for a person to look at.
        ASSERT_TRUE(test::runPostedEvents());
        c->window()->grab().save(QStringLiteral(ORVO_TEST_OUTPUT_DIR "/document-window.png"));
        const QRect frame = c->window()->geometry();
        geometry = {frame.x(), frame.y(), frame.width(), frame.height()};
        if (answered("saveDocument:", c->window())) {
            c->window()->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(c->window()));
            QTest::keyClick(c->window()->windowHandle(), Qt::Key_S, Qt::ControlModifier);
            QFileDialog* sheet = nullptr;
            ASSERT_TRUE(QTest::qWaitFor([&] {
                sheet = c->window()->findChild<QFileDialog*>();
                return sheet && sheet->isVisible();
            }, orvo::test::kHangGuardMs)) << "the save sheet opens on the window";
            auto* name = sheet->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_TRUE(name);
            name->selectAll();
            QTest::keyClicks(name, QString::fromStdString((home.path / "song").string()));
            QTest::keyClick(name, Qt::Key_Return);
            ASSERT_TRUE(QTest::qWaitFor([&] { return document->fileURL().has_value(); }, orvo::test::kHangGuardMs));
            EXPECT_EQ(*document->fileURL(), package) << "the suffix is added";
        } else {
            return missingStep("6 the save sheet", "nobody answers saveDocument:");
        }

        // The saved package is offered to the desktop's sharing services.
        {
            auto share = std::make_shared<ui::MenuItem>("Share", "shareMenuItemAction:");
            share->setSubmenu(std::make_shared<ui::Menu>("Share"));
            ASSERT_TRUE(c->validateMenuItem(*share));
            const auto& services = share->submenu()->items();
            ASSERT_EQ(services.size(), 2u);
            EXPECT_EQ(services[0]->title(), "Show in File Manager");
            EXPECT_EQ(services[1]->title(), "Copy Path");
            ui::RecordingUrlOpener opener;
            ui::UrlOpener::setShared(&opener);
            EXPECT_TRUE(services[0]->trigger());
            ui::UrlOpener::setShared(nullptr);
            ASSERT_EQ(opener.opened.size(), 1u);
            EXPECT_EQ(opener.opened[0],
                      QUrl::fromLocalFile(QString::fromStdString(package.parent_path().string())).toString().toStdString());
            EXPECT_TRUE(services[1]->trigger());
            EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), package.string());
        }

        // 7. Closed with Ctrl+W and opened again.
        auto* first = c;
        first->window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(first->window()));
        // The press closes the window (its release would reach a window
        // that is gone).
        QTest::keyPress(first->window()->windowHandle(), Qt::Key_W, Qt::ControlModifier);
        ASSERT_TRUE(QTest::qWaitFor([&] { return shownDocumentWindow() == nullptr; }, orvo::test::kHangGuardMs)) << "Ctrl+W closes";
        ASSERT_TRUE(QTest::qWaitFor([&] { return application.documentController().documents().empty(); }, orvo::test::kHangGuardMs));
        ASSERT_TRUE(application.openFile(*document->fileURL()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return (c = shownDocumentWindow()) != nullptr; }, orvo::test::kHangGuardMs));
        auto reopened = onlyDocument(application);
        ASSERT_TRUE(reopened);
        EXPECT_DOUBLE_EQ(reopened->playbackControl()->playbackSpeed(), 0.75);
        if (section) {
            const auto regions = reopened->noteEntryStorage()->regionEntries();
            EXPECT_TRUE(std::any_of(regions.begin(), regions.end(), [&](const auto& r) { return r->range() == *section; }))
                << "the section is kept";
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return c->hudViewController()->switchControlView()->speedDirty(); }, orvo::test::kHangGuardMs));
        EXPECT_TRUE(reopened->effectsVisible());
        EXPECT_FALSE(c->effectsSplitView()->isPaneCollapsed());
        EXPECT_TRUE(c->tabbedSettingsViewController()->view()->isVisible());
        EXPECT_EQ(c->tabbedSettingsViewController()->tabIndex(), 1);
        std::ifstream viewSettings(*reopened->fileURL() / kViewportSettingsFilename);
        const std::string viewText((std::istreambuf_iterator<char>(viewSettings)), std::istreambuf_iterator<char>());
        EXPECT_NE(viewText.find("songViewMode"), std::string::npos) << "the package keeps the song-view mode";
        EXPECT_EQ(reopened->songViewMode(), 1);
        EXPECT_EQ(c->modeViewController()->popUpButton()->face().string(), "TABBING Ctrl+2");
        const QRect again = c->window()->geometry();
        EXPECT_EQ((std::array<int, 4>{again.x(), again.y(), again.width(), again.height()}), geometry);
    });
    EXPECT_EQ(status, 0);
    test::expectNoErrorsButTheMachines(log);
}

} // namespace
} // namespace orvo

// The program makes its own QApplication.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
