// The heads-up display's readouts in the running program: `orvo song.wav`
// in-process on an X server, a song whose first bar starts 0.2 s in (its
// beats set so). Go to Time and Go to Bar through their keys and sheets,
// Go to Beginning, Go to End and Fast Forward through the menu, a click and a scrub on the strip's waveform,
// while stopped and while playing: after each, the BAR · BEAT and TIME
// digits show what the playhead's position says, before bar 1 too.
// Leaves readout-*.png in this build folder.
#include "tests/support/Patience.h"
#include "tests/app/Application/ProgramEndToEnd.h"
#include "tests/support/QtTestLoop.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestSignals.h"
#include "tests/support/WavWriter.h"
#include "ui/window/MetadataViewController.h"
#include "ui/window/OrvoHUDViewController.h"
#include "ui/window/OrvoPlaybackViewController.h"
#include "ui/window/strip/WaveformScrubberViewController.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

namespace orvo {
namespace {

using ui::OrvoDocumentWindowController;

constexpr double kFirstBar = 0.2, kBeat = 0.5; // seconds; four beats a bar

// What the digits show, with the separators the readouts draw.
std::string shownBarBeat(window::BarBeatDisplayViewController& readout) {
    std::string s;
    for (std::size_t i = 0; i < readout.digit.size(); ++i) {
        if (i == 3) s += '.';
        s += readout.digit[i] ? char('0' + readout.digit[i]->digit()) : '?';
    }
    return s;
}
std::string shownTime(window::TimeDisplayViewController& readout) {
    std::string s;
    for (std::size_t i = 0; i < readout.digit.size(); ++i) {
        if (i == 2) s += ':';
        if (i == 4) s += '.';
        s += readout.digit[i] ? char('0' + readout.digit[i]->digit()) : '?';
    }
    return s;
}

// What a musician reads at `seconds` into the song: bar and beat counted
// from 1 on the song's grid; before the first bar, bar 1 and beat 00 (the
// count-in to it). The time as minutes, seconds and milliseconds.
std::string expectedBarBeat(double seconds) {
    char text[16];
    if (seconds < kFirstBar) return "001.00";
    const long beat = long(std::floor((seconds - kFirstBar) / kBeat + 1e-9));
    std::snprintf(text, sizeof text, "%03ld.%02ld", beat / 4 + 1, beat % 4 + 1);
    return text;
}
std::string expectedTime(double milliseconds) {
    char text[16];
    const long ms = long(std::max(0.0, milliseconds));
    std::snprintf(text, sizeof text, "%02ld:%02ld.%03ld", ms / 60000, ms / 1000 % 60, ms % 1000);
    return text;
}

// The main menu's item for `action`, if it has one.
std::shared_ptr<ui::MenuItem> findItem(const ui::Menu& menu, const std::string& action) {
    for (const auto& item : menu.items()) {
        if (item->action() == action) return item;
        if (item->submenu())
            if (auto found = findItem(*item->submenu(), action)) return found;
    }
    return nullptr;
}

struct Readouts {
    OrvoApplication& application;
    OrvoDocumentWindowController& c;
    OrvoDocument& document;

