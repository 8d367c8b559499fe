// The waveform item of the window strip: the elapsed time, the song overview
// (waveform bars with the sections coloured by kind) under a playhead thumb,
// and the remaining time. A click on the overview seeks there, a drag
// scrubs, a click on the elapsed time seeks to the start and one on the
// remaining time to the end. It decides nothing about playback: it reports
// fractions of the song (0…1) to its delegate and shows the times and the
// position it is given.
//
// Ownership: the strip item owns the widget; the waveform is held strongly
// (it may be null: an empty scrubber), the storage weakly; the delegate is
// not owned and must outlive the scrubber or be reset. Main thread only.
#pragma once

#include "analysis/Waveform.h"
#include "model/OrvoNoteEntryStorage.h"
#include "platform/foundation/NotificationCenter.h"
#include "ui/window/strip/WaveformOverview.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>
#include <optional>
#include <string>

class QLabel;

namespace orvo::ui {
class ClickGestureRecognizer;
class GestureRecognizer;
class PanGestureRecognizer;
} // namespace orvo::ui

namespace orvo::window {

class WaveformScrubberViewController;

// The reports of the scrubber, in the order it sends them; the window
// controller implements them.
class WaveformScrubberViewControllerDelegate {
public:
    virtual ~WaveformScrubberViewControllerDelegate() = default;
    virtual void didSeekToPosition(double position, WaveformScrubberViewController& scrubber) = 0;
    virtual void didSeekToStartIn(WaveformScrubberViewController& scrubber) = 0;
    virtual void didSeekToEndIn(WaveformScrubberViewController& scrubber) = 0;
    virtual void didScrubToPosition(double position, WaveformScrubberViewController& scrubber) = 0;
    virtual void didBeginScrubbingIn(WaveformScrubberViewController& scrubber) = 0;
    virtual void didEndScrubbingIn(WaveformScrubberViewController& scrubber) = 0;
};

// "M:SS", minutes uncapped; nothing for an empty value.
std::optional<std::string> formatMinutesSeconds(std::optional<int64_t> seconds);
// "-" before the positional form; "-0:00" for an empty value.
std::string formatRemainingMinutesSeconds(std::optional<int64_t> seconds);

// The playhead over the overview; clicks and drags pass through it.
class ViewportThumbView : public QWidget {
public:
    explicit ViewportThumbView(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage thumbImage_;
    double scale_ = 1;
};

class WaveformScrubberViewController : public QWidget {
public:
    static constexpr double kLabelSpacing = 8; // points between a label and the overview

    WaveformScrubberViewController(std::shared_ptr<analysis::Waveform> waveform,
                                   std::weak_ptr<OrvoNoteEntryStorage> noteEntryStorage, QWidget* parent = nullptr);
    ~WaveformScrubberViewController() override;

    WaveformScrubberViewControllerDelegate* delegate() const { return delegate_; }
    void setDelegate(WaveformScrubberViewControllerDelegate* delegate) { delegate_ = delegate; }

    // Whole seconds; empty until the first value.
    std::optional<int64_t> elapsedTime() const { return elapsedTime_; }
    void setElapsedTime(std::optional<int64_t> seconds);
    std::optional<int64_t> remainingTime() const { return remainingTime_; }
    void setRemainingTime(std::optional<int64_t> seconds);
    // The playhead as a fraction of the song; the thumb follows it.
    double position() const { return position_; }
    void setPosition(double position);
    // Puts the thumb at width × fraction without changing `position`.
    void updateThumbPositionTo(double fraction);

    const std::shared_ptr<analysis::Waveform>& waveform() const { return waveform_; }
    // Shows another song's waveform (null: an empty overview).
    void setWaveform(std::shared_ptr<analysis::Waveform> waveform);
    // Follows the waveform the source gives as its analysis goes on: on each
    // notification of the source's waveform (another document's are not
    // this strip's) the overview takes it, or redraws the one it shows with
    // the frames that arrived.
    void followWaveform(std::function<std::shared_ptr<analysis::Waveform>()> source);
    WaveformOverviewView* waveformView() const { return waveformView_; }
    ViewportThumbView* thumb() const { return thumb_; }
    QLabel* elapsedTimeLabel() const { return elapsedTimeLabel_; }
    QLabel* remainingTimeLabel() const { return remainingTimeLabel_; }
    // Null for an empty scrubber (no waveform).
    SongOverviewRenderer* songRenderer() const { return songRenderer_.get(); }
    // The thumb's centre, from the overview's left edge, in points.
    double thumbCenterOffset() const { return thumbCenter_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void thumbDidClick(ui::GestureRecognizer& recognizer);
    void thumbDidPan(ui::GestureRecognizer& recognizer);
    // The touch's x clamped to the overview and its fraction of the width;
    // null while the overview has no width.
    std::optional<std::pair<double, double>> clampedTouch(ui::GestureRecognizer& recognizer) const;
    void placeThumb(double centerOffset);
    void reloadRegions();

    std::shared_ptr<analysis::Waveform> waveform_;
    std::weak_ptr<OrvoNoteEntryStorage> noteEntryStorage_;
    WaveformScrubberViewControllerDelegate* delegate_ = nullptr;
    std::optional<int64_t> elapsedTime_, remainingTime_;
    double position_ = 0;
    double thumbCenter_ = 0;
    bool scrubbing_ = false; // the delegate was told of a pan's beginning

    std::shared_ptr<SongOverviewRenderer> songRenderer_;
    WaveformOverviewView* waveformView_ = nullptr;
    ViewportThumbView* thumb_ = nullptr;
    QLabel* elapsedTimeLabel_ = nullptr;
    QLabel* remainingTimeLabel_ = nullptr;
    ui::ClickGestureRecognizer* clickedStartLabelRecognizer_ = nullptr;
    ui::ClickGestureRecognizer* clickedEndLabelRecognizer_ = nullptr;
    ui::ClickGestureRecognizer* clickedWaveformRecognizer_ = nullptr;
    ui::PanGestureRecognizer* panedWaveformRecognizer_ = nullptr;
    NotificationToken regionObserver_;
    std::vector<NotificationToken> waveformObservers_;
};

} // namespace orvo::window
