#include "app/Application/DocumentWindowFactory.h"

#include "app/Document/OrvoDocumentController.h"
#include "app/MIDIExport/MIDIExport.h"
#include "app/commands/DocumentCommandHandlers.h"
#include "app/WindowSongExporter.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/ui/controllers/Sheets.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QUrl>
#include "ui/chords/lane/OrvoChordEntryContainerView.h"
#include "ui/chords/picker/ChordPickerInstall.h"
#include "ui/lanes/markers/OrvoMarkerViewController.h"
#include "ui/lanes/notation/OrvoNotationViews.h"
#include "ui/lanes/notes/OrvoNoteEntryContainerView.h"
#include "ui/lanes/regions/OrvoRegionContainerView.h"
#include "ui/lanes/tablature/OrvoTabNotationView.h"
#include "ui/settings/IsolationTab.h"
#include "ui/songview/VELKSpectrogramViewController.h"
#include "ui/window/OrvoDocumentWindowController.h"
#include "ui/window/OrvoHUDViewController.h"
#include "ui/window/commands/SongExport.h"
#include "ui/window/commands/WindowCommands.h"
#include "ui/window/strip/WindowTouchBar.h"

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

// Announces again on `self` the changes of `keys` on the document.
template <class Self>
std::vector<ObservationToken> relayKeys(OrvoDocument& document, Self* self, std::initializer_list<const char*> keys) {
    std::vector<ObservationToken> tokens;
    for (const char* key : keys) {
        const std::string name = key;
        tokens.push_back(document.observe(name, ObservingOptions::Prior | ObservingOptions::New,
                                          [self, name](const ObservedChange& change) { self->relay(name, change.isPrior); }));
    }
    return tokens;
}

// The document as the window's bottom strip sees it.
class TouchBarDocument final : public window::OrvoWindowTouchBarDocument {
public:
    explicit TouchBarDocument(const std::shared_ptr<OrvoDocument>& document)
        : document_(document),
          tokens_(relayKeys(*document, this, {kPlaybackInfoManagerKey, kRegionInfoManagerKey,
                                              kTranscriptionCursorControlKey, kEffectsVisibleKey})) {}
    ~TouchBarDocument() override {
        for (auto& token : tokens_) token.remove();
    }
    void relay(const std::string& key, bool prior) {
        if (prior) willChangeValueForKey(key);
        else didChangeValueForKey(key);
    }

    AnyValue valueForKey(const std::string& key) const override {
        auto d = document_.lock();
        return d ? d->valueForKey(key) : AnyValue();
    }
    std::shared_ptr<PlaybackInfoManager> playbackInfoManager() const override {
        auto d = document_.lock();
        return d ? d->playbackInfoManager() : nullptr;
    }
    std::shared_ptr<PlaybackControl> playbackControl() const override {
        auto d = document_.lock();
        return d ? d->playbackControl() : nullptr;
    }
    std::shared_ptr<RegionInfoManager> regionInfoManager() const override {
        auto d = document_.lock();
        return d ? d->regionInfoManager() : nullptr;
    }
    std::shared_ptr<TranscriptionCursorControl> transcriptionCursorControl() const override {
        auto d = document_.lock();
        return d ? d->transcriptionCursorControl() : nullptr;
    }
    const std::shared_ptr<analysis::Waveform>& waveform() const override {
        auto d = document_.lock();
        waveform_ = d ? d->waveform() : nullptr;
        return waveform_;
    }
    std::shared_ptr<OrvoNoteEntryStorage> noteEntryStorage() const override {
        auto d = document_.lock();
        return d ? d->noteEntryStorage() : nullptr;
    }
    bool effectsVisible() const override {
        auto d = document_.lock();
        return d && d->effectsVisible();
    }

private:
    std::weak_ptr<OrvoDocument> document_;
    std::vector<ObservationToken> tokens_;
    mutable std::shared_ptr<analysis::Waveform> waveform_;
};

