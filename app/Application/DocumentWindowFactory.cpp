#include "app/Application/DocumentWindowFactory.h"

#include "app/Document/OrvoDocumentController.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/ui/controllers/Sheets.h"

#include <QPointer>
#include "ui/chords/lane/OrvoChordEntryContainerView.h"
#include "ui/lanes/markers/OrvoMarkerViewController.h"
#include "ui/lanes/notation/OrvoNotationViews.h"
#include "ui/lanes/notes/OrvoNoteEntryContainerView.h"
#include "ui/lanes/regions/OrvoRegionContainerView.h"
#include "ui/lanes/tablature/OrvoTabNotationView.h"
#include "ui/settings/IsolationTab.h"
#include "ui/window/OrvoDocumentWindowController.h"

namespace orvo {

namespace {

// The analysis as the header's progress display sees it.
class AnalysisProgress final : public OrvoMusicInformationRetrievalController {
public:
    explicit AnalysisProgress(std::weak_ptr<analysis::OrvoMusicInformationRetrievalController> analysis)
        : analysis_(std::move(analysis)) {}
    double progress() const override {
        auto analysis = analysis_.lock();
        return analysis ? analysis->progress() : 0.0;
    }

private:
    std::weak_ptr<analysis::OrvoMusicInformationRetrievalController> analysis_;
};

// The document in the window controller's terms, and its playback
// delegate. Key changes of the document are announced again here.
class WindowDocument final : public OrvoDocumentWindowDocument, public OrvoDocumentPlaybackDelegate {
public:
    WindowDocument(const std::shared_ptr<OrvoDocument>& document, DocumentWindowFactoryOptions options)
        : document_(document), options_(std::move(options)) {
        for (const char* key : {kEffectsVisibleKey, kSettingsTabIndexKey, kPlaybackControlKey}) {
            const std::string name = key;
            tokens_.push_back(document->observe(name, ObservingOptions::Prior | ObservingOptions::New,
                                                [this, name](const ObservedChange& change) {
                                                    if (change.isPrior) willChangeValueForKey(name);
                                                    else didChangeValueForKey(name);
                                                }));
        }
    }
    ~WindowDocument() override {
        for (auto& token : tokens_) token.remove();
    }

    void setWindowController(std::weak_ptr<ui::OrvoDocumentWindowController> controller) {
        controller_ = std::move(controller);
    }
    void setClosingFromDocument() { closingFromDocument_ = true; }

    AnyValue valueForKey(const std::string& key) const override {
        auto d = document_.lock();
        return d ? d->valueForKey(key) : AnyValue();
    }

    bool effectsVisible() const override { return with(&OrvoDocument::effectsVisible, false); }
    void setEffectsVisible(bool visible) override {
        if (auto d = document_.lock()) d->setEffectsVisible(visible);
    }
    int64_t settingsTabIndex() const override { return with(&OrvoDocument::settingsTabIndex, int64_t(0)); }
    void setSettingsTabIndex(int64_t index) override {
        if (auto d = document_.lock()) d->setSettingsTabIndex(index);
    }
    bool isSongValid() const override { return with(&OrvoDocument::isSongValid, false); }
    std::array<double, 4> documentWindowFrame() const override {
        return with(&OrvoDocument::documentWindowFrame, std::array<double, 4>{});
    }
    void setDocumentWindowFrame(std::array<double, 4> frame) override {
        if (auto d = document_.lock()) d->setDocumentWindowFrame(frame);
    }
    std::array<double, 2> nextDocumentWindowPoint() const override {
        auto* controller = options_.documentController ? options_.documentController() : nullptr;
        return controller ? controller->nextDocumentWindowPoint() : std::array<double, 2>{};
    }
    void setNextDocumentWindowPoint(std::array<double, 2> point) override {
        if (auto* controller = options_.documentController ? options_.documentController() : nullptr)
            controller->setNextDocumentWindowPoint(point);
    }

