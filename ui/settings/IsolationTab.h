// The isolation tab of the settings pane: the stereo field as the pan
// envelope picture over the isolation controls (KeldraSettingsViewController,
// embedded and bound to this tab's view data).
//
// It follows what the pane sends (the settings controller, whether playback
// runs), makes a new KeldraViewData for every settings controller sent, and
// while on screen keeps the envelope image current: sampled 15 times a
// second while playback runs, redrawn on every change of controller, pan,
// width or effect, throttled to one image per 1/15 s with at most one render
// pending or running on the "panEnvelopeImages" queue.
//
// Threads: main thread, except the render jobs on the image scheduler, which
// touch only the renderer's atomics and the size captured on the main thread.
// Ownership: the pane (KeldraPlaybackController) is not owned; the tab owns
// its renderer, the embedded controller and its views.
#pragma once

#include "isolation/drawing/PanEnvelopeRenderer.h"
#include "platform/reactive/Property.h"
#include "platform/reactive/Scheduler.h"
#include "ui/settings/IsolationSettings.h"
#include "ui/settings/IsolationViewData.h"
#include "ui/settings/TabbedSettings.h"

#include <QPointer>

#include <atomic>
#include <memory>
#include <optional>

namespace orvo::ui {

// A new property on every call, with its own subscription to the pane's
// subject: none (false) at first, then every value sent.
std::shared_ptr<reactive::MutableProperty<std::shared_ptr<KeldraSettingsController>>>
keldraSettingsControllerProperty(const KeldraPlaybackController& controller);
std::shared_ptr<reactive::MutableProperty<bool>> playbackActiveProperty(const KeldraPlaybackController& controller);

// What the tab needs of the envelope renderer (tests put a fake in its
// place). setPannedPowerSpread and panEnvelopeImage run on the image queue.
class PanEnvelopeRendering {
public:
    virtual ~PanEnvelopeRendering() = default;
    virtual void setPannedPowerSpread(std::shared_ptr<KeldraPannedPowerSpread> spread) = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual bool enabled() const = 0;
    virtual DrawnImage panEnvelopeImage(Size size) const = 0;
};

// The KeldraUI renderer.
class KeldraPanEnvelopeRendering final : public PanEnvelopeRendering {
public:
    void setPannedPowerSpread(std::shared_ptr<KeldraPannedPowerSpread> spread) override { renderer_.setPannedPowerSpread(std::move(spread)); }
    void setEnabled(bool enabled) override { renderer_.setEnabled(enabled); }
    bool enabled() const override { return renderer_.enabled(); }
    DrawnImage panEnvelopeImage(Size size) const override { return renderer_.panEnvelopeImage(size); }
    const PanEnvelopeRenderer& renderer() const { return renderer_; }

private:
    PanEnvelopeRenderer renderer_;
};

// Shows the last image given (drawn when painted), centred.
class PanEnvelopeImageView : public View {
public:
    explicit PanEnvelopeImageView(Rect frame = {}, View* superview = nullptr) : View(frame, superview) {}
    const std::optional<DrawnImage>& image() const { return image_; }
    void setImage(std::optional<DrawnImage> image);
    void drawRect(Rect dirty) override;

private:
    std::optional<DrawnImage> image_;
};

class KeldraViewController : public IsolationTabViewController {
public:
    static constexpr double kFrameInterval = 1.0 / 15.0; // s
    static constexpr double kEnvelopeHeight = 104;

    struct Schedulers {
        reactive::SchedulerPtr main;   // the timer, the throttle, image delivery
        reactive::SchedulerPtr images; // the render jobs
    };
    // The main queue and a serial queue "panEnvelopeImages" by default.
    static Schedulers defaultSchedulers();
    explicit KeldraViewController(Schedulers schedulers = defaultSchedulers(),
                                  std::shared_ptr<PanEnvelopeRendering> renderer = std::make_shared<KeldraPanEnvelopeRendering>());
    ~KeldraViewController() override;

    // The pane's two subjects; null clears.
    void setKeldraPlaybackController(KeldraPlaybackController* controller) override;
    KeldraPlaybackController* keldraPlaybackController() const { return playbackControllerProperty_->value(); }

    const std::shared_ptr<reactive::MutableProperty<std::shared_ptr<KeldraSettingsController>>>& settingsController() const {
        return settingsController_;
    }
    const std::shared_ptr<reactive::MutableProperty<std::shared_ptr<KeldraViewData>>>& keldraViewData() const {
        return keldraViewData_;
    }
    const std::shared_ptr<reactive::MutableProperty<bool>>& playbackActive() const { return playbackActive_; }
    const std::shared_ptr<PanEnvelopeRendering>& panEnvelopeRenderer() const { return renderer_; }
    PanEnvelopeImageView* panEnvelopeView() const { return panEnvelopeView_; }
    KeldraSettingsViewController* settingsViewController() const { return settingsViewController_.get(); }
    // Whether a render job has started and not yet delivered its image.
    bool renderInFlight() const;
    // Whether the spread is sampled and rendered (while the tab is shown).
    bool rendersImages() const { return rendersImages_; }

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;
    void viewWillDisappear() override;

private:
    struct RenderState;
    void bindEnvelopeView();
    void startImagePipeline();
    void stopImagePipeline();
    void render(const std::shared_ptr<RenderState>& state, std::shared_ptr<KeldraPannedPowerSpread> spread);
    reactive::SignalProducer<bool> effectFlag() const;

    Schedulers schedulers_;
    std::shared_ptr<PanEnvelopeRendering> renderer_;
    std::shared_ptr<reactive::MutableProperty<KeldraPlaybackController*>> playbackControllerProperty_;
    std::shared_ptr<reactive::MutableProperty<std::shared_ptr<KeldraSettingsController>>> settingsController_;
    std::shared_ptr<reactive::MutableProperty<std::shared_ptr<KeldraViewData>>> keldraViewData_;
    std::shared_ptr<reactive::MutableProperty<bool>> playbackActive_;
    std::shared_ptr<KeldraSettingsViewController> settingsViewController_;
    QPointer<PanEnvelopeImageView> panEnvelopeView_; // the view tree may go first
    std::shared_ptr<reactive::CompositeDisposable> bindings_;
    std::shared_ptr<reactive::SerialDisposable> pipeline_;
    std::shared_ptr<RenderState> renderState_;
    bool rendersImages_ = false;
};

// Makes KeldraViewController the settings pane's isolation tab.
void installIsolationTab();

} // namespace orvo::ui
