/*
 * Draws the playheads and keeps them at their frames. Role objects set on the container go into
 * Roles, whose key paths trigger updatePositions, updateCursorStates or the scrubbing state.
 * updatePositions converts frames to x through the viewport manager, moves both lines, then
 * decides from the playhead's new place whether to scroll. The line views derive their drawing
 * from their own size: the knob is laid out first and the line's length follows from it.
 */
#include "ui/songview/OrvoPlayheadViews.h"

#include "platform/ui/drawing/Images.h"
#include "ui/songview/LaneSupport.h"


#include <cmath>

namespace orvo::songview {

namespace {
// The parsed colour is dereferenced unchecked, so the argument must be a valid hex string; the
// callers here pass literals.
ui::Color fromHex(const char* hex) { return *ui::colorWithSRGBHexString(hex, 1); }
// The line runs this far into the knob, so no gap shows between them.
constexpr double kLineIntoKnob = 4;
// With the knob hidden, the line ends this far below the place where the knob's lower edge would
// be.
constexpr double kLineBelowHiddenKnob = 10;
} // namespace

// ------------------------------------------------------------------- knob

PlayheadKnobView::PlayheadKnobView(ui::View* superview) : ui::View({}, superview) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PlayheadKnobView::setImageName(const std::string& name) {
    // The same name again causes no repaint, so callers may set it on every update.
    if (imageName_ == name) return;
    imageName_ = name;
    setNeedsDisplay();
}

void PlayheadKnobView::drawRect(ui::Rect) {
    auto* ctx = ui::GraphicsContext::current();
    const auto image = ui::ImageCatalog::named(imageName_);
    // The image is stretched over the whole bounds whatever part is dirty; without a context or
    // image nothing is drawn.
    if (ctx && !image.isNull()) ctx->drawImage(image.bitmap, bounds());
}

// ------------------------------------------------------------------- line

PlayheadLineView::PlayheadLineView(ui::Color lineColor, std::string knobImage, std::string pressedKnobImage,
                                   ui::View* superview)
    : ui::View(ui::makeRect(0, 0, kWidth, 0), superview), lineColor_(lineColor), knobImage_(std::move(knobImage)),
      pressedKnobImage_(std::move(pressedKnobImage)), thumb_(new PlayheadKnobView(this)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Reads the member, since the constructor's parameter was already moved from in the
    // initialiser list.
    thumb_->setImageName(knobImage_);
    // Called directly because a virtual call made while the base class is being constructed cannot
    // reach this class's override.
    frameDidChange();
}

void PlayheadLineView::setScrubbing(bool scrubbing) {
    scrubbing_ = scrubbing;
    thumb_->setImageName(scrubbing ? pressedKnobImage_ : knobImage_);
}

void PlayheadLineView::frameDidChange() { layoutKnob(); }

void PlayheadLineView::layoutKnob() {
    // y grows upwards, so the top is at height - 16: a height of 200 puts the knob at y 184. A
    // view shorter than the knob keeps it at 0.
    thumb_->setFrame(ui::makeRect(0, std::max(0.0, frame().height() - kKnobHeight), kWidth, kKnobHeight));
    // The line's length depends on the knob's place, so the line is redrawn as well.
    setNeedsDisplay();
}

double PlayheadLineView::thumbBottom() const { return thumb_ ? thumb_->frame().minY() : 0; }

ui::Rect PlayheadLineView::cursorlineRect() const {
    const ui::Rect b = bounds();
    // A one-point column: the width of 15 gives x = floor(7.5) = 7. At height 200 the line is 184
    // + 4 = 188 long. updatePlayheadView subtracts the same floored half width, so the two must
    // stay in step.
    return ui::makeRect(std::floor(b.minX() + b.width() * 0.5), b.minY(), 1, thumbBottom() + kLineIntoKnob);
}

void PlayheadLineView::drawRect(ui::Rect) {
    auto* ctx = ui::GraphicsContext::current();
    if (!ctx) return;
    ctx->saveGState();
    ctx->setFillColor(lineColor_);
    // cursorlineRect is virtual, so a subclass changes the line's shape without drawing it itself.
    ctx->fillRect(cursorlineRect());
    ctx->restoreGState();
}

OrvoPlayheadView::OrvoPlayheadView(ui::View* superview)
    : PlayheadLineView(fromHex("0076FF"), "TimelineKnob", "TimelineKnobPressed", superview) {}

void OrvoPlayheadView::setTranscriptionMode(bool on) {
    transcriptionMode_ = on;
    thumb()->setHiddenView(on);
    setNeedsDisplay();
}

ui::Rect OrvoPlayheadView::cursorlineRect() const {
    ui::Rect r = PlayheadLineView::cursorlineRect();
    // The hidden knob keeps its frame, so thumbBottom still serves as the reference: at height 200
    // the line is 184 - 10 = 174 long. Very short views give 0 rather than a negative height.
    if (transcriptionMode_) r.size.height = std::max(0.0, thumbBottom() - kLineBelowHiddenKnob);
    return r;
}

OrvoTranscriptionPlayheadView::OrvoTranscriptionPlayheadView(ui::View* superview)
    : PlayheadLineView(fromHex("DB48DA"), "TranscriptionKnob", "TranscriptionKnobPressed", superview) {}

// -------------------------------------------------------------- container

// The container's role properties as an observable object, so that key-path
// observations follow whatever object is set in them.
class OrvoPlayheadContainerView::Roles : public Observable {
public:
    std::weak_ptr<PlaybackInfoManager> playbackInfo;
    std::weak_ptr<TranscriptionCursorInfo> cursorInfo;

