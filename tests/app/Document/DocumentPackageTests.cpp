// The package a document saves and reads back: every key and member, an
// outside reader's view of "root.dat", hostile packages, the legacy flat
// document, and saves that fail part-way.
#include "DocumentRig.h"

#include "audio/VELKExtendedAudioFile.h"
#include "model/VELKChordShapeGenerator.h"
#include "model/VStringedInstrumentTuning.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UUID.h"

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>

namespace orvo::documenttest {
namespace {

namespace fs = std::filesystem;

// Every file below a folder with a digest of its bytes (links as "link:" +
// target).
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    if (!fs::exists(root, ec)) return files;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const auto rel = fs::relative(it->path(), root).string();
        if (it->is_symlink()) files[rel] = "link:" + fs::read_symlink(it->path()).string();
        else if (it->is_directory()) files[rel] = "dir";
        else {
            std::ifstream in(it->path(), std::ios::binary);
            const std::string bytes(std::istreambuf_iterator<char>(in), {});
            files[rel] = std::to_string(bytes.size()) + ":" + std::to_string(std::hash<std::string>{}(bytes));
        }
    }
    return files;
}

std::set<std::string> memberNames(const fs::path& package) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(package)) names.insert(entry.path().filename().string());
    return names;
}

template <class V> std::vector<std::string> describe(const V& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e->description());
    return out;
}

std::vector<std::string> annotations(OrvoNoteEntryStorage& s) {
    std::vector<std::string> all;
    for (auto part : {describe(s.noteEntries()), describe(s.chordEntries()), describe(s.beatEntries()),
                      describe(s.tempoEntries()), describe(s.timeSignatureEntries()), describe(s.regionEntries()),
                      describe(s.markerEntries()), describe(s.standardPitchEntries()), describe(s.keyEntries())})
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

VELKChordShapePtr someShape(const char* chord) {
    auto tuning = OrvoNoteEntryStorage::create()->instrumentDescription()->tuning();
    auto generator = VELKChordShapeGeneratorPtr(VELKChordShapeGenerator::generatorWithChord(VChord::chordWithString(chord), tuning));
    return generator->shapes() && !generator->shapes()->empty() ? generator->shapes()->front() : nullptr;
}

// One entry of each of the nine kinds, and a non-default value for every
// document and playback key.
void fillEverything(OrvoDocument& d) {
    auto& s = *d.noteEntryStorage();
    auto note = s.newNoteEntry();
    note->setPitch(VPitch::pitchWithMIDINote(64));
    note->setLocation(4410);
    note->setLength(2205);
    s.addNoteEntry(note);
    auto chord = s.newChordEntry();
    chord->setChord(VChord::chordWithString("Am7"));
    chord->setLocation(22050);
    s.addChordEntry(chord);
    auto beat = s.newBeatEntry();
    beat->setLocation(11025);
    beat->setDownbeat(true);
    s.addBeatEntry(beat);
    auto tempo = s.newTempoEntry();
    tempo->setTempo(101.5f);
    s.addTempoEntry(tempo);
    auto signature = s.newTimeSignatureEntry();
    signature->setNumerator(3);
    s.addTimeSignatureEntry(signature);
    auto verse = s.newVerseRegionEntry();
    verse->setRange({0, 30000});
    s.addRegionEntry(verse);
    auto marker = s.newMarkerEntry();
    marker->setName("Solo");
    marker->setLocation(40000);
    s.addMarkerEntry(marker);
    auto standard = s.newStandardPitchEntry();
    standard->setFrequency(438.0);
    s.addStandardPitchEntry(standard);
    auto key = s.newKeyEntry();
    key->setTonicChord(VChord::chordWithString("Eb"));
    s.addKeyEntry(key);

    d.setSongTitle("Night Drive");
    d.setSongAlbum("Roads");
    d.setSongArtist("The Testers");
    d.setSongAlbumArtist("Various");
    d.setSongAlbumArt(std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3, 0xFF, 0xD9});
    d.setUserShapes({{userShapeKey(chord->eventId(), "EADGBE", 0, 0), someShape("Am7")}});
    d.setZoomLevel(0.7);
    d.setIntensity(0.6);
    d.setDocumentWindowFrame({10, 20, 800, 600});
    d.setEffectsVisible(true);
    d.setSettingsTabIndex(2);
    d.setSpectrogramVerticalPosition(0.3);
    d.setShowChordBoxes(false);

    auto& p = *d.playbackController();
    p.setPlaybackVolume(0.5);
    p.setNoteEntryPlaybackVolume(0.25);
    p.setPlaybackSpeed(0.75);
    p.setPitchAdjustment(2);
    p.setMetronomeEnabled(true);
    p.setMetronomeAccentsDownbeat(false);
    p.setCountInDuration(2);
    p.setTranscriptionCursorEnabled(true);
    p.setTranscriptionCursorFrame(777);
    p.setLoopRange({1000, 20000});
    p.setLoopEnabled(true);
    p.setCurrentFrame(12345);
    p.keldraSettingsController()->pan()->set(-0.5f);
    p.keldraSettingsController()->mute()->set(true);
}

