/*
 * Reads, edits and writes a file or a folder as a tree of nodes. Reading a tree records paths
 * without loading file bytes; these are fetched when asked for, while a node given bytes in memory
 * uses those instead. Saving builds the complete new tree under a temporary name beside the
 * destination and then moves it into place, so a failure while building does not touch the
 * existing document. After a successful save the nodes are pointed at the new location, which
 * later reads and saves depend on.
 */
#include "platform/foundation/FileWrapper.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace orvo {

namespace {

// err is an errno value. With 0, neither the system's message nor the "errno" entry is added.
Error fileError(long code, const std::string& description, const fs::path& path, int err = 0) {
    Error e(kFileWrapperErrorDomain, code, description + (err ? std::string(": ") + std::strerror(err) : std::string()));
    e.userInfo["path"] = path.string();
    if (err) e.userInfo["errno"] = std::to_string(err);
    return e;
}

// The name stays in the same folder because rename() works only within one file system. The
// process id separates processes and the counter separates calls within one, so "a.txt" may give
// ".a.txt.orvo-tmp-812-0".
fs::path temporarySibling(const fs::path& path, const char* tag) {
    static std::atomic<unsigned> counter{0};
    const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
    return parent / ("." + path.filename().string() + "." + tag + "-" + std::to_string(::getpid()) + "-" +
                     std::to_string(counter.fetch_add(1)));
}

// write() may take fewer bytes than asked, so the loop advances by what was taken, and a call
// interrupted by a signal is repeated. On failure errno still holds the cause for createFile() to
// report.
bool writeAll(int fd, const uint8_t* bytes, size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, bytes, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Creates path (which must not exist) with the bytes, synced to disk.
bool createFile(const fs::path& path, const uint8_t* bytes, size_t length, Error* error, bool sync = true) {
    // O_EXCL makes the call fail when the name is already taken, so an existing file is not
    // overwritten and the unlink below removes only what was created here.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return fail(error, fileError(kFileWriteUnknownError, "The file couldn't be created", path, errno));
    const bool ok = writeAll(fd, bytes, length) && (!sync || ::fsync(fd) == 0);
    // Saved at once, because close() and unlink() may change errno.
    const int err = errno;
    ::close(fd);
    if (!ok) {
        ::unlink(path.c_str());
        return fail(error, fileError(kFileWriteUnknownError, "The file couldn't be written", path, err));
    }
    return true;
}

// A new or renamed entry is sure to survive a crash only once its folder is synced too. This is
// best effort: failures are not reported.
void syncDirectory(const fs::path& dir) {
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// A name must be a single path component. A slash or ".." could place the member outside its
// folder, and an embedded NUL would cut the name short in system calls.
bool validMemberName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

} // namespace

// rename() swaps the name in one step, so a reader of path finds either the old file or the whole
// new one. With Synced, the bytes are synced before the rename and the folder after it; that order
// keeps a crash from leaving the name on incomplete data.
bool writeFileAtomically(const fs::path& path, const uint8_t* bytes, size_t length, Error* error,
                         FileDurability durability) {
    const bool sync = durability == FileDurability::Synced;
    const fs::path tmp = temporarySibling(path, "orvo-tmp");
    if (!createFile(tmp, bytes, length, error, sync)) return false;
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return fail(error, fileError(kFileWriteUnknownError, "The file couldn't be saved", path, err));
    }
    if (sync) syncDirectory(path.parent_path());
    return true;
}

std::optional<std::vector<uint8_t>> readFileContents(const fs::path& path, Error* error, uint64_t maxBytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        fail(error, fileError(err == ENOENT ? kFileReadNoSuchFileError : kFileReadUnknownError,
                              "The file couldn't be opened", path, err));
        return std::nullopt;
    }
    struct stat st {};
    // Checking the open descriptor rather than the path ensures that the file examined is the one
    // read, even if the path is replaced in between.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > maxBytes) {
        ::close(fd);
        fail(error, fileError(kFileReadUnknownError, "The file is not a readable regular file of acceptable size", path));
        return std::nullopt;
    }
    std::vector<uint8_t> bytes;
    bytes.reserve(static_cast<size_t>(st.st_size));
    uint8_t buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            fail(error, fileError(kFileReadUnknownError, "The file couldn't be read", path, err));
            return std::nullopt;
        }
        if (n == 0) break;
        // The size seen earlier is only a snapshot. A file can grow while it is being read, so the
        // limit is tested again before each append.
        if (bytes.size() + static_cast<size_t>(n) > maxBytes) {
            ::close(fd);
            fail(error, fileError(kFileReadUnknownError, "The file grew beyond the acceptable size", path));
            return std::nullopt;
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    ::close(fd);
    return bytes;
}

// ---- Construction ----

FileWrapperPtr FileWrapper::regularFileWithContents(Bytes contents) {
    FileWrapperPtr w(new FileWrapper(Kind::Regular));
    w->contents_ = std::make_shared<const Bytes>(std::move(contents));
    return w;
}

