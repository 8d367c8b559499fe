// Fakes and a fixture for the chord lane tests: a viewport at a fixed
// number of frames per point, a chord manager that records what it plays,
// a playback info with a playing switch, the document's undo of chord edits
// (inverse storage writes grouped per event), and a lane in a window over a
// storage of chords.
#pragma once

#include "../ChordTestSupport.h"

#include "model/OrvoNoteEntryStorage.h"
#include "model/VChord.h"
#include "platform/foundation/UndoManager.h"
#include "platform/ui/tracking/Clock.h"
#include "platform/ui/tracking/DragSession.h"
#include "PlaybackRoleStubs.h"
#include "ui/chords/lane/OrvoChordEntryContainerView.h"

#include <QWidget>

#include <cmath>
#include <memory>
#include <vector>

namespace orvo::ui::test {

// Frames map to points by one linear scale with frame 0 at x 0. The setters for start frame,
// current frame and zoom level do nothing, so a test rescales only through framesPerPoint, and
// writing that field notifies nobody.
class FakeViewport final : public songview::MusicViewportManager {
public:
    // Must not be zero, because the mappings to points divide by it. At 100, one second of 44,100
    // frames is 441 points wide.
    double framesPerPoint = 100;
    int64_t sampleRate() const override { return 44100; }
    double fractionalSampleFromPoint(double x) override { return std::max(0.0, x * framesPerPoint); }
    double pointFromFractionalSample(double frame) override { return frame / framesPerPoint; }
    // Rounds up where pointFromSample rounds down, so a whole point comes back unchanged at a
    // fractional scale too. At 100.5 frames per point, x 3 gives 301.5, hence frame 302, and 302 /
    // 100.5 floors back to 3; frame 301 would floor to 2.
    int64_t sampleFromPoint(double x) override { return std::max<int64_t>(0, int64_t(std::ceil(x * framesPerPoint))); }
    double pointFromSample(int64_t frame) override { return std::floor(double(frame) / framesPerPoint); }
    double pointFromPitchAdjustment() const override { return 0; }
    double pointFromNote(int32_t) const override { return 0; }
    int32_t noteFromPoint(double) const override { return 0; }
    double pointFromNote(int32_t, bool) const override { return 0; }
    int32_t noteFromPoint(double, bool) const override { return 0; }
    int64_t idealSampleStep() override { return 4410; }
    uint64_t barIndexOfSample(int64_t) const override { return 0; }
    std::vector<OrvoBeatEntryPtr> visibleBeatEntriesForPixelRange(songview::PixelRange) override { return {}; }
    std::vector<OrvoBeatEntryPtr> visibleDownbeatEntriesForPixelRange(songview::PixelRange) override { return {}; }
    int64_t startFrame() const override { return 0; }
    void setStartFrame(int64_t) override {}
    int64_t currentFrame() const override { return 0; }
    void setCurrentFrame(int64_t) override {}
    int64_t totalFrames() const override { return 0; }
    double zoomLevel() const override { return 1; }
    void setZoomLevel(double) override {}
    double maximumZoomLevel() const override { return 1; }
    uint8_t startNote() const override { return 0; }
    uint8_t endNote() const override { return 0; }
    Rect viewportRect() const override { return {}; }
    uint32_t downbeatLabelInterval() const override { return 1; }
    const TextAttributes& timeTextAttributes() const override {
        static TextAttributes attributes;
        return attributes;
    }
    double beatIndicatorSpacing() const override { return 0; }
};

// Records played shapes and volume changes; shapes by entry from the table,
// else `defaultShape`.
class RecordingChordManager final : public FakeChordManager {
public:
    VELKChordShapePtr defaultShape = cMajorShape();
    std::vector<VELKChordShapePtr> played;
    double volume = 1;
    // The table wins and defaultShape fills the gaps. An entry comes out without a shape only when
    // the table gives null for it and defaultShape is null as well.
    VELKChordShapePtr shapeForChordEntry(const OrvoChordEntryPtr& entry) override {
        auto shape = FakeChordManager::shapeForChordEntry(entry);
        return shape ? shape : defaultShape;
    }
    // Keeps the calls in order, repeats and null shapes included, so a test can check what was
    // played and how often.
    void playShape(const VELKChordShapePtr& shape) override { played.push_back(shape); }
    double chordPlaybackVolume() const override { return volume; }
    void setChordPlaybackVolume(double v) override { volume = v; }
};

class PlayingInfo final : public orvo::test::QuietPlaybackInfo {
public:
    bool playing = false;
    bool isPlaying() const override { return playing; }
};

// The document's undo of chord edits: each storage write registers its
// inverse write; writes of one event are one step (endEvent closes it).
class ChordUndo {
public:
    explicit ChordUndo(OrvoNoteEntryStoragePtr storage) : storage_(std::move(storage)) {
        undo.setGroupsByEvent(true);
        // The handler captures this, so the object must stay at its address while it observes.
        token_ = NotificationCenter::defaultCenter().addObserver(
            OrvoNoteEntryStorageDidChangeChordEntriesNotification, storage_, [this](const Notification& n) {
                using Array = OrvoEntryArray<OrvoChordEntry>;
                const Array* added = n.userInfoValue<Array>(OrvoNoteEntryStorageAddedEntriesKey);
                const Array* removed = n.userInfoValue<Array>(OrvoNoteEntryStorageRemovedEntriesKey);
                Array a = added ? *added : nullptr, r = removed ? *removed : nullptr;
                // The undo action holds the storage weakly, so a registered step does not keep it
                // alive and does nothing once it is gone.
                std::weak_ptr<OrvoNoteEntryStorage> weak = storage_;
                undo.registerUndo(identityOf(storage_), [weak, a, r] {
                    auto s = weak.lock();
                    if (!s) return;
                    // A replacement has to be tested first: taken as a plain addition, it would be
                    // undone by removing the new entries without bringing the old ones back.
                    if (a && r) s->replaceChordEntriesInArray(a, r);
                    else if (a) s->removeChordEntriesInArray(a);
                    else if (r) s->addChordEntriesFromArray(r);
                });
            });
    }
    void endEvent() { undo.endGroupingForEvent(); }
    UndoManager undo;

private:
    OrvoNoteEntryStoragePtr storage_;
    // Declared last and so destroyed first, before the storage and the undo manager that the
    // handler uses.
    NotificationToken token_;
};

inline VChordPtr chordNamed(const char* name) { return VChord::chordWithString(name); }

// A lane 1,600 × 98 points in a window, over a storage, with the fakes bound.
struct LaneFixture {
    OrvoNoteEntryStoragePtr storage = OrvoNoteEntryStorage::create();
    std::shared_ptr<FakeViewport> viewport = std::make_shared<FakeViewport>();
    std::shared_ptr<RecordingChordManager> manager = std::make_shared<RecordingChordManager>();
    std::shared_ptr<PlayingInfo> info = std::make_shared<PlayingInfo>();
    ManualClock clock;
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    // Owned by window through Qt's parent link, so the fixture never deletes it.
    OrvoChordEntryContainerView* lane = nullptr;

