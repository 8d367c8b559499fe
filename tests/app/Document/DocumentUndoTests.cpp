// Annotation undo and the analysis results: every storage edit is undone and
// redone through its inverse storage call, derived state follows (downbeats,
// user shapes, the remembered instrument), and the analysis writes its
// results without undo, never over the user's edits and never into a
// document that has closed.
#include "Patience.h"
#include "DocumentRig.h"

#include "model/VStringedInstrumentTuning.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/Log.h"
#include "tests/analysis/ChordTestSupport.h"

#include <functional>

namespace orvo::documenttest {
namespace {

using Storage = OrvoNoteEntryStorage;
using Ids = std::vector<uint64_t>;

// Sorted ids compare two states by which entries they hold, whatever order the storage keeps them
// in. A copy has an id of its own, so a replacement shows up as a difference.
template <class V> Ids idsOf(const V& entries) {
    Ids ids;
    for (const auto& e : entries) ids.push_back(e->eventId());
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Gives each test a new document on in-memory defaults, with no song and no audio set up. Several
// tests call SetUp again halfway to go on with an empty document. The defaults belong to the
// fixture and stay the same across those calls.
struct UndoFixture : ::testing::Test {
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<OrvoDocument> document;
    void SetUp() override {
        OrvoDocumentServices services;
        services.defaults = defaults;
        document = OrvoDocument::create(services);
        // Lets work posted during creation finish first, so that it cannot end up in the same
        // event as the test's first edits.
        mainQueue().runUntilIdle();
    }
    Storage& storage() { return *document->noteEntryStorage(); }
    UndoManager& undo() { return document->undoManager(); }
    // Ends the current event: its edits become one undo step.
    void endEvent() { mainQueue().runUntilIdle(); }
    // Edits that are part of the set-up, not undo steps.
    void quietly(const std::function<void()>& edit) {
        // The edit still changes the storage and whatever is derived from it, but adds no undo
        // step. Registration has to be switched on again afterwards, or later edits in the test
        // would leave no steps to check.
        undo().disableUndoRegistration();
        edit();
        undo().enableUndoRegistration();
    }
};

// One kind of entry seen through the storage calls the editors use.
struct KindOps {
    // The same test body can run on each kind because the storage calls are hidden behind these
    // functions. Remove and replace take the front entry, so the storage must hold at least one.
    const char* name;
    std::function<Ids(Storage&)> ids;
    std::function<void(Storage&, int)> add;      // adds n new entries
    std::function<void(Storage&)> removeFirst;   // removes the first stored entry
    std::function<void(Storage&)> replaceFirst;  // replaces the first stored entry by a copy
};
// Builds the operations by pasting the kind into the method names. Both spellings are needed:
// TimeSignature for newTimeSignatureEntry and the edit calls, timeSignature for
// timeSignatureEntries. New entries are placed at 1000, 2000 and so on, and a replacement is a
// copy moved by 5 frames.
#define ORVO_KIND_OPS(Kind, kind)                                                                                      \
    KindOps {                                                                                                         \
        #Kind, [](Storage& s) { return idsOf(s.kind##Entries()); },                                                    \
            [](Storage& s, int n) {                                                                                    \
                std::vector<decltype(s.new##Kind##Entry())> entries;                                                   \
                for (int i = 0; i < n; ++i) {                                                                          \
                    entries.push_back(s.new##Kind##Entry());                                                           \
                    entries.back()->setLocation(1000 * (i + 1));                                                       \
                }                                                                                                      \
                s.add##Kind##EntriesFromArray(std::move(entries));                                                     \
            },                                                                                                         \
            [](Storage& s) { s.remove##Kind##Entry(s.kind##Entries().front()); },                                      \
            [](Storage& s) {                                                                                           \
                auto old = s.kind##Entries().front();                                                                  \
                auto copy = s.copyOf##Kind##Entry(*old);                                                               \
                copy->setLocation(old->location() + 5);                                                                \
                s.replace##Kind##Entry(old, copy);                                                                     \
            }                                                                                                          \
    }

// Takes eight kinds through three edits each, 24 combinations, and follows each one through undo,
// redo and a second undo. Ids are compared, so undo has to bring back entries with their old
// identity and not just equal-looking new ones.
TEST_F(UndoFixture, EveryEditOfEveryKindIsUndoneAndRedoneThroughTheStorage) {
    const std::vector<KindOps> kinds{
        ORVO_KIND_OPS(Note, note),     ORVO_KIND_OPS(Chord, chord), ORVO_KIND_OPS(Region, region),
        ORVO_KIND_OPS(Marker, marker), ORVO_KIND_OPS(Beat, beat),   ORVO_KIND_OPS(TimeSignature, timeSignature),
        ORVO_KIND_OPS(Tempo, tempo),   ORVO_KIND_OPS(Key, key),
    };
    enum class Edit { Add, Remove, Replace };
    for (const auto& kind : kinds) {
        for (Edit edit : {Edit::Add, Edit::Remove, Edit::Replace}) {
            SCOPED_TRACE(std::string(kind.name) + " edit " + std::to_string(int(edit)));
            // Each combination starts on a new document, so the undo count of one step holds for
            // each of them.
            SetUp();
            // Two entries are there beforehand so that remove and replace have something to work
            // on. They are added quietly, because otherwise they would join the edit under test in
            // one undo step.
            quietly([&] { kind.add(storage(), 2); });
            const Ids before = kind.ids(storage());
            const int64_t changes = document->changeCount();
            if (edit == Edit::Add) kind.add(storage(), 2);
            if (edit == Edit::Remove) kind.removeFirst(storage());
            if (edit == Edit::Replace) kind.replaceFirst(storage());
            // The step is closed when the event ends, so the counts can be checked only after
            // this.
            endEvent();
            const Ids after = kind.ids(storage());
            // Stops here if the edit changed nothing, since the undo checks below would then pass
            // without proving anything.
            ASSERT_NE(after, before);
            EXPECT_EQ(undo().undoCount(), 1u);
            EXPECT_EQ(document->changeCount(), changes + 1);

            // Undo takes the change count back as well as the entries, so a document with its one
            // edit undone counts as unchanged again.
            undo().undo();
            EXPECT_EQ(kind.ids(storage()), before);
            EXPECT_EQ(document->changeCount(), changes);
            EXPECT_TRUE(undo().canRedo());
            undo().redo();
            EXPECT_EQ(kind.ids(storage()), after);
            EXPECT_EQ(document->changeCount(), changes + 1);
            undo().undo(); // and once more: the redo registered its own inverse
            EXPECT_EQ(kind.ids(storage()), before);
        }
    }
}

// Undo steps follow events, not calls: three notes and a marker added before the event ends make
// one step and one change, and a single undo removes all four.
TEST_F(UndoFixture, ABurstOfEditsInOneEventIsOneStepAndEditsWithoutRegistrationAreNone) {
    for (int i = 0; i < 3; ++i) {
        auto note = storage().newNoteEntry();
        note->setLocation(100 * i);
        storage().addNoteEntry(note);
    }
    auto marker = storage().newMarkerEntry();
    storage().addMarkerEntry(marker);
    endEvent();
    EXPECT_EQ(undo().undoCount(), 1u);
    EXPECT_EQ(document->changeCount(), 1);
    undo().undo();
    EXPECT_TRUE(storage().noteEntries().empty());
    EXPECT_TRUE(storage().markerEntries().empty());
    EXPECT_EQ(document->changeCount(), 0);

    // Standard pitch is not undoable; edits with registration off register nothing.
    SetUp();
    // Registration is on for this call, so the missing undo step comes from the kind of entry. The
    // note on the next line is the other case, a normally undoable edit with registration off.
    storage().addStandardPitchEntry(storage().newStandardPitchEntry());
    quietly([&] { storage().addNoteEntry(storage().newNoteEntry()); });
    endEvent();
    EXPECT_FALSE(undo().canUndo());
    EXPECT_EQ(document->changeCount(), 0);
}

// Twenty beats whose first downbeat is at index 2.
std::vector<OrvoBeatEntryPtr> beatsWithFirstDownbeatAt2(Storage& storage) {
    // The storage creates these beats but does not hold them until a test adds them. Beat i lies
    // at frame 1000 * i, so frame 8000 is beat 8.
    std::vector<OrvoBeatEntryPtr> beats;
    for (int i = 0; i < 20; ++i) {
        beats.push_back(storage.newBeatEntry());
        beats.back()->setLocation(1000 * i);
        // The second mark at 7 has to disappear under most of the signatures tested below, which
        // shows that old marks are cleared and not merely added to.
        beats.back()->setDownbeat(i == 2 || i == 7);
    }
    return beats;
}

std::vector<size_t> downbeats(const std::vector<OrvoBeatEntryPtr>& beats) {
    std::vector<size_t> out;
    for (size_t i = 0; i < beats.size(); ++i)
        if (beats[i]->isDownbeat()) out.push_back(i);
    return out;
}

// Creates the entry without adding it, so that a test can pass it as a result, add it or use it as
// a replacement.
OrvoTimeSignatureEntryPtr timeSignature(Storage& storage, uint8_t numerator, uint8_t denominator) {
    auto entry = storage.newTimeSignatureEntry();
    entry->setNumerator(numerator);
    entry->setDenominator(denominator);
    return entry;
}

// Marks are counted from the first existing downbeat, index 2, and the beats before it stay
// unmarked.
TEST_F(UndoFixture, ATimeSignatureReMarksTheDownbeatsFromTheFirstOne) {
    const auto beats = beatsWithFirstDownbeatAt2(storage());
    struct Case {
        uint8_t numerator, denominator;
        std::vector<size_t> marked;
    };
    // With denominator 4 the distance between downbeats is twice the numerator: 3/4 gives 6 beats
    // and 4/4 gives 8, so 2, 10, 18. In 6/8 and 5/2 it is the numerator itself, 6 and 5. The 5/2
    // row happens to keep both of the original marks.
    for (const Case& c : {Case{3, 4, {2, 8, 14}}, Case{6, 8, {2, 8, 14}}, Case{4, 4, {2, 10, 18}}, Case{5, 2, {2, 7, 12, 17}}}) {
        auto remarked = document->beatEntriesWithTimeSignatureAppliedToBeatEntries(
            *timeSignature(storage(), c.numerator, c.denominator), beats);
        ASSERT_TRUE(remarked);
        EXPECT_EQ(downbeats(*remarked), c.marked) << int(c.numerator) << "/" << int(c.denominator);
        EXPECT_NE(remarked->front()->eventId(), beats.front()->eventId()); // copies
        EXPECT_EQ(downbeats(beats), (std::vector<size_t>{2, 7}));         // the originals untouched
    }
    // A zero numerator gives the same beats; no downbeat at all gives none.
    auto same = document->beatEntriesWithTimeSignatureAppliedToBeatEntries(*timeSignature(storage(), 0, 4), beats);
    // The vectors hold pointers, so equality here means the very same entries come back, unlike
    // the copies made above.
    ASSERT_TRUE(same);
    EXPECT_EQ(*same, beats);
    // Without a first downbeat there is nowhere to start counting, and the result is empty instead
    // of a guess at beat 0.
    std::vector<OrvoBeatEntryPtr> plain{storage().newBeatEntry(), storage().newBeatEntry()};
    EXPECT_FALSE(document->beatEntriesWithTimeSignatureAppliedToBeatEntries(*timeSignature(storage(), 3, 4), plain));
}

TEST_F(UndoFixture, ATimeSignatureChangeIsOneStepAndItsUndoReMarksTheBeatsAgain) {
    // The beats go in before the signature. Adding 4/4 then re-marks them from 2 and 7 to 2, 10
    // and 18.
    quietly([&] {
        storage().addBeatEntriesFromArray(beatsWithFirstDownbeatAt2(storage()));
        storage().addTimeSignatureEntry(timeSignature(storage(), 4, 4));
    });
    EXPECT_EQ(downbeats(storage().beatEntries()), (std::vector<size_t>{2, 10, 18}));
    storage().replaceTimeSignatureEntriesInArray(storage().timeSignatureEntries(), {timeSignature(storage(), 3, 4)});
    endEvent();
    EXPECT_EQ(downbeats(storage().beatEntries()), (std::vector<size_t>{2, 8, 14}));
    EXPECT_EQ(undo().undoCount(), 1u);
    // The bar lookup has to follow the new marks. Frame 8000 is beat 8, the second downbeat in
    // 3/4, but under 4/4 it would still lie before the second downbeat at beat 10.
    EXPECT_EQ(document->beatLocator()->barBeatIndexOfSample(8000).bar, 1u);

    undo().undo();
    EXPECT_EQ(downbeats(storage().beatEntries()), (std::vector<size_t>{2, 10, 18}));
    EXPECT_EQ(storage().timeSignatureEntries().front()->numerator(), 4);
    // Re-marking the beats during undo leaves no step of its own. If it did, undo would still be
    // possible here and the single redo step could be lost.
    EXPECT_FALSE(undo().canUndo());
    EXPECT_EQ(undo().redoCount(), 1u);
    undo().redo();
    EXPECT_EQ(storage().timeSignatureEntries().front()->numerator(), 3);
    EXPECT_EQ(downbeats(storage().beatEntries()), (std::vector<size_t>{2, 8, 14}));
}

// Shapes are stored under a key made from the chord entry, so replacing an entry must also move
// its shape to the new key. Otherwise the shape could no longer be found from the chord.
TEST_F(UndoFixture, UserShapesFollowReplacedChordsAndAnOrphanedShapeIsDropped) {
    std::vector<OrvoChordEntryPtr> chords{storage().newChordEntry(), storage().newChordEntry()};
    quietly([&] { storage().addChordEntriesFromArray(chords); });
    auto first = std::make_shared<VELKChordShape>(), second = std::make_shared<VELKChordShape>();
    auto shapes = document->userShapes();
    shapes[document->keyForEntry(*chords[0])] = first;
    shapes[document->keyForEntry(*chords[1])] = second;
    document->setUserShapes(shapes);
    int announced = 0;
    // Counts one notification for each storage call, whether it comes from an edit or from an
    // undo. The token is kept in a variable so that the observer lasts for the whole test.
    auto token = NotificationCenter::defaultCenter().addObserver(OrvoDocument::kChordEntryReplacedWithEntryNotification,
                                                                 document, [&](const Notification&) { ++announced; });

    // X by Y: the shape moves, and back with the undo.
    auto y = storage().copyOfChordEntry(*chords[0]);
    storage().replaceChordEntry(chords[0], y);
    endEvent();
    // The shape is the same object under the new key, and the old key is gone.
    EXPECT_EQ(document->userShapes().at(document->keyForEntry(*y)), first);
    EXPECT_FALSE(document->userShapes().count(document->keyForEntry(*chords[0])));
    undo().undo();
    EXPECT_EQ(document->userShapes().at(document->keyForEntry(*chords[0])), first);
    EXPECT_FALSE(document->userShapes().count(document->keyForEntry(*y)));
    EXPECT_EQ(announced, 2);

    // Two by one: the first shape goes to the new entry, the second is
    // dropped (never kept under an empty key).
    auto merged = storage().newChordEntry();
    // This call has two old entries and one new one, so the second shape has no entry to go to.
    storage().replaceChordEntriesInArray(chords, {merged});
    EXPECT_EQ(document->userShapes().size(), 1u);
    EXPECT_EQ(document->userShapes().at(document->keyForEntry(*merged)), first);
    EXPECT_FALSE(document->userShapes().count(""));
    // Adds and removes are announced too.
    storage().removeChordEntry(merged);
    // The count goes from two to four: one for the merge, although it took away two chords, and
    // one for the removal.
    EXPECT_EQ(announced, 4);
}

// A change of instrument is also written to the defaults, and undo has to write the earlier
// instrument back there too. Checking the document alone would miss a stale default.
TEST_F(UndoFixture, ChangingTheInstrumentIsRememberedAndUndoable) {
    const auto original = storage().instrumentDescription();
    std::vector<VPitchPtr> strings;
    // The pitches run from the highest string to the lowest, G, D, A, E, while the note string
    // "EADG" reads from the lowest up.
    for (int midi : {43, 38, 33, 28}) strings.push_back(VPitch::pitchWithMIDINote(uint8_t(midi)));
    auto bass = VStringedInstrumentDescription::descriptionWithTuning(
        VStringedInstrumentTuning::tuningWithPitches(strings, 20, 0, "Bass", "EADG", std::nullopt), "Bass");
    storage().setInstrumentDescription(bass);
    endEvent();
    // Reads the archived instrument back from the defaults and returns its note string. A missing
    // value, or one that does not unarchive to this class, gives "none", so a failed write shows
    // up as a plain mismatch.
    auto remembered = [&] {
        auto data = defaults->dataForKey(OrvoDocument::kInferredInstrumentDefault);
        auto d = data ? std::dynamic_pointer_cast<VStringedInstrumentDescription>(KeyedUnarchiver::unarchivedObjectOfClasses(
                            *data, {VStringedInstrumentDescription::kCodingClassName}))
                      : nullptr;
        return d ? d->tuning()->noteString() : std::string("none");
    };
    EXPECT_EQ(remembered(), "EADG");
    undo().undo();
    EXPECT_EQ(storage().instrumentDescription(), original);
    EXPECT_EQ(remembered(), original->tuning()->noteString());
    undo().redo();
    // Redo brings back the very object that was set, not an equal copy.
    EXPECT_EQ(storage().instrumentDescription(), bass);
}

// ---- Analysis results ----

Notification result(std::initializer_list<std::pair<const std::string, AnyValue>> values) {
    // Carries just the values, because the tests pass it straight to the document's handlers
    // instead of posting it through the notification center.
    Notification n;
    n.userInfo = UserInfo(values);
    return n;
}

// Results replace what was there when it did not come from a user edit, and they leave neither an
// undo step nor a change count behind.
TEST_F(UndoFixture, BeatsTimeSignatureTempoKeyAndPitchAreWrittenWithoutUndo) {
    // Quiet entries stand for content the user has not touched. The detected beats and tempo may
    // replace them.
    quietly([&] {
        storage().addBeatEntriesFromArray({storage().newBeatEntry()});
        storage().addTempoEntry(storage().newTempoEntry());
        storage().addStandardPitchEntry(storage().newStandardPitchEntry());
    });
    const auto beats = beatsWithFirstDownbeatAt2(storage());
    auto threeFour = timeSignature(storage(), 3, 4);
    auto tempo = storage().newTempoEntry();
    document->beatDetectionDidFinishProcessing(result({{analysis::kAnalysisBeatEntriesKey, beats},
                                                       {analysis::kAnalysisTimeSignatureKey, threeFour},
                                                       {analysis::kAnalysisTempoKey, tempo}}));
    EXPECT_EQ(storage().beatEntries().size(), beats.size());
    // The detected beats arrive marked at 2 and 7. They end up at 2, 8 and 14 because the 3/4 from
    // the same result is applied to them.
    EXPECT_EQ(downbeats(storage().beatEntries()), (std::vector<size_t>{2, 8, 14}));
    EXPECT_EQ(storage().timeSignatureEntries(), (std::vector<OrvoTimeSignatureEntryPtr>{threeFour}));
    EXPECT_EQ(storage().tempoEntries(), (std::vector<OrvoTempoEntryPtr>{tempo}));
    EXPECT_EQ(document->beatLocator()->barBeatIndexOfSample(8000).bar, 1u);

    // A key alone keeps the standard pitch; a mistyped value is skipped.
    const auto pitch = storage().standardPitchEntries();
    auto key = storage().newKeyEntry();
    // The pitch value is a string where an entry is expected. It is skipped on its own, and the
    // key in the same result is still taken.
    document->keyDetectionDidFinishProcessing(
        result({{analysis::kAnalysisKeyKey, key}, {analysis::kAnalysisStandardPitchKey, std::string("440")}}));
    EXPECT_EQ(storage().keyEntries(), (std::vector<OrvoKeyEntryPtr>{key}));
    EXPECT_EQ(storage().standardPitchEntries(), pitch);
    // Ends the event before looking, so that a step still being collected would be noticed.
    endEvent();
    EXPECT_FALSE(undo().canUndo());
    EXPECT_EQ(document->changeCount(), 0);
}

// The user's signature and key were added with registration on, which sets them apart from the
// quiet entries in the test before. Each kind is decided separately: these two stay, while beats
// and tempo, which the user has not edited, are taken from the result.
TEST_F(UndoFixture, ResultsNeverOverwriteWhatTheUserEditedBeforeTheyArrived) {
    auto mine = timeSignature(storage(), 6, 8);
    storage().addTimeSignatureEntry(mine);
    auto myKey = storage().newKeyEntry();
    storage().addKeyEntry(myKey);
    endEvent();
    const auto beats = beatsWithFirstDownbeatAt2(storage());
    document->beatDetectionDidFinishProcessing(result({{analysis::kAnalysisBeatEntriesKey, beats},
                                                       {analysis::kAnalysisTimeSignatureKey, timeSignature(storage(), 4, 4)},
                                                       {analysis::kAnalysisTempoKey, storage().newTempoEntry()}}));
    document->keyDetectionDidFinishProcessing(result({{analysis::kAnalysisKeyKey, storage().newKeyEntry()}}));
    EXPECT_EQ(storage().timeSignatureEntries(), (std::vector<OrvoTimeSignatureEntryPtr>{mine}));
    EXPECT_EQ(storage().keyEntries(), (std::vector<OrvoKeyEntryPtr>{myKey}));
    // The detected beats were taken, marked in the user's 6/8.
    EXPECT_EQ(downbeats(storage().beatEntries()), (std::vector<size_t>{2, 8, 14}));
    EXPECT_EQ(storage().tempoEntries().size(), 1u);
    // The user's two edits are still the undo history.
    endEvent();
    // Both edits were made in one event, so they count as one step, and the results have added
    // none.
    EXPECT_EQ(undo().undoCount(), 1u);
}

// Adds a small chord detector that is already tied to the document's storage and has its input, so
// a test can hand it over as a finished analysis.
struct ChordFixture : UndoFixture {
    chordtest::TempFolder dir;
    chordtest::ManualQueue notices;
    analysis::VELKModelInformedChordDetectorPtr detector;
    void SetUp() override {
        // The base goes first because the detector is attached to the storage of the document
        // created there. A repeated SetUp therefore replaces the document and the detector
        // together.
        UndoFixture::SetUp();
        detector = chordtest::toyDetector(dir);
        ASSERT_TRUE(detector);
        detector->setNoteEntryStorage(document->noteEntryStorage());
        // Five segments in three runs of equal state, 1 1, 8 8 and 1, from which three chords are
        // expected.
        detector->setChromagram(chordtest::chromagramOfStates(dir, notices, {1, 1, 8, 8, 1}));
    }
    // Calls the document's handler directly with the detector in the result. A null detector is
    // allowed and is used to test that case.
    void finish(const analysis::VELKModelInformedChordDetectorPtr& d) {
        document->chordDetectionDidFinishProcessing(result({{analysis::kAnalysisChordDetectorKey, d}}));
    }
    // Runs the main queue until the condition holds. The time limit turns a result that does not
    // come into a failed check instead of a hang.
    bool waitFor(const std::function<bool()>& done) { return mainQueue().runUntil(done, orvo::test::kHangGuard); }
    // Every detection asked for on `queue` has run, and so has what it posted.
    static void drain(const std::shared_ptr<DispatchQueue>& queue) {
        // The order matters. The empty block returns once the requests queued before it have run,
        // and after that the main queue can deliver what they posted. The other way round, a late
        // result could arrive after the checks.
        ASSERT_TRUE(queue);
        queue->sync([] {});
        mainQueue().runUntilIdle();
    }
};

// An empty document is filled by the first detection without an undo step, while a detection the
// user asks for later can be undone.
TEST_F(ChordFixture, TheFirstDetectionFillsAnEmptyDocumentAndAnnouncesTheDetector) {
    int ready = 0;
    auto token = NotificationCenter::defaultCenter().addObserver(OrvoChordManager::kDetectorReadyNotification, document,
                                                                 [&](const Notification&) { ++ready; });
    finish(detector);
    // The detector is announced before finish returns. The chords come later, which is why they
    // are waited for below.
    EXPECT_EQ(ready, 1);
    EXPECT_TRUE(document->isChordDetectorInitialized());
    ASSERT_TRUE(waitFor([&] { return !storage().chordEntries().empty(); }));
    EXPECT_EQ(storage().chordEntries().size(), 3u);
    endEvent();
    EXPECT_FALSE(undo().canUndo());

    // The chord command after an edit: one undo brings the edit back.
    auto edited = storage().copyOfChordEntry(*storage().chordEntries().front());
    edited->setChord(VChord::chordWithString("Am"));
    storage().replaceChordEntry(storage().chordEntries().front(), edited);
    endEvent();
    const auto userChords = idsOf(storage().chordEntries());
    // False leaves undo registration on, so this detection becomes a step of its own on top of the
    // chord edit.
    document->detectAndReplaceChordsWithUndoDisabled(false);
    // Waits for the ids to change, because the newly detected chords are new entries even where
    // they name the same chord.
    ASSERT_TRUE(waitFor([&] { return idsOf(storage().chordEntries()) != userChords; }));
    endEvent();
    // One step is the edit to "Am" and the other is the command. A single undo therefore returns
    // to the user's chords and not to the first detection.
    EXPECT_EQ(undo().undoCount(), 2u);
    undo().undo();
    EXPECT_EQ(idsOf(storage().chordEntries()), userChords);
}

// A chord that is already there prevents the automatic fill, but the detector is still kept for
// later requests.
TEST_F(ChordFixture, ChordsTheDocumentHasAreKeptAndAMissingDetectorIsLogged) {
    auto mine = storage().newChordEntry();
    storage().addChordEntry(mine);
    finish(detector);
    EXPECT_EQ(document->chordDetector(), detector);
    mainQueue().runUntilIdle();
    EXPECT_EQ(storage().chordEntries(), (std::vector<OrvoChordEntryPtr>{mine}));

    SetUp();
    LogCapture log;
    finish(nullptr);
    // The message may come after finish has returned, so the test waits for it before checking
    // that no chords were written.
    ASSERT_TRUE(waitFor([&] { return log.contains("nil chordDetector"); }));
    mainQueue().runUntilIdle();
    EXPECT_TRUE(storage().chordEntries().empty());
}

TEST_F(ChordFixture, RequestsRunOneAtATimeAndNothingIsWrittenAfterTheClose) {
    // Many requests at once on a detector without results: each detection
    // runs alone (the detector takes no locks; the thread sanitizer run
    // watches this), and the last write wins with the same chords.
    // A long song (C and G in turn, 40 segments each), so that detections
    // would overlap if they could.
    std::vector<size_t> states;
    // The state changes after each 40 segments, so 4000 segments make 100 runs and 100 chords.
    for (int i = 0; i < 4000; ++i) states.push_back((i / 40) % 2 ? 8 : 1);
    auto fresh = chordtest::toyDetector(dir);
    fresh->setNoteEntryStorage(document->noteEntryStorage());
    fresh->setChromagram(chordtest::chromagramOfStates(dir, notices, states));
    finish(fresh);
    // These eight requests come on top of the detection started by finish, which may still be
    // running.
    for (int i = 0; i < 8; ++i) document->detectAndReplaceChordsWithUndoDisabled(false);
    ASSERT_TRUE(waitFor([&] { return storage().chordEntries().size() == 100u; }));
    // The wait above can already end with the first result. Draining lets the remaining ones write
    // too, and the count must still be 100: each result replaces the chords instead of adding to
    // them.
    drain(document->chordDetectionQueue());
    EXPECT_EQ(storage().chordEntries().size(), 100u);
    EXPECT_TRUE(undo().canUndo());

    // A result still under way when the document closes is dropped.
    SetUp();
    // The storage is held here so that it can still be examined once the document has closed.
    auto storageBefore = document->noteEntryStorage();
    finish(detector);
    // The queue is fetched before the close and kept, so that the test can wait for the detection
    // already under way. Without that wait, the empty storage might just mean the result had not
    // arrived yet.
    auto queue = document->chordDetectionQueue();
    ASSERT_TRUE(document->close());
    drain(queue);
    EXPECT_TRUE(storageBefore->chordEntries().empty());
    // And a released document takes nothing either.
    SetUp();
    auto orphan = document->noteEntryStorage();
    finish(detector);
    queue = document->chordDetectionQueue();
    // Drops the fixture's reference without calling close, so this path does not depend on what
    // close does. The storage and the queue live on through the test's own pointers.
    document.reset();
    drain(queue);
    EXPECT_TRUE(orphan->chordEntries().empty());
}

} // namespace
} // namespace orvo::documenttest
