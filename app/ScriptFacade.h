// What scripts sent through the bridge may do with the program, as the
// global `Orvo`: read its version, write a line to its log, ask it to open a
// song or document file, run a learnable command of the command table on
// the key song ("playPause", the action without its colon, or with it) and
// read that song's transport.
//
// The program installs the hooks at start-up; without them nothing opens,
// no command runs and the transport reads as empty.
//
// Threads: main thread. Ownership: lives as long as the program; the hooks
// are plain functions set once.
#pragma once

#include "platform/script/ScriptRunner.h"

#include <QVariantMap>

#include <functional>
#include <string>

namespace orvo {

class OrvoScriptFacade final : public script::ScriptFacade {
    Q_OBJECT
public:
    using FileOpener = std::function<bool(const std::string& path)>;
    // Performs a learnable action on the key song; false when there is no
    // song or the command is not enabled now.
    using CommandRunner = std::function<bool(const std::string& action)>;
    // The key song's transport: "position" (seconds), "playing", "speed",
    // "pitch" (semitones), "loop" ({"start", "end"} in seconds, or null);
    // empty without a song.
    using TransportReader = std::function<QVariantMap()>;

    explicit OrvoScriptFacade(FileOpener opener = {}) : opener_(std::move(opener)) {}
    void setFileOpener(FileOpener opener) { opener_ = std::move(opener); }
    void setCommandRunner(CommandRunner runner) { runner_ = std::move(runner); }
    void setTransportReader(TransportReader reader) { transport_ = std::move(reader); }

    QStringList scriptableMethods() const override;

    Q_INVOKABLE QString version() const;
    Q_INVOKABLE void log(const QString& text) const;
    Q_INVOKABLE bool openFile(const QString& path) const;
    // A command id that is not a learnable command is refused (false, and a
    // log line); so is one the key song cannot do now.
    Q_INVOKABLE bool runCommand(const QString& command) const;
    Q_INVOKABLE QVariantMap transport() const;

private:
    FileOpener opener_;
    CommandRunner runner_;
    TransportReader transport_;
};

} // namespace orvo
