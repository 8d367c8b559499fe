// OrvoNoteEntryLayerController: the entry layer controller of the note lane.
// It shows every note entry as an OrvoNoteBarLayer placed from the song
// geometry (x from the location, y from the pitch transposed by the
// playback pitch shift), keeps the bar selection and runs the lane's mouse
// gestures: pressing a bar (plays the note), Option-clicking it (changes
// the fret choice of the selection), resizing the selection from a bar's
// left or right edge, moving it in time and pitch, creating a note by
// holding the button on empty space, and rubber-band selection.
//
// A gesture is a DragSession the caller feeds, starting with the press
// (QtDragFeeder live, a script in tests). Edits work on working copies
// (storage copies with fresh event ids) shown by the bars while the button
// is down and reach the storage once, on release, in one replace or add
// call: one gesture is one storage change and one undo step. Escape
// restores the bars and writes nothing.
//
// Points are container coordinates (the lane's document coordinates, y up);
// the caller's converter maps each event location into them.
//
// Threads: main thread only. Ownership: the lane owns the controller; the
// geometry, container, storage, playback info and note helper are held
// weakly; the MIDI output is not owned and must outlive its use (the lane
// clears it when the playback control goes).
#pragma once

#include "platform/ui/responder/Responder.h"
#include "platform/ui/tracking/DragSession.h"
#include "playback/MIDIOutputUnit.h"
#include "playback/PlaybackRoles.h"
#include "ui/lanes/entries/OrvoEntryLayerController.h"
#include "ui/lanes/notes/NoteLaneRoles.h"
#include "ui/lanes/notes/OrvoNoteBarLayer.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvo::lanes {

class OrvoNoteEntryLayerController : public OrvoEntryLayerController, public ui::ActionSender {
public:
    // Shortest note made by a press, in frames (at any sample rate).
    static constexpr uint64_t kMinimumNewNoteLength = 441;
    static constexpr float kInactiveOpacity = 0.88f;

    OrvoNoteEntryLayerController(std::weak_ptr<songview::MusicViewportManager> viewport,
                                 std::weak_ptr<ui::Layer> containerLayer);
    ~OrvoNoteEntryLayerController() override;

    // ---- Collaborators ----
    bool isActive() const { return active_; }
    // Every bar's opacity becomes 1 (active) or 0.88.
    void setActive(bool active);
    VMIDIOutput* midiOutput() const { return midiOutput_; }
    void setMidiOutput(VMIDIOutput* output) { midiOutput_ = output; }
    void setPlaybackInfoManager(std::weak_ptr<PlaybackInfoManager> info) { playbackInfo_ = std::move(info); }
    std::shared_ptr<PlaybackInfoManager> playbackInfoManager() const { return playbackInfo_.lock(); }
    void setNoteEntryStorage(std::weak_ptr<OrvoNoteEntryStorage> storage) { storage_ = std::move(storage); }
    std::shared_ptr<OrvoNoteEntryStorage> noteEntryStorage() const { return storage_.lock(); }
    void setNoteHelperDisplay(NoteHelperDisplay* display) { noteHelper_ = display; }

    // The lane's hooks: the container's extent (the whole lane; default the
    // container layer's bounds), event location → container point (default
    // unchanged), container point → view point for the note helper, the
    // autoscroll after each drag step, the hand-over of the selection to
    // the document (before a fret command is sent) and where actions start
    // along the responder chain when no window is key.
    std::function<ui::Rect()> containerBounds;
    std::function<ui::Point(ui::Point)> convertEventPoint;
    std::function<ui::Point(ui::Point)> convertToViewPoint;
    std::function<void(ui::Point)> autoscroll;
    std::function<void()> publishSelection;
    ui::Responder* actionSource = nullptr;

    // ---- Layers (OrvoEntryLayerController) ----
    bool handleEvent(const ui::TrackingEvent& press, ui::View& view) override;
    ui::Point positionForLayer(const EntryLayer& layer) override;
    ui::Size sizeForLayer(const EntryLayer& layer) override;
    // Places every bar with one look-up of the geometry.
    void updatePositions() override;
    EntryLayerPtr newLayerWithEntryValue(const EntryValue& value) override;
    // Shows exactly `entries` (a set difference by event id).
    void updateWithNoteEntries(const std::vector<OrvoNoteEntryPtr>& entries);
    OrvoNoteBarLayer& bar(std::size_t index) const { return static_cast<OrvoNoteBarLayer&>(*layers()[index]); }
    OrvoNoteBarLayerPtr barShowing(const OrvoNoteEntryPtr& entry) const;
    // This controller's bars leave the container (a new controller takes over).
    void removeAllBars() { removeAllLayers(); }

