// OrvoTimelineView: the ruler lane at the top of the song view. It shows
// elapsed time (mm:ss under ticks at the geometry's step) or bars and beats
// (bar numbers at downbeats), and a press in it moves the playhead; held
// longer than the click-versus-drag time it scrubs.
//
// The view is the document view of its scroll view: its bounds origin is the
// scroll position and drawRect paints only the dirty part (plus 20 points on
// each side), all ticks of a pass in one path filled once.
//
// Bindings (the song view controller's names): "musicViewportManager",
// "playbackInfoManager", "playbackControl", "playheadScrubbingDelegate"
// (objects, held weakly), "displayBeats" (a nil value sets NO).
//
// Threads: main thread only. Ownership: the role objects belong to the
// document and the window; the view keeps weak references.
#pragma once

#include "platform/ui/bindings/Bindings.h"
#include "platform/ui/tracking/DragSession.h"
#include "platform/ui/views/View.h"
#include "playback/PlaybackRoles.h"
#include "ui/songview/MusicViewportManager.h"
#include "ui/songview/PlayheadScrubbingDelegate.h"

#include <memory>
#include <string>
#include <vector>

namespace orvo::songview {

// What one pass of the ruler draws: tick rectangles and labels (bottom-left
// of the label's line box, or for bar numbers the text's baseline point).
struct RulerLabel {
    std::string text;
    ui::Point at;
    bool operator==(const RulerLabel&) const = default;
};
struct RulerLayout {
    std::vector<ui::Rect> ticks;
    std::vector<RulerLabel> labels;
};

// "%02d:%02d" of whole minutes and seconds (minutes not wrapped at an hour).
std::string timeLabelForFrame(int64_t frame, int64_t sampleRate);

class OrvoTimelineView : public ui::View, public ui::Bindable {
public:
    static constexpr double kMinorTickHeight = 6;
    static constexpr double kMajorTickHeight = 15;
    static constexpr double kDirtyMargin = 20;
    static constexpr double kLabelBaselineY = 12;
    static constexpr double kBarLabelBaselineY = 15;
    static constexpr int kTicksPerLabel = 10;

    explicit OrvoTimelineView(ui::Rect frame = {}, ui::View* superview = nullptr);
    ~OrvoTimelineView() override;

    static ui::Color timelineBackgroundColor();
    static ui::Color timeIndicatorLineColor();

    void setMusicViewportManager(const std::shared_ptr<MusicViewportManager>& manager);
    void setPlaybackInfoManager(const std::shared_ptr<PlaybackInfoManager>& info);
    void setPlaybackControl(const std::shared_ptr<PlaybackControl>& control);
    void setPlayheadScrubbingDelegate(const std::shared_ptr<PlayheadScrubbingDelegate>& delegate);
    bool displayBeats() const { return displayBeats_; }
    // Redisplays only when the value changes.
    void setDisplayBeats(bool displayBeats);

    // ---- Drawing ----
    void drawRect(ui::Rect dirtyRect) override;
    void drawTimesInRect(ui::Rect rect);
    void drawBeatsInRect(ui::Rect rect);
    void drawTimeIndicatorBackgroundInRect(ui::Rect rect);
    // The ticks and labels of one pass over `rect` (already widened). Time
    // mode lays out nothing while the step or the sample rate is not
    // positive (no song yet).
    RulerLayout layoutTimesInRect(ui::Rect rect);
    RulerLayout layoutBeatsInRect(ui::Rect rect);

    // ---- Scrubbing ----
    // A press at `location` (the widget's own y-up coordinates, as the drag
    // feeder reports them; the bounds origin is added here). Null when the
    // delegate refuses the frame under the press or no geometry is set;
    // otherwise the session, which the caller feeds starting with that
    // press (the live widget uses a QtDragFeeder, tests a script).
    ui::DragSession* beginScrubbing(ui::Point location);
    ui::DragSession* scrubSession() const { return session_.get(); }

    // ---- Bindings ----
    std::set<std::string> exposedBindings() const override;
    void setNilValueForKey(const std::string& key);

protected:
    void observedValueChangedForBinding(const std::string& name, const AnyValue& value) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void scrubTo(const ui::TrackingEvent& event);
    void endScrub(const ui::TrackingEvent& event);
    int64_t frameAt(ui::Point widgetLocation);

    std::weak_ptr<MusicViewportManager> viewport_;
    std::weak_ptr<PlaybackInfoManager> playbackInfo_;
    std::weak_ptr<PlaybackControl> playbackControl_;
    std::weak_ptr<PlayheadScrubbingDelegate> delegate_;
    bool displayBeats_ = false;

    std::unique_ptr<ui::DragSession> session_;
    std::unique_ptr<ui::QtDragFeeder> feeder_;
    double pressTime_ = 0;
    int64_t lastFrame_ = 0;
};

} // namespace orvo::songview