// The keys of "root.dat" as an outside reader (Python's plistlib) sees them,
// with the archive's header checked there.
std::string rootKeysByPlistlib(const fs::path& rootDat) {
    const std::string script =
        "import plistlib,sys\n"
        "a=plistlib.load(open(sys.argv[1],'rb'))\n"
        "o=a['$objects']\n"
        "assert a['$archiver']=='NSKeyedArchiver' and a['$version']==100000 and o[0]=='$null'\n"
        "t=a['$top']\n"
        "assert all(isinstance(v,plistlib.UID) for v in t.values())\n"
        "assert o[t['songUUID'].data]==o[t['songUUID'].data].upper()\n"
        "s=o[t['noteEntryStorage'].data]\n"
        "assert o[s['$class'].data]['$classname']=='OrvoNoteEntryStorage'\n"
        "print(' '.join(sorted(t)))\n";
    const auto scriptPath = rootDat.parent_path().parent_path() / "check_root.py";
    std::ofstream(scriptPath) << script;
    const std::string command = "python3 '" + scriptPath.string() + "' '" + rootDat.string() + "' 2>&1";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
        ::pclose(pipe);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

TEST(DocumentPackage, SaveAndReopenKeepsEveryKeyMemberAndAnnotation) {
    DocumentRig rig;
    auto document = rig.openSong();
    ASSERT_TRUE(document->playbackController());
    fillEverything(*document);
    ASSERT_TRUE(document->playbackController()->keldraSettingsJSONData());
    const auto package = rig.dir.path / "Night Drive.orvo";
    Error error;
    ASSERT_TRUE(document->saveToURL(package, kOrvoDocumentType, &error)) << error.description();
    EXPECT_FALSE(document->isDocumentEdited());
    const auto uuid = document->songUUID();
    EXPECT_EQ(memberNames(package),
              (std::set<std::string>{"root.dat", uuid + ".wav", "artwork.jpg", "playback.json", "keldra.json",
                                     "viewport.mac.json"}));

    EXPECT_EQ(rootKeysByPlistlib(package / "root.dat"),
              "countInDuration countInMode currentFrame documentWindowFrame effectsVisible intensity loopEnabled "
              "loopRange.length loopRange.location metronomeAccentsDownbeat metronomeEnabled "
              "metronomeInstrumentIdentifier noteEntryPlaybackVolume noteEntryStorage pitchAdjustment playbackSpeed "
              "playbackVolume settingsTabIndex showChordBoxes songAlbum songAlbumArtist songArtist songFileExtension "
              "songMetadata songTitle songUUID spectrogramVerticalPosition transcriptionCursorEnabled "
              "transcriptionCursorFrame userShapesV2 zoomLevel");

    const auto before = annotations(*document->noteEntryStorage());
    const auto shapes = document->userShapes();
    const auto keldraBefore = *document->playbackController()->keldraSettingsJSONData();
    document->close();

    auto back = rig.openPackage(package, &error);
    ASSERT_TRUE(back) << error.description();
    EXPECT_EQ(annotations(*back->noteEntryStorage()), before);
    EXPECT_EQ(back->songUUID(), uuid);
    EXPECT_EQ(back->audioFileURL(), package / (uuid + ".wav"));
    EXPECT_EQ(back->songTitle(), "Night Drive");
    EXPECT_EQ(back->songAlbum(), "Roads");
    EXPECT_EQ(back->songArtist(), "The Testers");
    EXPECT_EQ(back->songAlbumArtist(), "Various");
    EXPECT_EQ(back->songAlbumArt(), (std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3, 0xFF, 0xD9}));
    EXPECT_EQ(back->metadata()->albumArtist(), "Various");
    EXPECT_EQ(back->metadata()->documentUUID(), uuid);
    EXPECT_EQ(back->metadata()->documentFilename(), "Night Drive.orvo");
    ASSERT_EQ(back->userShapes().size(), 1u);
    EXPECT_EQ(back->userShapes().begin()->first, shapes.begin()->first);
    EXPECT_DOUBLE_EQ(back->zoomLevel(), 0.7);
    EXPECT_DOUBLE_EQ(back->intensity(), 0.6);
    EXPECT_EQ(back->documentWindowFrame(), (std::array<double, 4>{10, 20, 800, 600}));
    EXPECT_TRUE(back->effectsVisible());
    EXPECT_EQ(back->settingsTabIndex(), 2);
    EXPECT_DOUBLE_EQ(back->spectrogramVerticalPosition().get<double>() ? *back->spectrogramVerticalPosition().get<double>() : -1,
                     double(0.3f));
    EXPECT_FALSE(back->showChordBoxes());
    auto& p = *back->playbackController();
    EXPECT_DOUBLE_EQ(p.playbackVolume(), 0.5);
    EXPECT_DOUBLE_EQ(p.noteEntryPlaybackVolume(), 0.25);
    EXPECT_DOUBLE_EQ(p.playbackSpeed(), 0.75);
    EXPECT_DOUBLE_EQ(p.pitchAdjustment(), 2);
    EXPECT_TRUE(p.isMetronomeEnabled());
    EXPECT_FALSE(p.metronomeAccentsDownbeat());
    EXPECT_EQ(p.countInDuration(), 2);
    EXPECT_TRUE(p.isTranscriptionCursorEnabled());
    EXPECT_EQ(p.transcriptionCursorFrame(), 777);
    EXPECT_EQ(p.loopRange(), (PlaybackFrameRange{1000, 20000}));
    EXPECT_TRUE(p.isLoopEnabled());
    EXPECT_EQ(p.currentFrame(), 12345);
    EXPECT_EQ(*p.keldraSettingsJSONData(), keldraBefore);
    EXPECT_FLOAT_EQ(p.keldraSettingsController()->pan()->value(), -0.5f);
    EXPECT_TRUE(p.keldraSettingsController()->mute()->value());
    EXPECT_FALSE(back->isDocumentEdited());
}

