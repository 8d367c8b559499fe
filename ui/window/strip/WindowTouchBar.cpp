/*
 * Builds the strip's bar and its items on request, and carries the scrubber's reports back to
 * playback. Each item gets a fresh view; with a document present, values observed by key path
 * drive its image, state or times until that view is destroyed. In the other direction, clicks and
 * scrubs arrive as fractions, become frames in seekToPosition and go to the document's playback
 * control and then to the controller. The document is fetched from the controller for each
 * request, and the bindings refer to it weakly, so they do not keep it alive.
 */
#include "ui/window/strip/WindowTouchBar.h"
#include "commands/CommandTable.h"

#include "platform/foundation/Localization.h"
#include "platform/foundation/Precondition.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/reactive/KeyPathValues.h"
#include "platform/ui/controls/Controls.h"
#include "platform/ui/drawing/Images.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace orvo::window {

namespace {

constexpr int kButtonWidth = 44;
constexpr int kButtonHeight = 26;

// The device pixel ratio makes the bitmap draw at its size in points: 36 pixels at scale 2 cover
// 18.
QImage bundleImage(const char* name) {
    const auto image = ui::ImageCatalog::named(name);
    ORVO_PRECONDITION(!image.isNull()); // a missing image is a programming error
    QImage bitmap = image.bitmap;
    bitmap.setDevicePixelRatio(image.scale);
    return bitmap;
}

// The glyph in the palette's highlight colour: how a toggle shows "on".
QImage tinted(const QImage& glyph) {
    // A format with an alpha channel is needed, because SourceIn keeps the glyph's alpha and
    // replaces its colour. The conversion makes a separate image, so the caller's glyph stays as
    // it is. The palette is read now; a later palette change does not recolour the result.
    QImage out = glyph.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&out);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // The painter works in points on an image with a device pixel ratio, so the rectangle uses the
    // device-independent size.
    painter.fillRect(QRectF(QPointF(0, 0), out.deviceIndependentSize()), QGuiApplication::palette().color(QPalette::Highlight));
    return out;
}

// A lifetime that ends when `widget` is destroyed.
reactive::Lifetime lifetimeOf(QObject* widget) {
    // Qt deletes child objects with their parent, so the holder and its token go when the widget
    // does. Each call adds another holder, which is why code with several bindings on one widget
    // can share one lifetime.
    struct Holder : QObject {
        using QObject::QObject;
        reactive::Lifetime::Token token;
    };
    return (new Holder(widget))->token.lifetime();
}

// The values of a key path on the document, without the empty ones (a
// missing role object keeps the control as it is).
template <class V>
reactive::SignalProducer<V> documentValues(const std::shared_ptr<OrvoWindowTouchBarDocument>& document,
                                           std::string keyPath) {
    // The filter must come before the map, which dereferences the optional without a check.
    return reactive::keyPathProducer<V>(std::weak_ptr<Observable>(document), std::move(keyPath))
        .filter([](const std::optional<V>& v) { return v.has_value(); })
        .map([](const std::optional<V>& v) { return *v; });
}

std::string keyPath(const char* role, const char* key) { return std::string(role) + "." + key; }

// Runs its registrations once per process, however many strips are made. The constructor calls it
// so that the types are registered before an item binds a key path through them.
void registerRoleTypes() {
    static const bool once = [] {
        registerKeyPathObjectType<OrvoWindowTouchBarDocument>();
        registerKeyPathObjectType<PlaybackInfoManager>();
        registerKeyPathObjectType<RegionInfoManager>();
        registerKeyPathObjectType<TranscriptionCursorControl>();
        return true;
    }();
    (void)once;
}

// Makes a button of the strip's fixed size, without a parent. The target may be null. A toggle
// also gets the tinted glyph as its alternate image, while a plain button keeps a single image
// that the caller may swap.
ui::Button* makeButton(const char* imageName, const std::string& action, ui::Responder* target, bool toggle) {
    // The strip's layout places the button; its frame gives it its size.
    auto* button = new ui::Button(ui::Rect{{0, 0}, {kButtonWidth, kButtonHeight}});
    button->setFixedSize(kButtonWidth, kButtonHeight);
    const QImage image = bundleImage(imageName);
    button->setImage(image);
    if (toggle) {
        button->setButtonType(ui::Button::Type::Toggle);
        button->setAlternateImage(tinted(image));
    }
    button->setAction(action);
    button->setTarget(target);
    return button;
}

