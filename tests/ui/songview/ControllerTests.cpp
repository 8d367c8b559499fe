// The song view controller offscreen: bindings, layouts, display
// forwarding, playback, zoom and scrolling, with a fake document and a
// recording spectrogram view.
#include "tests/ui/songview/ControllerFakes.h"
#include "ui/songview/SpectrogramGeometry.h"

#include <QPointer>
#include <QScrollBar>
#include <QWidget>

#include <gtest/gtest.h>

namespace orvo::songview::test {
namespace {

// Prefers the identity of an observable held in the value and falls back to the value's own object
// identity, so both kinds can be compared with the identities the tests take from raw pointers.
ObjectIdentity idOf(const AnyValue& v) {
    if (auto o = observableFromValue(v)) return identityOf(o.get());
    return v.objectIdentity();
}

// Three things are checked for a row: the key path recorded by the lane's binding, the object it
// observes, and, where an object is expected, that the path resolves to that object. A placeholder
// lane must also have received it.
TEST(SongViewControllerBindings, EveryLaneNameResolvesToItsObject) {
    ControllerFixture f;
    auto& c = *f.controller;
    // The casts name the interface through which the key path is expected to hand over the object.
    // A class with several bases has several base pointers, so the expected identity is taken from
    // a stated one.
    const ObjectIdentity self = identityOf(static_cast<MusicViewportManager*>(&c));
    const ObjectIdentity doc = identityOf(f.document.get());
    const ObjectIdentity info = identityOf(static_cast<PlaybackInfoManager*>(f.document->info.get()));
    const ObjectIdentity storage = identityOf(f.document->noteEntryStorage().get());
    const ObjectIdentity regions = identityOf(static_cast<RegionInfoManager*>(f.document->regions.get()));
    struct Row {
        ui::Bindable* lane;
        const char* name;
        const char* keyPath;
        ObjectIdentity expected; // null: a plain value
    };
    auto* spectrogram = &f.spectrogramView();
    auto* tab = &f.placeholder(LaneKind::tabLane);
    auto* chord = &f.placeholder(LaneKind::chordLane);
    auto* markers = &f.placeholder(LaneKind::markerContainer);
    auto* region = &f.placeholder(LaneKind::regionBar);
    auto* note = &f.placeholder(LaneKind::noteLane);
    auto* markerView = &f.placeholder(LaneKind::markerView);
    // A binding's name need not match its key path: the tab lane's "viewportManager" follows
    // "musicViewportManager", and the marker view reaches the same controller through "self".
    // Swapping the two columns would make such a row fail.
    const Row rows[] = {
        {spectrogram, "musicViewportManager", "musicViewportManager", self},
        {c.timelineView(), "musicViewportManager", "musicViewportManager", self},
        {c.waveformView(), "musicViewportManager", "musicViewportManager", self},
        {tab, "viewportManager", "musicViewportManager", self},
        {c.playheadContainerView(), "viewportManager", "musicViewportManager", self},
        {chord, "musicViewportManager", "musicViewportManager", self},
        {markers, "musicViewportManager", "musicViewportManager", self},
        {region, "musicViewportManager", "musicViewportManager", self},
        {note, "musicViewportManager", "musicViewportManager", self},
        {spectrogram, "intensity", "representedObject.intensity", nullptr},
        {spectrogram, "pitchAdjustment", "representedObject.playbackInfoManager.pitchAdjustment", nullptr},
        {c.timelineView(), "playbackInfoManager", "representedObject.playbackInfoManager", info},
        {c.timelineView(), "displayBeats", "representedObject.displayBeatsInTimeline", nullptr},
        {c.timelineView(), "playheadScrubbingDelegate", "playheadScrubbingDelegate", nullptr},
        {c.waveformView(), "waveform", "representedObject.waveform", nullptr},
        {tab, "noteEntryStorage", "representedObject.noteEntryStorage", storage},
        {tab, "playbackInfoManager", "representedObject.playbackInfoManager", info},
        {tab, "pitchAdjustment", "representedObject.playbackInfoManager.pitchAdjustment", nullptr},
        {chord, "noteEntryStorage", "representedObject.noteEntryStorage", storage},
        {chord, "playbackInfoManager", "representedObject.playbackInfoManager", info},
        {chord, "pitchAdjustment", "representedObject.playbackInfoManager.pitchAdjustment", nullptr},
        {chord, "chordManager", "representedObject", doc},
        {markers, "genericMarkers", "representedObject.genericMarkers", nullptr},
        {markers, "chorusMarkers", "representedObject.chorusMarkers", nullptr},
        {markers, "verseMarkers", "representedObject.verseMarkers", nullptr},
        {markers, "bridgeMarkers", "representedObject.bridgeMarkers", nullptr},
        {markers, "markerManager", "representedObject", doc},
        {markers, "loopManager", "representedObject", doc},
        {markers, "playbackInfoManager", "representedObject.playbackInfoManager", info},
        {region, "beatManager", "representedObject", doc},
        {region, "noteEntryStorage", "representedObject.noteEntryStorage", storage},
        {region, "playbackInfoManager", "representedObject.playbackInfoManager", info},
        {region, "activeRegion", "loopingRegion", nullptr},
        {region, "regionInfoManager", "regionInfoManager", regions},
        {note, "playbackInfoManager", "representedObject.playbackInfoManager", info},
        {note, "noteEntryStorageOwner", "representedObject", doc},
        {note, "noteEntryStorage", "representedObject.noteEntryStorage", storage},
        {note, "selectedNoteEntries", "representedObject.selectedNoteEntries", nullptr},
        {note, "pitchAdjustment", "representedObject.playbackInfoManager.pitchAdjustment", nullptr},
        {markerView, "musicViewportManager", "self", self},
        {markerView, "noteEntryStorage", "representedObject.noteEntryStorage", storage},
        {markerView, "playbackControl", "representedObject.playbackControl",
         identityOf(static_cast<PlaybackControl*>(f.document->control.get()))},
    };
    // The bindings observe this root, and the same root resolves the paths below, so the wiring
    // and the resulting objects are checked against one starting point.
    auto root = c.keyPathRoot();
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " → " + row.keyPath);
        const ui::BindingInfo* binding = row.lane->infoForBinding(row.name);
        // Fatal on purpose, as the next lines dereference the binding.
        ASSERT_NE(binding, nullptr);
        EXPECT_EQ(binding->observedKeyPath, row.keyPath);
        // The binding's reference has to be locked first; an observed object that had already gone
        // would give null here and fail the comparison.
        EXPECT_EQ(binding->observedObject.lock().get(), root.get());
        // Rows with a null expectation carry numbers, flags or other values without an identity to
        // compare, so for them the check ends with the wiring.
        if (row.expected) EXPECT_EQ(idOf(valueForKeyPath(*root, row.keyPath)), row.expected);
        // The cast filters out the real views, such as the ruler and the waveform, which have no
        // log of bound objects to ask.
        if (auto* p = dynamic_cast<PlaceholderLane*>(row.lane); p && row.expected)
            EXPECT_EQ(p->boundObject(row.name), row.expected);
    }
    // The intensity and the note lane's width reach the lanes.
    EXPECT_EQ(f.spectrogramView().values["intensity"].number().value_or(-1), 0.25);
    // The scroll views are handed out as plain ui::ScrollView, so the cast across to Bindable also
    // proves that the concrete class can be bound at all.
    for (ui::ScrollView* s : c.scrollViews()) {
        auto* b = dynamic_cast<ui::Bindable*>(s);
        ASSERT_NE(b, nullptr);
        ASSERT_NE(b->infoForBinding("playbackInfoManager"), nullptr);
        EXPECT_EQ(b->infoForBinding("playbackInfoManager")->observedKeyPath, "representedObject.playbackInfoManager");
    }
}

