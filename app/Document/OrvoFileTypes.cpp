/*
 * Holds the table of file types and answers questions about extensions, MIME types and type
 * conformity from it. The extension lists are built from the rows on first use and kept in
 * function-local statics, so later calls return the same lists. Path checks reduce a path to its
 * lower-case extension and search those lists or the rows, without looking at the disk. Extensions
 * in the rows must therefore be lower case, or the searches miss them.
 */
#include "app/Document/OrvoFileTypes.h"

#include <algorithm>
#include <cctype>

namespace orvo {

namespace {
const char* const kDocumentTypeIdentifier = "com.velkmoor.orvo.document";
const char* const kLegacyDocumentTypeIdentifier = "com.velkmoor.orvo";

bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}
} // namespace

const std::vector<OrvoFileType>& orvoFileTypes() {
    static const std::vector<OrvoFileType> rows{
        // The package is a folder, the legacy document a file: the desktop
        // has one type for both (data/linux/org.orvo.Orvo.xml declares it).
        {kDocumentTypeIdentifier, {"orvobundle", "orvo"}, "com.apple.package", {"application/x-orvo"}, true},
        {kLegacyDocumentTypeIdentifier, {"orvo"}, "public.data", {"application/x-orvo"}, true},
        {"public.mp3", {"mp3"}, "public.audio", {"audio/mpeg"}},
        {"com.apple.m4a-audio", {"m4a", "m4r"}, "public.mpeg-4-audio", {"audio/mp4", "audio/x-m4r"}},
        {"public.aiff-audio", {"aiff", "aif"}, "public.audio", {"audio/x-aiff"}},
        {"public.aifc-audio", {"aifc"}, "public.audio", {"audio/x-aifc"}},
        {"com.microsoft.waveform-audio", {"wav", "wave"}, "public.audio", {"audio/x-wav"}},
        // Not a row of its own extensions: the parent of the m4a type.
        {"public.mpeg-4-audio", {}, "public.audio", {"audio/mp4"}},
    };
    return rows;
}

// Both document rows list "orvo", so the repeat is dropped and the package's "orvobundle" stays
// first. The controller relies on this order when it reverses the list.
const std::vector<std::string>& orvoDocumentFileExtensions() {
    static const std::vector<std::string> list = [] {
        std::vector<std::string> extensions;
        for (const auto& row : orvoFileTypes())
            if (row.isDocument)
                for (const auto& e : row.extensions)
                    if (!contains(extensions, e)) extensions.push_back(e);
        return extensions;
    }();
    return list;
}

const std::vector<std::string>& orvoSongFileExtensions() {
    static const std::vector<std::string> list = [] {
        std::vector<std::string> extensions;
        for (const auto& row : orvoFileTypes())
            if (!row.isDocument) extensions.insert(extensions.end(), row.extensions.begin(), row.extensions.end());
        return extensions;
    }();
    return list;
}

const std::vector<std::string>& orvoOpenableFileExtensions() {
    static const std::vector<std::string> list = [] {
        auto extensions = orvoDocumentFileExtensions();
        const auto& songs = orvoSongFileExtensions();
        extensions.insert(extensions.end(), songs.begin(), songs.end());
        return extensions;
    }();
    return list;
}

// Repeats are dropped because application/x-orvo and audio/mp4 each stand in two rows.
std::vector<std::string> orvoOpenableMimeTypes() {
    std::vector<std::string> types;
    for (const auto& row : orvoFileTypes())
        for (const auto& type : row.mimeTypes)
            if (!contains(types, type)) types.push_back(type);
    return types;
}

std::string lowercasePathExtension(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    // "Song.MP3" gives ".MP3" and in the end "mp3". A name ending in a bare dot gives "." and
    // counts as having no extension, as does a dot file such as ".orvo".
    if (extension.size() < 2) return {};
    extension.erase(0, 1);
    // The unsigned char parameter matters: std::tolower is undefined for most negative values, and
    // bytes of a non-ASCII name are negative where char is signed.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return extension;
}

bool isOrvoSongExtension(const std::string& extension) {
    // The "x." makes a file name of the bare extension, so it gets the same lower-casing as a
    // path: "WAV" becomes "x.WAV", then "wav". An empty extension leaves "x." and is refused.
    return !lowercasePathExtension("x." + extension).empty() &&
           contains(orvoSongFileExtensions(), lowercasePathExtension("x." + extension));
}

bool isOrvoDocumentPath(const std::filesystem::path& path) {
    const auto extension = lowercasePathExtension(path);
    return !extension.empty() && contains(orvoDocumentFileExtensions(), extension);
}

bool isOrvoOpenablePath(const std::filesystem::path& path) {
    const auto extension = lowercasePathExtension(path);
    return !extension.empty() && contains(orvoOpenableFileExtensions(), extension);
}

std::optional<std::string> orvoSongTypeForPath(const std::filesystem::path& path) {
    const auto extension = lowercasePathExtension(path);
    if (extension.empty()) return std::nullopt;
    for (const auto& row : orvoFileTypes())
        if (!row.isDocument && contains(row.extensions, extension)) return std::string(row.identifier);
    return std::nullopt;
}

bool orvoTypeConformsTo(const std::string& type, const std::string& to) {
    std::string current = type;
    // com.apple.m4a-audio steps to public.mpeg-4-audio, then to public.audio. That last one has no
    // row, so once it has been compared its parent stays empty and the walk ends. The limit of
    // eight ends the walk even if rows came to form a loop.
    for (int depth = 0; depth < 8 && !current.empty(); ++depth) {
        if (current == to) return true;
        std::string parent;
        for (const auto& row : orvoFileTypes())
            if (current == row.identifier) parent = row.parent;
        current = parent;
    }
    return false;
}

Error unsupportedFileError() {
    std::string songs;
    const auto& list = orvoSongFileExtensions();
    // Commas part the names, with " or " before the last, so the text ends in "wav or wave".
    for (size_t i = 0; i < list.size(); ++i) songs += (i == 0 ? "" : i + 1 == list.size() ? " or " : ", ") + list[i];
    return Error("OrvoDocumentErrorDomain", 1, "Orvo cannot open this kind of file.",
                 "Orvo opens songs (" + songs + " files) and Orvo documents.");
}

} // namespace orvo