    std::shared_ptr<PlaybackControl> playbackControl() const override {
        return with(&OrvoDocument::playbackControl, std::shared_ptr<PlaybackControl>());
    }
    std::shared_ptr<PlaybackInfoManager> playbackInfoManager() const override {
        return with(&OrvoDocument::playbackInfoManager, std::shared_ptr<PlaybackInfoManager>());
    }
    std::shared_ptr<BeatsInfoManager> beatsInfoManager() const override {
        return with(&OrvoDocument::beatsInfoManager, std::shared_ptr<BeatsInfoManager>());
    }
    std::shared_ptr<RegionInfoManager> regionInfoManager() const override {
        return with(&OrvoDocument::regionInfoManager, std::shared_ptr<RegionInfoManager>());
    }
    std::shared_ptr<TranscriptionCursorInfo> transcriptionCursorControl() const override {
        auto d = document_.lock();
        return d ? d->transcriptionCursorControl() : nullptr;
    }
    std::shared_ptr<OrvoKeyInfo> keyInfo() const override {
        return with(&OrvoDocument::keyInfo, std::shared_ptr<OrvoKeyInfo>());
    }
    std::shared_ptr<OrvoBeatsSettingsManager> beatsSettingsManager() const override {
        return with(&OrvoDocument::beatsSettingsManager, std::shared_ptr<OrvoBeatsSettingsManager>());
    }
    std::shared_ptr<KeldraSettingsController> keldraSettingsController() const override {
        auto d = document_.lock();
        auto playback = d ? d->playbackController() : nullptr;
        return playback ? playback->keldraSettingsController() : nullptr;
    }
    std::shared_ptr<OrvoNoteEntryStorage> noteEntryStorage() const override {
        auto d = document_.lock();
        return d ? d->noteEntryStorage() : nullptr;
    }
    std::shared_ptr<analysis::Spectrogram> spectrogram() const override {
        auto d = document_.lock();
        return d ? d->spectrogram() : nullptr;
    }
    std::shared_ptr<songview::SongViewDocument> songViewDocument() const override { return document_.lock(); }
    std::shared_ptr<OrvoViewportControl> viewportControl() const override { return document_.lock(); }
    std::shared_ptr<OrvoDocumentWindowControl> documentWindowControl() const override { return document_.lock(); }
    std::shared_ptr<OrvoSongViewControl> songViewControl() const override { return document_.lock(); }
    std::shared_ptr<Observable> headsUpDisplaySource() const override {
        return std::static_pointer_cast<songview::SongViewDocument>(document_.lock());
    }
    UndoManager* undoManager() override {
        auto d = document_.lock();
        return d ? &d->undoManager() : &fallbackUndo_;
    }
    std::shared_ptr<OrvoMusicInformationRetrievalController> analysisProgress() const override {
        auto d = document_.lock();
        auto analysis = d ? d->musicInformationRetrievalController() : nullptr;
        if (!analysis) return nullptr;
        progress_ = std::make_shared<AnalysisProgress>(analysis);
        return progress_;
    }
    ObjectIdentity analysisNotificationSender() const override {
        auto d = document_.lock();
        return d ? identityOf(d->musicInformationRetrievalController()) : nullptr;
    }
    void documentWindowWillClose() override {
        if (closingFromDocument_) return; // the document is closing itself
        auto d = document_.lock();
        if (!d) return;
        d->documentWindowWillClose();
        // Its only window is gone: the document closes too, once the
        // window's close has run to its end.
        DispatchQueue::main()->async([weak = std::weak_ptr<OrvoDocument>(d)] {
            if (auto document = weak.lock()) {
                Error error;
                if (!document->close(&error)) ORVO_LOG_ERROR("Could not close the document: " + error.description());
            }
        });
    }

    // ---- Playback reports ----
    void documentWillBeginPlayingAudio(OrvoDocument&) override {}
    void documentDidBeginPlayingAudio(OrvoDocument&) override {
        if (auto c = controller_.lock()) c->documentDidBeginPlayingAudio();
    }
    void documentDidStopPlayingAudio(OrvoDocument&) override {
        if (auto c = controller_.lock()) c->documentDidStopPlayingAudio();
    }


private:
    template <class R, class D> R with(R (OrvoDocument::*getter)() const, D fallback) const {
        auto d = document_.lock();
        return d ? ((*d).*getter)() : R(fallback);
    }

