/*
 * Lays out two time labels around the overview with a freely placed thumb above it, and turns
 * clicks and drags into fractions of the overview's width for the delegate. The bars come from a
 * renderer shared with the view: a new waveform brings a new renderer, after which the sections
 * are loaded again from the storage. setPosition moves the thumb from outside, while a touch moves
 * the thumb directly and leaves position_ as it was. The notification callbacks capture this
 * object, so the destructor removes them.
 */
#include "ui/window/strip/WaveformScrubberViewController.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Precondition.h"
#include "platform/ui/drawing/Images.h"
#include "platform/ui/tracking/GestureRecognizers.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

namespace orvo::window {

namespace {

constexpr const char* kPlayheadTemplateImage = "TouchBarPlayheadTemplate";

} // namespace

// 125 gives "2:05", 3600 gives "60:00" and -3 gives "0:00". The buffer holds even the largest
// 64-bit value: 18 digits of minutes, the colon, two digits and the terminator.
std::optional<std::string> formatMinutesSeconds(std::optional<int64_t> seconds) {
    if (!seconds) return std::nullopt;
    const int64_t s = std::max<int64_t>(0, *seconds); // the strip shows no negative times
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
    return std::string(text);
}

// The clamp in formatMinutesSeconds keeps a negative value from showing two minus signs: -3 gives
// "-0:00".
std::string formatRemainingMinutesSeconds(std::optional<int64_t> seconds) {
    return "-" + formatMinutesSeconds(seconds).value_or("0:00");
}

ViewportThumbView::ViewportThumbView(QWidget* parent) : QWidget(parent) {
    const auto image = ui::ImageCatalog::named(kPlayheadTemplateImage);
    ORVO_PRECONDITION(!image.isNull());
    thumbImage_ = image.bitmap;
    scale_ = image.scale;
    setAttribute(Qt::WA_TransparentForMouseEvents); // taps and pans reach the overview under it
    resize(sizeHint());
}

// Bitmap pixels divided by the image's scale give points: 30 pixels at scale 2 take 15.
QSize ViewportThumbView::sizeHint() const {
    return QSize(static_cast<int>(std::lround(thumbImage_.width() / scale_)),
                 static_cast<int>(std::lround(thumbImage_.height() / scale_)));
}

void ViewportThumbView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(QPointF(0, 0), QSizeF(sizeHint())), thumbImage_);
}

