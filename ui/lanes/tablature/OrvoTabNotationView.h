// OrvoTabNotationView: the tablature lane under the note lane. One line per
// string of the current instrument's tuning (string 0 on top) and, on each,
// the fret of every note entry played on that string, at the note's place
// in time; frets moved by the playback pitch rounded to whole semitones.
// Numbers that would collide are thinned: the first of a colliding run gets
// "…", the ones touching it are dropped. A header box reading "T", "A", "B"
// stays at the left edge of the scroll view and fades in while the pointer
// is over the lane. A pinch posts the song view's magnify notification.
//
// The lane is the document view of its ScrollView (bounds origin = scroll
// position, y up). Layout covers the whole song once per invalidation
// (a redraw request, an instrument or pitch change, a new scale of the
// song: zoom, a resize of the lanes); painting only filters
// the laid-out entries by the dirty rectangle.
//
// Bindings (the song view's names): "viewportManager", "noteEntryStorage",
// "playbackInfoManager", "pitchAdjustment" (nil sets 0).
//
// Threads: main thread only. Ownership: the widget tree owns the view and
// its header; the geometry, storage and playback info are held weakly.
#pragma once

#include "playback/PlaybackRoles.h"
#include "platform/reactive/Disposable.h"
#include "platform/reactive/Signal.h"
#include "platform/ui/tracking/TrackingArea.h"
#include "ui/lanes/tablature/OrvoTabHeaderView.h"
#include "ui/lanes/tablature/OrvoTabNotationEntry.h"
#include "ui/songview/SongViewLanes.h"

#include <QPointer>

#include <memory>
#include <optional>
#include <vector>

class QVariantAnimation;

namespace orvo::lanes {

class OrvoTabNotationView final : public songview::SongViewLane, public ui::Responder {
public:
    explicit OrvoTabNotationView(ui::View* superview = nullptr);
    ~OrvoTabNotationView() override;

    // ---- Collaborators ----
    void setViewportManager(const std::shared_ptr<songview::MusicViewportManager>& viewport);
    void setNoteEntryStorage(const std::shared_ptr<OrvoNoteEntryStorage>& storage);
    void setPlaybackInfoManager(const std::shared_ptr<PlaybackInfoManager>& info) { playbackInfo_ = info; }
    double pitchAdjustment() const { return pitchAdjustment_; }
    void setPitchAdjustment(double semitones);

    // ---- Geometry (n = the tuning's string count) ----
    int stringCount() const;
    double tabLineSpacing() const;
    double topMargin() const;
    // The y of the lowest line.
    double tabLineStartY() const;
    static constexpr double kTabLineOpacity = 0.14;
    // The whole lane in document coordinates (the scroll view's document).
    ui::Rect laneBounds() const;

    // ---- Layout ----
    OrvoEntryRange sampleRangeForRect(ui::Rect rect) const;
    // n groups of the note entries in `rect`, each played on its string;
    // unplayable pitches are left out.
    std::vector<std::vector<OrvoNoteEntryPtr>> noteEntriesGroupedByStringInRect(ui::Rect rect) const;
    // The laid-out entries of one string: sorted by x, thinned.
    std::vector<OrvoTabNotationEntry> tabNotationEntriesForNoteEntries(const std::vector<OrvoNoteEntryPtr>& notes,
                                                                       int string) const;
    void layoutTabEntries();
    // One array per string; empty until laid out (nullopt: laid out again
    // before the next draw).
    const std::optional<std::vector<std::vector<OrvoTabNotationEntry>>>& notationEntriesByString() const {
        return entriesByString_;
    }
    static std::vector<const OrvoTabNotationEntry*> tabEntriesFromArray(const std::vector<OrvoTabNotationEntry>& entries,
                                                                        ui::Rect rect);

    // ---- Display ----
    void drawRect(ui::Rect dirtyRect) override;
    void drawRectInContext(ui::Rect dirtyRect, ui::GraphicsContext& ctx);
    void drawTabLinesInContext(ui::GraphicsContext& ctx) const;
    void invalidateLayout() { entriesByString_.reset(); }
    void setNeedsLayout() override;
    void redisplay() override;
    OrvoTabHeaderView* tabHeaderView() const { return header_; }
    // The header's fade (tests; the tracking area calls them).
    void mouseEnteredLane();
    void mouseExitedLane();

    // ---- SongViewLane / Responder ----
    std::set<std::string> exposedBindings() const override;
    void noteStorageInvalidateDisplayInRange(OrvoNoteEntryStorage& storage, OrvoEntryRange range) override;
    void noteStorageDidChangeInstrumentDescription(OrvoNoteEntryStorage& storage) override;
    bool magnify(const ui::MagnifyEvent& event) override;

protected:
    void observedValueChangedForBinding(const std::string& name, const AnyValue& value) override;
    void frameDidChange() override;
    bool event(QEvent* event) override;

private:
    void attachHeader();
    void instrumentDidChange(const VStringedInstrumentDescriptionPtr& description);
    void placeHeader();
    void fadeHeader(double to);

    std::weak_ptr<songview::MusicViewportManager> viewport_;
    std::weak_ptr<OrvoNoteEntryStorage> storage_;
    std::weak_ptr<PlaybackInfoManager> playbackInfo_;
    double pitchAdjustment_ = 0;
    std::optional<std::vector<std::vector<OrvoTabNotationEntry>>> entriesByString_;
    OrvoTabHeaderView* header_ = nullptr;
    QVariantAnimation* fade_ = nullptr;
    ui::TrackingArea* trackingArea_ = nullptr;
    reactive::ScopedDisposable instrumentSubscription_;
    ObservationToken scaleToken_;
};

// Puts the tablature lane in the song view's lane factory in place of its
// placeholder.
void registerTablatureLane(songview::SongViewLaneFactory& factory);

} // namespace orvo::lanes
