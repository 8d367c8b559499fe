/*
 * Gives audio files a stable identifier and keeps the cache folders within a byte limit. What is
 * known about a song's use lives in the file system: touching sets access times and keeping leaves
 * an empty marker file, and trimming reads both back to choose what to remove. The only state in
 * memory is the count of open songs, guarded by one mutex, which trimming consults before it
 * removes a song. An OpenSongCaches should therefore exist before a song's caches are touched or
 * written.
 */
#include "analysis/AnalysisCacheStore.h"

#include "analysis/AnalysisCache.h"
#include "analysis/Chromagram.h"
#include "analysis/Spectrogram.h"
#include "analysis/Waveform.h"
#include "platform/foundation/UUID.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/UserDirectories.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvo::analysis {

namespace fs = std::filesystem;

namespace {

// The folders that are probed, touched and measured. The marker folder for kept songs is not among
// them, so its files do not count towards the size.
constexpr std::array<const char*, 3> kProductFolders = {kSpectrogramCacheFolder, kChromagramCacheFolder,
                                                        kWaveformCacheFolder};
constexpr std::size_t kSampledBlock = 4096;

std::string systemText(int code) {
    char buffer[256];
    return std::string(strerror_r(code, buffer, sizeof buffer));
}

// Two FNV-1a streams with different starts, each finished with a mixer: 128
// bits that change with every byte fed.
class IdentityHash {
public:
    // Multiplying carries changes only towards the higher bits. The extra shift in the second
    // stream brings high bits back down, so the two streams differ in more than their starting
    // values.
    void add(const void* data, std::size_t length) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < length; ++i) {
            a_ = (a_ ^ p[i]) * 0x100000001b3ull;
            b_ = (b_ ^ p[i]) * 0x100000001b3ull;
            b_ ^= b_ >> 29;
        }
    }
    // Feeds the value's bytes as they lie in memory, so T must be a plain type without padding.
    template <typename T> void addValue(T value) { add(&value, sizeof value); }
    UUID::Bytes finish() const {
        UUID::Bytes bytes{};
        // The second half mixes in the first stream as well, so it depends on both. The running
        // state is left unchanged.
        const uint64_t halves[2] = {mix(a_), mix(b_ ^ a_)};
        std::memcpy(bytes.data(), halves, 16);
        // Only the top four bits of byte 6 and the top two of byte 8 are replaced: 0x3c becomes
        // 0x8c, and 0xff becomes 0xbf. The other 122 bits come from the hash.
        bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x80); // version 8: made by this program
        bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80); // the standard variant
        return bytes;
    }

private:
    // Each step can be undone, so two different inputs never give the same output; the mixer
    // spreads bits without losing any.
    static uint64_t mix(uint64_t x) {
        x ^= x >> 30;
        x *= 0xbf58476d1ce4e5b9ull;
        x ^= x >> 27;
        x *= 0x94d049bb133111ebull;
        return x ^ (x >> 31);
    }
    uint64_t a_ = 0xcbf29ce484222325ull;
    uint64_t b_ = 0x84222325cbf29ce4ull;
};

// Never destroyed: the last owner of a controller may let it go on a worker
// thread while the program's static objects are being destroyed.
std::mutex& openSongsMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}
// Maps a song identifier to the number of live OpenSongCaches for it. Hold openSongsMutex() while
// using the map.
std::map<std::string, int>& openSongs() {
    static auto* songs = new std::map<std::string, int>;
    return *songs;
}

// Takes the mutex itself, so it must not be called with the mutex held. Presence is enough,
// because entries are erased when their count reaches zero.
bool isOpen(const std::string& songId) {
    std::lock_guard lock(openSongsMutex());
    return openSongs().count(songId) > 0;
}

// A song's files in the cache folders; hidden left-overs of interrupted
// writes count under their own names and go first by age.
struct SongCaches {
    std::vector<fs::path> files;
    uint64_t bytes = 0;
    int64_t lastUse = 0; // nanoseconds since the epoch
    bool kept = false;
};

