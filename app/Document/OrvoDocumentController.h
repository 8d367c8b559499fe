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

private:
    std::function<IntroWindow()> introWindow_;
    mutable std::mutex pointMutex_;
    std::array<double, 2> nextPoint_{};
};

} // namespace orvo
