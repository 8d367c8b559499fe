/*
 * Tracks what a document has unsaved, writes it out, and takes it through closing, while the
 * controller opens, registers and drops documents. Two pieces of state drive the decisions:
 * editCount_ says whether the user must be asked, unsaved_ whether an autosave has something to
 * write. A close runs from performClose through canClose to close, whose handler makes the
 * controller remove the document. Questions are answered through completions that may run later,
 * so the callbacks hold shared pointers to what they need. addDocument installs the handlers and
 * the autosave location, and therefore comes before the windows are made.
 */
#include "platform/document/Document.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/UserDirectories.h"

#include <algorithm>
#include <cctype>

namespace orvo {

namespace {
// The lambda takes unsigned char because std::tolower is undefined for negative values other than
// EOF, which a plain char can hold.
std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}
} // namespace

Document::Document() = default;
Document::~Document() = default;

// The count is signed and may fall below zero: two edits give 2, a save resets it to 0, and one
// undo makes it -1. That still counts as edited, since the contents now differ from the saved
// file. The handler runs last and so sees the updated state.
void Document::updateChangeCount(DocumentChangeType change) {
    switch (change) {
    case DocumentChangeType::Done:
    case DocumentChangeType::Redone:
        ++editCount_;
        unsaved_ = true;
        break;
    case DocumentChangeType::Undone:
        --editCount_;
        // Even when the count returns to 0 the flag stays set, because an earlier autosave may
        // have written the edit that was just undone.
        unsaved_ = true;
        break;
    case DocumentChangeType::Cleared:
        editCount_ = 0;
        unsaved_ = false;
        break;
    case DocumentChangeType::Autosaved:
        // The count is left alone: an autosaved copy does not replace the user's decision, so
        // closing still asks.
        unsaved_ = false;
        break;
    case DocumentChangeType::ReadOtherContents:
    case DocumentChangeType::Discardable:
        unsaved_ = true;
        break;
    }
    if (changeHandler_) changeHandler_(*this, change);
}

bool Document::hasFileOfItsOwn() const {
    // writableTypes returns a new vector at each call, so one result is kept for begin and end;
    // iterators from two calls would belong to different vectors.
    const auto writable = writableTypes();
    return fileURL_ && std::find(writable.begin(), writable.end(), fileType_) != writable.end();
}

bool Document::needsSaveQuestionBeforeClosing() const {
    return !discardChanges_ && isDocumentEdited() && !hasFileOfItsOwn();
}

// Does nothing unless a copy was written or adopted, so a location that is merely reserved is not
// touched. remove_all handles a package folder as well as a flat file, and a copy that is already
// gone is no error. After a failure the written flag stays set, so a later call tries again.
void Document::removeAutosavedContents() {
    if (!autosavedContentsFileURL_ || !autosavedContentsWritten_) return;
    std::error_code ec;
    std::filesystem::remove_all(*autosavedContentsFileURL_, ec);
    if (ec) ORVO_LOG_ERROR("Could not remove the autosaved copy " + autosavedContentsFileURL_->string() + ": " + ec.message());
    else autosavedContentsWritten_ = false;
}

