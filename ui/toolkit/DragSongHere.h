// The drag-song-here window: what a document without a song shows. Its drop
// view judges each drag on entry (a file URL or a music-library track),
// shows the verdict on drop, and posts OrvoFileDraggedNotification for a
// song or document it can open; the window controller acts only on drops in
// its own window: a document package opens as a document of its own (and
// the untitled document closes), a song becomes the document's song and
// starts its processing. The view controller shows the drag's state through
// a stack of view states (idle, drag in progress, successful drop).
//
// The window reaches the document and the application only through
// DragSongHereDocument and DragSongHereServices, which the program fills.
//
// Main thread only. The window controller owns its view controller; the
// view controller owns its views and its state stack; each state refers to
// the view controller that owns it (not owning it back).
#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/ui/controllers/Controllers.h"
#include "platform/ui/dragdrop/DragDrop.h"
#include "platform/ui/layers/Layer.h"
#include "ui/toolkit/Cells.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvo::toolkit {

inline constexpr const char* kOrvoFileDraggedNotification = "OrvoFileDraggedNotification";
inline constexpr const char* kDragErrorDomain = "com.velkmoor.orvo";
inline constexpr long kDragErrorCode = -1;

// What the window needs of the application (all may be empty: a missing
// test refuses, a missing opener does nothing).
struct DragSongHereServices {
    // A document package ("orvo", "orvobundle", any case).
    std::function<bool(const std::filesystem::path&)> isOrvoDocument;
    // A song or document the program opens.
    std::function<bool(const std::filesystem::path&)> canOpenFile;
    // The program's refusal of a file canOpenFile refuses (the same words
    // as everywhere else); null: this window's own text.
    std::function<Error()> unsupportedFileError;
    // Opens a document package with its window shown; failures are the
    // document controller's to report.
    std::function<void(const std::filesystem::path&)> openDocument;
    // The support article ending the protected-song message; none: the
    // message ends without an address.
    std::optional<std::string> protectedSongSupportArticle;
};

// The document as the window sees it.
class DragSongHereDocument {
public:
    virtual ~DragSongHereDocument() = default;
    virtual std::optional<std::filesystem::path> audioFileURL() const = 0;
    virtual void setAudioFileURL(std::optional<std::filesystem::path> url) = 0;
    // Starts playback and analysis of audioFileURL(); false with *error.
    virtual bool beginProcessingNewAudioFile(Error* error) = 0;
    virtual void close() = 0;
};

// ---------------------------------------------------------------- drop view

class OrvoDraggableContentView;

class DraggableContentViewDelegate {
public:
    virtual ~DraggableContentViewDelegate() = default;
    virtual void draggableContentViewDragDidEnter(OrvoDraggableContentView& view) = 0;
    virtual void draggableContentViewDragDidExit(OrvoDraggableContentView& view) = 0;
    virtual void draggableContentViewDidAcceptDrag(OrvoDraggableContentView& view) = 0;
};

enum class DragVerdict { accept, remote, protectedSong, unsupported, genericFailure };

// The error shown for a verdict other than accept (domain
// "com.velkmoor.orvo", code -1).
Error dragErrorForVerdict(DragVerdict verdict, const std::optional<std::string>& supportArticle);

// Reading the music library's track description.
// The only track of "Tracks", or none (missing, or zero or several tracks).
const PlistValue* trackDictionaryFromMusicLibraryMetadata(const PlistValue& metadata);
bool dragFromMusicLibraryIsRemoteFile(const PlistValue& metadata);
bool dragFromMusicLibraryIsProtected(const PlistValue& metadata);
// "Location" when it is a string naming a file:// URL.
std::optional<std::filesystem::path> dragFromMusicLibraryURL(const PlistValue& metadata);

// A view that takes dragged files and library tracks (also the parent of the
// document window's content, where its drops are posted and ignored).
class OrvoDraggableContentView : public ui::View, public ui::DropTarget {
public:
    explicit OrvoDraggableContentView(ui::Rect frame = {}, ui::View* superview = nullptr);

    DraggableContentViewDelegate* delegate() const { return delegate_; }
    void setDelegate(DraggableContentViewDelegate* delegate) { delegate_ = delegate; }
    // The application's tests and the support article (kept by the view).
    void setServices(std::shared_ptr<const DragSongHereServices> services) { services_ = std::move(services); }

    bool willPresentDragError() const { return willPresentDragError_; }
    const std::optional<Error>& dragError() const { return dragError_; }

    // The verdict on a drag, as entering judges it.
    DragVerdict judgeDrag(const ui::DraggingInfo& info) const;

    std::vector<std::string> registeredDraggedTypes() const override;
    unsigned draggingEntered(const ui::DraggingInfo& info) override;
    unsigned draggingUpdated(const ui::DraggingInfo&) override { return ui::kDragOperationCopy; }
    void draggingExited(const ui::DraggingInfo* info) override;
    // Presents a judged error (and stops), or hands an openable URL on;
    // false when the drag carried nothing to open.
    bool performDragOperation(const ui::DraggingInfo& info) override;
    void draggingEnded(const ui::DraggingInfo& info) override;

    // Posts OrvoFileDraggedNotification with {"url": path} after 0.001 s on
    // the main queue.
    void sendDragNotification(const std::filesystem::path& url);

