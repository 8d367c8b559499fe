/*
 * Builds a document's window, wires its parts to the document's current playback, storage and
 * spectrogram, and undoes that wiring once on closing. Instances come from create, because the
 * callbacks reach the controller through weakSelf_. windowDidLoad builds the view tree, places the
 * window, adds the strip and the heads-up display and then starts observing. From there, changes
 * arrive through observations_, and playback reports start and stop the timer that feeds the
 * display. parts_ records what is wired, so a replaced part can be compared and detached. tearDown
 * sets closed_, after which callbacks such as storeWindowFrame do nothing.
 */
#include "ui/window/OrvoDocumentWindowController.h"
#include "commands/CommandTable.h"

#include "ui/settings/BeatSettings.h"
#include "ui/settings/NoteDisplaySettings.h"
#include "ui/settings/NoteSettings.h"
#include "ui/settings/OrvoModeViewController.h"
#include "ui/settings/TabbedSettings.h"
#include "ui/songview/VELKSpectrogramViewController.h"
#include "ui/toolkit/Layout.h"
#include "ui/window/MIRProgressController.h"
#include "ui/window/MetadataViewController.h"
#include "ui/window/OrvoHUDViewController.h"
#include "ui/window/OrvoPlaybackViewController.h"
#include "ui/window/WindowViews.h"
#include "ui/window/commands/DesktopSharing.h"

#include "analysis/Spectrogram.h"
#include "model/OrvoNoteEntryStorage.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/bindings/Bindings.h"
#include "platform/ui/controllers/SplitView.h"
#include "platform/ui/controllers/TitleBarAccessory.h"
#include "platform/ui/responder/Window.h"

#include <QEvent>
#include <QTimer>

#include <cmath>

namespace orvo::ui {

namespace {

constexpr const char* kHUDTimerName = "OrvoHUDTimer";

// Keeps its one child widget (a splitter) at its own size.
class SplitHostView : public View {
public:
    using View::View;

protected:
    void resizeEvent(QResizeEvent* e) override {
        View::resizeEvent(e);
        // children() also lists objects that aren't widgets, hence the cast. Each direct child
        // widget gets the whole area, so a second one would cover the first.
        for (QObject* child : children())
            if (auto* w = qobject_cast<QWidget*>(child)) w->setGeometry(rect());
    }
};

// Tells of a watched widget's moves and resizes.
class GeometryWatcher : public QObject {
public:
    GeometryWatcher(QObject* parent, std::function<void()> changed) : QObject(parent), changed_(std::move(changed)) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Move || event->type() == QEvent::Resize) changed_();
        // Only listens: false lets the event go on to the watched widget.
        return false;
    }

private:
    std::function<void()> changed_;
};

void activate(std::string_view format, const std::map<std::string, ui::View*>& views,
              const std::map<std::string, double>& metrics = {}) {
    toolkit::LayoutConstraint::activateConstraints(toolkit::constraintsWithVisualFormat(format, metrics, views));
}

} // namespace

std::shared_ptr<OrvoDocumentWindowController> OrvoDocumentWindowController::create(
    std::shared_ptr<OrvoDocumentWindowDocument> document, Options options) {
    // weakSelf_ can be set only once the shared pointer exists, so it is still empty inside the
    // constructor. That is why the action handlers there capture this, while callbacks registered
    // later capture the weak pointer.
    auto controller = std::make_shared<OrvoDocumentWindowController>(Private{}, std::move(document), std::move(options));
    controller->weakSelf_ = controller;
    return controller;
}

OrvoDocumentWindowController::OrvoDocumentWindowController(Private, std::shared_ptr<OrvoDocumentWindowDocument> document,
                                                           Options options)
    : document_(document), options_(std::move(options)) {
    // File ▸ Close (Ctrl+W) closes the window: the document saves as it closes.
    addActionHandler(actionOf(Command::performClose), [this](ActionSender*) { close(); });
    addActionHandler(actionOf(Command::toggleTouchBarCustomizationPalette), [this](ActionSender*) {
        // Asking for window() would load one, so the check keeps this command from building a
        // window just to customize its strip.
        if (isWindowLoaded()) window::WindowTouchBar::openCustomization(touchBar(), strip_.data(), window());
    });
}

OrvoDocumentWindowController::~OrvoDocumentWindowController() {
    // Does nothing if the window has closed already or was never loaded. weakSelf_ can no longer
    // be locked here, so callbacks that go through it stay silent during the rest of the
    // destructor.
    tearDown();
    // The strip goes first: it follows the window's first responder through
    // this controller, which is being taken apart below.
    delete strip_.data();
    if (closeObserver_ && isWindowLoaded()) closeObserver_ = 0;
    // The parts go before the window that holds their views.
    hud_.reset();
    mode_.reset();
    progress_.reset();
    header_.reset();
    songView_.reset();
    settings_.reset();
    transport_.reset();
}