// The button's state follows a boolean of the document for as long as the button lives.
void bindState(ui::Button* button, const std::shared_ptr<OrvoWindowTouchBarDocument>& document, std::string path) {
    // The bare button pointer in the callback is sound because the binding ends with the button's
    // own lifetime. Capturing the document here instead would tie it to the button.
    lifetimeOf(button) += documentValues<bool>(document, std::move(path)).startWithValues([button](bool on) {
        button->setState(on ? ui::ControlStateValue::On : ui::ControlStateValue::Off);
    });
}

std::shared_ptr<ui::TouchBarItem> makeItem(const std::string& identifier, const char* label, QWidget* view) {
    return std::make_shared<ui::CustomTouchBarItem>(identifier, view, localized(label));
}

} // namespace

// The set shown before the user customizes the bar. It leaves out the metronome and settings,
// which can be added, and ends with the proxy for other items.
const std::vector<std::string>& windowTouchBarDefaultItemIdentifiers() {
    static const std::vector<std::string> ids{kTouchBarItemPlayIdentifier, kTouchBarItemTranscriptionPlayheadIdentifier,
                                              kTouchBarItemWaveformIdentifier, ui::kTouchBarOtherItemsProxyIdentifier};
    return ids;
}

// The items offered for customization. An identifier added here also needs a branch in
// makeItemForIdentifier, which otherwise returns null for it.
const std::vector<std::string>& windowTouchBarAllowedItemIdentifiers() {
    static const std::vector<std::string> ids{kTouchBarItemPlayIdentifier, kTouchBarItemTranscriptionPlayheadIdentifier,
                                              kTouchBarItemMetronomeIdentifier, kTouchBarItemWaveformIdentifier,
                                              kTouchBarItemSettingsIdentifier};
    return ids;
}

// Keeps a reference to the controller, which therefore has to outlive this object.
WindowTouchBar::WindowTouchBar(OrvoWindowTouchBarController& controller) : controller_(controller) {
    registerRoleTypes();
}

// Returns a new bar at each call, with this object as its delegate, so this object has to live as
// long as the bar may ask for items. The items themselves are made later, in
// makeItemForIdentifier.
std::shared_ptr<ui::TouchBar> WindowTouchBar::makeTouchBar() {
    auto bar = std::make_shared<ui::TouchBar>();
    bar->setDelegate(this);
    bar->setCustomizationIdentifier(kWindowTouchBarIdentifier);
    bar->setDefaultItemIdentifiers(windowTouchBarDefaultItemIdentifiers());
    bar->setCustomizationAllowedItemIdentifiers(windowTouchBarAllowedItemIdentifiers());
    return bar;
}

