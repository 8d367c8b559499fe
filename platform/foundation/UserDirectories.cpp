/*
 * Works out per-user base folders from environment variables, with the home folder as fallback,
 * and creates the program's own folders beneath them on request. The functions named
 * user...Directory only work out paths; those named orvo...Directory pass theirs to
 * createPrivateDirectories and return it only once the folder exists.
 */
#include "platform/foundation/UserDirectories.h"

#include "platform/foundation/Resources.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace orvo {

namespace fs = std::filesystem;

namespace {
constexpr const char* kPosixDomain = "OrvoPOSIXErrorDomain";

std::optional<fs::path> absoluteEnv(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    fs::path p(value);
    if (!p.is_absolute()) return std::nullopt; // relative values are ignored, as the rules say
    return p;
}
} // namespace

fs::path userHomeDirectory() {
    if (auto home = absoluteEnv("HOME")) return *home;
    std::vector<char> buffer(16384);
    passwd record{};
    passwd* result = nullptr;
    // getpwuid_r returns 0 with a null result when the user has no entry, so both are tested. The
    // path is copied before buffer, which holds its characters, goes away.
    if (getpwuid_r(getuid(), &record, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir)
        return fs::path(result->pw_dir);
    return fs::temp_directory_path();
}

fs::path userCachesDirectory() {
    if (auto p = absoluteEnv("XDG_CACHE_HOME")) return *p;
    return userHomeDirectory() / ".cache";
}

fs::path userConfigDirectory() {
    if (auto p = absoluteEnv("XDG_CONFIG_HOME")) return *p;
    return userHomeDirectory() / ".config";
}

fs::path userDataDirectory() {
    if (auto p = absoluteEnv("XDG_DATA_HOME")) return *p;
    return userHomeDirectory() / ".local" / "share";
}

bool createPrivateDirectories(const fs::path& path, Error* error) {
    fs::path current;
    // Normalizing first keeps a/../b from creating a. A trailing slash yields an empty last part,
    // which is skipped.
    for (const auto& part : path.lexically_normal()) {
        if (part.empty()) continue;
        current /= part;
        struct stat st {};
        if (::stat(current.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) continue;
            Error e(kPosixDomain, ENOTDIR, "Not a folder: " + current.string());
            e.userInfo["path"] = current.string();
            return fail(error, e.at(__FILE__, __LINE__, __func__, "S_ISDIR(st.st_mode)"));
        }
        // Another process may create the folder between stat and mkdir, so EEXIST is not a
        // failure; the check after the loop settles whether it is a folder.
        if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) {
            // Saved at once, since building the message may change errno.
            const int code = errno;
            Error e(kPosixDomain, code, "Could not create the folder " + current.string() + ": " + std::strerror(code));
            e.userInfo["path"] = current.string();
            return fail(error, e.at(__FILE__, __LINE__, __func__, "mkdir(path, 0700)"));
        }
    }
    // An empty path creates nothing and fails here.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return fail(error, ORVO_ERROR_HERE(kPosixDomain, ENOTDIR, "Not a folder: " + path.string()));
    return true;
}

std::optional<fs::path> orvoCachesDirectory(std::string_view subfolder, Error* error) {
    fs::path dir = userCachesDirectory() / kOrvoFolderName;
    if (!subfolder.empty()) {
        fs::path sub(subfolder);
        // Checked before joining, because /= with an absolute path would replace dir altogether.
        if (!isContainedRelativePath(sub)) {
            fail(error, ORVO_ERROR_HERE(kPosixDomain, EINVAL, "Invalid caches subfolder: " + std::string(subfolder)));
            return std::nullopt;
        }
        dir /= sub;
    }
    if (!createPrivateDirectories(dir, error)) return std::nullopt;
    return dir;
}

std::optional<fs::path> orvoConfigDirectory(Error* error) {
    fs::path dir = userConfigDirectory() / kOrvoFolderName;
    if (!createPrivateDirectories(dir, error)) return std::nullopt;
    return dir;
}

} // namespace orvo