// ---- Building the window ---------------------------------------------------------------

void OrvoDocumentWindowController::loadWindow() {
    auto* window = new Window(options_.defaultContentSize);
    window->setMinimumSize(720, 480);
    setWindow(window);
}

void OrvoDocumentWindowController::windowDidLoad() {
    auto document = document_.lock();
    // Without a document nothing is built, and the close handler isn't registered either.
    if (!document) return;
    closeObserver_ = onWindowWillClose([this] { tearDown(); });
    window()->showMainMenu();
    setupSubviews();
    setPopulatedDocumentContentView();
    // Placed after the content is set: setPopulatedDocumentContentView resizes the window to the
    // populated view and would overwrite a frame restored from the document.
    placeWindow();
    // The bottom strip: play, playhead, waveform scrubber; a choice saved
    // from any window's Customize Strip shows here at once.
    strip_ = new TouchBarStrip(window());
    window::WindowTouchBar::followSavedCustomization(*strip_, touchBar());
    // The heads-up display.
    // The undo manager is the document's own: held weakly, as the document.
    std::weak_ptr<UndoManager> undoManager;
    // The aliasing constructor yields a pointer to the undo manager that shares the document's
    // reference count. That pointer ends with the statement, and the weak one expires together
    // with the document, not on its own.
    if (parts_.undoManager) undoManager = std::shared_ptr<UndoManager>(document, parts_.undoManager);
    hud_ = std::make_unique<window::OrvoHUDViewController>(undoManager);
    toolkit::embedView(*hudContainer_, new HUDBackgroundView(hudContainer_->bounds()), toolkit::kZeroInsets);
    // Added after the background, so it lies above it.
    hudContainer_->addSubview(hud_->view());
    hud_->view()->setFrame(hudContainer_->bounds());
    hud_->view()->show();
    hud_->setRepresentedObject(document->headsUpDisplaySource());
    // Comes last, because observing with Initial calls back at once and the handler may move the
    // settings area, which has to be complete by then.
    observeDocument();
}