    std::weak_ptr<OrvoDocument> document_;
    DocumentWindowFactoryOptions options_;
    std::vector<ObservationToken> tokens_;
    std::weak_ptr<ui::OrvoDocumentWindowController> controller_;
    mutable std::shared_ptr<AnalysisProgress> progress_;
    UndoManager fallbackUndo_;
    bool closingFromDocument_ = false;
};

// The document's commands on the responder chain, after the window
// controller: each action calls the document's command, enabled and titled
// by the document's own validation; undo and redo go to its undo manager.
class DocumentCommandResponder final : public ui::Responder {
public:
    DocumentCommandResponder(std::weak_ptr<OrvoDocument> document, std::function<QWidget*()> window)
        : document_(std::move(document)), window_(std::move(window)) {
        addActionHandler(
            "saveDocument:", [this](ui::ActionSender*) { saveDocument(); },
            [this](ui::MenuItem&) {
                auto d = document_.lock();
                return d && d->validateMenuAction("saveDocument:").enabled;
            });
        using Command = void (OrvoDocument::*)();
        static const std::pair<const char*, Command> kCommands[] = {
            {"playPause:", &OrvoDocument::playPause},
            {"stop:", &OrvoDocument::stopPlayback},
            {"stopPlayback:", &OrvoDocument::stopPlayback},
            {"startPlayback:", &OrvoDocument::startPlayback},
            {"loop:", &OrvoDocument::loop},
            {"loopSong:", &OrvoDocument::loopSong},
            {"loopFromBeginning:", &OrvoDocument::loopFromBeginning},
            {"playFromPreviousMarker:", &OrvoDocument::playFromPreviousMarker},
            {"jumpToNextMarker:", &OrvoDocument::jumpToNextMarker},
            {"jumpToPreviousMarker:", &OrvoDocument::jumpToPreviousMarker},
            {"jumpToNextHighLevelMarker:", &OrvoDocument::jumpToNextHighLevelMarker},
            {"jumpToPreviousHighLevelMarker:", &OrvoDocument::jumpToPreviousHighLevelMarker},
            {"jumpToNextRegion:", &OrvoDocument::jumpToNextRegion},
            {"jumpToPreviousRegion:", &OrvoDocument::jumpToPreviousRegion},
            {"jumpToNextBeat:", &OrvoDocument::jumpToNextBeat},
            {"jumpToPreviousBeat:", &OrvoDocument::jumpToPreviousBeat},
            {"moveForwardFinely:", &OrvoDocument::moveForwardFinely},
            {"moveBackwardFinely:", &OrvoDocument::moveBackwardFinely},
            {"fastForward:", &OrvoDocument::fastForward},
            {"rewind:", &OrvoDocument::rewind},
            {"jumpToBeginning:", &OrvoDocument::jumpToBeginning},
            {"jumpToEnd:", &OrvoDocument::jumpToEnd},
            {"increaseSpeed:", &OrvoDocument::increaseSpeed},
            {"decreaseSpeed:", &OrvoDocument::decreaseSpeed},
            {"increaseSpeedFinely:", &OrvoDocument::increaseSpeedFinely},
            {"decreaseSpeedFinely:", &OrvoDocument::decreaseSpeedFinely},
            {"increasePitch:", &OrvoDocument::increasePitch},
            {"decreasePitch:", &OrvoDocument::decreasePitch},
            {"increasePitchFinely:", &OrvoDocument::increasePitchFinely},
            {"decreasePitchFinely:", &OrvoDocument::decreasePitchFinely},
            {"increasePitchByOneOctave:", &OrvoDocument::increasePitchByOneOctave},
            {"decreasePitchByOneOctave:", &OrvoDocument::decreasePitchByOneOctave},
            {"resetPitch:", &OrvoDocument::resetPitch},
            {"selectAll:", &OrvoDocument::selectAll},
            {"clearLoop:", &OrvoDocument::clearLoop},
            {"extendLoopToNextMarker:", &OrvoDocument::extendLoopToNextMarker},
            {"extendLoopToPreviousMarker:", &OrvoDocument::extendLoopToPreviousMarker},
            {"createLoopBetweenAdjacentMarkers:", &OrvoDocument::createLoopBetweenAdjacentMarkers},
            {"dropMarker:", &OrvoDocument::dropMarker},
            {"dropGenericMarker:", &OrvoDocument::dropGenericMarker},
            {"dropChorusMarker:", &OrvoDocument::dropChorusMarker},
            {"dropVerseMarker:", &OrvoDocument::dropVerseMarker},
            {"dropBridgeMarker:", &OrvoDocument::dropBridgeMarker},
            {"dropChordMarker:", &OrvoDocument::dropChordMarker},
            {"setDownbeatLocation:", &OrvoDocument::setDownbeatLocation},
            {"createChordNoteEntries:", &OrvoDocument::createChordNoteEntries},
        };
        for (const auto& [action, command] : kCommands) {
            const std::string name = action;
            addActionHandler(
                name,
                [this, command = command](ui::ActionSender*) {
                    if (auto d = document_.lock()) ((*d).*command)();
                },
                [this, name](ui::MenuItem& item) {
                    auto d = document_.lock();
                    if (!d) return false;
                    const auto validation = d->validateMenuAction(name);
                    if (validation.title) item.setTitle(*validation.title);
                    return validation.enabled;
                });
        }
        addActionHandler(
            "undo:", [this](ui::ActionSender*) {
                if (auto d = document_.lock(); d && d->undoManager().canUndo()) d->undoManager().undo();
            },
            [this](ui::MenuItem&) {
                auto d = document_.lock();
                return d && d->undoManager().canUndo();
            });
        addActionHandler(
            "redo:", [this](ui::ActionSender*) {
                if (auto d = document_.lock(); d && d->undoManager().canRedo()) d->undoManager().redo();
            },
            [this](ui::MenuItem&) {
                auto d = document_.lock();
                return d && d->undoManager().canRedo();
            });
    }

private:
    // In place when the document has a file; otherwise through the save
    // sheet on the window (an "orvo" package).
    void saveDocument() {
        auto d = document_.lock();
        if (!d) return;
        QWidget* window = window_ ? window_() : nullptr;
        if (const auto url = d->fileURL()) return write(*d, *url, window);
        ui::SavePanel panel;
        panel.title = "Save";
        panel.nameFieldStringValue = d->displayName();
        panel.allowedFileTypes = {"orvo"};
        if (const auto song = d->audioFileURL()) panel.directory = song->parent_path().string();
        std::weak_ptr<OrvoDocument> weak = d;
        QPointer<QWidget> guarded(window);
        ui::SavePanelPresenter::shared().beginSheet(window, panel, [weak, guarded](long response, const std::string& path) {
            auto document = weak.lock();
            if (response != ui::kModalResponseOK || !document || path.empty()) return;
            write(*document, ui::pathWithAllowedSuffix(path, {"orvo"}), guarded.data());
        });
    }
    static void write(OrvoDocument& document, const std::filesystem::path& url, QWidget* window) {
        Error error;
        if (document.saveToURL(url, kOrvoDocumentType, &error)) return;
        ORVO_LOG_ERROR("Could not save " + url.string() + ": " + error.description());
        ui::ErrorPresenter::shared().presentError(error, window);
    }