TEST(DocumentPackage, LaterSavesLeaveTheAudioCopyAndArtworkAlone) {
    DocumentRig rig;
    auto document = rig.openSong();
    document->setSongAlbumArt(std::vector<uint8_t>{1, 2, 3});
    const auto package = rig.dir.path / "Song.orvo";
    Error error;
    ASSERT_TRUE(document->saveToURL(package, kOrvoDocumentType, &error)) << error.description();
    const auto audio = package / (document->songUUID() + ".wav");
    struct stat first {};
    ASSERT_EQ(::stat(audio.c_str(), &first), 0);
    document->setSongAlbumArt(std::vector<uint8_t>{9, 9});
    document->setZoomLevel(0.9);
    ASSERT_TRUE(document->saveToURL(package, kOrvoDocumentType, &error)) << error.description();
    struct stat second {};
    ASSERT_EQ(::stat(audio.c_str(), &second), 0);
    EXPECT_EQ(first.st_ino, second.st_ino); // carried over, not rewritten
    std::ifstream art(package / "artwork.jpg", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(art), {}), std::string("\x01\x02\x03", 3));
}

TEST(DocumentPackage, FirstSaveThatCannotReadTheSongFailsAndWritesNothing) {
    DocumentRig rig;
    const auto copy = rig.dir.path / "copy.wav";
    fs::copy_file(rig.song, copy);
    auto document = OrvoDocument::create(rig.services());
    Error error;
    ASSERT_TRUE(document->readFromURL(copy, "com.microsoft.waveform-audio", &error)) << error.description();
    fs::remove(copy);
    const auto package = rig.dir.path / "Lost.orvo";
    EXPECT_FALSE(document->saveToURL(package, kOrvoDocumentType, &error));
    EXPECT_EQ(error.domain, kOrvoDocumentErrorDomain);
    EXPECT_EQ(error.code, kOrvoDocumentNoAudioError);
    EXPECT_FALSE(fs::exists(package));
}

