// The region bar: the song view's lane of regions (song sections). One
// region view per stored region entry, in ascending location; selection
// (which moves a running region loop), stepping to the next or previous
// region, deleting, renaming in place, changing the kind, the context menu,
// and the mouse: dragging out new regions (modifiers choose the kind),
// moving and resizing them with snapping and no overlaps while a running
// loop follows the edge.
//
// The bar never changes a stored entry: every change is one storage call
// with a new entry (a copy with a fresh id, or a new entry of another kind),
// which is one undo step of the document; the storage's region notification
// then rebuilds the bar. Entries are compared by event id.
//
// Bindings (weak roles): "musicViewportManager", "beatManager" (the
// document's snap points), "noteEntryStorage", "playbackInfoManager",
// "activeRegion" (the looped region, or nothing), "regionInfoManager".
//
// Gestures are DragSessions: mouseDown returns the session of a drag loop
// (or null when the press was handled at once), which the live widget feeds
// with a QtDragFeeder and tests with a ScriptedEventSource. Event locations
// are in the bar widget's y-up coordinates; the bar adds its scroll offset.
//
// Threads: main thread only. Ownership: the widget tree owns the bar and
// its region views; roles and the delegate are not owned.
#pragma once

#include "model/OrvoNoteEntryStorage.h"
#include "platform/reactive/Disposable.h"
#include "platform/ui/controllers/FieldEditor.h"
#include "platform/ui/responder/Menu.h"
#include "platform/ui/responder/Responder.h"
#include "platform/ui/tracking/CursorZones.h"
#include "platform/ui/tracking/DragSession.h"
#include "playback/PlaybackControllerRoles.h"
#include "playback/PlaybackRoles.h"
#include "ui/lanes/regions/OrvoRegionViews.h"
#include "ui/roles/RegionBarRoles.h"
#include "ui/lanes/regions/RegionRanges.h"
#include "ui/songview/MusicViewportManager.h"
#include "ui/songview/SongViewLanes.h"

#include <QPointer>

#include <memory>
#include <vector>

namespace orvo::ui {
class ScrollView;
}

