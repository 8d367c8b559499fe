// `orvo one.wav two.wav` on an X server: closing a song's window leaves none
// of that song's objects alive (its document, window controller, analysis,
// playback, song view and analysis products) while the other song stays
// open and whole; closing the second leaves none at all.
#include "tests/support/Patience.h"
#include "tests/app/Application/ProgramEndToEnd.h"

#include "analysis/Chromagram.h"
#include "analysis/Spectrogram.h"
#include "analysis/Waveform.h"
#include "platform/foundation/LiveInstances.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestSignals.h"
#include "tests/support/WavWriter.h"
#include "ui/settings/TabbedSettings.h"
#include "ui/songview/VELKSpectrogramViewController.h"
#include "ui/window/OrvoPlaybackViewController.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace orvo {
namespace {

using ui::OrvoDocumentWindowController;

// Waits until every kind has exactly `open` alive.
bool everyKindCounts(long open) {
    return QTest::qWaitFor([&] { return test::liveSongPartsAre(open); }, orvo::test::kHangGuardMs);
}

// Both song windows shown, each with every analysis product.
bool bothSongsShownAndAnalysed(OrvoApplication& application) {
    return QTest::qWaitFor([&] {
        const auto& documents = application.documentController().documents();
        if (documents.size() != 2) return false;
        for (const auto& d : documents) {
            auto document = std::dynamic_pointer_cast<OrvoDocument>(d);
            if (!document || !document->spectrogram() || !document->chromagram() || !document->waveform()) return false;
        }
        auto* first = test::shownDocumentWindow();
        return first && test::shownDocumentWindow(first);
    }, orvo::test::kHangGuardMs);
}

TEST(ClosedWindow, AClosedSongLeavesNoneOfItsObjectsAliveAndTheOtherSongKeepsItsOwn) {
    test::TempDir home{"orvo-closed-window"};
    test::useFreshConfiguration(home);
    const auto one = home.path / "one.wav", two = home.path / "two.wav";
    {
        const auto a = test::BandPattern(120, 4, 20, 44100), b = test::BandPattern(96, 3, 24, 44100);
        ASSERT_TRUE(test::WriteWav(one.string(), {a.samples, a.samples}, a.sampleRate));
        ASSERT_TRUE(test::WriteWav(two.string(), {b.samples, b.samples}, b.sampleRate));
    }
    LogCapture log(false);
    std::vector<std::string> arguments{"orvo", one.string(), two.string()};
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int status = runOrvo(int(arguments.size()), argv.data(), [&](OrvoApplication& application) {
        struct Quit {
            ~Quit() { QCoreApplication::quit(); }
        } quit;
        ASSERT_TRUE(bothSongsShownAndAnalysed(application));
        ASSERT_TRUE(everyKindCounts(2)) << test::describeLiveSongParts();

        // The first window plays, with the settings area and its isolation
        // tab shown (the readout's timer and the tab's sampling run), and
        // closes while playing.
        OrvoDocumentWindowController* first = test::shownDocumentWindow();
        ASSERT_TRUE(first);
        auto document = std::dynamic_pointer_cast<OrvoDocument>(first->windowDocument());
        ASSERT_TRUE(document);
        document->setEffectsVisible(true);
        first->tabbedSettingsViewController()->setTabIndex(0);
        first->window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(first->window()));
        QTest::mouseClick(first->playbackControlsViewController()->playPauseButton, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return document->playbackControl()->currentTime() > 200; }, orvo::test::kHangGuardMs));
        ASSERT_TRUE(first->isHUDTimerActive());
        std::weak_ptr<OrvoDocument> closed = document;
        document.reset();
        first->close();
        ASSERT_TRUE(everyKindCounts(1)) << test::describeLiveSongParts();
        EXPECT_TRUE(closed.expired());
        ASSERT_EQ(application.documentController().documents().size(), 1u);

        // The other song is whole: it plays, and closes the same way.
        OrvoDocumentWindowController* second = test::shownDocumentWindow();
        ASSERT_TRUE(second);
        auto remaining = std::dynamic_pointer_cast<OrvoDocument>(second->windowDocument());
        ASSERT_TRUE(remaining && remaining->playbackControl());
        second->window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(second->window()));
        QTest::mouseClick(second->playbackControlsViewController()->playPauseButton, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return remaining->playbackControl()->currentTime() > 200; }, orvo::test::kHangGuardMs));
        remaining.reset();
        second->close();
        EXPECT_TRUE(everyKindCounts(0)) << test::describeLiveSongParts();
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
