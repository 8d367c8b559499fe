#include "platform/document/Document.h"

#include <algorithm>
#include <cctype>

namespace orvo {

namespace {
std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}
} // namespace

Document::Document() = default;
Document::~Document() = default;

void Document::updateChangeCount(DocumentChangeType change) {
    switch (change) {
    case DocumentChangeType::Done:
    case DocumentChangeType::Redone:
        ++editCount_;
        unsaved_ = true;
        break;
    case DocumentChangeType::Undone:
        --editCount_;
        unsaved_ = true;
        break;
    case DocumentChangeType::Cleared:
        editCount_ = 0;
        unsaved_ = false;
        break;
    case DocumentChangeType::Autosaved:
        unsaved_ = false;
        break;
    case DocumentChangeType::ReadOtherContents:
    case DocumentChangeType::Discardable:
        unsaved_ = true;
        break;
    }
}

bool Document::saveToURL(const std::filesystem::path& url, const std::string& type, Error* error, bool asCopy) {
    const auto writable = writableTypes();
    if (std::find(writable.begin(), writable.end(), type) == writable.end())
        return fail(error, ORVO_ERROR_HERE(kDocumentErrorDomain, kDocumentUnsupportedTypeError,
                                           "This document cannot be saved in that format."));
    Error local;
    auto wrapper = fileWrapperOfType(type, &local);
    if (!wrapper) {
        if (local.domain.empty())
            local = ORVO_ERROR_HERE(kDocumentErrorDomain, kDocumentNoContentsError, "The document could not be saved.");
        return fail(error, std::move(local));
    }
    if (!wrapper->writeToURL(url, error)) return false;
    if (asCopy) return true;
    setFileURL(url);
    setFileType(type);
    updateChangeCount(DocumentChangeType::Cleared);
    return true;
}

bool Document::autosave(Error* error) {
    if (!unsaved_ && editCount_ == 0) return true;
    const auto writable = writableTypes();
    if (writable.empty()) return true;
    const bool inPlace = fileURL_ && autosavesInPlace() &&
                         std::find(writable.begin(), writable.end(), fileType_) != writable.end();
    if (inPlace) return saveToURL(*fileURL_, fileType_, error);
    // Untitled, or a foreign file that is saved in the document format.
    if (!autosavedContentsFileURL_) return true;
    if (!saveToURL(*autosavedContentsFileURL_, writable.front(), error, /*asCopy=*/true)) return false;
    updateChangeCount(DocumentChangeType::Autosaved);
    return true;
}

void Document::showWindows() {
    for (const auto& controller : std::vector(windowControllers_)) controller->showWindow();
}

void Document::addWindowController(const WindowControllerPtr& controller) {
    if (!controller) return;
    if (std::find(windowControllers_.begin(), windowControllers_.end(), controller) != windowControllers_.end()) return;
    controller->setDocument(weak_from_this());
    windowControllers_.push_back(controller);
}

void Document::removeWindowController(const WindowControllerPtr& controller) {
    auto it = std::find(windowControllers_.begin(), windowControllers_.end(), controller);
    if (it == windowControllers_.end()) return;
    (*it)->setDocument({});
    windowControllers_.erase(it);
}

bool Document::close(Error* error) {
    if (closed_) return true;
    auto keepAlive = shared_from_this();
    if (!autosave(error)) return false;
    closed_ = true;
    willClose();
    auto controllers = std::move(windowControllers_);
    windowControllers_.clear();
    for (const auto& controller : controllers) {
        controller->close();
        controller->setDocument({});
    }
    if (auto handler = std::move(closeHandler_)) handler(*this);
    return true;
}

std::string Document::displayName() const {
    if (fileURL_) return fileURL_->stem().string();
    return "Untitled";
}

// ---- DocumentController ----

DocumentController::DocumentController(std::vector<DocumentType> types, DocumentFactory factory,
                                       std::shared_ptr<UserDefaults> defaults)
    : types_(std::move(types)), factory_(std::move(factory)), defaults_(std::move(defaults)) {
    for (auto& type : types_)
        for (auto& extension : type.extensions) extension = lowercase(extension);
}

DocumentController::~DocumentController() = default;

std::string DocumentController::typeForContentsOfURL(const std::filesystem::path& url) const {
    auto extension = url.extension().string();
    if (extension.empty()) return {};
    extension = lowercase(extension.substr(1));
    std::error_code ec;
    const bool folder = std::filesystem::is_directory(url, ec);
    // A folder is read only by a package type, a file only by a flat one; an
    // absent path by the first type naming the extension.
    std::string fallback;
    for (const auto& type : types_) {
        if (std::find(type.extensions.begin(), type.extensions.end(), extension) == type.extensions.end()) continue;
        if (type.isPackage == folder) return type.identifier;
        if (fallback.empty()) fallback = type.identifier;
    }
    return std::filesystem::exists(url, ec) ? std::string() : fallback;
}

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
        fail(error, ORVO_ERROR_HERE(kDocumentErrorDomain, kDocumentUnsupportedTypeError,
                                    "The file could not be opened because it is not in a format this program reads."));
        return nullptr;
    }
    auto document = factory_(type);
    if (!document) return nullptr;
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
    addDocument(document);
    noteNewRecentDocumentURL(url);
    document->makeWindowControllers();
    if (display) document->showWindows();
    return document;
}

DocumentPtr DocumentController::openUntitledDocument(bool display) {
    if (types_.empty()) return nullptr;
    auto document = factory_(types_.back().identifier);
    if (!document) return nullptr;
    addDocument(document);
    document->makeWindowControllers();
    if (display) document->showWindows();
    return document;
}

void DocumentController::addDocument(const DocumentPtr& document) {
    if (!document || std::find(documents_.begin(), documents_.end(), document) != documents_.end()) return;
    documents_.push_back(document);
    document->setCloseHandler([this](Document& closed) { removeDocument(closed); });
    if (autosaveDirectory_) {
        const auto writable = document->writableTypes();
        std::string extension;
        for (const auto& type : types_)
            if (!writable.empty() && type.identifier == writable.front() && !type.extensions.empty())
                extension = "." + type.extensions.front();
        document->setAutosavedContentsFileURL(*autosaveDirectory_ /
                                              ("Unsaved Document " + std::to_string(++untitledCount_) + extension));
    }
}

void DocumentController::removeDocument(const Document& document) {
    auto it = std::find_if(documents_.begin(), documents_.end(), [&](const DocumentPtr& d) { return d.get() == &document; });
    if (it == documents_.end()) return;
    auto keep = *it; // released after the list no longer holds it
    documents_.erase(it);
}

bool DocumentController::closeAllDocuments(Error* error) {
    bool ok = true;
    for (const auto& document : std::vector(documents_))
        if (!document->close(error)) ok = false;
    return ok;
}

std::vector<std::filesystem::path> DocumentController::recentDocumentURLs() const {
    std::vector<std::filesystem::path> urls;
    if (!defaults_) return urls;
    auto stored = defaults_->arrayForKey(kRecentDocumentsKey);
    if (!stored) return urls;
    for (const auto& value : *stored) {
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
    std::erase(urls, absolute);
    urls.insert(urls.begin(), absolute);
    if (urls.size() > kMaximumRecentDocumentCount) urls.resize(kMaximumRecentDocumentCount);
    PlistValue::Array array;
    for (const auto& u : urls) array.emplace_back(u.string());
    defaults_->setObject(PlistValue(std::move(array)), kRecentDocumentsKey);
}

void DocumentController::clearRecentDocuments() {
    if (defaults_) defaults_->removeObjectForKey(kRecentDocumentsKey);
}

} // namespace orvo