// Covers both ends of a binding's life: a replaced storage must arrive at the lanes through the
// standing key path, without binding again, and teardown must remove a fixed set and leave the
// others alone.
TEST(SongViewControllerBindings, NewStorageRebindsAndTeardownRemovesItsFour) {
    ControllerFixture f;
    auto fresh = OrvoNoteEntryStorage::create();
    f.document->setStorage(fresh);
    for (LaneKind kind : {LaneKind::tabLane, LaneKind::chordLane, LaneKind::regionBar, LaneKind::noteLane,
                          LaneKind::markerView}) {
        SCOPED_TRACE(laneKindName(kind));
        EXPECT_EQ(f.placeholder(kind).boundObject("noteEntryStorage"), identityOf(fresh.get()));
    }
    // The new storage refreshed the note lane.
    const auto& calls = f.placeholder(LaneKind::noteLane).calls();
    // Guards back() below, which is undefined on an empty vector.
    ASSERT_FALSE(calls.empty());
    // The range {0, 1} is the last thing the note lane hears after the swap, so nothing may be
    // sent to it after this refresh.
    EXPECT_EQ(calls.back(), "noteStorage:invalidateDisplayInRange:{0, 1}");

    // The count is shared by the whole process, so the test compares a difference. The four are
    // the ruler's "musicViewportManager" and "playbackInfoManager" and the waveform's
    // "musicViewportManager" and "waveform".
    const std::size_t before = ui::Bindable::liveBindingCount();
    f.controller->teardownBindings();
    EXPECT_EQ(ui::Bindable::liveBindingCount(), before - 4);
    EXPECT_EQ(f.controller->timelineView()->infoForBinding("musicViewportManager"), nullptr);
    EXPECT_EQ(f.controller->timelineView()->infoForBinding("playbackInfoManager"), nullptr);
    // The ruler's "displayBeats" outlives teardown; removing it as well would make the difference
    // five.
    EXPECT_NE(f.controller->timelineView()->infoForBinding("displayBeats"), nullptr);
    EXPECT_TRUE(f.controller->waveformView()->boundBindingNames().empty());
}

