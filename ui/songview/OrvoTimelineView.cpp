/*
 * Drawing has two stages: drawRect widens the dirty area and picks a mode, a layout method turns
 * that area into ticks and labels in document coordinates, and the matching draw method paints
 * background, labels and ticks in that order. Pointer input takes another path: mousePressEvent
 * gets a session from beginScrubbing and feeds it, and the session's handlers seek and notify the
 * delegate. Both paths lock the weakly held role objects at the moment of use and do without one
 * that is gone.
 */
#include "ui/songview/OrvoTimelineView.h"

#include "ui/songview/LaneSupport.h"

#include <QFontMetricsF>
#include <QMouseEvent>

#include <cmath>
#include <cstdio>

namespace orvo::songview {

// Both divisions drop the remainder, so a label shows the last full second reached. At a rate of
// 44100, frame 3330000 gives 75 seconds, shown as "01:15". A rate of zero or below gives an empty
// string.
std::string timeLabelForFrame(int64_t frame, int64_t sampleRate) {
    if (sampleRate <= 0) return {};
    // Whole seconds in integers: exact at any song length.
    const int64_t seconds = frame / sampleRate;
    const int64_t minutes = seconds / 60;
    char text[48];
    std::snprintf(text, sizeof text, "%02lld:%02lld", static_cast<long long>(minutes),
                  static_cast<long long>(seconds - minutes * 60));
    return text;
}

OrvoTimelineView::OrvoTimelineView(ui::Rect frame, ui::View* superview) : ui::View(frame, superview) {
    setOpaqueView(true);
}

OrvoTimelineView::~OrvoTimelineView() {
    // The feeder was built on a reference to the session, so it goes first, while the session
    // still exists.
    feeder_.reset();
    unbindAll();
}

ui::Color OrvoTimelineView::timelineBackgroundColor() { return ui::Color::white(1); }

ui::Color OrvoTimelineView::timeIndicatorLineColor() {
    static const ui::Color color = ui::Color::rgb(175 / 255.0, 178 / 255.0, 181 / 255.0, 1);
    return color;
}

void OrvoTimelineView::setMusicViewportManager(const std::shared_ptr<MusicViewportManager>& manager) {
    viewport_ = manager;
    setNeedsDisplay();
}
void OrvoTimelineView::setPlaybackInfoManager(const std::shared_ptr<PlaybackInfoManager>& info) {
    playbackInfo_ = info;
    setNeedsDisplay();
}
void OrvoTimelineView::setPlaybackControl(const std::shared_ptr<PlaybackControl>& control) {
    playbackControl_ = control;
}
void OrvoTimelineView::setPlayheadScrubbingDelegate(const std::shared_ptr<PlayheadScrubbingDelegate>& delegate) {
    delegate_ = delegate;
}

void OrvoTimelineView::setDisplayBeats(bool displayBeats) {
    if (displayBeats_ == displayBeats) return;
    displayBeats_ = displayBeats;
    setNeedsDisplay();
}

// ---------------------------------------------------------------- drawing

void OrvoTimelineView::drawRect(ui::Rect dirtyRect) {
    if (viewport_.expired()) return;
    ui::Rect r = dirtyRect;
    // A label extends to the right of its tick, so one that starts just left of the dirty area has
    // to be drawn again for the part that reaches in.
    r.origin.x -= kDirtyMargin;
    r.size.width += 2 * kDirtyMargin;
    // A dirty area at x 5, 100 wide, becomes -15 and 140 wide, then 0 and 140: it ends at 140
    // instead of 125, which only paints a little more.
    if (r.origin.x < 0) r.origin.x = 0; // the width stays
    if (displayBeats_) drawBeatsInRect(r);
    else drawTimesInRect(r);
}

void OrvoTimelineView::drawTimeIndicatorBackgroundInRect(ui::Rect rect) {
    auto* ctx = ui::GraphicsContext::current();
    if (!ctx) return;
    ctx->saveGState();
    ctx->setBlendMode(ui::BlendMode::normal);
    ctx->setFillColor(timelineBackgroundColor());
    ctx->fillRect(rect);
    ctx->restoreGState();
}

// Walks step indices, not points, so each tick's frame is exact. With a step of 4410 at a rate of
// 44100, ticks fall every 0.1 seconds, and index 20 is frame 88200, labelled "00:02".
RulerLayout OrvoTimelineView::layoutTimesInRect(ui::Rect rect) {
    RulerLayout layout;
    auto viewport = viewport_.lock();
    auto info = playbackInfo_.lock();
    if (!viewport || !info) return layout;
    const int64_t step = viewport->idealSampleStep();
    const int64_t rate = info->sampleRate();
    if (step <= 0 || rate <= 0) return layout;
    const double bottom = bounds().minY();
    const int64_t firstIndex = viewport->sampleFromPoint(rect.minX()) / step;
    const int64_t last = viewport->sampleFromPoint(rect.maxX());
    const ui::TextAttributes& attributes = viewport->timeTextAttributes();
    double lastLabelEnd = 0;
    for (int64_t index = firstIndex; index <= last / step; ++index) {
        const int64_t frame = index * step;
        // Rounded down so that the tick fills one whole column of points instead of straddling
        // two.
        const double x = std::floor(viewport->pointFromSample(frame));
        // Every tenth step in whole numbers: exact however long the song.
        if (index % kTicksPerLabel != 0) {
            layout.ticks.push_back(ui::makeRect(x, bottom, 1, kMinorTickHeight));
            continue;
        }
        layout.ticks.push_back(ui::makeRect(x, bottom, 1, kMajorTickHeight));
        // If the last label ends at 52, a tick at 49 would start its label at 51, so that label is
        // dropped. lastLabelEnd stays 52, which measures the next candidate against a label really
        // laid out.
        const double left = x + 2;
        if (left <= lastLabelEnd) continue; // would overlap: the tick stays, the label goes
        std::string text = timeLabelForFrame(frame, rate);
        lastLabelEnd = left + labelWidth(text, attributes);
        layout.labels.push_back({std::move(text), {left, kLabelBaselineY}});
    }
    return layout;
}

void OrvoTimelineView::drawTimesInRect(ui::Rect rect) {
    const ui::Rect b = bounds();
    drawTimeIndicatorBackgroundInRect(ui::makeRect(rect.minX(), b.minY(), rect.width(), b.height()));
    auto viewport = viewport_.lock();
    auto* ctx = ui::GraphicsContext::current();
    if (!viewport || !ctx) return;
    const RulerLayout layout = layoutTimesInRect(rect);
    for (const RulerLabel& label : layout.labels)
        ui::drawTextAtPoint(*ctx, label.text, label.at, viewport->timeTextAttributes());
    fillRectsOnce(*ctx, layout.ticks, timeIndicatorLineColor());
}

RulerLayout OrvoTimelineView::layoutBeatsInRect(ui::Rect rect) {
    RulerLayout layout;
    auto viewport = viewport_.lock();
    if (!viewport) return layout;
    const double bottom = bounds().minY();
    const PixelRange range = pixelRangeOf(rect);
    for (const OrvoBeatEntryPtr& entry : viewport->visibleBeatEntriesForPixelRange(range)) {
        if (!entry) continue;
        const double x = viewport->pointFromSample(entry->location());
        if (entry->isDownbeat()) {
            layout.ticks.push_back(ui::makeRect(x, bottom, 1, kMajorTickHeight));
            const unsigned long bar = static_cast<unsigned long>(viewport->barIndexOfSample(entry->location()) + 1);
            layout.labels.push_back({std::to_string(bar), {x + 2, kBarLabelBaselineY}});
        } else {
            layout.ticks.push_back(ui::makeRect(x, bottom, 1, kMinorTickHeight));
        }
    }
    return layout;
}

void OrvoTimelineView::drawBeatsInRect(ui::Rect rect) {
    const ui::Rect b = bounds();
    const PixelRange range = pixelRangeOf(rect);
    drawTimeIndicatorBackgroundInRect(ui::makeRect(double(range.location), b.minY(), double(range.length), b.height()));
    auto viewport = viewport_.lock();
    auto* ctx = ui::GraphicsContext::current();
    if (!viewport || !ctx) return;
    const RulerLayout layout = layoutBeatsInRect(rect);
    const ui::TextAttributes& attributes = viewport->timeTextAttributes();
    // Bar numbers stand on their baseline; the label style carries the
    // white shadow, so it stays with the labels and not the ticks.
    const double descent = QFontMetricsF(attributes.font).descent();
    for (const RulerLabel& label : layout.labels)
        ui::drawTextAtPoint(*ctx, label.text, {label.at.x, label.at.y - descent}, attributes);
    fillRectsOnce(*ctx, layout.ticks, timeIndicatorLineColor());
}

// -------------------------------------------------------------- scrubbing

int64_t OrvoTimelineView::frameAt(ui::Point widgetLocation) {
    auto viewport = viewport_.lock();
    return viewport ? viewport->sampleFromPoint(widgetLocation.x + bounds().minX()) : 0;
}

// Builds the session without seeking; the first seek comes when the caller feeds the press. The
// view owns the session, so the returned pointer lasts until the next accepted call or the end of
// the view.
ui::DragSession* OrvoTimelineView::beginScrubbing(ui::Point location) {
    if (viewport_.expired()) return nullptr;
    const int64_t frame = frameAt(location);
    auto delegate = delegate_.lock();
    if (delegate && !delegate->playheadCanScrubToFrame(frame)) return nullptr;
    // The old feeder refers to the session replaced below, so it has to be gone before that one is
    // destroyed.
    feeder_.reset();
    ui::DragSession::Handler handler;
    // session_ is already set when this runs, because the caller gets the session only after the
    // assignment below. Setting lastFrame_ keeps a first drag event on the same frame from seeking
    // again.
    handler.began = [this](const ui::TrackingEvent& press) {
        const int64_t f0 = frameAt(press.location);
        if (auto control = playbackControl_.lock()) control->seekToFrame(f0);
        session_->startPeriodicEvents(ui::kPeriodicEventDelay, ui::kPeriodicEventPeriod);
        pressTime_ = ui::currentTimeInSeconds();
        lastFrame_ = f0;
    };
    handler.dragged = [this](const ui::TrackingEvent& e) { scrubTo(e); };
    // Periodic events share the drag code, so a pointer held still can pass the hold time and also
    // follows frames that scroll past beneath it.
    handler.periodic = [this](const ui::TrackingEvent& e) { scrubTo(e); };
    handler.ended = [this](const ui::TrackingEvent& e, ui::DragSession::Outcome) { endScrub(e); };
    handler.keyUp = [](const ui::TrackingEvent&) {};
    handler.cancelled = [this](const ui::TrackingEvent& e) { endScrub(e); };
    session_ = std::make_unique<ui::DragSession>(std::move(handler));
    return session_.get();
}

void OrvoTimelineView::scrubTo(const ui::TrackingEvent& event) {
    auto delegate = delegate_.lock();
    auto info = playbackInfo_.lock();
    const bool scrubbing = info && info->isScrubbing();
    // A quick click only seeks, since the begin message waits for the hold time. The scrubbing
    // state is read from the playback info and not kept here, so the message is repeated on later
    // events until that info reports scrubbing.
    if (!scrubbing && event.timestamp - pressTime_ > double(ui::kClickVersusDragThreshold) && delegate)
        delegate->playheadDidBeginScrubbing();
    const int64_t frame = frameAt(event.location);
    if (frame != lastFrame_ && (!delegate || delegate->playheadCanScrubToFrame(frame))) {
        if (auto control = playbackControl_.lock()) control->seekToFrame(frame);
        if (delegate) delegate->playheadDidScrub();
    }
    // Stored even when the delegate refused the frame, so a pointer resting there does not ask
    // again at every periodic event.
    lastFrame_ = frame;
}

// Does not seek to the final position. The delegate hears of the end only if scrubbing is under
// way, so a plain click sends it nothing, but the periodic events stop in both cases.
void OrvoTimelineView::endScrub(const ui::TrackingEvent& event) {
    const int64_t frame = frameAt(event.location);
    auto info = playbackInfo_.lock();
    if (info && info->isScrubbing())
        if (auto delegate = delegate_.lock()) delegate->playheadDidEndScrubbing(frame);
    if (session_) session_->stopPeriodicEvents();
}

void OrvoTimelineView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return ui::View::mousePressEvent(event);
    // Qt counts y from the top, the session from the bottom: in a widget 30 high, y 10 becomes 20.
    const ui::Point location{event->position().x(), height() - event->position().y()};
    ui::DragSession* session = beginScrubbing(location);
    // Accepted even when the scrub is refused, so that Qt does not pass the press on to the parent
    // widget.
    event->accept();
    if (!session) return;
    ui::TrackingEvent press;
    press.type = ui::TrackingEvent::Type::MouseDown;
    press.location = location;
    press.timestamp = ui::currentTimeInSeconds();
    feeder_ = std::make_unique<ui::QtDragFeeder>(*session, this);
    feeder_->begin(press);
}