    // A role that is unset or whose object has died yields an empty value.
    AnyValue valueForKey(const std::string& key) const override {
        if (key == "playbackInfoManager")
            if (auto p = playbackInfo.lock()) return AnyValue(p);
        if (key == "transcriptionCursorInfo")
            if (auto p = cursorInfo.lock()) return AnyValue(p);
        return {};
    }
    template <class T>
    void set(const std::string& key, std::weak_ptr<T>& slot, const std::shared_ptr<T>& value) {
        // An expired slot locks to null, so clearing a role whose object is already gone announces
        // nothing.
        if (slot.lock() == value) return;
        willChangeValueForKey(key);
        slot = value;
        didChangeValueForKey(key);
    }
};

OrvoPlayheadContainerView::OrvoPlayheadContainerView(ui::Rect frame, ui::View* superview)
    : ui::View(frame, superview), roles_(std::make_shared<Roles>()), playheadView_(new OrvoPlayheadView(this)),
      transcriptionPlayheadView_(new OrvoTranscriptionPlayheadView(this)) {
    // Both types are registered before the observations below are made, because their key paths
    // pass through objects of these types.
    registerKeyPathObjectType<PlaybackInfoManager>();
    registerKeyPathObjectType<TranscriptionCursorInfo>();
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The playhead is drawn over the transcription playhead.
    playheadView_->raise();
    auto observe = [this](const char* keyPath, std::function<void(const AnyValue&)> reaction) {
        // The reactions capture this, so the observations are kept in a member that the destructor
        // clears.
        observations_.push_back(std::make_unique<KeyPathObservation>(roles_, keyPath, std::move(reaction), true));
    };
    observe("playbackInfoManager.currentFrame", [this](const AnyValue&) { updatePositions(true); });
    observe("playbackInfoManager.scrubbing", [this](const AnyValue& v) {
        // A path that yields no boolean, for instance without a playback object, counts as not
        // scrubbing.
        const bool scrubbing = v.boolean().value_or(false);
        playheadView_->setScrubbing(scrubbing);
        transcriptionPlayheadView_->setScrubbing(scrubbing);
    });
    observe("transcriptionCursorInfo.transcriptionCursorEnabled", [this](const AnyValue& v) {
        updateCursorStates();
        playheadView_->setTranscriptionMode(v.boolean().value_or(false));
    });
    observe("transcriptionCursorInfo.transcriptionCursorFrame", [this](const AnyValue&) { updatePositions(true); });
    // Applies the state once directly: with no cursor object yet, the transcription playhead
    // starts hidden.
    updateCursorStates();
}

OrvoPlayheadContainerView::~OrvoPlayheadContainerView() {
    // The callbacks capture this, so they are dropped before the members they use are destroyed.
    // unbindAll also runs here, while this class's overrides still exist.
    scaleToken_.remove();
    observations_.clear();
    unbindAll();
}

void OrvoPlayheadContainerView::setViewportManager(const std::shared_ptr<MusicViewportManager>& manager) {
    viewport_ = manager;
    // A null manager gives an empty token. The false argument means that a change of scale moves
    // the lines without jumping to a playhead outside the visible part.
    scaleToken_ = observeViewportScale(manager, [this] { updatePositions(false); });
    updatePositions(false);
}
void OrvoPlayheadContainerView::setPlaybackInfoManager(const std::shared_ptr<PlaybackInfoManager>& info) {
    // No update is called here; the announced key reaches the observations made in the
    // constructor, which move the lines.
    roles_->set("playbackInfoManager", roles_->playbackInfo, info);
}
void OrvoPlayheadContainerView::setTranscriptionCursorInfo(const std::shared_ptr<TranscriptionCursorInfo>& info) {
    roles_->set("transcriptionCursorInfo", roles_->cursorInfo, info);
}

void OrvoPlayheadContainerView::updatePlayheadView(PlayheadLineView* view, int64_t frame) {
    auto viewport = viewport_.lock();
    if (!view || !viewport) return;
    const ui::Rect b = bounds();
    const double width = view->frame().width();
    // Pinned to the container's top and bottom; x puts the centre line at the frame.
    const ui::Rect before = view->frame();
    // With a width of 15 the view starts 7 points left of the frame's x: for x = 100 it stands at
    // 93, and its line, 7 points in, falls on 100.
    view->setFrame(ui::makeRect(viewport->pointFromSample(frame) - std::floor(width * 0.5), b.minY(), width,
                                b.height()));
    if (view->frame().size != before.size) view->layoutKnob();
}

void OrvoPlayheadContainerView::updatePositions(bool scrollIfNeeded) {
    auto info = roles_->playbackInfo.lock();
    // Without playback info both lines stay where they were and nothing scrolls.
    if (!info) return;
    updatePlayheadView(playheadView_, info->currentFrame());
    auto cursor = roles_->cursorInfo.lock();
    // Frame 0 stands in when there is no cursor object.
    updatePlayheadView(transcriptionPlayheadView_, cursor ? cursor->transcriptionCursorFrame() : 0);

    auto* scrollView = dynamic_cast<ui::ScrollView*>(parentWidget());
    // Outside a scroll view the lines still move; only the scrolling is skipped.
    if (!scrollView) return;
    const ui::Rect v = bounds(); // the visible part of the document
    const ui::Rect head = playheadView_->frame();
    // The column of the drawn line, computed from the frame just set, so the lines must be moved
    // before this.
    const double p = std::floor(head.minX() + head.width() * 0.5);
    const double half = std::floor(v.width() * 0.5);
    const bool following = !info->isLooping() && info->isPlaying() && !info->isScrubbing();
    if (scrollIfNeeded && (p < v.minX() || p > v.maxX())) {
        // With 800 points visible and the line at 1000, x becomes 1000 - 799 = 201, making the
        // line the last visible column. A line left of the visible part becomes the first column
        // instead.
        const double x = p > v.maxX() ? p - (v.width() - 1) : p;
        scrollView->scrollToPoint({x, scrollView->scrollPosition().y});
    } else if (following && p - v.minX() >= half) {
        // Scrolls by the distance past the middle, capped at 32: with half = 400 from 0, a line at
        // 410 scrolls 10 and one at 450 scrolls 32, catching up over later updates. This branch
        // also runs when scrollIfNeeded is false.
        scrollView->scrollToPoint({v.minX() + std::min(kMaximumFollowStep, p - v.minX() - half), v.minY()});
    }
}

void OrvoPlayheadContainerView::updateCursorStates() {
    auto cursor = roles_->cursorInfo.lock();
    // A cursor object that has died counts as switched off, which brings back the playhead's knob
    // and full line.
    const bool enabled = cursor && cursor->isTranscriptionCursorEnabled();
    transcriptionPlayheadView_->setHiddenView(!enabled);
    playheadView_->setTranscriptionMode(enabled);
}

// A new height must be passed on to both lines, which span the container; a resize alone makes no
// jump.
void OrvoPlayheadContainerView::frameDidChange() { updatePositions(false); }

std::set<std::string> OrvoPlayheadContainerView::exposedBindings() const {
    return {"viewportManager", "playbackInfoManager", "transcriptionCursorInfo"};
}

// A value that holds no object of the expected type becomes null and so clears the role. Other
// names go on to the base class.
void OrvoPlayheadContainerView::observedValueChangedForBinding(const std::string& name, const AnyValue& value) {
    if (name == "viewportManager") setViewportManager(roleFromValue<MusicViewportManager>(value));
    else if (name == "playbackInfoManager") setPlaybackInfoManager(roleFromValue<PlaybackInfoManager>(value));
    else if (name == "transcriptionCursorInfo")
        setTranscriptionCursorInfo(roleFromValue<TranscriptionCursorInfo>(value));
    else ui::Bindable::observedValueChangedForBinding(name, value);
}

// ------------------------------------------------------------ scroll view

OrvoPlayheadContainerScrollView::OrvoPlayheadContainerScrollView(ui::Rect frame, ui::View* superview)
    : VELKSynchronizedScrollView(frame, superview) {
    // Qt then paints no system background here, which would otherwise cover the lanes beneath.
    setAttribute(Qt::WA_NoSystemBackground);
    // Transparent to the mouse as a whole: the wheel, hovering and the
    // pointer's shape reach the lanes as if the playheads were not there.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    makeInvisibleScroller(*this, Qt::Horizontal);
    makeInvisibleScroller(*this, Qt::Vertical);
}

// Hides the base method of the same name, so through this type only a playhead container can be
// set.
void OrvoPlayheadContainerScrollView::setDocumentView(OrvoPlayheadContainerView* container) {
    ui::ScrollView::setDocumentView(container);
}

} // namespace orvo::songview