// Runs the chord values against the notation values in one controller, so a row starts from the
// layout the previous row left behind. The heights must therefore depend on the current values
// alone.
TEST(SongViewControllerLayout, ChordAndNotationDisplayTable) {
    ControllerFixture f;
    auto& c = *f.controller;
    auto& chord = f.placeholder(LaneKind::chordLane);
    auto& background = f.placeholder(LaneKind::chordLaneBackground);
    struct ChordRow {
        int64_t value;
        double height, gap;
        const char* boxesCall; // null: none sent
    };
    // Value 7 stands for an unknown setting: it gets the plain height of 32 and the gap of 20, but
    // sends nothing about boxes. Value 0 closes the lane and its gap and sends nothing either.
    const ChordRow chordRows[] = {{0, 0, 0, nullptr}, {1, 32, 20, "NO"}, {2, 98, 20, "YES"}, {7, 32, 20, nullptr}};
    const std::pair<int64_t, double> notationRows[] = {{0, 0}, {1, 94}, {7, 94}};
    for (const ChordRow& cr : chordRows)
        for (auto [notation, tabHeight] : notationRows) {
            SCOPED_TRACE("chords " + std::to_string(cr.value) + " notation " + std::to_string(notation));
            // Cleared before both updates, so the exact comparison below also proves that the
            // notation update sends nothing to the chord lane or its background.
            chord.clearCalls();
            background.clearCalls();
            c.updateNotationDisplay(notation);
            c.updateChordsDisplay(cr.value);
            const ui::Rect chordFrame = c.chordEntryContainerScrollView()->frame();
            const ui::Rect tabFrame = c.notationScrollView()->frame();
            EXPECT_NEAR(chordFrame.height(), cr.height, 1e-6);
            // The gap is measured between the two frames: with chords hidden the notation lane
            // must touch the collapsed chord lane, otherwise it starts 20 points below it.
            EXPECT_NEAR(tabFrame.minY() - chordFrame.maxY(), cr.gap, 1e-6);
            EXPECT_NEAR(tabFrame.height(), tabHeight, 1e-6);
            // Left empty for the values that send no box call, which makes the equality below a
            // check for silence. For the others the order counts: the box setting comes before the
            // layout request that uses it.
            std::vector<std::string> expected, expectedBackground;
            if (cr.boxesCall) {
                expected = {std::string("setShowChordBoxes:") + cr.boxesCall, "setNeedsLayout"};
                expectedBackground = {std::string("setChordBoxesVisible:") + cr.boxesCall};
            }
            EXPECT_EQ(chord.calls(), expected);
            EXPECT_EQ(background.calls(), expectedBackground);
        }
    // Boxes → none → boxes restores 98 and the boxes; the document drives it.
    f.document->setChordsDisplay(2);
    // Passing through 0 makes the next change to 2 a real transition; the log is then cleared so
    // that its first entry belongs to the return of the boxes.
    f.document->setChordsDisplay(0);
    EXPECT_EQ(c.chordEntryContainerScrollView()->frame().height(), 0);
    chord.clearCalls();
    f.document->setChordsDisplay(2);
    EXPECT_EQ(c.chordEntryContainerScrollView()->frame().height(), 98);
    ASSERT_FALSE(chord.calls().empty());
    EXPECT_EQ(chord.calls().front(), "setShowChordBoxes:YES");
}

// The two view modes trade height between the note lane and the waveform. The test then shrinks
// the note range to show who gets the spare space, and pins the frames that depend on it.
TEST(SongViewControllerLayout, ListenAndTranscribeGeometry) {
    ControllerFixture f;
    auto& c = *f.controller;
    ui::ScrollView* note = c.noteEntryContainerScrollView();
    c.displayListenViewMode();
    EXPECT_EQ(note->frame().height(), 0);
    // In listening mode the collapsed note lane's height goes to the waveform, so it must exceed
    // the 50 points it is held to in transcribe mode with a tall note lane.
    const double listenWaveform = c.waveformView()->frame().height();
    EXPECT_GT(listenWaveform, 50);
    c.displayTranscribeViewMode();
    EXPECT_EQ(c.waveformView()->frame().height(), 50);
    EXPECT_GT(note->frame().height(), 300);
    // A short note lane (content 320 points) leaves the rest to the waveform.
    f.document->setSpectrogram(analysis::Spectrogram::initWithSampleRate(11025, 128, 5, 40, 60, &droppingExecutor()));
    // Forces the layout now, so the frames read below belong to the new note range and not to the
    // old one.
    toolkit::layoutSubtreeIfNeeded(*c.view());
    // Notes 40 to 60 make 20 rows of 8 points, that is 160, and the lane does not stretch beyond
    // its content.
    EXPECT_EQ(note->frame().height(), 160);
    const double scroller = VELKSpectrogramViewController::kSongScrollerHeight;
    // The fixed heights before the note lane add up to 202; with its 160 points that leaves 238 of
    // the 600, less the song's scroller, for the waveform.
    EXPECT_EQ(c.waveformView()->superview()->frame().height(), 600 - 24 - 16 - 16 - 32 - 20 - 94 - 160 - scroller);
    EXPECT_EQ(c.waveformView()->frame().height(), c.waveformView()->superview()->frame().height());
    // The spectrogram view fills the note lane's scroll view, behind it.
    EXPECT_EQ(f.spectrogramView().frame(), note->frame());
    // Compares pointers: the spectrogram view has to follow this very scroll view, as an equal
    // frame alone would not keep the picture in step when the notes scroll.
    EXPECT_EQ(f.spectrogramView().controlling, note);
    // Marker view: 18 below the ruler's top to 1 above the waveform's bottom.
    ui::ScrollView* markers = c.scrollViewOf(LaneKind::markerView);
    EXPECT_EQ(markers->frame().minY(), c.timelineScrollView()->frame().minY() + 18);
    EXPECT_EQ(markers->frame().maxY(), c.view()->frame().height() - scroller - 1);
    // The song's scroller along the bottom, below the waveform.
    EXPECT_EQ(c.songScrollView()->frame().maxY(), c.view()->frame().height());
    EXPECT_EQ(c.songScrollView()->frame().height(), scroller);
    // Qt reports a widget as visible just when its ancestors are shown too, so this relies on the
    // fixture having shown the window.
    EXPECT_TRUE(c.songScrollView()->horizontalScrollBar()->isVisible());
}