TEST(DocumentPackage, AFailureMidSaveLeavesThePreviousPackageIntact) {
    DocumentRig rig;
    auto document = rig.openSong();
    const auto package = rig.dir.path / "Song.orvo";
    Error error;
    ASSERT_TRUE(document->saveToURL(package, kOrvoDocumentType, &error)) << error.description();
    const auto before = snapshot(package);
    const auto annotationsBefore = annotations(*document->noteEntryStorage());

    auto chord = document->noteEntryStorage()->newChordEntry();
    chord->setChord(VChord::chordWithString("G"));
    document->noteEntryStorage()->addChordEntry(chord);
    document->updateChangeCount(DocumentChangeType::Done);
    // A member whose file vanished: written after root.dat and the JSON
    // members, so the write fails part-way through.
    auto broken = FileWrapper::regularFileWithPath(rig.dir.path / "gone.bin");
    broken->setPreferredFilename("zz-extra");
    document->fileWrapper()->addFileWrapper(broken);
    EXPECT_FALSE(document->saveToURL(package, kOrvoDocumentType, &error));
    EXPECT_TRUE(document->isDocumentEdited());
    EXPECT_EQ(snapshot(package), before);
    std::set<std::string> siblings;
    for (const auto& entry : fs::directory_iterator(rig.dir.path)) siblings.insert(entry.path().filename().string());
    EXPECT_EQ(siblings, (std::set<std::string>{"Song.orvo", "song.wav", "cache"})) << "no temporary left behind";

    auto reopened = rig.openPackage(package, &error);
    ASSERT_TRUE(reopened) << error.description();
    EXPECT_EQ(annotations(*reopened->noteEntryStorage()), annotationsBefore);
    reopened->close();

    document->fileWrapper()->removeMemberNamed("zz-extra");
    EXPECT_TRUE(document->saveToURL(package, kOrvoDocumentType, &error)) << error.description();
}

// ---- Hostile packages ----

// A keyed archive from top-level keys and extra objects (UIDs count from 1).
std::vector<uint8_t> craftArchive(PlistValue::Dictionary top, PlistValue::Array objects) {
    PlistValue::Array all{PlistValue("$null")};
    for (auto& o : objects) all.push_back(std::move(o));
    PlistValue::Dictionary root{{"$archiver", PlistValue("NSKeyedArchiver")},
                                {"$version", PlistValue(100000)},
                                {"$top", PlistValue(std::move(top))},
                                {"$objects", PlistValue(std::move(all))}};
    return *writePropertyList(PlistValue(std::move(root)), PlistFormat::Binary, nullptr);
}

void writeBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

struct HostileCase {
    const char* name;
    std::function<void(const fs::path& package, const std::string& uuid, const fs::path& outside)> spoil;
};

