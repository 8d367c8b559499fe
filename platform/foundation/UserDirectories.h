// Per-user folders after the XDG base-directory rules.
//
// Caches: $XDG_CACHE_HOME (when absolute) or ~/.cache; configuration:
// $XDG_CONFIG_HOME (when absolute) or ~/.config; data: $XDG_DATA_HOME (when
// absolute) or ~/.local/share; home is $HOME or the
// password database. The Orvo folders below them are created on demand,
// each created component with mode 0700 (existing folders are left as they
// are). The environment is read on every call, so tests can point it at a
// temporary folder.
#pragma once

#include "platform/foundation/Error.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace orvo {

inline constexpr const char* kOrvoFolderName = "Orvo";

std::filesystem::path userHomeDirectory();
std::filesystem::path userCachesDirectory();
std::filesystem::path userConfigDirectory();
std::filesystem::path userDataDirectory();

// <caches>/Orvo[/subfolder], created. `subfolder` (e.g. "Spectrograms") must
// be relative without "..".
std::optional<std::filesystem::path> orvoCachesDirectory(std::string_view subfolder = {}, Error* error = nullptr);
// <config>/Orvo, created.
std::optional<std::filesystem::path> orvoConfigDirectory(Error* error = nullptr);

// Creates `path` and missing parents with mode 0700; true when it is (now) a
// directory. A non-directory in the way is an error.
bool createPrivateDirectories(const std::filesystem::path& path, Error* error = nullptr);

} // namespace orvo
