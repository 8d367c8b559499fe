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

} // namespace orvo