WaveformScrubberViewController::WaveformScrubberViewController(std::shared_ptr<analysis::Waveform> waveform,
                                                               std::weak_ptr<OrvoNoteEntryStorage> noteEntryStorage,
                                                               QWidget* parent)
    : QWidget(parent), waveform_(std::move(waveform)), noteEntryStorage_(std::move(noteEntryStorage)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Without a waveform yet the scrubber is empty: no overview, the rest works.
    if (waveform_)
        songRenderer_ = std::make_shared<SongOverviewRenderer>(std::vector<OrvoRegionEntryPtr>{}, waveform_,
                                                               WaveformOverviewRenderStyle::standardStyle());
    // songRenderer_ may be null here. The view and this object share it, so sections set on it
    // later show at the view's next redraw.
    waveformView_ = new WaveformOverviewView(songRenderer_, this);
    waveformView_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    waveformView_->setMinimumWidth(40);

    auto label = [this] {
        auto* l = new QLabel(QStringLiteral("0:00"), this);
        l->setAlignment(Qt::AlignCenter);
        l->setContentsMargins(0, 0, 0, 2); // centred one point above the overview's middle
        l->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        return l;
    };
    elapsedTimeLabel_ = label();
    remainingTimeLabel_ = label();
    // Both times are still empty here and show as "0:00" and "-0:00"; an empty value passed to
    // setElapsedTime later blanks the label instead.
    elapsedTimeLabel_->setText(QString::fromStdString(formatMinutesSeconds(elapsedTime_).value_or("0:00")));
    remainingTimeLabel_->setText(QString::fromStdString(formatRemainingMinutesSeconds(remainingTime_)));

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(static_cast<int>(kLabelSpacing));
    layout->addWidget(elapsedTimeLabel_);
    layout->addWidget(waveformView_, 1);
    layout->addWidget(remainingTimeLabel_);
    // The thumb stays out of the layout because placeThumb sets its geometry over the overview.
    thumb_ = new ViewportThumbView(this); // on top
    thumb_->raise();

    panedWaveformRecognizer_ = new ui::PanGestureRecognizer(waveformView_, true);
    panedWaveformRecognizer_->setHandler([this](ui::GestureRecognizer& r) { thumbDidPan(r); });
    clickedStartLabelRecognizer_ = new ui::ClickGestureRecognizer(elapsedTimeLabel_, true);
    clickedStartLabelRecognizer_->setHandler([this](ui::GestureRecognizer& r) {
        // Acts on Ended alone, so a click in any other state does not seek.
        if (r.state() == ui::GestureRecognizer::State::Ended && delegate_) delegate_->didSeekToStartIn(*this);
    });
    clickedEndLabelRecognizer_ = new ui::ClickGestureRecognizer(remainingTimeLabel_, true);
    clickedEndLabelRecognizer_->setHandler([this](ui::GestureRecognizer& r) {
        if (r.state() == ui::GestureRecognizer::State::Ended && delegate_) delegate_->didSeekToEndIn(*this);
    });
    clickedWaveformRecognizer_ = new ui::ClickGestureRecognizer(waveformView_, true);
    clickedWaveformRecognizer_->setHandler([this](ui::GestureRecognizer& r) {
        if (r.state() == ui::GestureRecognizer::State::Ended) thumbDidClick(r);
    });

    // The sections, now and after every change in the storage.
    reloadRegions();
    if (auto storage = noteEntryStorage_.lock())
        regionObserver_ = NotificationCenter::defaultCenter().addObserver(
            OrvoNoteEntryStorageDidChangeRegionEntriesNotification, storage,
            [this](const Notification&) { reloadRegions(); }, &mainQueue());
    // The layout has not run yet; resizeEvent places the thumb again once the overview has its
    // width.
    placeThumb(0);
}

WaveformScrubberViewController::~WaveformScrubberViewController() {
    regionObserver_.remove();
    for (auto& token : waveformObservers_) token.remove();
}

void WaveformScrubberViewController::setWaveform(std::shared_ptr<analysis::Waveform> waveform) {
    // The same waveform may have gained frames since the last drawing: a redraw is enough, and the
    // renderer keeps its sections.
    if (waveform == waveform_) {
        waveformView_->setNeedsDisplay();
        return;
    }
    waveform_ = std::move(waveform);
    // The new renderer starts without sections, so reloadRegions has to run after songRenderer_ is
    // replaced.
    songRenderer_ = waveform_ ? std::make_shared<SongOverviewRenderer>(std::vector<OrvoRegionEntryPtr>{}, waveform_,
                                                                       WaveformOverviewRenderStyle::standardStyle())
                              : nullptr;
    waveformView_->setRenderer(songRenderer_);
    reloadRegions();
}

// A second call replaces the first source, since the old observers go before new ones are added.
// An empty source ends the following and leaves the shown waveform in place.
void WaveformScrubberViewController::followWaveform(std::function<std::shared_ptr<analysis::Waveform>()> source) {
    for (auto& token : waveformObservers_) token.remove();
    waveformObservers_.clear();
    if (!source) return;
    // Registered for no particular object, because the source may give a different waveform later;
    // the handler compares identities instead.
    for (const char* name : {analysis::kWaveformDidBeginScanningFileNotification,
                             analysis::kWaveformHasAvailableFramesNotification,
                             analysis::kWaveformDidFinishScanningFileNotification})
        waveformObservers_.push_back(NotificationCenter::defaultCenter().addObserver(
            name, ObjectIdentity(nullptr),
            [this, source](const Notification& n) {
                // Only this document's waveform (it may come after the window).
                auto waveform = source();
                if (waveform && n.object == identityOf(waveform)) setWaveform(std::move(waveform));
            },
            &mainQueue()));
    // Takes what the source has now, without waiting for a notification; a null result empties the
    // overview.
    setWaveform(source());
}

