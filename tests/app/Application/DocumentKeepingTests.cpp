// Nothing the user made is lost, through the program's own application,
// delegate and document controller (headless, the questions answered by the
// recording presenters): closing and quitting ask about untitled edits,
// untitled edits are autosaved and come back at the next launch, a save that
// fails keeps the document open, a moved song of an older document is asked
// for, and a quit during an export ends it cleanly.
#include "app/Application/OrvoApplication.h"
#include "app/DocumentMetadataImporter.h"
#include "app/OrvoAudioExporter.h"
#include "app/UpdateChecker.h"
#include "app/commands/DocumentCommandHandlers.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/Log.h"
#include "platform/ui/controllers/Sheets.h"

#include "QtTestLoop.h"
#include "TempDir.h"
#include "WavWriter.h"

#include <QApplication>
#include <QImage>
#include <QInputDevice>
#include <QTimer>
#include <QWindow>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

namespace orvo {
namespace {

namespace fs = std::filesystem;

// Takes in whatever an update check reports and drops it, so no update dialog can get in among the
// questions these tests count.
struct SilentUpdates : updates::UpdatePresenter {
    void announceUpdate(const updates::VersionFeed&, const std::string&, bool) override {}
    void announceUpToDate(const std::string&) override {}
    void announceCheckFailed() override {}
    void showNews(const updates::NewsItem&) override {}
};

// Lists one level only, so a package folder counts as one entry. The sort is needed because a
// directory iterator promises no order, and tests compare the result with a fixed list.
std::vector<fs::path> filesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    // The error-code forms keep a missing folder from throwing: `ec` is set, the loop does not
    // start, and the list comes back empty. Tests call this on the autosave folder, which the
    // fixture never creates itself.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) files.push_back(it->path());
    std::sort(files.begin(), files.end());
    return files;
}

// Each test plays the user against a real OrvoApplication. launch() builds the program,
// writeSong() and open() give it a document, and addChord() makes an edit. The question that
// follows waits in one of the recording presenters until answer() or a respond() call settles it,
// which is when the callback given to performClose or requestTermination gets its result.
class KeepingTest : public ::testing::Test {
protected:
    QApplication& app_ = test::qtApplication<QApplication>();
    test::TempDir home{"orvo-keeping"};
    // Members are initialised in the order declared, so `home` has to stay above the two paths
    // built from it.
    fs::path songs = home.path / "songs";
    // Has to match the data folder that SetUp puts in XDG_DATA_HOME. If the two drifted apart, the
    // checks that nothing was autosaved would pass on a folder nobody writes to.
    fs::path autosaves = home.path / "data" / "Orvo" / "Autosave";
    ui::RecordingAlertPresenter alerts;
    ui::RecordingSavePanelPresenter savePanels;
    ui::RecordingOpenPanelPresenter openPanels;
    ui::RecordingErrorPresenter errors;
    // Counts calls of the quit callback that launch() installs, so a quit can be checked while the
    // test process runs on.
    int quits = 0;