void OrvoDocumentWindowController::setupSubviews() {
    auto document = document_.lock();
    const DocumentParts parts = document->documentParts();
    // Recorded before anything is wired: documentPartsChanged compares with this copy, and
    // tearDown detaches what it names.
    keepParts(parts);
    populated_ = new View(makeRect(0, 0, options_.defaultContentSize.width, options_.defaultContentSize.height));
    // The bottom bar's face, behind the transport bar and the heads-up display.
    auto* bottomBar = new HUDBackgroundView({}, populated_);
    headerContainer_ = new View({}, populated_);
    auto* splitHost = new SplitHostView({}, populated_);
    // The window's content border along its bottom edge; the transport bar lies in it.
    contentBorder_ = new View({}, populated_);
    transportContainer_ = new View({}, contentBorder_);
    hudContainer_ = new OrvoHUDContainerView(makeRect(0, 0, kHUDWidth, kHUDHeight), populated_);

    // 1. The transport bar.
    transport_ = std::make_shared<OrvoPlaybackViewController>();
    toolkit::embedView(*transportContainer_, transport_->view(), toolkit::kZeroInsets);
    // Needs transport_ to exist, since bindRoles returns without it.
    bindRoles(parts);

    // 5-9. The settings pane in the settings area.
    settings_ = OrvoTabbedSettingsViewController::create();
    settings_->beatsViewController()->setPlaybackInfoManager(parts.playback.info);
    settings_->beatsViewController()->setBeatsSettingsManager(parts.playback.beatsSettings);
    split_ = new SplitView(Qt::Horizontal, splitHost);
    split_->setChildrenCollapsible(false);
    songContainer_ = new View(makeRect(0, 0, 800, 560));
    // The pane keeps its width; the area beside it wears its background.
    effectsParent_ = new SolidColorView(OrvoTabbedSettingsBackgroundView::backgroundColor());
    effectsParent_->setFrame(makeRect(0, 0, settings_->view()->frame().width(), 560));
    split_->addWidget(songContainer_);
    split_->addWidget(effectsParent_);
    // A wider window gives the extra width to the song view; the settings area, with a stretch of
    // 0, keeps its own.
    split_->setStretchFactor(0, 1);
    split_->setStretchFactor(1, 0);
    split_->setCollapsiblePane(1);
    View* pane = settings_->view();
    // Taken before the pane gets its new parent and constraints. At least 1, so neither the fixed
    // width nor the expanded extent can be 0.
    const double paneWidth = std::max(1.0, pane->frame().width());
    pane->setParent(effectsParent_);
    // Tied to the left edge only. The width is fixed below, so an area that is closing cuts the
    // pane off instead of squeezing its controls.
    activate("H:|[fxView]", {{"fxView", pane}});
    activate("V:|[fxView]|", {{"fxView", pane}});
    toolkit::constrainWidthTo(*pane, paneWidth);
    split_->setExpandedExtent(int(paneWidth));
    split_->setSizes({800, int(paneWidth)});
    // 11. A black line along the area's bottom edge, as wide as the area.
    effectsSeparator_ = new SolidColorView(Color::black(), effectsParent_);
    activate("H:|[separator]|", {{"separator", effectsSeparator_}});
    activate("V:[separator(==thickness)]|", {{"separator", effectsSeparator_}},
             {{"thickness", kEffectsSeparatorThickness}});
    // Restored before observeDocument watches the tab index, so it isn't written straight back to
    // the document.
    settings_->setTabIndex(document->settingsTabIndex());
    settings_->sendKeldraSettingsController(parts.playback.keldraSettings);
    // The Notes tab: the instrument of the song's storage, and the document's
    // display settings below it.
    settings_->notesViewController()->setNoteDisplaySettingsControl(parts.displaySettings);
    if (parts.noteEntryStorage) settings_->notesViewController()->setRepresentedObject(AnyValue(parts.noteEntryStorage));

    // 12. The settings area as the flag says, without animation.
    refreshEffectsVisibleAnimated(false);
    split_->setExpandedExtent(int(paneWidth)); // not what the unlaid splitter had
    // The observer is added only now, so the sizes the splitter goes through during set-up aren't
    // reported to the document as the user's choice.
    std::weak_ptr<OrvoDocumentWindowController> weak = weakSelf_;
    splitObserver_ = split_->addResizeObserver([weak] {
        if (auto self = weak.lock()) self->splitViewDidResizeSubviews();
    });

    // 12-13. The song view.
    songView_ = songview::VELKSpectrogramViewController::create(options_.laneFactory);
    toolkit::embedView(*songContainer_, songView_->view(), toolkit::kZeroInsets);
    if (auto songDocument = document->songViewDocument()) {
        songView_->setRepresentedObject(AnyValue(songDocument));
        // This binding sits on the view controller and is ended by name in tearDown.
        songView_->bind("zoomLevel", songDocument, "zoomLevel");
    }
    songView_->setPlayheadScrubbingDelegate(std::static_pointer_cast<songview::PlayheadScrubbingDelegate>(weakSelf_.lock()));
    // Storage and spectrogram are told of their display here; when either is replaced,
    // documentPartsChanged takes the display away from the old one and gives it to the new.
    if (parts.noteEntryStorage) parts.noteEntryStorage->setDisplay(songView_);
    if (parts.spectrogram) parts.spectrogram->setDisplay(songView_);

    // 14-16. The song header and the analysis progress.
    header_ = std::make_shared<MetadataViewController>();
    header_->setPlaybackInfoManager(parts.playback.info);
    header_->setKeyInfo(parts.playback.key);
    header_->setNoteEntryStorage(parts.noteEntryStorage);
    toolkit::embedView(*headerContainer_, header_->view(), toolkit::kZeroInsets);
    // A document without an analysis source gets no progress controller, so no steps or finish
    // reach the header from here.
    if (auto analysis = document->analysisProgress()) {
        progress_ = std::make_unique<MIRProgressController>(analysis, document->analysisNotificationSender());
        progress_->setProgressDisplay(header_);
    }

    // The arrangement: header, split, bottom bar (the content border with the
    // transport bar, the heads-up display at the right).
    const std::map<std::string, View*> views{{"header", headerContainer_}, {"split", splitHost},
                                             {"bar", bottomBar},          {"border", contentBorder_},
                                             {"hud", hudContainer_}};
    const std::map<std::string, double> metrics{{"headerHeight", kHeaderHeight},
                                                {"hudWidth", kHUDWidth},
                                                {"hudHeight", kHUDHeight},
                                                {"border", kContentBorderThickness}};
    activate("H:|[header]|", views);
    activate("H:|[split]|", views);
    activate("H:|[bar]|", views);
    // The border has no width of its own and takes what the fixed width of the heads-up display
    // leaves.
    activate("H:|[border][hud(==hudWidth)]|", views, metrics);
    // The bottom bar is as tall as the heads-up display, so neither it nor
    // the transport bar lies over the song view or the settings.
    activate("V:|[header(==headerHeight)][split][hud(==hudHeight)]|", views, metrics);
    // The bar's height isn't given: it reaches from the lower edge of the split to the bottom,
    // which the line above has made hudHeight.
    activate("V:[split][bar]|", views, metrics);
    activate("V:[border(==border)]|", views, metrics);
    toolkit::embedView(*contentBorder_, transportContainer_, toolkit::kZeroInsets);
}

