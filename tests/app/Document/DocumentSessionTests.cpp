// A user's session through the whole engine, headless: a generated song
// opened through the document controller plays on the null device while the
// analysis runs; the user adds a chord and a marker, saves, closes and
// reopens the package and finds everything as it was.
#include "Patience.h"
#include "DocumentRig.h"

#include "platform/audio/devices/AudioBackend.h"
#include "platform/foundation/Log.h"

#include "TestSignals.h"

#include <chrono>
#include <set>

namespace orvo::documenttest {
namespace {

using namespace std::chrono_literals;

template <class V> std::vector<std::string> describe(const V& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e->description());
    return out;
}

// The document window's side of playback, as the document tells it.
struct PlaybackEvents final : OrvoDocumentPlaybackDelegate {
    std::vector<std::string> heard;
    void documentWillBeginPlayingAudio(OrvoDocument&) override { heard.push_back("willBegin"); }
    void documentDidBeginPlayingAudio(OrvoDocument&) override { heard.push_back("didBegin"); }
    void documentDidStopPlayingAudio(OrvoDocument&) override { heard.push_back("didStop"); }
};

TEST(DocumentSession, OpenPlayAnalyseEditSaveCloseReopen) {
    DocumentRig rig(2.0, /*manualDevice=*/false);
    setSharedAudioBackend(std::make_shared<NullAudioBackend>());
    // A song with a beat and chords: C, F, G, C over a band at 120 bpm.
    auto progression = orvo::test::ChordProgression({{60, "maj"}, {65, "maj"}, {67, "maj"}, {60, "maj"}}, 4.0, 44100);
    auto band = orvo::test::BandPattern(120, 4, 8, 44100, 2, 0.2);
    progression.samples.resize(std::max(progression.samples.size(), band.samples.size()));
    orvo::test::MixInto(progression.samples, band.samples, 0.7);
    const auto song = rig.dir.path / "session.wav";
    ASSERT_TRUE(orvo::test::WriteWav(song.string(), {progression.samples, progression.samples}, 44100,
                                     orvo::test::WavFormat::kFloat32));
    LogCapture log;

    auto services = rig.services();
    services.clock = nullptr; // the real clock: the playhead timer runs
    OrvoDocumentController controller(services);
    Error error;
    auto document = std::dynamic_pointer_cast<OrvoDocument>(controller.openDocumentWithContentsOfURL(song, false, &error));
    ASSERT_TRUE(document) << error.description();
    auto analysis = document->musicInformationRetrievalController();
    ASSERT_TRUE(analysis);
    // The song view's waveform lane follows the document's "waveform".
    bool waveformAnnounced = false;
    auto waveformObservation = document->observe("waveform", ObservingOptions::New, [&](const ObservedChange& change) {
        waveformAnnounced = change.newValue.hasValue();
    });

    size_t beats = 0;
    bool key = false, finished = false;
    auto& center = NotificationCenter::defaultCenter();
    auto beatToken = center.addObserver(analysis::kOrvoBeatDetectionDidFinishProcessingNotification, analysis,
                                        [&](const Notification& n) {
                                            if (auto b = n.userInfoValue<std::vector<OrvoBeatEntryPtr>>(analysis::kAnalysisBeatEntriesKey))
                                                beats = b->size();
                                        });
    auto keyToken = center.addObserver(analysis::kOrvoKeyDetectionDidFinishProcessingNotification, analysis,
                                       [&](const Notification& n) {
                                           key = n.userInfoValue<OrvoKeyEntryPtr>(analysis::kAnalysisKeyKey) != nullptr;
                                       });
    auto doneToken = center.addObserver(analysis::kOrvoMusicInformationRetrievalDidFinishProcessingNotification, analysis,
                                        [&](const Notification&) { finished = true; });

    // Play until the playhead has moved half a second.
    auto events = std::make_shared<PlaybackEvents>();
    document->setPlaybackDelegate(events);
    auto control = document->playbackControl();
    control->startFilePlaying();
    EXPECT_TRUE(mainQueue().runUntil([&] { return document->playbackInfoManager()->currentFrame() > 44100 / 2; },
                                     orvo::test::kHangGuard));
    control->stopFilePlaying();
    EXPECT_EQ(events->heard, (std::vector<std::string>{"willBegin", "didBegin", "didStop"}));

    ASSERT_TRUE(mainQueue().runUntil([&] { return finished; }, orvo::test::kHangGuard));
    EXPECT_TRUE(waveformAnnounced);
    ASSERT_TRUE(document->waveform());
    EXPECT_EQ(document->valueForKey("waveform").object<analysis::Waveform>(), document->waveform());
    EXPECT_GT(beats, 8u);
    EXPECT_TRUE(key);

    // The results are in the document: the detected beats with one time
    // signature and tempo, the key, and the chords (detected once the
    // detector arrives), none of it an undo step.
    auto& storage = *document->noteEntryStorage();
    EXPECT_EQ(storage.beatEntries().size(), beats);
    EXPECT_EQ(storage.timeSignatureEntries().size(), 1u);
    EXPECT_EQ(storage.tempoEntries().size(), 1u);
    EXPECT_EQ(storage.keyEntries().size(), 1u);
    EXPECT_TRUE(document->isChordDetectorInitialized());
    ASSERT_TRUE(mainQueue().runUntil([&] { return storage.chordEntries().size() >= 2; }, orvo::test::kHangGuard));
    std::set<std::string> detected;
    for (const auto& c : storage.chordEntries()) detected.insert(c->chord()->description());
    EXPECT_TRUE(detected.count("C") && detected.count("F") && detected.count("G")) << ::testing::PrintToString(detected);
    mainQueue().runUntilIdle();
    EXPECT_FALSE(document->undoManager().canUndo());

    auto chord = storage.newChordEntry();
    chord->setChord(VChord::chordWithString("Am"));
    chord->setLocation(88200);
    storage.addChordEntry(chord);
    auto marker = storage.newMarkerEntry();
    marker->setName("Bridge");
    marker->setLocation(176400);
    storage.addMarkerEntry(marker);
    document->playbackController()->setPlaybackSpeed(0.8);
    document->updateChangeCount(DocumentChangeType::Done);
    const auto annotations = describe(storage.chordEntries());
    const auto markers = describe(storage.markerEntries());

    const int64_t savedFrame = document->playbackController()->currentFrame();
    EXPECT_GT(savedFrame, 0);
    const auto package = rig.dir.path / "Session.orvo";
    ASSERT_TRUE(document->saveToURL(package, kOrvoDocumentType, &error)) << error.description();
    ASSERT_TRUE(document->close(&error)) << error.description();
    EXPECT_TRUE(controller.documents().empty());
    document.reset();

    auto reopened = std::dynamic_pointer_cast<OrvoDocument>(controller.openDocumentWithContentsOfURL(package, false, &error));
    ASSERT_TRUE(reopened) << error.description();
    EXPECT_EQ(describe(reopened->noteEntryStorage()->chordEntries()), annotations);
    EXPECT_EQ(describe(reopened->noteEntryStorage()->markerEntries()), markers);
    EXPECT_DOUBLE_EQ(reopened->playbackController()->playbackSpeed(), 0.8);
    EXPECT_EQ(reopened->playbackController()->currentFrame(), savedFrame);
    EXPECT_EQ(controller.recentDocumentURLs().front(), package);
    reopened->close();
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("(ERROR)"), std::string::npos) << line;
}

} // namespace
} // namespace orvo::documenttest
