// VELKSpectrogramViewController: the song view of a document window. It
// stacks the lanes (ruler, region bar, chord lane, tab lane, note lane with
// the spectrogram behind it, waveform, markers, playheads), binds each to
// key paths of its own ("musicViewportManager", "representedObject.…"),
// keeps their scroll positions together, switches the listen / transcribe
// layouts and the chord and notation styles, forwards the storage's and the
// spectrogram's change reports to the lanes that draw them, follows the
// start and stop of playback, is the lanes' geometry service and owns the
// zoom (pinch, Ctrl+wheel, the document's "zoomLevel" binding).
//
// Make it with create() (it hands itself to the lanes as a shared object),
// set the document (a std::shared_ptr<SongViewDocument>) as represented
// object, and make it the display of the storage and the spectrogram.
// Observable keys: "visibleStartFrame" (announced on every scroll of the
// note lane), "visibleEndFrame", "visibleFrameRange" (dependent), "zoomLevel",
// "framesPerPoint" (after every change of the frame-to-x mapping, which the
// lanes follow), "loopingRegion", "spectrogramVerticalPosition".
//
// Threads: main thread only. Ownership: the controller owns its view (and
// the lanes through it); the document, its roles and the zoom observer are
// held weakly.
#pragma once

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/LiveInstances.h"
#include "platform/ui/controllers/Controllers.h"
#include "platform/ui/responder/Events.h"
#include "ui/songview/OrvoPlayheadViews.h"
#include "ui/songview/OrvoTimelineView.h"
#include "ui/songview/OrvoWaveformView.h"
#include "ui/songview/ScrollSynchronizer.h"
#include "ui/roles/SongViewDocument.h"
#include "ui/songview/SongViewGeometry.h"
#include "ui/songview/SongViewLanes.h"
#include "ui/toolkit/Layout.h"
#include "ui/toolkit/StyledViews.h"

#include <QPointer>

#include <memory>
#include <optional>