TEST(DocumentPackage, HostilePackagesAreRefusedWithAnErrorAndNothingWritten) {
    DocumentRig rig;
    const auto outside = rig.dir.path / "outside";
    fs::create_directories(outside);
    fs::copy_file(rig.song, outside / "secret.wav");
    auto uid = [](uint64_t n) { return PlistValue(PlistUID{n}); };
    auto rootWith = [&](const fs::path& package, PlistValue uuid, PlistValue extension) {
        writeBytes(package / "root.dat", craftArchive({{"songUUID", uid(1)}, {"songFileExtension", uid(2)}},
                                                      {std::move(uuid), std::move(extension)}));
    };
    const std::vector<HostileCase> cases{
        {"uuid with path traversal",
         [&](const fs::path& p, const std::string&, const fs::path&) { rootWith(p, "../outside/secret", "wav"); }},
        {"uuid that is absolute",
         [&](const fs::path& p, const std::string&, const fs::path& o) { rootWith(p, (o / "secret").string(), "wav"); }},
        {"extension with path traversal",
         [&](const fs::path& p, const std::string& u, const fs::path&) { rootWith(p, u, "wav/../../x"); }},
        {"extension not an audio type",
         [&](const fs::path& p, const std::string& u, const fs::path&) { rootWith(p, u, "sh"); }},
        {"uuid of the wrong type",
         [&](const fs::path& p, const std::string&, const fs::path&) { rootWith(p, PlistValue(42), "wav"); }},
        {"audio member is a link out of the package",
         [&](const fs::path& p, const std::string& u, const fs::path& o) {
             fs::remove(p / (u + ".wav"));
             fs::create_symlink(o / "secret.wav", p / (u + ".wav"));
         }},
        {"audio member is a directory",
         [&](const fs::path& p, const std::string& u, const fs::path&) {
             fs::remove(p / (u + ".wav"));
             fs::create_directory(p / (u + ".wav"));
         }},
        {"root.dat is a link",
         [&](const fs::path& p, const std::string&, const fs::path& o) {
             fs::rename(p / "root.dat", o / "root.dat");
             fs::create_symlink(o / "root.dat", p / "root.dat");
         }},
        {"root.dat is not an archive",
         [&](const fs::path& p, const std::string&, const fs::path&) { writeBytes(p / "root.dat", {'b', 'p', 'l', 'i', 's', 't'}); }},
        {"annotations in a reference cycle",
         [&](const fs::path& p, const std::string& u, const fs::path&) {
             PlistValue::Dictionary storage{{"$class", uid(4)}, {"noteEntries", uid(5)}};
             PlistValue::Dictionary array{{"$class", uid(6)}, {"NS.objects", PlistValue(PlistValue::Array{uid(5)})}};
             PlistValue::Dictionary storageClass{{"$classname", PlistValue("OrvoNoteEntryStorage")},
                                                 {"$classes", PlistValue(PlistValue::Array{PlistValue("OrvoNoteEntryStorage"), PlistValue("NSObject")})}};
             PlistValue::Dictionary arrayClass{{"$classname", PlistValue("NSArray")},
                                               {"$classes", PlistValue(PlistValue::Array{PlistValue("NSArray"), PlistValue("NSObject")})}};
             writeBytes(p / "root.dat",
                        craftArchive({{"songUUID", uid(1)}, {"songFileExtension", uid(2)}, {"noteEntryStorage", uid(3)}},
                                     {PlistValue(u), PlistValue("wav"), PlistValue(storage), PlistValue(array),
                                      PlistValue(storageClass), PlistValue(arrayClass)}));
         }},
        {"annotations of the wrong class",
         [&](const fs::path& p, const std::string& u, const fs::path&) {
             writeBytes(p / "root.dat", craftArchive({{"songUUID", uid(1)}, {"songFileExtension", uid(2)}, {"noteEntryStorage", uid(1)}},
                                                     {PlistValue(u), PlistValue("wav")}));
         }},
        {"a huge count of notes",
         [&](const fs::path& p, const std::string& u, const fs::path&) {
             PlistValue::Array many(1'100'000, uid(7));
             PlistValue::Dictionary storage{{"$class", uid(4)}, {"noteEntries", uid(5)}};
             PlistValue::Dictionary array{{"$class", uid(6)}, {"NS.objects", PlistValue(std::move(many))}};
             PlistValue::Dictionary storageClass{{"$classname", PlistValue("OrvoNoteEntryStorage")},
                                                 {"$classes", PlistValue(PlistValue::Array{PlistValue("OrvoNoteEntryStorage"), PlistValue("NSObject")})}};
             PlistValue::Dictionary arrayClass{{"$classname", PlistValue("NSArray")},
                                               {"$classes", PlistValue(PlistValue::Array{PlistValue("NSArray"), PlistValue("NSObject")})}};
             writeBytes(p / "root.dat",
                        craftArchive({{"songUUID", uid(1)}, {"songFileExtension", uid(2)}, {"noteEntryStorage", uid(3)}},
                                     {PlistValue(u), PlistValue("wav"), PlistValue(storage), PlistValue(array),
                                      PlistValue(storageClass), PlistValue(arrayClass), PlistValue(int64_t(5))}));
         }},
    };

    auto document = rig.openSong();
    const auto good = rig.dir.path / "Good.orvo";
    Error error;
    ASSERT_TRUE(document->saveToURL(good, kOrvoDocumentType, &error)) << error.description();
    const auto uuid = document->songUUID();
    document->close();

    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto package = rig.dir.path / ("Hostile " + std::to_string(index++) + ".orvo");
        fs::copy(good, package, fs::copy_options::recursive);
        c.spoil(package, uuid, outside);
        const auto before = snapshot(package);
        const auto outsideBefore = snapshot(outside);
        Error openError;
        auto opened = rig.openPackage(package, &openError);
        EXPECT_FALSE(opened);
        EXPECT_FALSE(openError.domain.empty());
        EXPECT_FALSE(openError.localizedDescription.empty());
        EXPECT_EQ(openError.localizedDescription.find(rig.dir.path.string()), std::string::npos) << "no paths in the message";
        EXPECT_EQ(snapshot(package), before);
        EXPECT_EQ(snapshot(outside), outsideBefore);
    }
}

// A package made by hand: "track.wav" and a "root.dat" without "songUUID".
fs::path handmadePackage(const DocumentRig& rig) {
    const auto package = rig.dir.path / "Handmade.orvo";
    fs::create_directories(package);
    fs::copy_file(rig.song, package / "track.wav");
    writeBytes(package / "root.dat", craftArchive({{"zoomLevel", PlistValue(0.5)}}, {}));
    return package;
}

