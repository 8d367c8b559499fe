// The one table of the files Orvo opens: every list of openable files (the
// application delegate's extension lists and canOpenFile, the document
// controller's type table and type identifiers, the Open dialog's filter,
// the drag-song-here window's verdict, the package reader's song member,
// the MIME types of the installed desktop entry) is read from it, so they
// cannot disagree. A file it refuses is refused
// everywhere with unsupportedFileError().
//
// Threads: any (constant data). No Qt.
#pragma once

#include "platform/foundation/Error.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvo {

struct OrvoFileType {
    const char* identifier;              // type identifier, e.g. "public.mp3"
    std::vector<std::string> extensions; // lower case, without the dot
    const char* parent;                  // the type it conforms to
    std::vector<std::string> mimeTypes;  // the desktop's names (shared-mime-info) for these files
    bool isDocument = false;             // an Orvo document (package or legacy)
};

// Rows in the order of the lists they make: the two document types, then the
// song types.
const std::vector<OrvoFileType>& orvoFileTypes();

// "orvobundle", "orvo".
const std::vector<std::string>& orvoDocumentFileExtensions();
// The document extensions followed by the song extensions.
const std::vector<std::string>& orvoOpenableFileExtensions();
// The song extensions alone ("mp3", "m4a", "m4r", "aiff", "aif", "aifc", "wav", "wave").
const std::vector<std::string>& orvoSongFileExtensions();
// Every row's MIME types once, in the table's order: what the desktop entry
// offers to open.
std::vector<std::string> orvoOpenableMimeTypes();

// The path's extension without the dot, lower-cased; empty without one.
std::string lowercasePathExtension(const std::filesystem::path& path);
bool isOrvoSongExtension(const std::string& extension); // any case
bool isOrvoDocumentPath(const std::filesystem::path& path);
bool isOrvoOpenablePath(const std::filesystem::path& path);
// The song's type identifier by extension; none for anything else.
std::optional<std::string> orvoSongTypeForPath(const std::filesystem::path& path);
// Whether `type` is `to` or conforms to it through the table's parents.
bool orvoTypeConformsTo(const std::string& type, const std::string& to);

// The refusal of a file the table does not list, in the same plain words
// wherever a file is offered (opened, given on the command line, dropped).
Error unsupportedFileError();

} // namespace orvo
