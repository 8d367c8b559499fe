// File wrappers: a document package as a tree of named members.
//
// A regular-file wrapper holds its bytes, or only the path of a file on disk
// (file-backed): a large audio copy is never read into memory, and writing
// the wrapper links or copies the file instead of reading it. A directory
// wrapper maps member names to wrappers. Reading a path builds the tree
// lazily: directories are listed, regular files become file-backed members
// and are read only when their contents are asked for. Symbolic links and
// other special files are left out, and trees deeper than kMaxFileWrapperDepth
// are refused.
//
// writeToURL() writes safely: the whole tree is written into a temporary
// sibling of the destination, synced, then swapped in with an atomic rename
// (an existing directory is exchanged atomically and then removed). After a
// successful write the file-backed members refer to the files just written,
// so a wrapper stays valid when its old location is replaced. Unchanged
// members read from (or written to) a package are hard-linked; a member made
// with regularFileWithPath() from some other file is copied block by block.
//
// Wrappers are not thread-safe; a document uses its wrapper from one thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"

namespace orvo {

inline constexpr const char* kFileWrapperErrorDomain = "OrvoFileWrapperErrorDomain";
enum FileWrapperErrorCode : long {
    kFileReadNoSuchFileError = 260,
    kFileReadUnknownError = 256,
    kFileReadCorruptFileError = 259,
    kFileWriteUnknownError = 512,
};
inline constexpr size_t kMaxFileWrapperDepth = 64;

class FileWrapper;
using FileWrapperPtr = std::shared_ptr<FileWrapper>;

class FileWrapper : public std::enable_shared_from_this<FileWrapper> {
public:
    using Bytes = std::vector<uint8_t>;

    static FileWrapperPtr regularFileWithContents(Bytes contents);
    // A file-backed regular file: the contents stay on disk until asked for.
    static FileWrapperPtr regularFileWithPath(std::filesystem::path path);
    static FileWrapperPtr directoryWithFileWrappers(std::map<std::string, FileWrapperPtr> members);
    // Reads a path lazily (see above). Null and *error when it does not exist
    // or is neither a regular file nor a directory.
    static FileWrapperPtr readFromURL(const std::filesystem::path& path, Error* error = nullptr);

    bool isRegularFile() const { return kind_ == Kind::Regular; }
    bool isDirectory() const { return kind_ == Kind::Directory; }

    // Name under which the wrapper is added to a directory and written.
    const std::string& preferredFilename() const { return preferredFilename_; }
    void setPreferredFilename(std::string name) { preferredFilename_ = std::move(name); }
    // The name the wrapper was read or last written under (empty before).
    const std::string& filename() const { return filename_; }

    // ---- Regular files ----
    // The bytes (read from disk for a file-backed wrapper). Null and *error
    // when not a regular file or the file cannot be read.
    std::shared_ptr<const Bytes> regularFileContents(Error* error = nullptr) const;
    // The file this wrapper refers to, when file-backed and not yet read.
    std::optional<std::filesystem::path> backingPath() const { return backingPath_; }

    // ---- Directories ----
    const std::map<std::string, FileWrapperPtr>& fileWrappers() const { return members_; }
    FileWrapperPtr memberNamed(const std::string& name) const;
    // Adds under the wrapper's preferred filename; a taken name becomes
    // "<n> 2", "<n> 3", ... Returns the key used (empty when not a directory
    // or the wrapper has no usable name).
    std::string addFileWrapper(FileWrapperPtr wrapper);
    std::string addRegularFile(Bytes contents, const std::string& preferredFilename);
    // Removes the member (by identity); false when it is not a member.
    bool removeFileWrapper(const FileWrapperPtr& wrapper);
    bool removeMemberNamed(const std::string& name);

    // Writes the wrapper to path as described above; false and *error on
    // failure, with the destination left as it was.
    bool writeToURL(const std::filesystem::path& path, Error* error = nullptr);

private:
    enum class Kind { Regular, Directory };
    explicit FileWrapper(Kind kind) : kind_(kind) {}
    static FileWrapperPtr readNode(const std::filesystem::path& path, size_t depth, Error* error);
    bool writeNode(const std::filesystem::path& path, Error* error) const;
    void adoptWrittenLocation(const std::filesystem::path& path, const std::string& name);

    Kind kind_;
    std::string preferredFilename_;
    std::string filename_;
    std::shared_ptr<const Bytes> contents_;
    std::optional<std::filesystem::path> backingPath_;
    // The backing file belongs to a package this tree was read from or
    // written to: it may be hard-linked. Any other file is copied, so a later
    // in-place edit of the user's original cannot reach into the package.
    bool backingFileOwned_ = false;
    std::map<std::string, FileWrapperPtr> members_;
};

// Synced: the new contents are on the disk before the call returns (fsync of
// the file and its folder). Unsynced: readers see either the old or the whole
// new file, but a crash may lose it; for caches that can be rebuilt.
enum class FileDurability { Synced, Unsynced };

// Writes bytes to path atomically (temporary sibling, rename).
bool writeFileAtomically(const std::filesystem::path& path, const uint8_t* bytes, size_t length, Error* error = nullptr,
                         FileDurability durability = FileDurability::Synced);
// Reads a whole regular file (refusing files over maxBytes).
std::optional<std::vector<uint8_t>> readFileContents(const std::filesystem::path& path, Error* error = nullptr,
                                                     uint64_t maxBytes = uint64_t(1) << 32);

} // namespace orvo