TEST(DocumentPackage, APackageWithoutSongIdentityFallsBackToItsSingleSong) {
    DocumentRig rig;
    const auto package = handmadePackage(rig);
    Error error;
    auto document = rig.openPackage(package, &error);
    ASSERT_TRUE(document) << error.description();
    EXPECT_EQ(document->audioFileURL(), package / "track.wav");
    EXPECT_TRUE(isCanonicalUUIDString(document->songUUID()));
    EXPECT_TRUE(document->isDocumentEdited());
    EXPECT_DOUBLE_EQ(document->zoomLevel(), 0.5);
    const auto saved = rig.dir.path / "Saved.orvo";
    ASSERT_TRUE(document->saveToURL(saved, kOrvoDocumentType, &error)) << error.description();
    EXPECT_TRUE(memberNames(saved).count(document->songUUID() + ".wav"));
    document->close();
    EXPECT_TRUE(rig.openPackage(saved, &error)) << error.description();

    // Two songs: which one is meant cannot be told.
    fs::copy_file(rig.song, package / "other.wav");
    EXPECT_FALSE(rig.openPackage(package, &error));
}

TEST(DocumentPackage, MissingKeysTakeTheirDefaults) {
    DocumentRig rig;
    const auto package = rig.dir.path / "Sparse.orvo";
    fs::create_directories(package);
    const auto uuid = UUID::random().UUIDString();
    fs::copy_file(rig.song, package / (uuid + ".wav"));
    writeBytes(package / "root.dat", craftArchive({{"songUUID", PlistValue(PlistUID{1})}, {"songFileExtension", PlistValue(PlistUID{2})}},
                                                  {PlistValue(uuid), PlistValue("wav")}));
    Error error;
    auto document = rig.openPackage(package, &error);
    ASSERT_TRUE(document) << error.description();
    EXPECT_DOUBLE_EQ(document->zoomLevel(), 0.0);
    EXPECT_DOUBLE_EQ(document->intensity(), 0.25);
    EXPECT_TRUE(document->showChordBoxes());
    EXPECT_FALSE(document->isDocumentEdited());
    // No vertical position stored: the song view opens on the song's energy,
    // and saving writes none (a stored 0 would pin it to the lowest notes).
    EXPECT_FALSE(document->spectrogramVerticalPosition().hasValue());
    ASSERT_TRUE(document->saveToURL(package, kOrvoDocumentType, &error)) << error.description();
    EXPECT_EQ(rootKeysByPlistlib(package / "root.dat").find("spectrogramVerticalPosition"), std::string::npos);
}

// ---- Legacy flat documents ----

TEST(DocumentLegacy, ReadsMarkersAsRegionsAndUserShapesKeyByKey) {
    DocumentRig rig;
    const auto legacy = rig.dir.path / "Old.orvo";
    const auto shape = someShape("C");
    ASSERT_TRUE(shape);
    KeyedArchiver archiver;
    archiver.encodeString("1B4E28BA-2FA1-11D2-883F-0016D3CCA427", "songUUID");
    archiver.encodeString(rig.song.string(), "audioFileAlias");
    archiver.encodePropertyList(PlistValue(PlistValue::Array{PlistValue(0), PlistValue(1000)}), "genericMarkers");
    archiver.encodePropertyList(PlistValue(PlistValue::Array{PlistValue(500)}), "chorusMarkers");
    archiver.encodeString("Not read from a legacy document", "songTitle");
    archiver.encodeDoubleObject(0.5, "zoomLevel");
    archiver.encodeObjectDictionary({{"7", shape}, {"3:EADGBE:0:0.000000", shape}, {"", shape}}, "userShapesV2");
    writeBytes(legacy, *archiver.finishEncoding());

    auto controller = std::make_shared<OrvoDocumentController>(rig.services());
    Error error;
    auto opened = std::dynamic_pointer_cast<OrvoDocument>(controller->openDocumentWithContentsOfURL(legacy, false, &error));
    ASSERT_TRUE(opened) << error.description();
    EXPECT_FALSE(opened->fileURL()) << "saved as a package under a new name";
    EXPECT_EQ(opened->songUUID(), "1B4E28BA-2FA1-11D2-883F-0016D3CCA427");
    EXPECT_EQ(opened->audioFileURL(), rig.song);
    EXPECT_FALSE(opened->songTitle());
    EXPECT_DOUBLE_EQ(opened->zoomLevel(), 0.5);
    const auto regions = opened->noteEntryStorage()->regionEntries();
    ASSERT_EQ(regions.size(), 2u);
    EXPECT_EQ(regions[0]->codingClassName(), "OrvoMarkerRegionEntry");
    EXPECT_EQ(regions[0]->range(), (OrvoEntryRange{0, 500}));
    EXPECT_EQ(regions[1]->codingClassName(), "OrvoChorusRegionEntry");
    EXPECT_EQ(regions[1]->range(), (OrvoEntryRange{500, 500}));
    EXPECT_TRUE(opened->genericMarkers().empty());
    const auto tuning = opened->noteEntryStorage()->instrumentDescription()->tuning();
    std::set<std::string> keys;
    for (const auto& [key, value] : opened->userShapes()) keys.insert(key);
    EXPECT_EQ(keys, (std::set<std::string>{"3:EADGBE:0:0.000000", userShapeKey(7, tuning->noteString(), tuning->orvo(), 0)}));
}

