// OrvoChordEntryContainerView: the chord lane of the song view. It shows
// every chord entry of the song's note-entry storage at its time, as its
// name (names only, 32 points high) or as its name above its chord-box
// diagram (98 points), one VELKChordEntryLayer per entry, thinned right to
// left where chords would overlap. It follows the storage (rebuilds by
// event id, keeping unchanged layers and their selection), the instrument,
// the playback pitch, the left-handed switch and user shapes (diagram
// reloads), and takes the mouse and the keyboard: a click plays and selects
// a chord, a drag moves it (one storage replacement at the release), a
// double-click opens the chord picker above it, Delete removes the
// selection, a pinch asks the song view to zoom.
//
// The lane is the document view of its scroll view: it covers the visible
// part only and its bounds origin is the scroll position, while its layers
// sit at their places in the whole song (the lane width is the scroll
// view's document width). Only layers meeting the part repainted are
// painted; only layers shown in the lane take clicks and cursor zones.
//
// Bindings (the song view controller's names): "musicViewportManager",
// "noteEntryStorage", "playbackInfoManager", "chordManager" (role objects;
// the storage is held strongly, the others weakly), "pitchAdjustment" (a
// nil value sets 0).
//
// Threads: main thread only; diagram reloads are a chain of main-queue
// turns, one layer each. Ownership: the widget tree owns the view; the view
// owns its layers and the open picker.
#pragma once

#include "model/OrvoNoteEntryStorage.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/controllers/Popover.h"
#include "platform/ui/responder/Responder.h"
#include "platform/ui/tracking/CursorZones.h"
#include "platform/ui/tracking/DragSession.h"
#include "playback/PlaybackRoles.h"
#include "ui/roles/OrvoChordManager.h"
#include "ui/chords/lane/ChordEntryLayer.h"
#include "ui/chords/lane/ChordPickerHost.h"
#include "ui/songview/MusicViewportManager.h"
#include "ui/songview/SongViewLanes.h"

#include <QPointer>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace orvo::ui {

class ScrollView;

inline constexpr const char* kSilentChordWarningSuppressionKey = "OrvoSilentChordWarningSuppression";
inline constexpr const char* kSilentChordForcesVolumeKey = "OrvoSilentChordForcesVolume";

class OrvoChordEntryContainerView : public songview::SongViewLane, public Responder {
public:
    // Heights the song view gives the lane.
    static constexpr double kNamesOnlyHeight = 32;
    static constexpr double kDiagramsHeight = 98;

    explicit OrvoChordEntryContainerView(Rect frame = {}, View* superview = nullptr);
    ~OrvoChordEntryContainerView() override;

    // ---- Collaborators (plain setters; the lane reacts to each) ----
    std::shared_ptr<songview::MusicViewportManager> musicViewportManager() const { return viewport_.lock(); }
    void setMusicViewportManager(const std::shared_ptr<songview::MusicViewportManager>& viewport);
    const OrvoNoteEntryStoragePtr& noteEntryStorage() const { return storage_; }
    // Rebuilds from the storage's chord entries and observes it.
    void setNoteEntryStorage(OrvoNoteEntryStoragePtr storage);
    std::shared_ptr<PlaybackInfoManager> playbackInfoManager() const { return playbackInfo_.lock(); }
    void setPlaybackInfoManager(const std::shared_ptr<PlaybackInfoManager>& info);
    std::shared_ptr<OrvoChordManager> chordManager() const { return chordManager_.lock(); }
    // Observes the manager's shape changes and hands it to every existing
    // layer (their diagrams reload).
    void setChordManager(const std::shared_ptr<OrvoChordManager>& manager);
    double pitchAdjustment() const { return pitchAdjustment_; }
    // A change reloads the diagrams.
    void setPitchAdjustment(double semitones);
    bool showChordBoxes() const { return showChordBoxes_; }
    // Every layer takes the mode in one transaction; layers switched to
    // diagrams bounce.
    void setShowChordBoxes(bool show) override;
    // The hand of this lane's diagrams (its song's setting, from the song
    // view; right-handed until told): a change reloads every diagram, and
    // the chord picker opened from the lane draws with it.
    void setDrawsLeftHandedChords(bool leftHanded) override;
    bool drawsLeftHandedChords() const { return drawsLeftHanded_; }
    // Test and program hook: the clock of the drag loop's periodic events.
    void setTrackingClock(Clock& clock) { clock_ = &clock; }