// Used for the first wiring and again whenever the playback part is replaced. tearDown clears the
// same six roles, so one added here has to be cleared there too.
void OrvoDocumentWindowController::bindRoles(const DocumentParts& parts) {
    auto document = document_.lock();
    if (!document || !transport_) return;
    transport_->setViewportControl(document->viewportControl());
    transport_->setPlaybackControl(parts.playback.control);
    transport_->setRegionInfoManager(parts.playback.regions);
    transport_->setTranscriptionCursorInfo(parts.playback.transcriptionCursor);
    transport_->setPlaybackControlStatus(std::static_pointer_cast<OrvoControlStatus>(weakSelf_.lock()));
    transport_->setDocumentWindowControl(document->documentWindowControl());
}

void OrvoDocumentWindowController::setPopulatedDocumentContentView() {
    Window* w = window();
    // Read first, because becoming the window's content can change the view's size.
    const QSize size = populated_->size();
    w->setContentView(populated_);
    w->resize(size);
    addModeButton();
}

void OrvoDocumentWindowController::addModeButton() {
    auto document = document_.lock();
    accessoryHost_ = new TitleBarAccessoryHost(window());
    mode_ = OrvoModeViewController::create();
    // Called for its effect: it loads the view, so that the pop-up button can be measured next.
    mode_->view();
    const Size face = mode_->popUpButton()->intrinsicFaceSize();
    // Rounded up so the title isn't cut, with 12 points to spare in width: a face of 71.3 by 21.5
    // gives 72 + 12 = 84 by 22. The size is then fixed, so the title bar's layout can't change it.
    const Rect modeFrame = makeRect(0, 0, std::ceil(face.width) + 12, std::ceil(face.height));
    mode_->view()->setFrame(modeFrame);
    mode_->view()->setFixedSize(int(modeFrame.width()), int(modeFrame.height()));
    mode_->popUpButton()->setFrame(modeFrame);
    accessoryHost_->addAccessory(mode_->view());
    auto control = document ? document->songViewControl() : nullptr;
    mode_->setSongViewControl(control);
    // The button stays in the title bar without a control, but there is no mode to follow.
    if (!control) return;
    std::weak_ptr<OrvoDocumentWindowController> weak = weakSelf_;
    // Initial applies the mode the document already has. That needs the song view, which
    // setupSubviews has made before this method runs.
    observations_.push_back(control->observe(OrvoSongViewInfo::kSongViewModeKey,
                                             ObservingOptions::Initial | ObservingOptions::New,
                                             [weak](const ObservedChange& change) {
                                                 auto self = weak.lock();
                                                 if (!self || !self->songView_) return;
                                                 const auto mode = change.newValue.number();
                                                 if (!mode) return;
                                                 // Another value leaves the layout as it is.
                                                 if (*mode == 0) self->songView_->displayListenViewMode();
                                                 else if (*mode == 1) self->songView_->displayTranscribeViewMode();
                                                 else return;
                                                 // Reached for modes 0 and 1 only, so the field names
                                                 // the layout applied last: after 1, a value of 2
                                                 // leaves both the layout and the field at 1.
                                                 self->songViewLayoutMode_ = int64_t(*mode);
                                             }));
}

void OrvoDocumentWindowController::placeWindow() {
    auto document = document_.lock();
    Window* w = window();
    // Centring is the starting place; it stands when neither a stored frame nor a cascade point
    // moves the window.
    w->center();
    if (document->isSongValid()) {
        const auto frame = document->documentWindowFrame();
        // A width or height of 0 means the document has no stored frame, and the window is
        // cascaded instead.
        if (frame[2] > 0 && frame[3] > 0) {
            w->setGeometry(QRect(int(frame[0]), int(frame[1]), int(frame[2]), int(frame[3])));
        } else {
            const auto next = cascadeTopLeftFromPoint(options_.nextWindowPoint ? options_.nextWindowPoint()
                                                                               : std::array<double, 2>{});
            if (options_.setNextWindowPoint) options_.setNextWindowPoint(next);
        }
        // The watcher starts after the placing and so misses it; the call to storeWindowFrame
        // below records that first frame, the watcher the later ones. As the window's child it is
        // deleted with it.
        std::weak_ptr<OrvoDocumentWindowController> weak = weakSelf_;
        w->installEventFilter(new GeometryWatcher(w, [weak] {
            if (auto self = weak.lock()) self->storeWindowFrame();
        }));
        storeWindowFrame();
    } else {
        // A document without a valid song keeps no frame of its own; the window's place is saved
        // under a common name.
        w->setFrameAutosaveName(kUntitledFrameAutosaveName, options_.frameDefaults);
    }
}

