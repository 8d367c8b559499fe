// The document's commands on a generated song: marker and region lists and
// navigation, loops, the beat grid and snap points, the chord manager (with
// the chord picker's Done as the picker performs it), menu validation, note
// commands and the viewport settings.
#include "Patience.h"
#include "DocumentRig.h"

#include "model/VStringedInstrumentDescription.h"
#include "model/VStringedInstrumentTuning.h"

#include <nlohmann/json.hpp>

#include <functional>

namespace orvo::documenttest {
namespace {

using Frames = std::vector<int64_t>;

// Takes a container of entry pointers and keeps its order. The names come out in lower case, so a
// chord made from "Am" is compared as "am".
template <class V> std::vector<std::string> chordNames(const V& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e->chord()->stringValue());
    return out;
}

// Opens a fresh song for each test and gives short ways to edit it. The rig is declared before the
// document because members are destroyed in reverse order, so the document goes while the rig's
// services still exist.
struct CommandFixture : ::testing::Test {
    DocumentRig rig;
    std::shared_ptr<OrvoDocument> document;
    int64_t total = 0;

    void SetUp() override {
        document = rig.openSong();
        // The analysis writes nothing into these songs: the tests lay out
        // the beats and chords themselves.
        document->musicInformationRetrievalController()->cancelProcessing();
        // Work that was queued before the cancel runs now, so it cannot add entries in the middle
        // of a test.
        mainQueue().runUntilIdle();
        total = document->playbackController()->totalFrames();
        // The tests place markers at 50000 and ask about frame 60000, so a shorter song would make
        // their expected numbers meaningless.
        ASSERT_GT(total, 60000);
    }
    OrvoNoteEntryStorage& storage() { return *document->noteEntryStorage(); }
    UndoManager& undo() { return document->undoManager(); }
    OrvoPlaybackController& playback() { return *document->playbackController(); }
    // Stands for the end of a user's event: edits made before this call form one undo step and
    // later edits start another. Tests that count undo steps depend on where it is called.
    void endEvent() { mainQueue().runUntilIdle(); }
    // Set-up edits: no undo steps.
    void quietly(const std::function<void()>& edit) {
        // Edits still pending are closed off first, while registration is on. The second endEvent
        // lets work that the edit queued finish before the history is emptied. That last call also
        // drops steps from before the edit, so a test starts with nothing to undo.
        endEvent();
        undo().disableUndoRegistration();
        edit();
        undo().enableUndoRegistration();
        endEvent();
        undo().removeAllActions();
    }
    // The assertion proves that the playhead really stands at the frame. When it fails it leaves
    // this helper and not the calling test.
    void seek(int64_t frame) {
        playback().seekToFrame(frame);
        ASSERT_EQ(playback().currentFrame(), frame);
    }
    // Markers are added in the order given, so a test can pass them unsorted to see whether the
    // document sorts them.
    void addMarkers(const Frames& frames) {
        for (int64_t f : frames) {
            auto m = storage().newMarkerEntry();
            m->setLocation(f);
            storage().addMarkerEntry(m);
        }
    }
    // The template keeps the concrete region type that the storage created, such as a verse or a
    // chorus, up to the call that adds it.
    template <class Region> void addRegion(std::shared_ptr<Region> region, int64_t at) {
        region->setLocation(at);
        storage().addRegionEntry(region);
    }
    // The returned entry is the one put into the storage, for tests that later change its chord or
    // shape.
    OrvoChordEntryPtr addChord(const char* name, int64_t at) {
        auto entry = storage().newChordEntry();
        entry->setLocation(at);
        entry->setChord(VChord::chordWithString(name));
        storage().addChordEntry(entry);
        return entry;
    }
    // 24 beats 3000 frames apart from 3000 on, 4/4, downbeats at these indices.
    void layBeats(const std::vector<size_t>& downbeats) {
        // Beat i lies at frame 3000 * (i + 1), so index 0 is at 3000 and index 23 at 72000.
        // Passing {3, 11, 19} makes downbeats at 12000, 36000 and 60000. Being quiet, the layout
        // is not an undo step, and tests can check that their own command is the only one.
        quietly([&] {
            auto signature = storage().newTimeSignatureEntry();
            signature->setNumerator(4);
            signature->setDenominator(4);
            storage().addTimeSignatureEntry(signature);
            std::vector<OrvoBeatEntryPtr> beats;
            for (size_t i = 0; i < 24; ++i) {
                beats.push_back(storage().newBeatEntry());
                beats.back()->setLocation(int64_t(3000 * (i + 1)));
                beats.back()->setDownbeat(std::find(downbeats.begin(), downbeats.end(), i) != downbeats.end());
            }
            // The beats go in together once their locations and downbeat flags are set, so the
            // storage does not see a half-built grid.
            storage().addBeatEntriesFromArray(beats);
        });
    }
    // Reads back what layBeats takes: indices into the stored beats, counted from 0, not frames.
    std::vector<size_t> downbeats() {
        std::vector<size_t> out;
        auto beats = storage().beatEntries();
        for (size_t i = 0; i < beats.size(); ++i)
            if (beats[i]->isDownbeat()) out.push_back(i);
        return out;
    }
};

TEST_F(CommandFixture, MarkerAndRegionListsSearchesAndNavigation) {
    quietly([&] {
        // The later marker is added first, so the sorted list expected below cannot come from the
        // order of insertion.
        addMarkers({50000, 1000});
        addRegion(storage().newVerseRegionEntry(), 5000);
        addRegion(storage().newMarkerRegionEntry(), 10000);
        addRegion(storage().newChorusRegionEntry(), 20000);
        addRegion(storage().newBridgeRegionEntry(), 30000);
    });
    EXPECT_EQ(document->allMarkers(), (Frames{1000, 50000}));
    EXPECT_EQ(document->allRegionLocations(), (Frames{5000, 10000, 20000, 30000}));
    // The region made by newMarkerRegionEntry is the generic one. It counts as a region but is
    // left out of the high-level markers.
    EXPECT_EQ(document->genericRegionLocations(), (Frames{10000}));
    EXPECT_EQ(document->highLevelMarkers(), (Frames{5000, 20000, 30000})); // no generic section

    // Both sides are optional, so a search that finds nothing would differ from one that answers
    // 0.
    struct Case {
        const char* name;
        std::optional<int64_t> result, expected;
    };
    // The searches are strict: from a marker they go to its neighbour, not to the marker itself.
    // Past the last marker the answer is the song's end, and before the first it is 0.
    for (const auto& c : std::vector<Case>{
             {"next of the last marker", document->nextMarkerToFrame(50000), total},
             {"previous of a marker", document->previousMarkerToFrame(50000), 1000},
             {"previous of the first", document->previousMarkerToFrame(1000), 0},
             {"next of 0", document->nextMarkerToFrame(0), 1000},
             {"next high level", document->nextHighLevelMarkerToFrame(20000), 30000},
             {"previous high level", document->previousHighLevelMarkerToFrame(20000), 5000},
         })
        EXPECT_EQ(c.result, c.expected) << c.name;
    // A range is a start and a length. Frame 3000 lies between the markers 1000 and 50000, which
    // gives 50000 - 1000 = 49000. Frame 60000 has no marker after it, so its range runs to the end
    // of the song.
    EXPECT_EQ(document->markerBoundedLoopRangeForSample(3000), (PlaybackFrameRange{1000, 49000}));
    EXPECT_EQ(document->markerBoundedLoopRangeForSample(60000), (PlaybackFrameRange{50000, uint64_t(total - 50000)}));

    // Holds a pointer to the command, so that one loop can run different member functions on the
    // same document.
    struct Jump {
        void (OrvoDocument::*command)();
        int64_t from, to;
    };
    // Each row starts where the one before it should have landed. From 5000 the high-level jump
    // passes over the generic region at 10000 and reaches 20000, while the plain region jump back
    // from 20000 does stop at 10000.
    for (const auto& j : std::vector<Jump>{{&OrvoDocument::jumpToNextMarker, 0, 1000},
                                           {&OrvoDocument::jumpToNextRegion, 1000, 5000},
                                           {&OrvoDocument::jumpToNextHighLevelMarker, 5000, 20000},
                                           {&OrvoDocument::jumpToPreviousRegion, 20000, 10000},
                                           {&OrvoDocument::jumpToPreviousMarker, 10000, 1000},
                                           {&OrvoDocument::jumpToEnd, 1000, total},
                                           {&OrvoDocument::jumpToPreviousHighLevelMarker, total, 30000},
                                           {&OrvoDocument::jumpToBeginning, 30000, 0}}) {
        // Seeking to the start of the row keeps one wrong jump from spoiling the rows after it.
        seek(j.from);
        (document.get()->*j.command)();
        EXPECT_EQ(playback().currentFrame(), j.to) << "from " << j.from;
    }
}

TEST_F(CommandFixture, DropCommandsToggleAtThePlayheadAndUndo) {
    seek(2000);
    document->dropMarker();
    endEvent();
    EXPECT_EQ(document->allMarkers(), (Frames{2000}));
    // The playhead has not moved, so the second drop finds the marker at 2000 and takes it away.
    // The endEvent between the two drops makes them separate steps, which is why one undo brings
    // the marker back and does not cancel both.
    document->dropMarker();
    endEvent();
    EXPECT_TRUE(document->allMarkers().empty());
    undo().undo();
    EXPECT_EQ(document->allMarkers(), (Frames{2000}));

    // The playhead is still at 2000 here, where a plain marker now lies. It does not keep a chorus
    // marker from being dropped at the same frame.
    document->dropChorusMarker();
    seek(1500);
    document->dropChorusMarker();
    EXPECT_EQ(document->chorusMarkers(), (Frames{2000, 1500})); // not re-sorted
    // The playhead stands at 1500, so this removes the chorus marker there and leaves the one at
    // 2000.
    document->dropChorusMarker();
    EXPECT_EQ(document->chorusMarkers(), (Frames{2000}));
    // Chorus markers are kept apart from the generic ones.
    EXPECT_TRUE(document->genericMarkers().empty());
}

TEST_F(CommandFixture, LoopCommandsSetTheLoopThatPlays) {
    quietly([&] { addMarkers({1000, 50000}); });
    seek(1000);
    // With no loop yet, the range is laid between the playhead and the new frame, whichever comes
    // first: 400 to 1000, a length of 600.
    document->extendLoopToNewFrame(400);
    EXPECT_EQ(document->loopRange(), (PlaybackFrameRange{400, 600}));
    // The document and the player must agree, since the player's range is what is heard.
    EXPECT_EQ(playback().loopRange(), (PlaybackFrameRange{400, 600}));
    EXPECT_TRUE(document->isLoopValid());
    // The new frame lies on the other side of 1000. The loop then runs from 1000 to 2000 and no
    // longer covers 400 to 1000.
    document->extendLoopToNewFrame(2000);
    EXPECT_EQ(document->loopRange(), (PlaybackFrameRange{1000, 1000}));
    document->clearLoop();
    EXPECT_FALSE(document->isLoopValid());
    EXPECT_FALSE(document->validateMenuAction("clearLoop:").enabled);
    document->selectAll();
    EXPECT_EQ(document->loopRange(), (PlaybackFrameRange{0, uint64_t(total)}));
    // The playhead is put between two markers, and the loop takes both of them as its ends.
    seek(3000);
    document->createLoopBetweenAdjacentMarkers();
    EXPECT_EQ(document->loopRange(), (PlaybackFrameRange{1000, 49000}));
    // Clearing first makes the next command start from the playhead: 50000 - 3000 = 47000. The
    // loop left over from before began at 1000.
    document->clearLoop();
    document->extendLoopToNextMarker();
    EXPECT_EQ(document->loopRange(), (PlaybackFrameRange{3000, 47000}));
}

TEST_F(CommandFixture, ShiftingTheDownbeatsIsOneUndoStep) {
    layBeats({3, 11, 19});
    // Each downbeat moves on by one beat, so the one at index 3, frame 12000, goes to index 4,
    // frame 15000.
    document->shiftDownbeatRight();
    endEvent();
    EXPECT_EQ(downbeats(), (std::vector<size_t>{4, 12, 20}));
    undo().undo();
    EXPECT_EQ(downbeats(), (std::vector<size_t>{3, 11, 19}));
    // layBeats emptied the history, so nothing may be left after a single undo. Moving the three
    // downbeats in separate steps would fail here.
    EXPECT_FALSE(undo().canUndo());
}

TEST_F(CommandFixture, SettingADownbeatRelabelsTheBarsAfterItAndUndoRestoresThem) {
    layBeats({0, 8, 16});
    const auto beats = storage().beatEntries();
    // Beat 17, at frame 54000, lies after the new downbeat and serves as the probe: its bar number
    // has to change with the command and come back with the undo.
    const uint64_t later = uint64_t(beats[17]->location());
    const uint64_t barBefore = document->beatLocator()->barIndexOfSample(later);
    // Beat 5 is at 18000, so the playhead stands at 18100 and the next beat is index 6 at 21000.
    seek(beats[5]->location() + 100); // between beats 5 and 6
    document->setDownbeatLocation();
    endEvent();
    EXPECT_EQ(playback().currentFrame(), beats[6]->location()); // the playhead went on to the next beat
    // The downbeats keep their distance of eight beats but now count from index 6: 6, 14, 22. The
    // old one at index 0 is gone too.
    EXPECT_EQ(downbeats(), (std::vector<size_t>{6, 14, 22}));
    EXPECT_NE(document->beatLocator()->barIndexOfSample(later), barBefore);
    // The bar index of the document has to follow both the moved playhead and the new downbeats.
    EXPECT_EQ(document->barIndex(), document->beatLocator()->barIndexOfSample(uint64_t(beats[6]->location())));
    undo().undo();
    EXPECT_EQ(downbeats(), (std::vector<size_t>{0, 8, 16}));
    // The beat locator has to follow an undo as well as the command itself, or bar numbers would
    // be out of step with the stored beats.
    EXPECT_EQ(document->beatLocator()->barIndexOfSample(later), barBefore);

    // After the last beat nothing follows: the command ends, changing nothing.
    seek(beats.back()->location() + 500);
    // The last beat is at 72000 and the playhead at 72500. The command must neither wrap round to
    // the first beat nor fall back to the one before.
    document->setDownbeatLocation();
    endEvent();
    EXPECT_EQ(downbeats(), (std::vector<size_t>{0, 8, 16}));
    EXPECT_EQ(playback().currentFrame(), beats.back()->location() + 500);
}

TEST_F(CommandFixture, SnapPointsAreMarkersAndKeptBeats) {
    quietly([&] { addMarkers({1000, 50000}); });
    // Without beats: markers, the song's end and 0.
    EXPECT_EQ(document->nextSnapPointForFrame(500), 1000);
    // Beyond the last marker the song's end is the snap point, so the search still has an answer.
    EXPECT_EQ(document->nextSnapPointForFrame(60000), total);
    EXPECT_EQ(document->previousSnapPointForFrame(500), 0);
    EXPECT_EQ(document->previousSnapPointForFrame(60000), 50000);

    layBeats({0, 8, 16});
    Frames kept;
    // Only frames are kept, which makes the comparisons below independent of the entry objects.
    for (const auto& b : storage().beatEntriesFilteredByTimeSignature()) kept.push_back(b->location());
    ASSERT_GE(kept.size(), 2u);
    // Downbeats are eight beats apart under a 4/4 signature, so some beats do not fit. Without a
    // dropped beat the loop at the end would check nothing.
    ASSERT_LT(kept.size(), storage().beatEntries().size()); // the time signature drops some
    // Beats and markers compete and the nearer one wins. The minimum allows for the marker at
    // 50000 coming before the next kept beat; the maximum on the next line does the same backwards
    // for the marker at 1000.
    EXPECT_EQ(document->nextSnapPointForFrame(kept[0]), std::min<int64_t>(kept[1], 50000));
    EXPECT_EQ(document->previousSnapPointForFrame(kept[1]), std::max<int64_t>(kept[0], 1000));
    // A dropped beat is no snap point.
    for (const auto& b : storage().beatEntries())
        if (std::find(kept.begin(), kept.end(), b->location()) == kept.end()) {
            // The search starts one frame before the dropped beat, where that beat would be the
            // very next stop if it counted. One such beat is enough to show the rule.
            EXPECT_NE(document->nextSnapPointForFrame(b->location() - 1), b->location());
            break;
        }
}

TEST_F(CommandFixture, BeatNavigationUsesAllBeatsOrTheKeptOnes) {
    layBeats({0, 8, 16});
    const auto all = storage().beatEntries();
    seek(all[0]->location());
    // This command steps through the full list of beats, so it goes from 3000 to 6000.
    document->jumpToNextBeat();
    EXPECT_EQ(playback().currentFrame(), all[1]->location());
    seek(all[0]->location());
    // From the same start, the fine move steps through the kept beats and lands further on. The
    // inequality below makes sure the two lists really differ at this point, so the test can tell
    // the commands apart.
    document->moveForwardFinely();
    const auto kept = storage().beatEntriesFilteredByTimeSignature();
    EXPECT_EQ(playback().currentFrame(), kept[1]->location());
    EXPECT_NE(kept[1]->location(), all[1]->location());
    document->fastForward();
    // From the second kept beat, fast forward goes to the downbeat at index 8, frame 27000. Rewind
    // from there goes back to the downbeat at index 0, frame 3000.
    EXPECT_EQ(playback().currentFrame(), all[8]->location());
    document->rewind();
    EXPECT_EQ(playback().currentFrame(), all[0]->location());
}

// ---- Chords ----

// What the chord picker's Done does with the chord manager (see
// OrvoChordSelectionController::apply): change the entry's chord when it
// differs, store a shape that is not the entry's, and with "change all"
// replace every other occurrence of the old chord.
void pickerDone(OrvoChordManager& manager, OrvoChordEntryPtr entry, const VChordPtr& chord, const VELKChordShapePtr& shape,
                bool changeAll) {
    // The next line may point entry at a replacement, but the last step still has to know which
    // chord was there before.
    const OrvoChordEntryPtr old = entry;
    // Names are compared, not pointers, so choosing an equal chord edits nothing.
    if (chord->stringValue() != entry->chord()->stringValue()) entry = manager.changeChordEntryToChord(entry, chord);
    // The shape is looked up after the chord change, on the entry that is now stored. A default
    // shape then matches and is not written, which keeps userShapes empty for an ordinary choice.
    const auto current = manager.shapeForChordEntry(entry);
    if (!current || !shape->isEqualToShape(*current)) manager.setShapeForChordEntry(shape, entry);
    // The picked entry already has the new chord by now, so this reaches the other occurrences.
    if (changeAll) manager.replaceOccurencesOfChord(old->chord(), chord, shape);
}

TEST_F(CommandFixture, ChordPickerDoneOnTheRealDocument) {
    OrvoChordEntryPtr first;
    quietly([&] {
        // The chords lie at frames 11025, 22050, 44100 and 66150, so the lists of names below are
        // in this order.
        first = addChord("G", 44100 / 4);
        addChord("G", 44100 / 2);
        addChord("Am", 44100);
        addChord("G", 3 * 44100 / 2);
    });
    // The document is itself the chord manager. Going through the base type uses the same calls
    // that the picker has.
    OrvoChordManager& manager = *document;
    const auto g = VChord::chordWithString("G"), c = VChord::chordWithString("C");
    EXPECT_EQ(manager.countOccurencesOfChord(g), 3u); // "3 chords"
    EXPECT_EQ(manager.countOccurencesOfChord(VChord::chordWithString("D")), 0u);
    const auto cShapes = manager.shapesForChord(c);
    // The test needs the default shape at index 0 and a second one that differs from it.
    ASSERT_GE(cShapes.size(), 2u);

    // Done without a change writes nothing.
    const int64_t changes = document->changeCount();
    // Same chord, same shape: neither branch of pickerDone writes, so there is no undo step and
    // the change count stays.
    pickerDone(manager, first, g, manager.shapeForChord(g), false);
    endEvent();
    EXPECT_FALSE(undo().canUndo());
    EXPECT_EQ(document->changeCount(), changes);

    // Done with another chord and its default shape: one replacement, one step.
    pickerDone(manager, first, c, cShapes[0], false);
    endEvent();
    EXPECT_EQ(chordNames(storage().chordEntries()), (std::vector<std::string>{"c", "g", "am", "g"}));
    // The first shape is what C gets anyway, so it is not stored as the user's own.
    EXPECT_TRUE(document->userShapes().empty());
    undo().undo();
    EXPECT_EQ(chordNames(storage().chordEntries()), (std::vector<std::string>{"g", "g", "am", "g"}));
    // The history was empty before this Done, so one undo has to use it up.
    EXPECT_FALSE(undo().canUndo());
    undo().redo();
    EXPECT_EQ(chordNames(storage().chordEntries()), (std::vector<std::string>{"c", "g", "am", "g"}));
    // The chords are back to G after this, which the "change all" part below needs as its start.
    undo().undo();

    // "Change all" with the second C shape: every G becomes C with that shape.
    first = storage().chordEntries().front();
    // The entry is fetched again from the storage because the undo and redo above may have left a
    // different object in its place. The second C shape is not the default, so this time shapes
    // have to be stored as well.
    pickerDone(manager, first, c, cShapes[1], true);
    endEvent();
    EXPECT_EQ(chordNames(storage().chordEntries()), (std::vector<std::string>{"c", "c", "am", "c"}));
    for (const auto& e : storage().chordEntries())
        if (e->chord()->stringValue() == "c") EXPECT_TRUE(manager.shapeForChordEntry(e)->isEqualToShape(*cShapes[1]));
    // One Done, one undo step, shapes included.
    undo().undo();
    EXPECT_EQ(chordNames(storage().chordEntries()), (std::vector<std::string>{"g", "g", "am", "g"}));
    // Undo has to take the stored shapes away together with the chords; left behind, they would
    // belong to chords that are no longer there.
    EXPECT_TRUE(document->userShapes().empty());
    EXPECT_FALSE(undo().canUndo());
    undo().redo();
    EXPECT_EQ(chordNames(storage().chordEntries()), (std::vector<std::string>{"c", "c", "am", "c"}));
    // Redo has to bring the shapes back too. Names alone would not show a loss, because a C
    // without a stored shape has the default one.
    for (const auto& e : storage().chordEntries())
        if (e->chord()->stringValue() == "c") EXPECT_TRUE(manager.shapeForChordEntry(e)->isEqualToShape(*cShapes[1]));
}

TEST_F(CommandFixture, ReplacingWithTheDefaultShapeStoresNoShapes) {
    quietly([&] {
        addChord("G", 1000);
        addChord("G", 2000);
    });
    const auto c = VChord::chordWithString("C");
    // One copy comes back for each replaced chord, here two. The shape passed in is the default
    // for C, so there is nothing to remember for either of them.
    const auto copies = document->replaceOccurencesOfChord(VChord::chordWithString("G"), c, document->shapeForChord(c));
    EXPECT_EQ(copies.size(), 2u);
    EXPECT_TRUE(document->userShapes().empty());
}

TEST_F(CommandFixture, ChordsAreShownAndPlayedUnderThePitchShiftAndClampFret) {
    auto standard = VStringedInstrumentTuning::stringedInstrumentTuning();
    quietly([&] {
        // The argument 3 is the clamp fret, as the name "Capo 3" says. The string pitches stay
        // those of the standard tuning.
        storage().setInstrumentDescription(VStringedInstrumentDescription::descriptionWithTuning(
            VStringedInstrumentTuning::tuningWithPitches(standard->stringPitches(), 22, 3, "Capo 3", standard->noteString(),
                                                         std::nullopt),
            "Guitar"));
    });
    playback().setPitchAdjustment(2.5); // rounds to 2
    const auto g = VChord::chordWithString("G");
    const auto shown = document->transposedChordForDisplay(g);
    // Shown chords add the pitch shift and subtract the clamp fret: 2 - 3 = -1, one semitone below
    // G. Either spelling of that chord is accepted.
    EXPECT_TRUE(shown->stringValue() == "f#" || shown->stringValue() == "gb") << shown->stringValue();
    EXPECT_TRUE(document->untransposedChord(shown)->isEqualToChord(g));
    // Playback takes the pitch shift without the clamp fret: G plus two semitones is A.
    EXPECT_EQ(document->transposedChordForPlayback(g)->stringValue(), "a");
}

TEST_F(CommandFixture, AUserShapeBelongsToItsPitchShiftAndChangingTheChordIsUndoable) {
    OrvoChordEntryPtr entry;
    quietly([&] { entry = addChord("G", 1000); });
    const auto shapes = document->shapesForChord(entry->chord());
    ASSERT_GE(shapes.size(), 2u);
    // The second shape is chosen because the default one would look the same at every pitch shift
    // in this test.
    document->setShapeForChordEntry(shapes[1], entry);
    EXPECT_EQ(document->shapeForChordEntry(entry), shapes[1]);
    playback().setPitchAdjustment(1);
    // At a shift of 1 no shape was chosen, so the default shows. Going back to 0 brings the user's
    // shape back, so it was hidden and not deleted.
    EXPECT_TRUE(document->shapeForChordEntry(entry)->isEqualToShape(*document->shapeForChord(entry->chord())));
    playback().setPitchAdjustment(0);
    EXPECT_EQ(document->shapeForChordEntry(entry), shapes[1]);
    endEvent();
    // The history is emptied so that the chord change below is the one step to undo.
    undo().removeAllActions();

    const auto changed = document->changeChordEntryToChord(entry, VChord::chordWithString("C"));
    endEvent();
    // A shape chosen for G means nothing for C, so it goes with the old chord.
    EXPECT_TRUE(document->userShapes().empty());
    EXPECT_EQ(chordNames(storage().chordEntries()), (std::vector<std::string>{"c"}));
    undo().undo();
    ASSERT_EQ(storage().chordEntries().size(), 1u);
    // Undo has to restore the entry under its old event id, and the shape check after it finds the
    // user's shape through the original entry again.
    EXPECT_EQ(storage().chordEntries().front()->eventId(), entry->eventId());
    EXPECT_EQ(document->shapeForChordEntry(entry), shapes[1]);
    EXPECT_FALSE(undo().canUndo());
}

TEST_F(CommandFixture, DroppingAChordWithoutADetectorDoesNothing) {
    document->dropChordMarker();
    endEvent();
    EXPECT_TRUE(storage().chordEntries().empty());
    // SetUp cancelled the analysis, so there are no candidates to take a chord from. The command
    // then adds no entry, not even an empty one.
    EXPECT_FALSE(document->candidateChordResultsAtSample(0));
}

TEST_F(CommandFixture, NotesFromChordsStrumEachShape) {
    quietly([&] {
        addChord("G", 10000);
        addChord("E", 30000);
        addChord("Em", 50000);
        // This note is there before the command and must be gone afterwards: with it the storage
        // would hold 19 notes, not the 18 that the test waits for.
        auto note = storage().newNoteEntry();
        note->setPitch(VPitch::pitchWithMIDINote(40));
        storage().addNoteEntry(note);
    });
    // The expected number is summed from the same default shapes that the command has to use, one
    // note for each sounding string.
    size_t expected = 0;
    for (const auto& e : storage().chordEntries())
        expected += storage().instrumentDescription()->tuning()->pitchesForShape(*document->shapeForChord(e->chord()), 0).size();
    EXPECT_EQ(expected, 18u); // three six-string shapes
    document->createChordNoteEntries();
    // The notes may arrive after the command has returned, so the main queue runs until their
    // number is right.
    ASSERT_TRUE(mainQueue().runUntil([&] { return storage().noteEntries().size() == expected; }, orvo::test::kHangGuard));
    const auto notes = storage().noteEntries();
    // The first six notes are the strum of the G chord. Each string starts 882 frames after the
    // one before, at 10000, 10882 and so on up to 14410; at 44100 frames a second that is 20 ms
    // apart and half a second long.
    for (size_t k = 0; k < 6; ++k) {
        EXPECT_EQ(notes[k]->location(), int64_t(10000 + 882 * k));
        EXPECT_EQ(notes[k]->length(), 22050u);
    }
}

// ---- Menus and notes ----

TEST_F(CommandFixture, MenuValidationWithAndWithoutSongAndSelection) {
    // This document reads no file, so it has no song for the commands to act on.
    auto songless = OrvoDocument::create(rig.services());
    OrvoNoteEntryPtr note;
    quietly([&] {
        note = storage().newNoteEntry();
        note->setPitch(VPitch::pitchWithMIDINote(64));
        note->setLocation(1000);
        storage().addNoteEntry(note);
    });
    // The three flags are the expected states without a song, with a song and no notes selected,
    // and with one note selected.
    struct Case {
        const char* action;
        bool noSong, song, songAndSelection;
    };
    auto state = [](OrvoDocument& d, const char* a) { return d.validateMenuAction(a).enabled; };
    for (const auto& c : std::vector<Case>{
             {"playPause:", false, true, true},
             {"dropChordMarker:", false, true, true},
             {"jumpToNextMarker:", false, true, true},
             {"increaseSpeed:", false, true, true},
             {"increasePitch:", false, true, true},
             {"zoomIn:", false, true, true},
             {"increaseSelectedNotesFretSelection:", false, false, true},
             {"clearNoteEntrySelection:", false, false, true},
             {"deleteSelectedNoteEntries:", false, false, true},
             {"clearLoop:", false, false, false},
             {"loop:", false, false, false},
             {"saveDocument:", false, true, true},
         }) {
        // The pass before left the note selected, so the selection is emptied again before the
        // middle column is checked. The two loop commands stay disabled in all three columns
        // because no loop is set.
        document->setSelectedNoteEntries({});
        EXPECT_EQ(state(*songless, c.action), c.noSong) << c.action;
        EXPECT_EQ(state(*document, c.action), c.song) << c.action;
        document->setSelectedNoteEntries({note});
        EXPECT_EQ(state(*document, c.action), c.songAndSelection) << c.action;
    }
    // Limits and titles.
    document->setZoomLevel(1);
    // At the upper limit the menu item is disabled, so the user cannot ask for more. The pitch
    // limit below works the same way.
    EXPECT_FALSE(state(*document, "zoomIn:"));
    playback().setPitchAdjustment(12);
    EXPECT_FALSE(state(*document, "increasePitch:"));
    EXPECT_EQ(document->validateMenuAction("playPause:").title, "Play");
    document->setSelectedNoteEntries({});
    // With nothing selected the title is singular; the plural needs more than one entry in the
    // selection.
    EXPECT_EQ(document->validateMenuAction("deleteSelectedNoteEntries:").title, "Delete Selected Note");
    // The same note given twice counts as two here, which is enough for the plural title.
    document->setSelectedNoteEntries({note, note});
    EXPECT_EQ(document->validateMenuAction("deleteSelectedNoteEntries:").title, "Delete Selected Notes");
}

TEST_F(CommandFixture, DeletedNotesLeaveTheSelectionSoFretCommandsCannotBringThemBack) {
    quietly([&] {
        for (int i = 0; i < 2; ++i) {
            auto note = storage().newNoteEntry();
            note->setPitch(VPitch::pitchWithMIDINote(uint8_t(60 + i)));
            // The first note is at 2000 and the second at 1000, so the selection can be seen to
            // follow location and not the order of insertion.
            note->setLocation(2000 - 1000 * i);
            storage().addNoteEntry(note);
        }
    });
    document->selectAllNoteEntries();
    ASSERT_EQ(document->selectedNoteEntries().size(), 2u);
    EXPECT_EQ(document->selectedNoteEntries()[0]->location(), 1000);
    document->deleteSelectedNoteEntries();
    endEvent();
    EXPECT_TRUE(storage().noteEntries().empty());
    EXPECT_TRUE(document->selectedNoteEntries().empty());
    // Fret commands put changed notes into the storage. A selection that still held the deleted
    // notes would bring them back here.
    document->increaseSelectedNotesFretSelection();
    endEvent();
    EXPECT_TRUE(storage().noteEntries().empty());
    undo().undo();
    EXPECT_EQ(storage().noteEntries().size(), 2u);
    // Both notes were deleted in one step, and the fret command on an empty selection added none.
    EXPECT_FALSE(undo().canUndo());
}

TEST_F(CommandFixture, ThePositionMenuOfOneSelectedNote) {
    struct Title {
        uint8_t string;
        int8_t fret;
        const char* title;
    };
    // Strings count from 1. Fret -1 means that no fret is named and 0 is the open string. The rows
    // cover the endings: 12 takes "th" although it ends in 2, and 21 takes "st".
    for (const auto& t : std::vector<Title>{{1, -1, "1st String"}, {3, 0, "3rd String, Open"}, {2, 5, "2nd String, 5th Fret"},
                                            {6, 12, "6th String, 12th Fret"}, {4, 21, "4th String, 21st Fret"}})
        EXPECT_EQ(OrvoDocument::titleForStringIndex(t.string, t.fret), t.title);

    OrvoNoteEntryPtr note, other;
    quietly([&] {
        note = storage().newNoteEntry();
        note->setPitch(VPitch::pitchWithMIDINote(64)); // E4
        note->setLocation(1000);
        other = storage().copyOfNoteEntry(*note);
        other->setLocation(5000);
        storage().addNoteEntriesFromArray(std::vector<OrvoNoteEntryPtr>{note, other});
    });
    document->setSelectedNoteEntries({note, other});
    // Positions belong to one pitch, so the menu is empty for two notes, while the command that
    // moves the selection's frets still works.
    EXPECT_TRUE(document->stringPositionMenuItems().empty());
    EXPECT_TRUE(document->validateMenuAction("increaseSelectedNotesFretSelection:").enabled);

    document->setSelectedNoteEntries({note});
    const auto frets = *document->selectedNoteEntryFretSelections();
    // The list is indexed by string, with the highest first. MIDI note 64 is the open first
    // string, and the second string is tuned to 59, which gives fret 64 - 59 = 5.
    EXPECT_EQ(frets[0], 0); // the open high E
    EXPECT_EQ(frets[1], 5);
    auto items = document->stringPositionMenuItems();
    ASSERT_EQ(items.size(), 6u);
    // Counts the strings that can play the note. This number, not the string's index, is what a
    // menu item stores.
    int8_t playable = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].title, OrvoDocument::titleForStringIndex(uint8_t(i + 1), frets[i]));
        // A negative fret means that the string cannot play the note. It keeps its line in the
        // menu but gets no position to choose.
        if (frets[i] < 0) {
            EXPECT_FALSE(items[i].positionIndex);
            continue;
        }
        EXPECT_EQ(items[i].positionIndex, playable);
        // A new note uses its first playable position, so that one is checked.
        EXPECT_EQ(items[i].checked, playable == 0);
        ++playable;
    }

    // Position 1 is the second playable string. Strings 1 and 2 can both play this note, so here
    // it is also the item at index 1.
    document->setNoteEntryFretSelection(note, 1);
    endEvent();
    // The selection has to hold the changed note, or the next menu would show the old position.
    ASSERT_EQ(document->selectedNoteEntries().size(), 1u);
    EXPECT_EQ(document->selectedNoteEntries()[0]->fretSelection(), 1);
    EXPECT_TRUE(document->stringPositionMenuItems()[1].checked);
    undo().undo();
    EXPECT_EQ(storage().noteEntries()[0]->eventId(), note->eventId());
    EXPECT_FALSE(undo().canUndo());
}