// Swapping the spectrogram must move the delegate and the view's binding to the new object while
// zoom and vertical position stay as they were.
TEST(SongViewControllerSpectrogram, ReplacementRebindsResizesAndRestoresPosition) {
    ControllerFixture f;
    auto& c = *f.controller;
    const double zoom = c.zoomLevel();
    // Taken before the swap, so that the check can demand exactly one more bind and catch a double
    // one.
    const int bindings = f.spectrogramView().spectrogramBindings;
    // Assigned straight to the field, which leaves writtenPositions empty. The check on that list
    // further down then proves that restoring a position does not write it back to the document.
    f.document->verticalPosition = 120.0;
    auto replacement = analysis::Spectrogram::initWithSampleRate(11025, 128, 5, 22, 108, &droppingExecutor());
    f.document->setSpectrogram(replacement);
    EXPECT_EQ(replacement->delegate().get(), static_cast<analysis::SpectrogramDelegate*>(&c));
    EXPECT_EQ(f.spectrogramView().spectrogramBindings, bindings + 1);
    EXPECT_EQ(f.spectrogramView().spectrogram, identityOf(replacement.get()));
    EXPECT_EQ(c.zoomLevel(), zoom);
    // Notes 22 to 108 are 86 rows of 8 points: 688.
    EXPECT_EQ(c.contentSize().height, 688);
    EXPECT_EQ(c.noteEntryContainerScrollView()->documentVisibleRect().origin.y, 120);
    EXPECT_EQ(c.spectrogramVerticalPosition(), 120);
    EXPECT_TRUE(f.document->writtenPositions.empty());
    // A spectrogram of another note range resizes the content.
    f.document->setSpectrogram(analysis::Spectrogram::initWithSampleRate(11025, 128, 5, 40, 80, &droppingExecutor()));
    // 40 rows of 8 points. The content height follows the new note range at once, before any
    // completion notice.
    EXPECT_EQ(c.contentSize().height, 320);

    // Segment notices pass through; the completion resizes.
    c.spectrogramAddedImageSegmentAtIndex(*replacement, 3);
    c.spectrogramDidFinishProcessing(*replacement);
    // Comparing the whole vector proves that the index arrives unchanged and is reported once.
    EXPECT_EQ(f.spectrogramView().addedSegments, std::vector<uint64_t>{3});
    EXPECT_EQ(f.spectrogramView().finished, 1);
}

// A document without a stored position opens on the song's energy once the
// note lane has its height: centred while the lane had none (the listening
// layout), the lane would open with only its lower edge there.
TEST(SongViewControllerSpectrogram, FirstViewWaitsForTheNoteLaneAndCentresOnTheEnergy) {
    ControllerFixture f;
    auto& c = *f.controller;
    // The listening layout comes first so that the spectrogram arrives while the note lane is 0
    // points high, the state in which centring has to be put off.
    c.displayListenViewMode();
    // An empty value means no stored position; with a number here the controller would restore it
    // and have no need to look for the energy.
    f.document->verticalPosition = AnyValue();
    // All the energy at C5 (note 72, bin 251), loud enough for full intensity.
    f.document->setSpectrogram(filledSpectrogram(2000, [](uint64_t, uint64_t bin) { return bin == 251 ? 0.5f : 0.0f; }));
    EXPECT_FALSE(f.document->intensitySet) << "the lane has no height yet";
    c.displayTranscribeViewMode();
    const ui::Rect visible = c.noteEntryContainerScrollView()->documentVisibleRect();
    // Fatal if the lane is still almost flat, because the centre computed next would then say
    // little.
    ASSERT_GT(visible.height(), 100);
    // pointFromNote gives the edge of the note's row, so half a row is added to compare centre
    // with centre.
    EXPECT_NEAR(visible.minY() + visible.height() / 2, c.pointFromNote(72) + kNoteHeight / 2, 1);
    // The intensity is set together with the first centring; the check is fatal because the next
    // line dereferences the value.
    ASSERT_TRUE(f.document->intensitySet);
    EXPECT_DOUBLE_EQ(*f.document->intensitySet, 1.0);
    // Once only: a later layout change leaves the user's scroll alone.
    c.noteEntryContainerScrollView()->scrollToPoint({visible.minX(), visible.minY() + 50});
    c.displayListenViewMode();
    c.displayTranscribeViewMode();
    EXPECT_EQ(c.noteEntryContainerScrollView()->documentVisibleRect().minY(), visible.minY() + 50);
}

// The notice arrives in analysis samples while the view is laid out in song frames. Leaving out
// the factor of four would put the strip at a quarter of its place and width.
TEST(SongViewControllerSpectrogram, InvalidatedStripIsInSongFrames) {
    ControllerFixture f;
    auto& c = *f.controller;
    c.setZoomLevel(1);
    // 4 × 512 × 128 × 3 is song frame 786,432. At zoom 1 a point covers 128 frames, so this is
    // point 6,144, and the expected strip starts at about x = 0.
    c.setVisibleStartFrame(4 * 512 * 128 * 3); // block 3 in song frames at the left edge
    auto& view = f.spectrogramView();
    view.invalidated.clear();
    const uint64_t block = 3;
    // Block 3 is given in samples: location 196,608, length 65,536.
    c.spectrogramInvalidateDisplayInSampleRange(*f.document->spectrogram(), {int64_t(block * 512 * 128), 512 * 128});
    ASSERT_EQ(view.invalidated.size(), 1u);
    const ui::Rect strip = view.invalidated[0];
    // 44.1 kHz song, 11,025 Hz analysis: four song frames a sample.
    EXPECT_NEAR(strip.minX(), f.screenX(int64_t(4 * block * 512 * 128)), 1);
    // 262,144 song frames at 128 a point make 2,048 points. The tolerance is two because both
    // edges of the strip may be rounded.
    EXPECT_NEAR(strip.width(), c.pointFromSample(4 * 512 * 128), 2);
    EXPECT_EQ(strip.height(), view.bounds().height());
}

// Separates the two directions: a vertical scroll is stored in the document, a horizontal one is
// announced as a new visible range.
TEST(SongViewControllerScrolling, VerticalScrollWritesTheDocumentsPosition) {
    ControllerFixture f;
    auto& c = *f.controller;
    // Opening the view must not count as scrolling by the user, so nothing has been written so
    // far.
    EXPECT_TRUE(f.document->writtenPositions.empty());
    ui::ScrollView* note = c.noteEntryContainerScrollView();
    // Keeps the present x, so that the vertical part alone changes.
    note->scrollToPoint({note->documentVisibleRect().origin.x, 50});
    EXPECT_EQ(f.document->writtenPositions, std::vector<double>{50});
    EXPECT_EQ(c.spectrogramVerticalPosition(), 50);
    // A horizontal scroll announces the visible start frame and writes nothing.
    int announced = 0;
    // The qualified name picks the ViewController's own observe. The counter is declared before
    // the token, so it outlives the callback that refers to it.
    auto token = c.ui::ViewController::observe("visibleFrameRange", ObservingOptions::New,
                                               [&](const ObservedChange&) { ++announced; });
    c.setVisibleStartFrame(44100 * 60);
    // Just a lower bound, since one jump may be announced more than once.
    EXPECT_GE(announced, 1);
    EXPECT_EQ(f.document->writtenPositions.size(), 1u);
}