    window::OrvoHUDViewController& hud() const { return *c.hudViewController(); }
    double playheadSeconds() const {
        return double(document.playbackControl()->currentFrame()) / double(document.playbackInfoManager()->sampleRate());
    }
    // Both readouts show the playhead's position (while stopped).
    void expectShowThePlayhead(const std::string& after) const {
        const double seconds = playheadSeconds();
        EXPECT_EQ(shownBarBeat(hud().barBeatDisplayViewController()), expectedBarBeat(seconds)) << after << " at " << seconds << " s";
        EXPECT_EQ(shownTime(hud().timeDisplayViewController()), expectedTime(document.playbackControl()->currentTime()))
            << after;
    }
    // The two readouts agree with each other (while playing, the playhead
    // runs on between the refresh and the check).
    void expectAgree(const std::string& after) const {
        auto& time = hud().timeDisplayViewController();
        EXPECT_EQ(shownBarBeat(hud().barBeatDisplayViewController()), expectedBarBeat(time.location() / 1000)) << after;
        EXPECT_EQ(shownTime(time), expectedTime(time.location())) << after;
    }
    void key(int key, Qt::KeyboardModifiers modifiers) const {
        QTest::keyClick(c.window()->windowHandle(), Qt::Key(key), modifiers);
    }
    // Chooses the main menu's item, as a click on it would.
    void choose(const std::string& action) const {
        auto item = findItem(*application.appController().menu().mainMenu, action);
        ASSERT_TRUE(item) << action;
        ASSERT_TRUE(item->menu()->validateItem(*item)) << action << " is enabled";
        item->qAction()->trigger();
    }
    // Ctrl+G or Ctrl+Shift+G, the text typed into the sheet, OK.
    void goTo(Qt::KeyboardModifiers modifiers, const QString& text) const {
        key(Qt::Key_G, modifiers);
        QDialog* sheet = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            for (QDialog* d : c.window()->findChildren<QDialog*>())
                if (d->isVisible()) sheet = d;
            return sheet != nullptr;
        }, orvo::test::kHangGuardMs)) << "the go-to sheet opens";
        auto* field = sheet->findChild<QLineEdit*>();
        ASSERT_TRUE(field);
        field->selectAll();
        QTest::keyClicks(field, text);
        for (auto* button : sheet->findChildren<QPushButton*>())
            if (button->isDefault()) QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->isVisible(); }, orvo::test::kHangGuardMs));
        c.window()->activateWindow(); // the keys go to the song window again
        ASSERT_TRUE(QTest::qWaitForWindowActive(c.window()));
    }
    void save(const char* name) const {
        ASSERT_TRUE(test::runPostedEvents());
        c.HUDContainerView()->grab().save(QString(ORVO_TEST_OUTPUT_DIR "/readout-") + name + ".png");
    }
};

// Beats every quarter of a beat's half from 0.2 s: with the song's 4/4 the
// grid keeps every other one, so bars of four half-second beats start at
// 0.2 s, 2.2 s, 4.2 s…
void setTheBeatsSoTheFirstBarStartsLate(OrvoDocument& document) {
    auto storage = document.noteEntryStorage();
    const double rate = double(document.playbackInfoManager()->sampleRate());
    const double seconds = double(document.playbackInfoManager()->totalFrames()) / rate;
    auto signature = storage->newTimeSignatureEntry();
    signature->setNumerator(4);
    signature->setDenominator(4);
    storage->replaceTimeSignatureEntriesInArray(storage->timeSignatureEntries(), {signature});
    std::vector<OrvoBeatEntryPtr> beats;
    for (int i = 0; kFirstBar + i * kBeat / 2 < seconds; ++i) {
        auto beat = storage->newBeatEntry();
        beat->setLocation(int64_t(std::llround((kFirstBar + i * kBeat / 2) * rate)));
        beat->setDownbeat(i % 8 == 0);
        beats.push_back(beat);
    }
    storage->replaceBeatEntriesInArray(storage->beatEntries(), beats);
}

void drag(QWidget* widget, QPoint from, QPoint to, const std::function<void()>& during) {
    QTest::mousePress(widget, Qt::LeftButton, {}, from);
    for (int i = 1; i <= 6; ++i) {
        QTest::mouseMove(widget, from + (to - from) * i / 6);
        ASSERT_TRUE(test::runPostedEvents());
        during();
    }
    QTest::mouseRelease(widget, Qt::LeftButton, {}, to);
}

