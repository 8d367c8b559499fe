/*
 * Takes a song by drag or file panel and hands it to a document, while a stack of view states
 * shows the progress. On entry the drop view judges the drag and keeps an error for a refused one;
 * on drop it either presents that error or tells its delegate, the view controller, and posts a
 * notification a moment later. The window controller picks up notifications from views in its own
 * window, then opens the file as a document or starts processing it as audio. If processing can't
 * begin, the view goes back to idle.
 */
#include "ui/toolkit/DragSongHere.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/ui/controllers/Sheets.h"
#include "ui/toolkit/Layout.h"
#include "ui/toolkit/StyledViews.h"

#include <QUrl>

#include <algorithm>
#include <cctype>
#include <cfloat>

namespace orvo::toolkit {

namespace {

constexpr const char* kStateComment = "Shown in the main drag window";

std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

std::string stateText(const char* english) { return localizedString(english); }

} // namespace

// ---------------------------------------------------------------- errors

Error dragErrorForVerdict(DragVerdict verdict, const std::optional<std::string>& supportArticle) {
    std::string description = "Cannot load file", recovery;
    switch (verdict) {
    case DragVerdict::remote:
        description = "Download this song first!";
        recovery = "In iTunes, you must first download this song from iTunes Match using the cloud download button "
                   "to use it with Orvo.";
        break;
    case DragVerdict::protectedSong:
        description = "Cannot load protected file";
        recovery = localizedString("Orvo is unable to load Protected AAC audio files. You must obtain an iTunes Plus "
                                   "copy of this song using iTunes before you can use it with Orvo. See: ") +
                   supportArticle.value_or("");
        // Returns here because the recovery text is already localized and has the article
        // appended; the shared return below would look the joined text up as a key.
        return Error(kDragErrorDomain, kDragErrorCode, localizedString(description), recovery);
    case DragVerdict::unsupported:
        recovery = "Orvo is unable to support the type of audio file that you dragged. Please contact support if "
                   "you received this message in error.";
        break;
    // `accept` is no error, but the switch covers it; it gets the generic text.
    case DragVerdict::accept:
    case DragVerdict::genericFailure:
        recovery = "Orvo cannot load the file you dragged. Please contact support and inform us of this error.";
        break;
    }
    return Error(kDragErrorDomain, kDragErrorCode, localizedString(description), localizedString(recovery));
}

// ---------------------------------------------------------------- library data

const PlistValue* trackDictionaryFromMusicLibraryMetadata(const PlistValue& metadata) {
    const PlistValue* tracks = metadata.find("Tracks");
    if (!tracks || !tracks->dictionary() || tracks->dictionary()->size() != 1) return nullptr;
    const PlistValue& track = tracks->dictionary()->begin()->second;
    return track.dictionary() ? &track : nullptr;
}

bool dragFromMusicLibraryIsRemoteFile(const PlistValue& metadata) {
    const PlistValue* track = trackDictionaryFromMusicLibraryMetadata(metadata);
    if (!track) return false;
    logInfo("Dragged library track: " + track->debugDescription());
    const PlistValue* type = track->find("Track Type");
    // The match is exact and case-sensitive; a track without this key, or with a value that isn't
    // a string, counts as not remote.
    return type && type->string() && *type->string() == "Remote";
}

bool dragFromMusicLibraryIsProtected(const PlistValue& metadata) {
    const PlistValue* track = trackDictionaryFromMusicLibraryMetadata(metadata);
    const PlistValue* value = track ? track->find("Protected") : nullptr;
    return value && value->boolValue();
}

std::optional<std::filesystem::path> dragFromMusicLibraryURL(const PlistValue& metadata) {
    const PlistValue* track = trackDictionaryFromMusicLibraryMetadata(metadata);
    const PlistValue* location = track ? track->find("Location") : nullptr;
    if (!location || !location->string()) return std::nullopt;
    const QUrl url(QString::fromStdString(*location->string()), QUrl::StrictMode);
    if (!url.isValid() || !url.isLocalFile() || url.toLocalFile().isEmpty()) return std::nullopt;
    return std::filesystem::path(url.toLocalFile().toStdString());
}

// ---------------------------------------------------------------- drop view

OrvoDraggableContentView::OrvoDraggableContentView(ui::Rect frame, ui::View* superview) : ui::View(frame, superview) {
    setAcceptDrops(true);
    new ui::QtDropAdapter(this, this);
}

std::vector<std::string> OrvoDraggableContentView::registeredDraggedTypes() const {
    return {ui::kFileURLType, ui::kMusicLibraryMetadataType};
}

bool OrvoDraggableContentView::canOpenFile(const std::filesystem::path& url) const {
    // Without services or a canOpenFile callback the answer is false, so no file can be opened.
    return services_ && services_->canOpenFile && services_->canOpenFile(url);
}

DragVerdict OrvoDraggableContentView::judgeDrag(const ui::DraggingInfo& info) const {
    // Library metadata is looked at before file URLs because it alone can tell that a track is
    // remote or flagged as protected. An accepted library track has not been through canOpenFile
    // yet; performDragOperation() does that on drop.
    if (info.hasType(ui::kMusicLibraryMetadataType)) {
        auto metadata = info.propertyListForType(ui::kMusicLibraryMetadataType);
        if (!metadata) return DragVerdict::genericFailure;
        if (dragFromMusicLibraryIsRemoteFile(*metadata)) return DragVerdict::remote;
        if (dragFromMusicLibraryIsProtected(*metadata)) return DragVerdict::protectedSong;
        return DragVerdict::accept;
    }
    if ((info.sourceOperationMask() & ui::kDragOperationCopy) && info.hasType(ui::kFileURLType)) {
        if (info.fileURLs().empty()) return DragVerdict::genericFailure;
        // Only the first of several dragged files is judged, the same one droppedURL() returns.
        const std::filesystem::path url = info.fileURLs().front();
        // Tested before canOpenFile so that a protected song gets its own explanation and not the
        // unsupported one. Lowercasing makes "Song.M4P" match too.
        if (lowercase(url.extension().string()) == ".m4p") return DragVerdict::protectedSong;
        return canOpenFile(url) ? DragVerdict::accept : DragVerdict::unsupported;
    }
    return DragVerdict::genericFailure;
}

unsigned OrvoDraggableContentView::draggingEntered(const ui::DraggingInfo& info) {
    const DragVerdict verdict = judgeDrag(info);
    if (verdict != DragVerdict::accept) {
        // For unsupported files the services' own error comes first, with the built-in text as the
        // fallback.
        if (verdict == DragVerdict::unsupported && services_ && services_->unsupportedFileError)
            dragError_ = services_->unsupportedFileError();
        else
            dragError_ = dragErrorForVerdict(verdict, services_ ? services_->protectedSongSupportArticle : std::nullopt);
        // Set here but not cleared on an accepted entry; draggingExited() and draggingEnded()
        // clear it so that one drag's error can't block the next.
        willPresentDragError_ = true;
    }
    if (delegate_) delegate_->draggableContentViewDragDidEnter(*this);
    // Copy is returned for refused drags too, so that the drop still arrives and
    // performDragOperation() can explain the refusal.
    return ui::kDragOperationCopy;
}

void OrvoDraggableContentView::draggingExited(const ui::DraggingInfo*) {
    dragError_.reset();
    willPresentDragError_ = false;
    // The delegate pops the state it pushed on entry, so each entry needs one matching exit unless
    // the drop is accepted.
    if (delegate_) delegate_->draggableContentViewDragDidExit(*this);
}

// The delegate is not told here: performDragOperation() has already reported an exit or an
// acceptance, and a second exit would pop one state too many.
void OrvoDraggableContentView::draggingEnded(const ui::DraggingInfo&) {
    dragError_.reset();
    willPresentDragError_ = false;
}

std::optional<std::filesystem::path> OrvoDraggableContentView::droppedURL(const ui::DraggingInfo& info) const {
    // File URLs win over library metadata here, the reverse of judgeDrag(). If the type is present
    // but its list is empty, the result is nothing and the metadata is not tried.
    if (info.hasType(ui::kFileURLType))
        return info.fileURLs().empty() ? std::nullopt : std::optional(std::filesystem::path(info.fileURLs().front()));
    if (info.hasType(ui::kMusicLibraryMetadataType)) {
        auto metadata = info.propertyListForType(ui::kMusicLibraryMetadataType);
        if (metadata) return dragFromMusicLibraryURL(*metadata);
    }
    return std::nullopt;
}

bool OrvoDraggableContentView::performDragOperation(const ui::DraggingInfo& info) {
    if (willPresentDragError_ && dragError_) {
        // The drag was judged unusable on entry: show why, and load nothing.
        ui::ErrorPresenter::shared().presentError(*dragError_, window());
        if (delegate_) delegate_->draggableContentViewDragDidExit(*this);
        // The drop counts as handled although nothing was loaded, since the user has been shown
        // the reason.
        return true;
    }
    const auto url = droppedURL(info);
    if (!url || !canOpenFile(*url)) {
        // Nothing to open (a drag of several library tracks): back to where
        // the view was, and the drop is not performed.
        if (delegate_) delegate_->draggableContentViewDragDidExit(*this);
        return false;
    }
    // The view changes to its progress state before the notification goes out, so a receiver that
    // fails can reset it afterwards.
    if (delegate_) delegate_->draggableContentViewDidAcceptDrag(*this);
    sendDragNotification(*url);
    return true;
}

void OrvoDraggableContentView::sendDragNotification(const std::filesystem::path& url) {
    // Posted from a later turn of the main queue, so the drop or sheet callback has returned
    // before receivers open documents or close the window. The guarded pointer drops the post if
    // the view is gone by then.
    mainQueue().asyncAfter(secondsInterval(0.001), [view = QPointer<OrvoDraggableContentView>(this), url] {
        if (!view) return;
        NotificationCenter::defaultCenter().post(kOrvoFileDraggedNotification, identityOf(view.data()),
                                                 UserInfo{{"url", AnyValue(url.string())}});
    });
}

std::string OrvoDraggableContentView::dropText() { return localizedString("Drag Song Here"); }
std::string OrvoDraggableContentView::dragErrorText() { return localizedString("Cannot Drag File"); }

// ---------------------------------------------------------------- states

LayerImageView::LayerImageView(ui::View* superview) : ui::View(ui::Rect{}, superview) {
    auto layer = std::make_shared<ui::Layer>();
    layer->setContentsGravity(ui::ContentsGravity::center);
    setLayer(layer);
    // Mouse events pass through to the view beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void LayerImageView::setImage(QImage image) {
    image_ = std::move(image);
    layer()->setContents(image_);
}

double LayerImageView::imageAlpha() const { return layer()->opacity(); }
void LayerImageView::setImageAlpha(double alpha) { layer()->setOpacity(alpha); }

void IdleViewState::enter() {
    auto& c = viewController();
    c.statusText()->setStringValue(stateText("Drag Song Here"));
    c.chooseSongLabel()->setHiddenView(false);
    c.iconImageView()->setHiddenView(false);
    c.iconImageView()->setImage(namedImage("DropAreaNormal"));
    // Hides the status image but leaves a pulse on its layer in place; DragInProgressViewState
    // removes it when the image is next shown during a drag.
    c.statusImageView()->setHiddenView(true);
}

void DragInProgressViewState::enter() {
    auto& c = viewController();
    c.statusText()->setStringValue(stateText("Drop Song Here"));
    c.chooseSongLabel()->setHiddenView(true);
    c.iconImageView()->setImage(namedImage("DropIcon"));
    c.statusImageView()->setImage(namedImage("DropDocument"));
    c.statusImageView()->setHiddenView(false);
    // After a failed song the pulse from SuccessfulDropViewState may still be on the layer and
    // would override the fixed opacity set next. The key is the name given to addAnimation, not
    // the animated property, and must be the same in both places.
    c.statusImageView()->layer()->removeAnimation("alphaValue");
    c.statusImageView()->setImageAlpha(0.3);
}

void SuccessfulDropViewState::enter() {
    auto& c = viewController();
    c.statusText()->setStringValue(stateText("Building Project…"));
    c.chooseSongLabel()->setHiddenView(true);
    c.iconImageView()->setHiddenView(false);
    c.iconImageView()->setImage(namedImage("DropIcon"));
    c.statusImageView()->setHiddenView(false);
    c.statusImageView()->setImage(namedImage("DropDocument"));
    c.statusImageView()->setImageAlpha(1.0);
    // The pulse: the layer animates its opacity for as long as it exists;
    // the model value rests at 0.3.
    c.statusImageView()->layer()->addAnimation(DragSongHereViewController::progressAnimation(), "alphaValue");
    c.statusImageView()->setImageAlpha(0.3);
}

// ---------------------------------------------------------------- view controller

DragSongHereViewController::DragSongHereViewController(std::shared_ptr<const DragSongHereServices> services)
    : services_(std::move(services)) {
    // The name must match the action that loadView() sets on the clickable label, whose target is
    // this controller.
    addActionHandler("chooseSong:", [this](ui::ActionSender*) { chooseSong(); });
}

void DragSongHereViewController::chooseSong() {
    ui::OpenPanel panel;
    panel.title = localizedString("Choose a Song");
    QPointer<OrvoDraggableContentView> view = draggableContentView_;
    // The view is null until loadView() has run, and there is then no window to attach a sheet to.
    if (!view) return;
    ui::OpenPanelPresenter::shared().beginSheet(view->window(), panel, [this, view](long response,
                                                                                     const std::string& path) {
        // The view may have been destroyed while the sheet was open. A cancelled panel or an empty
        // path leaves the current state unchanged.
        if (!view || response != ui::kModalResponseOK || path.empty()) return;
        const std::filesystem::path url(path);
        // Checked here because sendDragNotification() posts whatever path it is given.
        if (!services_ || !services_->canOpenFile || !services_->canOpenFile(url)) {
            const Error error = services_ && services_->unsupportedFileError
                                    ? services_->unsupportedFileError()
                                    : dragErrorForVerdict(DragVerdict::unsupported, std::nullopt);
            ui::ErrorPresenter::shared().presentError(error, view->window());
            return;
        }
        // From here a chosen file follows the same path as a dropped one, except that no drag
        // state lies between idle and progress on the stack.
        draggableContentViewDidAcceptDrag(*view);
        view->sendDragNotification(url);
    });
}

ui::Animation DragSongHereViewController::progressAnimation() {
    // Opacity goes from 0.3 up to 1.0 at the halfway key time and back to 0.3. Equal ends let the
    // repeats join without a jump and agree with the resting opacity the state sets.
    ui::Animation animation = ui::Animation::keyframe("opacity", {0.3, 1.0, 0.3}, {0, 0.5, 1}, 2.0);
    animation.repeatCount = FLT_MAX;
    animation.removedOnCompletion = false;
    return animation;
}

// Builds the views first and enters the idle state last, since the states reach the labels and
// images through this controller.
void DragSongHereViewController::loadView() {
    auto* root = new OrvoDraggableContentView(ui::makeRect(0, 0, 320, 300));
    root->setServices(services_);
    root->setDelegate(this);
    draggableContentView_ = root;

    iconImageView_ = new ImageView(ui::Rect{}, root);
    iconImageView_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Made after the icon, so as a later sibling it is stacked above it.
    statusImageView_ = new LayerImageView(root);
    for (ui::View* image : {static_cast<ui::View*>(iconImageView_), static_cast<ui::View*>(statusImageView_)}) {
        // The images refuse drops so that a drag over them is handled by the root view, which does
        // the judging.
        image->setAcceptDrops(false);
        // Centred at -18 with a height of 170, each image spans -103 to 67 from the middle. The
        // text centres at 104 and 128 lie beyond that edge, so moving one of these numbers means
        // checking the others.
        LayoutConstraint::activateConstraints(centeringConstraintsWithOffset(*image, {0, -18}));
        LayoutConstraint::activateConstraints({constrainWidthTo(*image, 200)});
        auto height = LayoutConstraint::make(image, LayoutAttribute::height, LayoutRelation::equal, nullptr,
                                             LayoutAttribute::notAnAttribute, 1, 170);
        height->setActive(true);
    }

    statusText_ = new TextLabel(ui::Rect{}, root);
    statusText_->setAttribute(Qt::WA_TransparentForMouseEvents);
    statusText_->cell().attributes().font = ui::boldSystemFontOfSize(15);
    statusText_->cell().attributes().color = ui::Color::black(0.55);
    statusText_->cell().setAlignment(Qt::AlignHCenter);
    // The font, colour and alignment above are changed directly on the cell, so the label has to
    // be told afterwards.
    statusText_->cellAttributesDidChange();
    statusText_->setStringValue(OrvoDraggableContentView::dropText());
    LayoutConstraint::activateConstraints(centeringConstraintsWithOffset(*statusText_, {0, 104}));

    auto* choose = new VClickableLabel(ui::Rect{}, root);
    choose->setAcceptDrops(false);
    choose->cell().attributes().font = ui::systemFontOfSize(12);
    choose->cell().attributes().color = ui::Color::rgb(0.16, 0.42, 0.80);
    choose->cell().setAlignment(Qt::AlignHCenter);
    choose->cellAttributesDidChange();
    choose->setStringValue(localizedString("or Choose a Song…"));
    choose->setCursor(Qt::PointingHandCursor);
    choose->setTarget(this);
    choose->setAction("chooseSong:");
    LayoutConstraint::activateConstraints(centeringConstraintsWithOffset(*choose, {0, 128}));
    chooseSongLabel_ = choose;
    setView(root);

    // IdleViewState::enter() dereferences both labels and both images, so the fields above must be
    // set before this push.
    stateManager_.push(std::make_shared<IdleViewState>(*this));
}

void DragSongHereViewController::resetViewState() {
    // A reset and not a single pop: after a failed drop the drag state still lies beneath the
    // progress state, and one pop would lead back to "Drop Song Here".
    stateManager_.reset();
    stateManager_.push(std::make_shared<IdleViewState>(*this));
}

void DragSongHereViewController::transitionToProgressView() {
    // The same state as after an accepted drop, for a window whose document already has its audio
    // file.
    stateManager_.push(std::make_shared<SuccessfulDropViewState>(*this));
}

void DragSongHereViewController::draggableContentViewDragDidEnter(OrvoDraggableContentView&) {
    stateManager_.push(std::make_shared<DragInProgressViewState>(*this));
}

void DragSongHereViewController::draggableContentViewDragDidExit(OrvoDraggableContentView&) { stateManager_.pop(); }

void DragSongHereViewController::draggableContentViewDidAcceptDrag(OrvoDraggableContentView&) {
    // Pushed on top of the drag state without popping it; resetViewState() is the way back to
    // idle.
    stateManager_.push(std::make_shared<SuccessfulDropViewState>(*this));
}

// ---------------------------------------------------------------- window controller

OrvoDragSongHereWindowController::OrvoDragSongHereWindowController(
    std::shared_ptr<DragSongHereDocument> document, std::shared_ptr<const DragSongHereServices> services)
    : document_(std::move(document)), services_(services ? std::move(services)
                                                         : std::make_shared<const DragSongHereServices>()),
      viewController_(std::make_shared<DragSongHereViewController>(services_)) {}

void OrvoDragSongHereWindowController::loadWindow() {
    auto* window = new ui::Window({320, 300});
    window->setTitle(windowTitleForDocumentDisplayName({}));
    window->setContentView(new ui::View(ui::makeRect(0, 0, 320, 300)));
    setWindow(window);
}

void OrvoDragSongHereWindowController::windowDidLoad() {
    ui::View* content = window()->contentView();
    ui::View* view = viewController_->view();
    content->addSubview(view);
    std::map<std::string, ui::View*> views{{"view", view}};
    LayoutConstraint::activateConstraints(constraintsWithVisualFormat("H:|[view]|", {}, views));
    LayoutConstraint::activateConstraints(constraintsWithVisualFormat("V:|[view]|", {}, views));
    layoutSubtreeIfNeeded(*content);
    // Comes after view() has been used above, because the progress state works on the loaded
    // labels and images.
    if (document_ && document_->audioFileURL()) viewController_->transitionToProgressView();
    fileDraggedToken_ = NotificationCenter::defaultCenter().addObserver(
        kOrvoFileDraggedNotification, nullptr, [this](const Notification& n) { fileDragged(n); });
}

void OrvoDragSongHereWindowController::fileDragged(const Notification& notification) {
    if (!isWindowLoaded() || !notification.object) return;
    ui::View* content = window()->contentView();
    if (!content) return;
    // Only a view of this window counts; the identity is compared, never cast.
    if (!ui::viewTreeContains(*content, notification.object)) return;
    const auto* url = notification.userInfoValue<std::string>("url");
    if (url) handleDraggedFileAtURL(*url);
}

void OrvoDragSongHereWindowController::handleDraggedFileAtURL(const std::filesystem::path& url) {
    // An Orvo document is opened on its own and this window's document is closed, so the path is
    // never set as an audio file.
    if (services_->isOrvoDocument && services_->isOrvoDocument(url)) {
        if (services_->openDocument) services_->openDocument(url);
        if (document_) document_->close();
        return;
    }
    if (!document_) return;
    // Set before processing begins, because beginProcessingNewAudioFile() is given no path of its
    // own.
    document_->setAudioFileURL(url);
    Error error;
    if (!document_->beginProcessingNewAudioFile(&error)) {
        ui::ErrorPresenter::shared().presentError(error, nullptr);
        // Undoes the assignment and the progress display, so the window is ready for another song.
        // On success the pulse is left running.
        document_->setAudioFileURL(std::nullopt);
        viewController_->resetViewState();
    }
}

} // namespace orvo::toolkit
