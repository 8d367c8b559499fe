// A private temporary folder for a test, removed with everything in it when
// the object goes (even where the test took away its permissions).
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace orvo::test {

struct TempDir {
    std::filesystem::path path;

    explicit TempDir(const std::string& prefix = "orvo-test") {
        std::string templ = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (::mkdtemp(templ.data())) path = templ;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::filesystem::path operator/(const std::string& name) const { return path / name; }
    // The path of `name` in the folder, as a string.
    std::string file(const std::string& name) const { return (path / name).string(); }
};

} // namespace orvo::test
