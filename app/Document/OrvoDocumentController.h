// OrvoDocumentController: the program's document controller. On top of the
// document architecture's controller it knows the document and audio types,
// closes every document still waiting for a song when another document is
// added, closes the welcome window then, and keeps the point where the next
// document window goes.
//
// Types on this system are told by file-name extension; "conforms to" is the
// small type tree below (m4a audio is MPEG-4 audio).
//
// Threads: main thread only. Ownership: one for the process; it owns the
// open documents.
#pragma once

#include "app/Document/OrvoDocument.h"
#include "platform/document/Document.h"

#include <array>
#include <mutex>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvo {

class OrvoDocumentController final : public DocumentController {
public:
    // Made by the document factory; the services go to every document.
    explicit OrvoDocumentController(OrvoDocumentServices services);

    static const std::vector<std::string>& orvoDocumentFileTypes();
    static const std::vector<std::string>& supportedAudioFileTypes();
    // The type identifier of a path, by extension; none when unknown.
    static std::optional<std::string> typeIdentifierForURL(const std::filesystem::path& url);
    // True when the URL's type conforms to one of `types`; *type gets the
    // URL's type when known.
    static bool isURLInListOfSupportedTypes(const std::filesystem::path& url, const std::vector<std::string>& types,
                                            std::string* type = nullptr);

    std::vector<std::shared_ptr<OrvoDocument>> documentsAwaitingAudioFiles() const;
    bool hasUnpopulatedDocuments() const { return !documentsAwaitingAudioFiles().empty(); }

    void addDocument(const DocumentPtr& document) override;

    // The welcome window: asked for (and so made) at every added document;
    // closed when visible.
    struct IntroWindow {
        std::function<bool()> isVisible;
        std::function<void()> close;
    };
    void setIntroWindowProvider(std::function<IntroWindow()> provider) { introWindow_ = std::move(provider); }

    std::array<double, 2> nextDocumentWindowPoint() const;
    void setNextDocumentWindowPoint(std::array<double, 2> point);

    // An edit is autosaved this long after it was made (one autosave for a
    // burst of edits): in place for a saved document, into the autosave
    // folder for an untitled one.
    static constexpr double kDefaultAutosaveDelaySeconds = 15;
    void setAutosaveDelay(double seconds) { autosaveDelaySeconds_ = seconds; }

    // The refusal of the one table of openable files (unsupportedFileError()).
    Error unsupportedTypeError(const std::filesystem::path& url) const override;

protected:
    void documentDidChange(Document& document, DocumentChangeType change) override;

private:
    std::function<IntroWindow()> introWindow_;
    double autosaveDelaySeconds_ = kDefaultAutosaveDelaySeconds;
    // Documents with an autosave on its way (shared with the timers, which
    // may outlive the controller).
    std::shared_ptr<std::set<const Document*>> autosavesPending_ = std::make_shared<std::set<const Document*>>();
    mutable std::mutex pointMutex_;
    std::array<double, 2> nextPoint_{};
};

} // namespace orvo
