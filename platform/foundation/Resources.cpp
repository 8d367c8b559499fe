/*
 * Turns a resource name into an existing path under a root folder. A lookup builds a relative
 * path, refuses it on its text alone if it could leave the root, and only then joins it and asks
 * the file system. The override and the environment are read on every call, while the built-in
 * root is worked out once and kept. The mutex guards the override only.
 */
#include "platform/foundation/Resources.h"

#include <cstdlib>
#include <mutex>
#include <system_error>

namespace orvo {

namespace fs = std::filesystem;

namespace {
std::mutex gMutex;
std::optional<fs::path> gOverride;

// The build defines both: the source tree's resources/ folder, and where the
// installed resources lie relative to the installed program's folder.
#ifndef ORVO_SOURCE_RESOURCES_DIR
#error "ORVO_SOURCE_RESOURCES_DIR must name the source tree's resources folder"
#endif
#ifndef ORVO_INSTALLED_RESOURCES_FROM_BIN
#error "ORVO_INSTALLED_RESOURCES_FROM_BIN must name the installed resources relative to bin/"
#endif

fs::path builtInRoot() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        // A step on text alone: with ../share/orvo/resources as the relative part, /opt/x/bin/app
        // gives /opt/x/share/orvo/resources.
        fs::path installed = (exe.parent_path() / ORVO_INSTALLED_RESOURCES_FROM_BIN).lexically_normal();
        if (fs::is_directory(installed, ec)) return installed;
    }
    // Not installed: the build tree, wherever it lies, names its source tree.
    return fs::path(ORVO_SOURCE_RESOURCES_DIR);
}
} // namespace

// Compares whole components: a..b passes, while a/../b is refused although it would stay inside.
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
    // Must come before the join below: operator/ drops its left side when the right one is
    // absolute, so a name of /x would replace the root.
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

// Puts back what the constructor saved, so nested objects must be destroyed in reverse order of
// creation.
ScopedResourceRoot::~ScopedResourceRoot() {
    std::lock_guard lock(gMutex);
    gOverride = previous_;
}

} // namespace orvo