    // The environment is set before any launch(), so the program's data and cache go below `home`
    // and not into the folders of whoever runs the tests.
    void SetUp() override {
        ::setenv("XDG_DATA_HOME", (home.path / "data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (home.path / "cache").c_str(), 1);
        fs::create_directories(songs);
        ui::AlertPresenter::setShared(&alerts);
        ui::SavePanelPresenter::setShared(&savePanels);
        ui::OpenPanelPresenter::setShared(&openPanels);
        ui::ErrorPresenter::setShared(&errors);
    }
    // The shared presenters point at members of this fixture, which are destroyed right after
    // this. The pointers are taken back first so that none is left dangling for the next test.
    void TearDown() override {
        ui::AlertPresenter::setShared(nullptr);
        ui::SavePanelPresenter::setShared(nullptr);
        ui::OpenPanelPresenter::setShared(nullptr);
        ui::ErrorPresenter::setShared(nullptr);
    }

    // A launch of the program: the delegate and document controller it makes.
    std::unique_ptr<OrvoApplication> launch() {
        OrvoApplication::Options o;
        // Settings stay in memory, so what a second launch in the same test finds again has to
        // come from the files below `home`.
        o.controller.defaults = UserDefaults::inMemory();
        o.controller.makeUpdateCheckController = [](const ProductSettings& s) {
            UpdateCheckController::Options u;
            u.feedBase = UpdateCheckController::feedBaseURL(s);
            u.currentVersion = "1.0";
            u.presenter = std::make_shared<SilentUpdates>();
            u.defaults = UserDefaults::inMemory();
            return UpdateCheckController::make(u);
        };
        // Captures the fixture, so an application must not outlive the test that launched it. The
        // tests hold theirs in locals, which are gone before TearDown.
        o.controller.quit = [this] { ++quits; };
        o.loadProductSettings = false;
        o.listenForScripts = false;
        o.documentServices.beginMetadataImport = documentMetadataImportFactory();
        o.documentServices.albumArtworkPreviewPNG = &albumArtworkPreviewPNG;
        auto application = std::make_unique<OrvoApplication>(o);
        // Autosaved documents are reopened within this call, so a caller can look at documents()
        // as soon as launch() returns.
        application->finishLaunching({});
        return application;
    }

    // A quiet 330 Hz tone, the same in both channels. At 44100 frames a second the default length
    // is 44100 frames and 2.0 seconds is 88200; the frames a test uses for chords and markers have
    // to fit inside that.
    fs::path writeSong(const std::string& name, double seconds = 1.0) {
        std::vector<float> x(size_t(seconds * 44100));
        for (size_t i = 0; i < x.size(); ++i) x[i] = 0.2f * float(std::sin(2 * M_PI * 330.0 * double(i) / 44100.0));
        const auto path = songs / name;
        EXPECT_TRUE(test::WriteWav(path.string(), {x, x}, 44100, test::WavFormat::kPcm16));
        return path;
    }

    // The result is null both when opening fails and when the document is of another type. EXPECT
    // only records the failure and goes on, so callers assert on the result before using it.
    static std::shared_ptr<OrvoDocument> open(OrvoApplication& application, const fs::path& path) {
        Error error;
        auto document = std::dynamic_pointer_cast<OrvoDocument>(application.openFile(path, &error));
        EXPECT_TRUE(document) << error.description();
        return document;
    }

    // The user's edit: a chord, one undo step.
    static void addChord(OrvoDocument& document) {
        auto& storage = *document.noteEntryStorage();
        auto chord = storage.newChordEntry();
        chord->setChord(VChord::chordWithString("Am"));
        chord->setLocation(4410);
        storage.addChordEntry(chord);
        // The edited state may arrive only through the event loop. Without this wait, a close
        // requested straight afterwards could find the document unedited and ask nothing.
        EXPECT_TRUE(test::pumpUntil([&] { return document.isDocumentEdited(); }));
    }

    // Answers the open question with the button titled `title`.
    void answer(const std::string& title) {
        // An ASSERT in a helper leaves only the helper: the test records the failure and carries
        // on with the question still open.
        ASSERT_FALSE(alerts.requests.empty()) << "no question was asked";
        const auto& buttons = alerts.requests.front().alert.buttons;
        const auto it = std::find(buttons.begin(), buttons.end(), title);
        ASSERT_NE(it, buttons.end()) << title;
        // Buttons are numbered upwards from the first one's code. With "Save…", "Don't Save",
        // "Cancel", the title "Don't Save" is at index 1 and answers kAlertFirstButtonReturn + 1.
        // The request at the front is the one settled, and it then leaves the list.
        alerts.respond(ui::kAlertFirstButtonReturn + long(it - buttons.begin()));
    }
};

TEST_F(KeepingTest, ClosingAnEditedSongAsksDontSaveWritesNothingSaveWritesAPackageThatReopens) {
    auto application = launch();
    const auto song = writeSong("song.wav");
    auto document = open(*application, song);
    ASSERT_TRUE(document);
    // Three states matter here: empty means the callback has not run, false that the close was
    // called off, true that the document closed.
    std::optional<bool> closed;
    document->performClose([&](bool c) { closed = c; });
    EXPECT_EQ(closed, true) << "a song merely opened closes without a question";
    EXPECT_TRUE(alerts.requests.empty());

    document = open(*application, song);
    addChord(*document);
    // Cleared so that the true from the close above cannot pass for an answer to this one.
    closed.reset();
    document->performClose([&](bool c) { closed = c; });
    ASSERT_EQ(alerts.requests.size(), 1u);
    EXPECT_EQ(alerts.requests[0].alert.messageText, "Do you want to save the changes made to the document “song”?");
    EXPECT_EQ(alerts.requests[0].alert.buttons, (std::vector<std::string>{"Save…", "Don't Save", "Cancel"}));
    answer("Cancel");
    EXPECT_EQ(closed, false);
    EXPECT_EQ(application->documentController().documents().size(), 1u);

    closed.reset();
    document->performClose([&](bool c) { closed = c; });
    answer("Don't Save");
    EXPECT_EQ(closed, true);
    EXPECT_TRUE(application->documentController().documents().empty());
    EXPECT_EQ(filesIn(songs), (std::vector<fs::path>{song})) << "nothing written beside the song";
    EXPECT_TRUE(filesIn(autosaves).empty()) << "and nothing kept for the next launch";

    document = open(*application, song);
    addChord(*document);
    document->performClose([&](bool c) { closed = c; });
    answer("Save…");
    ASSERT_EQ(savePanels.requests.size(), 1u);
    EXPECT_EQ(savePanels.requests[0].panel.allowedFileTypes, (std::vector<std::string>{"orvo"}));
    // The name is given without its extension, and the package is expected as "Kept.orvo", so the
    // extension is added on the way to the disk.
    savePanels.respond(ui::kModalResponseOK, (songs / "Kept").string());
    EXPECT_EQ(closed, true);
    ASSERT_TRUE(fs::is_directory(songs / "Kept.orvo"));
    // Reads the package back from disk. The chord must return at frame 4410, where addChord put
    // it.
    auto reopened = open(*application, songs / "Kept.orvo");
    ASSERT_TRUE(reopened);
    ASSERT_EQ(reopened->noteEntryStorage()->chordEntries().size(), 1u);
    EXPECT_EQ(reopened->noteEntryStorage()->chordEntries()[0]->location(), 4410u);
    EXPECT_TRUE(errors.presented.empty());
}

TEST_F(KeepingTest, QuittingAsksForEachEditedSongAndCancelStopsTheQuit) {
    auto application = launch();
    auto first = open(*application, writeSong("first.wav"));
    auto second = open(*application, writeSong("second.wav"));
    ASSERT_TRUE(first && second);
    addChord(*first);
    addChord(*second);
    std::optional<bool> quitting;
    // Songs are asked about one at a time, in the order they were opened. The second question
    // appears only once the first is answered, which is why there is one request in the list both
    // times.
    application->appController().requestTermination([&](bool q) { quitting = q; });
    ASSERT_EQ(alerts.requests.size(), 1u);
    EXPECT_NE(alerts.requests[0].alert.messageText.find("“first”"), std::string::npos);
    answer("Don't Save");
    ASSERT_EQ(alerts.requests.size(), 1u);
    EXPECT_NE(alerts.requests[0].alert.messageText.find("“second”"), std::string::npos);
    answer("Cancel");
    EXPECT_EQ(quitting, false);
    EXPECT_EQ(quits, 0);
    // Cancelling does not undo what was already answered: the first song was given up and stays
    // closed.
    EXPECT_TRUE(first->isClosed());
    EXPECT_FALSE(second->isClosed()) << "cancelled: the song stays open with its edits";
    EXPECT_TRUE(second->isDocumentEdited());

    // With the first song gone, only the second is asked about. Its save lets the quit through, so
    // `quitting` turns from false to true and the callback runs once.
    application->appController().requestTermination([&](bool q) { quitting = q; });
    answer("Save…");
    savePanels.respond(ui::kModalResponseOK, (songs / "Second.orvo").string());
    EXPECT_EQ(quitting, true);
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(application->documentController().documents().empty());
    EXPECT_TRUE(fs::is_directory(songs / "Second.orvo"));
}

TEST_F(KeepingTest, UntitledEditsAreAutosavedAndTheNextLaunchReopensThem) {
    const auto song = writeSong("song.wav");
    {
        auto application = launch();
        // Shortens the wait between an edit and its autosave, so the pump below sees the file
        // soon.
        application->documentController().setAutosaveDelay(0.01);
        auto document = open(*application, song);
        ASSERT_TRUE(document);
        EXPECT_TRUE(filesIn(autosaves).empty()) << "an opened song alone is not copied";
        addChord(*document);
        ASSERT_TRUE(test::pumpUntil([&] { return filesIn(autosaves).size() == 1; }))
            << "the edit is autosaved without quitting";
        // The session ends: the program quits without asking anyone.
        application->terminate();
        ASSERT_EQ(filesIn(autosaves).size(), 1u);
        EXPECT_EQ(filesIn(autosaves)[0].filename(), "song.orvo") << "named after the song";
    }
    {
        // The first application and its document ended with the block above, so the chord found
        // here was carried over by the autosave alone.
        auto application = launch();
        ASSERT_EQ(application->documentController().documents().size(), 1u) << "reopened at launch";
        auto document = std::dynamic_pointer_cast<OrvoDocument>(application->documentController().documents()[0]);
        ASSERT_TRUE(document);
        EXPECT_FALSE(document->fileURL()) << "still untitled";
        EXPECT_TRUE(document->isDocumentEdited());
        EXPECT_EQ(document->noteEntryStorage()->chordEntries().size(), 1u);
        EXPECT_EQ(document->displayName(), "song");
        std::optional<bool> closed;
        document->performClose([&](bool c) { closed = c; });
        answer("Don't Save");
        EXPECT_EQ(closed, true);
        EXPECT_TRUE(filesIn(autosaves).empty()) << "closed by the user: not reopened again";
    }
    // A third launch shows that "Don't Save" also ended the reopening, and did not just close the
    // window for that session.
    auto application = launch();
    EXPECT_TRUE(application->documentController().documents().empty());
}

TEST_F(KeepingTest, EveryKindOfMarkerIsSavedAndReopened) {
    auto application = launch();
    auto document = open(*application, writeSong("song.wav", 2.0));
    ASSERT_TRUE(document);
    // The drop commands at the playhead, as the menu runs them: each of the
    // four marker lists the flags lane draws, a marker, and a section.
    auto& playback = *document->playbackController();
    // Two chorus drops check that a list keeps more than one entry and its order. The last drop,
    // dropMarker, goes to the note entry storage and not to a flag list, so it is looked up there
    // after reopening.
    const std::pair<Command, int64_t> drops[] = {
        {Command::dropGenericMarker, 1000}, {Command::dropChorusMarker, 2000}, {Command::dropChorusMarker, 3000},
        {Command::dropVerseMarker, 4000},   {Command::dropBridgeMarker, 5000}, {Command::dropMarker, 6000},
    };
    for (const auto& [command, frame] : drops) {
        // The command takes its place from the playhead, so the frame is set before each drop.
        playback.setCurrentFrame(frame);
        ASSERT_TRUE(performDocumentCommand(document, command));
    }
    EXPECT_TRUE(test::pumpUntil([&] { return document->isDocumentEdited(); })) << "a dropped flag is an edit";
    auto& storage = *document->noteEntryStorage();
    auto section = storage.newChorusRegionEntry();
    // The section runs from frame 7000 to 16000, well inside the 88200 frames of the two-second
    // song.
    section->setLocation(7000);
    section->setLength(9000);
    storage.addRegionEntry(section);

    std::optional<bool> closed;
    document->performClose([&](bool c) { closed = c; });
    answer("Save…");
    savePanels.respond(ui::kModalResponseOK, (songs / "Marked").string());
    ASSERT_EQ(closed, true);
    auto reopened = open(*application, songs / "Marked.orvo");
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->genericMarkers(), (std::vector<int64_t>{1000}));
    EXPECT_EQ(reopened->chorusMarkers(), (std::vector<int64_t>{2000, 3000}));
    EXPECT_EQ(reopened->verseMarkers(), (std::vector<int64_t>{4000}));
    EXPECT_EQ(reopened->bridgeMarkers(), (std::vector<int64_t>{5000}));
    const auto& kept = *reopened->noteEntryStorage();
    ASSERT_EQ(kept.markerEntries().size(), 1u);
    EXPECT_EQ(kept.markerEntries()[0]->location(), 6000u);
    ASSERT_EQ(kept.regionEntries().size(), 1u);
    // Checks the class as well as the numbers: a section that came back as a plain region would
    // have lost its kind.
    EXPECT_TRUE(std::dynamic_pointer_cast<OrvoChorusRegionEntry>(kept.regionEntries()[0]));
    EXPECT_EQ(kept.regionEntries()[0]->length(), 9000u);
    // Filling the lists while loading must not count as an edit, or a song merely opened would ask
    // to be saved.
    EXPECT_FALSE(reopened->isDocumentEdited());

    // A drop at a flag takes it away; the emptied list is saved so.
    reopened->playbackController()->setCurrentFrame(1000);
    // The same command adds or removes. With the playhead at 1000, where a generic flag already
    // stands, it removes that flag and leaves the list empty.
    ASSERT_TRUE(performDocumentCommand(reopened, Command::dropGenericMarker));
    EXPECT_TRUE(reopened->genericMarkers().empty());
    ASSERT_TRUE(reopened->close());
    reopened = open(*application, songs / "Marked.orvo");
    ASSERT_TRUE(reopened);
    EXPECT_TRUE(reopened->genericMarkers().empty()) << "saved in place at the close";
    EXPECT_EQ(reopened->chorusMarkers(), (std::vector<int64_t>{2000, 3000}));
    EXPECT_TRUE(errors.presented.empty());
}

TEST_F(KeepingTest, ASaveThatFailsKeepsTheDocumentOpenWithItsError) {
    auto application = launch();
    auto document = open(*application, writeSong("song.wav"));
    ASSERT_TRUE(document);
    addChord(*document);
    // A plain file where the path needs a folder makes the save fail whatever the user's
    // permissions are. The stream is a temporary, closed at the end of the statement.
    std::ofstream(songs / "not-a-folder") << "a file";
    std::optional<bool> closed;
    document->performClose([&](bool c) { closed = c; });
    answer("Save…");
    savePanels.respond(ui::kModalResponseOK, (songs / "not-a-folder" / "Song.orvo").string());
    EXPECT_EQ(closed, false);
    ASSERT_EQ(errors.presented.size(), 1u);
    // The message shown to the user must not spell out the folder's path.
    EXPECT_EQ(errors.presented[0].error.localizedDescription.find(songs.string()), std::string::npos);
    EXPECT_FALSE(document->isClosed());
    EXPECT_TRUE(document->isDocumentEdited());
    EXPECT_TRUE(document->playbackController()) << "still playable";

    // Quitting stops at it as well.
    std::optional<bool> quitting;
    // The document is still edited after the failed save, so quitting asks again, fails the same
    // way and must report false without reaching the quit callback.
    application->appController().requestTermination([&](bool q) { quitting = q; });
    answer("Save…");
    savePanels.respond(ui::kModalResponseOK, (songs / "not-a-folder" / "Song.orvo").string());
    EXPECT_EQ(quitting, false);
    EXPECT_EQ(quits, 0);
    EXPECT_FALSE(document->isClosed());
}

TEST_F(KeepingTest, AnOlderDocumentWhoseSongMovedAsksForItAndOpensWithTheFileChosen) {
    auto application = launch();
    const auto moved = writeSong("moved.wav");
    const auto legacy = songs / "Old.orvo";
    KeyedArchiver archiver;
    // The archive holds nothing but the song's path, and that path does not exist here, so opening
    // has to ask where the song is.
    archiver.encodeString("/Volumes/Old Disk/song.wav", "audioFileAlias");
    const auto bytes = *archiver.finishEncoding();
    // The temporary stream is flushed and closed when the statement ends, so the bytes are on disk
    // before the document is opened.
    std::ofstream(legacy, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));

