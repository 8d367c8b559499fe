// Locating the program's read-only resources (presets, tables, models,
// localized strings).
//
// The root is, first match wins: an override set by a test
// (ScopedResourceRoot), the environment variable ORVO_RESOURCES_DIR, the
// installed folder <prefix>/share/orvo/resources beside the running program's
// <prefix>/bin (what `cmake --install` lays out), and the resources/ folder of
// the source tree the build was configured from (a path compiled in, so a
// build tree anywhere finds it). Thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace orvo {

class Resources {
public:
    static std::filesystem::path root();

    // <root>/<subdirectory>/<name>.<ext> (no dot when `ext` is empty) when
    // that file or folder exists. Names that are absolute or climb out with
    // ".." find nothing.
    static std::optional<std::filesystem::path> pathForResource(std::string_view name, std::string_view ext,
                                                                std::string_view subdirectory = {});
};

// Points the resource root elsewhere while alive (tests); nests.
class ScopedResourceRoot {
public:
    explicit ScopedResourceRoot(std::filesystem::path root);
    ~ScopedResourceRoot();
    ScopedResourceRoot(const ScopedResourceRoot&) = delete;
    ScopedResourceRoot& operator=(const ScopedResourceRoot&) = delete;

private:
    std::optional<std::filesystem::path> previous_;
};

// True when `relative` is a relative path without ".." components.
bool isContainedRelativePath(const std::filesystem::path& relative);

} // namespace orvo