std::array<double, 2> OrvoDocumentWindowController::cascadeTopLeftFromPoint(std::array<double, 2> point) {
    Window* w = window();
    QRect g = w->geometry();
    // The point (0, 0) means that none is given, and the window stays where it is. The result is
    // the window's corner moved by kCascadeOffset both ways: from (100, 80) the next window gets
    // (100 + kCascadeOffset, 80 + kCascadeOffset).
    if (point[0] != 0 || point[1] != 0) g.moveTopLeft(QPoint(int(point[0]), int(point[1])));
    w->setGeometry(g);
    return {double(g.x()) + kCascadeOffset, double(g.y()) + kCascadeOffset};
}

void OrvoDocumentWindowController::storeWindowFrame() {
    auto document = document_.lock();
    // Moves and resizes can still arrive while the window closes, and closed_ keeps them from the
    // document. The last test avoids loading a window merely to ask for its frame.
    if (closed_ || !document || !isWindowLoaded()) return;
    const QRect g = window()->geometry();
    document->setDocumentWindowFrame({double(g.x()), double(g.y()), double(g.width()), double(g.height())});
}

void OrvoDocumentWindowController::observeDocument() {
    auto document = document_.lock();
    std::weak_ptr<OrvoDocumentWindowController> weak = weakSelf_;
    // The flag and the splitter drive each other: this observer moves the area, and
    // splitViewDidResizeSubviews writes the flag. Each acts only on a difference, which keeps them
    // from calling each other endlessly.
    observations_.push_back(document->observe(OrvoDocumentWindowDocument::kEffectsVisibleKey,
                                              ObservingOptions::Initial | ObservingOptions::New,
                                              [weak](const ObservedChange&) {
                                                  auto self = weak.lock();
                                                  if (!self || self->closed_ || !self->split_) return;
                                                  auto doc = self->document_.lock();
                                                  if (!doc) return;
                                                  // Only a flag that disagrees with the area moves it.
                                                  if (doc->effectsVisible() == self->split_->isPaneCollapsed())
                                                      self->refreshEffectsVisibleAnimated(self->options_.animateSettingsArea);
                                              }));
    // One announcement for each replaced part (a new playback controller,
    // storage or spectrogram).
    observations_.push_back(document->observe(OrvoDocumentWindowDocument::kDocumentPartsKey, ObservingOptions::None,
                                              [weak](const ObservedChange&) {
                                                  auto self = weak.lock();
                                                  if (self && !self->closed_) self->documentPartsChanged();
                                              }));
    if (settings_) {
        // Only later changes are asked for, since the index has just come from the document.
        observations_.push_back(settings_->observe(OrvoTabbedSettingsViewController::kTabIndexKey, ObservingOptions::New,
                                                   [weak](const ObservedChange&) {
                                                       auto self = weak.lock();
                                                       if (!self || self->closed_) return;
                                                       if (auto doc = self->document_.lock())
                                                           doc->setSettingsTabIndex(self->settings_->tabIndex());
                                                   }));
    }
}

