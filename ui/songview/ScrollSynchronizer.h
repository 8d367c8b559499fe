// Synchronised scrolling of the song view's lanes.
//
// Each lane sits in a scroll view of its own (a virtual document: the bounds
// origin of the document view is the scroll position). VELKScrollViewSynchronizer
// ties them together per axis (mask 1 horizontal, 2 vertical, 3 both): when
// one scrolls, the others move along the axes both are registered for, and
// it hands out common document sizes. A propagation is guarded against
// re-entry, so the moves it makes do not come back as new propagations.
//
// VELKSynchronizedScrollView is the lanes' scroll view: overlay scroll bars
// over the content; the wheel scrolls the lane it is over vertically, and
// sideways (moving the song) with Shift or a horizontal wheel. While the
// song plays the wheel never scrolls horizontally (the playhead follow owns
// x): a wheel event whose horizontal delta exceeds 5 points is dropped,
// others scroll vertically only.
// makeInvisibleScroller gives an axis no scroll bar (wheel and programmatic
// scrolling still work). OrvoSpectrogramBackgroundView is the plain white
// backdrop of the spectrogram area.
//
// Threads: main thread only. Ownership: the synchroniser keeps guarded
// pointers to the scroll views (the widget tree owns them); the scroll
// view holds its playback info weakly.
#pragma once

#include "platform/ui/bindings/Bindings.h"
#include "platform/ui/scroll/ScrollView.h"
#include "playback/PlaybackRoles.h"

#include <QPointer>

#include <memory>
#include <vector>

namespace orvo::songview {

enum AxesMask : unsigned { kHorizontalAxis = 1, kVerticalAxis = 2, kBothAxes = 3 };

class VELKScrollViewSynchronizer {
public:
    VELKScrollViewSynchronizer() = default;
    ~VELKScrollViewSynchronizer();
    VELKScrollViewSynchronizer(const VELKScrollViewSynchronizer&) = delete;
    VELKScrollViewSynchronizer& operator=(const VELKScrollViewSynchronizer&) = delete;

    void addScrollView(ui::ScrollView* scrollView, unsigned axesMask);
    // For each entry: width when (entry mask & mask) holds 1, height when it
    // holds 2; a view whose document size changes is redisplayed. A position
    // that a smaller document moved is passed on once every view is sized.
    void setScrollViewDocumentSizes(ui::Size size, unsigned axesMask);
    // Moves `scrollView` to `origin` on the axes of `axesMask`; an origin
    // equal to its current one changes nothing.
    void updateScrollView(ui::ScrollView* scrollView, ui::Point origin, unsigned axesMask);
    // The propagation from one scroll view's bounds change (ignored when
    // the view is not registered or a propagation is under way).
    void contentViewDidChangeBounds(ui::ScrollView* source);

    std::size_t count() const { return entries_.size(); }

private:
    struct Entry {
        QPointer<ui::ScrollView> scrollView;
        unsigned axesMask = 0;
        int observer = 0;
    };
    std::vector<Entry> entries_;
    bool propagating_ = false;
};

class VELKSynchronizedScrollView : public ui::ScrollView, public ui::Bindable {
public:
    static constexpr double kPlayingHorizontalWheelLimit = 5;

    explicit VELKSynchronizedScrollView(ui::Rect frame = {}, ui::View* superview = nullptr);
    ~VELKSynchronizedScrollView() override;

    void setPlaybackInfoManager(const std::shared_ptr<PlaybackInfoManager>& info) { playbackInfo_ = info; }
    bool scrollWheelActive() const { return scrollWheelActive_; }

    bool scrollWheel(const ui::ScrollWheelEvent& event) override;
    void scrollClipViewToPoint(ui::Point p) override;

    std::set<std::string> exposedBindings() const override { return {"playbackInfoManager"}; }

protected:
    void observedValueChangedForBinding(const std::string& name, const AnyValue& value) override;

private:
    bool isPlaying() const;
    std::weak_ptr<PlaybackInfoManager> playbackInfo_;
    bool scrollWheelActive_ = false;
};

// No scroll bar on `axis`: it takes no room and draws nothing.
void makeInvisibleScroller(ui::ScrollView& scrollView, Qt::Orientation axis);

class OrvoSpectrogramBackgroundView : public ui::View {
public:
    explicit OrvoSpectrogramBackgroundView(ui::Rect frame = {}, ui::View* superview = nullptr);
    void drawRect(ui::Rect dirtyRect) override;
};

} // namespace orvo::songview