    // ---- Selection ----
    std::vector<OrvoNoteBarLayerPtr> selectedNoteEntryLayers() const;
    std::vector<OrvoNoteEntryPtr> selectedNoteEntries() const;
    // Selects exactly the bars showing members of `entries`.
    void setSelectedNoteEntries(const std::vector<OrvoNoteEntryPtr>& entries);
    void selectNoteEntryLayers(const std::vector<OrvoNoteBarLayerPtr>& bars);
    void deselectAllNoteEntryLayers();
    // Bars meeting `rect` selected, every other bar deselected; only bars
    // whose flag changes redraw.
    void selectNoteEntryLayersInRect(ui::Rect rect);
    static ui::Rect selectionRectForStartPoint(ui::Point start, ui::Point end);
    static ui::Color selectionLayerBackgroundColor();
    static ui::Color selectionLayerBorderColor();

    // ---- Hit zones ----
    // The first bar (layer order) whose frame widened by 2 points left and
    // right and 1 up and down holds `point`, or null.
    OrvoNoteBarLayerPtr hitNoteEntryLayer(ui::Point point) const;
    std::vector<ui::Rect> layerResizeCursorFrames() const;
    std::vector<ui::Rect> layerMoveCursorFrames() const;

    // ---- Edit support ----
    void backupNoteEntriesForLayers(const std::vector<OrvoNoteBarLayerPtr>& bars);
    void restoreNoteEntriesForLayers(const std::vector<OrvoNoteBarLayerPtr>& bars);
    void clearBackedUpEntriesForLayers(const std::vector<OrvoNoteBarLayerPtr>& bars);

    // ---- Gestures ----
    // Each returns the session to feed, starting with `press`, or null when
    // the press starts nothing. `finished` runs when the gesture ends, with
    // whether it stored something new (a note made; for the other gestures
    // whether a commit happened).
    using Finished = std::function<void(bool)>;
    ui::DragSession* handleNoteEntryClickedEvent(const ui::TrackingEvent& press, const OrvoNoteBarLayerPtr& bar,
                                                 Finished finished = {});
    ui::DragSession* handleNoteEntryEvent(const ui::TrackingEvent& press, Finished finished = {});
    ui::DragSession* handleNoteEntrySelectionEvent(const ui::TrackingEvent& press, Finished finished = {});
    ui::DragSession* session() const { return session_.get(); }
    // The rubber band while one is dragged (null otherwise).
    const ui::LayerPtr& selectionLayer() const { return selectionLayer_; }

    // The note range the lane shows ({lowest, highest} MIDI note).
    std::pair<int, int> noteRange() const;

private:
    struct Gesture;
    ui::Point pointOf(const ui::TrackingEvent& e) const;
    ui::Rect bounds() const;
    ui::DragSession* startSession(ui::DragSession::Handler handler);
    void afterUpdate(const ui::TrackingEvent& e);
    void preview(const VPitchPtr& pitch, std::optional<double> seconds, bool rounded);
    void silencePreview();
    int8_t pitchShiftOffset(bool rounded) const;
    void commit(const std::vector<OrvoNoteBarLayerPtr>& bars);
    void moveEdge(bool left, ui::Point p);
    void moveBody(ui::Point p);

    bool active_ = true;
    VMIDIOutput* midiOutput_ = nullptr;
    std::weak_ptr<PlaybackInfoManager> playbackInfo_;
    std::weak_ptr<OrvoNoteEntryStorage> storage_;
    NoteHelperDisplay* noteHelper_ = nullptr;
    std::unique_ptr<ui::DragSession> session_;
    std::unique_ptr<Gesture> gesture_;
    ui::LayerPtr selectionLayer_;
    bool previewSounding_ = false;
};

} // namespace orvo::lanes