void OrvoDocumentWindowController::documentPartsChanged() {
    auto document = document_.lock();
    if (!document) return;
    const DocumentParts parts = document->documentParts();
    // The copy holds on to the replaced storage until it is detached below, as keepParts
    // overwrites parts_.
    const DocumentParts old = parts_;
    // Has to be compared before keepParts replaces displaySettings_. parts_ can't serve for this,
    // as its display settings are always emptied.
    const bool newDisplaySettings = parts.displaySettings != displaySettings_.lock();
    keepParts(parts);
    // A playback that differs is handed to all its users again, whichever piece of it is new, so
    // the transport bar, header and settings don't end up with pieces of two controllers.
    if (parts.playback != old.playback) {
        bindRoles(parts);
        header_->setPlaybackInfoManager(parts.playback.info);
        header_->setKeyInfo(parts.playback.key);
        settings_->beatsViewController()->setPlaybackInfoManager(parts.playback.info);
        settings_->beatsViewController()->setBeatsSettingsManager(parts.playback.beatsSettings);
        // The isolation tab lets go of the replaced controller's settings.
        settings_->sendKeldraSettingsController(parts.playback.keldraSettings);
    }
    if (parts.noteEntryStorage != old.noteEntryStorage) {
        // The song view draws the new storage, the Notes tab shows its instrument.
        if (old.noteEntryStorage) old.noteEntryStorage->setDisplay({});
        // The new storage gets the song view only after the old one has let go of it, so two
        // storages never feed it together.
        if (parts.noteEntryStorage && songView_) parts.noteEntryStorage->setDisplay(songView_);
        header_->setNoteEntryStorage(parts.noteEntryStorage);
        settings_->notesViewController()->setRepresentedObject(parts.noteEntryStorage ? AnyValue(parts.noteEntryStorage)
                                                                                       : AnyValue());
    }
    if (parts.spectrogram != old.spectrogram) {
        if (old.spectrogram) old.spectrogram->setDisplay(nullptr);
        if (parts.spectrogram && songView_) parts.spectrogram->setDisplay(songView_);
    }
    if (newDisplaySettings) {
        settings_->notesViewController()->setNoteDisplaySettingsControl(parts.displaySettings);
    }
}

void OrvoDocumentWindowController::keepParts(const DocumentParts& parts) {
    parts_ = parts;
    // The display settings are the document itself: held weakly.
    displaySettings_ = parts.displaySettings;
    // Left in the copy, the pointer would keep the document alive for as long as this controller
    // exists.
    parts_.displaySettings.reset();
}

// ---- Settings area -----------------------------------------------------------------------

int OrvoDocumentWindowController::effectsExpandedWidth() const { return split_ ? split_->expandedExtent() : 0; }

void OrvoDocumentWindowController::refreshEffectsVisibleAnimated(bool animated) {
    auto document = document_.lock();
    if (!document || !split_ || !settings_) return;
    const bool visible = document->effectsVisible();
    View* pane = settings_->view();
    if (visible) {
        // Shown before the area opens, so the movement uncovers the tabs and not an empty area.
        // Closing goes the other way round: the pane is hidden when the movement has ended.
        pane->setHidden(false);
        split_->setPaneCollapsed(false, animated);
        return;
    }
    // The closing may end after the window is gone; guarded pointers turn null then and the
    // completion does nothing.
    QPointer<View> paneGuard(pane);
    QPointer<SplitView> splitGuard(split_);
    split_->setPaneCollapsed(true, animated, [paneGuard, splitGuard] {
        // Hidden once collapsed, unless it was opened again meanwhile.
        if (paneGuard && splitGuard && splitGuard->isPaneCollapsed()) paneGuard->setHidden(true);
    });
}

void OrvoDocumentWindowController::splitViewDidResizeSubviews() {
    // Runs for size changes from a divider drag, an animation or a layout alike, and is cut off
    // once the window has closed.
    if (closed_ || !split_) return;
    auto document = document_.lock();
    if (!document) return;
    const bool visible = !split_->isPaneCollapsed();
    if (settings_) {
        // The tabs go once the area is closed (a divider double click too).
        if (visible) settings_->view()->setHidden(false);
        else if (!split_->isAnimating() && split_->paneExtent() == 0) settings_->view()->setHidden(true);
    }
    // Written only when it differs: the observer of this flag may have caused the resize, and then
    // the two agree already.
    if (document->effectsVisible() != visible) document->setEffectsVisible(visible);
}

// ---- Playback and the heads-up display ----------------------------------------------------------

void OrvoDocumentWindowController::documentDidBeginPlayingAudio() {
    if (closed_) return;
    auto document = document_.lock();
    // A second start report replaces the timer, so two never run side by side.
    stopHUDTimer();
    // The window is its parent, so the timer can be deleted with the window; hudTimer_ turns null
    // in that case.
    hudTimer_ = new QTimer(window());
    hudTimer_->setObjectName(kHUDTimerName);
    hudTimer_->setTimerType(Qt::PreciseTimer);
    // Rounded to the nearest millisecond, not cut: an interval of 0.0167 s would become 17 ms.
    hudTimer_->setInterval(int(std::lround(kHUDRefreshInterval * 1000)));
    QObject::connect(hudTimer_, &QTimer::timeout, hudTimer_, [weak = weakSelf_] {
        if (auto self = weak.lock()) self->updateHUD();
    });
    hudTimer_->start();
    if (settings_) {
        // The isolation settings are fetched anew and handed over before the pane learns that
        // playback is running; without a document they are null.
        settings_->sendKeldraSettingsController(document ? document->documentParts().playback.keldraSettings : nullptr);
        settings_->sendPlaybackActive(true);
    }
    if (songView_) songView_->documentDidBeginPlayingAudio();
}

