/*
 * Formats log lines and passes them all to one function, which appends each line to the innermost
 * capture, if there is one, and prints it to stderr unless that capture is quiet. A single mutex
 * guards the capture chain, the recorded lines and the printing. The debug switch is a separate
 * atomic, so asking for it takes no lock.
 */
#include "platform/foundation/Log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace orvo {
namespace {
std::mutex gLogMutex;
LogCapture* gCapture = nullptr;

std::atomic<bool>& debugFlag() {
    // The environment is read once, on the first call; after that only setDebugLogging changes the
    // flag. An empty value or "0" gives false, while "00" gives true.
    static std::atomic<bool> flag{[] {
        const char* value = std::getenv("ORVO_DEBUG_LOG");
        return value && *value && std::strcmp(value, "0") != 0;
    }()};
    return flag;
}
} // namespace

void emitLine(const std::string& line) {
    std::lock_guard lock(gLogMutex);
    bool print = true;
    if (gCapture) {
        gCapture->lines_.push_back(line);
        print = !gCapture->quiet_;
    }
    if (print) std::fprintf(stderr, "%s\n", line.c_str());
}

void logError(std::string_view sourceFile, std::string_view message) {
    auto slash = sourceFile.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? sourceFile : sourceFile.substr(slash + 1);
    std::string line = "(ERROR) ";
    line.append(name);
    line.append(" : ");
    line.append(message);
    emitLine(line);
}

void logInfo(std::string_view message) { emitLine(std::string(message)); }

void logDebug(std::string_view message) {
    if (!debugLogging()) return;
    std::string line = "(DEBUG) ";
    line.append(message);
    emitLine(line);
}

bool debugLogging() { return debugFlag().load(std::memory_order_relaxed); }

void setDebugLogging(bool on) { debugFlag().store(on, std::memory_order_relaxed); }

LogCapture::LogCapture(bool quiet) : quiet_(quiet) {
    std::lock_guard lock(gLogMutex);
    // Captures form a stack linked through previous_, so they must be destroyed in reverse order
    // of creation.
    previous_ = gCapture;
    gCapture = this;
}

LogCapture::~LogCapture() {
    std::lock_guard lock(gLogMutex);
    gCapture = previous_;
}

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard lock(gLogMutex);
    return lines_;
}

bool LogCapture::contains(std::string_view fragment) const {
    std::lock_guard lock(gLogMutex);
    for (const auto& l : lines_)
        if (l.find(fragment) != std::string::npos) return true;
    return false;
}

void LogCapture::clear() {
    std::lock_guard lock(gLogMutex);
    lines_.clear();
}

} // namespace orvo