    std::weak_ptr<OrvoDocument> document_;
    std::function<QWidget*()> window_;
};

// What the document holds: shows and closes the window.
class DocumentWindowHandle final : public WindowController {
public:
    DocumentWindowHandle(std::shared_ptr<WindowDocument> adapter,
                         std::shared_ptr<ui::OrvoDocumentWindowController> controller,
                         std::shared_ptr<DocumentCommandResponder> commands)
        : adapter_(std::move(adapter)), controller_(std::move(controller)), commands_(std::move(commands)) {}
    ~DocumentWindowHandle() override {
        // The document lets go of this while the window is closing: the
        // window (and its controller) go once that event is over.
        auto controller = std::move(controller_);
        auto adapter = std::move(adapter_);
        auto commands = std::move(commands_);
        if (controller) DispatchQueue::main()->async([controller, adapter, commands] {});
    }
    void showWindow() override {
        if (controller_) controller_->showWindow();
    }
    void close() override {
        if (adapter_) adapter_->setClosingFromDocument();
        if (controller_) controller_->close();
    }
    void synchronizeWindowTitleWithDocumentName() override {
        if (auto d = document(); d && controller_) controller_->synchronizeWindowTitleWithDocumentName(d->displayName());
    }

private:
    std::shared_ptr<WindowDocument> adapter_;
    std::shared_ptr<ui::OrvoDocumentWindowController> controller_;
    std::shared_ptr<DocumentCommandResponder> commands_;
};

} // namespace

void installDocumentWindowParts() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    ui::installIsolationTab();
    // The chord picker's factory goes here once the picker offers one:
    // ui::setChordPickerFactory(...);
}

std::function<WindowControllerPtr(OrvoDocument&)> documentWindowControllerFactory(DocumentWindowFactoryOptions options) {
    return [options](OrvoDocument& document) -> WindowControllerPtr {
        installDocumentWindowParts();
        auto shared = std::static_pointer_cast<OrvoDocument>(document.shared_from_this());
        auto adapter = std::make_shared<WindowDocument>(shared, options);
        ui::OrvoDocumentWindowController::Options windowOptions;
        ui::registerChordLanes(windowOptions.laneFactory);
        lanes::registerNoteLane(windowOptions.laneFactory);
        lanes::registerRegionBar(windowOptions.laneFactory);
        lanes::registerMarkerLane(windowOptions.laneFactory);
        lanes::registerNotationBackground(windowOptions.laneFactory);
        lanes::registerTablatureLane(windowOptions.laneFactory);
        windowOptions.frameDefaults = options.frameDefaults ? options.frameDefaults() : nullptr;
        auto controller = ui::OrvoDocumentWindowController::create(adapter, std::move(windowOptions));
        adapter->setWindowController(controller);
        // The window's menu commands (ui/window/commands, WindowCommands) install on the controller here,
        // through a WindowCommandsHost over the controller and this document.
        // The document's commands follow the window controller on the chain.
        std::weak_ptr<ui::OrvoDocumentWindowController> weakController = controller;
        auto commands = std::make_shared<DocumentCommandResponder>(shared, [weakController]() -> QWidget* {
            auto c = weakController.lock();
            return c && c->isWindowLoaded() ? c->window() : nullptr;
        });
        controller->setDocument(commands.get());
        document.setPlaybackDelegate(std::static_pointer_cast<OrvoDocumentPlaybackDelegate>(adapter));
        auto handle = std::make_shared<DocumentWindowHandle>(adapter, controller, commands);
        controller->synchronizeWindowTitleWithDocumentName(document.displayName());
        return handle;
    };
}

} // namespace orvo