// Checks the type, builds the wrapper and writes it before any state of the document changes. A
// failure at one of these steps leaves the file URL, the type and the change count as they were.
bool Document::saveToURL(const std::filesystem::path& url, const std::string& type, Error* error, bool asCopy) {
    const auto writable = writableTypes();
    if (std::find(writable.begin(), writable.end(), type) == writable.end())
        return fail(error, ORVO_ERROR_HERE(kDocumentErrorDomain, kDocumentUnsupportedTypeError,
                                           "This document cannot be saved in that format."));
    Error local;
    auto wrapper = fileWrapperOfType(type, &local);
    if (!wrapper) {
        // An empty domain means the subclass returned null without giving a reason, so a general
        // error is put in its place.
        if (local.domain.empty())
            local = ORVO_ERROR_HERE(kDocumentErrorDomain, kDocumentNoContentsError, "The document could not be saved.");
        return fail(error, std::move(local));
    }
    if (!wrapper->writeToURL(url, error)) return false;
    // A copy changes neither the location nor the change count; autosave records its own result
    // afterwards.
    if (asCopy) {
        didSaveToURL(url, true);
        return true;
    }
    // Must be compared before setFileURL overwrites the old value. A document without a file URL
    // compares unequal to every path, so its first save counts as renamed.
    const bool renamed = fileURL_ != url;
    setFileURL(url);
    setFileType(type);
    updateChangeCount(DocumentChangeType::Cleared);
    didSaveToURL(url, false);
    if (renamed && savedAsHandler_) savedAsHandler_(*this);
    // Saved under a name of its own: the autosaved copy has done its work.
    if (autosavedContentsFileURL_ && *autosavedContentsFileURL_ != url) removeAutosavedContents();
    return true;
}

// Chooses between a full save in place and a copy at the autosave location. Take an untitled
// document with three edits: the first call writes the copy, leaving the count at 3 and unsaved_
// false; the next call finds unsaved_ false and returns true without writing.
bool Document::autosave(Error* error) {
    if (discardChanges_) return true;
    if (!unsaved_ && editCount_ == 0) return true;
    const auto writable = writableTypes();
    if (writable.empty()) return true;
    // This is a complete save, so it also resets the edit count, and closing then has nothing to
    // ask about.
    if (autosavesInPlace() && hasFileOfItsOwn()) return saveToURL(*fileURL_, fileType_, error);
    // Untitled, or a foreign file that is saved in the document format:
    // only edits are kept (a song merely opened needs no copy).
    if (!autosavedContentsFileURL_ || !unsaved_ || !isDocumentEdited()) return true;
    if (!createPrivateDirectories(autosavedContentsFileURL_->parent_path(), error)) return false;
    // The first writable type is used whatever fileType_ says, since a foreign file's type may not
    // be one the document can write.
    if (!saveToURL(*autosavedContentsFileURL_, writable.front(), error, /*asCopy=*/true)) return false;
    autosavedContentsWritten_ = true;
    updateChangeCount(DocumentChangeType::Autosaved);
    return true;
}

void Document::showWindows() {
    // Walks a copy of the list, so a controller may be added or removed from within showWindow.
    for (const auto& controller : std::vector(windowControllers_)) controller->showWindow();
}

// Null and already listed controllers are ignored. The document must already be owned by a
// shared_ptr, because weak_from_this gives an empty pointer before that, for instance in a
// constructor.
void Document::addWindowController(const WindowControllerPtr& controller) {
    if (!controller) return;
    if (std::find(windowControllers_.begin(), windowControllers_.end(), controller) != windowControllers_.end()) return;
    controller->setDocument(weak_from_this());
    windowControllers_.push_back(controller);
}

// Cuts the controller's link back to the document but does not close its window.
void Document::removeWindowController(const WindowControllerPtr& controller) {
    auto it = std::find(windowControllers_.begin(), windowControllers_.end(), controller);
    if (it == windowControllers_.end()) return;
    (*it)->setDocument({});
    windowControllers_.erase(it);
}

bool Document::close(Error* error) {
    if (closed_) return true;
    // The close handler makes the controller drop its reference, which may be the last one; this
    // one keeps the object valid until the function returns.
    auto keepAlive = shared_from_this();
    // Comes before every other step, so a failed write leaves the document open with its windows
    // intact. After Don't Save it returns true without writing.
    if (!autosave(error)) return false;
    // The autosaved copy stays only while it holds edits the user has not
    // decided about (reopened at the next launch).
    if (discardChanges_ || hasFileOfItsOwn() || !isDocumentEdited()) removeAutosavedContents();
    // Set before the subclass and the windows are called, so a nested close returns at once
    // instead of running the steps again.
    closed_ = true;
    willClose();
    // The list is moved out first: a controller that calls removeWindowController while closing
    // then finds nothing there and cannot disturb this loop.
    auto controllers = std::move(windowControllers_);
    windowControllers_.clear();
    for (const auto& controller : controllers) {
        controller->close();
        controller->setDocument({});
    }
    // Moving the handler out means it can run once at most.
    if (auto handler = std::move(closeHandler_)) handler(*this);
    return true;
}

