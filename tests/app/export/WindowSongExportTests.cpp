// The song window's export with the real exporter behind it: a looped
// section through the save sheet into a wav file, and a cancel from the
// progress sheet.
#include "app/WindowSongExporter.h"
#include "platform/ui/controllers/Sheets.h"
#include "platform/ui/controls/Controls.h"
#include "tests/playback/ExportRig.h"
#include "tests/support/QtTestLoop.h"
#include "tests/ui/window/commands/CommandFakes.h"
#include "Patience.h"
#include "TestSignals.h"
#include "ui/window/commands/SongExport.h"

#include <QApplication>
#include <QFileDialog>
#include <QPushButton>

#include <gtest/gtest.h>

#include <filesystem>

namespace orvo {
namespace {

using namespace playbacktest;
namespace ts = orvo::test;

struct WindowExportTest : ::testing::Test {
    // Members are built in this order, and songPath needs dir to exist already because it is made
    // from dir.path.
    std::shared_ptr<ManualAudioBackend> backend = installManualBackend();
    ts::TempDir dir{"orvo-window-export"};
    std::string songPath = (dir.path / "song.wav").string();
    ts::FakeHost host;
    std::shared_ptr<SongExportController> controller;
    ui::RecordingErrorPresenter errors;

    void SetUp() override {
        useDefaults(0);
        const size_t frames = 4 * kRate;
        ASSERT_TRUE(ts::WriteWav(songPath, {ts::sine(440, 0.3, kRate, frames), ts::sine(440, 0.3, kRate, frames)},
                                 kRate));
        // The exporter factory and the shared error presenter are set globally, so TearDown undoes
        // both. The presenter is a plain pointer to this fixture's own member and must not stay
        // registered after the fixture is destroyed.
        setSongExporterFactory(&makeWindowSongExporter);
        ui::ErrorPresenter::setShared(&errors);
        host.doc.audioFile = "file://" + songPath;
        // Half speed makes a section's length differ from its rendered length, so an export that
        // ignored the speed would fail the length check.
        host.playback->speed = 0.5;
        host.windowWidget->show();
        controller = std::make_shared<SongExportController>(host);
    }
    void TearDown() override {
        // The controller goes first, while the host it was built on and the error presenter are
        // still in place.
        controller.reset();
        setSongExporterFactory({});
        ui::ErrorPresenter::setShared(nullptr);
    }

    // Exports the region as wav through the save sheet; returns the path.
    std::string exportRegionAsWav(OrvoEntryRange range) {
        auto region = std::make_shared<OrvoMarkerRegionEntry>(1);
        region->setRange(range);
        region->setName("Chorus");
        controller->exportRegion(region);
        // The save sheet is looked up as a child of the document window. If it is missing, the
        // empty path is returned instead of dereferencing null.
        auto* dialog = host.documentWindow()->findChild<QFileDialog*>();
        EXPECT_TRUE(dialog);
        if (!dialog) return {};
        // The format popup has no name to search by here, so each child widget is tested by its
        // C++ type. Item 2 has to be the wav choice, because the path returned below ends in .wav.
        for (QWidget* child : dialog->findChildren<QWidget*>())
            if (auto* popUp = dynamic_cast<ui::PopUpButton*>(child)) popUp->chooseItem(2);
        dialog->setDirectory(QString::fromStdString(dir.path.string()));
        dialog->selectFile("Chorus");
        // QFileDialog::accept is protected, so it is called by name through the meta-object. The
        // name entered has no extension, and the returned path expects the export to add it.
        QMetaObject::invokeMethod(dialog, "accept");
        return (dir.path / "Chorus.wav").string();
    }
};

TEST_F(WindowExportTest, LoopedSectionAsWavLastsTheSectionOverTheSpeed) {
    const std::string path = exportRegionAsWav({22050, 22050});
    // Not exporting is also true before an export begins. Asking for a progress sheet as well
    // shows that one was started and has ended.
    ASSERT_TRUE(ts::pumpUntil([&] { return !controller->isExporting() && controller->progressSheet(); }, orvo::test::kHangGuardMs));
    EXPECT_FALSE(controller->progressSheet()->isVisible());
    EXPECT_TRUE(errors.presented.empty());
    const ReadBack back = readBack(path);
    ASSERT_TRUE(back.file);
    // 22050 frames at speed 0.5 give 22050 / 0.5 = 44100 frames, give or take kCycle.
    EXPECT_NEAR(double(back.frames), 22050 / 0.5, kCycle) << "the section's length over the speed";
}

TEST_F(WindowExportTest, CancelFromTheProgressSheetLeavesNoFile) {
    // The song has only 4 * kRate frames, so a section of 2^32 frames keeps the render busy long
    // enough for the click to come in the middle of it.
    const std::string path = exportRegionAsWav({0, uint64_t(1) << 32}); // silence past the end until the cancel
    // Cancelled while it renders: once the progress sheet shows some progress.
    ASSERT_TRUE(ts::pumpUntil([&] { return controller->isExporting() && controller->progressValue() > 0; },
                              orvo::test::kHangGuardMs));
    auto* cancel = controller->progressSheet()->findChild<QPushButton*>("cancelButton");
    ASSERT_TRUE(cancel);
    cancel->click();
    // The click only asks for the cancel. The file and the sheet are checked once the controller
    // reports that the export has ended.
    ASSERT_TRUE(ts::pumpUntil([&] { return !controller->isExporting(); }, orvo::test::kHangGuardMs));
    EXPECT_FALSE(controller->progressSheet()->isVisible());
    EXPECT_FALSE(std::filesystem::exists(path));
    // A cancel is the user's choice and must not be presented as an error.
    EXPECT_TRUE(errors.presented.empty());
}

} // namespace
} // namespace orvo

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The fixture's host shows widgets, which need a QApplication first. GoogleTest is initialised
    // before it and takes its own flags out of argc and argv.
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
