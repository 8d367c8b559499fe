// The note lane under test: a song geometry, a storage with its display
// forwarded to the lane, a recording note sampler, playback info with a
// settable pitch shift, sample rate and note volume, an owner that keeps the
// selection, undo of storage writes (each write registers its inverse, as
// the document does) and solid-colour bar images. Gestures are fed with a
// scripted event source on a manual clock.
#pragma once

#include "../entries/TestViewport.h"
#include "PlaybackRoleStubs.h"
#include "TempDir.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Resources.h"
#include "platform/foundation/UndoManager.h"
#include "platform/ui/drawing/Images.h"
#include "platform/ui/scroll/ScrollView.h"
#include "ui/lanes/notes/OrvoNoteEntryContainerView.h"

#include <QImage>

#include <filesystem>
#include <string>
#include <vector>

namespace orvo::test {

class RecordingMIDIOutput final : public VMIDIOutput {
public:
    struct Call {
        int midi;        // -1: silence (a null pitch)
        double seconds;  // -1: no duration
    };
    std::vector<Call> calls;
    void strumNotes(const std::vector<VPitchPtr>&) override {}
    void playNote(const VPitchPtr& p) override { calls.push_back({p ? int(p->midiNote()) : -1, -1}); }
    void playNoteWithDuration(const VPitchPtr& p, double s) override {
        calls.push_back({p ? int(p->midiNote()) : -1, s});
    }
    double playbackLevel() const override { return 1; }
    void setPlaybackLevel(double) override {}
};

class SettableInfo final : public QuietPlaybackInfo {
public:
    double shift = 0;
    int64_t rate = 44100;
    double noteVolume = 1;
    double playbackPitchInSemitones() const override { return shift; }
    int64_t sampleRate() const override { return rate; }
    double noteEntryPlaybackVolume() const override { return noteVolume; }
    void setNoteEntryPlaybackVolume(double v) override { noteVolume = v; }
};

class FakeOwner final : public OrvoNoteEntryStorageOwner {
public:
    std::shared_ptr<OrvoNoteEntryStorage> storage;
    std::vector<OrvoNoteEntryPtr> selection;
    int handOvers = 0;
    std::shared_ptr<OrvoNoteEntryStorage> noteEntryStorage() const override { return storage; }
    std::vector<OrvoNoteEntryPtr> selectedNoteEntries() const override { return selection; }
    void setSelectedNoteEntries(std::vector<OrvoNoteEntryPtr> e) override {
        selection = std::move(e);
        ++handOvers;
    }
};

class LaneDisplay final : public OrvoNoteEntryStorageDisplay {
public:
    lanes::OrvoNoteEntryContainerView* lane = nullptr;
    int calls = 0;
    void noteStorageInvalidateDisplayInRange(OrvoNoteEntryStorage& s, OrvoEntryRange r) override {
        ++calls;
        if (lane) lane->noteStorageInvalidateDisplayInRange(s, r);
    }
    void noteStorageDidChangeInstrumentDescription(OrvoNoteEntryStorage& s) override {
        if (lane) lane->noteStorageDidChangeInstrumentDescription(s);
    }
};

// Solid bar images: plain blue, selected red (caps 2 × 8, fill 1 × 8).
inline void writeSolidBarImages(const std::filesystem::path& root) {
    std::filesystem::create_directories(root / "images");
    for (bool selected : {false, true})
        for (const char* part : {"Left", "Fill", "Right"}) {
            QImage image(std::string(part) == "Fill" ? 1 : 2, 8, QImage::Format_ARGB32);
            image.fill(selected ? QColor(255, 0, 0) : QColor(0, 0, 255));
            const std::string name = std::string(selected ? "NoteSelected" : "Note") + part + "N.png";
            image.save(QString::fromStdString((root / "images" / name).string()));
        }
}

struct NoteLaneRig {
    TempDir resources{"orvo-notelane"};
    std::optional<ScopedResourceRoot> root;
    std::shared_ptr<TestViewport> viewport = std::make_shared<TestViewport>();
    std::shared_ptr<OrvoNoteEntryStorage> storage = OrvoNoteEntryStorage::create();
    std::shared_ptr<SettableInfo> info = std::make_shared<SettableInfo>();
    std::shared_ptr<FakeOwner> owner = std::make_shared<FakeOwner>();
    std::shared_ptr<LaneDisplay> display = std::make_shared<LaneDisplay>();
    RecordingMIDIOutput midi;
    UndoManager undo;
    NotificationToken undoToken;
    ui::ManualClock clock{100};
    ui::ScrollView* scroll = nullptr;
    lanes::OrvoNoteEntryContainerView* lane = nullptr;