// Decides whether closing may go on but does not close. Without a question to ask, the autosave
// result is the answer. Otherwise the answer comes through the presenters, perhaps after this
// function has returned, which is why the callbacks hold self and the presenters.
void Document::canClose(std::function<void(bool)> completion) {
    if (closed_) return completion(true);
    if (asking_) return completion(false);
    // A Don't Save from an earlier attempt no longer counts; the user decides afresh.
    discardChanges_ = false;
    auto self = shared_from_this();
    // With no presenters set, an empty struct stands in, so the code below tests single members
    // and not the pointer too.
    auto presenters = presenters_ ? presenters_ : std::make_shared<const DocumentPresenters>();
    // A failed save is shown; the document stays open.
    auto refuse = [self, presenters, completion](const Error& error) {
        ORVO_LOG_ERROR("The document " + self->displayName() + " was not closed: " + error.description());
        if (presenters->presentError) presenters->presentError(*self, error, [completion] { completion(false); });
        else completion(false);
    };
    if (!needsSaveQuestionBeforeClosing()) {
        Error error;
        if (autosave(&error)) return completion(true);
        return refuse(error);
    }
    if (!presenters->askToSaveChanges) return completion(false);
    // Set before the presenter is called, because it may answer at once and clear the flag inside
    // that call.
    asking_ = true;
    presenters->askToSaveChanges(*this, [self, presenters, completion, refuse](SaveChangesAnswer answer) {
        // Save without a save panel falls in here too and ends as a cancel: discardChanges_
        // becomes false and so does the answer.
        if (answer != SaveChangesAnswer::Save || !presenters->chooseSaveLocation) {
            self->asking_ = false;
            self->discardChanges_ = answer == SaveChangesAnswer::DontSave;
            return completion(answer == SaveChangesAnswer::DontSave);
        }
        // asking_ stays true while the panel is open, so a second close request is still refused.
        presenters->chooseSaveLocation(*self, [self, completion, refuse](std::optional<std::filesystem::path> path) {
            self->asking_ = false;
            if (!path) return completion(false);
            const auto writable = self->writableTypes();
            Error error;
            // A successful save gives the document its own file and sets the count to 0. The close
            // that follows in performClose then has nothing left to write.
            if (writable.empty() || !self->saveToURL(*path, writable.front(), &error)) return refuse(error);
            completion(true);
        });
    });
}

void Document::performClose(std::function<void(bool)> completion) {
    auto self = shared_from_this();
    canClose([self, completion](bool may) {
        bool closed = false;
        if (may) {
            Error error;
            // close autosaves once more and can still fail. Such a failure is logged here and not
            // presented, and the completion receives false.
            closed = self->close(&error);
            if (!closed) ORVO_LOG_ERROR("The document " + self->displayName() + " was not closed: " + error.description());
        }
        if (completion) completion(closed);
    });
}

std::string Document::displayName() const {
    // stem removes the last extension and no more: "take.one.ext" is shown as "take.one".
    if (fileURL_) return fileURL_->stem().string();
    return "Untitled";
}

// ---- DocumentController ----

DocumentController::DocumentController(std::vector<DocumentType> types, DocumentFactory factory,
                                       std::shared_ptr<UserDefaults> defaults)
    : types_(std::move(types)), factory_(std::move(factory)), defaults_(std::move(defaults)) {
    // Stored in lower case once, so typeForContentsOfURL needs to convert just the extension of
    // the path it is given.
    for (auto& type : types_)
        for (auto& extension : type.extensions) extension = lowercase(extension);
}

DocumentController::~DocumentController() = default;