void OrvoDocumentWindowController::documentDidStopPlayingAudio() {
    // There is no test of closed_: tearDown stops playback before setting it, so this report still
    // takes the normal path.
    stopHUDTimer();
    if (settings_) settings_->sendPlaybackActive(false);
    if (songView_) songView_->documentDidStopPlayingAudio();
    // One more update after the timer has gone, so the display shows where playback stopped and
    // not the position at the last tick.
    updateHUD();
}

void OrvoDocumentWindowController::stopHUDTimer() {
    if (!hudTimer_) return; // (also when the window took it along)
    hudTimer_->stop();
    delete hudTimer_.data();
    hudTimer_ = nullptr;
}

bool OrvoDocumentWindowController::isHUDTimerActive() const { return hudTimer_ && hudTimer_->isActive(); }

void OrvoDocumentWindowController::updateHUD() {
    auto document = document_.lock();
    if (!hud_ || !document) return;
    // Asked from the document at each tick, not taken from parts_, so a controller that has just
    // been replaced isn't read. Time and beat are updated independently, and a missing one leaves
    // its display as it was.
    const DocumentPlayback playback = document->documentParts().playback;
    if (playback.control) hud_->setCurrentTime(playback.control->currentTime());
    if (const auto& beats = playback.beats) {
        const OrvoBarBeatIndex index = beats->barBeatIndex();
        hud_->setBarBeatIndex({int64_t(index.bar), int64_t(index.beat)});
    }
}

// ---- Scrubbing -------------------------------------------------------------------------------

void OrvoDocumentWindowController::playheadDidBeginScrubbing() {
    // Starts what playheadDidEndScrubbing stops. Both look up the playback control at the time of
    // the call, and without one they do nothing.
    if (auto document = document_.lock())
        if (auto playback = document->documentParts().playback.control) playback->startFileScrubbing();
}

// Needed when playback is stopped: the timer isn't running then, so the readout follows the
// playhead only through this call.
void OrvoDocumentWindowController::playheadDidScrub() { updateHUD(); }

void OrvoDocumentWindowController::playheadDidEndScrubbing(int64_t) {
    if (auto document = document_.lock())
        if (auto playback = document->documentParts().playback.control) playback->stopFileScrubbing();
}

// ---- Events ----------------------------------------------------------------------------------

bool OrvoDocumentWindowController::keyDown(const KeyEvent& event) {
    // The application's hook sees each key first; if it takes the key, neither the window's
    // commands nor the views get it from here.
    if (const auto& hook = Application::keyEventHook(); hook && hook(event)) return true;
    return WindowController::keyDown(event);
}

bool OrvoDocumentWindowController::flagsChanged(const KeyEvent& event) {
    setDisplayAlternateControls((event.modifierFlags & kAlternateKeyMask) != 0);
    WindowController::flagsChanged(event);
    // Reported as handled whatever the base class returns.
    return true;
}

bool OrvoDocumentWindowController::magnify(const MagnifyEvent& event) {
    // Without a song view the gesture counts as unhandled.
    if (!songView_) return false;
    songView_->magnifyWithEvent(event);
    return true;
}

void OrvoDocumentWindowController::setDisplayAlternateControls(bool value) {
    setValueForKey(kDisplayAlternateControlsKey, displayAlternateControls_, value);
}

AnyValue OrvoDocumentWindowController::valueForKey(const std::string& key) const {
    if (key == kDisplayAlternateControlsKey) return AnyValue(displayAlternateControls_);
    return OrvoControlStatus::valueForKey(key);
}

// ---- The bottom strip ----

std::shared_ptr<window::OrvoWindowTouchBarDocument> OrvoDocumentWindowController::touchBarDocument() const {
    auto document = document_.lock();
    // Null once the window has closed, even if the document lives on, so the strip no longer
    // reaches a document whose parts are detached.
    return document && !closed_ ? document->touchBarDocument() : nullptr;
}

void OrvoDocumentWindowController::reflectCurrentFrame(int64_t frame) {
    if (songView_) songView_->reflectCurrentFrame(frame);
}

// ---- Closing ---------------------------------------------------------------------------------