TEST(DocumentLegacy, AGoneSongIsLocatedThroughThePresenter) {
    DocumentRig rig;
    const auto legacy = rig.dir.path / "Moved.orvo";
    KeyedArchiver archiver;
    archiver.encodeString("/nowhere/song.wav", "audioFileAlias");
    writeBytes(legacy, *archiver.finishEncoding());

    auto services = rig.services();
    std::vector<std::pair<std::string, bool>> asked;
    services.locateAudioFile = [&](const OrvoDocumentServices::RelocationRequest& request) -> std::optional<fs::path> {
        asked.emplace_back(request.storedPath ? request.storedPath->string() : "", request.missing);
        return rig.song;
    };
    auto document = OrvoDocument::create(services);
    Error error;
    ASSERT_TRUE(document->readFromURL(legacy, kOrvoLegacyDocumentType, &error)) << error.description();
    EXPECT_EQ(asked, (std::vector<std::pair<std::string, bool>>{{"/nowhere/song.wav", true}}));
    EXPECT_EQ(document->audioFileURL(), rig.song);

    services.locateAudioFile = [](const OrvoDocumentServices::RelocationRequest&) { return std::optional<fs::path>(); };
    auto cancelled = OrvoDocument::create(services);
    EXPECT_FALSE(cancelled->readFromURL(legacy, kOrvoLegacyDocumentType, &error));
    EXPECT_EQ(error.localizedDescription, "Bad Audio File");
    EXPECT_FALSE(cancelled->playbackController());
}

// ---- What a save or a damaged file must not cost ----

TEST(DocumentPackage, AfterTheRenamingSaveTheSongIsFoundUnderItsNewName) {
    DocumentRig rig;
    const auto package = handmadePackage(rig);
    Error error;
    auto document = rig.openPackage(package, &error);
    ASSERT_TRUE(document) << error.description();
    ASSERT_TRUE(document->autosave(&error)) << error.description(); // in place: the member is renamed
    const auto renamed = package / (document->songUUID() + ".wav");
    EXPECT_FALSE(fs::exists(package / "track.wav"));
    EXPECT_EQ(document->audioFileURL(), renamed) << "the song is read from where the save put it";
    EXPECT_TRUE(VELKExtendedAudioFile::initForPlaybackWithFileURLError(document->audioFileURL()->string(), &error))
        << error.description();

    // A save elsewhere takes the song along.
    const auto moved = rig.dir.path / "Elsewhere.orvo";
    ASSERT_TRUE(document->saveToURL(moved, kOrvoDocumentType, &error)) << error.description();
    EXPECT_EQ(document->audioFileURL(), moved / (document->songUUID() + ".wav"));
    EXPECT_TRUE(fs::is_regular_file(*document->audioFileURL()));
}

