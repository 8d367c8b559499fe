// The document architecture under the application's document classes: a
// document base (file location and type, change count, safe saving through
// file wrappers, autosave before close, its window controllers) and a
// document controller (the table of document types, the open documents and
// the recent-documents list kept in the user defaults). No Qt: windows are
// reached only through the WindowController interface, which the program's
// window layer fills and tests fake.
//
// Saving never loses the previous file: the subclass builds a file wrapper,
// which is written into a temporary sibling and swapped in (FileWrapper.h);
// on any failure the file on disk is the one from before the save.
//
// Threads: main thread only. Ownership: the controller owns its open
// documents (std::shared_ptr); a document owns its window controllers, which
// hold the document weakly.
#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/FileWrapper.h"
#include "platform/foundation/UserDefaults.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvo {

inline constexpr const char* kDocumentErrorDomain = "OrvoDocumentErrorDomain";
enum DocumentErrorCode : long {
    kDocumentUnsupportedTypeError = 1,
    kDocumentNoContentsError = 2,
};

// How the change count moves (the kinds the platform's documents know).
enum class DocumentChangeType {
    Done,              // an edit: the document is edited and needs saving
    Undone,            // an edit taken back
    Redone,            // an edit made again
    Cleared,           // saved: nothing unsaved
    ReadOtherContents, // opened from a foreign file: unsaved, but not "edited" for close prompts
    Autosaved,         // written by an autosave
    Discardable,       // a change worth autosaving but not worth asking about (a moved playhead)
};

class Document;

// The user's answer to "Do you want to save the changes…?".
enum class SaveChangesAnswer { Save, DontSave, Cancel };

// The questions a document asks its user. Each answers through its
// completion, at once or later (a window-modal sheet), on the main thread.
// A missing member answers as the user would who cancels.
struct DocumentPresenters {
    // Save… / Don't Save / Cancel, for an edited document that has no file
    // of its own to autosave into.
    std::function<void(Document&, std::function<void(SaveChangesAnswer)>)> askToSaveChanges;
    // The save panel: the chosen path, or none (cancelled).
    std::function<void(Document&, std::function<void(std::optional<std::filesystem::path>)>)> chooseSaveLocation;
    // Shows an error (a save that failed); the completion runs once it was seen.
    std::function<void(Document&, const Error&, std::function<void()>)> presentError;
    // Tells the user something about a document that did open (settings
    // reset because their file was damaged).
    std::function<void(Document&, const Error&)> presentNotice;
};

// A window (or headless stand-in) that shows a document.
class WindowController {
public:
    virtual ~WindowController() = default;
    virtual void showWindow() = 0;
    // Closes the window; the document has already been saved when it asks.
    virtual void close() = 0;
    virtual void synchronizeWindowTitleWithDocumentName() {}
    void setDocument(std::weak_ptr<Document> document) { document_ = std::move(document); }
    std::shared_ptr<Document> document() const { return document_.lock(); }

private:
    std::weak_ptr<Document> document_;
};
using WindowControllerPtr = std::shared_ptr<WindowController>;

class Document : public std::enable_shared_from_this<Document> {
public:
    virtual ~Document();

    const std::optional<std::filesystem::path>& fileURL() const { return fileURL_; }
    virtual void setFileURL(std::optional<std::filesystem::path> url) { fileURL_ = std::move(url); }
    const std::string& fileType() const { return fileType_; }
    void setFileType(std::string type) { fileType_ = std::move(type); }
    // Where an untitled document is autosaved (set by the controller).
    const std::optional<std::filesystem::path>& autosavedContentsFileURL() const { return autosavedContentsFileURL_; }
    void setAutosavedContentsFileURL(std::optional<std::filesystem::path> url) {
        autosavedContentsFileURL_ = std::move(url);
    }
    // Takes an autosaved copy already on disk as this document's (reopening).
    void adoptAutosavedContents(std::filesystem::path url) {
        autosavedContentsFileURL_ = std::move(url);
        autosavedContentsWritten_ = true;
    }

    // ---- Change count ----
    void updateChangeCount(DocumentChangeType change);
    // Unsaved edits the user would be asked about.
    bool isDocumentEdited() const { return editCount_ != 0; }
    // Anything not yet written (edits, discardable changes, foreign contents).
    bool hasUnautosavedChanges() const { return unsaved_; }
    int64_t changeCount() const { return editCount_; }