    explicit LaneFixture(bool boxes = true, double width = 1600) {
        window->resize(int(width), 200);
        lane = new OrvoChordEntryContainerView(makeRect(0, 0, width, boxes ? 98 : 32));
        lane->setParent(window.get());
        lane->setTrackingClock(clock);
        lane->setMusicViewportManager(viewport);
        lane->setPlaybackInfoManager(info);
        lane->setNoteEntryStorage(storage);
        lane->setChordManager(manager);
        lane->setShowChordBoxes(boxes);
    }
    OrvoChordEntryPtr add(int64_t location, const char* chord, VELKChordShapePtr shape = nullptr) {
        auto e = storage->newChordEntry();
        e->setLocation(location);
        e->setChord(chordNamed(chord));
        // Goes into the table before the entry reaches the storage, so a lane that asks for the
        // shape on the storage's change already finds it. Without a shape here the manager falls
        // back to defaultShape.
        if (shape) manager->shapesByEntry[e->eventId()] = shape;
        storage->addChordEntry(e);
        lane->layoutIfNeeded();
        return e;
    }
    // Compares event ids, not pointers, so another object for the same event matches too. Null
    // when the lane has no layer for it.
    VELKChordEntryLayerPtr layerOf(const OrvoChordEntryPtr& entry) const {
        for (const auto& l : lane->chordEntryLayers())
            if (l->chordEntry()->eventId() == entry->eventId()) return l;
        return nullptr;
    }
    // The press through the lane's entry point, fed by a script.
    struct Drag {
        DragSession* session;
        std::unique_ptr<ScriptedEventSource> source;
    };
    // Returns a null session and a null source when the lane starts no drag session for the press,
    // so a caller checks session before it scripts a drag.
    Drag press(Point p, double t, unsigned modifiers = 0, int clicks = 1) {
        TrackingEvent e;
        e.location = p;
        e.timestamp = t;
        e.modifierFlags = modifiers;
        e.clickCount = clicks;
        // Set before the press reaches the lane, so that its tracking clock and the event's
        // timestamp agree.
        clock.set(t);
        DragSession* s = lane->mouseDownAt(e);
        Drag d{s, nullptr};
        if (s) {
            d.source = std::make_unique<ScriptedEventSource>(*s, clock);
            d.source->press(p, t, modifiers, clicks);
        }
        return d;
    }
    // Centre of a layer's frame (lane coordinates; the bounds origin is 0).
    static Point centre(const VELKChordEntryLayerPtr& l) {
        const Rect f = l->frame();
        return {f.minX() + 0.5 * f.width(), f.minY() + 0.5 * f.height()};
    }
};

} // namespace orvo::ui::test