TEST(ReadoutEndToEnd, TheReadoutsShowThePlayheadsPositionBeforeTheFirstBarToo) {
    test::TempDir home{"orvo-readout"};
    test::useFreshConfiguration(home);
    const auto band = test::BandPattern(120, 4, 12, 44100);
    const auto song = home.path / "song.wav";
    ASSERT_TRUE(test::WriteWav(song.string(), {band.samples, band.samples}, band.sampleRate));
    LogCapture log(false);
    const int status = test::runOrvoWithSong(song.string(), [&](OrvoApplication& application) {
        struct Quit {
            ~Quit() { QCoreApplication::quit(); }
        } quit;
        OrvoDocumentWindowController* c = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (c = test::shownDocumentWindow()) != nullptr; }, orvo::test::kHangGuardMs));
        const auto& documents = application.documentController().documents();
        ASSERT_EQ(documents.size(), 1u);
        auto document = std::dynamic_pointer_cast<OrvoDocument>(documents.front());
        ASSERT_TRUE(document);
        // The whole analysis done (its beats written), then the song's own.
        ASSERT_TRUE(QTest::qWaitFor([&] { return c->metadataViewController()->tempoKeyTextField->isVisible(); }, orvo::test::kHangGuardMs));
        setTheBeatsSoTheFirstBarStartsLate(*document);
        c->window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(c->window()));
        Readouts r{application, *c, *document};
        ASSERT_EQ(r.hud().displayType(), 0) << "the panel opens on BAR · BEAT";

        // Stopped: Go to Time, Home, End, Home, Go to Bar.
        r.goTo(Qt::ControlModifier | Qt::ShiftModifier, "10");
        EXPECT_EQ(shownBarBeat(r.hud().barBeatDisplayViewController()), "005.04") << "10 s: bar 5 begins at 8.2 s";
        EXPECT_EQ(shownTime(r.hud().timeDisplayViewController()), "00:10.000");
        r.expectShowThePlayhead("Go to Time 00:10");
        r.choose("jumpToBeginning:");
        ASSERT_EQ(document->playbackControl()->currentFrame(), 0);
        EXPECT_EQ(shownBarBeat(r.hud().barBeatDisplayViewController()), "001.00") << "before the first bar";
        EXPECT_EQ(shownTime(r.hud().timeDisplayViewController()), "00:00.000");
        r.expectShowThePlayhead("Home");
        r.save("home");
        r.choose("toggleHUDTimeDisplay:"); // the TIME readout, from the View menu
        ASSERT_TRUE(QTest::qWaitFor([&] { return !r.hud().displayAnimationRunning(); }, orvo::test::kHangGuardMs));
        EXPECT_EQ(r.hud().displayType(), 1);
        r.save("home-time");
        r.choose("toggleHUDTimeDisplay:");
        ASSERT_TRUE(QTest::qWaitFor([&] { return !r.hud().displayAnimationRunning(); }, orvo::test::kHangGuardMs));
        r.choose("jumpToEnd:");
        r.expectShowThePlayhead("End");
        r.choose("jumpToBeginning:");
        r.expectShowThePlayhead("End, then Home");
        r.goTo(Qt::ControlModifier, "3.2");
        EXPECT_EQ(shownBarBeat(r.hud().barBeatDisplayViewController()), "003.02");
        r.expectShowThePlayhead("Go to Bar 3.2");
        r.goTo(Qt::ControlModifier | Qt::ShiftModifier, "0.1");
        r.expectShowThePlayhead("Go to Time 00:00.100");
        r.choose("fastForward:"); // the next bar: bar 1
        EXPECT_EQ(shownBarBeat(r.hud().barBeatDisplayViewController()), "001.01");
        r.expectShowThePlayhead("Fast Forward from before the first bar");

        // A click on the strip's waveform, then a scrub along it back to its start.
        window::WaveformScrubberViewController* scrubber = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            for (QWidget* child : c->touchBarStrip()->findChildren<QWidget*>())
                if (auto* s = dynamic_cast<window::WaveformScrubberViewController*>(child)) scrubber = s;
            return scrubber && scrubber->isVisible() && scrubber->waveformView()->width() > 100;
        }, orvo::test::kHangGuardMs)) << "the strip shows the waveform";
        QWidget* waveform = scrubber->waveformView();
        const int y = waveform->height() / 2;
        QTest::mouseClick(waveform, Qt::LeftButton, {}, QPoint(waveform->width() / 2, y));
        r.expectShowThePlayhead("a click on the waveform");
        drag(waveform, QPoint(waveform->width() / 2, y), QPoint(0, y), [&] { r.expectAgree("scrubbing"); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return !document->playbackControl()->isPlaying(); }, orvo::test::kHangGuardMs));
        r.expectShowThePlayhead("a scrub to the start");

        // Playing: the readouts run on, then Home while playing, then stop.
        QTest::mouseClick(c->playbackControlsViewController()->playPauseButton, Qt::LeftButton);
        auto& time = r.hud().timeDisplayViewController();
        ASSERT_TRUE(QTest::qWaitFor([&] { return time.location() > 2500; }, orvo::test::kHangGuardMs)) << "the readout runs";
        r.expectAgree("playing");
        r.choose("jumpToBeginning:");
        r.expectAgree("Home while playing");
        EXPECT_LT(time.location(), 1000);
        QTest::mouseClick(c->playbackControlsViewController()->playPauseButton, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !document->playbackControl()->isPlaying(); }, orvo::test::kHangGuardMs));
        r.expectShowThePlayhead("stopped");
        r.save("stopped");
        // The beats set above are the test's: quitting asks nothing about them.
        document->updateChangeCount(DocumentChangeType::Cleared);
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
