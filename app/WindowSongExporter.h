// The audio exporter behind the song window's export role: the program
// installs it with setSongExporterFactory(&makeWindowSongExporter) at start.
// Main thread, as the exporter; each adapter keeps itself alive from the
// start of its export to the export's one end, so a cancel is always heard.
#pragma once

#include "ui/window/commands/SongExporter.h"

#include <memory>
#include <string>

namespace orvo {

// Opens the song at `audioFileURL`; null and *error when it cannot.
std::shared_ptr<SongExporter> makeWindowSongExporter(const std::string& audioFileURL, Error* error);

} // namespace orvo
