// Where a test leaves what it renders for a person to look at (pictures):
// the folder ORVO_TEST_OUTPUT_DIR names (orvo_add_test and orvo_add_gl_test
// set it to the test's build folder), else the current folder. Never a fixed
// name under /tmp, where other builds' runs would meet it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace orvo::test {

// The path of `name` in the output folder, made if missing.
inline std::string outputPath(const std::string& name) {
    const char* dir = std::getenv("ORVO_TEST_OUTPUT_DIR");
    const std::filesystem::path folder = dir && *dir ? std::filesystem::path(dir) : std::filesystem::current_path();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return (folder / name).string();
}

} // namespace orvo::test
