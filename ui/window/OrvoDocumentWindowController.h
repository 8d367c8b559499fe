// The document window: the song header along the top, the song view beside
// the collapsible song settings area (a split view, the area with a black
// one-point line along its bottom edge), the bottom bar as tall as the
// 100-point heads-up display at its right, with the transport bar in the
// window's 56-point content border along the bottom edge, and the
// song-view mode pop-up in the header strip. Built in code from the parts
// of the window, settings and song view layers, in a fixed order, and tied
// to the document through its role (DocumentWindowRoles.h).
//
// It shows and hides the settings area as the document's "effectsVisible"
// says (and writes the flag when the user collapses or opens the area with
// its divider), refreshes the heads-up display 15 times a second while the
// song plays and on every scrub step, turns playhead scrubbing into scrub
// playback, and keeps "displayAlternateControls" YES while Alt is held.
// It follows the document's parts (DocumentParts) as one value and hands
// each replaced part to the window's parts that show it. It is the host of
// the window's menu commands (their window, the document's parts, the
// heads-up display's readout, the song view's zoom, the learned keys) and
// the document's playback delegate.
// Closing ends every observation and timer it started, clears each display
// and delegate it set, removes the bindings of its view trees and then lets
// the document save and stop.
//
// Threads: main thread only. Ownership: made as a shared object (its parts
// hold it weakly); the document is held weakly; the controller owns its
// window and every part in it.
#pragma once

#include "ui/roles/DocumentWindowRoles.h"

#include "platform/foundation/LiveInstances.h"
#include "platform/ui/controllers/Controllers.h"
#include "platform/ui/controllers/SplitView.h"
#include "platform/ui/controllers/TitleBarAccessory.h"
#include "platform/ui/responder/Events.h"
#include "platform/ui/touchbar/TouchBar.h"
#include "ui/songview/PlayheadScrubbingDelegate.h"
#include "ui/songview/SongViewLanes.h"
#include "ui/window/commands/WindowCommandRoles.h"
#include "ui/window/strip/WindowTouchBar.h"

#include <QPointer>
#include <QTimer>

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace orvo {
class UserDefaults;
}
namespace orvo::songview {
class VELKSpectrogramViewController;
}
namespace orvo::window {
class OrvoHUDViewController;
}