TEST_F(CommandFixture, ZoomAndIntensityCommands) {
    document->setZoomLevel(0.42);
    document->zoomIn();
    // The expected value goes through float because the zoom level does; the double 0.45 is a
    // slightly different number and would not compare equal.
    EXPECT_EQ(document->zoomLevel(), double(0.45f));
    document->setIntensity(0.95);
    document->increaseSpectrogramIntensity();
    // The step from 0.95 is cut off at 1.0, and at that limit the command is disabled.
    EXPECT_EQ(document->intensity(), 1.0);
    EXPECT_FALSE(document->validateMenuAction("increaseSpectrogramIntensity:").enabled);
}

// ---- Viewport settings ----

FileWrapperPtr jsonFile(const std::string& text) {
    // The text is not checked, so tests can also hand over broken JSON.
    return FileWrapper::regularFileWithContents(FileWrapper::Bytes(text.begin(), text.end()));
}

TEST(DocumentViewport, TheSettingsFileReadsWhatItWroteAndNormalisesWhatItReads) {
    DocumentRig rig;
    auto a = OrvoDocument::create(rig.services());
    // All four values differ from those a new document starts with, so a field lost on the way
    // would show up in the comparison.
    a->setChordsDisplay(1);
    a->setNotationDisplay(0);
    a->setLeftHandedChords(true);
    a->setSongViewMode(1);
    Error error;
    auto file = a->viewportSettingsFileWrapper(&error);
    ASSERT_TRUE(file);
    auto b = OrvoDocument::create(rig.services());
    ASSERT_TRUE(b->readViewportSettingsFromFileWrapper(file, &error));
    EXPECT_EQ(std::make_tuple(b->chordsDisplay(), b->notationDisplay(), b->leftHandedChords(), b->songViewMode()),
              std::make_tuple(int64_t(1), int64_t(0), true, int64_t(1)));

    // The order of the fields here is that of the tuple compared below: chords, notation, mode,
    // then left-handed.
    struct Case {
        const char* json;
        int64_t chords, notation, mode;
        bool leftHanded;
    };
    // Fields are judged one by one. A missing, out-of-range or wrongly typed value gives its
    // default (2, 1, 0, false) while valid ones beside it are kept. The last row shows that 0 is a
    // real choice for both displays and not taken for a missing value.
    for (const auto& c : std::vector<Case>{{R"({"songViewMode": 1})", 2, 1, 1, false},
                                          {R"({"chordsDisplay": 7, "notationDisplay": 5, "songViewMode": 3})", 2, 1, 0, false},
                                          {R"({"chordsDisplay": -1, "notationDisplay": "x", "leftHandedChords": true})", 2, 1, 0, true},
                                          {R"({"chordsDisplay": 0, "notationDisplay": 0})", 0, 0, 0, false}}) {
        auto d = OrvoDocument::create(rig.services());
        ASSERT_TRUE(d->readViewportSettingsFromFileWrapper(jsonFile(c.json), &error)) << c.json;
        EXPECT_EQ(std::make_tuple(d->chordsDisplay(), d->notationDisplay(), d->songViewMode(), d->leftHandedChords()),
                  std::make_tuple(c.chords, c.notation, c.mode, c.leftHanded))
            << c.json;
    }
    auto d = OrvoDocument::create(rig.services());
    d->setSongViewMode(1);
    // An array is valid JSON but not a settings object, so the whole file is refused with an
    // error. This differs from a bad field, which falls back to its default.
    EXPECT_FALSE(d->readViewportSettingsFromFileWrapper(jsonFile("[1, 2]"), &error));
    EXPECT_EQ(error.code, -1);
    EXPECT_EQ(error.localizedDescription, "Could not load viewport settings data. Please contact support to notify us of this issue.");
    // This text breaks off after the colon and does not parse. The mode set to 1 beforehand shows
    // that a refused file leaves the document as it was.
    EXPECT_FALSE(d->readViewportSettingsFromFileWrapper(jsonFile("{\"songViewMode\": "), &error));
    EXPECT_EQ(d->songViewMode(), 1); // nothing changed
}