    // The user answers while the document waits for the song.
    QTimer answering;
    // openFile returns only after the questions are settled, so nothing below it could answer
    // them. The timer fires in the event loop that runs during the wait.
    answering.setInterval(5);
    std::vector<std::string> asked;
    QObject::connect(&answering, &QTimer::timeout, [&] {
        if (!alerts.requests.empty()) {
            asked.push_back(alerts.requests.front().alert.messageText);
            answer("Locate…");
        }
        // The title is noted before respond() below takes the request away. The panel has its own
        // test, apart from the alert's, since it may appear in the same tick as the alert's answer
        // or in a later one.
        if (!openPanels.requests.empty()) asked.push_back(openPanels.requests.front().panel.title);
        if (!openPanels.requests.empty()) openPanels.respond(ui::kModalResponseOK, moved.string());
    });
    answering.start();
    auto document = open(*application, legacy);
    answering.stop();
    ASSERT_TRUE(document);
    EXPECT_EQ(asked, (std::vector<std::string>{"Could not locate song file", "Locate audio file"}));
    EXPECT_EQ(document->audioFileURL(), moved);
    EXPECT_TRUE(document->playbackController());
    EXPECT_TRUE(errors.presented.empty());
}

TEST_F(KeepingTest, HoldingOptionAndCommandAsksForTheSongOfAnOlderDocumentEvenWhenItIsThere) {
    auto application = launch();
    const auto stored = writeSong("stored.wav");
    const auto other = writeSong("other.wav");
    const auto legacy = songs / "Old.orvo";
    KeyedArchiver archiver;
    archiver.encodeString(stored.string(), "audioFileAlias");
    const auto bytes = *archiver.finishEncoding();
    std::ofstream(legacy, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));

