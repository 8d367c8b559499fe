// A document's life: a new one, opening a song, the window swap when the
// spectrogram begins, the close; its observable properties and roles; and
// the program's document controller.
#include "DocumentRig.h"

#include "analysis/Spectrogram.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/Log.h"
#include "platform/reactive/KeyPath.h"
#include "model/VStringedInstrumentTuning.h"

#include <fstream>

namespace orvo::documenttest {
namespace {

namespace fs = std::filesystem;

// A headless window: records what it is asked.
struct FakeWindow final : WindowController {
    // The tag is set by the factory that built the window, so a test can tell which of the two
    // factories the document called.
    std::string kind;
    // Counts rather than flags, so a second show or close of the same window fails an equality
    // check.
    int shown = 0, closed = 0;
    explicit FakeWindow(std::string k) : kind(std::move(k)) {}
    void showWindow() override { ++shown; }
    void close() override { ++closed; }
};

// Holds the windows in the order they were made, so made[0] is the first one the document asked
// for. The installed factories capture this object by pointer: it must stay in place and outlive
// any call through the services.
struct Windows {
    std::vector<std::shared_ptr<FakeWindow>> made;
    void install(OrvoDocumentServices& services) {
        services.makeDragSongHereWindowController = [this](OrvoDocument&) { return make("drag"); };
        services.makeDocumentWindowController = [this](OrvoDocument&) { return make("document"); };
    }
    WindowControllerPtr make(const char* kind) {
        // Keeping a shared reference here lets a test read the counters of a window after the
        // document has dropped it.
        made.push_back(std::make_shared<FakeWindow>(kind));
        return made.back();
    }
};

Notification spectrogramBegan(const std::shared_ptr<OrvoDocument>& document) {
    Notification n;
    n.name = analysis::kOrvoSpectrogramDidBeginProcessingNotification;
    // Each call builds a new Spectrogram, so two notifications made this way carry two different
    // objects under the same key.
    n.userInfo[analysis::kAnalysisSpectrogramKey] = AnyValue(analysis::Spectrogram::initWithSampleRate(44100, 512, 3, 24, 96));
    (void)document;
    return n;
}

TEST(DocumentLifecycle, ANewDocumentStartsEmptyWithTheDragSongHereWindow) {
    DocumentRig rig;
    Windows windows;
    auto services = rig.services();
    // The factories have to be in the services before create receives them, since
    // makeWindowControllers later gets its window through them.
    windows.install(services);
    auto document = OrvoDocument::create(services);
    document->makeWindowControllers();
    ASSERT_EQ(windows.made.size(), 1u);
    EXPECT_EQ(windows.made[0]->kind, "drag");
    EXPECT_DOUBLE_EQ(document->zoomLevel(), 0.4);
    EXPECT_DOUBLE_EQ(document->intensity(), 0.25);
    EXPECT_TRUE(document->showChordBoxes());
    EXPECT_TRUE(document->displayBeatsInTimeline());
    EXPECT_TRUE(document->genericMarkers().empty() && document->chorusMarkers().empty() &&
                document->verseMarkers().empty() && document->bridgeMarkers().empty());
    EXPECT_TRUE(isCanonicalUUIDString(document->songUUID()));
    EXPECT_EQ(document->displayName(), "");
    EXPECT_FALSE(document->isSongValid());
    // The test never writes this default itself, so full volume must already be readable once a
    // document exists.
    EXPECT_EQ(rig.defaults->doubleForKey(OrvoDocument::kPlaybackVolumeDefault), 1.0);
}

// Follows the order a real opening takes: read the song, make the first window, then let the
// spectrogram notification replace that window. The handler is called directly, so no notification
// centre is involved.
TEST(DocumentLifecycle, OpeningASongThenTheSpectrogramSwapsInTheDocumentWindowOnce) {
    DocumentRig rig;
    Windows windows;
    auto services = rig.services();
    windows.install(services);
    auto document = OrvoDocument::create(services);
    Error error;
    ASSERT_TRUE(document->readFromURL(rig.song, "com.microsoft.waveform-audio", &error)) << error.description();
    // An opened audio file is content for a new document, not the document's own file. It
    // therefore has no file URL and counts as unsaved from the start.
    EXPECT_FALSE(document->fileURL());
    EXPECT_TRUE(document->hasUnautosavedChanges());
    EXPECT_EQ(document->displayName(), "song");
    ASSERT_TRUE(document->musicInformationRetrievalController());
    document->makeWindowControllers();
    ASSERT_EQ(document->windowControllers().size(), 1u);

    document->spectrogramDidBeginProcessing(spectrogramBegan(document));
    // The repeat checks that the swap happens once. The made list must hold two windows, the drag
    // window and one document window, where a swap on each call would give three.
    document->spectrogramDidBeginProcessing(spectrogramBegan(document));
    ASSERT_EQ(windows.made.size(), 2u) << "one document window";
    EXPECT_EQ(windows.made[0]->closed, 1) << "the drag-song-here window goes";
    ASSERT_EQ(document->windowControllers().size(), 1u);
    // The list still has one entry, but it is now the second window made: the old one was
    // replaced, not joined.
    EXPECT_EQ(document->windowControllers()[0], windows.made[1]);
    EXPECT_EQ(windows.made[1]->shown, 1);
    EXPECT_TRUE(document->spectrogram());

    document->documentWindowWillClose();
    EXPECT_FALSE(document->playbackController());
}

TEST(DocumentLifecycle, RefusedAndUnreadableSongs) {
    DocumentRig rig;
    auto document = OrvoDocument::create(rig.services());
    // Seeded with a domain the document does not use, so the checks below can tell an error left
    // alone from one written over. The same object serves both failures: the first must leave it
    // as it is, the second must replace it.
    Error error("untouched", 99, "");
    EXPECT_FALSE(document->readFromURL(rig.dir.path / "a.flac", "org.xiph.flac", &error));
    EXPECT_EQ(error.domain, "untouched") << "no error record of its own";

    const auto bad = rig.dir.path / "bad.wav";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read.
    std::ofstream(bad) << "not audio at all";
    EXPECT_FALSE(document->readFromURL(bad, "com.microsoft.waveform-audio", &error));
    EXPECT_EQ(error.domain, VELKOrvoErrorDomain);
    EXPECT_EQ(error.localizedDescription, "Bad Audio File");
    // A failed read must leave no half-open song behind: neither the controller for playback nor
    // the one for analysis may exist.
    EXPECT_FALSE(document->playbackController());
    EXPECT_FALSE(document->musicInformationRetrievalController()) << "no analysis starts";
}

// The playback speed lives in the playback controller, so a save made after that controller was
// released could not store it. The test changes the speed and the chords, closes the window, and
// reads the package back to show that the save came first.
TEST(DocumentLifecycle, ClosingTheWindowSavesBeforeThePlaybackControllerGoes) {
    DocumentRig rig;
    auto document = rig.openSong();
    const auto package = rig.dir.path / "Song.orvo";
    Error error;
    // This first save gives the document a package on disk, the one that closing the window must
    // bring up to date.
    ASSERT_TRUE(document->saveToURL(package, kOrvoDocumentType, &error)) << error.description();
    auto chord = document->noteEntryStorage()->newChordEntry();
    chord->setChord(VChord::chordWithString("D"));
    document->noteEntryStorage()->addChordEntry(chord);
    document->playbackController()->setPlaybackSpeed(0.5);
    // Marks the document as edited explicitly, so the check after the close holds only if closing
    // cleared that state.
    document->updateChangeCount(DocumentChangeType::Done);

    document->documentWindowWillClose();
    EXPECT_FALSE(document->playbackController());
    EXPECT_FALSE(document->isDocumentEdited());
    // Reads the package into a second document, so the values below come from disk and not from
    // the objects still in memory.
    auto back = rig.openPackage(package, &error);
    ASSERT_TRUE(back) << error.description();
    EXPECT_EQ(back->noteEntryStorage()->chordEntries().size(), 1u);
    EXPECT_DOUBLE_EQ(back->playbackController()->playbackSpeed(), 0.5);
}

TEST(DocumentLifecycle, ASongWithoutMetadataIsImportedIntoEmptyFieldsOnlyAndTheImportEndsWithTheWindow) {
    DocumentRig rig;
    // Stands in for a running import and only remembers whether it was cancelled.
    struct FakeImport final : DocumentMetadataImport {
        bool cancelled = false;
        void cancel() override { cancelled = true; }
    };
    // Counts title updates, to show that the imported title reaches the window.
    struct TitledWindow final : WindowController {
        int retitled = 0;
        void showWindow() override {}
        void close() override {}
        void synchronizeWindowTitleWithDocumentName() override { ++retitled; }
    };
    // The services lambda captures these three locals by reference, so they are declared ahead of
    // the documents that use it and are destroyed after them.
    std::vector<fs::path> imported;
    // Holds the completion callback, so the test decides when the import finishes: here only after
    // readFromURL has returned.
    std::function<void(const ImportedSongMetadata&)> finish;
    std::shared_ptr<FakeImport> running;
    auto services = rig.services();
    services.beginMetadataImport = [&](const fs::path& song, std::function<void(const ImportedSongMetadata&)> done) {
        imported.push_back(song);
        finish = std::move(done);
        running = std::make_shared<FakeImport>();
        return running;
    };
    auto document = OrvoDocument::create(services);
    auto window = std::make_shared<TitledWindow>();
    document->addWindowController(window);
    // Artist and track are filled in before the song is read, so the import meets two fields that
    // already have values.
    document->setSongArtist(std::string("Mine"));
    document->setSongTrack(7);
    Error error;
    ASSERT_TRUE(document->readFromURL(rig.song, "com.microsoft.waveform-audio", &error)) << error.description();
    ASSERT_EQ(imported, std::vector<fs::path>{rig.song});

    ImportedSongMetadata found;
    found.title = "Title";
    // Conflicts on purpose with the artist set above, as track 3 does with track 7. The document
    // must keep "Mine" and 7 while taking the title and album, which were empty.
    found.artist = "Theirs";
    found.album = "Album";
    found.duration = 2.0;
    found.track = 3;
    found.recordingYear = -5; // does not fit the unsigned year: left out
    found.albumArtJPEG = std::vector<uint8_t>{0xff, 0xd8, 0xff};
    finish(found);
    EXPECT_EQ(document->songTitle(), "Title");
    EXPECT_EQ(document->songAlbum(), "Album");
    EXPECT_EQ(document->songArtist(), "Mine");
    EXPECT_EQ(document->songTrack(), 7u);
    EXPECT_EQ(document->songAlbumYear(), 0u);
    EXPECT_DOUBLE_EQ(document->songDuration(), 2.0);
    EXPECT_EQ(document->songAlbumArt(), found.albumArtJPEG);
    // The import result gave no album artist, so the field stays unset instead of becoming an
    // empty string.
    EXPECT_FALSE(document->songAlbumArtist());
    // One update for the whole import, although several fields changed.
    EXPECT_EQ(window->retitled, 1);

    document->documentWindowWillClose();
    // The import has already delivered its result, yet closing the window still cancels it: the
    // document holds on to it until then.
    EXPECT_TRUE(running->cancelled);

    // A package with its metadata record starts no import.
    const auto package = rig.dir.path / "Imported.orvo";
    auto saved = rig.openSong();
    ASSERT_TRUE(saved->saveToURL(package, kOrvoDocumentType, &error)) << error.description();
    // Forgets the import recorded earlier, so anything in the list afterwards comes from reopening
    // the package.
    imported.clear();
    auto reopened = OrvoDocument::create(services);
    reopened->setFileURL(package);
    ASSERT_TRUE(reopened->readFromURL(package, kOrvoDocumentType, &error)) << error.description();
    EXPECT_TRUE(imported.empty());
}

TEST(DocumentLifecycle, TheInferredInstrumentDefaultIsAppliedOrRepaired) {
    DocumentRig rig;
    // Garbage under the key: logged, then replaced by the storage's default.
    rig.defaults->setObject(PlistValue(PlistValue::Bytes{1, 2, 3}), OrvoDocument::kInferredInstrumentDefault);
    {
        // The capture has to exist before the song is opened, because the message is logged during
        // the opening.
        LogCapture log;
        auto document = rig.openSong();
        EXPECT_TRUE(log.contains(std::string(OrvoDocument::kInferredInstrumentDefault) + " corrupted, reverting to über default"));
        // The three bad bytes must have been replaced by a readable archive. It is decoded here
        // and compared with the document's own instrument by note string, as the two are separate
        // objects.
        auto stored = rig.defaults->dataForKey(OrvoDocument::kInferredInstrumentDefault);
        ASSERT_TRUE(stored);
        auto description = std::dynamic_pointer_cast<VStringedInstrumentDescription>(
            KeyedUnarchiver::unarchivedObjectOfClasses(*stored, {VStringedInstrumentDescription::kCodingClassName}));
        ASSERT_TRUE(description);
        EXPECT_EQ(description->tuning()->noteString(), document->noteEntryStorage()->instrumentDescription()->tuning()->noteString());
    }
    // A bass with clamp fret 3 remembered: the next song takes it without the clamp fret.
    std::vector<VPitchPtr> strings;
    // The pitches run from the highest string down: 43 is G, 38 is D, 33 is A and 28 is E. The
    // note string "EADG" names the same strings from the lowest up.
    for (int midi : {43, 38, 33, 28}) strings.push_back(VPitch::pitchWithMIDINote(uint8_t(midi)));
    auto bass = VStringedInstrumentDescription::descriptionWithTuning(
        VStringedInstrumentTuning::tuningWithPitches(strings, 20, 3, "Bass", "EADG", std::nullopt), "Bass");
    rig.defaults->setObject(PlistValue(*KeyedArchiver::archivedDataWithRootObject(bass)), OrvoDocument::kInferredInstrumentDefault);
    auto document = rig.openSong();
    const auto tuning = document->noteEntryStorage()->instrumentDescription()->tuning();
    EXPECT_EQ(tuning->noteString(), "EADG");
    // The remembered tuning was built with 3, so 0 shows that the document took the strings but
    // not the clamp position.
    EXPECT_EQ(tuning->orvo(), 0);
}

// ---- Properties and roles ----

TEST(DocumentProperties, RoleGettersFollowThePlaybackControllerAndKeyPathsPassThrough) {
    // All observers are attached before any song is open, while there is no playback controller.
    // They must pick up the controller when it arrives and notice when it goes.
    DocumentRig rig;
    auto document = OrvoDocument::create(rig.services());
    int infoChanges = 0, keyInfoChanges = 0;
    auto infoToken = document->observe("playbackInfoManager", ObservingOptions::None, [&](const ObservedChange&) { ++infoChanges; });
    auto keyToken = document->observe("keyInfo", ObservingOptions::None, [&](const ObservedChange&) { ++keyInfoChanges; });
    std::vector<AnyValue> speeds;
    // The path runs through a manager that does not exist yet, so the observation has to attach
    // itself to the new one once the song is read.
    KeyPathObservation speed(document, "playbackInfoManager.playbackSpeed", [&](const AnyValue& v) { speeds.push_back(v); }, false);

    Error error;
    ASSERT_TRUE(document->readFromURL(rig.song, "com.microsoft.waveform-audio", &error)) << error.description();
    EXPECT_EQ(infoChanges, 1);
    EXPECT_TRUE(document->playbackControl() && document->keyInfo() && document->beatsSettingsManager());
    document->playbackController()->setPlaybackSpeed(1.5);
    ASSERT_FALSE(speeds.empty());
    ASSERT_TRUE(speeds.back().get<double>());
    EXPECT_DOUBLE_EQ(*speeds.back().get<double>(), 1.5);
    EXPECT_TRUE(setValueForKeyPath(*document, "zoomLevel", AnyValue(0.8)));
    EXPECT_DOUBLE_EQ(document->zoomLevel(), 0.8);

    document->documentWindowWillClose();
    // One change when the song was opened and one when the controller was released.
    EXPECT_EQ(infoChanges, 2);
    // The keyInfo getter does follow the controller, from null to set and back to null, but the
    // change is not announced under this key. Code that needs to hear of it has to observe another
    // key, such as playbackInfoManager.
    EXPECT_EQ(keyInfoChanges, 0);
    EXPECT_FALSE(document->playbackInfoManager());
    EXPECT_FALSE(document->keyInfo());
}

// Opening a song replaces many roles together, yet observers of the parts get a single
// announcement, and closing gives one more. An observer can therefore treat each announcement as a
// complete new set.
TEST(DocumentProperties, ThePartsAreOneValueAnnouncedOncePerReplacement) {
    DocumentRig rig;
    auto document = OrvoDocument::create(rig.services());
    int announced = 0, regionChanges = 0;
    auto token = document->observe(DocumentParts::kKey, ObservingOptions::None, [&](const ObservedChange&) { ++announced; });
    // The strip's play button follows the region manager of the current controller.
    auto regionToken = document->observe("regionInfoManager", ObservingOptions::None,
                                         [&](const ObservedChange&) { ++regionChanges; });

    Error error;
    ASSERT_TRUE(document->readFromURL(rig.song, "com.microsoft.waveform-audio", &error)) << error.description();
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(regionChanges, 1);
    const DocumentParts parts = document->documentParts();
    const auto controller = document->playbackController();
    ASSERT_TRUE(controller);
    // The one controller stands behind every role.
    EXPECT_EQ(parts.playback, DocumentPlayback::of(controller));
    // The cast gives the controller's address as a PlaybackControl, which can differ from its
    // plain address when a class has several bases.
    EXPECT_EQ(parts.playback.control.get(), static_cast<PlaybackControl*>(controller.get()));
    EXPECT_EQ(parts.playback.keldraSettings, controller->keldraSettingsController());
    EXPECT_EQ(parts.noteEntryStorage, document->noteEntryStorage());
    EXPECT_EQ(parts.undoManager, &document->undoManager());
    // The document itself plays the display settings role, so this part is the same object seen
    // through another interface.
    EXPECT_EQ(parts.displaySettings.get(), static_cast<ui::OrvoNoteDisplaySettingsControl*>(document.get()));

    document->documentWindowWillClose();
    EXPECT_EQ(announced, 2);
    // A default-built DocumentPlayback is the empty state, so equality shows that no role still
    // points to the released controller.
    EXPECT_EQ(document->documentParts().playback, DocumentPlayback{});
}

// The display name has an order of precedence: the name of the document's file, then the song
// title, then the fallback seen after opening. The three checks climb it, from "song" to "Title"
// to "Mine".
TEST(DocumentProperties, DisplayNameEffectsDefaultAndPlayheadChanges) {
    DocumentRig rig;
    auto document = rig.openSong();
    EXPECT_EQ(document->displayName(), "song");
    document->setSongTitle("Title");
    EXPECT_EQ(document->displayName(), "Title");
    document->setFileURL(rig.dir.path / "Mine.orvo");
    EXPECT_EQ(document->displayName(), "Mine");
    EXPECT_TRUE(document->sharingEnabled());

    int writes = 0;
    auto token = rig.defaults->addObserver(OrvoDocument::kSongSettingsVisibleDefault, [&](const std::string&) { ++writes; });
    // Setting the value it already has must not write the default; only the real change below
    // counts as a write.
    document->setEffectsVisible(document->effectsVisible());
    EXPECT_EQ(writes, 0);
    document->setEffectsVisible(!document->effectsVisible());
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(rig.defaults->boolForKey(OrvoDocument::kSongSettingsVisibleDefault), document->effectsVisible());
    // The observer writes to a local through a reference, and the rig's defaults outlive that
    // local, so it is removed here.
    rig.defaults->removeObserver(token);

    document->updateChangeCount(DocumentChangeType::Cleared);
    // Disabled undo registration is how the document recognises that a position is being restored
    // and not moved by the user. The enable call must follow, or the second move would be ignored
    // in the same way.
    document->undoManager().disableUndoRegistration();
    document->playbackController()->setCurrentFrame(1000);
    document->undoManager().enableUndoRegistration();
    EXPECT_FALSE(document->hasUnautosavedChanges()) << "positions set while reading do not mark the document";
    document->playbackController()->setCurrentFrame(2000);
    // The two flags part here: a moved playhead is worth autosaving, but it does not make the
    // document edited.
    EXPECT_TRUE(document->hasUnautosavedChanges());
    EXPECT_FALSE(document->isDocumentEdited()) << "a moved playhead is not an edit to ask about";
}

// ---- The program's document controller ----

TEST(OrvoDocumentControllerTest, AddingADocumentClosesEmptyOnesAndTheWelcomeWindow) {
    // Each newly added document closes the empty ones before it. The second empty document closes
    // the first, and the song closes the second, so the controller holds one document at both
    // checks.
    DocumentRig rig;
    OrvoDocumentController controller(rig.services());
    int introClosed = 0;
    bool introVisible = true;
    controller.setIntroWindowProvider([&] {
        // Closing also makes the window report itself hidden. The second document then finds
        // nothing to close, which keeps the count at 1 instead of 2.
        return OrvoDocumentController::IntroWindow{[&] { return introVisible; }, [&] { ++introClosed; introVisible = false; }};
    });
    auto empty1 = controller.openUntitledDocument(false);
    auto empty2 = controller.openUntitledDocument(false);
    EXPECT_EQ(introClosed, 1);
    EXPECT_EQ(controller.documents().size(), 1u) << "the second empty document closed the first";
    EXPECT_TRUE(controller.hasUnpopulatedDocuments());

    Error error;
    auto song = controller.openDocumentWithContentsOfURL(rig.song, false, &error);
    ASSERT_TRUE(song) << error.description();
    EXPECT_EQ(controller.documents().size(), 1u);
    EXPECT_EQ(controller.documents()[0], song);
    // The test's own references keep both empty documents alive, so their closed state can still
    // be asked after the controller has let them go.
    EXPECT_TRUE(empty1->isClosed());
    EXPECT_TRUE(empty2->isClosed());
    EXPECT_FALSE(controller.hasUnpopulatedDocuments());
    EXPECT_EQ(controller.recentDocumentURLs().front(), rig.song);

    std::string type;
    // The test creates no such file, so the answer rests on the name alone. The type reported is
    // the file's own, which is more specific than the listed one that it matches.
    EXPECT_TRUE(OrvoDocumentController::isURLInListOfSupportedTypes(rig.dir.path / "x.m4a", {"public.mpeg-4-audio"}, &type));
    EXPECT_EQ(type, "com.apple.m4a-audio");
    EXPECT_FALSE(OrvoDocumentController::isURLInListOfSupportedTypes(rig.dir.path / "x.flac",
                                                                     OrvoDocumentController::supportedAudioFileTypes(), &type));
    EXPECT_EQ(type, "com.apple.m4a-audio") << "untouched when the type is unknown";
    controller.setNextDocumentWindowPoint({12.5, 300.25});
    EXPECT_EQ(controller.nextDocumentWindowPoint(), (std::array<double, 2>{12.5, 300.25}));
}

// Both items end in .orvo, so the extension cannot decide: a directory is a package and a plain
// file is the legacy form. An audio file is still recognised by its own type.
TEST(OrvoDocumentControllerTest, PackagesAndLegacyFilesAreToldApartByForm) {
    DocumentRig rig;
    OrvoDocumentController controller(rig.services());
    const auto folder = rig.dir.path / "Pack.orvo";
    fs::create_directories(folder);
    std::ofstream(rig.dir.path / "Flat.orvo") << "x";
    EXPECT_EQ(controller.typeForContentsOfURL(folder), kOrvoDocumentType);
    EXPECT_EQ(controller.typeForContentsOfURL(rig.dir.path / "Flat.orvo"), kOrvoLegacyDocumentType);
    EXPECT_EQ(controller.typeForContentsOfURL(rig.song), "com.microsoft.waveform-audio");
}

} // namespace
} // namespace orvo::documenttest