namespace orvo::ui {

class MetadataViewController;
class MIRProgressController;
class OrvoModeViewController;
class OrvoPlaybackViewController;
class OrvoTabbedSettingsViewController;
class View;

class OrvoDocumentWindowController final : public WindowController,
                                          public OrvoControlStatus,
                                          public TouchBarProvider,
                                          public window::OrvoWindowTouchBarController,
                                          public WindowCommandsHost,
                                          public OrvoDocumentPlaybackDelegate {
    struct Private {};

public:
    static constexpr double kHeaderHeight = 34;
    static constexpr double kHUDWidth = 284, kHUDHeight = 100;
    // The band along the window's bottom edge that holds the transport bar.
    static constexpr double kContentBorderThickness = 56;
    // The black line along the bottom edge of the settings area.
    static constexpr double kEffectsSeparatorThickness = 1;
    static constexpr double kCascadeOffset = 20;
    static constexpr double kHUDRefreshInterval = 1.0 / 15.0;
    static constexpr const char* kUntitledFrameAutosaveName = "untitledDocumentWindowFrame";

    struct Options {
        // The lanes the song view makes (the program registers the real ones).
        songview::SongViewLaneFactory laneFactory;
        // Where the untitled window's frame is kept (null: not kept).
        UserDefaults* frameDefaults = nullptr;
        // Whether the settings area slides (tests switch it off or drive it).
        bool animateSettingsArea = true;
        // The window's size before the document has a frame of its own.
        Size defaultContentSize{1120, 720};
        // Where the next document window's top left goes, and its setter
        // (kept by the document controller; null: the current place, not kept).
        std::function<std::array<double, 2>()> nextWindowPoint;
        std::function<void(std::array<double, 2>)> setNextWindowPoint;
        // What closing the window does to the document (null: the
        // document's documentWindowWillClose).
        std::function<void()> windowWillClose;
        // The key stroke the user taught for a window command, if any.
        std::function<std::optional<WindowLearnedKey>(const Action&)> learnedKey;
    };

    static std::shared_ptr<OrvoDocumentWindowController> create(std::shared_ptr<OrvoDocumentWindowDocument> document,
                                                                Options options);
    OrvoDocumentWindowController(Private, std::shared_ptr<OrvoDocumentWindowDocument> document, Options options);
    ~OrvoDocumentWindowController() override;

    std::shared_ptr<OrvoDocumentWindowDocument> windowDocument() const { return document_.lock(); }

    // ---- The document's playback reports ----
    void documentWillBeginPlayingAudio() {}
    void documentDidBeginPlayingAudio();
    void documentDidStopPlayingAudio();
    void documentWillBeginPlayingAudio(OrvoDocument&) override {}
    void documentDidBeginPlayingAudio(OrvoDocument&) override { documentDidBeginPlayingAudio(); }
    void documentDidStopPlayingAudio(OrvoDocument&) override { documentDidStopPlayingAudio(); }

    // ---- Host of the window's commands (WindowCommandsHost) ----
    QWidget* documentWindow() const override;
    WindowCommandsDocument* commandsDocument() const override;
    DocumentParts documentParts() const override;
    std::vector<std::shared_ptr<DocumentSharingService>> sharingServices() const override;
    long displayType() const override;
    void setDisplayType(long type) override;
    double zoomLevelToFitRange(OrvoEntryRange range) override;
    int64_t startFrameForRange(OrvoEntryRange range) override;
    void setVisibleStartFrame(int64_t frame) override;
    std::optional<WindowLearnedKey> keyboardMessageForAction(const Action& action) const override;
    const MenuItem* shareMenuItem() const override { return nullptr; }

    // ---- Settings area ----
    void refreshEffectsVisibleAnimated(bool animated);
    // The split view's resize report: the flag follows the area.
    void splitViewDidResizeSubviews();

    // ---- Heads-up display ----
    void updateHUD();
    bool isHUDTimerActive() const;

    // ---- OrvoControlStatus ----
    bool displayAlternateControls() const override { return displayAlternateControls_; }
    AnyValue valueForKey(const std::string& key) const override;

    // ---- PlayheadScrubbingDelegate ----
    bool playheadCanScrubToFrame(int64_t) override { return true; }
    void playheadDidBeginScrubbing() override;
    void playheadDidScrub() override;
    void playheadDidEndScrubbing(int64_t frame) override;

    // ---- The bottom strip (OrvoWindowTouchBarController) ----
    std::shared_ptr<window::OrvoWindowTouchBarDocument> touchBarDocument() const override;
    Responder* touchBarDocumentResponder() const override { return document(); }
    Responder* touchBarControllerResponder() override { return this; }
    void reflectCurrentFrame(int64_t frame) override;
    TouchBarStrip* touchBarStrip() const { return strip_.data(); }
    window::WindowTouchBar& windowTouchBar() { return touchBar_; }

    // ---- Events ----
    bool keyDown(const KeyEvent& event) override;
    bool flagsChanged(const KeyEvent& event) override;
    bool magnify(const MagnifyEvent& event) override;

    // Where a document window with no frame of its own goes: its top left
    // at `point` (the current place when the point is zero); returns the
    // point for the next window (20 points right and down).
    std::array<double, 2> cascadeTopLeftFromPoint(std::array<double, 2> point);

    // ---- Parts (after window()) ----
    View* populatedDocumentParentView() const { return populated_.data(); }
    View* metadataContainerView() const { return headerContainer_.data(); }
    View* spectrogramContainerView() const { return songContainer_.data(); }
    View* effectsParentView() const { return effectsParent_.data(); }
    SplitView* effectsSplitView() const { return split_.data(); }
    View* playbackControlsContainerView() const { return transportContainer_.data(); }
    View* HUDContainerView() const { return hudContainer_.data(); }
    // The window's content border (bottom edge) and the settings area's separator.
    View* contentBorderView() const { return contentBorder_.data(); }
    View* effectsSeparatorView() const { return effectsSeparator_.data(); }
    TitleBarAccessoryHost* titleBarAccessoryHost() const { return accessoryHost_.data(); }
    const std::shared_ptr<OrvoPlaybackViewController>& playbackControlsViewController() const { return transport_; }
    const std::shared_ptr<OrvoTabbedSettingsViewController>& tabbedSettingsViewController() const { return settings_; }
    const std::shared_ptr<songview::VELKSpectrogramViewController>& spectrogramViewController() const { return songView_; }
    const std::shared_ptr<MetadataViewController>& metadataViewController() const { return header_; }
    MIRProgressController* mirProgressController() const { return progress_.get(); }
    const std::shared_ptr<OrvoModeViewController>& modeViewController() const { return mode_; }
    window::OrvoHUDViewController* hudViewController() const { return hud_.get(); }
    // The song view layout last applied from the mode (0 listen, 1
    // transcribe; -1 before any).
    int64_t songViewLayoutMode() const { return songViewLayoutMode_; }
    // The settings pane's width when shown.
    int effectsExpandedWidth() const;

protected:
    std::shared_ptr<TouchBar> makeTouchBar() override { return touchBar_.makeTouchBar(); }
    void loadWindow() override;
    void windowDidLoad() override;

private:
    LiveInstances<OrvoDocumentWindowController> liveInstances_;
    void setupSubviews();
    void setPopulatedDocumentContentView();
    void addModeButton();
    void placeWindow();
    void bindRoles(const DocumentParts& parts);
    void observeDocument();
    // Hands each part that differs from the ones shown to the window's parts.
    void documentPartsChanged();
    void keepParts(const DocumentParts& parts);
    void setDisplayAlternateControls(bool value);
    void tearDown();
    void stopHUDTimer();
    void storeWindowFrame();

    std::weak_ptr<OrvoDocumentWindowController> weakSelf_;
    std::weak_ptr<OrvoDocumentWindowDocument> document_;
    Options options_;

    QPointer<View> populated_, headerContainer_, songContainer_, effectsParent_, transportContainer_, hudContainer_;
    QPointer<View> contentBorder_, effectsSeparator_;
    QPointer<SplitView> split_;
    QPointer<TitleBarAccessoryHost> accessoryHost_;
    QPointer<TouchBarStrip> strip_;
    window::WindowTouchBar touchBar_{*this};
    std::shared_ptr<OrvoPlaybackViewController> transport_;
    std::shared_ptr<OrvoTabbedSettingsViewController> settings_;
    std::shared_ptr<songview::VELKSpectrogramViewController> songView_;
    std::shared_ptr<MetadataViewController> header_;
    std::unique_ptr<MIRProgressController> progress_;
    std::shared_ptr<OrvoModeViewController> mode_;
    std::unique_ptr<window::OrvoHUDViewController> hud_;

    QPointer<QTimer> hudTimer_;
    int splitObserver_ = 0;
    std::vector<ObservationToken> observations_;
    // The parts as the window's parts were last given them (the display
    // settings apart, held weakly); dropped at close.
    DocumentParts parts_;
    std::weak_ptr<OrvoNoteDisplaySettingsControl> displaySettings_;
    bool displayAlternateControls_ = false;
    int64_t songViewLayoutMode_ = -1;
    bool closed_ = false;
    bool placing_ = false;
    int closeObserver_ = 0;
};

} // namespace orvo::ui