    // The keys as the window system reports them (Alt is Option, Ctrl is Command).
    QWindow keyboard;
    // The offscreen platform has no keyboard: the one made for the key events
    // goes with the test (left to the end of the process, it outlives Qt).
    const auto devicesBefore = QInputDevice::devices();
    // Deletes only devices missing from the list taken before the first key event. It is declared
    // after `keyboard`, so it runs before that window is destroyed. devices() returns its own copy
    // of the list, so deleting while walking it does not disturb the loop.
    struct DropNewDevices {
        QList<const QInputDevice*> before;
        ~DropNewDevices() {
            for (const QInputDevice* device : QInputDevice::devices())
                if (!before.contains(device)) delete device;
        }
    } dropNewDevices{devicesBefore};
    // Any modifiers at all mean a press of Alt carrying them; none means its release. The check
    // confirms that Qt reports the state the program will query.
    const auto hold = [&](Qt::KeyboardModifiers held) {
        if (held) QTest::keyPress(&keyboard, Qt::Key_Alt, held);
        else QTest::keyRelease(&keyboard, Qt::Key_Alt, Qt::NoModifier);
        ASSERT_EQ(QGuiApplication::queryKeyboardModifiers(), held);
    };
    struct Case {
        Qt::KeyboardModifiers held;
        const char* answer; // nullptr: no question expected
        // Empty when the open is expected to fail.
        std::optional<fs::path> opens;
    };
    // Only both keys together force the question. Option alone opens the stored song just as no
    // key does, and cancelling the forced question opens nothing.
    const Case cases[] = {
        {Qt::ControlModifier | Qt::AltModifier, "Locate…", other},
        {Qt::ControlModifier | Qt::AltModifier, "Cancel", std::nullopt},
        {Qt::AltModifier, nullptr, stored},
        {Qt::NoModifier, nullptr, stored},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.held)) + (c.answer ? c.answer : ""));
        hold(c.held);
        std::vector<ui::Alert> asked;
        QTimer answering;
        answering.setInterval(5);
        QObject::connect(&answering, &QTimer::timeout, [&] {
            if (!alerts.requests.empty()) {
                asked.push_back(alerts.requests.front().alert);
                // A question in a row that expects none is still answered, with "Cancel", so the
                // open can end and the check on `asked` can report it.
                answer(c.answer ? c.answer : "Cancel");
            }
            if (!openPanels.requests.empty()) openPanels.respond(ui::kModalResponseOK, other.string());
        });
        answering.start();
        errors.presented.clear();
        Error error;
        // Calls openFile directly, since open() counts a missing document as a failure and the
        // "Cancel" row expects just that.
        auto document = std::dynamic_pointer_cast<OrvoDocument>(application->openFile(legacy, &error));
        answering.stop();
        // Released before the checks, because a failing ASSERT leaves the test and would leave the
        // keys held.
        hold(Qt::NoModifier);
        if (!c.answer) {
            EXPECT_TRUE(asked.empty()) << "found and not forced: no question";
        } else {
            ASSERT_EQ(asked.size(), 1u);
            EXPECT_EQ(asked[0].messageText, "") << "the song is there: the alert has no texts of its own";
            EXPECT_EQ(asked[0].informativeText, "");
            EXPECT_EQ(asked[0].buttons, (std::vector<std::string>{"Locate…", "Cancel"}));
        }
        if (c.opens) {
            ASSERT_TRUE(document) << error.description();
            EXPECT_EQ(document->audioFileURL(), *c.opens);
            EXPECT_TRUE(document->playbackController());
            // Closed so that the next row loads the file anew and does not meet a document that is
            // already open.
            document->close();
        } else {
            EXPECT_FALSE(document);
            EXPECT_EQ(error.localizedDescription, "Bad Audio File");
        }
    }
}

} // namespace
} // namespace orvo