// The document's note display settings (the Notes tab, the chord diagrams'
// hand and the commands' left-handed switch).
class NoteDisplaySettings final : public ui::OrvoNoteDisplaySettingsControl {
public:
    explicit NoteDisplaySettings(const std::shared_ptr<OrvoDocument>& document)
        : document_(document),
          tokens_(relayKeys(*document, this, {kChordsDisplayKey, kLeftHandedChordsKey, kNotationDisplayKey})) {}
    ~NoteDisplaySettings() override {
        for (auto& token : tokens_) token.remove();
    }
    void relay(const std::string& key, bool prior) {
        if (prior) willChangeValueForKey(key);
        else didChangeValueForKey(key);
    }
    AnyValue valueForKey(const std::string& key) const override {
        auto d = document_.lock();
        return d ? d->valueForKey(key) : AnyValue();
    }
    int64_t chordsDisplay() const override { return with(&OrvoDocument::chordsDisplay, int64_t(0)); }
    bool leftHandedChords() const override { return with(&OrvoDocument::leftHandedChords, false); }
    int64_t notationDisplay() const override { return with(&OrvoDocument::notationDisplay, int64_t(0)); }
    void setChordsDisplay(int64_t value) override {
        if (auto d = document_.lock()) d->setChordsDisplay(value);
    }
    void setLeftHandedChords(bool value) override {
        if (auto d = document_.lock()) d->setLeftHandedChords(value);
    }
    void setNotationDisplay(int64_t value) override {
        if (auto d = document_.lock()) d->setNotationDisplay(value);
    }
    void userDidChangeChordsDisplay(songview::OrvoChordsDisplay value) override {
        if (auto d = document_.lock()) d->userDidChangeChordsDisplay(value);
    }
    void userDidChangeLeftHandedChords(bool value) override {
        if (auto d = document_.lock()) d->userDidChangeLeftHandedChords(value);
    }
    void userDidChangeNotationDisplay(songview::OrvoNotationDisplay value) override {
        if (auto d = document_.lock()) d->userDidChangeNotationDisplay(value);
    }

private:
    template <class R> R with(R (OrvoDocument::*getter)() const, R fallback) const {
        auto d = document_.lock();
        return d ? ((*d).*getter)() : fallback;
    }
    std::weak_ptr<OrvoDocument> document_;
    std::vector<ObservationToken> tokens_;
};

// The document in the window controller's terms, and its playback
// delegate. Key changes of the document are announced again here.
class WindowDocument final : public OrvoDocumentWindowDocument, public OrvoDocumentPlaybackDelegate {
public:
    WindowDocument(const std::shared_ptr<OrvoDocument>& document, DocumentWindowFactoryOptions options)
        : document_(document), options_(std::move(options)),
          tokens_(relayKeys(*document, this,
                            {kEffectsVisibleKey, kSettingsTabIndexKey, kPlaybackControlKey, kNoteEntryStorageKey})),
          touchBarDocument_(std::make_shared<TouchBarDocument>(document)),
          noteDisplaySettings_(std::make_shared<NoteDisplaySettings>(document)) {}
    void relay(const std::string& key, bool prior) {
        if (prior) willChangeValueForKey(key);
        else didChangeValueForKey(key);
    }
    ~WindowDocument() override {
        for (auto& token : tokens_) token.remove();
    }

