#include "app/Application/ToolkitWindows.h"

#include "app/Document/OrvoFileTypes.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/responder/Window.h"
#include "ui/toolkit/DragSongHere.h"
#include "ui/toolkit/WelcomeWindow.h"

namespace orvo {

namespace {

// The document as the drag window sees it, held weakly.
class DocumentForDragWindow : public toolkit::DragSongHereDocument {
public:
    explicit DocumentForDragWindow(std::weak_ptr<OrvoDocument> document) : document_(std::move(document)) {}
    std::optional<std::filesystem::path> audioFileURL() const override {
        auto d = document_.lock();
        return d ? d->audioFileURL() : std::nullopt;
    }
    void setAudioFileURL(std::optional<std::filesystem::path> url) override {
        if (auto d = document_.lock()) d->setAudioFileURL(std::move(url));
    }
    bool beginProcessingNewAudioFile(Error* error) override {
        auto d = document_.lock();
        return d && d->beginProcessingNewAudioFile(error);
    }
    // Later on the main queue: closing the document takes its windows down,
    // and the drop that asked is still running in one of them.
    void close() override {
        mainQueue().async([weak = document_] {
            if (auto d = weak.lock(); d && !d->isClosed()) d->close();
        });
    }

private:
    std::weak_ptr<OrvoDocument> document_;
};

// The document's view of a toolkit window controller.
class DragWindowForDocument : public WindowController {
public:
    explicit DragWindowForDocument(std::unique_ptr<toolkit::OrvoDragSongHereWindowController> controller,
                                   std::shared_ptr<toolkit::DragSongHereDocument> document,
                                   std::weak_ptr<OrvoDocument> orvoDocument)
        : controller_(std::move(controller)) {
        // Its close button asks the document first (a reopened autosaved
        // song still being analysed holds edits).
        // (The document's own close of it, as when the document window takes
        // its place, asks nothing.)
        controller_->setWindowShouldClose([this, orvoDocument] {
            if (closing_) return true;
            auto d = orvoDocument.lock();
            return !d || d->windowShouldClose();
        });
        // The user closing the window closes the untitled document with it.
        controller_->onWindowWillClose([this, document] {
            if (!closing_) document->close();
        });
    }
    void showWindow() override { controller_->showWindow(); }
    void close() override {
        closing_ = true;
        if (controller_->isWindowLoaded()) controller_->close();
    }

private:
    std::unique_ptr<toolkit::OrvoDragSongHereWindowController> controller_;
    bool closing_ = false;
};

class IntroWindowForApplication : public IntroWindowController {
public:
    explicit IntroWindowForApplication(toolkit::IntroWindowServices services) : controller_(std::move(services)) {}
    void showWindow() override { controller_.showWindow(); }
    bool isWindowVisible() const override {
        return controller_.isWindowLoaded() && controller_.window()->isVisible();
    }
    void closeWindow() override {
        if (controller_.isWindowLoaded()) controller_.close();
    }

private:
    mutable toolkit::OrvoIntroWindowController controller_; // window() loads on demand, so it is not const
};

} // namespace

std::shared_ptr<toolkit::DragSongHereServices> dragSongHereServices(const ProductSettings& settings) {
    auto dragServices = std::make_shared<toolkit::DragSongHereServices>();
    dragServices->isOrvoDocument = [](const std::filesystem::path& url) { return OrvoAppController::isOrvoDocument(url); };
    dragServices->canOpenFile = [](const std::filesystem::path& url) { return OrvoAppController::canOpenFile(url); };
    dragServices->unsupportedFileError = [] { return unsupportedFileError(); };
    dragServices->openDocument = [](const std::filesystem::path& url) {
        if (auto* application = OrvoApplication::shared()) application->openFile(url);
    };
    dragServices->protectedSongSupportArticle = settings.protectedSongSupportArticleURL();
    return dragServices;
}

void installToolkitWindowFactories(OrvoApplication::Options& options, const ProductSettings& settings) {
    auto dragServices = dragSongHereServices(settings);
    options.documentServices.makeDragSongHereWindowController =
        [dragServices](OrvoDocument& document) -> WindowControllerPtr {
        auto shared = std::static_pointer_cast<OrvoDocument>(document.shared_from_this());
        auto forWindow = std::make_shared<DocumentForDragWindow>(shared);
        return std::make_shared<DragWindowForDocument>(
            std::make_unique<toolkit::OrvoDragSongHereWindowController>(forWindow, dragServices), forWindow, shared);
    };

    toolkit::IntroWindowServices introServices;
    for (toolkit::IntroURL page : toolkit::allIntroURLs())
        if (auto url = settings.introPageURL(toolkit::introURLName(page))) introServices.links.addresses[page] = *url;
    introServices.recentDocumentsMenu = []() -> ui::Menu* {
        auto* application = OrvoApplication::shared();
        return application ? application->recentDocumentsMenu() : nullptr;
    };
    options.controller.makeIntroWindowController = [introServices]() -> std::unique_ptr<IntroWindowController> {
        return std::make_unique<IntroWindowForApplication>(introServices);
    };
}

} // namespace orvo
