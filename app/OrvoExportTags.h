// The song's tags written into an exported m4a file, in place: title (the
// file's own name), artist, album, release date and cover art (as PNG).
// Only what is known is written. Runs on the export thread.
#pragma once

#include "model/OrvoDocumentMetadata.h"
#include "platform/foundation/Error.h"

#include <string>

namespace orvo {

// Error domain and code of a failed tag write; the exporter reports them.
inline constexpr const char* kOrvoAudioExporterErrorDomain = "OrvoAudioExporterErrorDomain";
inline constexpr long kOrvoAudioExporterErrorTags = 3;

// True when the tags are written, or when the file has no tags that can be
// opened (logged; the export keeps its audio). False and *error when a write
// failed part way: the file is not to be kept then. `metadata` may be null
// (the title alone is written).
bool writeExportTags(const std::string& path, const std::string& title, const OrvoDocumentMetadata* metadata,
                     Error* error);

} // namespace orvo