// The observation is tied to one sender and must move along when the document's storage is
// replaced, or end when there is none.
TEST(SongViewControllerScrolling, BeatChangesFollowTheCurrentStorage) {
    ControllerFixture f;
    auto& view = f.spectrogramView();
    // Held here so that the replaced storage can still post after the document has let go of it.
    auto old = f.document->noteEntryStorage();
    auto fresh = OrvoNoteEntryStorage::create();
    f.document->setStorage(fresh);
    // The swap may itself redraw the view; clearing afterwards leaves just the effect of the
    // notices.
    view.invalidated.clear();
    NotificationCenter::defaultCenter().post(OrvoNoteEntryStorageDidChangeBeatEntriesNotification, old);
    EXPECT_TRUE(view.invalidated.empty());
    NotificationCenter::defaultCenter().post(OrvoNoteEntryStorageDidChangeBeatEntriesNotification, fresh);
    EXPECT_EQ(view.invalidated.size(), 1u);
    // No storage: nothing observed, not even every storage's notices.
    f.document->setStorage(nullptr);
    view.invalidated.clear();
    NotificationCenter::defaultCenter().post(OrvoNoteEntryStorageDidChangeBeatEntriesNotification, fresh);
    NotificationCenter::defaultCenter().post(OrvoNoteEntryStorageDidChangeBeatEntriesNotification, old);
    EXPECT_TRUE(view.invalidated.empty());
}

// Two playback rules in one run: a stop sets the current frame to the one the playhead is drawn
// on, and a looping region is shown just while playback is looping.
TEST(SongViewControllerPlayback, StopSetsThePlayheadPixelsFrameAndLoopingShowsTheRegion) {
    ControllerFixture f;
    auto& c = *f.controller;
    c.setZoomLevel(0.5);
    // Going to a point and back lands on a pixel's own frame; adding 37 moves off it by less than
    // a pixel, so the drawn playhead and the stored frame differ.
    const int64_t frame = c.sampleFromPoint(c.pointFromSample(44100 * 30)) + 37; // between two pixels
    f.document->info->setFrame(frame);
    const ui::Rect head = c.playheadContainerView()->playheadView()->frame();
    const int64_t pixelFrame = c.sampleFromPoint(head.minX() + head.width() / 2);
    // Without a difference the test could not tell whether the stop used the drawn position or the
    // stored one.
    ASSERT_NE(pixelFrame, frame);
    // A stop reported while nothing plays (the window closing) keeps the position.
    const auto callsBefore = f.document->control->calls;
    c.documentDidStopPlayingAudio();
    EXPECT_EQ(f.document->control->calls, callsBefore);
    // The begin notice makes the following stop count; the same stop before it left the calls
    // untouched.
    c.documentDidBeginPlayingAudio();
    c.documentDidStopPlayingAudio();
    EXPECT_EQ(f.document->control->calls.back(), "setCurrentFrame:" + std::to_string(pixelFrame));

    auto region = f.document->noteEntryStorage()->newRegionEntry();
    // Location and length: from second 1, four seconds long.
    region->setRange({44100, 44100 * 4});
    f.document->regions->setActiveRegion(region);
    // Both flags are set before the begin notice, as the controller decides at that moment whether
    // there is a looping region to show.
    f.document->info->setPlaying(true);
    f.document->info->setLooping(true);
    c.documentDidBeginPlayingAudio();
    EXPECT_EQ(c.loopingRegion(), region);
    EXPECT_EQ(f.placeholder(LaneKind::regionBar).boundObject("activeRegion"), identityOf(region.get()));
    // While a region loops, the horizontal scroller takes no input; the stop below must release it
    // again.
    EXPECT_TRUE(c.horizontalScroller()->ignoresInteraction());
    f.document->info->setLooping(false);
    c.documentDidStopPlayingAudio();
    EXPECT_EQ(c.loopingRegion(), nullptr);
    EXPECT_FALSE(c.horizontalScroller()->ignoresInteraction());
    // A begin without looping must not bring back the region, even though it is still the active
    // one.
    c.documentDidBeginPlayingAudio();
    EXPECT_EQ(c.loopingRegion(), nullptr);
}