std::shared_ptr<ui::TouchBarItem> WindowTouchBar::makeItemForIdentifier(ui::TouchBar&, const std::string& identifier) {
    // Without a document the items come without their bindings: a play
    // button without target, toggles that show off, an empty scrubber.
    const std::shared_ptr<OrvoWindowTouchBarDocument> document = controller_.touchBarDocument();
    using Doc = OrvoWindowTouchBarDocument;
    if (identifier == kTouchBarItemPlayIdentifier) {
        auto* button = makeButton(kPlayTemplateImage, actionOf(Command::playPause), document ? controller_.touchBarDocumentResponder() : nullptr,
                                  false);
        if (document) {
            // Loaded once and captured by value, so a change of state swaps images without another
            // catalogue lookup.
            const QImage play = bundleImage(kPlayTemplateImage), pause = bundleImage(kPauseTemplateImage),
                         loop = bundleImage(kPlayLoopImage);
            // Nothing is set until both values have arrived; the button shows the play glyph until
            // then. Playing wins over an active region: (true, true) gives pause, (false, true)
            // gives loop and (false, false) gives play.
            lifetimeOf(button) += documentValues<bool>(document, keyPath(Doc::kPlaybackInfoManagerKey, PlaybackInfoManager::kPlayingKey))
                                      .combineLatest(documentValues<bool>(document, keyPath(Doc::kRegionInfoManagerKey, "hasActiveRegion")))
                                      .startWithValues([button, play, pause, loop](const std::pair<bool, bool>& state) {
                                          button->setImage(state.first ? pause : state.second ? loop : play);
                                      });
        }
        return makeItem(identifier, "Play", button);
    }
    if (identifier == kTouchBarItemMetronomeIdentifier) {
        auto* button = makeButton(kMetronomeImage, actionOf(Command::toggleMetronome), nullptr, true);
        if (document) bindState(button, document, keyPath(Doc::kPlaybackInfoManagerKey, PlaybackInfoManager::kMetronomeEnabledKey));
        return makeItem(identifier, "Toggle Metronome", button);
    }
    if (identifier == kTouchBarItemWaveformIdentifier) {
        // Both arguments may be null. The scrubber holds the storage weakly, so the strip does not
        // keep the document's sections alive.
        auto* scrubber = new WaveformScrubberViewController(document ? document->waveform() : nullptr,
                                                            document ? document->noteEntryStorage() : nullptr);
        // Set even without a document, since the delegate methods look the document up at each
        // report and do nothing while there is none.
        scrubber->setDelegate(this);
        if (document) {
            // The waveform arrives, and fills, while the analysis runs.
            scrubber->followWaveform([weak = std::weak_ptr<OrvoWindowTouchBarDocument>(document)] {
                auto d = weak.lock();
                return d ? d->waveform() : nullptr;
            });
            const reactive::Lifetime lifetime = lifetimeOf(scrubber);
            const std::string info = Doc::kPlaybackInfoManagerKey;
            lifetime += documentValues<double>(document, keyPath(info.c_str(), PlaybackInfoManager::kCurrentTimeKey))
                            .combineLatest(documentValues<double>(document, keyPath(info.c_str(), PlaybackInfoManager::kTotalTimeKey)))
                            .startWithValues([scrubber](const std::pair<double, double>& times) {
                                // Converting NaN or an infinity to an integer is undefined, so
                                // such a pair leaves the labels as they are.
                                if (!std::isfinite(times.first) || !std::isfinite(times.second)) return;
                                // The values are in thousandths of a second. Each is floored
                                // before subtracting, so the two labels add up to the whole total:
                                // 61900 of 180500 gives 61 and 180, shown as "1:01" and "-1:59".
                                // Subtracting first would give 118 and lose a second. An elapsed
                                // time past the total makes the remainder negative, which the
                                // label shows as "-0:00".
                                const auto elapsed = static_cast<int64_t>(std::floor(std::max(0.0, times.first) / 1000));
                                const auto total = static_cast<int64_t>(std::floor(std::max(0.0, times.second) / 1000));
                                scrubber->setElapsedTime(elapsed);
                                scrubber->setRemainingTime(total - elapsed);
                            });
            // Needs no check here, because setPosition clamps the value and turns a non-finite one
            // into 0.
            lifetime += documentValues<double>(document, keyPath(info.c_str(), PlaybackInfoManager::kPositionKey))
                            .startWithValues([scrubber](double position) { scrubber->setPosition(position); });
        }
        return makeItem(identifier, "Waveform Scrubber", scrubber);
    }
    if (identifier == kTouchBarItemTranscriptionPlayheadIdentifier) {
        auto* button = makeButton(kTranscriptionImage, actionOf(Command::toggleTranscriptionCursor), controller_.touchBarControllerResponder(), true);
        if (document)
            bindState(button, document,
                      keyPath(Doc::kTranscriptionCursorControlKey, TranscriptionCursorInfo::kTranscriptionCursorEnabledKey));
        return makeItem(identifier, "Toggle Transcription Playhead", button);
    }
    if (identifier == kTouchBarItemSettingsIdentifier) {
        auto* button = makeButton(kSettingsImage, actionOf(Command::toggleEffects), controller_.touchBarControllerResponder(), true);
        // This key sits on the document itself, so its path has no role in front.
        if (document) bindState(button, document, Doc::kEffectsVisibleKey);
        return makeItem(identifier, "Settings", button);
    }
    // An identifier outside the branches above gets no item.
    return nullptr;
}

