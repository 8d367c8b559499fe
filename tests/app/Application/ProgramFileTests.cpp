// Files through the program's entry, `orvo FILE…`, in-process and headless:
// every file type the program offers opens (and a 6,000 Hz song), anything
// else is refused in the same words by the delegate, the document controller
// and the drag window; an m4a export of a song with cover art carries the
// art's preview; a quit during an export ends the export and leaves no
// file; and a quit while songs are analysed ends their analysis before the
// program returns.
#include "tests/support/Patience.h"
#include "analysis/Chromagram.h"
#include "analysis/Spectrogram.h"
#include "analysis/Waveform.h"
#include "app/Application/OrvoApplication.h"
#include "app/Application/ToolkitWindows.h"
#include "app/Document/OrvoFileTypes.h"
#include "app/OrvoAudioExporter.h"
#include "platform/foundation/LiveInstances.h"
#include "platform/foundation/Log.h"
#include "platform/ui/controllers/Sheets.h"
#include "tests/app/Application/ProgramEndToEnd.h"
#include "ui/toolkit/DragSongHere.h"

#include "QtTestLoop.h"
#include "TempDir.h"
#include "WavWriter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QWindow>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <unistd.h>

namespace orvo {
namespace {

namespace fs = std::filesystem;

// Each argv entry points into a string of the by-value `arguments`, so the pointers are writable
// and stay valid until runOrvo returns. The result is the program's exit status, which comes back
// only after `hook` has had its turn and the program has ended.
int runProgram(std::vector<std::string> arguments, const std::function<void(OrvoApplication&)>& hook) {
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    // C's argv convention wants a closing null that argc leaves out, which is why the count is
    // taken from `arguments`: {"orvo", song} passes argc 2 with three pointers.
    argv.push_back(nullptr);
    return runOrvo(int(arguments.size()), argv.data(), hook);
}

// Runs `command` through the shell and returns what it wrote to standard output without the
// trailing line breaks, so ffprobe's "png,172,172\n" compares equal to "png,172,172". A pipe that
// can't be opened gives an empty string, and the exit status is dropped, so callers have to
// compare the text.
std::string output(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        // fread returns fewer than 512 bytes for the last piece and 0 at the end of the stream.
        // Appending exactly `n` bytes keeps leftovers of the previous piece out of the result.
        char buffer[512];
        while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
        ::pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// Only an exit status of 0 counts as success; a command the shell can't find gives a nonzero
// status too.
bool runs(const std::string& command) { return std::system(command.c_str()) == 0; }

// Collects an exporter's callbacks so that a hook can pump the event loop until something arrives.
// The tests create it outside the hook, so what it collected can still be read after the program
// has returned.
struct ExportListener : OrvoAudioExporterDelegate {
    double progress = 0;
    // One entry per completion callback, empty for success and holding the error otherwise. A list
    // rather than a flag lets a test notice a second completion.
    std::vector<std::optional<Error>> completions;
    void audioExporterUpdatedFileExportWithProgress(OrvoAudioExporter&, double p) override { progress = p; }
    void audioExporterDidFinishExportingFileAtURL(OrvoAudioExporter&, const std::string&, const Error* error) override {
        // The error is copied out of the callback's pointer because the tests read it long after
        // the callback has returned.
        completions.push_back(error ? std::optional<Error>(*error) : std::nullopt);
    }
};

// The program's settings, caches and data, in one folder for the whole run.
// The environment is set once, before any thread exists: a run of the
// program leaves worker threads behind (the dispatch pool's, Qt's D-Bus
// connection, the spectrogram's), and a thread reading the environment while
// the next test sets it can crash. Each test empties the folders instead.
const fs::path& programHome() {
    // A function-local static is built on first use, so the environment initialiser below can call
    // this during static initialisation without depending on the order of globals.
    static const test::TempDir home{"orvo-program-files"};
    return home.path;
}
// Initialising this constant is what sets the environment: it happens before main runs a test.
// Nothing reads the value afterwards, hence maybe_unused.
[[maybe_unused]] const bool programEnvironmentSet = [] {
    ::setenv("XDG_CONFIG_HOME", (programHome() / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (programHome() / "cache").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (programHome() / "data").c_str(), 1);
    return true;
}();

// Gives each test emptied folders and its own recorders for errors and alerts. The folder paths
// stay the same from test to test, because the environment variables that name them are set only
// once.
class ProgramFileTest : public ::testing::Test {
protected:
    // Has to stay declared before `songs`, whose initialiser uses it; members are initialised in
    // the order of declaration.
    const fs::path home = programHome();
    fs::path songs = home / "songs";
    // The recorders belong to the fixture, while the shared presenters hold only their addresses.
    // SetUp puts them in place and TearDown takes them out again.
    ui::RecordingErrorPresenter errors;
    ui::RecordingAlertPresenter alerts;

    void SetUp() override {
        for (const char* folder : {"config", "cache", "data", "songs"}) {
            // With an error code, remove_all reports a failure through `ec` instead of throwing,
            // and the result is ignored here. A folder that isn't there yet, as before the first
            // test, is no error.
            std::error_code ec;
            fs::remove_all(home / folder, ec);
        }
        // Emptying the folders doesn't touch the defaults object shared by the whole process, so
        // the one left by the previous test is dropped as well.
        UserDefaults::setStandardUserDefaults(nullptr);
        fs::create_directories(songs);
        ui::ErrorPresenter::setShared(&errors);
        ui::AlertPresenter::setShared(&alerts);
    }
    // GoogleTest destroys the fixture after each test, so the shared pointers must be cleared here
    // or they would point at destroyed recorders.
    void TearDown() override {
        ui::ErrorPresenter::setShared(nullptr);
        ui::AlertPresenter::setShared(nullptr);
    }

    // A sine tone of the file's type, written by the ffmpeg tool.
    fs::path writeSong(const std::string& name, const std::string& extra = {}, double seconds = 1) {
        const auto path = songs / name;
        // `extra` stands after the tone's input and before the output, so it can add another input
        // as well as output options. Without a format in it, ffmpeg goes by the file's extension.
        // The single quotes keep names with spaces, such as "Night Drive.wav", in one piece; a
        // name holding a single quote would end them early.
        const std::string command = "ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=" +
                                    std::to_string(seconds) + " " + extra + " -ac 2 '" + path.string() + "'";
        // An ASSERT can't be used in a function that returns a value, so a failed ffmpeg marks the
        // test as failed and the path is returned all the same.
        EXPECT_TRUE(runs(command)) << command;
        return path;
    }
};

TEST_F(ProgramFileTest, EveryOfferedFileTypeOpensAndAnythingElseIsRefusedInTheSameWords) {
    // One file for each song extension of the table, in its own format.
    std::vector<fs::path> files;
    for (const auto& extension : orvoSongFileExtensions()) {
        // Stays empty for an extension not listed below, which leaves the choice of format to
        // ffmpeg. For the listed ones the format is forced, so the content doesn't depend on how
        // ffmpeg reads the extension.
        std::string format;
        if (extension == "m4a" || extension == "m4r") format = "-c:a aac -f ipod";
        else if (extension == "aiff" || extension == "aif" || extension == "aifc") format = "-f aiff";
        else if (extension == "wav" || extension == "wave") format = "-f wav";
        files.push_back(writeSong("song-" + extension + "." + extension, format));
    }
    // Ties the test to the size of the table: an extension added there stops the test here until
    // this number, and if need be the formats above, are brought up to date.
    ASSERT_EQ(files.size(), 8u);
    // A song at a rate below the speed kit's and the sampler's own.
    files.push_back(writeSong("song-6000.wav", "-ar 6000 -f wav"));
    // And the two document extensions: a package saved by the program.
    {
        auto document = OrvoDocument::create();
        Error error;
        // files.back() is the 6,000 Hz song at this point, so both packages below are made from
        // it.
        ASSERT_TRUE(document->readFromURL(files.back(), "com.microsoft.waveform-audio", &error)) << error.description();
        ASSERT_TRUE(document->saveToURL(songs / "Doc.orvo", kOrvoDocumentType, &error)) << error.description();
        document->close();
        // The package is a folder, so the copy has to be recursive. Both document extensions thus
        // get the same content, and the launch is given 8 + 1 + 2 = 11 files.
        fs::copy(songs / "Doc.orvo", songs / "Doc.orvobundle", fs::copy_options::recursive);
        files.push_back(songs / "Doc.orvo");
        files.push_back(songs / "Doc.orvobundle");
    }
    // One file has an extension outside the table and the other has none. They stay out of
    // `files`, so the launch itself has nothing to refuse.
    std::ofstream(songs / "song.flac") << "fLaC";
    std::ofstream(songs / "noextension") << "data";

    std::vector<std::string> arguments{"orvo"};
    for (const auto& file : files) arguments.push_back(file.string());
    // Shows that the hook ran at all; without it, a program that returned 0 before launching was
    // done would pass, because the checks inside would never have run.
    bool launched = false;
    const int status = runProgram(arguments, [&](OrvoApplication& application) {
        launched = true;
        const auto& documents = application.documentController().documents();
        EXPECT_EQ(documents.size(), files.size());
        for (const auto& file : files) {
            SCOPED_TRACE(file.filename().string());
            // A package is found by its own fileURL, while an imported song has none yet and is
            // found by its audioFileURL. A document without a playback controller doesn't count as
            // opened.
            const bool opened = std::any_of(documents.begin(), documents.end(), [&](const DocumentPtr& d) {
                auto document = std::dynamic_pointer_cast<OrvoDocument>(d);
                if (!document || !document->playbackController()) return false;
                return document->fileURL() == file || (document->audioFileURL() == file);
            });
            EXPECT_TRUE(opened);
            EXPECT_TRUE(OrvoAppController::canOpenFile(file));
        }
        // The text after << is evaluated only when the expectation fails, so front() is never
        // called on an empty list.
        EXPECT_TRUE(errors.presented.empty()) << errors.presented.front().error.description();

        // The refusals: the delegate, the controller (through the program's
        // opening) and the drag window say the same.
        const Error refusal = unsupportedFileError();
        auto drag = dragSongHereServices(application.appController().productSettings());
        for (const auto& refused : {songs / "song.flac", songs / "noextension"}) {
            SCOPED_TRACE(refused.filename().string());
            EXPECT_FALSE(OrvoAppController::canOpenFile(refused));
            // The recorder keeps adding to its list, so it is emptied for each file; the count of
            // one below then belongs to this refusal alone.
            errors.presented.clear();
            EXPECT_FALSE(application.openFile(refused));
            ASSERT_EQ(errors.presented.size(), 1u);
            EXPECT_EQ(errors.presented[0].error.localizedDescription, refusal.localizedDescription);
            EXPECT_EQ(errors.presented[0].error.recoverySuggestion, refusal.recoverySuggestion);
            // A new view for each file, so an error left by the previous drag can't pass for this
            // one's.
            toolkit::OrvoDraggableContentView view;
            view.setServices(drag);
            ui::DraggingInfo info;
            info.setFileURLs({refused.string()});
            info.setSourceOperationMask(ui::kDragOperationCopy);
            EXPECT_EQ(view.judgeDrag(info), toolkit::DragVerdict::unsupported);
            view.draggingEntered(info);
            // Has to be an ASSERT, since the next two checks dereference the error.
            ASSERT_TRUE(view.dragError());
            EXPECT_EQ(view.dragError()->localizedDescription, refusal.localizedDescription);
            EXPECT_EQ(view.dragError()->recoverySuggestion, refusal.recoverySuggestion);
        }
        QCoreApplication::quit();
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(launched);
}

TEST_F(ProgramFileTest, AnM4aExportOfASongWithArtCarriesThePreviewOfItsArtAsCover) {
    // Cover art wider than tall, transparent on its left half.
    QImage cover(300, 200, QImage::Format_ARGB32);
    // A new QImage has undefined pixels, so the left half is transparent only because of this
    // fill.
    cover.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image is saved; an image shouldn't be used
        // while a painter is still active on it.
        QPainter painter(&cover);
        painter.fillRect(150, 0, 150, 200, QColor(200, 30, 30));
    }
    const auto coverPath = songs / "cover.png";
    ASSERT_TRUE(cover.save(QString::fromStdString(coverPath.string())));
    // The tone is ffmpeg's input 0 and the picture, added through `extra`, is input 1; the two
    // -map options take the sound from the first and the cover from the second.
    const auto song = writeSong("tagged.mp3",
                                "-i '" + coverPath.string() +
                                    "' -map 0:a -map 1:v -c:v png -disposition:v attached_pic -id3v2_version 3 "
                                    "-metadata title=Night -metadata artist='The Testers' -metadata album=Roads "
                                    "-metadata date=1999");
    const auto exported = songs / "Take One.m4a";
    auto listener = std::make_shared<ExportListener>();
    std::vector<uint8_t> storedArt;
    const int status = runProgram({"orvo", song.string()}, [&](OrvoApplication& application) {
        ASSERT_EQ(application.documentController().documents().size(), 1u);
        auto document = std::dynamic_pointer_cast<OrvoDocument>(application.documentController().documents()[0]);
        ASSERT_TRUE(document);
        // The tags arrive after launching is done, so the event loop has to run until the art is
        // there. An export started earlier could miss it.
        ASSERT_TRUE(test::pumpUntil([&] { return document->songAlbumArt().has_value(); }, orvo::test::kHangGuardMs))
            << "the song's tags were imported";
        // Copied out because the document doesn't outlast the program, and the pixels are checked
        // after the run.
        storedArt = *document->songAlbumArt();
        OrvoAudioExportRequest request;
        request.destinationURL = exported.string();
        request.metadata = document->metadata();
        request.exportTags = true;
        Error error;
        auto exporter = OrvoAudioExporter::initWithAudioFileAtURL(document->audioFileURL()->string(), &error);
        ASSERT_TRUE(exporter) << error.description();
        exporter->setDelegate(listener);
        exporter->startExport(request);
        // Waiting inside the hook keeps the local `exporter` alive until its completion has been
        // delivered.
        EXPECT_TRUE(test::pumpUntil([&] { return !listener->completions.empty(); }, orvo::test::kHangGuardMs));
        QCoreApplication::quit();
    });
    EXPECT_EQ(status, 0);
    ASSERT_EQ(listener->completions.size(), 1u);
    EXPECT_FALSE(listener->completions[0]) << listener->completions[0]->description();

    // The stored art keeps its proportions, and its transparent part is not black.
    const QImage stored = QImage::fromData(storedArt.data(), int(storedArt.size()));
    ASSERT_FALSE(stored.isNull());
    EXPECT_EQ(stored.size(), QSize(300, 200));
    // x = 10 lies in the transparent half and x = 290 in the red half, which begins at 150. White
    // has a grey value of 255 and black 0, so the limit of 200 tells them apart, while red 200
    // against 150 leaves room for small colour changes.
    EXPECT_GT(qGray(stored.pixel(10, 100)), 200) << "transparent art is stored over white";
    EXPECT_GT(qRed(stored.pixel(290, 100)), 150);

    // The cover item read back with the ffmpeg tools: a PNG of the preview's size.
    EXPECT_EQ(output("ffprobe -v error -select_streams v -show_entries stream=codec_name,width,height -of csv=p=0 '" +
                     exported.string() + "'"),
              "png,172,172");
    EXPECT_EQ(output("ffprobe -v error -show_entries format_tags=artist,album -of csv=p=0 '" + exported.string() + "'"),
              "The Testers,Roads");
}

TEST_F(ProgramFileTest, QuittingDuringAnExportEndsItCleanlyAndLeavesNoFile) {
    const auto song = songs / "long.wav";
    {
        // 120 s at 44,100 Hz make 5,292,000 samples, used for both channels. At half speed the
        // export has to produce about 240 s of sound, which gives the quit time to arrive in the
        // middle.
        std::vector<float> x(size_t(120 * 44100));
        for (size_t i = 0; i < x.size(); ++i) x[i] = 0.2f * float(std::sin(2 * M_PI * 220.0 * double(i) / 44100.0));
        ASSERT_TRUE(test::WriteWav(song.string(), {x, x}, 44100, test::WavFormat::kPcm16));
    }
    const auto exported = songs / "Slow.m4a";
    auto listener = std::make_shared<ExportListener>();
    // Created before the run and read after it, so it also covers what is logged while the program
    // shuts down.
    LogCapture log;
    bool quitDuringExport = false;
    const int status = runProgram({"orvo", song.string()}, [&](OrvoApplication& application) {
        ASSERT_EQ(application.documentController().documents().size(), 1u);
        auto document = std::dynamic_pointer_cast<OrvoDocument>(application.documentController().documents()[0]);
        OrvoAudioExportRequest request;
        request.destinationURL = exported.string();
        request.metadata = document->metadata();
        request.playbackSpeed = 0.5;
        Error error;
        auto exporter = OrvoAudioExporter::initWithAudioFileAtURL(song.string(), &error);
        ASSERT_TRUE(exporter) << error.description();
        exporter->setDelegate(listener);
        exporter->startExport(request);
        // Waits for the first progress above zero, so the quit meets an export that is under way.
        // An export that has already completed ends the wait too, and the next line records that
        // as a missed chance.
        test::pumpUntil([&] { return listener->progress > 0 || !listener->completions.empty(); }, orvo::test::kHangGuardMs);
        quitDuringExport = listener->completions.empty();
        application.appController().requestTermination(); // the user's Quit
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(quitDuringExport) << "the export was still running at the quit";
    ASSERT_EQ(listener->completions.size(), 1u) << "one completion, delivered before the program ended";
    // A success is stored as an empty entry, so this demands an error before its code is read.
    ASSERT_TRUE(listener->completions[0]);
    EXPECT_EQ(listener->completions[0]->code, kOrvoOutputAudioUnitErrorExportCancelled);
    EXPECT_EQ(OrvoAudioExporter::runningExportCount(), 0u);
    std::vector<std::string> left;
    // directory_iterator also lists names that start with a dot, so a hidden temporary file would
    // show up here.
    for (const auto& entry : fs::directory_iterator(songs)) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, (std::vector<std::string>{"long.wav"})) << "neither the export nor its hidden file is left";
    EXPECT_FALSE(log.contains("did not end"));
    EXPECT_FALSE(log.contains("Caught"));
}

TEST_F(ProgramFileTest, QuittingWhileSongsAreAnalysedEndsEveryAnalysisBeforeTheProgramReturns) {
    // Songs long enough that the quit comes while their spectrograms are
    // being computed.
    std::vector<std::string> arguments{"orvo"};
    for (int i = 0; i < 8; ++i) arguments.push_back(writeSong("song-" + std::to_string(i) + ".wav", "-f wav", 30).string());
    LogCapture log;
    long runningAtQuit = 0;
    const int status = runProgram(arguments, [&](OrvoApplication& application) {
        // One document with a spectrogram is enough: the analysis has begun, and the quit should
        // come before the rest are done.
        const auto spectrogramBegun = [&] {
            for (const auto& d : application.documentController().documents())
                if (auto document = std::dynamic_pointer_cast<OrvoDocument>(d); document && document->spectrogram())
                    return true;
            return false;
        };
        EXPECT_TRUE(test::pumpUntil(spectrogramBegun, orvo::test::kHangGuardMs));
        // Read before the quit is requested. Were it zero, the checks after the run would pass
        // without having shown anything.
        runningAtQuit = analysis::OrvoMusicInformationRetrievalController::runningAnalysisCount();
        application.appController().requestTermination(); // the user's Quit
    });
    EXPECT_EQ(status, 0);
    EXPECT_GT(runningAtQuit, 0) << "the quit came after the analysis had ended";
    // Nothing of the analysis is left running or alive once the program
    // returns: no thread reads the program's static objects as they go.
    EXPECT_EQ(analysis::OrvoMusicInformationRetrievalController::runningAnalysisCount(), 0);
    // The count above covers analyses still at work; these cover objects still alive, which a
    // forgotten reference could cause even after the work has ended.
    EXPECT_EQ(LiveInstances<analysis::OrvoMusicInformationRetrievalController>::count(), 0);
    EXPECT_EQ(LiveInstances<analysis::Spectrogram>::count(), 0);
    EXPECT_EQ(LiveInstances<analysis::Chromagram>::count(), 0);
    EXPECT_EQ(LiveInstances<analysis::Waveform>::count(), 0);
    EXPECT_FALSE(log.contains("still running"));
}

TEST_F(ProgramFileTest, ClosingAnEditedSongAsksTheQuestionAsTheUserSeesIt) {
    // Replaces the recorder that SetUp installed, which would otherwise take the question and
    // leave no message box to click.
    ui::AlertPresenter::setShared(nullptr); // the program's own alert
    const auto song = writeSong("Night Drive.wav");
    // Empty until the close has been decided, so a question still open differs from one answered
    // with false.
    std::optional<bool> closed;
    QStringList buttons;
    const int status = runProgram({"orvo", song.string()}, [&](OrvoApplication& application) {
        // The destructor runs on every way out of the hook, including the early return of a failed
        // ASSERT, so the program ends in each case.
        struct QuitOnReturn { // whatever failed (quitting now would close the windows at once)
            ~QuitOnReturn() { QCoreApplication::quit(); }
        } quitOnReturn;
        auto document = std::dynamic_pointer_cast<OrvoDocument>(application.documentController().documents().at(0));
        // The document window in place of the drag-song-here window first,
        // on screen.
        ASSERT_TRUE(test::pumpUntil([&] {
            auto* window = document->spectrogram() ? test::shownDocumentWindow() : nullptr;
            return window && window->window()->windowHandle() && window->window()->windowHandle()->isExposed();
        }));
        auto& storage = *document->noteEntryStorage();
        auto chord = storage.newChordEntry();
        chord->setChord(VChord::chordWithString("Am"));
        chord->setLocation(2205);
        storage.addChordEntry(chord);
        // The edited state may follow the new chord only after some events, and the test needs it
        // set before closing so that there is a question to ask.
        ASSERT_TRUE(test::pumpUntil([&] { return document->isDocumentEdited(); }));
        // The question on screen; `answer` clicks one of its buttons.
        const auto ask = [&](const QString& answer, bool picture) {
            // `ask` is used twice; without the reset, the first answer would satisfy the second
            // wait at once.
            closed.reset();
            document->performClose([&](bool c) { closed = c; });
            QMessageBox* box = nullptr;
            ASSERT_TRUE(test::pumpUntil([&] {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) box = b;
                return box != nullptr;
            }));
            // Holds the labels of the latest question only; they are checked once the program has
            // returned.
            buttons.clear();
            for (QAbstractButton* b : box->buttons()) buttons << b->text();
            if (picture) {
                QImage image(box->size(), QImage::Format_ARGB32_Premultiplied);
                image.fill(Qt::transparent);
                box->render(&image);
                EXPECT_TRUE(image.save(QStringLiteral(ORVO_TEST_OUTPUT_DIR "/save-question.png")));
            }
            // Buttons are found by the text the user reads, so a changed label clicks nothing and
            // the wait below fails.
            for (QAbstractButton* b : box->buttons())
                if (b->text() == answer) b->click();
            EXPECT_TRUE(test::pumpUntil([&] { return closed.has_value(); }));
        };
        // Cancel has to come first: it leaves the document open for the second question, whereas
        // Don't Save closes it.
        ask(QStringLiteral("Cancel"), true);
        // An empty optional doesn't equal false, so a question left unanswered fails here as well.
        EXPECT_EQ(closed, false) << "Cancel keeps the song open";
        ask(QStringLiteral("Don't Save"), false);
        EXPECT_EQ(closed, true);
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(buttons.contains(QStringLiteral("Save…")) && buttons.contains(QStringLiteral("Don't Save")) &&
                buttons.contains(QStringLiteral("Cancel")))
        << buttons.join(',').toStdString();
}

TEST_F(ProgramFileTest, TheSessionsEndKeepsEveryEditAndTheNextLaunchReopensThem) {
    // The signals a session's end sends: the logout or shutdown, the terminal closing.
    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(::strsignal(signal));
        // SetUp runs once for both signals, so each gets a folder of its own, named after its
        // number. It must exist before writeSong, because the song names below contain it.
        const auto folder = songs / std::to_string(signal);
        fs::create_directories(folder);
        const auto song = writeSong(std::to_string(signal) + "/Untitled Song.wav");
        const auto package = folder / "Saved.orvo";
        {
            auto document = OrvoDocument::create();
            Error error;
            ASSERT_TRUE(document->readFromURL(writeSong(std::to_string(signal) + "/saved.wav"),
                                              "com.microsoft.waveform-audio", &error))
                << error.description();
            ASSERT_TRUE(document->saveToURL(package, kOrvoDocumentType, &error)) << error.description();
            document->close();
        }
        const auto autosaves = home / "data" / "Orvo" / "Autosave";
        // Clears what the previous signal's round left, since the listing further down expects a
        // single entry.
        fs::remove_all(autosaves);
        const auto addChord = [](OrvoDocument& document) {
            auto& storage = *document.noteEntryStorage();
            auto chord = storage.newChordEntry();
            chord->setChord(VChord::chordWithString("Am"));
            chord->setLocation(2205);
            storage.addChordEntry(chord);
        };
        bool signalled = false;
        int status = runProgram({"orvo", song.string(), package.string()}, [&](OrvoApplication& application) {
            // A copy of the list, so adding chords and pumping events can't change it during the
            // loops.
            const auto documents = application.documentController().documents();
            ASSERT_EQ(documents.size(), 2u);
            for (const auto& d : documents) addChord(*std::dynamic_pointer_cast<OrvoDocument>(d));
            // Both documents must count as edited before the signal is sent, or the session's end
            // might find nothing to keep.
            ASSERT_TRUE(test::pumpUntil([&] {
                return std::all_of(documents.begin(), documents.end(), [](const DocumentPtr& d) { return d->isDocumentEdited(); });
            }));
            // Sent to the process as the session's end sends it; the program ends by itself.
            signalled = ::kill(::getpid(), signal) == 0;
        });
        EXPECT_EQ(status, 0);
        ASSERT_TRUE(signalled);
        std::vector<fs::path> kept;
        for (const auto& entry : fs::directory_iterator(autosaves)) kept.push_back(entry.path().filename());
        // Only the untitled song may appear here. The saved document's chord has to be in its own
        // package, which the next launch checks by opening it.
        EXPECT_EQ(kept, (std::vector<fs::path>{"Untitled Song.orvo"})) << "the untitled song, autosaved";

        // The next launch: the untitled song is back with its chord, and the
        // saved document holds its chord in place.
        status = runProgram({"orvo"}, [&](OrvoApplication& application) {
            struct EndOnReturn { // without questions (the reopened song is still edited)
                int signal;
                ~EndOnReturn() { ::kill(::getpid(), signal); }
            } endOnReturn{signal};
            const auto documents = application.documentController().documents();
            ASSERT_EQ(documents.size(), 1u);
            auto untitled = std::dynamic_pointer_cast<OrvoDocument>(documents[0]);
            // The reopened song is still untitled: it has no file of its own, although its name
            // has survived.
            EXPECT_FALSE(untitled->fileURL());
            EXPECT_EQ(untitled->displayName(), "Untitled Song");
            EXPECT_EQ(untitled->noteEntryStorage()->chordEntries().size(), 1u);
            auto saved = std::dynamic_pointer_cast<OrvoDocument>(application.openFile(package));
            ASSERT_TRUE(saved);
            EXPECT_EQ(saved->noteEntryStorage()->chordEntries().size(), 1u);
            // The chord is there and the document counts as unedited, so the edit was saved into
            // the package and not restored as a pending change.
            EXPECT_FALSE(saved->isDocumentEdited());
        });
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(errors.presented.empty());
    }
    // The program's signal handlers are gone with it.
    struct sigaction current = {};
    ::sigaction(SIGTERM, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_DFL);
}

} // namespace
} // namespace orvo