// Checks who hears what from a storage report: the note lane gets the report itself, while the tab
// lane is just asked to redraw or lay itself out.
TEST(SongViewControllerStorage, ReportsReachTheLanesThatDrawThem) {
    ControllerFixture f;
    auto& c = *f.controller;
    auto& note = f.placeholder(LaneKind::noteLane);
    auto& tab = f.placeholder(LaneKind::tabLane);
    note.clearCalls();
    tab.clearCalls();
    auto storage = f.document->noteEntryStorage();
    c.noteStorageInvalidateDisplayInRange(*storage, {44100, 100});
    EXPECT_EQ(note.calls(), std::vector<std::string>{"noteStorage:invalidateDisplayInRange:{44100, 100}"});
    EXPECT_EQ(tab.calls(), std::vector<std::string>{"setNeedsDisplayInRect:"});
    note.clearCalls();
    tab.clearCalls();
    c.noteStorageDidChangeInstrumentDescription(*storage);
    EXPECT_EQ(note.calls(), std::vector<std::string>{"noteStorageDidChangeInstrumentDescription:"});
    // A change of instrument needs a new layout in the tab lane, not just a redraw as for a
    // changed range.
    EXPECT_EQ(tab.calls(), (std::vector<std::string>{"setNeedsDisplayInRect:", "setNeedsLayout"}));
    // Markers redraw the spectrogram; the region bar's pick becomes active.
    f.spectrogramView().invalidated.clear();
    c.invalidateMarkerDisplayInRange({0, 10});
    EXPECT_EQ(f.spectrogramView().invalidated.size(), 1u);
    auto region = storage->newRegionEntry();
    // The pick goes round in a circle: the bar tells the controller, the controller makes the
    // region active in the region manager, and the observation of that brings the selection back
    // to the bar.
    c.regionContainerViewDidSelectRegion(f.placeholder(LaneKind::regionBar), region);
    EXPECT_EQ(f.document->regions->activeRegion(), region);
    EXPECT_EQ(f.placeholder(LaneKind::regionBar).selectedRegion(), region); // back through the observation
    // Nothing in this test clears the bar's log, so its first entry dates from the set-up: the
    // delegate is set before anything else reaches the bar.
    EXPECT_EQ(f.placeholder(LaneKind::regionBar).calls().front(), "setDelegate:");
}

TEST(SongViewControllerStorage, TheNoteLaneFollowsTheSongsKey) {
    ControllerFixture f;
    auto& note = f.placeholder(LaneKind::noteLane);
    EXPECT_EQ(f.controller->currentKey(), nullptr);
    auto storage = f.document->noteEntryStorage();
    auto entry = storage->newKeyEntry();
    // The tonic is set before the entry joins the storage, so a reader of the storage never meets
    // the entry without a chord.
    entry->setTonicChord(VChord::chordWithString("A min"));
    storage->addKeyEntry(entry);
    // Posted by hand for this storage as sender; it is the notice after which the controller is
    // expected to have read the key.
    NotificationCenter::defaultCenter().post(OrvoNoteEntryStorageDidChangeKeyEntriesNotification, storage);
    ASSERT_NE(f.controller->currentKey(), nullptr);
    // The chords are compared by content, because the key expected here is built separately. An
    // offset of 0 leaves its pitch as it is.
    EXPECT_TRUE(f.controller->currentKey()->tonicChord()->isEqualToChord(
        VKey::keyWithTonicChord(entry->tonicChord())->transposedKeyWithOffset(0)->tonicChord().get()));
    EXPECT_EQ(note.currentKey(), f.controller->currentKey());
    // A storage without key entries: no key.
    f.document->setStorage(OrvoNoteEntryStorage::create());
    EXPECT_EQ(note.currentKey(), nullptr);
}

// ---- Zoom ----

void pinch(ui::View* lane, int64_t cursorFrame, double magnification) {
    // Imitates a lane's report. The magnification travels as a factor, so the delta gets 1 added:
    // 0.1 is sent as 1.1 and -0.6 as 0.4. The sender is the lane's View identity, by which the
    // controller tells its own lanes from others.
    NotificationCenter::defaultCenter().post(
        OrvoSpectrogramChildViewDidMagnifyNotification, identityOf(static_cast<const ui::View*>(lane)),
        UserInfo{{"cursorFrame", AnyValue(cursorFrame)}, {"magnification", AnyValue(magnification + 1)}});
}

// The frame under the pointer has to hold its place whether or not the playhead is on screen,
// unlike a zoom through the binding, which prefers a visible playhead.
TEST(SongViewControllerZoom, PinchKeepsTheFrameUnderThePointer) {
    struct Case {
        double zoom, delta, pointerX;
        bool playheadVisible;
    };
    // Zooms in and out with the pointer near the left edge, in the middle and far to the right.
    // The sums stay inside 0 to 1, for example 0.8 - 0.6 = 0.2, so clamping does not enter here.
    const Case cases[] = {{0.5, 0.1, 700, true},   {0.5, 0.1, 700, false}, {0.8, -0.6, 200, true},
                          {0.2, 0.5, 1300, false}, {0.6, 0.3, 10, true},   {0.9, -0.6, 1000, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.zoom) + " + " + std::to_string(k.delta) + " at " + std::to_string(k.pointerX));
        ControllerFixture f;
        auto& c = *f.controller;
        c.setZoomLevel(k.zoom);
        c.setVisibleStartFrame(44100 * 120);
        const int64_t start = c.visibleStartFrame();
        // One second past the left edge is on screen; frame 0 is far to the left of a view that
        // starts at two minutes.
        f.document->info->setFrame(k.playheadVisible ? start + 44100 : 0);
        // Works from the point of the visible start, so the frame reported is the one drawn at
        // pointerX.
        const int64_t frame = c.sampleFromPoint(c.pointFromSample(start) + k.pointerX);
        const double before = f.screenX(frame);
        pinch(c.lane(LaneKind::chordLane), frame, k.delta); // any lane of this view
        EXPECT_NEAR(c.zoomLevel(), std::clamp(k.zoom + k.delta, 0.0, 1.0), 1e-12);
        EXPECT_NEAR(f.screenX(frame), before, 1);
    }
}

TEST(SongViewControllerZoom, TheControllersOwnMagnifyEventActsThroughTheNoteLane) {
    ControllerFixture f;
    auto& c = *f.controller;
    c.setZoomLevel(0.5);
    c.setVisibleStartFrame(44100 * 90);
    ui::View* note = c.lane(LaneKind::noteLane);
    // The lane's bounds carry its scroll offset, so the offset is added before converting; with a
    // null target the result is in window coordinates, as an event would have it.
    const ui::Point inWindow = note->convertPointToView({note->bounds().origin.x + 500, 10}, nullptr);
    const int64_t frame = c.sampleFromPoint(note->bounds().origin.x + 500);
    const double before = f.screenX(frame);
    // Here the magnification is the bare change, not a factor: 0.5 + 0.2 = 0.7.
    c.magnifyWithEvent(ui::MagnifyEvent{0.2, inWindow, 0});
    EXPECT_NEAR(c.zoomLevel(), 0.7, 1e-12);
    EXPECT_NEAR(f.screenX(frame), before, 1);
}

