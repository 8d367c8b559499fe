/*
 * Names a song's cache file, reads a keyed archive out of such a file and writes one back. A read
 * maps the file, hands the bytes to an unarchiver and only then looks up and decodes the root
 * object; a write encodes everything in memory before it touches the disk. Failures come back as
 * an empty or false result, with the reason in the optional Error.
 */
#include "analysis/AnalysisCache.h"

#include "platform/foundation/FileWrapper.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/UserDirectories.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvo::analysis {

namespace {

// The returned pointer is used rather than `buffer`, because this form of strerror_r may answer a
// fixed string and leave the buffer unfilled.
Error systemError(const std::string& what, int code) {
    char buffer[256];
    return ORVO_ERROR_HERE(kMusicInformationRetrievalErrorDomain, code,
                           what + ": " + std::string(strerror_r(code, buffer, sizeof buffer)));
}

// A read-only mapping of a whole file.
class MappedFile {
public:
    // Call this once per object, since a second mapping would overwrite the first without
    // unmapping it. An empty file opens successfully with null bytes and length 0, because mmap
    // refuses a length of zero.
    bool open(const std::filesystem::path& path, Error* error) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return fail(error, systemError("The cache file could not be opened", errno));
        struct stat info {};
        bool ok = ::fstat(fd, &info) == 0;
        if (!ok) {
            fail(error, systemError("The cache file could not be examined", errno));
        } else if (!S_ISREG(info.st_mode)) {
            ok = fail(error, ORVO_ERROR_HERE(kMusicInformationRetrievalErrorDomain, 0, "The cache is not a file."));
        } else if (info.st_size > 0) {
            length_ = std::size_t(info.st_size);
            void* p = ::mmap(nullptr, length_, PROT_READ, MAP_PRIVATE, fd, 0);
            if (p == MAP_FAILED) {
                ok = fail(error, systemError("The cache file could not be mapped", errno));
                // Puts the length back so that it agrees with the null data_.
                length_ = 0;
            } else {
                // The mapping stays valid after the descriptor is closed below, so only the
                // destructor has to release it.
                data_ = p;
            }
        }
        ::close(fd);
        return ok;
    }
    ~MappedFile() {
        if (data_) ::munmap(data_, length_);
    }
    const uint8_t* bytes() const { return static_cast<const uint8_t*>(data_); }
    std::size_t length() const { return length_; }

private:
    void* data_ = nullptr;
    std::size_t length_ = 0;
};

} // namespace

std::optional<std::filesystem::path> analysisCacheFileURL(const char* folder, const char* extension,
                                                          const std::string& songUUID, Error* error) {
    // Checked before the folder is looked up, so a bad identifier creates nothing. A "/" would
    // make the result point into another folder.
    if (songUUID.empty() || songUUID.find('/') != std::string::npos || songUUID == "." || songUUID == "..") {
        fail(error, ORVO_ERROR_HERE(kMusicInformationRetrievalErrorDomain, 0,
                                    "The song identifier cannot name a cache file."));
        return std::nullopt;
    }
    auto directory = orvoCachesDirectory(folder, error);
    if (!directory) return std::nullopt;
    return *directory / (songUUID + "." + extension);
}

CodingPtr readKeyedArchiveCacheFile(const std::filesystem::path& path, const std::string& className, Error* error) {
    std::unique_ptr<KeyedUnarchiver> unarchiver;
    {
        // The unarchiver keeps its own copy of everything it read: the
        // mapping goes before the objects are decoded, so that a large cache
        // is not held three times over at once.
        MappedFile file;
        if (!file.open(path, error)) return nullptr;
        unarchiver = KeyedUnarchiver::create(file.bytes(), file.length(), error);
    }
    if (!unarchiver) return nullptr;
    if (!unarchiver->containsValueForKey(kKeyedArchiveRootKey)) {
        fail(error, Error(kKeyedArchiveErrorDomain, kCoderValueNotFoundError, "The archive has no root object."));
        return nullptr;
    }
    CodingPtr root = unarchiver->decodeObject(kKeyedArchiveRootKey, {className});
    // The unarchiver's own error is preferred; the general text is used only when decoding gave
    // null without one.
    if (!root)
        fail(error, unarchiver->error() ? *unarchiver->error()
                                        : Error(kKeyedArchiveErrorDomain, kCoderInvalidValueError,
                                                "The cached " + className + " could not be read."));
    return root;
}

bool writeKeyedArchiveCacheFile(const ConstCodingPtr& root, const std::filesystem::path& path, Error* error) {
    // If encoding fails, the function returns before writing and an existing cache file stays as
    // it was.
    auto bytes = KeyedArchiver::archivedDataWithRootObject(root, error);
    if (!bytes) return false;
    // A cache can be rebuilt: no flush to the disk, which would double the time.
    return writeFileAtomically(path, bytes->data(), bytes->size(), error, FileDurability::Unsynced);
}

} // namespace orvo::analysis
