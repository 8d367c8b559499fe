#include "ui/settings/IsolationTab.h"

#include "platform/foundation/Localization.h"
#include "ui/settings/SettingsColumn.h"

#include <chrono>

namespace orvo::ui {

namespace {

template <class T>
std::shared_ptr<reactive::MutableProperty<T>> propertyOfSubject(const reactive::Signal<T>& subject, T initial) {
    auto property = std::make_shared<reactive::MutableProperty<T>>(std::move(initial));
    // An error (interruption) or completion ends the stream; the property
    // keeps its last value.
    property->bind(subject);
    return property;
}

// A producer of the property's values; each run keeps the property alive
// until it ends.
template <class T> reactive::SignalProducer<T> valuesKeepingAlive(std::shared_ptr<reactive::MutableProperty<T>> property) {
    return reactive::SignalProducer<T>([property](const reactive::Observer<T>& out, const reactive::Lifetime& lifetime) {
        lifetime.add(property->producer().start(out));
        lifetime.observeEnded([property] {});
    });
}

DispatchInterval frameInterval() {
    return std::chrono::duration_cast<DispatchInterval>(std::chrono::duration<double>(KeldraViewController::kFrameInterval));
}

using SpreadPointer = std::shared_ptr<KeldraPannedPowerSpread>;

SpreadPointer emptySpread() { return std::make_shared<KeldraPannedPowerSpread>(nullptr, nullptr, nullptr); }

} // namespace

std::shared_ptr<reactive::MutableProperty<std::shared_ptr<KeldraSettingsController>>>
keldraSettingsControllerProperty(const KeldraPlaybackController& controller) {
    return propertyOfSubject<std::shared_ptr<KeldraSettingsController>>(controller.keldraControllerSubject(), nullptr);
}

std::shared_ptr<reactive::MutableProperty<bool>> playbackActiveProperty(const KeldraPlaybackController& controller) {
    return propertyOfSubject<bool>(controller.playbackActiveSubject(), false);
}

// ---- image view

void PanEnvelopeImageView::setImage(std::optional<DrawnImage> image) {
    image_ = std::move(image);
    setNeedsDisplay();
}

void PanEnvelopeImageView::drawRect(Rect) {
    GraphicsContext* ctx = GraphicsContext::current();
    if (!image_ || !ctx) return;
    const Rect b = bounds();
    const Size s = image_->size();
    image_->drawInRect(*ctx,
                       makeRect(b.minX() + std::floor((b.width() - s.width) / 2), b.minY() + std::floor((b.height() - s.height) / 2),
                                s.width, s.height));
}

// ---- the tab

struct KeldraViewController::RenderState {
    std::atomic<bool> inFlight{false};
    std::atomic<bool> cancelled{false};
    std::shared_ptr<reactive::SerialDisposable> job = reactive::SerialDisposable::make();
};

KeldraViewController::Schedulers KeldraViewController::defaultSchedulers() {
    return {reactive::schedulerOn(mainQueue()), reactive::QueueScheduler::make("panEnvelopeImages")};
}

KeldraViewController::KeldraViewController(Schedulers schedulers, std::shared_ptr<PanEnvelopeRendering> renderer)
    : schedulers_(std::move(schedulers)), renderer_(std::move(renderer)),
      playbackControllerProperty_(std::make_shared<reactive::MutableProperty<KeldraPlaybackController*>>(nullptr)),
      settingsController_(std::make_shared<reactive::MutableProperty<std::shared_ptr<KeldraSettingsController>>>()),
      keldraViewData_(std::make_shared<reactive::MutableProperty<std::shared_ptr<KeldraViewData>>>()),
      playbackActive_(std::make_shared<reactive::MutableProperty<bool>>(false)),
      bindings_(reactive::CompositeDisposable::make()), pipeline_(reactive::SerialDisposable::make()),
      renderState_(std::make_shared<RenderState>()) {}

KeldraViewController::~KeldraViewController() {
    stopImagePipeline();
    bindings_->dispose();
}

void KeldraViewController::setKeldraPlaybackController(KeldraPlaybackController* controller) {
    playbackControllerProperty_->set(controller);
}

bool KeldraViewController::renderInFlight() const { return renderState_->inFlight.load(); }

void KeldraViewController::loadView() {
    auto* column = new SettingsColumnView(makeRect(0, 0, KeldraSettingsViewController::kWidth, 400));
    auto* header = new OrvoSettingsHeaderView();
    header->setTitle(localizedString("STEREO FIELD"));
    column->addRow(header, 20, 10);
    panEnvelopeView_ = new PanEnvelopeImageView();
    column->addRow(panEnvelopeView_, kEnvelopeHeight, 6, 21, 16);
    // The embedded controls ("embedSettings"): made here, their view data
    // following this tab's.
    settingsViewController_ = std::make_shared<KeldraSettingsViewController>();
    View* settings = settingsViewController_->view();
    column->addRow(settings, settings->frame().height(), 0);
    bindings_->add(settingsViewController_->viewData()->bind(keldraViewData_->producer()));
    column->setFrame(makeRect(0, 0, KeldraSettingsViewController::kWidth, column->contentHeight()));
    column->layoutRows();
    setView(column);
}

void KeldraViewController::viewDidLoad() {
    IsolationTabViewController::viewDidLoad();
    bindEnvelopeView();
}

reactive::SignalProducer<bool> KeldraViewController::effectFlag() const {
    return keldraViewData_->producer().flatMapLatest([](const std::shared_ptr<KeldraViewData>& data) -> reactive::SignalProducer<bool> {
        if (!data) return reactive::SignalProducer<bool>::value(false);
        return data->effect()->producer().map([](const KeldraEffectState& e) { return e != KeldraEffectState::off; });
    });
}

void KeldraViewController::bindEnvelopeView() {
    using ControllerPointer = std::shared_ptr<KeldraSettingsController>;
    // Following the pane: a new subscription for each pane set, none while
    // there is none.
    bindings_->add(playbackActive_->bind(playbackControllerProperty_->producer().flatMapLatest(
        [](KeldraPlaybackController* pane) -> reactive::SignalProducer<bool> {
            if (!pane) return reactive::SignalProducer<bool>::value(false);
            return valuesKeepingAlive(playbackActiveProperty(*pane));
        })));
    bindings_->add(settingsController_->bind(playbackControllerProperty_->producer().flatMapLatest(
        [](KeldraPlaybackController* pane) -> reactive::SignalProducer<ControllerPointer> {
            if (!pane) return reactive::SignalProducer<ControllerPointer>::value(nullptr);
            return valuesKeepingAlive(keldraSettingsControllerProperty(*pane));
        })));
    // A new view data for every value, also the same controller again.
    bindings_->add(keldraViewData_->bind(settingsController_->producer().map([](const ControllerPointer& controller) {
        return controller ? KeldraViewData::initWithSettingsController(controller) : std::shared_ptr<KeldraViewData>();
    })));
    // The renderer's enabled state follows the effect, on screen or not.
    std::weak_ptr<PanEnvelopeRendering> renderer = renderer_;
    auto main = schedulers_.main;
    bindings_->add(effectFlag().startWithValues([renderer, main](const bool& on) {
        main->schedule([renderer, on] {
            if (auto r = renderer.lock()) r->setEnabled(on);
        });
    }));
}

void KeldraViewController::viewWillAppear() {
    IsolationTabViewController::viewWillAppear();
    startImagePipeline();
}

void KeldraViewController::viewWillDisappear() {
    IsolationTabViewController::viewWillDisappear();
    stopImagePipeline();
}

void KeldraViewController::stopImagePipeline() {
    pipeline_->setInner(nullptr);
    rendersImages_ = false;
    // A job cut off here never leaves the flag set.
    renderState_->cancelled = true;
    renderState_->job->dispose();
    renderState_->inFlight = false;
}

void KeldraViewController::startImagePipeline() {
    using ControllerPointer = std::shared_ptr<KeldraSettingsController>;
    stopImagePipeline(); // a pipeline of an earlier appearance is replaced
    auto state = std::make_shared<RenderState>();
    renderState_ = state;

    // Source A: while playback runs, the spread sampled every 1/15 s from
    // the settings controller present at each tick. The tab holds no
    // controller of its own: one the pane replaced or took away (its song
    // closing, its isolator gone) is never read again.
    auto controllers = settingsController_;
    auto active = playbackActive_;
    auto main = schedulers_.main;
    reactive::SignalProducer<SpreadPointer> sampling([controllers, active, main](const reactive::Observer<SpreadPointer>& out,
                                                                                 const reactive::Lifetime& lifetime) {
        lifetime.add(reactive::timer(frameInterval(), main).startWithValues([controllers, active, out](const DispatchTime&) {
            const ControllerPointer controller = controllers->value();
            if (controller && active->value()) out.sendValue(controller->pannedPowerSpread().value());
        }));
    });

    // Source B: the settings: controller, pan, width and whether the effect
    // is on (0, 0, off without view data).
    struct Settings {
        float pan = 0, width = 0;
        bool on = false;
    };
    auto settings = keldraViewData_->producer().flatMapLatest([](const std::shared_ptr<KeldraViewData>& data) -> reactive::SignalProducer<Settings> {
        if (!data) return reactive::SignalProducer<Settings>::value(Settings{});
        return data->pan()->producer().combineLatest(data->width()->producer()).combineLatest(data->effect()->producer()).map(
            [](const std::pair<std::pair<float, float>, KeldraEffectState>& v) {
                return Settings{v.first.first, v.first.second, v.second != KeldraEffectState::off};
            });
    });
    // The controller is the one present as the value comes, not the one
    // combined before: a pane taken away (when its song closes, after the
    // audio went) changes the view data first and must not be read again.
    auto changes = settingsController_->producer().combineLatest(settings).map(
        [controllers](const std::pair<ControllerPointer, Settings>&) {
            const ControllerPointer controller = controllers->value();
            return controller ? controller->pannedPowerSpread().value() : emptySpread();
        });

    std::weak_ptr<RenderState> weakState = state;
    auto self = this;
    pipeline_->setInner(reactive::SignalProducer<SpreadPointer>::merge({sampling, changes})
                            .throttle(frameInterval(), main)
                            .startWithValues([self, weakState](const SpreadPointer& spread) {
                                if (auto s = weakState.lock()) self->render(s, spread);
                            }));
    rendersImages_ = true;
}

void KeldraViewController::render(const std::shared_ptr<RenderState>& state, SpreadPointer spread) {
    if (state->inFlight || state->cancelled) return; // values that come while a job runs are dropped
    // The size is read here, on the main thread.
    const Size size = panEnvelopeView_ ? panEnvelopeView_->frame().size : Size{};
    QPointer<PanEnvelopeImageView> view = panEnvelopeView_;
    auto renderer = renderer_;
    auto main = schedulers_.main;
    // A job not yet started is replaced by the newer one.
    state->job->setInner(schedulers_.images->schedule([state, renderer, spread, size, view, main] {
        if (state->cancelled) return;
        state->inFlight = true;
        renderer->setPannedPowerSpread(spread);
        DrawnImage image = renderer->panEnvelopeImage(size);
        main->schedule([state, view, image] {
            if (state->cancelled) return;
            state->inFlight = false;
            if (view) view->setImage(image);
        });
    }));
}

void installIsolationTab() {
    setIsolationTabFactory([] { return std::make_shared<KeldraViewController>(); });
}

} // namespace orvo::ui
