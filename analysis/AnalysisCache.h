// The per-song analysis cache files: <user caches>/Orvo/<folder>/<song UUID>.<extension>,
// and the reading and writing of the keyed-archive caches (spectrogram,
// chromagram) in that folder.
//
// Reading maps the file and decodes its root object; anything that is not a
// decodable object of the asked class (missing file, damaged or foreign bytes,
// an archive its class refuses) answers null with an error, and the caller
// computes the product again. Writing goes to a hidden sibling that is renamed
// over the file, so a reader never sees a half-written cache; the file is not
// synced (a lost cache is only computed again).
//
// Threads: any thread; two writers of the same file leave one whole file.
#pragma once

#include "platform/foundation/Coding.h"
#include "platform/foundation/Error.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace orvo::analysis {

inline constexpr const char* kMusicInformationRetrievalErrorDomain = "OrvoMusicInformationRetrievalErrorDomain";

// <user caches>/Orvo/<folder>/<songUUID>.<extension>, the folder created. A
// UUID that cannot be a file name ("", "." or "..", or with a "/") fails.
std::optional<std::filesystem::path> analysisCacheFileURL(const char* folder, const char* extension,
                                                          const std::string& songUUID, Error* error = nullptr);

// The root object of the keyed archive in the file when its class (or one of
// its superclasses) is `className`; null and *error otherwise.
CodingPtr readKeyedArchiveCacheFile(const std::filesystem::path& path, const std::string& className,
                                    Error* error = nullptr);

// Archives `root` as the root object of a keyed archive and writes it to
// `path` (hidden sibling, then rename). False and *error on failure.
bool writeKeyedArchiveCacheFile(const ConstCodingPtr& root, const std::filesystem::path& path,
                                Error* error = nullptr);

} // namespace orvo::analysis
