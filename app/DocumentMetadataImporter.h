// The document's metadata import over MetadataImporter: the song's tags and
// cover art (as JPEG bytes) handed to the document once, on the main thread.
// Fills OrvoDocumentServices::beginMetadataImport in the program.
//
// Threads: main thread (MetadataImporter gathers on a global queue).
// Ownership: the returned import owns its importer; cancelling or dropping
// it detaches the delegate, so nothing is delivered afterwards.
#pragma once

#include "app/Document/DocumentMetadataImport.h"

namespace orvo {

DocumentMetadataImportFactory documentMetadataImportFactory();

// The album art's preview for the song's metadata record: the art (encoded
// bytes) scaled to fit, centred, into a transparent 172 x 172 image, as PNG;
// none when it does not decode. Fills OrvoDocumentServices::albumArtworkPreviewPNG.
inline constexpr int kAlbumArtworkPreviewSide = 172;
std::optional<std::vector<uint8_t>> albumArtworkPreviewPNG(const std::vector<uint8_t>& art);

} // namespace orvo