void OrvoDocumentWindowController::tearDown() {
    // Runs once, from the window's closing or from the destructor, whichever comes first. A window
    // that was never loaded has nothing to undo.
    if (closed_ || !isWindowLoaded()) return;
    auto keep = weakSelf_.lock(); // the document may let go of this controller below
    auto document = document_.lock();
    // The stop report comes back at once while this is still the delegate.
    if (document)
        if (auto playback = document->documentParts().playback.control) playback->stopFilePlaying();
    // Set after the stop and before the rest, so resizes and flag changes caused by the steps
    // below return early and don't write to the document.
    closed_ = true;
    stopHUDTimer(); // also when the stop was not reported
    // The observers go before the parts are detached; otherwise a change announced during the
    // detaching could wire something up again.
    for (auto& observation : observations_) observation.remove();
    observations_.clear();
    if (split_ && splitObserver_) split_->removeResizeObserver(splitObserver_);
    splitObserver_ = 0;
    // parts_ is used, not the document's present parts, because it names the objects this window
    // attached itself to.
    if (parts_.noteEntryStorage) parts_.noteEntryStorage->setDisplay({});
    if (parts_.spectrogram) parts_.spectrogram->setDisplay(nullptr);
    if (songView_) songView_->setPlayheadScrubbingDelegate(nullptr);
    if (settings_) {
        settings_->notesViewController()->setRepresentedObject(AnyValue());
        settings_->notesViewController()->setNoteDisplaySettingsControl(nullptr);
    }
    if (hud_) {
        hud_->setRepresentedObject(nullptr);
        hud_->setUndoManager({});
        hud_->unbindEverythingInViewTree();
    }
    if (mode_) mode_->setSongViewControl({});
    if (transport_) {
        transport_->setViewportControl({});
        transport_->setPlaybackControl({});
        transport_->setRegionInfoManager({});
        transport_->setTranscriptionCursorInfo({});
        transport_->setPlaybackControlStatus({});
        transport_->setDocumentWindowControl({});
    }
    // Bound on the controller, not on one of its views, so it is undone by name in addition to the
    // sweep over the window's views below.
    if (songView_) songView_->unbind("zoomLevel");
    if (Window* w = window()) unbindAllBindingsInViewTree(w);
    // The isolation tab lets go of the song's isolation settings with the pane.
    if (settings_ && settings_->effectsViewController()) settings_->effectsViewController()->setKeldraPlaybackController(nullptr);
    // Released only now, as the steps above still needed it to reach the storage and the
    // spectrogram.
    parts_ = {};
    displaySettings_.reset();
    // A callback from the options takes the place of the document's own notice. Either comes last,
    // when no part of the document is attached any more.
    if (options_.windowWillClose) options_.windowWillClose();
    else if (document) document->documentWindowWillClose();
}

// ---- Host of the window's commands ----

QWidget* OrvoDocumentWindowController::documentWindow() const {
    auto* self = const_cast<OrvoDocumentWindowController*>(this); // window() loads; a loaded one is only read
    return isWindowLoaded() ? self->window() : nullptr;
}

WindowCommandsDocument* OrvoDocumentWindowController::commandsDocument() const {
    auto document = document_.lock();
    // The lock ends on return, so the plain pointer holds only as long as someone else keeps the
    // document.
    return document ? document->windowCommandsDocument() : nullptr;
}

DocumentParts OrvoDocumentWindowController::documentParts() const {
    auto document = document_.lock();
    // Without a document the caller gets empty parts, so each member has to be tested before use.
    return document ? document->documentParts() : DocumentParts{};
}

std::vector<std::shared_ptr<DocumentSharingService>> OrvoDocumentWindowController::sharingServices() const {
    return desktopSharingServices();
}

// Answers 1 while there is no heads-up display. A type set in that time is dropped, not kept for
// later.
long OrvoDocumentWindowController::displayType() const { return hud_ ? hud_->displayType() : 1; }

void OrvoDocumentWindowController::setDisplayType(long type) {
    if (hud_) hud_->setDisplayType(type);
}

double OrvoDocumentWindowController::zoomLevelToFitRange(OrvoEntryRange range) {
    // Without a song view the zoom stays neutral at 1.0; startFrameForRange likewise falls back to
    // the start of the range itself.
    return songView_ ? songView_->zoomLevelToFitRange(range) : 1.0;
}

int64_t OrvoDocumentWindowController::startFrameForRange(OrvoEntryRange range) {
    return songView_ ? songView_->startFrameForRange(range) : int64_t(range.location);
}

void OrvoDocumentWindowController::setVisibleStartFrame(int64_t frame) {
    if (songView_) songView_->setVisibleStartFrame(frame);
}

std::optional<WindowLearnedKey> OrvoDocumentWindowController::keyboardMessageForAction(const Action& action) const {
    // Without a lookup in the options no action has a learned key.
    return options_.learnedKey ? options_.learnedKey(action) : std::nullopt;
}

} // namespace orvo::ui
