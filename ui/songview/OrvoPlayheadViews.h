// The playheads: two vertical lines over all lanes of the song view, the
// blue playhead at the playback position and the magenta transcription
// playhead at the transcription cursor (shown only while the cursor is on),
// each with a knob at its top that shows a pressed image while scrubbing.
//
// OrvoPlayheadContainerView is the document view of its own scroll view
// (OrvoPlayheadContainerScrollView), which the synchroniser keeps aligned
// with the lanes. It moves both lines whenever the position, the cursor or
// the song's scale (zoom, a resize of the lanes) changes and scrolls to follow the playhead while playing: a seek outside
// the visible part jumps so the line is the nearest edge column; during
// playback (not looping, not scrubbing) the line drifts to the middle and
// stays there, the view scrolling at most 32 points an update.
//
// It follows the objects currently set in its properties by key path
// ("playbackInfoManager.currentFrame", "playbackInfoManager.scrubbing",
// "transcriptionCursorInfo.transcriptionCursorEnabled",
// "transcriptionCursorInfo.transcriptionCursorFrame"), so a new document's
// objects take over at once. Neither the lines, the container nor its scroll
// view take the mouse: presses, drags, the wheel, hovering and the pointer's
// shape all belong to the lane beneath (the song's horizontal scroller is a
// strip of its own below the lanes).
//
// Threads: main thread only. Ownership: role objects are held weakly; the
// container owns its two playhead views (widget children).
#pragma once

#include "platform/reactive/KeyPath.h"
#include "platform/ui/bindings/Bindings.h"
#include "platform/ui/views/View.h"
#include "playback/PlaybackRoles.h"
#include "ui/songview/MusicViewportManager.h"
#include "ui/songview/ScrollSynchronizer.h"

#include <memory>
#include <string>

namespace orvo::songview {

// The knob at the top of a line: a named image.
class PlayheadKnobView : public ui::View {
public:
    explicit PlayheadKnobView(ui::View* superview);
    void setImageName(const std::string& name);
    const std::string& imageName() const { return imageName_; }
    void drawRect(ui::Rect dirtyRect) override;

private:
    std::string imageName_;
};

// One line with its knob. Subclasses give the colour and image names.
class PlayheadLineView : public ui::View {
public:
    static constexpr double kWidth = 15;
    static constexpr double kKnobHeight = 16;

    PlayheadLineView(ui::Color lineColor, std::string knobImage, std::string pressedKnobImage, ui::View* superview);

    PlayheadKnobView* thumb() const { return thumb_; }
    bool scrubbing() const { return scrubbing_; }
    // Shows the pressed knob while scrubbing; the line is not redrawn.
    void setScrubbing(bool scrubbing);
    ui::Color cursorlineColor() const { return lineColor_; }
    // Puts the knob at the top, over the whole width (also on every resize).
    void layoutKnob();
    virtual ui::Rect cursorlineRect() const;
    void drawRect(ui::Rect dirtyRect) override;

protected:
    void frameDidChange() override;
    // The knob's bottom in this view (0 without a knob).
    double thumbBottom() const;

private:
    ui::Color lineColor_;
    std::string knobImage_, pressedKnobImage_;
    PlayheadKnobView* thumb_;
    bool scrubbing_ = false;
};

class OrvoPlayheadView : public PlayheadLineView {
public:
    explicit OrvoPlayheadView(ui::View* superview = nullptr);
    bool transcriptionMode() const { return transcriptionMode_; }
    // Hides the knob and shortens the line while the transcription cursor is on.
    void setTranscriptionMode(bool on);
    ui::Rect cursorlineRect() const override;

private:
    bool transcriptionMode_ = false;
};

class OrvoTranscriptionPlayheadView : public PlayheadLineView {
public:
    explicit OrvoTranscriptionPlayheadView(ui::View* superview = nullptr);
};

class OrvoPlayheadContainerView : public ui::View, public ui::Bindable {
public:
    static constexpr double kMaximumFollowStep = 32;

    explicit OrvoPlayheadContainerView(ui::Rect frame = {}, ui::View* superview = nullptr);
    ~OrvoPlayheadContainerView() override;

    OrvoPlayheadView* playheadView() const { return playheadView_; }
    OrvoTranscriptionPlayheadView* transcriptionPlayheadView() const { return transcriptionPlayheadView_; }

    void setViewportManager(const std::shared_ptr<MusicViewportManager>& manager);
    void setPlaybackInfoManager(const std::shared_ptr<PlaybackInfoManager>& info);
    void setTranscriptionCursorInfo(const std::shared_ptr<TranscriptionCursorInfo>& info);

    void updatePlayheadView(PlayheadLineView* view, int64_t frame);
    void updatePositions(bool scrollIfNeeded);
    void updateCursorStates();

    std::set<std::string> exposedBindings() const override;

protected:
    void observedValueChangedForBinding(const std::string& name, const AnyValue& value) override;
    void frameDidChange() override;

private:
    class Roles;
    std::shared_ptr<Roles> roles_;
    std::weak_ptr<MusicViewportManager> viewport_;
    ObservationToken scaleToken_; // the lines move with the song's scale
    OrvoPlayheadView* playheadView_;
    OrvoTranscriptionPlayheadView* transcriptionPlayheadView_;
    std::vector<std::unique_ptr<KeyPathObservation>> observations_;
};

// The container's scroll view: a synchronised scroll view without scroll
// bars that lets every mouse event through to the widget beneath it.
class OrvoPlayheadContainerScrollView : public VELKSynchronizedScrollView {
public:
    explicit OrvoPlayheadContainerScrollView(ui::Rect frame = {}, ui::View* superview = nullptr);
    void setDocumentView(OrvoPlayheadContainerView* container);
};

} // namespace orvo::songview