FileWrapperPtr FileWrapper::regularFileWithPath(fs::path path) {
    FileWrapperPtr w(new FileWrapper(Kind::Regular));
    w->preferredFilename_ = path.filename().string();
    w->backingPath_ = std::move(path);
    return w;
}

FileWrapperPtr FileWrapper::directoryWithFileWrappers(std::map<std::string, FileWrapperPtr> members) {
    FileWrapperPtr w(new FileWrapper(Kind::Directory));
    for (auto& [name, member] : members) {
        // Null members and unusable names are left out without an error.
        if (!member || !validMemberName(name)) continue;
        if (member->preferredFilename_.empty()) member->preferredFilename_ = name;
        w->members_.emplace(name, std::move(member));
    }
    return w;
}

FileWrapperPtr FileWrapper::readFromURL(const fs::path& path, Error* error) {
    FileWrapperPtr w = readNode(path, 0, error);
    if (w) w->preferredFilename_ = w->filename_ = path.filename().string();
    return w;
}

FileWrapperPtr FileWrapper::readNode(const fs::path& path, size_t depth, Error* error) {
    if (depth > kMaxFileWrapperDepth)
        return fail(error, fileError(kFileReadCorruptFileError, "The folder is nested too deeply", path)), nullptr;
    std::error_code ec;
    // Links are not followed, so a symbolic link given as the path is refused below instead of
    // leading out of the tree or round in a loop.
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec || status.type() == fs::file_type::not_found)
        return fail(error, fileError(kFileReadNoSuchFileError, "The file doesn't exist", path, ec.value())), nullptr;
    const std::string name = path.filename().string();
    if (status.type() == fs::file_type::regular) {
        FileWrapperPtr w = regularFileWithPath(path);
        w->filename_ = name;
        // Allows writeNode() to hard-link this file into the next saved tree instead of copying
        // it.
        w->backingFileOwned_ = true;
        return w;
    }
    if (status.type() != fs::file_type::directory)
        return fail(error, fileError(kFileReadCorruptFileError, "Not a regular file or folder", path)), nullptr;
    FileWrapperPtr dir(new FileWrapper(Kind::Directory));
    dir->preferredFilename_ = dir->filename_ = name;
    fs::directory_iterator it(path, ec);
    if (ec) return fail(error, fileError(kFileReadUnknownError, "The folder couldn't be listed", path, ec.value())), nullptr;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return fail(error, fileError(kFileReadUnknownError, "The folder couldn't be listed", path, ec.value())), nullptr;
        const fs::file_status s = it->symlink_status(ec);
        if (ec) continue;
        // Links, sockets and other special entries are skipped here, since readNode() would return
        // an error for them and fail the whole folder.
        if (s.type() != fs::file_type::regular && s.type() != fs::file_type::directory) continue;
        FileWrapperPtr member = readNode(it->path(), depth + 1, error);
        // A member that can't be read fails the whole folder; readNode() has already filled in the
        // error.
        if (!member) return nullptr;
        dir->members_.emplace(it->path().filename().string(), std::move(member));
    }
    return dir;
}

// ---- Access ----

std::shared_ptr<const FileWrapper::Bytes> FileWrapper::regularFileContents(Error* error) const {
    if (kind_ != Kind::Regular) {
        fail(error, fileError(kFileReadUnknownError, "Not a regular file", filename_));
        return nullptr;
    }
    // Bytes in memory win over the backing file. A node with neither counts as an empty file, so a
    // null result means failure, not emptiness.
    if (contents_) return contents_;
    if (!backingPath_) return std::make_shared<const Bytes>();
    // The bytes are not kept in the node, so each call reads the file again and sees its current
    // contents.
    auto bytes = readFileContents(*backingPath_, error);
    if (!bytes) return nullptr;
    return std::make_shared<const Bytes>(std::move(*bytes));
}

FileWrapperPtr FileWrapper::memberNamed(const std::string& name) const {
    auto it = members_.find(name);
    return it == members_.end() ? nullptr : it->second;
}

std::string FileWrapper::addFileWrapper(FileWrapperPtr wrapper) {
    // An empty result tells the caller that nothing was added.
    if (kind_ != Kind::Directory || !wrapper || !validMemberName(wrapper->preferredFilename_)) return {};
    std::string name = wrapper->preferredFilename_;
    // A taken name gets a number, counting from 2: a second "a.txt" is stored as "a.txt 2" and a
    // third as "a.txt 3". The wrapper's preferred name stays as it was.
    for (int n = 2; members_.count(name); ++n) name = wrapper->preferredFilename_ + " " + std::to_string(n);
    members_.emplace(name, std::move(wrapper));
    return name;
}

std::string FileWrapper::addRegularFile(Bytes contents, const std::string& preferredFilename) {
    FileWrapperPtr w = regularFileWithContents(std::move(contents));
    w->preferredFilename_ = preferredFilename;
    return addFileWrapper(std::move(w));
}