namespace orvo::lanes {

// A kind item's represented object: the chip kind and the region view.
struct RegionKindChoice {
    RegionKind kind = RegionKind::marker;
    QPointer<OrvoRegionView> regionView;
};

class OrvoRegionContainerView final : public songview::SongViewLane,
                                      public ui::Responder,
                                      public OrvoRegionViewDelegate,
                                      public ui::FieldEditorDelegate {
public:
    explicit OrvoRegionContainerView(ui::View* superview = nullptr);
    ~OrvoRegionContainerView() override;

    // Bindings.
    std::set<std::string> exposedBindings() const override;
    void setMusicViewportManager(std::shared_ptr<songview::MusicViewportManager> viewport);
    void setBeatManager(std::shared_ptr<OrvoBeatManager> beats) { beats_ = beats; }
    void setNoteEntryStorage(std::shared_ptr<OrvoNoteEntryStorage> storage);
    void setPlaybackInfoManager(std::shared_ptr<PlaybackInfoManager> info) { playbackInfo_ = info; }
    void setRegionInfoManager(std::shared_ptr<RegionInfoManager> regions) { regionInfo_ = regions; }
    void setActiveRegion(OrvoRegionEntryPtr region);
    const OrvoRegionEntryPtr& activeRegion() const { return activeRegion_; }
    std::shared_ptr<OrvoNoteEntryStorage> noteEntryStorage() const { return storage_.lock(); }

    // Selection and navigation.
    void setRegionDelegate(songview::OrvoRegionContainerViewDelegate* delegate) override { delegate_ = delegate; }
    void setSelectedRegion(const OrvoRegionEntryPtr& region) override;
    OrvoRegionEntryPtr selectedRegion() const override { return selected_; }
    void selectNextRegion();
    void selectPreviousRegion();
    void regionViewDidSelect(OrvoRegionView& view) override;
    void regionViewDidDeselect(OrvoRegionView& view) override;

    // Region views.
    const std::vector<OrvoRegionView*>& regionViews() const { return regionViews_; }
    OrvoRegionView* regionViewForEntry(const OrvoRegionEntry& entry) const;
    void buildRegionViews();
    // Frames from the viewport, then placement within the visible stretch.
    void layoutRegionViews();
    // One view's frame and placement (the view a drag loop edits).
    void layoutRegionView(OrvoRegionView& view);
    // Places the views over the visible stretch (after a scroll).
    void placeRegionViews();
    void setNeedsLayout() override;
    void layoutIfNeeded();

    // Responder.
    bool acceptsFirstResponder() const override { return true; }
    bool resignFirstResponder() override;

    // Menu.
    std::shared_ptr<ui::Menu> menuForPoint(ui::Point barPoint);
    const std::shared_ptr<ui::Menu>& lastContextMenu() const { return lastMenu_; }
    void removeRegion(ui::ActionSender* sender);
    void renameRegion(ui::ActionSender* sender);
    void setRegionType(ui::ActionSender* sender);

    // Rename (runs modally through ui::ModalRunner::shared()). The document
    // window, and with it this bar, may close during the session: returns
    // whether the bar is still alive afterwards.
    bool handleEditForRegionView(OrvoRegionView& view);
    bool isRenaming() const { return editingRegionView_ != nullptr; }
    bool doCommandBySelector(ui::FieldEditor& editor, const ui::Action& command) override;
    void textDidEndEditing(ui::FieldEditor& editor, ui::TextMovement movement) override;

    // Mouse: the press in widget coordinates; the session to feed, or null.
    ui::DragSession* mouseDown(const ui::TrackingEvent& press);
    ui::DragSession* dragSession() const { return session_.get(); }
    // The hot zones of a view, in bar coordinates.
    ui::Rect resizeFrameRightForRegionView(const OrvoRegionView* view) const;
    ui::Rect resizeFrameLeftForRegionView(const OrvoRegionView* view) const;
    ui::Rect titleFrameInBar(const OrvoRegionView& view) const;
    // The range rules' inputs as they stand.
    RegionRangeContext rangeContext() const;
    ui::CursorZones& cursorZones() { return *cursorZones_; }
    // The period of periodic events in the move and resize loops: the
    // keyboard's repeat interval, after a 0.5-second delay.
    static double periodicEventPeriod();
    static constexpr double kPeriodicEventDelay = 0.5;

    void drawRect(ui::Rect dirtyRect) override;

protected:
    void observedValueChangedForBinding(const std::string& name, const AnyValue& value) override;
    void frameDidChange() override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void registerActions();
    void replaceEntry(const OrvoRegionEntryPtr& old, const OrvoRegionEntryPtr& fresh);
    void pressFromQt(QMouseEvent& event, int clickCount);
    void frameRegionView(OrvoRegionView& view);
    void markInactiveRegions();
    void deleteSelected(bool handFirstResponder);
    void popUpMenu(const std::shared_ptr<ui::Menu>& menu, ui::Point barPoint);
    ui::ScrollView* enclosingScrollView();
    double barX(const ui::TrackingEvent& e) const { return e.location.x + bounds().minX(); }
    bool snapOf(const ui::TrackingEvent& e) const { return !(e.modifierFlags & ui::kShiftKeyMask); }
    void rebuildCursorZones(ui::CursorZones& zones);
    void adjustClipViewForAdjustedRegionEntry(const OrvoRegionEntry& entry, bool moving, double mouseX);
    ui::DragSession* startSession(ui::DragSession::Handler handler);
    ui::DragSession* handleMoveRegionEvent(OrvoRegionView& view);
    ui::DragSession* handleResizeRegionEvent(OrvoRegionView& view, bool fromRight);
    ui::DragSession* handleNewRegionEvent(const ui::TrackingEvent& press);
    void endAdjusting();
    void makeFirstResponderNil();
    void focusRegionView(OrvoRegionView* view);

    std::weak_ptr<songview::MusicViewportManager> viewport_;
    std::weak_ptr<OrvoBeatManager> beats_;
    std::weak_ptr<OrvoNoteEntryStorage> storage_;
    std::weak_ptr<PlaybackInfoManager> playbackInfo_;
    std::weak_ptr<RegionInfoManager> regionInfo_;
    songview::OrvoRegionContainerViewDelegate* delegate_ = nullptr;
    OrvoRegionEntryPtr activeRegion_, selected_;
    std::vector<OrvoRegionView*> regionViews_;
    QPointer<OrvoRegionView> editingRegionView_, adjustingRegionView_;
    bool didCancelFieldEditor_ = false;
    QPointer<ui::FieldEditorWindow> fieldWindow_; // while renaming
    ui::Rect editingTextFieldBounds_;
    reactive::DisposablePtr storageSubscription_;
    ObservationToken scaleObservation_; // the sections move with the song's scale
    std::shared_ptr<ui::Menu> lastMenu_;
    std::unique_ptr<ui::DragSession> session_;
    std::unique_ptr<ui::QtDragFeeder> feeder_;
    ui::CursorZones* cursorZones_;
    QPointer<ui::ScrollView> scrollView_;
    int scrollObserver_ = 0;
    bool needsLayout_ = false;
    bool cursorPushed_ = false;
};

// Makes the region bar in the song view's lane factory, in place of its
// placeholder.
void registerRegionBar(songview::SongViewLaneFactory& factory);

} // namespace orvo::lanes