void WaveformScrubberViewController::reloadRegions() {
    if (!songRenderer_) return;
    auto storage = noteEntryStorage_.lock();
    if (!storage) return; // gone: the sections stay as they are
    std::vector<OrvoRegionEntryPtr> regions = storage->regionEntries();
    songRenderer_->setRegions(std::move(regions));
    waveformView_->setNeedsDisplay();
}

void WaveformScrubberViewController::setElapsedTime(std::optional<int64_t> seconds) {
    elapsedTime_ = seconds;
    elapsedTimeLabel_->setText(QString::fromStdString(formatMinutesSeconds(seconds).value_or("")));
}

void WaveformScrubberViewController::setRemainingTime(std::optional<int64_t> seconds) {
    remainingTime_ = seconds;
    remainingTimeLabel_->setText(QString::fromStdString(formatRemainingMinutesSeconds(seconds)));
}

// NaN and infinities become 0, other values outside the range go to the nearest end: 1.2 becomes
// 1. The result is kept so that resizeEvent can place the thumb again.
void WaveformScrubberViewController::setPosition(double position) {
    position_ = std::isfinite(position) ? std::clamp(position, 0.0, 1.0) : 0.0;
    updateThumbPositionTo(position_);
}

void WaveformScrubberViewController::updateThumbPositionTo(double fraction) {
    placeThumb(waveformView_->width() * fraction);
}

void WaveformScrubberViewController::placeThumb(double centerOffset) {
    thumbCenter_ = centerOffset;
    const QSize size = thumb_->sizeHint();
    thumb_->setGeometry(static_cast<int>(std::lround(waveformView_->x() + centerOffset - size.width() / 2.0)),
                        waveformView_->y(), size.width(), size.height());
}

void WaveformScrubberViewController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Without this the thumb would be placed by the old width. At position 0.5, an overview
    // growing from 200 to 300 moves the centre from 100 to 150.
    if (layout()) layout()->activate(); // the overview's new width first
    updateThumbPositionTo(position_);
}

std::optional<std::pair<double, double>> WaveformScrubberViewController::clampedTouch(
    ui::GestureRecognizer& recognizer) const {
    const double width = waveformView_->width();
    if (!(width > 0)) return std::nullopt;
    // With a width of 200, x = 50 gives (50, 0.25), -10 gives (0, 0) and 230 gives (200, 1). NaN
    // passes through the clamp, hence the check after it.
    const double x = std::clamp(recognizer.locationInView().x, 0.0, width);
    if (!std::isfinite(x)) return std::nullopt;
    return std::make_pair(x, std::clamp(x / width, 0.0, 1.0));
}

void WaveformScrubberViewController::thumbDidClick(ui::GestureRecognizer& recognizer) {
    const auto touch = clampedTouch(recognizer);
    if (!touch) return;
    // The delegate goes first, so the thumb ends at the touch even if the delegate sets another
    // position during the call.
    if (delegate_) delegate_->didSeekToPosition(touch->second, *this);
    placeThumb(touch->first);
}

// A drag reports its beginning, then a position for Began, Changed and Ended, then its end.
// Cancelled moves nothing and reports no position, but still closes a scrub that was begun.
void WaveformScrubberViewController::thumbDidPan(ui::GestureRecognizer& recognizer) {
    using State = ui::GestureRecognizer::State;
    const State state = recognizer.state();
    if (state == State::Began || state == State::Changed || state == State::Ended) {
        if (const auto touch = clampedTouch(recognizer)) {
            placeThumb(touch->first);
            if (delegate_ && state == State::Began) {
                delegate_->didBeginScrubbingIn(*this);
                // Set only once the delegate has heard of the beginning, so an end is not reported
                // for a drag whose beginning was not.
                scrubbing_ = true;
            }
            if (delegate_) delegate_->didScrubToPosition(touch->second, *this);
        }
    }
    // A pan that ends or is cancelled always ends the scrub it began, so
    // playback never stays in scrubbing.
    if ((state == State::Ended || state == State::Cancelled) && scrubbing_) {
        scrubbing_ = false;
        if (delegate_) delegate_->didEndScrubbingIn(*this);
    }
}

} // namespace orvo::window