std::string DocumentController::typeForContentsOfURL(const std::filesystem::path& url) const {
    auto extension = url.extension().string();
    if (extension.empty()) return {};
    // Drops the leading dot, since the table lists extensions without it: ".ABC" becomes "abc".
    extension = lowercase(extension.substr(1));
    std::error_code ec;
    const bool folder = std::filesystem::is_directory(url, ec);
    // A folder is read only by a package type, a file only by a flat one; an
    // absent path by the first type naming the extension.
    std::string fallback;
    for (const auto& type : types_) {
        if (std::find(type.extensions.begin(), type.extensions.end(), extension) == type.extensions.end()) continue;
        // is_directory is false for an absent path, so a flat type naming the extension is
        // returned here at once. The fallback therefore matters when the rows naming it are
        // packages.
        if (type.isPackage == folder) return type.identifier;
        if (fallback.empty()) fallback = type.identifier;
    }
    // A path that exists in the wrong form, such as a flat file with a package's extension, gets
    // no type.
    return std::filesystem::exists(url, ec) ? std::string() : fallback;
}

// Both sides are made canonical, so a symbolic link or a ".." in the path still finds the open
// document. weakly_canonical also accepts paths whose last parts do not exist. Untitled documents
// are passed over.
DocumentPtr DocumentController::documentForURL(const std::filesystem::path& url) const {
    std::error_code ec;
    const auto wanted = std::filesystem::weakly_canonical(url, ec);
    for (const auto& document : documents_) {
        if (!document->fileURL()) continue;
        if (std::filesystem::weakly_canonical(*document->fileURL(), ec) == wanted) return document;
    }
    return nullptr;
}

DocumentPtr DocumentController::openDocumentWithContentsOfURL(const std::filesystem::path& url, bool display,
                                                              Error* error, bool* alreadyOpen) {
    if (alreadyOpen) *alreadyOpen = false;
    if (auto open = documentForURL(url)) {
        if (alreadyOpen) *alreadyOpen = true;
        if (display) open->showWindows();
        return open;
    }
    const auto type = typeForContentsOfURL(url);
    if (type.empty()) {
        fail(error, unsupportedTypeError(url));
        return nullptr;
    }
    auto document = factory_(type);
    if (!document) return nullptr;
    // Location and type are set ahead of reading, so readFromURL can already query them. The
    // change handler is not installed until addDocument, so changes counted while reading are not
    // reported to documentDidChange.
    document->setFileURL(url);
    document->setFileType(type);
    Error local;
    if (!document->readFromURL(url, type, &local)) {
        if (local.domain.empty())
            local = ORVO_ERROR_HERE(kDocumentErrorDomain, kDocumentNoContentsError, "The file could not be opened.");
        local.userInfo["path"] = url.string();
        fail(error, std::move(local));
        return nullptr;
    }
    // Reached after a successful read, so a file that fails to open enters neither the document
    // list nor the recent list.
    addDocument(document);
    noteNewRecentDocumentURL(url);
    document->makeWindowControllers();
    if (display) document->showWindows();
    if (auto notice = document->openingNotice(); notice && presenters_->presentNotice)
        presenters_->presentNotice(*document, *notice);
    return document;
}

DocumentPtr DocumentController::openUntitledDocument(bool display) {
    if (types_.empty()) return nullptr;
    // The new document takes its type from the last row of the table.
    auto document = factory_(types_.back().identifier);
    if (!document) return nullptr;
    addDocument(document);
    document->makeWindowControllers();
    if (display) document->showWindows();
    return document;
}

Error DocumentController::unsupportedTypeError(const std::filesystem::path&) const {
    return ORVO_ERROR_HERE(kDocumentErrorDomain, kDocumentUnsupportedTypeError,
                           "The file could not be opened because it is not in a format this program reads.");
}

void DocumentController::setPresenters(DocumentPresenters presenters) {
    presenters_ = std::make_shared<const DocumentPresenters>(std::move(presenters));
    // Documents already open get the new set too. A question in progress keeps the old one, which
    // canClose holds through its own pointer.
    for (const auto& document : documents_) document->setPresenters(presenters_);
}

