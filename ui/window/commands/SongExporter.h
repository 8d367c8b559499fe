// The audio exporter as the song window sees it: a request, a delegate that
// hears progress and one end on the main thread, and a factory the program
// installs (the exporter itself lives in app/, which ui may not include).
// Header only, without Qt, so the program's adapter can implement it.
#pragma once

#include "model/OrvoDocumentMetadata.h"
#include "model/OrvoUserEntry.h"
#include "platform/foundation/Error.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvo {

// What to export and how (the exporter's request).
struct SongExportRequest {
    std::string destinationURL;
    bool exportTags = false;
    OrvoDocumentMetadataPtr metadata;
    std::vector<uint8_t> keldraSettingsData;
    double playbackSpeed = 1.0;
    double playbackPitch = 0.0;
    OrvoRegionEntryPtr region; // null: the whole song
};

class SongExporter;

// Hears one export on the main thread: progress 0…1, then exactly one end.
class SongExporterDelegate {
public:
    virtual ~SongExporterDelegate() = default;
    virtual void songExporterUpdatedProgress(SongExporter& exporter, double progress) = 0;
    // `error` null: the file is at `url`. Otherwise there is no new file
    // there (a cancelled or failed export leaves nothing of its own behind).
    virtual void songExporterDidFinish(SongExporter& exporter, const std::string& url, const Error* error) = 0;
};

class SongExporter {
public:
    virtual ~SongExporter() = default;
    // Held weakly.
    virtual void setDelegate(std::weak_ptr<SongExporterDelegate> delegate) = 0;
    // Main thread: exports on a thread of its own that keeps the exporter alive.
    virtual void startExport(SongExportRequest request) = 0;
    // Any thread: the export stops soon; its end reports the cancel.
    virtual void cancelFileExportOperation() = 0;
};

// Opens the song at `audioFileURL`; null and *error when it cannot.
using SongExporterFactory =
    std::function<std::shared_ptr<SongExporter>(const std::string& audioFileURL, Error* error)>;

} // namespace orvo