bool FileWrapper::removeFileWrapper(const FileWrapperPtr& wrapper) {
    // Compares pointers, not contents, and removes at most one entry.
    for (auto it = members_.begin(); it != members_.end(); ++it)
        if (it->second == wrapper) {
            members_.erase(it);
            return true;
        }
    return false;
}

bool FileWrapper::removeMemberNamed(const std::string& name) { return members_.erase(name) > 0; }

// ---- Writing ----

bool FileWrapper::writeNode(const fs::path& path, Error* error) const {
    if (kind_ == Kind::Directory) {
        // mkdir fails when the name exists, so the tree is not merged into an older folder.
        if (::mkdir(path.c_str(), 0777) != 0)
            return fail(error, fileError(kFileWriteUnknownError, "The folder couldn't be created", path, errno));
        for (const auto& [name, member] : members_) {
            if (!validMemberName(name))
                return fail(error, fileError(kFileWriteUnknownError, "Invalid member name \"" + name + "\"", path));
            if (!member->writeNode(path / name, error)) return false;
        }
        // Comes after the loop so that the sync covers the entries of all members.
        syncDirectory(path);
        return true;
    }
    if (contents_) return createFile(path, contents_->data(), contents_->size(), error);
    if (!backingPath_) return createFile(path, nullptr, 0, error);
    // File-backed and unchanged: share the package's file, or copy block by block.
    if (backingFileOwned_ && ::link(backingPath_->c_str(), path.c_str()) == 0) return true;
    // Reached when the file is not owned or the link failed, for example because the source lies
    // on another file system.
    std::error_code ec;
    if (!fs::copy_file(*backingPath_, path, fs::copy_options::none, ec))
        return fail(error, fileError(kFileWriteUnknownError, "The file \"" + backingPath_->string() + "\" couldn't be copied",
                                     path, ec.value()));
    // copy_file does not promise that the data is on disk, so the copy is reopened and synced, as
    // createFile() does for bytes in memory.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    const int err = errno;
    if (fd >= 0) ::close(fd);
    if (!synced) return fail(error, fileError(kFileWriteUnknownError, "The copied file couldn't be synced", path, err));
    return true;
}

// Must run after the new tree is in place, because writeNode() still needs the old backing paths
// as sources. Nodes holding bytes in memory keep them and get no path. A file-backed node now
// refers to the file inside the saved tree, so the next save may link it even if this one had to
// copy it.
void FileWrapper::adoptWrittenLocation(const fs::path& path, const std::string& name) {
    filename_ = name;
    if (kind_ == Kind::Directory) {
        for (auto& [memberName, member] : members_) member->adoptWrittenLocation(path / memberName, memberName);
    } else if (backingPath_) {
        backingPath_ = path;
        backingFileOwned_ = true;
    }
}

bool FileWrapper::writeToURL(const fs::path& path, Error* error) {
    const fs::path tmp = temporarySibling(path, "orvo-tmp");
    // A failure can leave part of the tree behind, so the temporary is removed with everything in
    // it.
    if (!writeNode(tmp, error)) {
        std::error_code ec;
        fs::remove_all(tmp, ec);
        return false;
    }
    std::error_code ec;
    const auto destination = fs::symlink_status(path, ec);
    const bool replacingDirectory = !ec && destination.type() == fs::file_type::directory;
    bool ok = false;
    int err = 0;
    // rename() can't replace a folder that has entries, so saving a folder over a folder takes one
    // of the branches below.
    if (!replacingDirectory || kind_ != Kind::Directory) {
        if (replacingDirectory) fs::remove_all(path, ec); // a file replacing a folder
        ok = ::rename(tmp.c_str(), path.c_str()) == 0;
        err = errno;
    } else if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
        ok = true; // tmp now holds the previous folder
    } else {
        // No atomic exchange on this file system: move the old folder aside first.
        const fs::path old = temporarySibling(path, "orvo-old");
        if (::rename(path.c_str(), old.c_str()) == 0) {
            // If this step fails, the old folder is moved back to its name. err is saved first,
            // because that second rename may change errno.
            ok = ::rename(tmp.c_str(), path.c_str()) == 0;
            err = errno;
            if (!ok) ::rename(old.c_str(), path.c_str());
            else fs::remove_all(old, ec);
        } else {
            err = errno;
        }
    }
    if (!ok) {
        fs::remove_all(tmp, ec);
        return fail(error, fileError(kFileWriteUnknownError, "The document couldn't be saved", path, err));
    }
    // Files hard-linked into the new tree survive this, since only their old names are removed.
    fs::remove_all(tmp, ec); // the previous folder, after an exchange
    syncDirectory(path.has_parent_path() ? path.parent_path() : fs::path("."));
    adoptWrittenLocation(path, path.filename().string());
    return true;
}

} // namespace orvo
