#include "app/Application/DocumentWindowFactory.h"

#include "app/Document/FreedMemory.h"
#include "app/Document/OrvoDocumentController.h"
#include "app/WindowSongExporter.h"
#include "app/commands/DocumentCommandResponder.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Log.h"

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

// Whether the document is closing its window itself (then the window's
// close leaves the document alone).
struct ClosingState {
    bool fromDocument = false;
};

// What the document holds: shows and closes the window.
class DocumentWindowHandle final : public WindowController {
public:
    DocumentWindowHandle(std::shared_ptr<ClosingState> closing, std::shared_ptr<ui::OrvoDocumentWindowController> controller,
                         std::shared_ptr<DocumentCommandResponder> commands, std::shared_ptr<WindowCommands> windowCommands)
        : closing_(std::move(closing)), controller_(std::move(controller)), commands_(std::move(commands)),
          windowCommands_(std::move(windowCommands)) {}
    ~DocumentWindowHandle() override {
        // The document lets go of this while the window is closing: the
        // window (and its controller) go once that event is over.
        auto controller = std::move(controller_);
        auto commands = std::move(commands_);
        auto windowCommands = std::move(windowCommands_);
        struct ClosingWindow {
            decltype(controller) windowController;
            decltype(commands) documentCommands;
            decltype(windowCommands) menuCommands;
            // The window controller's document (the responder after it on
            // the chain) is the document commands: it lets go of them before
            // they go, and goes last itself.
            ~ClosingWindow() {
                if (windowController) windowController->setDocument(nullptr);
                menuCommands.reset();
                documentCommands.reset();
                windowController.reset();
                returnFreedMemorySoon(); // the window's views and images
            }
        };
        if (controller)
            releaseAfterCurrentEvent(std::make_shared<ClosingWindow>(
                ClosingWindow{std::move(controller), std::move(commands), std::move(windowCommands)}));
    }
    void showWindow() override {
        if (controller_) controller_->showWindow();
    }
    void close() override {
        closing_->fromDocument = true;
        if (controller_) controller_->close();
    }
    void synchronizeWindowTitleWithDocumentName() override {
        if (auto d = document(); d && controller_) controller_->synchronizeWindowTitleWithDocumentName(d->displayName());
    }

private:
    std::shared_ptr<ClosingState> closing_;
    std::shared_ptr<ui::OrvoDocumentWindowController> controller_;
    std::shared_ptr<DocumentCommandResponder> commands_;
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
        std::weak_ptr<OrvoDocument> weakDocument = shared;
        auto closing = std::make_shared<ClosingState>();
        auto windowCommandsSlot = std::make_shared<std::weak_ptr<WindowCommands>>();

        ui::OrvoDocumentWindowController::Options windowOptions;
        ui::registerChordLanes(windowOptions.laneFactory);
        lanes::registerNoteLane(windowOptions.laneFactory);
        lanes::registerRegionBar(windowOptions.laneFactory);
        lanes::registerMarkerLane(windowOptions.laneFactory);
        lanes::registerNotationBackground(windowOptions.laneFactory);
        lanes::registerTablatureLane(windowOptions.laneFactory);
        windowOptions.frameDefaults = options.frameDefaults ? options.frameDefaults() : nullptr;
        if (options.defaultContentSize) windowOptions.defaultContentSize = options.defaultContentSize();
        windowOptions.learnedKey = options.learnedKey;
        // The document controller keeps where the next window goes.
        windowOptions.nextWindowPoint = [documentController = options.documentController] {
            auto* controller = documentController ? documentController() : nullptr;
            return controller ? controller->nextDocumentWindowPoint() : std::array<double, 2>{};
        };
        windowOptions.setNextWindowPoint = [documentController = options.documentController](std::array<double, 2> point) {
            if (auto* controller = documentController ? documentController() : nullptr)
                controller->setNextDocumentWindowPoint(point);
        };
        // Its only window is gone: the document saves, stops and closes too,
        // once the window's close has run to its end (unless the document
        // is closing itself).
        windowOptions.windowWillClose = [weakDocument, closing, windowCommandsSlot] {
            if (auto commands = windowCommandsSlot->lock()) commands->windowWillClose();
            if (closing->fromDocument) return;
            auto d = weakDocument.lock();
            if (!d) return;
            d->documentWindowWillClose();
            mainQueue().async([weakDocument] {
                if (auto document = weakDocument.lock()) {
                    Error error;
                    if (!document->close(&error)) ORVO_LOG_ERROR("Could not close the document: " + error.description());
                }
            });
        };
        auto controller = ui::OrvoDocumentWindowController::create(shared, std::move(windowOptions));
        // Its close button asks the document first (Save… / Don't Save / Cancel).
        controller->setWindowShouldClose([weakDocument] {
            auto d = weakDocument.lock();
            return !d || d->windowShouldClose();
        });
        // The window's menu commands answer on the controller.
        auto windowCommands = WindowCommands::make(*controller);
        windowCommands->install(*controller);
        *windowCommandsSlot = windowCommands;
        // The document's commands follow the window controller on the chain.
        std::weak_ptr<ui::OrvoDocumentWindowController> weakController = controller;
        auto commands = std::make_shared<DocumentCommandResponder>(weakDocument, [weakController]() -> QWidget* {
            auto c = weakController.lock();
            return c ? c->documentWindow() : nullptr;
        }, options.learnedKey);
        controller->setDocument(commands.get());
        document.setPlaybackDelegate(std::static_pointer_cast<OrvoDocumentPlaybackDelegate>(controller));
        auto handle = std::make_shared<DocumentWindowHandle>(closing, controller, commands, windowCommands);
        controller->synchronizeWindowTitleWithDocumentName(document.displayName());
        return handle;
    };
}

} // namespace orvo