// 0 puts the playhead in view, -1 before it and 1 after it. The choice decides what stays in place
// when the zoom changes through the document.
TEST(SongViewControllerZoom, BindingZoomKeepsAVisiblePlayheadElseTheLeftEdge) {
    for (int where : {0, -1, 1}) {
        SCOPED_TRACE(where);
        ControllerFixture f;
        auto& c = *f.controller;
        c.bind("zoomLevel", f.document, "zoomLevel");
        EXPECT_EQ(c.zoomObserver().get(), static_cast<Observable*>(f.document.get()));
        // The playhead first (the playheads follow it into view), then the view.
        const int64_t visibleStart = c.sampleFromPoint(c.pointFromSample(44100 * 200));
        // In view it sits 300 points from the left edge; otherwise it is at second 10 or 590, with
        // the view starting at second 200.
        const int64_t playhead = where == 0 ? c.sampleFromPoint(c.pointFromSample(visibleStart) + 300)
                                 : where < 0 ? 44100 * 10
                                             : 44100 * 590;
        f.document->info->setFrame(playhead);
        c.setVisibleStartFrame(visibleStart);
        const int64_t start = c.visibleStartFrame();
        const double x = f.screenX(playhead);
        f.document->setZoomLevel(0.75);
        EXPECT_EQ(c.zoomLevel(), 0.75);
        // With the playhead in view its screen position must hold. Otherwise the left edge must,
        // to within the frames of one point plus one, since scrolling works in points.
        if (where == 0)
            EXPECT_NEAR(f.screenX(playhead), x, 1);
        else
            EXPECT_NEAR(double(c.visibleStartFrame()), double(start), c.fractionalSampleFromPoint(1) + 1);
        // Unbinding has to clear both the observer and its key path, or the controller would still
        // describe a binding that is gone.
        c.unbind("zoomLevel");
        EXPECT_EQ(c.zoomObserver(), nullptr);
        EXPECT_TRUE(c.zoomObserverKeyPath().empty());
    }
}

TEST(SongViewControllerZoom, RepeatedPinchesStayInRangeAndWriteBack) {
    ControllerFixture f;
    auto& c = *f.controller;
    c.bind("zoomLevel", f.document, "zoomLevel");
    ui::View* note = c.lane(LaneKind::noteLane);
    // Three steps of 0.7 reach the upper limit from any valid start. Then 1 goes to 0.3, to 0, and
    // stays there for two more steps, and the last step gives 0.3. If the excess were remembered,
    // the result would differ.
    for (double delta : {0.7, 0.7, 0.7, -0.7, -0.7, -0.7, -0.7, 0.3}) {
        pinch(note, 44100 * 100, delta);
        EXPECT_GE(c.zoomLevel(), 0);
        EXPECT_LE(c.zoomLevel(), 1);
        // Compared exactly and after each pinch: the clamped value, not the requested one, is what
        // the bound document receives.
        EXPECT_EQ(f.document->zoom, c.zoomLevel());
    }
    EXPECT_NEAR(c.zoomLevel(), 0.3, 1e-12);
    // Another window's pinch changes nothing here.
    ControllerFixture other;
    const int64_t start = c.visibleStartFrame();
    // Both controllers listen to the same notice name, so the sender alone keeps the second
    // window's pinch away from the first.
    pinch(other.controller->lane(LaneKind::noteLane), 44100 * 100, 0.5);
    EXPECT_NEAR(c.zoomLevel(), 0.3, 1e-12);
    EXPECT_EQ(c.visibleStartFrame(), start);
    EXPECT_NEAR(other.controller->zoomLevel(), std::clamp(other.document->zoom + 0.5, 0.0, 1.0), 1e-12);
    // A report without "magnification" keeps the zoom.
    NotificationCenter::defaultCenter().post(OrvoSpectrogramChildViewDidMagnifyNotification,
                                             identityOf(static_cast<const ui::View*>(note)),
                                             UserInfo{{"cursorFrame", AnyValue(int64_t(44100 * 50))}});
    EXPECT_NEAR(c.zoomLevel(), 0.3, 1e-12);
}

// Fits a loop into the 1,400-point view and then tries the two degenerate inputs, an empty range
// and a view too narrow for the margins.
TEST(SongViewControllerZoom, FittingARangeLeavesTwentyPointsEachSide) {
    ControllerFixture f;
    auto& c = *f.controller;
    c.bind("zoomLevel", f.document, "zoomLevel");
    const OrvoEntryRange loop{44100 * 100, 44100 * 20};
    // The zoom goes through the document and reaches the controller by the binding; it has to be
    // in force before the start frame is worked out, as the margin in frames depends on it.
    f.document->setZoomLevel(c.zoomLevelToFitRange(loop));
    c.setVisibleStartFrame(c.startFrameForRange(loop));
    EXPECT_NEAR(f.screenX(int64_t(loop.location)), 20, 1);
    // The right end belongs at 1,380. Two points are allowed, one more than on the left, because
    // rounding of the start and of the length can add up.
    EXPECT_NEAR(f.screenX(int64_t(loop.location + loop.length)), 1400 - 20, 2);

    // A range without length fits at the closest zoom, 1, and must not lead to a division by zero.
    EXPECT_NEAR(c.zoomLevelToFitRange({44100, 0}), 1, 1e-9);
    c.view()->setFrame(ui::makeRect(0, 0, 30, 600));
    // 30 points are fewer than the two margins of 20, so no width is left for the range and the
    // zoom drops to its lowest value.
    EXPECT_EQ(c.zoomLevelToFitRange(loop), 0);
}