TEST(DocumentViewport, DefaultsStartNewDocumentsAndAUserChangeBecomesTheDefault) {
    DocumentRig rig;
    // The stored defaults are out of range on purpose: they are normalised like those of a file, 7
    // to 2 and 3 to 0.
    rig.defaults->setInteger(7, "chordsDisplay");
    rig.defaults->setInteger(3, "songViewMode");
    auto a = OrvoDocument::create(rig.services());
    EXPECT_EQ(a->chordsDisplay(), 2);
    EXPECT_EQ(a->songViewMode(), 0);
    // This document exists before the change, so it shows that a new default does not reach
    // documents already open.
    auto b = OrvoDocument::create(rig.services());
    a->userDidChangeChordsDisplay(songview::OrvoChordsDisplayNames);
    a->userDidChangeSongViewMode(1);
    EXPECT_EQ(a->chordsDisplay(), 1);
    EXPECT_EQ(b->chordsDisplay(), 2); // other open documents keep theirs
    // Created after the change, this one starts with the values the user chose in the first
    // document.
    auto c = OrvoDocument::create(rig.services());
    EXPECT_EQ(c->chordsDisplay(), 1);
    EXPECT_EQ(c->songViewMode(), 1);
}

TEST(DocumentViewport, APackageKeepsItsSettingsAndASavedDocumentShares) {
    DocumentRig rig;
    auto document = rig.openSong();
    EXPECT_FALSE(document->sharingItems()); // never saved
    document->setSongViewMode(1);
    document->setChordsDisplay(0);
    // The title appears in the text that is shared, so it is set before the save.
    document->setSongTitle("Blue");
    const auto package = rig.dir.path / "Blue.orvo";
    Error error;
    ASSERT_TRUE(document->saveToURL(package, kOrvoDocumentType, &error)) << error.description();
    auto items = document->sharingItems();
    ASSERT_TRUE(items);
    EXPECT_EQ(items->file, package);
    EXPECT_EQ(items->text, "Here is my transcription of Blue, created using Orvo!");
    const auto json = nlohmann::json::parse(std::ifstream(package / kViewportSettingsFilename));
    // The written file holds the four settings and nothing else.
    EXPECT_EQ(json.size(), 4u);
    // The first document is closed and its queued work run before the package is opened again, so
    // the values checked below are read from the package.
    document->close();
    mainQueue().runUntilIdle();
    auto back = rig.openPackage(package, &error);
    ASSERT_TRUE(back) << error.description();
    EXPECT_EQ(back->songViewMode(), 1);
    EXPECT_EQ(back->chordsDisplay(), 0);
}

} // namespace
} // namespace orvo::documenttest