    void setWindowController(std::weak_ptr<ui::OrvoDocumentWindowController> controller) {
        controller_ = std::move(controller);
    }
    void setClosingFromDocument() { closingFromDocument_ = true; }
    void setWindowCommands(std::weak_ptr<WindowCommands> commands) { commands_ = std::move(commands); }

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
    std::shared_ptr<ui::OrvoNoteDisplaySettingsControl> noteDisplaySettingsControl() const override {
        return noteDisplaySettings_;
    }
    std::shared_ptr<window::OrvoWindowTouchBarDocument> touchBarDocument() const override { return touchBarDocument_; }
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
        if (auto commands = commands_.lock()) commands->windowWillClose();
        if (closingFromDocument_) return; // the document is closing itself
        auto d = document_.lock();
        if (!d) return;
        d->documentWindowWillClose();
        // Its only window is gone: the document closes too, once the
        // window's close has run to its end.
        mainQueue().async([weak = std::weak_ptr<OrvoDocument>(d)] {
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
    std::shared_ptr<TouchBarDocument> touchBarDocument_;
    std::shared_ptr<NoteDisplaySettings> noteDisplaySettings_;
    std::weak_ptr<ui::OrvoDocumentWindowController> controller_;
    std::weak_ptr<WindowCommands> commands_;
    mutable std::shared_ptr<AnalysisProgress> progress_;
    UndoManager fallbackUndo_;
    bool closingFromDocument_ = false;
};

// The document's commands on the responder chain, after the window
// controller: one handler per row of the command table the document owns
// (installDocumentCommands), enabled and titled by the document's own
// validation; the save commands use this window's sheet.
class DocumentCommandResponder final : public ui::Responder, public DocumentCommandTarget {
public:
    DocumentCommandResponder(std::weak_ptr<OrvoDocument> document, std::function<QWidget*()> window,
                             std::function<std::optional<WindowLearnedKey>(const ui::Action&)> learnedKey = {})
        : document_(std::move(document)), window_(std::move(window)) {
        DocumentCommandOptions options;
        options.save = [this](bool saveAs) { saveDocument(saveAs); };
        if (learnedKey)
            options.taughtKey = [learnedKey](const std::string& action) -> std::optional<TaughtKey> {
                auto key = learnedKey(action);
                if (!key) return std::nullopt;
                return TaughtKey{key->unmodifiedDescription, key->modifierFlags};
            };
        installDocumentCommands(*this, document_, std::move(options));
    }
    std::shared_ptr<OrvoDocument> commandDocument() const override { return document_.lock(); }

private:
    // In place when the document has a file (unless saving as); otherwise
    // through the save sheet on the window (an "orvo" package).
    void saveDocument(bool saveAs) {
        auto d = document_.lock();
        if (!d) return;
        QWidget* window = window_ ? window_() : nullptr;
        if (const auto url = d->fileURL(); url && !saveAs) return write(*d, *url, window);
        ui::SavePanel panel;
        panel.title = saveAs ? "Save As" : "Save";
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

// The document in the window commands' terms.
// The desktop's sharing services for a saved document: the items are the
// package's path, then a text about the song.
class ShowInFileManagerService final : public DocumentSharingService {
public:
    std::string title() const override { return "Show in File Manager"; }
    std::string imageName() const override { return "folder"; }
    void performWithItems(const std::vector<std::string>& items) override {
        if (items.empty() || items[0].empty()) return;
        const std::filesystem::path folder = std::filesystem::path(items[0]).parent_path();
        ui::UrlOpener::shared().openURL(QUrl::fromLocalFile(QString::fromStdString(folder.string())).toString().toStdString());
    }
};

class CopyPathService final : public DocumentSharingService {
public:
    std::string title() const override { return "Copy Path"; }
    std::string imageName() const override { return "edit-copy"; }
    void performWithItems(const std::vector<std::string>& items) override {
        if (items.empty() || items[0].empty()) return;
        if (QClipboard* clipboard = QGuiApplication::clipboard())
            clipboard->setText(QString::fromStdString(items[0]));
    }
};

class CommandsDocument final : public WindowCommandsDocument {
public:
    explicit CommandsDocument(std::weak_ptr<OrvoDocument> document) : document_(std::move(document)) {}

    bool isSongValid() const override { return is(&OrvoDocument::isSongValid); }
    bool isLoopValid() const override { return is(&OrvoDocument::isLoopValid); }
    bool hasSelectedNoteEntries() const override {
        auto d = document_.lock();
        return d && !d->selectedNoteEntries().empty();
    }
    bool hasActiveRegion() const override {
        auto regions = regionInfo();
        return regions && regions->hasActiveRegion();
    }
    OrvoEntryRange activeRegionLoopRange() const override {
        auto regions = regionInfo();
        return regions ? regions->activeRegionLoopRange() : OrvoEntryRange{};
    }
    OrvoRegionEntryPtr activeRegion() const override {
        auto regions = regionInfo();
        return regions ? regions->activeRegion() : nullptr;
    }
    bool canExportNoteEntries() const override { return is(&OrvoDocument::canExportNoteEntries); }
    bool hasChords() const override { return is(&OrvoDocument::hasChords); }
    bool hasNotes() const override { return is(&OrvoDocument::hasNotes); }
    bool effectsVisible() const override { return is(&OrvoDocument::effectsVisible); }
    void setEffectsVisible(bool visible) override {
        if (auto d = document_.lock()) d->setEffectsVisible(visible);
    }
    void setZoomLevel(double level) override {
        if (auto d = document_.lock()) d->setZoomLevel(level);
    }
    bool noteEntryStorageHasChordEntries() const override { return is(&OrvoDocument::hasChords); }
    bool isChordDetectorInitialized() const override { return is(&OrvoDocument::isChordDetectorInitialized); }
    void detectAndReplaceChordsWithUndoDisabled(bool undoDisabled) override {
        if (auto d = document_.lock()) d->detectAndReplaceChordsWithUndoDisabled(undoDisabled);
    }
    bool sharingEnabled() const override { return is(&OrvoDocument::sharingEnabled); }
    std::vector<std::string> sharingItems() const override {
        auto d = document_.lock();
        auto items = d ? d->sharingItems() : std::nullopt;
        if (!items) return {};
        return {items->file.string(), items->text};
    }
    std::vector<std::shared_ptr<DocumentSharingService>> sharingServices() const override {
        if (!sharingEnabled()) return {};
        return {std::make_shared<ShowInFileManagerService>(), std::make_shared<CopyPathService>()};
    }
    std::optional<std::string> songTitle() const override {
        auto d = document_.lock();
        return d ? d->songTitle() : std::nullopt;
    }
    std::string audioFileURL() const override {
        auto d = document_.lock();
        return d && d->audioFileURL() ? d->audioFileURL()->string() : std::string();
    }
    OrvoDocumentMetadataPtr metadata() const override {
        auto d = document_.lock();
        return d ? d->metadata() : nullptr;
    }
    bool exportToMIDIFileAtURL(const std::string& url, const std::map<std::string, bool>& options,
                               Error* error) override {
        auto d = document_.lock();
        auto storage = d ? d->noteEntryStorage() : nullptr;
        auto info = d ? d->playbackInfoManager() : nullptr;
        if (!storage) {
            if (error) *error = Error("OrvoMIDIFileExporterDomain", -1, "There is no song to export.");
            return false;
        }
        UserInfo userInfo;
        for (const auto& [key, value] : options) userInfo[key] = AnyValue(value);
        return MIDIExport::exportToMIDIFileAtURL(*storage, url, userInfo, info ? double(info->sampleRate()) : 0.0, error);
    }

private:
    bool is(bool (OrvoDocument::*getter)() const) const {
        auto d = document_.lock();
        return d && ((*d).*getter)();
    }
    std::shared_ptr<RegionInfoManager> regionInfo() const {
        auto d = document_.lock();
        return d ? d->regionInfoManager() : nullptr;
    }

    std::weak_ptr<OrvoDocument> document_;
};

// The window commands' host: the window controller's parts (its window,
// heads-up display and song view) and the document's playback roles.
class CommandsHost final : public WindowCommandsHost {
public:
    CommandsHost(const std::shared_ptr<OrvoDocument>& document,
                 std::weak_ptr<ui::OrvoDocumentWindowController> controller,
                 std::function<std::optional<WindowLearnedKey>(const ui::Action&)> learnedKey)
        : document_(document), controller_(std::move(controller)), commandsDocument_(document),
          noteDisplaySettings_(document), learnedKey_(std::move(learnedKey)) {}

    QWidget* window() const override {
        auto c = controller_.lock();
        return c && c->isWindowLoaded() ? c->window() : nullptr;
    }
    WindowCommandsDocument* document() const override { return &commandsDocument_; }
    // The document owns its playback controller, which stands behind each role.
    PlaybackControl* playbackControl() const override {
        auto d = document_.lock();
        return d ? d->playbackControl().get() : nullptr;
    }
    PlaybackInfoManager* playbackInfoManager() const override {
        auto d = document_.lock();
        return d ? d->playbackInfoManager().get() : nullptr;
    }
    TranscriptionCursorControl* transcriptionCursorControl() const override {
        auto d = document_.lock();
        return d ? d->transcriptionCursorControl().get() : nullptr;
    }
    ui::OrvoNoteDisplaySettingsControl* noteDisplaySettingsControl() const override { return &noteDisplaySettings_; }
    long displayType() const override {
        auto* hud = hud_();
        return hud ? hud->displayType() : 1;
    }
    void setDisplayType(long type) override {
        if (auto* hud = hud_()) hud->setDisplayType(type);
    }
    void reflectCurrentFrame(int64_t frame) override {
        if (auto view = songView()) view->reflectCurrentFrame(frame);
    }
    double zoomLevelToFitRange(OrvoEntryRange range) override {
        auto view = songView();
        return view ? view->zoomLevelToFitRange(range) : 1.0;
    }
    int64_t startFrameForRange(OrvoEntryRange range) override {
        auto view = songView();
        return view ? view->startFrameForRange(range) : int64_t(range.location);
    }
    void setVisibleStartFrame(int64_t frame) override {
        if (auto view = songView()) view->setVisibleStartFrame(frame);
    }
    std::optional<WindowLearnedKey> keyboardMessageForAction(const ui::Action& action) const override {
        return learnedKey_ ? learnedKey_(action) : std::nullopt;
    }
    const ui::MenuItem* shareMenuItem() const override { return nullptr; }

private:
    window::OrvoHUDViewController* hud_() const {
        auto c = controller_.lock();
        return c ? c->hudViewController() : nullptr;
    }
    std::shared_ptr<songview::VELKSpectrogramViewController> songView() const {
        auto c = controller_.lock();
        return c ? c->spectrogramViewController() : nullptr;
    }

    std::weak_ptr<OrvoDocument> document_;
    std::weak_ptr<ui::OrvoDocumentWindowController> controller_;
    mutable CommandsDocument commandsDocument_;
    mutable NoteDisplaySettings noteDisplaySettings_;
    std::function<std::optional<WindowLearnedKey>(const ui::Action&)> learnedKey_;
};

// What the document holds: shows and closes the window.
class DocumentWindowHandle final : public WindowController {
public:
    DocumentWindowHandle(std::shared_ptr<WindowDocument> adapter,
                         std::shared_ptr<ui::OrvoDocumentWindowController> controller,
                         std::shared_ptr<DocumentCommandResponder> commands,
                         std::shared_ptr<CommandsHost> windowCommandsHost,
                         std::shared_ptr<WindowCommands> windowCommands)
        : adapter_(std::move(adapter)), controller_(std::move(controller)), commands_(std::move(commands)),
          windowCommandsHost_(std::move(windowCommandsHost)), windowCommands_(std::move(windowCommands)) {}
    ~DocumentWindowHandle() override {
        // The document lets go of this while the window is closing: the
        // window (and its controller) go once that event is over.
        auto controller = std::move(controller_);
        auto adapter = std::move(adapter_);
        auto commands = std::move(commands_);
        auto host = std::move(windowCommandsHost_);
        auto windowCommands = std::move(windowCommands_);
        struct ClosingWindow { // released in reverse order: the commands first, the controller last
            decltype(controller) windowController;
            decltype(adapter) documentAdapter;
            decltype(commands) documentCommands;
            decltype(host) commandsHost;
            decltype(windowCommands) menuCommands;
        };
        if (controller)
            releaseAfterCurrentEvent(std::make_shared<ClosingWindow>(ClosingWindow{std::move(controller), std::move(adapter),
                                                                                  std::move(commands), std::move(host),
                                                                                  std::move(windowCommands)}));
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
    std::shared_ptr<CommandsHost> windowCommandsHost_;
    std::shared_ptr<WindowCommands> windowCommands_;
};

} // namespace

void installDocumentWindowParts() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    ui::installIsolationTab();
    setSongExporterFactory(&makeWindowSongExporter);
    ui::installChordPicker();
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
        if (options.defaultContentSize) windowOptions.defaultContentSize = options.defaultContentSize();
        auto controller = ui::OrvoDocumentWindowController::create(adapter, std::move(windowOptions));
        // Its close button asks the document first (Save… / Don't Save / Cancel).
        controller->setWindowShouldClose([weak = std::weak_ptr<OrvoDocument>(shared)] {
            auto d = weak.lock();
            return !d || d->windowShouldClose();
        });
        adapter->setWindowController(controller);
        // The window's menu commands answer on the controller.
        auto host = std::make_shared<CommandsHost>(shared, controller, options.learnedKey);
        auto windowCommands = WindowCommands::make(*host);
        windowCommands->install(*controller);
        adapter->setWindowCommands(windowCommands);
        // The document's commands follow the window controller on the chain.
        std::weak_ptr<ui::OrvoDocumentWindowController> weakController = controller;
        auto commands = std::make_shared<DocumentCommandResponder>(shared, [weakController]() -> QWidget* {
            auto c = weakController.lock();
            return c && c->isWindowLoaded() ? c->window() : nullptr;
        }, options.learnedKey);
        controller->setDocument(commands.get());
        document.setPlaybackDelegate(std::static_pointer_cast<OrvoDocumentPlaybackDelegate>(adapter));
        auto handle = std::make_shared<DocumentWindowHandle>(adapter, controller, commands, host, windowCommands);
        controller->synchronizeWindowTitleWithDocumentName(document.displayName());
        return handle;
    };
}

} // namespace orvo
