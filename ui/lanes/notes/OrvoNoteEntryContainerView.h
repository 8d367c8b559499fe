// OrvoNoteEntryContainerView: the note lane of the song view. Every note
// entry is a bar at the height of its pitch and the place and width of its
// location and length (made, placed and edited by its
// OrvoNoteEntryLayerController); a column of pitch labels (OrvoKeyboardLayer)
// stays at the visible left edge. The user creates, selects, moves, resizes
// and deletes notes here; pressing a bar plays it.
//
// The lane is the document view of its ScrollView: it covers the visible
// part and its bounds origin is the scroll position, so its layer tree is in
// document coordinates (the whole lane, y up from the lowest note row) and
// only the bars in view are painted. The bars move with every change of
// the song's scale (zoom, a resize of the lanes).
//
// Bindings (the song view's names): "musicViewportManager",
// "playbackInfoManager", "noteEntryStorageOwner", "noteEntryStorage",
// "selectedNoteEntries" (display only), "pitchAdjustment" (nil sets 0).
// The song view also sets the MIDI output and the current key and forwards
// the storage's display calls. The lane hands its own selection changes to
// the owner. Actions: "delete:" (its menu item enabled while notes are
// selected), "deleteForward:", "deleteBackward:", "selectAll:". Keys reach it through the window's dispatch, which offers
// them to the learned commands first.
//
// Threads: main thread only. Ownership: the widget tree owns the view; the
// geometry, owner and playback info are held weakly, the storage strongly;
// the MIDI output belongs to the playback controller (cleared with it).
#pragma once

#include "platform/ui/layers/Layer.h"
#include "platform/ui/responder/Responder.h"
#include "platform/ui/scroll/ScrollView.h"
#include "platform/ui/tracking/CursorZones.h"
#include "platform/ui/tracking/DragSession.h"
#include "platform/ui/tracking/TrackingArea.h"
#include "ui/lanes/notes/NoteLaneRoles.h"
#include "ui/lanes/notes/OrvoNoteBarLayer.h"
#include "ui/lanes/notes/OrvoNoteEntryLayerController.h"
#include "ui/songview/SongViewLanes.h"

#include <QPointer>

#include <memory>

namespace orvo::ui {
class Menu;
}

namespace orvo::lanes {

inline constexpr const char* kSilentNoteWarningSuppressionKey = "OrvoSilentNoteWarningSuppressionKey";
inline constexpr const char* kSilentNoteDefaultBehaviorForcesVolumeKey = "OrvoSilentNoteDefaultBahaviorForcesVolume";
inline constexpr const char* kNotesMenuTitle = "Notes";

class OrvoNoteEntryContainerView final : public songview::SongViewLane,
                                         public ui::Responder,
                                         public NoteHelperDisplay {
public:
    explicit OrvoNoteEntryContainerView(ui::View* superview = nullptr);
    ~OrvoNoteEntryContainerView() override;

    // ---- Collaborators ----
    void setMusicViewportManager(const std::shared_ptr<songview::MusicViewportManager>& viewport);
    void setPlaybackInfoManager(const std::shared_ptr<PlaybackInfoManager>& info);
    void setNoteEntryStorageOwner(const std::shared_ptr<OrvoNoteEntryStorageOwner>& owner) { owner_ = owner; }
    void setNoteEntryStorage(const std::shared_ptr<OrvoNoteEntryStorage>& storage);
    const std::shared_ptr<OrvoNoteEntryStorage>& noteEntryStorage() const { return storage_; }
    double pitchAdjustment() const { return pitchAdjustment_; }
    void setPitchAdjustment(double semitones);
    void setMidiOutput(VMIDIOutput* output) override;
    VMIDIOutput* midiOutput() const;
    // Display only: nothing is sent to the owner.
    void setSelectedNoteEntries(const std::vector<OrvoNoteEntryPtr>& entries);
    std::vector<OrvoNoteEntryPtr> selectedNoteEntries() const;
    OrvoNoteEntryLayerController* noteEntryLayerController() const { return controller_.get(); }
    const std::shared_ptr<OrvoKeyboardLayer>& keyboardLayer() const { return keyboard_; }

    // ---- SongViewLane ----
    std::set<std::string> exposedBindings() const override;
    void noteStorageInvalidateDisplayInRange(OrvoNoteEntryStorage& storage, OrvoEntryRange range) override;
    void noteStorageDidChangeInstrumentDescription(OrvoNoteEntryStorage& storage) override;
    void setCurrentKey(const VKeyPtr& key) override;

    // ---- Mouse ----
    // The lane's press entry point, `press.location` in the widget's own
    // y-up coordinates (as the drag feeder reports them). Returns the
    // gesture's session, to be fed starting with that press, or null when
    // the press ended at once. The selection goes to the owner when the
    // gesture ends.
    ui::DragSession* pressAt(const ui::TrackingEvent& press);
    // The context menu for a right-click at `location` (widget coordinates):
    // null on empty space; on a bar, the Notes submenu, after selecting it.
    // A right-click pops it up with this lane as its context responder.
    std::shared_ptr<ui::Menu> menuForPoint(ui::Point location, unsigned modifierFlags);
    // The hovered pitch for a point in document coordinates.
    void updateNoteHelperDisplayWithPoint(ui::Point point) override;
    void mouseExitedLane();
    // The cursor zones in widget coordinates (tests).
    ui::CursorZones& cursorZones() { return *cursorZones_; }

    // ---- Responder ----
    bool acceptsFirstResponder() const override { return true; }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    void deleteSelection();
    void selectAll();
    // The silent-notes check after a press or a new note.
    void volumeAlertCheck();

    // The whole lane in document coordinates (the scroll view's document
    // size; the view's bounds when not in one).
    ui::Rect laneBounds() const;

protected:
    void observedValueChangedForBinding(const std::string& name, const AnyValue& value) override;
    void mousePressEvent(QMouseEvent* event) override;
    void frameDidChange() override;
    bool event(QEvent* event) override;

private:
    void attachToScrollView();
    void layoutKeyboard();
    // Every bar at its note's place for the current scale and pitch.
    void placeBars();
    void clipBoundsChanged(ui::Rect visible);
    void makeController();
    void publishSelection();
    void reloadBars();
    ui::Point toDocument(ui::Point widgetPoint) const;
    void rebuildCursorZones(ui::CursorZones& zones);

    std::weak_ptr<songview::MusicViewportManager> viewport_;
    ObservationToken scaleToken_; // the bars move with the song's scale
    std::weak_ptr<OrvoNoteEntryStorageOwner> owner_;
    std::shared_ptr<OrvoNoteEntryStorage> storage_;
    std::weak_ptr<PlaybackInfoManager> playbackInfo_;
    double pitchAdjustment_ = 0;
    std::unique_ptr<OrvoNoteEntryLayerController> controller_;
    ui::LayerPtr backing_;
    std::shared_ptr<OrvoKeyboardLayer> keyboard_;
    std::unique_ptr<ui::QtDragFeeder> feeder_;
    ui::CursorZones* cursorZones_ = nullptr;
    ui::TrackingArea* trackingArea_ = nullptr;
    QPointer<ui::ScrollView> scroll_;
    int clipObserver_ = 0;
};

// Puts the note lane in the song view's lane factory in place of its
// placeholder.
void registerNoteLane(songview::SongViewLaneFactory& factory);

} // namespace orvo::lanes
