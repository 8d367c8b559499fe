// Keeping the analysis cache folder usable and bounded.
//
// - Song identity: a song opened from an audio file (not from a saved
//   document) is named by the file's identity, so its caches are found again
//   when the same file is opened again: a UUID-form string made from the
//   file's size, its modification time and four 4,096-byte blocks sampled
//   across it (start, a third, two thirds, end).
// - Probing: `analysisCacheFolderProblem` tries the three cache folders
//   (created when missing) by making and removing a file in each; a folder
//   that cannot be written answers why, and the analysis then runs in memory.
// - Size cap: the folders hold at most a user default's worth of bytes
//   ("OrvoAnalysisCacheSizeLimit", bytes; 2 GB unless set). After a cache is
//   written, whole songs' caches are removed, least recently used first,
//   caches of songs never saved before those of saved documents; a song
//   open in this process is never removed. Sizes are the files' lengths.
//   A song's last use is the latest access or modification time of its
//   files; opening a song marks its caches used (their access times). Saved songs are marked by an empty file in the
//   "KeptSongs" folder.
//
// Threads: any thread. The open-song registry is guarded by a mutex; two
// processes trimming at once at worst both remove the same old files.
#pragma once

#include "platform/foundation/Error.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace orvo {
class UserDefaults;
}

namespace orvo::analysis {

inline constexpr const char* kAnalysisCacheSizeLimitDefault = "OrvoAnalysisCacheSizeLimit";
inline constexpr uint64_t kDefaultAnalysisCacheSizeLimit = uint64_t(2) << 30; // 2 GB
inline constexpr const char* kKeptSongsFolder = "KeptSongs";

// The identifier of the song in `file` (see above); null with *error when the
// file cannot be read.
std::optional<std::string> songIdentifierForAudioFile(const std::filesystem::path& file, Error* error = nullptr);

// Null when every cache folder can be written; otherwise a plain reason.
std::optional<std::string> analysisCacheFolderProblem();

// The cap in bytes: the user default when it is set to a positive number,
// else 2 GB. Null defaults: the standard user defaults.
uint64_t analysisCacheSizeLimit(const UserDefaults* defaults = nullptr);

// Marks the song's cache files as used now.
void touchSongCaches(const std::string& songId);
// Records that the song belongs to a saved document.
void markSongKept(const std::string& songId);

// Removes songs' caches as described above until the folders hold at most
// `limit` bytes (or only songs that are open remain); answers the bytes left.
uint64_t trimAnalysisCaches(uint64_t limit);

// While alive, the song counts as open in this process (its caches stay).
class OpenSongCaches {
public:
    explicit OpenSongCaches(std::string songId);
    ~OpenSongCaches();
    OpenSongCaches(const OpenSongCaches&) = delete;
    OpenSongCaches& operator=(const OpenSongCaches&) = delete;

private:
    std::string songId_;
};

} // namespace orvo::analysis
