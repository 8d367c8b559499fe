/*
 * Follows an export from the menu command to its end, with no real audio work. The controller
 * opens a save sheet, which the recording presenter keeps until the test answers it; the answer
 * queues the start on the main queue, and draining that queue hands a request to the fake
 * exporter. From there the test plays the exporter's part, reporting progress, success or failure,
 * and checks the progress sheet, the file on disk and the presented errors. MIDI export shares the
 * save sheet but writes through the document at once.
 */
#include "CommandFakes.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/controllers/Sheets.h"
#include "tests/support/QtTestLoop.h"
#include "tests/support/TempDir.h"
#include "platform/ui/controls/Controls.h"
#include "ui/settings/ExportAccessories.h"

#include <QApplication>
#include <QPushButton>

#include <gtest/gtest.h>

#include <filesystem>

namespace orvo {
namespace {

using test::FakeExporter;
using test::FakeHost;

TEST(SongExportName, SuggestedNames) {
    struct Case {
        const char* title;
        double speed;
        double pitch;
        const char* region;
        const char* expected;
    };
    // The percentage is cut, not rounded: 0.999 gives 99. Yet 0.57 * 100 is slightly below 57 in
    // double arithmetic and 57 is expected, so simply cutting that product would fail here. The
    // pitch always carries a sign, zero included, and a slash in the title or the region becomes a
    // dash, which keeps the name a single path component.
    const Case cases[] = {
        {"Song", 0.75, -2, nullptr, "Song ( 75% | -2 Semitones )"},
        {"Song", 1, 0, "Chorus", "Song ( 100% | +0 Semitones ) - Chorus"},
        {"Title", 0.5, 1.5, "Chorus", "Title ( 50% | +1.5 Semitones ) - Chorus"},
        {"Song", 0.999, 0, nullptr, "Song ( 99% | +0 Semitones )"},
        {"Song", 0.57, 0.25, nullptr, "Song ( 57% | +0.25 Semitones )"},
        {"Song", 0.58, -0.5, nullptr, "Song ( 58% | -0.5 Semitones )"},
        {"AC/DC", 1.5, 12, "Verse 1/2", "AC-DC ( 150% | +12 Semitones ) - Verse 1-2"},
    };
    for (const auto& c : cases) {
        std::optional<std::string> region;
        // A null pointer in the table stands for no region, which leaves out the " - name" ending.
        if (c.region) region = c.region;
        EXPECT_EQ(SongExportController::suggestedName(std::string(c.title), c.speed, c.pitch, region), c.expected);
    }
    // A missing title is logged as well as replaced by "Untitled". The capture has to exist before
    // the call to catch that line.
    LogCapture capture(/*quiet*/ true);
    EXPECT_EQ(SongExportController::suggestedName(std::nullopt, 1, 0, std::nullopt), "Untitled ( 100% | +0 Semitones )");
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_NE(capture.lines()[0].find("Document has a nil name"), std::string::npos);
}

// The panels, errors and exporter are reached through process-wide hooks, which the constructor
// sets and the destructor clears. A test may replace the exporter factory, since the destructor
// clears whichever one is set.
struct SongExportFixture : ::testing::Test {
    FakeHost host;
    std::shared_ptr<SongExportController> controller = std::make_shared<SongExportController>(host);
    ui::RecordingSavePanelPresenter panels;
    ui::RecordingErrorPresenter errors;
    std::shared_ptr<FakeExporter> exporter = std::make_shared<FakeExporter>();
    std::vector<std::string> openedSongs;
    test::TempDir dir{"orvo-export"};
    std::string destination = (dir.path / "Song.m4a").string();

