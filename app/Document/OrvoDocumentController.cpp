#include "app/Document/OrvoDocumentController.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace orvo {

namespace {
// Identifier, extensions, parent (conformance).
struct TypeRow {
    const char* identifier;
    std::vector<std::string> extensions;
    const char* parent;
};
const std::vector<TypeRow>& typeRows() {
    static const std::vector<TypeRow> rows{
        {kOrvoLegacyDocumentType, {"orvo"}, "public.data"},
        {kOrvoDocumentType, {"orvobundle"}, "com.apple.package"},
        {"public.mp3", {"mp3"}, "public.audio"},
        {"public.mpeg-4-audio", {"mp4", "aac"}, "public.audio"},
        {"com.apple.m4a-audio", {"m4a"}, "public.mpeg-4-audio"},
        {"public.aiff-audio", {"aif", "aiff"}, "public.audio"},
        {"public.aifc-audio", {"aifc"}, "public.audio"},
        {"com.microsoft.waveform-audio", {"wav"}, "public.audio"},
    };
    return rows;
}
std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}
bool conforms(const std::string& type, const std::string& to) {
    std::string current = type;
    for (int depth = 0; depth < 8 && !current.empty(); ++depth) {
        if (current == to) return true;
        std::string parent;
        for (const auto& row : typeRows())
            if (current == row.identifier) parent = row.parent;
        current = parent;
    }
    return false;
}
std::vector<DocumentType> documentTypeTable() {
    return {{kOrvoLegacyDocumentType, {"orvo"}, false}, {kOrvoDocumentType, {"orvo", "orvobundle"}, true}};
}
} // namespace

OrvoDocumentController::OrvoDocumentController(OrvoDocumentServices services)
    : DocumentController(
          [] {
              auto table = documentTypeTable();
              for (const auto& row : typeRows())
                  if (std::string(row.parent) == "public.audio" || std::string(row.parent) == "public.mpeg-4-audio")
                      table.push_back({row.identifier, row.extensions, false});
              return table;
          }(),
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
    auto extension = url.extension().string();
    if (extension.size() < 2) return std::nullopt;
    extension = lowercase(extension.substr(1));
    std::error_code ec;
    // A document folder is the package, whichever document extension it carries.
    if ((extension == "orvo" || extension == "orvobundle") && std::filesystem::is_directory(url, ec))
        return std::string(kOrvoDocumentType);
    for (const auto& row : typeRows())
        if (std::find(row.extensions.begin(), row.extensions.end(), extension) != row.extensions.end())
            return std::string(row.identifier);
    return std::nullopt;
}

bool OrvoDocumentController::isURLInListOfSupportedTypes(const std::filesystem::path& url,
                                                         const std::vector<std::string>& types, std::string* type) {
    auto identifier = typeIdentifierForURL(url);
    if (!identifier) return false;
    if (type) *type = *identifier;
    return std::any_of(types.begin(), types.end(), [&](const std::string& t) { return conforms(*identifier, t); });
}

std::vector<std::shared_ptr<OrvoDocument>> OrvoDocumentController::documentsAwaitingAudioFiles() const {
    std::vector<std::shared_ptr<OrvoDocument>> waiting;
    for (const auto& document : documents())
        if (auto orvo = std::dynamic_pointer_cast<OrvoDocument>(document); orvo && !orvo->audioFileURL())
            waiting.push_back(orvo);
    return waiting;
}

void OrvoDocumentController::addDocument(const DocumentPtr& document) {
    for (const auto& waiting : documentsAwaitingAudioFiles())
        if (waiting != document) waiting->close();
    DocumentController::addDocument(document);
    if (introWindow_) {
        auto intro = introWindow_();
        if (intro.isVisible && intro.isVisible() && intro.close) intro.close();
    }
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