// The identifier is the name up to its first dot, with a leading dot skipped in the search:
// "abc.x" gives "abc", while ".abc.x" gives ".abc". A name without such a dot is returned whole.
std::string songIdOfFile(const fs::path& file) {
    const std::string name = file.filename().string();
    const auto dot = name.find('.', name.size() > 0 && name[0] == '.' ? 1 : 0);
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// Use is recorded in the access time, so the modification time still tells
// when the cache was written.
void setAccessTimeNow(const fs::path& file) {
    // The markers sit in the nanosecond field and the seconds are ignored. Setting the time
    // explicitly also works on file systems mounted without automatic access times.
    const timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
    ::utimensat(AT_FDCWD, file.c_str(), times, 0);
}

int64_t nanoseconds(const timespec& t) { return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

} // namespace

// The path is not part of the identity, so a renamed or moved file keeps its identifier as long as
// its modification time is preserved. Changing that time gives a new identifier even when the
// content is the same.
std::optional<std::string> songIdentifierForAudioFile(const fs::path& file, Error* error) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fail(error, ORVO_ERROR_HERE(kMusicInformationRetrievalErrorDomain, errno,
                                    "The song file could not be opened: " + systemText(errno)));
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        fail(error, ORVO_ERROR_HERE(kMusicInformationRetrievalErrorDomain, 0, "The song is not a readable file."));
        return std::nullopt;
    }
    IdentityHash hash;
    // The widths are fixed at 64 bits so that the hash does not depend on the size of the system's
    // own types.
    hash.addValue<int64_t>(info.st_size);
    hash.addValue<int64_t>(info.st_mtim.tv_sec);
    hash.addValue<int64_t>(info.st_mtim.tv_nsec);
    const int64_t size = info.st_size;
    // For 100,000 bytes, last is 95,904 and the blocks start at 0, 31,968, 63,936 and 95,904. For
    // a file of 4,096 bytes or fewer, last is 0 and the same block is hashed four times, which is
    // still repeatable.
    const int64_t last = std::max<int64_t>(size - int64_t(kSampledBlock), 0);
    std::array<unsigned char, kSampledBlock> block{};
    for (const int64_t offset : {int64_t(0), last / 3, 2 * (last / 3), last}) {
        const ssize_t got = ::pread(fd, block.data(), block.size(), offset);
        if (got < 0) {
            // Saved before close, which may change errno.
            const int code = errno;
            ::close(fd);
            fail(error, ORVO_ERROR_HERE(kMusicInformationRetrievalErrorDomain, code,
                                        "The song file could not be read: " + systemText(code)));
            return std::nullopt;
        }
        // Only the bytes really read are hashed; an empty file adds none and is identified by its
        // size and time.
        hash.add(block.data(), std::size_t(got));
    }
    ::close(fd);
    return UUID(hash.finish()).UUIDString();
}

std::optional<std::string> analysisCacheFolderProblem() {
    for (const char* folder : kProductFolders) {
        Error error;
        const auto directory = orvoCachesDirectory(folder, &error);
        if (!directory) return "the cache folder cannot be made (" + error.description() + ")";
        std::string probe = (*directory / ".probe-XXXXXX").string();
        // mkstemp rewrites the X characters in place, so afterwards `probe` holds the real name
        // that unlink needs.
        const int fd = ::mkstemp(probe.data());
        if (fd < 0) return "the cache folder " + directory->string() + " cannot be written (" + systemText(errno) + ")";
        ::close(fd);
        ::unlink(probe.c_str());
    }
    return std::nullopt;
}

uint64_t analysisCacheSizeLimit(const UserDefaults* defaults) {
    // Keeps the standard defaults alive while the raw pointer is in use.
    std::shared_ptr<UserDefaults> standard;
    if (!defaults) {
        standard = UserDefaults::standardUserDefaults();
        defaults = standard.get();
    }
    // Zero and negative values fall back to the built-in limit, so a setting of 0 does not mean
    // "no cache".
    const int64_t value = defaults ? defaults->integerForKey(kAnalysisCacheSizeLimitDefault) : 0;
    return value > 0 ? uint64_t(value) : kDefaultAnalysisCacheSizeLimit;
}

