// The document's view of the song metadata import: the document starts one
// import per song it has no metadata for and is told once, on the main
// thread, what was found; it copies values only into its empty fields. The
// program fills OrvoDocumentServices::beginMetadataImport with the import
// over the song's tags (app/DocumentMetadataImporter.h); tests pass fakes.
// Header only, no Qt: album art arrives as JPEG bytes.
//
// Threads: started, cancelled and finished on the main thread. Ownership:
// the document owns the running import; cancel() (or dropping it) means the
// callback is never called.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvo {

// What the import found; a value nothing was found for stays unset.
struct ImportedSongMetadata {
    std::optional<std::string> title, artist, album;
    std::optional<double> duration; // seconds
    std::optional<int64_t> track, recordingYear;
    std::optional<std::vector<uint8_t>> albumArtJPEG;
};

class DocumentMetadataImport {
public:
    virtual ~DocumentMetadataImport() = default;
    virtual void cancel() = 0;
};

using DocumentMetadataImportFactory = std::function<std::shared_ptr<DocumentMetadataImport>(
    const std::filesystem::path& song, std::function<void(const ImportedSongMetadata&)> finished)>;

} // namespace orvo
