#include "platform/foundation/Resources.h"

#include <cstdlib>
#include <mutex>
#include <system_error>

namespace orvo {

namespace fs = std::filesystem;

namespace {
std::mutex gMutex;
std::optional<fs::path> gOverride;

fs::path builtInRoot() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fs::current_path(ec) / "resources";
    fs::path bin = exe.parent_path();
    fs::path installed = bin.parent_path() / "share" / "orvo" / "resources";
    if (fs::is_directory(installed, ec)) return installed;
    // Built in a source tree: its root holds cmake/OrvoHelpers.cmake.
    for (fs::path dir = bin; !dir.empty(); dir = dir.parent_path()) {
        if (fs::exists(dir / "cmake" / "OrvoHelpers.cmake", ec)) return dir / "resources";
        if (dir == dir.parent_path()) break;
    }
    return bin / "resources";
}
} // namespace

bool isContainedRelativePath(const fs::path& relative) {
    if (relative.is_absolute() || relative.has_root_name() || relative.has_root_directory()) return false;
    for (const auto& part : relative)
        if (part == "..") return false;
    return true;
}

fs::path Resources::root() {
    {
        std::lock_guard lock(gMutex);
        if (gOverride) return *gOverride;
    }
    if (const char* env = std::getenv("ORVO_RESOURCES_DIR"); env && *env) return fs::path(env);
    static const fs::path builtIn = builtInRoot();
    return builtIn;
}

std::optional<fs::path> Resources::pathForResource(std::string_view name, std::string_view ext,
                                                    std::string_view subdirectory) {
    if (name.empty()) return std::nullopt;
    std::string file(name);
    if (!ext.empty()) {
        file += '.';
        file += ext;
    }
    fs::path relative = subdirectory.empty() ? fs::path(file) : fs::path(subdirectory) / file;
    if (!isContainedRelativePath(relative)) return std::nullopt;
    fs::path full = root() / relative;
    std::error_code ec;
    if (!fs::exists(full, ec)) return std::nullopt;
    return full;
}

ScopedResourceRoot::ScopedResourceRoot(fs::path root) {
    std::lock_guard lock(gMutex);
    previous_ = gOverride;
    gOverride = std::move(root);
}

ScopedResourceRoot::~ScopedResourceRoot() {
    std::lock_guard lock(gMutex);
    gOverride = previous_;
}

} // namespace orvo
