/*
 * Tells files apart by type identifier, makes the documents and reacts when one is added or
 * edited. The constructor turns the shared file-type table into rows for the base class and hands
 * it a factory that gives each new document the same services. Adding a document closes the others
 * still without a song, then registers the new one, then closes the welcome window. An edit starts
 * a delayed autosave, and a set of pending documents shared with the timers keeps a burst of edits
 * to one.
 */
#include "app/Document/OrvoDocumentController.h"

#include "app/Document/OrvoFileTypes.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Log.h"

#include <algorithm>

namespace orvo {

namespace {
// The controller's rows: the legacy flat document is a file, the package a
// folder with either document extension; then every song type.
std::vector<DocumentType> documentTypeTable() {
    // The package's first extension is the one it is saved (and autosaved) with: "orvo".
    const auto& documents = orvoDocumentFileExtensions();
    // The shared list runs "orvobundle", "orvo"; reading it backwards puts "orvo" first, which
    // makes it the saving extension.
    std::vector<DocumentType> table{{kOrvoLegacyDocumentType, {"orvo"}, false},
                                    {kOrvoDocumentType, {documents.rbegin(), documents.rend()}, true}};
    // A row without extensions, such as public.mpeg-4-audio, serves as a parent in the type tree
    // and can match no file, so it is left out.
    for (const auto& row : orvoFileTypes())
        if (!row.isDocument && !row.extensions.empty()) table.push_back({row.identifier, row.extensions, false});
    return table;
}
} // namespace

OrvoDocumentController::OrvoDocumentController(OrvoDocumentServices services)
    : DocumentController(
          documentTypeTable(),
          [services](const std::string&) -> DocumentPtr { return OrvoDocument::create(services); },
          services.defaults ? services.defaults : UserDefaults::standardUserDefaults()) {}

const std::vector<std::string>& OrvoDocumentController::orvoDocumentFileTypes() {
    static const std::vector<std::string> types{kOrvoLegacyDocumentType, kOrvoDocumentType};
    return types;
}

const std::vector<std::string>& OrvoDocumentController::supportedAudioFileTypes() {
    static const std::vector<std::string> types{"public.mp3",        "public.mpeg-4-audio", "com.apple.m4a-audio",
                                                "public.aiff-audio", "public.aifc-audio",   "com.microsoft.waveform-audio"};
    return types;
}

std::optional<std::string> OrvoDocumentController::typeIdentifierForURL(const std::filesystem::path& url) {
    if (isOrvoDocumentPath(url)) {
        std::error_code ec;
        // A document folder is the package, whichever document extension it
        // carries; a file is the legacy document ("orvo").
        if (std::filesystem::is_directory(url, ec) || lowercasePathExtension(url) == "orvobundle")
            return std::string(kOrvoDocumentType);
        return std::string(kOrvoLegacyDocumentType);
    }
    return orvoSongTypeForPath(url);
}

bool OrvoDocumentController::isURLInListOfSupportedTypes(const std::filesystem::path& url,
                                                         const std::vector<std::string>& types, std::string* type) {
    auto identifier = typeIdentifierForURL(url);
    if (!identifier) return false;
    // Written before the conformity test, so a caller learns the type even when the answer is
    // false. For an unknown extension *type is left untouched.
    if (type) *type = *identifier;
    return std::any_of(types.begin(), types.end(),
                       [&](const std::string& t) { return orvoTypeConformsTo(*identifier, t); });
}

std::vector<std::shared_ptr<OrvoDocument>> OrvoDocumentController::documentsAwaitingAudioFiles() const {
    std::vector<std::shared_ptr<OrvoDocument>> waiting;
    for (const auto& document : documents())
        if (auto orvo = std::dynamic_pointer_cast<OrvoDocument>(document); orvo && !orvo->audioFileURL())
            waiting.push_back(orvo);
    return waiting;
}

void OrvoDocumentController::addDocument(const DocumentPtr& document) {
    // The list is a separate copy with its own references, so close() may change the controller's
    // documents without upsetting this loop. The comparison spares the document being added,
    // should it already be listed.
    for (const auto& waiting : documentsAwaitingAudioFiles())
        if (waiting != document) waiting->close();
    DocumentController::addDocument(document);
    if (introWindow_) {
        auto intro = introWindow_();
        if (intro.isVisible && intro.isVisible() && intro.close) intro.close();
    }
}

Error OrvoDocumentController::unsupportedTypeError(const std::filesystem::path&) const {
    return unsupportedFileError();
}

void OrvoDocumentController::documentDidChange(Document& document, DocumentChangeType change) {
    if (change != DocumentChangeType::Done && change != DocumentChangeType::Undone &&
        change != DocumentChangeType::Redone)
        return;
    // The timer runs from the first edit and is not restarted: with a delay of 15 seconds, edits
    // at 0, 5 and 14 give one autosave at 15.
    if (!autosavesPending_->insert(&document).second) return;
    std::weak_ptr<Document> weak = document.weak_from_this();
    std::weak_ptr<std::set<const Document*>> pending = autosavesPending_;
    mainQueue().asyncAfter(secondsInterval(autosaveDelaySeconds_), [weak, pending, key = &document] {
        // The mark is removed first, even when the document is gone, so that later edits can start
        // a new timer and a new document at the same address is not blocked. The key is compared,
        // never dereferenced.
        if (auto set = pending.lock()) set->erase(key);
        auto document = weak.lock();
        if (!document || document->isClosed() || document->isAskingToClose()) return;
        Error error;
        if (!document->autosave(&error)) ORVO_LOG_ERROR("Could not autosave " + document->displayName() + ": " + error.description());
    });
}

std::array<double, 2> OrvoDocumentController::nextDocumentWindowPoint() const {
    std::lock_guard lock(pointMutex_);
    return nextPoint_;
}

void OrvoDocumentController::setNextDocumentWindowPoint(std::array<double, 2> point) {
    std::lock_guard lock(pointMutex_);
    nextPoint_ = point;
}

} // namespace orvo