// Registers a document once; null or a repeated call changes nothing.
void DocumentController::addDocument(const DocumentPtr& document) {
    if (!document || std::find(documents_.begin(), documents_.end(), document) != documents_.end()) return;
    documents_.push_back(document);
    document->setCloseHandler([this](Document& closed) { removeDocument(closed); });
    document->setSavedAsHandler([this](Document& saved) {
        if (saved.fileURL()) noteNewRecentDocumentURL(*saved.fileURL());
    });
    document->setChangeHandler([this](Document& changed, DocumentChangeType change) { documentDidChange(changed, change); });
    document->setPresenters(presenters_);
    // A reopened document arrives with its adopted copy as location and keeps it.
    if (autosaveDirectory_ && !document->autosavedContentsFileURL()) {
        const auto writable = document->writableTypes();
        // The copy gets the first extension of the document's first writable type, so that
        // typeForContentsOfURL can recognise it when reopening.
        std::string extension;
        for (const auto& type : types_)
            if (!writable.empty() && type.identifier == writable.front() && !type.extensions.empty())
                extension = "." + type.extensions.front();
        // A name no copy on disk (from an earlier run) or open document has.
        std::filesystem::path url;
        std::error_code ec;
        auto taken = [&](const std::filesystem::path& candidate) {
            if (std::filesystem::exists(candidate, ec)) return true;
            // An open document may have reserved a name without having written it yet, so a look
            // at the disk is not enough. The new document is in the list too, but has no location
            // and cannot match.
            return std::any_of(documents_.begin(), documents_.end(), [&](const DocumentPtr& d) {
                return d->autosavedContentsFileURL() == candidate;
            });
        };
        // Named after the document (a song's name), so that it is known by
        // that name when it is reopened.
        std::string name = document->displayName();
        // A slash would point into another folder and a leading dot would make a hidden file, so
        // such names are replaced by a numbered one.
        if (name.empty() || name.find('/') != std::string::npos || name.front() == '.')
            name = "Unsaved Document " + std::to_string(++untitledCount_);
        url = *autosaveDirectory_ / (name + extension);
        // If "Song" is taken the next tries are "Song 2" and "Song 3", each with the extension
        // added.
        for (int n = 2; taken(url); ++n) url = *autosaveDirectory_ / (name + " " + std::to_string(n) + extension);
        document->setAutosavedContentsFileURL(url);
    }
}

std::vector<DocumentPtr> DocumentController::reopenAutosavedDocuments(bool display) {
    std::vector<DocumentPtr> reopened;
    if (!autosaveDirectory_) return reopened;
    std::error_code ec;
    std::vector<std::filesystem::path> copies;
    // The paths are collected before any document is opened, so later changes in the folder cannot
    // affect the iteration. A missing folder sets ec and yields an empty list.
    for (std::filesystem::directory_iterator it(*autosaveDirectory_, ec), end; !ec && it != end; it.increment(ec))
        copies.push_back(it->path());
    // Directory order is unspecified; sorting makes the reopening order repeatable.
    std::sort(copies.begin(), copies.end());
    for (const auto& copy : copies) {
        const auto type = typeForContentsOfURL(copy);
        if (type.empty()) continue;
        auto document = factory_(type);
        if (!document) continue;
        const auto writable = document->writableTypes();
        if (std::find(writable.begin(), writable.end(), type) == writable.end()) continue; // not an autosaved copy
        // Set for the duration of reading and cleared again once that succeeds.
        document->setFileURL(copy);
        document->setFileType(type);
        Error error;
        if (!document->readFromURL(copy, type, &error)) {
            ORVO_LOG_ERROR("The autosaved document " + copy.string() + " could not be reopened: " + error.description());
            continue;
        }
        // Untitled again, with edits the user has not decided about.
        document->setFileURL(std::nullopt);
        // Must come before addDocument, which would otherwise pick a new location. It also marks
        // the copy as written, so closing can remove it.
        document->adoptAutosavedContents(copy);
        // Raises the edit count, so closing asks the user, and sets unsaved_, so the next autosave
        // writes the copy again.
        document->updateChangeCount(DocumentChangeType::Done);
        addDocument(document);
        document->makeWindowControllers();
        if (display) document->showWindows();
        reopened.push_back(document);
    }
    return reopened;
}