    static std::string dropText();
    static std::string dragErrorText();

private:
    bool canOpenFile(const std::filesystem::path& url) const;
    std::optional<std::filesystem::path> droppedURL(const ui::DraggingInfo& info) const;
    DraggableContentViewDelegate* delegate_ = nullptr;
    std::shared_ptr<const DragSongHereServices> services_;
    bool willPresentDragError_ = false;
    std::optional<Error> dragError_;
};

// ---------------------------------------------------------------- states

template <class State>
class ViewControllerStateManager {
public:
    using StatePtr = std::shared_ptr<State>;
    // Index 0 is the current state.
    const std::vector<StatePtr>& viewStateStack() const { return stack_; }

    void push(StatePtr state) {
        stack_.insert(stack_.begin(), state);
        state->enter();
    }
    // Removes the top and re-enters the new top.
    StatePtr pop() {
        if (stack_.empty()) return nullptr;
        StatePtr removed = stack_.front();
        stack_.erase(stack_.begin());
        if (!stack_.empty()) stack_.front()->enter();
        return removed;
    }
    // Pops until empty; the removed states in the order removed.
    std::vector<StatePtr> reset() {
        std::vector<StatePtr> removed;
        while (!stack_.empty()) removed.push_back(pop());
        return removed;
    }

private:
    std::vector<StatePtr> stack_;
};

class DragSongHereViewController;

class DragViewState {
public:
    explicit DragViewState(DragSongHereViewController& controller) : viewController_(&controller) {}
    virtual ~DragViewState() = default;
    virtual void enter() {}
    DragSongHereViewController& viewController() const { return *viewController_; }

private:
    DragSongHereViewController* viewController_;
};

class IdleViewState : public DragViewState {
public:
    using DragViewState::DragViewState;
    void enter() override;
};

class DragInProgressViewState : public DragViewState {
public:
    using DragViewState::DragViewState;
    void enter() override;
};

class SuccessfulDropViewState : public DragViewState {
public:
    using DragViewState::DragViewState;
    void enter() override;
};

// An image drawn by its layer, so its opacity (the view's alpha) can pulse.
class LayerImageView : public ui::View {
public:
    explicit LayerImageView(ui::View* superview = nullptr);
    void setImage(QImage image);
    const QImage& image() const { return image_; }
    // The layer's opacity.
    double imageAlpha() const;
    void setImageAlpha(double alpha);

private:
    QImage image_;
};

// ---------------------------------------------------------------- controllers

class DragSongHereViewController : public ui::ViewController, public DraggableContentViewDelegate {
public:
    explicit DragSongHereViewController(std::shared_ptr<const DragSongHereServices> services = {});

    TextLabel* statusText() const { return statusText_; }
    // "or Choose a Song…" under the status: a click asks for a song with the
    // open panel and takes it as a drop; shown only while idle.
    TextLabel* chooseSongLabel() const { return chooseSongLabel_; }
    LayerImageView* statusImageView() const { return statusImageView_; }
    ImageView* iconImageView() const { return iconImageView_; }
    OrvoDraggableContentView* draggableContentView() const { return draggableContentView_; }
    ViewControllerStateManager<DragViewState>& stateManager() { return stateManager_; }

    void resetViewState();
    void transitionToProgressView();
    // The choose-a-song label's action: the open panel as a sheet, then the
    // chosen file as if dropped (a file the program cannot open is refused
    // with the drop's words and the window stays idle).
    void chooseSong();
    // 2 s key frames of "opacity" 0.3 → 1 → 0.3, repeating without end.
    static ui::Animation progressAnimation();

    void draggableContentViewDragDidEnter(OrvoDraggableContentView& view) override;
    void draggableContentViewDragDidExit(OrvoDraggableContentView& view) override;
    void draggableContentViewDidAcceptDrag(OrvoDraggableContentView& view) override;

protected:
    void loadView() override;

private:
    std::shared_ptr<const DragSongHereServices> services_;
    TextLabel* statusText_ = nullptr;
    TextLabel* chooseSongLabel_ = nullptr;
    LayerImageView* statusImageView_ = nullptr;
    ImageView* iconImageView_ = nullptr;
    OrvoDraggableContentView* draggableContentView_ = nullptr;
    ViewControllerStateManager<DragViewState> stateManager_;
};

class OrvoDragSongHereWindowController : public ui::WindowController {
public:
    OrvoDragSongHereWindowController(std::shared_ptr<DragSongHereDocument> document,
                                     std::shared_ptr<const DragSongHereServices> services);

    DragSongHereViewController& dragSongHereViewController() const { return *viewController_; }
    std::string windowTitleForDocumentDisplayName(const std::string&) const override { return "Orvo"; }

    // The observer of OrvoFileDraggedNotification: acts on drops inside
    // this window only.
    void fileDragged(const Notification& notification);
    void handleDraggedFileAtURL(const std::filesystem::path& url);

protected:
    void loadWindow() override;
    void windowDidLoad() override;

private:
    std::shared_ptr<DragSongHereDocument> document_;
    std::shared_ptr<const DragSongHereServices> services_;
    std::shared_ptr<DragSongHereViewController> viewController_;
    NotificationToken fileDraggedToken_;
};

} // namespace orvo::toolkit