// Returns while the dialog is still open, as open() does not wait for an answer. The dialog
// deletes itself on closing, so the caller must not use the returned pointer after that.
ui::TouchBarCustomizationDialog* WindowTouchBar::openCustomization(std::shared_ptr<ui::TouchBar> bar,
                                                                   ui::TouchBarStrip* strip, QWidget* parent) {
    if (!bar) return nullptr;
    auto* dialog = new ui::TouchBarCustomizationDialog(std::move(bar), nullptr, strip, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    return dialog;
}

// Rebuilds the strip when the saved item set changes in the defaults. Null defaults mean the
// standard ones; a bar without a customization identifier has no key to watch, so nothing is
// installed.
void WindowTouchBar::followSavedCustomization(ui::TouchBarStrip& strip, const std::shared_ptr<ui::TouchBar>& bar,
                                              std::shared_ptr<UserDefaults> defaults) {
    if (!defaults) defaults = UserDefaults::standardUserDefaults();
    if (!bar || !defaults || bar->customizationIdentifier().empty()) return;
    // A child of the strip: the observer goes with it.
    struct Follower final : QObject {
        // Holds the defaults strongly, so they still exist when the destructor removes the
        // observer from them.
        Follower(QObject* parent, std::shared_ptr<UserDefaults> d) : QObject(parent), defaults(std::move(d)) {}
        ~Follower() override { defaults->removeObserver(token); }
        std::shared_ptr<UserDefaults> defaults;
        UserDefaults::ObserverToken token = 0;
    };
    auto* follower = new Follower(&strip, defaults);
    QPointer<ui::TouchBarStrip> guardedStrip(&strip);
    std::weak_ptr<ui::TouchBar> weakBar = bar;
    std::weak_ptr<UserDefaults> weakDefaults = defaults; // the defaults hold the observer
    follower->token = defaults->addObserver(
        ui::touchBarCustomizationDefaultsKey(bar->customizationIdentifier()),
        [guardedStrip, weakBar, weakDefaults](const std::string&) {
            const auto shown = weakBar.lock();
            const auto saved = weakDefaults.lock();
            // A change may arrive after the strip or the bar has gone; the callback keeps neither
            // alive and then does nothing.
            if (!guardedStrip || !shown || !saved) return;
            shown->setItemIdentifiers({}); // a removed key means the default set
            shown->restoreCustomization(*saved);
            // Comes last, so that the strip is built from the restored identifiers and not from
            // the emptied list.
            guardedStrip->rebuild();
        });
}

void WindowTouchBar::regionScrubberBarItemDidSelectRegion(const OrvoRegionEntryPtr& region) {
    const auto document = controller_.touchBarDocument();
    if (!document) return;
    if (auto regions = document->regionInfoManager()) regions->setActiveRegion(region);
}

// Clicks, scrubs and both time labels end up here. With 441000 frames, 0.25 seeks to frame 110250;
// a fraction of a frame is cut off, and 1 gives the total itself.
void WindowTouchBar::seekToPosition(double fraction) {
    // After the window closed the document drops its playback objects:
    // nothing to seek then.
    const auto document = controller_.touchBarDocument();
    // NaN would pass through the clamp below and make the integer conversion undefined.
    if (!document || !std::isfinite(fraction)) return;
    const auto info = document->playbackInfoManager();
    const auto control = document->playbackControl();
    if (!info || !control) return;
    const int64_t total = std::max<int64_t>(0, info->totalFrames());
    const auto frame = static_cast<int64_t>(static_cast<double>(total) * std::clamp(fraction, 0.0, 1.0));
    control->seekToFrame(frame);
    // Passes on the same frame that was sought, after the seek, so the controller and playback
    // agree on it.
    controller_.reflectCurrentFrame(frame);
}

void WindowTouchBar::didSeekToPosition(double position, WaveformScrubberViewController&) { seekToPosition(position); }
void WindowTouchBar::didSeekToStartIn(WaveformScrubberViewController&) { seekToPosition(0.0); }
void WindowTouchBar::didSeekToEndIn(WaveformScrubberViewController&) { seekToPosition(1.0); }

void WindowTouchBar::didScrubToPosition(double position, WaveformScrubberViewController&) {
    // Checked before seeking so that the controller hears of no scrub once the document is gone.
    if (!controller_.touchBarDocument()) return;
    seekToPosition(position);
    // Follows the seek, so the controller is told of the scrub after the new frame has been set.
    controller_.playheadDidScrub();
}

void WindowTouchBar::didBeginScrubbingIn(WaveformScrubberViewController&) {
    if (controller_.touchBarDocument()) controller_.playheadDidBeginScrubbing();
}

void WindowTouchBar::didEndScrubbingIn(WaveformScrubberViewController&) {
    const auto document = controller_.touchBarDocument();
    if (!document) return;
    // The end is reported with the frame the playback information holds now, not with one worked
    // out from the last touch.
    if (const auto info = document->playbackInfoManager()) controller_.playheadDidEndScrubbing(info->cursorFrame());
}

} // namespace orvo::window
