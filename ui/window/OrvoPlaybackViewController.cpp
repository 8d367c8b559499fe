/*
 * Builds the playback bar and keeps its controls in step with objects held weakly in replaceable
 * roles. The buttons and segments send commands, while the sliders write straight to the role
 * objects. Changes come back as streams that follow whichever object a role holds, and mostly
 * serve as a prompt: the refresh methods read the state afresh from the roles. loadView has to
 * create the controls before viewDidLoad refreshes them and subscribes. A separate check warns
 * when the metronome or count-in would be silent.
 */
#include "ui/window/OrvoPlaybackViewController.h"
#include "commands/CommandTable.h"

#include "platform/foundation/Localization.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/reactive/KeyPathValues.h"
#include "platform/ui/controllers/Sheets.h"
#include "platform/ui/drawing/Images.h"
#include "playback/PlaybackControllerRoles.h"

#include <QEvent>

namespace orvo::ui {

namespace {

QImage image(const char* name) { return ImageCatalog::named(name).bitmap; }

// The values of `key` of the object bound in `role` at the time; silent
// while none is bound, and values of another type are dropped.
template <class V, class R>
reactive::SignalProducer<V> roleKey(const reactive::MutableProperty<std::weak_ptr<R>>& role, std::string key) {
    // flatMapLatest drops the previous object's stream as soon as the role gets a new one, so
    // values from a replaced object no longer arrive.
    return role.producer().flatMapLatest([key](const std::weak_ptr<R>& weak) -> reactive::SignalProducer<V> {
        std::shared_ptr<R> strong = weak.lock();
        // An unbound role yields a stream that neither sends nor ends, so subscribers simply wait
        // for the next object.
        if (!strong) return reactive::SignalProducer<V>::never();
        std::shared_ptr<Observable> object = strong;
        // The filter has to come before the map, which dereferences the optional unchecked.
        return reactive::keyPathProducer<V>(object, key)
            .filter([](const std::optional<V>& v) { return v.has_value(); })
            .map([](const std::optional<V>& v) { return *v; });
    });
}

// Calls `shown` whenever the watched view is shown (also when its window is).
class BarShownWatcher : public QObject {
public:
    BarShownWatcher(QObject* parent, std::function<void()> shown) : QObject(parent), shown_(std::move(shown)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Qt also sends a child widget its own Show event when its window appears, so watching the
        // bar alone is enough.
        if (watched == parent() && event->type() == QEvent::Show) shown_();
        // The event is observed, not consumed; returning true would keep it from the bar.
        return false;
    }

private:
    std::function<void()> shown_;
};

} // namespace

// The bar's strip: a dark background; lays its controls out left to right.
class OrvoPlaybackViewController::BarView : public View {
public:
    explicit BarView(OrvoPlaybackViewController& owner) : View(Rect{0, 0, 760, 44}), owner_(owner) {}

    void drawRect(Rect) override {
        auto* ctx = GraphicsContext::current();
        if (!ctx) return;
        const Rect b = bounds();
        ctx->setFillColor(Color::rgb(0x30 / 255.0, 0x38 / 255.0, 0x40 / 255.0));
        ctx->fillRect(b);
        ctx->setFillColor(Color::white(1, 0.08)); // highlight along the top edge
        // The y axis points upwards in this view, so the top edge lies at maxY.
        ctx->fillRect(Rect{b.origin.x, b.maxY() - 1, b.size.width, 1});
    }
    void frameDidChange() override { layoutControls(); }

