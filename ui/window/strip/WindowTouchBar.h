// The document window's strip: play/pause, transcription-playhead,
// metronome and settings toggles and the waveform scrubber.
//
// WindowTouchBar is the strip's maker and item delegate for one window
// controller: the controller (a TouchBarProvider) answers makeTouchBar()
// with `touchBar_.makeTouchBar()` and hands region choices of the region
// scrubber to regionScrubberBarItemDidSelectRegion. Each toggle follows the
// state it toggles wherever it was changed (menu, keyboard, transport bar),
// through key paths on the document that follow a replaced role object;
// each binding ends with its button (or scrubber). The scrubber's seek and
// scrub reports become seeks of the playback control, a refresh of the
// song view and the controller's scrubbing steps.
//
// Ownership: the window controller owns its WindowTouchBar and outlives the
// bars and items it makes (they hold it as their delegate). The document is
// held weakly by the bindings. Main thread only.
#pragma once

#include "analysis/Waveform.h"
#include "model/OrvoNoteEntryStorage.h"
#include "platform/foundation/Observable.h"
#include "platform/ui/touchbar/TouchBar.h"
#include "platform/ui/touchbar/TouchBarCustomization.h"
#include "playback/PlaybackControllerRoles.h"
#include "playback/PlaybackRoles.h"
#include "ui/roles/WindowTouchBarDocument.h"
#include "ui/songview/PlayheadScrubbingDelegate.h"
#include "ui/window/strip/WaveformScrubberViewController.h"

#include <memory>
#include <string>
#include <vector>

namespace orvo {
class UserDefaults;
}

namespace orvo::ui {
class Responder;
}

namespace orvo::window {

inline constexpr const char* kWindowTouchBarIdentifier = "com.Velkmoor.Orvo.windowTouchBar";
inline constexpr const char* kTouchBarItemPlayIdentifier = "com.Velkmoor.Orvo.TouchBarItem.play";
inline constexpr const char* kTouchBarItemSettingsIdentifier = "com.Velkmoor.Orvo.TouchBarItem.settings";
inline constexpr const char* kTouchBarItemTranscriptionPlayheadIdentifier =
    "com.Velkmoor.Orvo.TouchBarItem.transcriptionPlayhead";
inline constexpr const char* kTouchBarItemMetronomeIdentifier = "com.Velkmoor.Orvo.TouchBarItem.metronome";
inline constexpr const char* kTouchBarItemWaveformIdentifier = "com.Velkmoor.Orvo.TouchBarItem.waveform";

// Play, transcription playhead, waveform, then the items of deeper responders.
const std::vector<std::string>& windowTouchBarDefaultItemIdentifiers();
// Play, transcription playhead, metronome, waveform, settings.
const std::vector<std::string>& windowTouchBarAllowedItemIdentifiers();

// What the strip needs of the document window controller; the controller
// implements it (its scrubbing steps are the song view's
// PlayheadScrubbingDelegate).
class OrvoWindowTouchBarController : public songview::PlayheadScrubbingDelegate {
public:
    ~OrvoWindowTouchBarController() override = default;
    // The window's song document; null when it has none (or after close).
    virtual std::shared_ptr<OrvoWindowTouchBarDocument> touchBarDocument() const = 0;
    // The document as the target of "playPause:"; null without one.
    virtual ui::Responder* touchBarDocumentResponder() const = 0;
    // The controller, target of "toggleTranscriptionCursor:" and "toggleEffects:".
    virtual ui::Responder* touchBarControllerResponder() = 0;
    // Scrolls the song view so that `frame` is in the middle; nothing when
    // the window shows no song view.
    virtual void reflectCurrentFrame(int64_t frame) = 0;
};

class WindowTouchBar final : public ui::TouchBarDelegate, public WaveformScrubberViewControllerDelegate {
public:
    static constexpr const char* kPlayTemplateImage = "TouchBarPlayTemplate";
    static constexpr const char* kPauseTemplateImage = "TouchBarPauseTemplate";
    static constexpr const char* kPlayLoopImage = "tcb_play_loop";
    static constexpr const char* kMetronomeImage = "tcb_metronome";
    static constexpr const char* kTranscriptionImage = "tcb_transcription";
    static constexpr const char* kSettingsImage = "tcb_settings";

    explicit WindowTouchBar(OrvoWindowTouchBarController& controller);

    // The bar: this as delegate, the customization identifier and the two
    // item lists.
    std::shared_ptr<ui::TouchBar> makeTouchBar();
    std::shared_ptr<ui::TouchBarItem> makeItemForIdentifier(ui::TouchBar& bar, const std::string& identifier) override;

    // The "Customize Touch Bar…" command (action
    // "toggleTouchBarCustomizationPalette:"): opens the kit's dialog over
    // `bar`; the choice is saved in the standard user defaults and `strip`
    // (may be null) rebuilt. The dialog deletes itself when closed.
    static ui::TouchBarCustomizationDialog* openCustomization(std::shared_ptr<ui::TouchBar> bar,
                                                              ui::TouchBarStrip* strip, QWidget* parent);
    // Keeps `strip` showing the saved choice of `bar`'s items: whenever the
    // choice changes in `defaults` (null: the standard defaults), whichever
    // window saved it, `bar` takes it (the default set when the key was
    // removed) and `strip` is rebuilt. The observer is removed when the
    // strip is destroyed; it holds the strip and the bar weakly. Main thread
    // only, like every writer of the key.
    static void followSavedCustomization(ui::TouchBarStrip& strip, const std::shared_ptr<ui::TouchBar>& bar,
                                         std::shared_ptr<UserDefaults> defaults = nullptr);

    // The region picked in the region scrubber becomes the active region.
    void regionScrubberBarItemDidSelectRegion(const OrvoRegionEntryPtr& region);

    // Seeks to `fraction` of the song, then shows that frame in the song view.
    void seekToPosition(double fraction);

    void didSeekToPosition(double position, WaveformScrubberViewController& scrubber) override;
    void didSeekToStartIn(WaveformScrubberViewController& scrubber) override;
    void didSeekToEndIn(WaveformScrubberViewController& scrubber) override;
    void didScrubToPosition(double position, WaveformScrubberViewController& scrubber) override;
    void didBeginScrubbingIn(WaveformScrubberViewController& scrubber) override;
    void didEndScrubbingIn(WaveformScrubberViewController& scrubber) override;

private:
    OrvoWindowTouchBarController& controller_;
};

} // namespace orvo::window