    // ---- Reading and writing (the subclass's side) ----
    // Opens the contents at url of the given type; false and *error on
    // failure (an empty error means "no record of its own").
    virtual bool readFromURL(const std::filesystem::path& url, const std::string& type, Error* error) = 0;
    // The package or file to write; null and *error when it cannot be made.
    virtual FileWrapperPtr fileWrapperOfType(const std::string& type, Error* error) = 0;
    virtual std::vector<std::string> writableTypes() const = 0;
    // What the user should hear about a document that opened (shown by the
    // controller once it was opened); none by default.
    virtual std::optional<Error> openingNotice() const { return std::nullopt; }
    virtual bool autosavesInPlace() const { return true; }

    // Writes to url safely (see above). On success the document takes url as
    // its file URL (unless `asCopy`) and its changes count as saved.
    bool saveToURL(const std::filesystem::path& url, const std::string& type, Error* error, bool asCopy = false);
    // Saves to the file URL, or, for an edited untitled document, into its
    // autosave location (the folder made on first use), when there is
    // anything unsaved. True when nothing needed saving; nothing is written
    // once the user chose not to save.
    bool autosave(Error* error);
    // The user must be asked before closing: edits that have no file of the
    // document's own format to go into (untitled, or opened from a foreign
    // file).
    bool needsSaveQuestionBeforeClosing() const;
    // Removes the autosaved copy from disk (when there is one).
    void removeAutosavedContents();

    // ---- Windows ----
    // Called once after a document was opened or made and added to the
    // controller.
    virtual void makeWindowControllers() {}
    void showWindows();
    void addWindowController(const WindowControllerPtr& controller);
    void removeWindowController(const WindowControllerPtr& controller);
    const std::vector<WindowControllerPtr>& windowControllers() const { return windowControllers_; }

    // Closing: autosave first (false, and the document stays open, when that
    // fails), then willClose() (the subclass lets go of its engines), then
    // the windows close and the controller drops the document. An untitled
    // document's autosaved copy stays on disk when it holds edits (it is
    // reopened at the next launch) and goes when the user chose not to save
    // or nothing was edited.
    bool close(Error* error = nullptr);
    bool isClosed() const { return closed_; }

    // Whether the document may close, asking the user when needed (see
    // DocumentPresenters): a saved document is autosaved in place; an edited
    // untitled one asks Save… / Don't Save / Cancel (Save… runs the save
    // panel and saves). A save that fails is shown and the answer is false:
    // the document stays open. One question at a time: asked again while a
    // question is open, the answer is false.
    void canClose(std::function<void(bool)> completion);
    // The user's close (File ▸ Close, the window's close button): canClose,
    // then close(). The completion (may be empty) says whether it closed.
    void performClose(std::function<void(bool)> completion = {});
    bool isAskingToClose() const { return asking_; }
    // The user chose Don't Save: the next close discards the edits.
    bool discardsChangesOnClose() const { return discardChanges_; }

    // The name shown in titles: the file name without extension, or
    // "Untitled".
    virtual std::string displayName() const;

    // The controller that opened or holds the document (set by it).
    void setCloseHandler(std::function<void(Document&)> handler) { closeHandler_ = std::move(handler); }
    // Told when the document has been saved under a new name (the
    // controller lists that file among the recent documents).
    void setSavedAsHandler(std::function<void(Document&)> handler) { savedAsHandler_ = std::move(handler); }
    void setPresenters(std::shared_ptr<const DocumentPresenters> presenters) { presenters_ = std::move(presenters); }
    // Told of every change of the change count (the controller schedules
    // autosaves with it).
    void setChangeHandler(std::function<void(Document&, DocumentChangeType)> handler) {
        changeHandler_ = std::move(handler);
    }

protected:
    Document();
    // Last step before the windows go; the document has been saved.
    virtual void willClose() {}
    // After a successful write to url (asCopy: an autosave or a copy; the
    // document's own file URL did not change).
    virtual void didSaveToURL(const std::filesystem::path& url, bool asCopy) {
        (void)url;
        (void)asCopy;
    }

private:
    // A file URL of a type the document writes (so it autosaves in place).
    bool hasFileOfItsOwn() const;

    std::optional<std::filesystem::path> fileURL_;
    std::optional<std::filesystem::path> autosavedContentsFileURL_;
    std::string fileType_;
    int64_t editCount_ = 0;
    bool unsaved_ = false;
    bool closed_ = false;
    bool asking_ = false;
    bool autosavedContentsWritten_ = false;
    bool discardChanges_ = false;
    std::vector<WindowControllerPtr> windowControllers_;
    std::function<void(Document&)> closeHandler_;
    std::function<void(Document&)> savedAsHandler_;
    std::function<void(Document&, DocumentChangeType)> changeHandler_;
    std::shared_ptr<const DocumentPresenters> presenters_;
};
using DocumentPtr = std::shared_ptr<Document>;