    // ---- Layers ----
    const std::vector<VELKChordEntryLayerPtr>& chordEntryLayers() const { return layers_; }
    const VELKChordEntryLayerPtr& editingChordEntryLayer() const { return editing_; }
    Popover* chordSelectionPopover() const { return popover_.get(); }
    const VELKChordDrawingSchemePtr& chordDrawingScheme() const { return scheme_; }
    // The root of the entry layers (a layer is shown while it is a sublayer).
    Layer& laneLayer() const { return *lane_; }
    bool isShownInLane(const VELKChordEntryLayer& layer) const { return layer.superlayer() == lane_.get(); }
    // The whole song's width in points (the scroll view's document width, or
    // the frame's width outside a scroll view).
    double laneWidth() const;
    // The display chord of an entry (the chord manager's spelling, or the
    // stored chord without a manager).
    VChordPtr displayChordForEntry(const OrvoChordEntryPtr& entry) const;

    // Brings the layer list in line with `entries` (set differences by
    // event id; a replacement of the edited entry selects the new layer and
    // makes it the edited one).
    void buildLayersForChordEntriesInArray(const std::vector<OrvoChordEntryPtr>& entries);
    // Marks the lane for layout and repaints it; the layout runs before the
    // next paint or on layoutIfNeeded.
    void setNeedsLayout() override;
    bool needsLayout() const { return needsLayout_; }
    void layoutIfNeeded();
    void layoutChordLayers();
    void layoutChordShapeVisibleLayers();
    void layoutChordEntryLabelOnlyLayers();
    // The base-fret offset: 0 (no shape, base fret 0), 5 (1–9), 7 (10 and up).
    double adjustForChordEntryLayerShape(const VELKChordEntryLayer& layer) const;
    // Every layer's diagram again, one main-queue turn per layer; a newer
    // reload ends an older one after the layer it is on.
    void deferredReloadShapeLayers();
    bool isReloadingShapes() const { return reloadRunning_; }
    // The window's backing scale for every layer.
    void updateContentsScale(double scale);

    // ---- Editing ----
    // The lane's press entry point: `press` in the widget's y-up
    // coordinates (the bounds origin is added here), with its click count,
    // modifiers and timestamp. A single click on a chord plays and selects
    // it and returns the drag session, which the caller feeds starting with
    // this press (QtDragFeeder live, a script in tests); otherwise null.
    DragSession* mouseDownAt(const TrackingEvent& press);
    // Whether the silent-chord sheet is waiting to be shown.
    bool isSilentChordSheetPending() const { return silentChordSheetPending_ != 0; }
    DragSession* dragSession() const { return session_.get(); }
    // The first shown layer (location order) whose frame holds `p` (lane
    // coordinates).
    VELKChordEntryLayerPtr layerAtPoint(Point p) const;
    void handleSelectionEvent(unsigned modifierFlags, const VELKChordEntryLayerPtr& layer);
    void handleSelectionForChordEntryLayers(const std::vector<VELKChordEntryLayerPtr>& layers, bool extending);
    // Deselects every selected layer not given (all with an empty list).
    void deselectAllLayersExcept(const std::vector<VELKChordEntryLayerPtr>& layers);
    // The layer of the entry with the same event id becomes the selection.
    void selectEntryLayerWithEntry(const OrvoChordEntryPtr& entry);
    std::vector<VELKChordEntryLayerPtr> selectedLayers() const;
    // The move rule: refused (false, nothing changes) below 0, past the lane's
    // right edge or into a shown neighbour; otherwise the layer moves and
    // shows the location under its new place.
    bool moveChordEntryLayer(const VELKChordEntryLayerPtr& layer, double startX, double newX);
    void handleDoubleClickForLayer(const VELKChordEntryLayerPtr& layer);
    void handleEditForChordEntryLayer(const VELKChordEntryLayerPtr& layer);
    void showChordSelection();
    void dismissChordSelector();
    void playChordForEntryLayer(const VELKChordEntryLayerPtr& layer);
    void showSilentChordSheet(std::weak_ptr<OrvoChordManager> manager);
    // "delete:": removes the selected entries (a snapshot), one write each.
    void deleteSelectedChords();
    // "selectAll:".
    void selectAllChords();
    bool canDelete() const { return !editing_ && !selectedLayers().empty(); }
    bool canSelectAll() const { return !layers_.empty(); }