    void layoutControls() {
        auto& o = owner_;
        // A frame change can arrive before loadView has made the controls; loadView calls this
        // method itself once they exist.
        if (!o.playPauseButton) return;
        const double h = bounds().size.height;
        double x = 10;
        // Centres a control vertically and moves x past it and its gap: in a bar 44 high, a
        // control 28 high gets y = 8. The wider gaps separate groups.
        auto place = [&](View* v, double w, double vh, double gap = 4) {
            v->setFrame(Rect{x, (h - vh) / 2, w, vh});
            x += w + gap;
        };
        place(o.rewindButton, 32, 28);
        place(o.playPauseButton, 40, 32);
        place(o.fastForwardButton, 32, 28, 12);
        place(o.loopPlaybackButton, 32, 28);
        place(o.loopToggleButton, 32, 28, 12);
        place(o.markButton, 32, 28);
        place(o.chordMarkButton, 32, 28, 12);
        place(o.playbackStateSegmentedControl, 108, 26, 12);
        place(o.audioFreezerButton, 32, 28, 16);
        const double share = 32;
        // The sliders share what the fixed controls leave. At a width of 760, x is 462 here, so
        // 760 - 462 - 32 - 30 = 236 and each slider gets 236 / 2 - 8 = 110; the share button then
        // ends at 744, 16 short of the edge. Below a width of 644 the floor of 120 applies: each
        // slider stays at 52 and the share button moves towards, then past, the right edge.
        const double sliders = std::max(120.0, bounds().size.width - x - share - 30);
        place(o.volumeSlider, sliders / 2 - 8, 22, 16);
        place(o.zoomSlider, sliders / 2 - 8, 22, 14);
        place(o.shareButton, share, 28);
    }

private:
    OrvoPlaybackViewController& owner_;
};

OrvoPlaybackViewController::OrvoPlaybackViewController() {
    // The names registered here must match the action strings that loadView gives the controls. A
    // sender of another type is ignored.
    addActionHandler("zoomSliderChanged:", [this](ActionSender* sender) {
        if (auto* slider = dynamic_cast<Slider*>(sender)) zoomSliderChanged(*slider);
    });
    addActionHandler("volumeSliderChanged:", [this](ActionSender* sender) {
        if (auto* slider = dynamic_cast<Slider*>(sender)) volumeSliderChanged(*slider);
    });
    addActionHandler("playbackStateSegmentClicked:", [this](ActionSender* sender) {
        if (auto* control = dynamic_cast<SegmentedControl*>(sender)) playbackStateSegmentClicked(*control);
    });
}

OrvoPlaybackViewController::~OrvoPlaybackViewController() {
    *alive_ = false;
    // The subscriptions' closures capture a bare `this`, so they have to end before the members
    // they use are destroyed.
    for (auto& subscription : subscriptions_) subscription->dispose();
}

void OrvoPlaybackViewController::loadView() {
    auto* bar = new BarView(*this);
    // Without a target, a button's command is left to the responder chain; the sliders and the
    // segmented control name this controller instead, because their handlers are registered here.
    auto button = [&](const char* imageName, Action action, Responder* target = nullptr) {
        auto* b = new Button({}, bar);
        b->setBordered(false);
        if (imageName) b->setImage(image(imageName));
        b->setAction(std::move(action));
        b->setTarget(target);
        return b;
    };
    // The commands of the document and the window, along the responder chain.
    rewindButton = button("btnRewind", actionOf(Command::rewind));
    playPauseButton = button("btnPlay", actionOf(Command::playPause));
    fastForwardButton = button("btnFastForward", actionOf(Command::fastForward));
    loopPlaybackButton = button("btnLoopPlay", actionOf(Command::loop));
    loopToggleButton = button("btnLoopToggle", actionOf(Command::toggleLoop));
    markButton = button("btnMarker", actionOf(Command::dropMarker));
    chordMarkButton = button("btnChordMarker", actionOf(Command::dropChordMarker));
    audioFreezerButton = button("btnFreezer", actionOf(Command::toggleAudioFreezer));
    // As a toggle the button shows its alternate image while on; refreshAudioFreezerEnabled sets
    // that state from the playback object.
    audioFreezerButton->setButtonType(Button::Type::Toggle);
    audioFreezerButton->setAlternateImage(image("btnFreezerOn"));
    shareButton = button("btnShare", actionOf(Command::presentSharingServices));

    playbackStateSegmentedControl = new SegmentedControl({}, bar);
    playbackStateSegmentedControl->setSegmentCount(3);
    // The three segments are independent switches, so selecting one must not clear the others.
    playbackStateSegmentedControl->setTrackingMode(SegmentedControl::TrackingMode::SelectAny);
    const char* segmentImages[] = {"segTranscriptionCursor", "segMetronome", "segSongSettings"};
    for (int i = 0; i < 3; ++i) playbackStateSegmentedControl->setImage(image(segmentImages[i]), i);
    playbackStateSegmentedControl->setTarget(this);
    playbackStateSegmentedControl->setAction("playbackStateSegmentClicked:");

    auto slider = [&](Action action, std::initializer_list<int> indicators) {
        auto* s = new TexturedSlider({}, bar);
        // End images by indicator. Each slider is given two indicators because it serves two
        // quantities, and the refresh methods choose which pair shows. An indicator missing from
        // this table makes at() throw, so a new one needs an entry here first.
        static const std::map<int, std::pair<const char*, const char*>> ends = {
            {kIndicatorMusicVolume, {"TBVolumeIconMin", "TBVolumeIconMax"}},
            {kIndicatorZoom, {"TBWaveMin", "TBWaveMax"}},
            {kIndicatorIntensity, {"TBDecreaseIntensity", "TBIncreaseIntensity"}},
            {kIndicatorNoteVolume, {"TBTexturedSliderNotesQuiet", "TBTexturedSliderNotesLoud"}},
        };
        for (int indicator : indicators) {
            const auto& [min, max] = ends.at(indicator);
            s->setEndImagesForIndicator(indicator, image(min), image(max));
        }
        // Sends the action throughout a drag, so volume and zoom follow the knob and do not wait
        // for its release.
        s->setContinuous(true);
        s->setTarget(this);
        s->setAction(std::move(action));
        return s;
    };
    volumeSlider = slider("volumeSliderChanged:", {kIndicatorMusicVolume, kIndicatorNoteVolume});
    zoomSlider = slider("zoomSliderChanged:", {kIndicatorZoom, kIndicatorIntensity});
    // The bar got its initial size before its controls existed, so they are placed explicitly
    // here.
    bar->layoutControls();
    // The filter is a child of the bar and is deleted with it. The weak pointer covers a bar that
    // outlives the controller.
    bar->installEventFilter(new orvo::ui::BarShownWatcher(bar, [alive = std::weak_ptr<bool>(alive_), this] {
        if (alive.lock()) viewDidShowInWindow();
    }));
    setView(bar);
}

void OrvoPlaybackViewController::viewDidLoad() {
    shareButton->setSendsActionOnMouseDown(true);
    // The streams stay silent for unbound roles, so these direct calls give the controls a defined
    // state and the segments their first tool tips.
    refreshZoomContrastSliderState();
    refreshVolumeSliderState();
    refreshMetronomeEnabled();
    refreshAudioFreezerEnabled();
    refreshEffectsToggle();
    refreshTranscriptionCursorEnabled(); // its tool tip from the start
    chordMarkButton->setToolTip(QString::fromStdString(localized("Detect and Add Chord")));
    markButton->setToolTip(QString::fromStdString(localized("Place Marker")));
    // Comes last because subscribing can deliver current values at once, and the handlers use the
    // controls.
    establishStreamBindings();
}

bool OrvoPlaybackViewController::displayAlternateControls() const {
    auto status = playbackControlStatus_.value().lock();
    // Without a status object the sliders act on their primary quantities, zoom and playback
    // volume.
    return status && status->displayAlternateControls();
}

void OrvoPlaybackViewController::zoomSliderChanged(Slider& slider) {
    auto viewport = viewportControl_.value().lock();
    if (!viewport) return;
    // The same knob sets intensity or zoom level, depending on the mode at the moment of the
    // event. refreshZoomContrastSliderState makes the same choice when reading back, so the two
    // must be changed together.
    if (displayAlternateControls())
        viewport->setIntensity(slider.doubleValue());
    else
        viewport->setZoomLevel(slider.doubleValue());
}

void OrvoPlaybackViewController::volumeSliderChanged(Slider& slider) {
    auto playback = playbackControl_.value().lock();
    if (!playback) return;
    // Mirrors the choice in refreshVolumeSliderState: note entry volume in alternate mode,
    // playback volume otherwise.
    if (displayAlternateControls())
        playback->setNoteEntryPlaybackVolume(slider.doubleValue());
    else
        playback->setPlaybackVolume(slider.doubleValue());
}

void OrvoPlaybackViewController::playbackStateSegmentClicked(SegmentedControl& control) {
    // In this tracking mode several segments can be on, so the index stands for the one just
    // clicked. The command toggles the state; the segment's appearance is then set by the refresh
    // methods.
    const int segment = control.selectedSegment();
    const Action action = segment == 0   ? actionOf(Command::toggleTranscriptionCursor)
                          : segment == 1 ? actionOf(Command::toggleMetronome)
                                         : actionOf(Command::toggleEffects);
    Application::sendAction(action, nullptr, &control, &control);
}

// This and the producers below wrap one key of one role each. The key must hold the stated type,
// since roleKey drops other values without notice.
reactive::SignalProducer<bool> OrvoPlaybackViewController::metronomeEnabledSignal() const {
    return roleKey<bool>(playbackControl_, PlaybackControl::kMetronomeEnabledKey);
}
reactive::SignalProducer<double> OrvoPlaybackViewController::playbackVolumeSignal() const {
    return roleKey<double>(playbackControl_, PlaybackControl::kPlaybackVolumeKey);
}
reactive::SignalProducer<bool> OrvoPlaybackViewController::isPlayingSignal() const {
    return roleKey<bool>(playbackControl_, PlaybackControl::kPlayingKey);
}
reactive::SignalProducer<bool> OrvoPlaybackViewController::audioFreezerSignal() const {
    return roleKey<bool>(playbackControl_, PlaybackControl::kAudioFreezerEnabledKey);
}
reactive::SignalProducer<bool> OrvoPlaybackViewController::displayAlternateControlsSignal() const {
    return roleKey<bool>(playbackControlStatus_, OrvoControlStatus::kDisplayAlternateControlsKey);
}
reactive::SignalProducer<double> OrvoPlaybackViewController::zoomLevelSignal() const {
    return roleKey<double>(viewportControl_, OrvoViewportControl::kZoomLevelKey);
}
reactive::SignalProducer<double> OrvoPlaybackViewController::intensitySignal() const {
    return roleKey<double>(viewportControl_, OrvoViewportControl::kIntensityKey);
}
reactive::SignalProducer<bool> OrvoPlaybackViewController::effectsVisibleSignal() const {
    return roleKey<bool>(viewportControl_, OrvoViewportControl::kEffectsVisibleKey);
}
// The key is spelled out here, so renaming it in the region object silently stops the loop image
// from appearing.
reactive::SignalProducer<bool> OrvoPlaybackViewController::hasActiveRegionSignal() const {
    return roleKey<bool>(regionInfoManager_, "hasActiveRegion");
}
reactive::SignalProducer<bool> OrvoPlaybackViewController::transcriptionCursorEnabledSignal() const {
    return roleKey<bool>(transcriptionCursorInfo_, TranscriptionCursorInfo::kTranscriptionCursorEnabledKey);
}

void OrvoPlaybackViewController::establishStreamBindings() {
    // The subscriptions end with the controller (disposed in the destructor).
    auto keep = [this](reactive::DisposablePtr d) { subscriptions_.push_back(std::move(d)); };
    // The metronome going on can be what makes a zero note volume matter, so the check follows the
    // refresh.
    keep(metronomeEnabledSignal().startWithValues([this](bool) {
        refreshMetronomeEnabled();
        performMetronomeMuteCheck();
    }));
    // The count-in clicks at the note level too: choosing one gets the same check.
    keep(roleKey<int64_t>(playbackControl_, "countInMode").startWithValues([this](int64_t) {
        performMetronomeMuteCheck();
    }));
    keep(playbackVolumeSignal().startWithValues([this](double) { refreshVolumeSliderState(); }));
    // combineLatest sends nothing until both streams have a value. Until a playback object and a
    // region object are both bound, the button keeps the image from loadView.
    keep(isPlayingSignal().combineLatest(hasActiveRegionSignal()).startWithValues(
        [this](const std::pair<bool, bool>& state) { setPlayImage(state.first, state.second); }));
    // The mode changes what both sliders mean, so each needs a new indicator and a new value.
    keep(displayAlternateControlsSignal().startWithValues([this](bool) {
        refreshVolumeSliderState();
        refreshZoomContrastSliderState();
    }));
    keep(intensitySignal().startWithValues([this](double) { refreshZoomContrastSliderState(); }));
    keep(zoomLevelSignal().startWithValues([this](double) { refreshZoomContrastSliderState(); }));
    keep(audioFreezerSignal().startWithValues([this](bool) { refreshAudioFreezerEnabled(); }));
    // The prompt comes from the viewport role, while refreshEffectsToggle reads the state from the
    // document window role.
    keep(effectsVisibleSignal().startWithValues([this](bool) { refreshEffectsToggle(); }));
    keep(transcriptionCursorEnabledSignal().startWithValues([this](bool) { refreshTranscriptionCursorEnabled(); }));
    // A role bound to an object that has gone away reads as off: refresh
    // what follows it when a role is replaced, whatever the new object says.
    keep(playbackControl_.producer().startWithValues([this](const auto&) {
        refreshMetronomeEnabled();
        refreshVolumeSliderState();
        refreshAudioFreezerEnabled();
    }));
}

void OrvoPlaybackViewController::setPlayImage(bool playing, bool hasActiveRegion) {
    // Counts calls, including those that end up changing nothing, here and in the refresh methods
    // below.
    ++refreshCount_;
    // Playing takes precedence: playing with an active region shows btnPause, and the region
    // matters only while stopped.
    const char* name = playing ? "btnPause" : hasActiveRegion ? "btnPlayLoop" : "btnPlay";
    // Position and state updates can repeat the same pair, so an unchanged name skips looking up
    // and setting the image.
    if (playImageName_ == name) return;
    playImageName_ = name;
    playPauseButton->setImage(image(name));
}

void OrvoPlaybackViewController::refreshEnabledState(bool state, int segment, SegmentedControl& control,
                                                     const std::string& enableTooltip,
                                                     const std::string& disableTooltip) {
    control.setSelected(state, segment);
    // The tool tip names what a click will do, so a segment that is on gets the text for turning
    // it off.
    control.setToolTip(state ? disableTooltip : enableTooltip, segment);
}

void OrvoPlaybackViewController::refreshTranscriptionCursorEnabled() {
    ++refreshCount_;
    // Lets the method be called before the view is loaded; viewDidLoad repeats the refresh once
    // the control exists.
    if (!playbackStateSegmentedControl) return;
    auto info = transcriptionCursorInfo_.value().lock();
    // An unbound or expired role reads as off. The segment number has to match the image order in
    // loadView and the mapping in playbackStateSegmentClicked.
    refreshEnabledState(info && info->isTranscriptionCursorEnabled(), 0, *playbackStateSegmentedControl,
                        localized("Enable Transcription Playhead"), localized("Disable Transcription Playhead"));
}

void OrvoPlaybackViewController::refreshMetronomeEnabled() {
    ++refreshCount_;
    if (!playbackStateSegmentedControl) return;
    auto playback = playbackControl_.value().lock();
    refreshEnabledState(playback && playback->isMetronomeEnabled(), 1, *playbackStateSegmentedControl,
                        localized("Enable Metronome"), localized("Disable Metronome"));
}

void OrvoPlaybackViewController::refreshEffectsToggle() {
    ++refreshCount_;
    if (!playbackStateSegmentedControl) return;
    auto document = documentWindowControl_.value().lock();
    refreshEnabledState(document && document->effectsVisible(), 2, *playbackStateSegmentedControl,
                        localized("Show Song Settings"), localized("Hide Song Settings"));
}

void OrvoPlaybackViewController::refreshAudioFreezerEnabled() {
    ++refreshCount_;
    if (!audioFreezerButton) return;
    auto playback = playbackControl_.value().lock();
    // The state is set from the playback object whatever the click left behind, so the button
    // cannot stay on once that object is gone.
    audioFreezerButton->setState(playback && playback->isAudioFreezerEnabled() ? ControlStateValue::On
                                                                                : ControlStateValue::Off);
}

void OrvoPlaybackViewController::refreshZoomContrastSliderState() {
    ++refreshCount_;
    if (!zoomSlider) return;
    auto viewport = viewportControl_.value().lock();
    const bool alternate = displayAlternateControls();
    // The indicator follows the mode even with no viewport bound; the knob then keeps its
    // position, as there is no value to read.
    zoomSlider->setIndicator(alternate ? kIndicatorIntensity : kIndicatorZoom);
    if (viewport) zoomSlider->setDoubleValue(alternate ? viewport->intensity() : viewport->zoomLevel());
}

void OrvoPlaybackViewController::refreshVolumeSliderState() {
    ++refreshCount_;
    if (!volumeSlider) return;
    auto playback = playbackControl_.value().lock();
    const bool alternate = displayAlternateControls();
    // As with the zoom slider, the icons are switched first and the knob moves only if a playback
    // object can supply the value.
    volumeSlider->setIndicator(alternate ? kIndicatorNoteVolume : kIndicatorMusicVolume);
    if (playback)
        volumeSlider->setDoubleValue(alternate ? playback->noteEntryPlaybackVolume() : playback->playbackVolume());
}

// Warns when something would click at the note entry volume while that volume is 0. It can be
// called repeatedly: the conditions are tested anew on each call, and a call that finds nothing
// wrong has no effect.
void OrvoPlaybackViewController::performMetronomeMuteCheck() {
    auto playback = playbackControl_.value().lock();
    if (!playback || playback->noteEntryPlaybackVolume() > 0) return;
    // The count-in belongs to a second interface that the playback object may or may not
    // implement; without it the metronome switch alone decides.
    auto* countIn = dynamic_cast<MetronomeInfoManager*>(playback.get());
    // Goes on if either source would click: with the metronome off but a count-in mode of 1, the
    // check still applies.
    if (!playback->isMetronomeEnabled() && !(countIn && countIn->countInMode() != 0)) return;
    auto defaults = UserDefaults::standardUserDefaults();
    // Once the warning is suppressed, the last answer is applied silently: the volume is raised if
    // that answer was to increase it and left at 0 otherwise.
    if (defaults->boolForKey(kSilentMetronomeWarningSuppressionKey)) {
        if (defaults->boolForKey(kSilentMetronomeForcesVolumeKey)) playback->setNoteEntryPlaybackVolume(1.0);
        return;
    }
    if (sheetOpen_) return; // one warning at a time
    // A sheet needs the document window: wait until the bar is shown in it.
    View* bar = isViewLoaded() ? view() : nullptr;
    // QWidget::window() returns the widget itself when it has no enclosing window, so the
    // comparison detects a bar not yet placed in one.
    if (!bar || bar->window() == bar || !bar->window()->isVisible()) {
        // viewDidShowInWindow picks this up and runs the whole check again, so a volume raised in
        // the meantime cancels the warning.
        muteCheckPending_ = true;
        return;
    }
    muteCheckPending_ = false;
    Alert alert;
    alert.style = Alert::Style::Warning;
    alert.messageText = localized("Silent Metronome");
    alert.informativeText = localized("Your current note entry volume setting will not allow you to hear the metronome.");
    alert.buttons = {localized("Increase Volume"), localized("Leave Silent")};
    alert.showsSuppressionButton = true;
    // Set before the sheet begins, so that the answer's handler is certain to clear it afterwards.
    sheetOpen_ = true;
    std::weak_ptr<bool> alive = alive_;
    AlertPresenter::shared().beginSheet(bar->window(), alert, [this, alive, defaults](long response, bool suppressed) {
        // The sheet can outlast the controller; in that case the answer is dropped and no default
        // is written.
        if (!alive.lock()) return;
        sheetOpen_ = false;
        if (response == kAlertFirstButtonReturn) {
            defaults->setBool(true, kSilentMetronomeForcesVolumeKey);
            // The role is read again because another playback object may have been bound while the
            // sheet was open.
            if (auto playback = playbackControl_.value().lock()) playback->setNoteEntryPlaybackVolume(1.0);
        } else {
            defaults->setBool(false, kSilentMetronomeForcesVolumeKey);
        }
        // Stored for either answer. Leaving it silent with the box ticked saves false for forcing
        // the volume and true for suppression, so later checks return without touching the volume.
        defaults->setBool(suppressed, kSilentMetronomeWarningSuppressionKey);
    });
}

void OrvoPlaybackViewController::viewDidShowInWindow() {
    // The flag keeps ordinary showings of the bar from starting a check; only one that was put off
    // for want of a visible window is resumed.
    if (muteCheckPending_) performMetronomeMuteCheck();
}

} // namespace orvo::ui