// --------------------------------------------------------------- bindings

std::set<std::string> OrvoTimelineView::exposedBindings() const {
    // Each of these names needs its own branch in observedValueChangedForBinding; without one, its
    // values go to the base class.
    return {"musicViewportManager", "playbackInfoManager", "playbackControl", "playheadScrubbingDelegate",
            "displayBeats"};
}

void OrvoTimelineView::setNilValueForKey(const std::string& key) {
    if (key == "displayBeats") setDisplayBeats(false);
}

void OrvoTimelineView::observedValueChangedForBinding(const std::string& name, const AnyValue& value) {
    if (name == "musicViewportManager") setMusicViewportManager(roleFromValue<MusicViewportManager>(value));
    else if (name == "playbackInfoManager") setPlaybackInfoManager(roleFromValue<PlaybackInfoManager>(value));
    else if (name == "playbackControl") setPlaybackControl(roleFromValue<PlaybackControl>(value));
    else if (name == "playheadScrubbingDelegate")
        setPlayheadScrubbingDelegate(roleFromValue<PlayheadScrubbingDelegate>(value));
    else if (name == "displayBeats") {
        // A value that holds no boolean counts as nil and brings back the time display.
        if (auto flag = value.boolean()) setDisplayBeats(*flag);
        else setNilValueForKey(name);
    } else
        ui::Bindable::observedValueChangedForBinding(name, value);
}

} // namespace orvo::songview