// Matches by object identity, and an unknown document is ignored. Document::close reaches this
// through the close handler.
void DocumentController::removeDocument(const Document& document) {
    auto it = std::find_if(documents_.begin(), documents_.end(), [&](const DocumentPtr& d) { return d.get() == &document; });
    if (it == documents_.end()) return;
    auto keep = *it; // released after the list no longer holds it
    keep->setSavedAsHandler({});
    documents_.erase(it);
}

bool DocumentController::closeAllDocuments(Error* error) {
    bool ok = true;
    // Iterates over a copy because each successful close removes its document from documents_. A
    // failure does not stop the loop, so the remaining documents are still closed.
    for (const auto& document : std::vector(documents_))
        if (!document->close(error)) ok = false;
    return ok;
}

namespace {
// Closes list[i…] one after the other, each after its question.
void closeAfterReview(std::shared_ptr<std::vector<DocumentPtr>> list, size_t i, std::function<void(bool)> completion) {
    while (i < list->size() && (*list)[i]->isClosed()) ++i;
    // Documents closed in the meantime have been skipped above; reaching the end means none is
    // left to ask.
    if (i == list->size()) return completion(true);
    auto document = (*list)[i];
    // The next document is asked from inside this completion, so questions never overlap. With
    // three documents and a cancel at the second, the first is closed, the second and third stay
    // open, and the completion gets false.
    document->performClose([list, i, completion](bool closed) {
        if (!closed) return completion(false);
        closeAfterReview(list, i + 1, completion);
    });
}
} // namespace

void DocumentController::reviewUnsavedDocumentsAndCloseAll(std::function<void(bool)> completion) {
    // The review works on a snapshot that keeps its documents alive; one opened while it runs is
    // not asked.
    closeAfterReview(std::make_shared<std::vector<DocumentPtr>>(documents_), 0, std::move(completion));
}

std::vector<std::filesystem::path> DocumentController::recentDocumentURLs() const {
    std::vector<std::filesystem::path> urls;
    if (!defaults_) return urls;
    auto stored = defaults_->arrayForKey(kRecentDocumentsKey);
    if (!stored) return urls;
    for (const auto& value : *stored) {
        // Stored values that are not strings, or are empty, are skipped and do not count towards
        // the limit.
        if (auto text = value.string(); text && !text->empty()) urls.emplace_back(*text);
        if (urls.size() == kMaximumRecentDocumentCount) break;
    }
    return urls;
}

void DocumentController::noteNewRecentDocumentURL(const std::filesystem::path& url) {
    if (!defaults_) return;
    std::error_code ec;
    auto absolute = std::filesystem::absolute(url, ec);
    if (ec) absolute = url;
    auto urls = recentDocumentURLs();
    // Removing the old entry first moves a known file to the front without a duplicate: noting B
    // in A, B, C gives B, A, C.
    std::erase(urls, absolute);
    urls.insert(urls.begin(), absolute);
    // A new file added to a full list makes eleven entries, and the oldest falls off the end.
    if (urls.size() > kMaximumRecentDocumentCount) urls.resize(kMaximumRecentDocumentCount);
    PlistValue::Array array;
    for (const auto& u : urls) array.emplace_back(u.string());
    defaults_->setObject(PlistValue(std::move(array)), kRecentDocumentsKey);
}

void DocumentController::clearRecentDocuments() {
    if (defaults_) defaults_->removeObjectForKey(kRecentDocumentsKey);
}

} // namespace orvo