    SongExportFixture() {
        UserDefaults::setStandardUserDefaults(UserDefaults::inMemory());
        ui::SavePanelPresenter::setShared(&panels);
        ui::ErrorPresenter::setShared(&errors);
        // Hands out the same fake for each export, so the test can hold it before the export
        // begins. `openedSongs` records which audio file was asked for.
        setSongExporterFactory([this](const std::string& url, Error*) -> std::shared_ptr<SongExporter> {
            openedSongs.push_back(url);
            return exporter;
        });
        host.windowWidget->show();
    }
    ~SongExportFixture() override {
        // The controller goes first, while the hooks are still in place. The hooks are cleared
        // next, because they point at members that are destroyed right after this body.
        controller.reset();
        setSongExporterFactory({});
        ui::SavePanelPresenter::setShared(nullptr);
        ui::ErrorPresenter::setShared(nullptr);
    }
    // Confirms the save sheet and lets the queued start run.
    void confirmSaveSheet(const std::string& path) {
        // A failed ASSERT leaves only this helper; the calling test carries on. The count of one
        // also relies on answered requests being removed from the list.
        ASSERT_EQ(panels.requests.size(), 1u);
        panels.respond(ui::kModalResponseOK, path);
        // The export does not start inside the response but from the main queue, so the exporter
        // has no request before this call.
        DispatchQueue::main()->drain();
        QApplication::processEvents();
    }
};

TEST_F(SongExportFixture, WholeSongRequestCarriesTheSettingsAndNoRegion) {
    host.playback->speed = 0.75;
    host.playback->pitch = -2;
    host.playback->pitchInSemitones = -2;
    host.playback->playing = true;
    controller->exportSong();
    EXPECT_EQ(host.playback->stops, 1); // playback stops first
    ASSERT_EQ(panels.requests.size(), 1u);
    const ui::SavePanel& panel = panels.requests[0].panel;
    EXPECT_EQ(panel.nameFieldStringValue, "Song ( 75% | -2 Semitones )");
    EXPECT_EQ(panel.allowedFileTypes, std::vector<std::string>{"m4a"});
    EXPECT_NE(panel.accessoryView, nullptr);
    EXPECT_EQ(panels.requests[0].window, host.documentWindow());
    confirmSaveSheet(destination);

    ASSERT_TRUE(exporter->request);
    const SongExportRequest& r = *exporter->request;
    // The factory receives the document's audio file; the destination travels in the request.
    EXPECT_EQ(openedSongs, std::vector<std::string>{"/songs/song.wav"});
    EXPECT_EQ(r.destinationURL, destination);
    EXPECT_TRUE(r.exportTags);
    EXPECT_EQ(r.metadata, host.doc.meta);
    EXPECT_EQ(r.keldraSettingsData, (std::vector<uint8_t>{'{', '}'}));
    EXPECT_DOUBLE_EQ(r.playbackSpeed, 0.75);
    EXPECT_DOUBLE_EQ(r.playbackPitch, -2);
    // A null region means the whole song.
    EXPECT_EQ(r.region, nullptr);
    ASSERT_TRUE(controller->progressSheet());
    EXPECT_TRUE(controller->progressSheet()->isVisible());
    EXPECT_EQ(controller->progressSheet()->windowModality(), Qt::WindowModal);

    exporter->progress(0.42);
    EXPECT_NEAR(controller->progressValue(), 0.42, 1e-3);
    exporter->finish();
    EXPECT_FALSE(controller->progressSheet()->isVisible());
    // The fake wrote this file in finish(). Here it must stay, in contrast to the cancel tests
    // below.
    EXPECT_TRUE(std::filesystem::exists(destination)); // a finished export keeps its file
    EXPECT_TRUE(errors.presented.empty());
}

TEST_F(SongExportFixture, RegionRequestNamesTheRegionAndWavHasNoTags) {
    auto region = std::make_shared<OrvoRegionEntry>(9);
    region->setName("Chorus");
    controller->exportRegion(region);
    host.playback->playing = true; // started again while the save sheet was open
    EXPECT_EQ(panels.requests[0].panel.nameFieldStringValue, "Song ( 100% | +0 Semitones ) - Chorus");
    // The user picks wav in the accessory: the open panel's type follows.
    ui::PopUpButton* popUp = nullptr;
    // Walks through all child widgets and picks the first that is a pop-up button by its C++ type.
    for (QWidget* child : panels.requests[0].panel.accessoryView->findChildren<QWidget*>())
        if (!popUp) popUp = dynamic_cast<ui::PopUpButton*>(child);
    ASSERT_TRUE(popUp);
    popUp->chooseItem(2);
    // The handle reaches the panel that is still open, where the accessory changes the type.
    EXPECT_EQ(panels.requests[0].panel.handle->allowedFileTypes(), std::vector<std::string>{"wav"});
    confirmSaveSheet((dir.path / "Chorus.wav").string());
    // The fake counts stops even when nothing plays, so this is the total over opening the sheet
    // and confirming it.
    EXPECT_EQ(host.playback->stops, 2);
    ASSERT_TRUE(exporter->request);
    EXPECT_EQ(exporter->request->region, region);
    // Tags depend on the chosen type: the m4a export above carries them, wav does not.
    EXPECT_FALSE(exporter->request->exportTags);
    EXPECT_EQ(controller->selectedRegion(), region);
    exporter->finish(); // the session ends with its export
}

TEST_F(SongExportFixture, CancelledSaveSheetExportsNothing) {
    controller->exportSong();
    panels.respond(ui::kModalResponseCancel, "");
    // Runs whatever may be queued, so the missing request below means that no export was started,
    // not that one is still waiting.
    DispatchQueue::main()->drain();
    EXPECT_FALSE(exporter->request);
    EXPECT_FALSE(controller->isExporting());
}

TEST_F(SongExportFixture, CancelRemovesTheFileOnceTheExporterHasFinished) {
    controller->exportSong();
    confirmSaveSheet(destination);
    auto* cancel = controller->progressSheet()->findChild<QPushButton*>("cancelButton");
    ASSERT_TRUE(cancel);
    cancel->click();
    // The click only asks the exporter to stop. The session must wait for the reported end,
    // because the exporter may still write the file until then.
    EXPECT_EQ(exporter->cancels, 1);
    EXPECT_TRUE(controller->progressSheet()->isVisible()); // until the exporter reports its end
    // Ends without an error and writes the file, so the removal checked below can only come from
    // the earlier cancel.
    exporter->finish(); // it had finished the file before it heard the cancel
    EXPECT_FALSE(std::filesystem::exists(destination));
    EXPECT_FALSE(controller->progressSheet()->isVisible());
    EXPECT_TRUE(errors.presented.empty());
}

TEST_F(SongExportFixture, CancelKeepsAnEarlierFileTheExporterNeverReplaced) {
    // Puts a file at the destination before the export, as when the user chooses to replace one.
    std::ofstream(destination) << "earlier";
    controller->exportSong();
    confirmSaveSheet(destination);
    controller->cancelExport();
    const Error cancelled("OrvoOutputAudioUnitErrorDomain", 3, "The export was cancelled.");
    // The end comes with an error and nothing was written, so the file on disk is still the
    // earlier one. The session must tell this from the successful end in the test above, where it
    // deletes the file.
    if (auto d = exporter->delegate.lock()) d->songExporterDidFinish(*exporter, destination, &cancelled);
    EXPECT_TRUE(std::filesystem::exists(destination));
    EXPECT_TRUE(errors.presented.empty()); // a cancel is no failure to report
}

TEST_F(SongExportFixture, ClosingTheWindowCancelsAndTheFinishedFileGoes) {
    controller->exportSong();
    confirmSaveSheet(destination);
    controller->windowWillClose();
    EXPECT_EQ(exporter->cancels, 1);
    // The fake holds its delegate weakly, so the file is removed only if the session outlives both
    // the controller and the window. finish() would otherwise leave it on disk.
    controller.reset(); // the window and its controller are gone
    host.windowWidget.reset();
    exporter->finish();
    EXPECT_FALSE(std::filesystem::exists(destination));
}

TEST_F(SongExportFixture, ExporterThatCannotOpenTheSongEndsTheSheetWithItsError) {
    // Replaces the fixture's factory. A null exporter with a filled error is how a failed open is
    // reported, and no request ever reaches the fake.
    setSongExporterFactory([](const std::string&, Error* error) -> std::shared_ptr<SongExporter> {
        *error = Error("VELKOrvoErrorDomain", 0, "Bad Audio File");
        return nullptr;
    });
    controller->exportSong();
    confirmSaveSheet(destination);
    EXPECT_FALSE(controller->progressSheet()->isVisible());
    ASSERT_EQ(errors.presented.size(), 1u);
    EXPECT_EQ(errors.presented[0].error.localizedDescription, "Bad Audio File");
    EXPECT_FALSE(controller->isExporting());
}

// The progress sheet part-way, for a look at it.
TEST_F(SongExportFixture, RendersTheProgressSheet) {
    const QByteArray path = qgetenv("ORVO_EXPORT_PROGRESS_PNG");
    if (path.isEmpty()) GTEST_SKIP() << "set ORVO_EXPORT_PROGRESS_PNG to a PNG path to render";
    controller->exportSong();
    confirmSaveSheet(destination);
    exporter->progress(0.42);
    controller->progressSheet()->adjustSize();
    EXPECT_TRUE(controller->progressSheet()->grab().save(QString::fromUtf8(path)));
    exporter->finish();
}

TEST_F(SongExportFixture, FailedExportIsReported) {
    controller->exportSong();
    confirmSaveSheet(destination);
    const Error failed("OrvoAudioExporterErrorDomain", 4, "The exported file could not be saved.");
    // Unlike a cancel, a failure that nobody asked for closes the sheet and presents one error.
    if (auto d = exporter->delegate.lock()) d->songExporterDidFinish(*exporter, destination, &failed);
    EXPECT_FALSE(controller->progressSheet()->isVisible());
    ASSERT_EQ(errors.presented.size(), 1u);
}

TEST_F(SongExportFixture, MIDIAccessoryOnlyWithChordsAndNotes) {
    struct Case {
        bool chords, notes, accessory;
    };
    for (const Case c : {Case{true, true, true}, Case{false, true, false}, Case{true, false, false}}) {
        host.doc.chords = c.chords;
        host.doc.notes = c.notes;
        // The document is shared by all three rounds, so the list is emptied to let each round
        // count its own export.
        host.doc.midiExports.clear();
        controller->exportNoteEntries();
        ASSERT_EQ(panels.requests.size(), 1u);
        EXPECT_EQ(panels.requests[0].panel.allowedFileTypes, std::vector<std::string>{"mid"});
        // The accessory offers a choice between chords and notes, so it appears only when the song
        // has both.
        EXPECT_EQ(panels.requests[0].panel.accessoryView != nullptr, c.accessory);
        panels.respond(ui::kModalResponseOK, (dir.path / "song.mid").string());
        // No queue is drained first: the MIDI export runs within the response, unlike the audio
        // export.
        ASSERT_EQ(host.doc.midiExports.size(), 1u);
        // With the accessory left untouched both options are on. With one kind only, the options
        // follow what the song has, so notes alone give chords false and notes true.
        EXPECT_EQ(host.doc.midiExports[0].at(kExportChordsOptionKey), c.chords);
        EXPECT_EQ(host.doc.midiExports[0].at(kExportNotesOptionKey), c.notes);
    }
    EXPECT_TRUE(errors.presented.empty());
}

TEST_F(SongExportFixture, FailingMIDIExportPresentsOneError) {
    // Notes alone are enough to allow the export and bring up no accessory.
    host.doc.notes = true;
    host.doc.midiFails = true;
    controller->exportNoteEntries();
    panels.respond(ui::kModalResponseOK, (dir.path / "song.mid").string());
    ASSERT_EQ(errors.presented.size(), 1u);
    EXPECT_EQ(errors.presented[0].error.localizedDescription, "The MIDI file could not be written.");
}

} // namespace
} // namespace orvo