// One row of the controller's type table.
struct DocumentType {
    std::string identifier;              // e.g. "com.velkmoor.orvo.document"
    std::vector<std::string> extensions; // lower case, without the dot
    bool isPackage = false;              // a folder on disk
};

class DocumentController {
public:
    using DocumentFactory = std::function<DocumentPtr(const std::string& type)>;
    static constexpr const char* kRecentDocumentsKey = "OrvoRecentDocumentURLs";
    static constexpr size_t kMaximumRecentDocumentCount = 10;

    DocumentController(std::vector<DocumentType> types, DocumentFactory factory,
                       std::shared_ptr<UserDefaults> defaults);
    virtual ~DocumentController();

    const std::vector<DocumentType>& documentTypes() const { return types_; }
    // The type whose extension the path carries (case-insensitive) and whose
    // form (folder or file) the path has; empty when none.
    std::string typeForContentsOfURL(const std::filesystem::path& url) const;

    // The document already open for url, or a new one read from it and
    // added (and its windows made and shown). Null and *error on failure.
    DocumentPtr openDocumentWithContentsOfURL(const std::filesystem::path& url, bool display, Error* error,
                                              bool* alreadyOpen = nullptr);
    // A new untitled document of the first type, added.
    DocumentPtr openUntitledDocument(bool display);
    DocumentPtr documentForURL(const std::filesystem::path& url) const;

    const std::vector<DocumentPtr>& documents() const { return documents_; }
    virtual void addDocument(const DocumentPtr& document);
    void removeDocument(const Document& document);
    // Closes every document (each is saved first); false when one could not
    // be saved (it stays open). Asks nobody: an edited untitled document
    // keeps its autosaved copy for the next launch.
    bool closeAllDocuments(Error* error = nullptr);
    // The review before quitting: each open document in turn is asked
    // whether it may close (Document::canClose) and closed; the first that
    // may not (Cancel, a failed save) stops the review: completion(false),
    // and it and the documents after it stay open. completion(true) when
    // every document closed.
    void reviewUnsavedDocumentsAndCloseAll(std::function<void(bool)> completion);

    // The user's questions, handed to every document added.
    void setPresenters(DocumentPresenters presenters);
    const std::shared_ptr<const DocumentPresenters>& presenters() const { return presenters_; }

    // The error for a file whose type the table does not know.
    virtual Error unsupportedTypeError(const std::filesystem::path& url) const;

    // Most recent first, without duplicates, at most kMaximumRecentDocumentCount;
    // kept in the user defaults, so it outlives the process.
    std::vector<std::filesystem::path> recentDocumentURLs() const;
    void noteNewRecentDocumentURL(const std::filesystem::path& url);
    void clearRecentDocuments();

    // Untitled documents are autosaved below this folder (none: not at all);
    // the folder is made on the first autosave.
    void setAutosaveDirectory(std::optional<std::filesystem::path> folder) { autosaveDirectory_ = std::move(folder); }
    const std::optional<std::filesystem::path>& autosaveDirectory() const { return autosaveDirectory_; }
    // Reopens the documents autosaved in that folder and never closed by the
    // user (a launch after a quit that asked nobody, or a crash): each opens
    // untitled and edited, keeps autosaving into its copy and asks at close.
    // A copy that cannot be read is logged and left on disk. Returns the
    // documents reopened.
    std::vector<DocumentPtr> reopenAutosavedDocuments(bool display);

    const std::shared_ptr<UserDefaults>& userDefaults() const { return defaults_; }

protected:
    // Every change of an open document's change count (default: nothing).
    virtual void documentDidChange(Document& document, DocumentChangeType change) {
        (void)document;
        (void)change;
    }

private:
    std::vector<DocumentType> types_;
    DocumentFactory factory_;
    std::shared_ptr<UserDefaults> defaults_;
    std::vector<DocumentPtr> documents_;
    std::optional<std::filesystem::path> autosaveDirectory_;
    uint64_t untitledCount_ = 0;
    std::shared_ptr<const DocumentPresenters> presenters_ = std::make_shared<DocumentPresenters>();
};

} // namespace orvo