void touchSongCaches(const std::string& songId) {
    for (const char* folder : kProductFolders) {
        const auto directory = orvoCachesDirectory(folder);
        if (!directory) continue;
        // With an error code, a folder that cannot be opened gives an empty loop instead of an
        // exception.
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(*directory, ignored))
            if (songIdOfFile(entry.path()) == songId && entry.path().filename().string()[0] != '.')
                setAccessTimeNow(entry.path());
    }
}

void markSongKept(const std::string& songId) {
    const auto directory = orvoCachesDirectory(kKeptSongsFolder);
    if (!directory) return;
    // The marker's name is the bare identifier, which trimming looks up directly. Without O_EXCL,
    // marking a song twice succeeds.
    const int fd = ::open((*directory / songId).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

uint64_t trimAnalysisCaches(uint64_t limit) {
    std::map<std::string, SongCaches> songs;
    uint64_t total = 0;
    for (const char* folder : kProductFolders) {
        const auto directory = orvoCachesDirectory(folder);
        if (!directory) continue;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(*directory, ignored)) {
            struct stat info {};
            // lstat does not follow links, so links, folders and other special entries are neither
            // counted nor removed.
            if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
            auto& song = songs[songIdOfFile(entry.path())];
            song.files.push_back(entry.path());
            song.bytes += uint64_t(info.st_size);
            // The later of the two times is taken, so a freshly written cache counts as used even
            // where access times are not updated.
            song.lastUse = std::max({song.lastUse, nanoseconds(info.st_mtim), nanoseconds(info.st_atim)});
            total += uint64_t(info.st_size);
        }
    }
    const auto keptDirectory = orvoCachesDirectory(kKeptSongsFolder);
    if (keptDirectory) {
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(*keptDirectory, ignored)) {
            const std::string id = entry.path().filename().string();
            // This runs before the size check, so stale markers are cleared even when nothing has
            // to be trimmed.
            if (auto found = songs.find(id); found != songs.end()) found->second.kept = true;
            else fs::remove(entry.path(), ignored); // no caches left to keep
        }
    }
    if (total <= limit) return total;

    // The pointers stay good because the map is not changed after this point and its nodes do not
    // move.
    std::vector<std::pair<std::string, SongCaches*>> order;
    for (auto& [id, song] : songs) order.emplace_back(id, &song);
    // Whether a song is kept outweighs its age: an unmarked song used yesterday goes before a
    // marked one last used a year ago.
    std::sort(order.begin(), order.end(), [](const auto& x, const auto& y) {
        if (x.second->kept != y.second->kept) return !x.second->kept;
        return x.second->lastUse < y.second->lastUse;
    });
    for (const auto& [id, song] : order) {
        // Whole songs go until the total fits. With a limit of 100 and songs of 60, 50 and 30,
        // removing the first leaves 80 and the loop stops.
        if (total <= limit) break;
        if (isOpen(id)) continue;
        std::error_code ignored;
        for (const auto& file : song->files) fs::remove(file, ignored);
        if (keptDirectory) fs::remove(*keptDirectory / id, ignored);
        total -= song->bytes;
    }
    return total;
}

// Counted rather than flagged, so two controllers can have the same song open and closing one
// leaves it protected.
OpenSongCaches::OpenSongCaches(std::string songId) : songId_(std::move(songId)) {
    std::lock_guard lock(openSongsMutex());
    ++openSongs()[songId_];
}

OpenSongCaches::~OpenSongCaches() {
    std::lock_guard lock(openSongsMutex());
    auto& songs = openSongs();
    if (auto found = songs.find(songId_); found != songs.end() && --found->second == 0) songs.erase(found);
}

} // namespace orvo::analysis
