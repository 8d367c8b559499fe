// The marker lane: the song's point markers (the storage's marker entries)
// as orange pins over the ruler and the waveform. A click selects a marker
// and moves the playhead to it; a drag moves it (no snapping, kept inside
// the song) and writes one replacement on release; Backspace deletes it;
// "fastForward:" and "rewind:" select the next and previous marker (no
// wrap-around) while the lane is on the responder chain ahead of the
// document. Markers are made elsewhere (the document's marker commands).
//
// OrvoMarkerViewController owns the lane's view, an OrvoMarkerContainerView
// (built in code) with one OrvoMarkerView per marker entry in the storage's
// order. The container is the song view's "markerView" lane: presses where
// no marker is pass to the lanes underneath (a widget mask made of the
// marker views, renewed at every layout, on the container and on the scroll
// view that holds it). Every marker change of the storage (this lane, undo,
// the document's commands) rebuilds the marker views; every change of the
// song's scale (zoom, a resize of the lanes) places them again.
//
// Bindings (on the container, the song view's names):
// "musicViewportManager", "noteEntryStorage", "playbackControl".
//
// Threads: main thread only. Ownership: the container owns its controller;
// the geometry, storage and playback control are held weakly.
#pragma once

#include "playback/PlaybackRoles.h"
#include "platform/foundation/Observable.h"
#include "platform/ui/controllers/Controllers.h"
#include "platform/ui/tracking/GestureRecognizers.h"
#include "ui/lanes/markers/OrvoMarkerView.h"
#include "ui/songview/SongViewLanes.h"

#include <memory>
#include <vector>

namespace orvo::lanes {

class OrvoMarkerViewController;

// The lane's view: lets presses through wherever no marker view is.
class OrvoMarkerContainerView final : public songview::SongViewLane, public ui::Responder {
public:
    explicit OrvoMarkerContainerView(ui::View* superview = nullptr);
    ~OrvoMarkerContainerView() override;

    OrvoMarkerViewController* controller() const { return controller_.get(); }
    // The marker view at `p` (this view's coordinates), or null where only
    // the container is (the press goes on to what lies underneath).
    OrvoMarkerView* hitTest(ui::Point p) const;
    // Renews the mask of marker views (here and on the enclosing scroll view).
    void updateMask();

    std::set<std::string> exposedBindings() const override;

protected:
    void observedValueChangedForBinding(const std::string& name, const AnyValue& value) override;
    void frameDidChange() override;

private:
    friend class OrvoMarkerViewController;
    std::shared_ptr<OrvoMarkerViewController> controller_;
};

class OrvoMarkerViewController final : public ui::ViewController, public OrvoMarkerViewDelegate {
public:
    static constexpr const char* kSelectedMarkerEntryKey = "selectedMarkerEntry";

    OrvoMarkerViewController();
    ~OrvoMarkerViewController() override;

    // ---- Collaborators ----
    void setMusicViewportManager(const std::shared_ptr<songview::MusicViewportManager>& viewport);
    void setPlaybackControl(const std::shared_ptr<PlaybackControl>& control) { playbackControl_ = control; }
    void setNoteEntryStorage(const std::shared_ptr<OrvoNoteEntryStorage>& storage);
    std::shared_ptr<OrvoNoteEntryStorage> noteEntryStorage() const { return storage_.lock(); }

    // ---- State ----
    const std::vector<OrvoMarkerView*>& markerViews() const { return markerViews_; }
    const OrvoMarkerEntryPtr& selectedMarkerEntry() const { return selected_; }
    void setSelectedMarkerEntry(OrvoMarkerEntryPtr entry);
    const OrvoMarkerEntryPtr& draggingMarkerEntry() const { return dragging_; }
    const OrvoMarkerEntryPtr& createdMarkerEntry() const { return created_; }
    OrvoMarkerView* markerViewForEntry(const OrvoUserEntry& entry) const;
    AnyValue valueForKey(const std::string& key) const override;

    // ---- Operations ----
    void layoutMarkerViews();
    void markerViewDidPan(ui::PanGestureRecognizer& gesture);
    void selectNextMarker() { selectNeighbour(+1); }
    void selectPreviousMarker() { selectNeighbour(-1); }
    // Hands first responder to the window's initial first responder.
    void cancelOperation();

    // ---- OrvoMarkerViewDelegate ----
    void markerViewReceivedDeleteCommand(OrvoMarkerView& view) override;
    void markerViewDidSelect(OrvoMarkerView& view) override;
    void markerViewDidDeselect(OrvoMarkerView& view) override;

private:
    void rebuildMarkerViews();
    void selectNeighbour(int step);
    void placeMarkerView(OrvoMarkerView& view, int64_t location) const;
    OrvoMarkerContainerView* container() const;

    std::weak_ptr<songview::MusicViewportManager> viewport_;
    std::weak_ptr<PlaybackControl> playbackControl_;
    std::weak_ptr<OrvoNoteEntryStorage> storage_;
    ObservationToken markerToken_;
    ObservationToken scaleToken_; // the markers move with the song's scale
    std::vector<OrvoMarkerView*> markerViews_;
    OrvoMarkerEntryPtr dragging_;
    OrvoMarkerEntryPtr created_;
    OrvoMarkerView* draggingView_ = nullptr;
    OrvoMarkerEntryPtr selected_;
    // Set while views are rebuilt: focus changes then are not the user's.
    bool rebuilding_ = false;
};

// Puts the marker lane (the pins) and the marker flags lane (the
// document's marker lists, under the ruler) in the song view's lane factory
// in place of their placeholders.
void registerMarkerLane(songview::SongViewLaneFactory& factory);

} // namespace orvo::lanes