    // ---- Responder ----
    bool acceptsFirstResponder() const override { return true; }
    bool magnify(const MagnifyEvent& event) override;
    // The frame posted for a pinch at lane x.
    void postMagnification(double laneX, double magnification);
    CursorZones& cursorZones() { return *cursorZones_; }

    // ---- Bindings ----
    std::set<std::string> exposedBindings() const override;

protected:
    void observedValueChangedForBinding(const std::string& name, const AnyValue& value) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void frameDidChange() override;
    bool event(QEvent* event) override;

private:
    VELKChordEntryLayerPtr makeEntryLayer(const OrvoChordEntryPtr& entry);
    // The display chord's name at `size`, measured (cached per name and size).
    const std::pair<AttributedText, Size>& nameForLayer(const VELKChordEntryLayer& layer, double size);
    void observeStorage();
    void handleChordEntriesChanged(const Notification& note);
    void reloadStep(uint64_t generation, std::size_t index);
    void rebuildCursorZones(CursorZones& zones);
    ScrollView* enclosingScrollView() const;
    Point laneLocation(Point widgetLocation) const;
    // The drag loop.
    void dragTo(const TrackingEvent& event);
    void endDrag(const TrackingEvent& event, bool cancelled);
    void commitMove();
    void finishDrag();
    int64_t entryIndex(const VELKChordEntryLayer& layer) const;

    std::weak_ptr<songview::MusicViewportManager> viewport_;
    OrvoNoteEntryStoragePtr storage_;
    std::weak_ptr<PlaybackInfoManager> playbackInfo_;
    std::weak_ptr<OrvoChordManager> chordManager_;
    double pitchAdjustment_ = 0;
    bool showChordBoxes_ = false;
    bool drawsLeftHanded_ = false;
    VELKChordDrawingSchemePtr scheme_;

    LayerPtr lane_;
    std::vector<VELKChordEntryLayerPtr> layers_;
    std::unordered_map<uint64_t, VELKChordEntryLayerPtr> byEventId_;
    VELKChordEntryLayerPtr editing_;
    std::unique_ptr<Popover> popover_;
    std::unique_ptr<ChordPickerContent> picker_;
    std::unordered_map<std::string, std::pair<AttributedText, Size>> names_;

    NotificationToken chordEntriesObserver_, instrumentObserver_, shapeObserver_;
    uint64_t reloadGeneration_ = 0;
    bool reloadRunning_ = false;
    bool needsLayout_ = false;
    double laidOutWidth_ = -1, laidOutScale_ = -1;

    // One drag at a time.
    Clock* clock_ = &Clock::shared();
    std::unique_ptr<DragSession> session_;
    std::unique_ptr<QtDragFeeder> feeder_;
    VELKChordEntryLayerPtr dragLayer_;
    TrackingEvent pressEvent_;
    int64_t startLocation_ = 0;
    double startX_ = 0, offset_ = 0;
    std::optional<Point> lastDragLocation_;
    bool cursorPushed_ = false;
    // The silent-chord sheet waiting out the double-click interval.
    // The silent-chord sheet waiting out the double-click interval (its
    // generation; 0 = none).
    std::uint64_t silentChordSheetPending_ = 0;
    std::uint64_t silentChordSheetGeneration_ = 0;

    CursorZones* cursorZones_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Registers the chord lane and its background with the song view's lane
// factory in place of their placeholders.
void registerChordLanes(songview::SongViewLaneFactory& factory);

} // namespace orvo::ui