TEST(DocumentPackage, ADamagedSettingsFileCostsOnlyItsSettingsWithOnePlainNotice) {
    struct Case {
        const char* member;
        const char* reset; // in the notice
        bool folder = false; // a folder in its place
    };
    for (const Case c : {Case{"playback.json", "playback settings"}, Case{"keldra.json", "sound isolation settings"},
                         Case{"viewport.mac.json", "view settings"}, Case{"playback.json", "playback settings", true}}) {
        SCOPED_TRACE(c.member);
        DocumentRig rig;
        const auto package = rig.dir.path / "Song.orvo";
        Error error;
        {
            auto document = rig.openSong();
            fillEverything(*document);
            document->setChordsDisplay(songview::OrvoChordsDisplayNone);
            ASSERT_TRUE(document->saveToURL(package, kOrvoDocumentType, &error)) << error.description();
            document->close();
        }
        if (c.folder) {
            fs::remove(package / c.member);
            fs::create_directory(package / c.member);
        } else {
            writeBytes(package / c.member, std::vector<uint8_t>{'{', '"', 's', 'p', 'e', 'e', 'd', '"', ':', ' ', 0xFF});
        }

        auto controller = std::make_shared<OrvoDocumentController>(rig.services());
        std::vector<Error> notices;
        DocumentPresenters presenters;
        presenters.presentNotice = [&](Document&, const Error& notice) { notices.push_back(notice); };
        controller->setPresenters(presenters);
        LogCapture log;
        auto opened =
            std::dynamic_pointer_cast<OrvoDocument>(controller->openDocumentWithContentsOfURL(package, false, &error));
        ASSERT_TRUE(opened) << error.description();
        EXPECT_EQ(opened->noteEntryStorage()->chordEntries().size(), 1u);
        EXPECT_EQ(opened->noteEntryStorage()->noteEntries().size(), 1u);
        EXPECT_EQ(opened->songTitle(), "Night Drive");
        auto& playback = *opened->playbackController();
        EXPECT_EQ(playback.keldraSettingsController()->mute()->value(), std::string(c.member) != "keldra.json")
            << "only the damaged file's settings are reset";
        EXPECT_EQ(opened->chordsDisplay(), int64_t(std::string(c.member) == "viewport.mac.json"
                                                        ? songview::OrvoChordsDisplayBoxes
                                                        : songview::OrvoChordsDisplayNone));
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].localizedDescription, "Some settings of this document could not be read.");
        EXPECT_NE(notices[0].recoverySuggestion.find(c.reset), std::string::npos) << notices[0].recoverySuggestion;
        for (const auto& text : {notices[0].localizedDescription, notices[0].recoverySuggestion}) {
            EXPECT_EQ(text.find("json"), std::string::npos) << "plain words: " << text;
            EXPECT_EQ(text.find(rig.dir.path.string()), std::string::npos);
        }
        EXPECT_TRUE(log.contains(c.member == std::string("keldra.json") ? "isolation" : "not read"));
        opened->close();
    }
}

TEST(DocumentLegacy, PathsAreFoundInEveryFormOfRecord) {
    std::string binaryAlias("\x00\x02\x01\x12", 4);
    binaryAlias += "/Users/me/Music/Old Song.mp3";
    binaryAlias += std::string("\x00\x13\x00", 3);
    std::string bookmark("book\x00\x00\x01", 7);
    bookmark += "file:///home/me/My%20Songs/take.wav";
    bookmark.push_back('\0');
    struct Case {
        std::string record;
        std::vector<fs::path> paths;
    };
    for (const auto& c : {Case{"/music/song.wav", {"/music/song.wav"}},
                          Case{"file:///music/a%26b.m4a", {"/music/a&b.m4a"}},
                          Case{binaryAlias, {"/Users/me/Music/Old Song.mp3"}},
                          Case{bookmark, {"/home/me/My Songs/take.wav"}},
                          Case{"song.wav", {}},
                          Case{std::string("\x01\x02", 2), {}}}) {
        SCOPED_TRACE(c.record);
        EXPECT_EQ(pathsInFileRecord(c.record), c.paths);
    }
}

TEST(DocumentLegacy, AnAliasRecordAsDataIsFollowedToTheSong) {
    DocumentRig rig;
    const auto legacy = rig.dir.path / "Old.orvo";
    KeyedArchiver archiver;
    std::string record("\x00\x02\x01", 3);
    record += "/gone/away.wav";
    record.push_back('\0');
    record += rig.song.string();
    record.push_back('\0');
    archiver.encodeData(std::vector<uint8_t>(record.begin(), record.end()), "audioFileAlias");
    writeBytes(legacy, *archiver.finishEncoding());
    auto services = rig.services();
    int asked = 0;
    services.locateAudioFile = [&](const OrvoDocumentServices::RelocationRequest&) {
        ++asked;
        return std::optional<fs::path>();
    };
    auto document = OrvoDocument::create(services);
    Error error;
    ASSERT_TRUE(document->readFromURL(legacy, kOrvoLegacyDocumentType, &error)) << error.description();
    EXPECT_EQ(document->audioFileURL(), rig.song) << "the path that names a file is taken";
    EXPECT_EQ(asked, 0);
}

} // namespace
} // namespace orvo::documenttest