// Scrolling and seeking are decided separately: a range already in view does not scroll, and a
// cursor already inside it does not seek.
TEST(SongViewControllerZoom, ReflectCurrentRangeNeitherScrollsAVisibleRangeNorSeeksInside) {
    ControllerFixture f;
    auto& c = *f.controller;
    c.setVisibleStartFrame(44100 * 100);
    const int64_t start = c.visibleStartFrame();
    const OrvoEntryRange inside{uint64_t(start + 44100), 44100};
    // Ten frames past the start, clearly inside the range.
    f.document->info->setFrame(int64_t(inside.location) + 10);
    f.document->control->calls.clear();
    c.reflectCurrentRange(inside);
    EXPECT_EQ(c.visibleStartFrame(), start);
    EXPECT_TRUE(f.document->control->calls.empty());
    // The cursor at the range's end seeks to its start.
    f.document->info->setFrame(int64_t(inside.location + inside.length));
    c.reflectCurrentRange(inside);
    EXPECT_EQ(f.document->control->calls, std::vector<std::string>{"seekToFrame:" + std::to_string(inside.location)});
    // A range out of view is brought into view.
    const OrvoEntryRange away{44100 * 500, 44100};
    c.reflectCurrentRange(away);
    const OrvoEntryRange visible = c.visibleFrameRange();
    // Both ends are compared, so showing just a part of the range is not enough.
    EXPECT_LE(visible.location, away.location);
    EXPECT_GE(visible.location + visible.length, away.location + away.length);
}

// Records the exact commands and their order. The same action starts a loop when nothing loops and
// ends it when one is running.
TEST(SongViewControllerZoom, LoopActionsCallSequences) {
    ControllerFixture f;
    auto& c = *f.controller;
    auto& calls = f.document->control->calls;
    calls.clear();
    // No region is selected yet, so the action must leave playback alone.
    c.loopRegion();
    EXPECT_TRUE(calls.empty());
    auto region = f.document->noteEntryStorage()->newRegionEntry();
    region->setRange({44100 * 5, 44100 * 2});
    f.document->regions->setActiveRegion(region); // selects it on the region bar
    // Selecting the region may have given commands of its own; the log is emptied so that the next
    // comparison covers the action alone.
    calls.clear();
    c.loopRegion();
    // Seconds 5 and 2 at 44,100 frames each give location 220,500 and length 88,200. Whatever
    // plays is stopped before the loop starts.
    EXPECT_EQ(calls, (std::vector<std::string>{"stopFilePlaying", "startFileLoopingInRange:{220500, 88200}"}));
    calls.clear();
    // Set by hand, since the test needs the state of a running loop for the action to take its
    // other branch.
    f.document->info->setPlaying(true);
    f.document->info->setLooping(true);
    c.loopRegion();
    // Looping is switched off before the stop.
    EXPECT_EQ(calls, (std::vector<std::string>{"setLoopEnabled:NO", "stopFilePlaying"}));
    calls.clear();
    ui::View notARegion;
    // A sender that is not a region view is ignored, even while the loop flags are still set.
    c.stopLoopingRegion(&notARegion);
    EXPECT_TRUE(calls.empty());
    OrvoRegionView regionView;
    c.stopLoopingRegion(&regionView);
    EXPECT_EQ(calls, (std::vector<std::string>{"setLoopEnabled:NO", "stopFilePlaying"}));
}

// Compares the counts before and after one fixture. They are shared by the process, so the measure
// is a return to the starting value, not zero.
TEST(SongViewControllerLifecycle, ReleasedControllerLeavesNoObservers) {
    const std::size_t bindings = ui::Bindable::liveBindingCount();
    const std::size_t notices = NotificationCenter::defaultCenter().observerCount();
    {
        ControllerFixture f;
        // Shows that the fixture did create bindings; without this the equality below could hold
        // for a fixture that bound nothing.
        EXPECT_GT(ui::Bindable::liveBindingCount(), bindings);
    }
    EXPECT_EQ(ui::Bindable::liveBindingCount(), bindings);
    EXPECT_EQ(NotificationCenter::defaultCenter().observerCount(), notices);
}

// A window that keeps the song view's views after the controller is gone:
// resizing them and the region bar's reports reach no destroyed controller.
TEST(SongViewControllerLifecycle, ViewsThatOutliveTheControllerCallNothingBack) {
    // Declared outside the inner scope, so it is destroyed after the fixture and can keep the
    // views meanwhile.
    QWidget window;
    PlaceholderLane* bar = nullptr;
    // Becomes null by itself if the view is destroyed, which makes the later check on it
    // meaningful.
    QPointer<ui::View> root;
    {
        ControllerFixture f;
        root = f.controller->view();
        // A Qt parent owns its children, so from here the window keeps the tree alive when the
        // controller goes.
        root->setParent(&window);
        // A plain pointer, usable after the inner scope just because the lane belongs to the tree
        // the window keeps; the check on root comes before its next use.
        bar = &f.placeholder(LaneKind::regionBar);
        bar->clearCalls();
    }
    ASSERT_TRUE(root) << "the window keeps the view tree";
    // The controller's end sends the bar exactly one call, the one that takes back its delegate,
    // so later reports from the bar have no receiver.
    EXPECT_EQ(bar->calls(), std::vector<std::string>{"setDelegate:nil"});
    root->setFrame(ui::makeRect(0, 0, 900, 500)); // the frame watcher reports to no one
    EXPECT_EQ(root->frame().width(), 900);
}

} // namespace
} // namespace orvo::songview::test
