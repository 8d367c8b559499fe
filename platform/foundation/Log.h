// Logging of unexpected states: "(ERROR) <source file name> : <message>";
// information, "<message>"; and debug lines, "(DEBUG) <message>", written
// only while debug logging is on (the environment variable ORVO_DEBUG_LOG set
// to anything but "" or "0" when the process starts, or setDebugLogging).
//
// Lines go to stderr. Tests install a LogCapture to read what was logged.
// Thread-safe; never call from the render thread (it formats and locks).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvo {

// Writes "(ERROR) <basename of sourceFile> : <message>".
void logError(std::string_view sourceFile, std::string_view message);
// Informational lines, "<message>" only; kept for parity with capture.
void logInfo(std::string_view message);
// Writes "(DEBUG) <message>" while debug logging is on, else nothing (a
// capture records it only then). Callers whose message costs something to
// make ask debugLogging() first.
void logDebug(std::string_view message);
bool debugLogging();
void setDebugLogging(bool on);

// While alive, every logged line is also recorded here (and not printed when
// `quiet` is set). Captures nest; the innermost one records.
class LogCapture {
public:
    explicit LogCapture(bool quiet = true);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;
    bool contains(std::string_view fragment) const;
    void clear();

private:
    friend void emitLine(const std::string& line);
    LogCapture* previous_;
    bool quiet_;
    std::vector<std::string> lines_;
};

} // namespace orvo

#define ORVO_LOG_ERROR(message) ::orvo::logError(__FILE__, (message))