    // `solidImages`: the stand-in bar images; otherwise the bundled ones.
    explicit NoteLaneRig(ui::Size visible = {400, 300}, bool solidImages = true) {
        writeSolidBarImages(resources.path);
        if (solidImages) root.emplace(resources.path);
        ui::ImageCatalog::clearCache();
        owner->storage = storage;
        scroll = new ui::ScrollView(ui::makeRect(0, 0, visible.width, visible.height));
        lane = new lanes::OrvoNoteEntryContainerView();
        scroll->setDocumentView(lane);
        scroll->setDocumentSize({viewport->pointFromSample(viewport->total), viewport->height()});
        display->lane = lane;
        storage->setDisplay(display);
        undoToken = NotificationCenter::defaultCenter().addObserver(
            OrvoNoteEntryStorageDidChangeNoteEntriesNotification, storage,
            [this](const Notification& n) { registerInverse(n); });
        lane->setMusicViewportManager(viewport);
        lane->setPlaybackInfoManager(info);
        lane->setNoteEntryStorageOwner(owner);
        lane->setNoteEntryStorage(storage);
        lane->setMidiOutput(&midi);
    }
    ~NoteLaneRig() {
        delete scroll;
        root.reset();
        ui::ImageCatalog::clearCache();
    }

    // Storage writes become undo steps: the inverse write, registered
    // (and, while undoing, registered for redo).
    void registerInverse(const Notification& n) {
        using Array = OrvoEntryArray<OrvoNoteEntry>;
        const Array* added = userInfoValue<Array>(n.userInfo, OrvoNoteEntryStorageAddedEntriesKey);
        const Array* removed = userInfoValue<Array>(n.userInfo, OrvoNoteEntryStorageRemovedEntriesKey);
        Array a = added ? *added : nullptr, r = removed ? *removed : nullptr;
        undo.registerUndo(storage, [a, r](OrvoNoteEntryStorage& s) {
            if (a && r) s.replaceNoteEntriesInArray(a, r);
            else if (a) s.removeNoteEntriesInArray(a);
            else if (r) s.addNoteEntriesFromArray(r);
        });
    }
    // Closes the event's undo group (as the event loop does).
    void endEvent() { undo.endGroupingForEvent(); }

    OrvoNoteEntryPtr addNote(int64_t location, uint64_t length, int midi) {
        auto e = storage->newNoteEntry();
        e->setLocation(location);
        e->setLength(length);
        e->setPitch(VPitch::pitchWithMIDINote(uint8_t(midi)));
        storage->addNoteEntry(e);
        endEvent();
        return e;
    }

    // Document point of a note's bar (x from its location, y its row).
    ui::Point pointOfNote(int64_t frame, int midi) const {
        return {double(frame) / viewport->framesPerPoint, viewport->pointFromNote(midi) + 4};
    }
    // A widget point for a document point.
    ui::Point widget(ui::Point doc) const {
        const ui::Rect b = lane->bounds();
        return {doc.x - b.minX(), doc.y - b.minY()};
    }

    lanes::OrvoNoteEntryLayerController& controller() const { return *lane->noteEntryLayerController(); }

    // A whole gesture: press at `from` (document point), drags through
    // `path`, release at the last point (or `from`) at time `until`.
    struct Gesture {
        NoteLaneRig& rig;
        ui::DragSession* session = nullptr;
        std::optional<ui::ScriptedEventSource> source;
        double t;
        Gesture(NoteLaneRig& r, ui::Point from, unsigned modifiers) : rig(r), t(r.clock.now()) {
            ui::TrackingEvent press;
            press.location = r.widget(from);
            press.modifierFlags = modifiers;
            press.timestamp = t;
            session = r.lane->pressAt(press);
            if (session) {
                source.emplace(*session, r.clock);
                source->press(press.location, t, modifiers);
            }
        }
        Gesture& drag(ui::Point doc, double dt = 0.01) {
            t += dt;
            if (source) source->drag(rig.widget(doc), t);
            return *this;
        }
        // Holds the mouse still (periodic events only).
        Gesture& hold(double seconds) {
            t += seconds;
            if (source) source->wait(t);
            return *this;
        }
        Gesture& escape(double dt = 0.01) {
            t += dt;
            if (source) source->keyUp(ui::kKeyCodeEscape, t);
            return *this;
        }
        void release(ui::Point doc, double dt = 0.01) {
            t += dt;
            if (source) source->release(rig.widget(doc), t);
            rig.endEvent();
        }
    };
    Gesture press(ui::Point doc, unsigned modifiers = 0) { return Gesture(*this, doc, modifiers); }

    std::vector<ui::Rect> barFrames() const { return controller().layerFrames(); }
};

} // namespace orvo::test