namespace orvo::songview {

inline constexpr const char* OrvoSpectrogramChildViewDidMagnifyNotification =
    "OrvoSpectrogramChildViewDidMagnifyNotification";

class VELKSpectrogramViewController final : public ui::ViewController,
                                            public MusicViewportManager,
                                            public ui::Bindable,
                                            public OrvoRegionContainerViewDelegate,
                                            public analysis::SpectrogramDelegate,
                                            public analysis::SpectrogramDisplay,
                                            public OrvoNoteEntryStorageDisplay {
    struct Private {};

public:
    static constexpr double kFitMargin = 20;
    static constexpr double kTimelineHeight = 24;
    static constexpr double kRegionBarHeight = 16;
    static constexpr double kMarkerTopInset = 18;
    static constexpr double kMarkerBottomInset = 1;
    static constexpr double kChordLaneGap = 20;
    static constexpr double kWaveformMinimumHeight = 50;
    static constexpr double kSongScrollerHeight = 11;

    static std::shared_ptr<VELKSpectrogramViewController> create(SongViewLaneFactory factory = {});
    VELKSpectrogramViewController(Private, SongViewLaneFactory factory);
    ~VELKSpectrogramViewController() override;

    // ---- Lanes (after view()) ----
    OrvoTimelineView* timelineView() const { return timeline_; }
    OrvoWaveformView* waveformView() const { return waveform_; }
    OrvoPlayheadContainerView* playheadContainerView() const { return playheads_; }
    SpectrogramLane* spectrogramView() const { return spectrogramView_; }
    SongViewLane* lane(LaneKind kind) const;
    ui::ScrollView* noteEntryContainerScrollView() const { return noteScroll_; }
    ui::ScrollView* playheadContainerScrollView() const { return playheadScroll_; }
    ui::ScrollView* timelineScrollView() const { return timelineScroll_; }
    ui::ScrollView* chordEntryContainerScrollView() const { return chordScroll_; }
    ui::ScrollView* notationScrollView() const { return notationScroll_; }
    // The scroll view holding a lane (its document view).
    ui::ScrollView* scrollViewOf(LaneKind kind) const;
    VELKScrollViewSynchronizer& scrollViewSynchronizer() { return synchronizer_; }
    // The song's horizontal scroller along the bottom (frozen while playing).
    toolkit::VELKScroller* horizontalScroller() const { return horizontalScroller_; }
    ui::ScrollView* songScrollView() const { return songScroll_; }
    std::vector<ui::ScrollView*> scrollViews() const;

    // ---- Document ----
    std::shared_ptr<SongViewDocument> document() const;
    std::shared_ptr<PlaybackInfoManager> playbackInfoManager() const;
    std::shared_ptr<PlaybackControl> playbackControl() const;
    std::shared_ptr<RegionInfoManager> regionInfoManager() const { return regionInfo_.lock(); }
    void setPlayheadScrubbingDelegate(const std::shared_ptr<PlayheadScrubbingDelegate>& delegate);
    std::shared_ptr<PlayheadScrubbingDelegate> playheadScrubbingDelegate() const { return scrubbingDelegate_.lock(); }
    double spectrogramVerticalPosition() const { return verticalPosition_; }
    const OrvoRegionEntryPtr& loopingRegion() const { return loopingRegion_; }
    // The song's key as heard: the storage's first key entry, moved by the
    // playback pitch in whole semitones (null without a key entry).
    const VKeyPtr& currentKey() const { return currentKey_; }
    ContentSize contentSize() const { return contentSize_; }

    // ---- Layout ----
    void setupBindings();
    void teardownBindings();
    void setupSpectrogramDelegation();
    void displayListenViewMode();
    void displayTranscribeViewMode();
    void updateChordsDisplay(int64_t display);
    void updateNotationDisplay(int64_t display);
    void enableHorizontalScrolling(bool enabled);
    // Sizes the lanes' documents for the current mapping, then announces
    // "framesPerPoint" when the mapping changed (every lane places its items
    // again).
    void recalculateViewBounds();

    // ---- Playback reports ----
    void documentWillBeginPlayingAudio() {}
    void documentDidBeginPlayingAudio();
    void documentDidStopPlayingAudio();

    // ---- Display roles ----
    void noteStorageInvalidateDisplayInRange(OrvoNoteEntryStorage& storage, OrvoEntryRange range) override;
    void noteStorageDidChangeInstrumentDescription(OrvoNoteEntryStorage& storage) override;
    void spectrogramAddedImageSegmentAtIndex(analysis::Spectrogram& spectrogram, uint64_t index) override;
    void spectrogramDidFinishProcessing(analysis::Spectrogram& spectrogram) override;
    void spectrogramInvalidateDisplayInSampleRange(analysis::Spectrogram& spectrogram, analysis::FrameRange range) override;
    void invalidateMarkerDisplayInRange(OrvoEntryRange range);
    void regionContainerViewDidSelectRegion(SongViewLane& regionBar, const OrvoRegionEntryPtr& region) override;

    // ---- Zoom and scrolling ----
    void setZoomLevel(double zoomLevel) override;
    void setZoomLevelCenteredAtFrame(double zoomLevel, int64_t frame, bool ignoreCursorVisible);
    void magnifyWithEvent(const ui::MagnifyEvent& event);
    void spectrogramChildViewDidMagnify(const Notification& notification);
    void bind(const std::string& name, const std::shared_ptr<Observable>& object, const std::string& keyPath,
              const ui::BindingOptions& options = {}) override;
    void unbind(const std::string& name) override;
    std::shared_ptr<Observable> zoomObserver() const { return zoomObserver_.lock(); }
    const std::string& zoomObserverKeyPath() const { return zoomObserverKeyPath_; }
    void reflectCurrentFrame(int64_t frame);
    void reflectCurrentRange(OrvoEntryRange range);
    int64_t visibleStartFrame();
    void setVisibleStartFrame(int64_t frame);
    int64_t visibleEndFrame();
    OrvoEntryRange visibleFrameRange();
    double zoomLevelToFitRange(OrvoEntryRange range);
    int64_t startFrameForRange(OrvoEntryRange range);
    double loopZoomLevel();
    int64_t loopVisibleStartFrame();
    void loopRegion();
    // Acts only when `sender` is a region view.
    void stopLoopingRegion(const QObject* sender);

    // ---- MusicViewportManager ----
    int64_t sampleRate() const override { return geometry_.sampleRate(); }
    double fractionalSampleFromPoint(double x) override { return geometry_.fractionalSampleFromPoint(x); }
    double pointFromFractionalSample(double f) override { return geometry_.pointFromFractionalSample(f); }
    int64_t sampleFromPoint(double x) override { return geometry_.sampleFromPoint(x); }
    double pointFromSample(int64_t f) override { return geometry_.pointFromSample(f); }
    double pointFromPitchAdjustment() const override { return geometry_.pointFromPitchAdjustment(); }
    double pointFromNote(int32_t n) const override { return geometry_.pointFromNote(n); }
    int32_t noteFromPoint(double y) const override { return geometry_.noteFromPoint(y); }
    double pointFromNote(int32_t n, bool t) const override { return geometry_.pointFromNote(n, t); }
    int32_t noteFromPoint(double y, bool t) const override { return geometry_.noteFromPoint(y, t); }
    int64_t idealSampleStep() override { return geometry_.idealSampleStep(); }
    uint64_t barIndexOfSample(int64_t f) const override { return geometry_.barIndexOfSample(f); }
    std::vector<OrvoBeatEntryPtr> visibleBeatEntriesForPixelRange(PixelRange r) override {
        return geometry_.visibleBeatEntriesForPixelRange(r);
    }
    std::vector<OrvoBeatEntryPtr> visibleDownbeatEntriesForPixelRange(PixelRange r) override {
        return geometry_.visibleDownbeatEntriesForPixelRange(r);
    }
    int64_t startFrame() const override { return geometry_.startFrame(); }
    void setStartFrame(int64_t f) override { geometry_.setStartFrame(f); }
    int64_t currentFrame() const override { return geometry_.currentFrame(); }
    void setCurrentFrame(int64_t f) override { geometry_.setCurrentFrame(f); }
    int64_t totalFrames() const override { return geometry_.totalFrames(); }
    double zoomLevel() const override { return geometry_.zoomLevel(); }
    double maximumZoomLevel() const override { return geometry_.maximumZoomLevel(); }
    uint8_t startNote() const override { return geometry_.startNote(); }
    uint8_t endNote() const override { return geometry_.endNote(); }
    ui::Rect viewportRect() const override { return geometry_.viewportRect(); }
    uint32_t downbeatLabelInterval() const override { return geometry_.downbeatLabelInterval(); }
    const ui::TextAttributes& timeTextAttributes() const override { return songview::timeTextAttributes(); }
    double beatIndicatorSpacing() const override { return geometry_.beatIndicatorSpacing(); }
    SongViewGeometry& geometry() { return geometry_; }

    // ---- Observation ----
    AnyValue valueForKey(const std::string& key) const override;
    const KeyDependencies& keyDependencies() const override;
    // The controller as the root of its key paths.
    std::shared_ptr<Observable> keyPathRoot();

protected:
    void loadView() override;
    void viewDidLoad() override;
    std::set<std::string> exposedBindings() const override { return {"zoomLevel"}; }
    void observedValueChangedForBinding(const std::string& name, const AnyValue& value) override;

private:
    LiveInstances<VELKSpectrogramViewController> liveInstances_;
    class FrameWatcher;
    void announce(const std::string& key, const std::function<void()>& change);
    void representedObjectChanged();
    void storageChanged();
    void spectrogramChanged();
    void restoreVerticalPosition();
    // The first view of a document without a stored vertical position: once
    // enough of the spectrogram is in, the note lane is centred on the song's
    // energy and the intensity levelled to it (firstViewPending_ until then).
    void showSongEnergyOnce();
    void noteLaneBoundsChanged(ui::Rect visible);
    void restoreZoomOnce();
    void announceScaleIfChanged();
    void bindLane(Bindable& lane, const std::string& name, const std::string& keyPath);
    void redisplay(ui::View* view);
    ui::ScrollView* makeScroll(ui::View* root, ui::View* document);
    void handleBeatEntriesDidChange();
    void updateCurrentKey();
    void postMagnify(ui::View* lane, int64_t cursorFrame, double magnification);
    ui::View* viewIfLoaded() const { return rootView_.data(); }

    QPointer<ui::View> rootView_;

    std::weak_ptr<VELKSpectrogramViewController> self_;
    SongViewLaneFactory factory_;
    SongViewGeometry geometry_;

    OrvoTimelineView* timeline_ = nullptr;
    OrvoWaveformView* waveform_ = nullptr;
    OrvoPlayheadContainerView* playheads_ = nullptr;
    SpectrogramLane* spectrogramView_ = nullptr;
    std::map<LaneKind, SongViewLane*> lanes_;
    std::map<LaneKind, ui::ScrollView*> laneScrolls_;
    ui::ScrollView* timelineScroll_ = nullptr;
    ui::ScrollView* chordScroll_ = nullptr;
    ui::ScrollView* notationScroll_ = nullptr;
    ui::ScrollView* noteScroll_ = nullptr;
    ui::ScrollView* waveformScroll_ = nullptr;
    ui::ScrollView* playheadScroll_ = nullptr;
    ui::ScrollView* songScroll_ = nullptr;
    toolkit::VELKScroller* horizontalScroller_ = nullptr;
    VELKScrollViewSynchronizer synchronizer_;

    toolkit::LayoutConstraints listenConstraints_, transcribeConstraints_;
    toolkit::LayoutConstraints chordsConstraints_, notationConstraints_;
    toolkit::LayoutConstraintPtr noteHeightLimit_;

    std::weak_ptr<PlayheadScrubbingDelegate> scrubbingDelegate_;
    std::weak_ptr<RegionInfoManager> regionInfo_;
    std::weak_ptr<Observable> zoomObserver_;
    std::string zoomObserverKeyPath_;
    std::weak_ptr<SongViewDocument> observedDocument_;
    std::weak_ptr<OrvoNoteEntryStorage> observedStorage_;
    OrvoRegionEntryPtr loopingRegion_;
    // Between a playback's begin and stop reports: only a stop that ends a
    // playback moves the position to the playhead's pixel.
    bool playbackBegun_ = false;
    VKeyPtr currentKey_;
    double verticalPosition_ = 0;
    double announcedFramesPerPoint_ = 0;
    bool zoomRestored_ = false;
    bool firstViewPending_ = false;
    ContentSize contentSize_;

    ObservationToken representedObjectToken_, storageToken_, spectrogramToken_;
    NotificationToken beatToken_, keyToken_, magnifyToken_;
    std::vector<std::unique_ptr<KeyPathObservation>> chains_;
    int noteBoundsObserver_ = 0;
    std::vector<std::pair<QPointer<ui::ScrollView>, int>> magnifyObservers_;
};

} // namespace orvo::songview
