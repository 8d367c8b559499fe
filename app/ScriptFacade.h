// What scripts sent through the bridge may do with the program, as the
// global `Orvo`: read its version, write a line to its log, ask it to open a
// song or document file (through the opener start-up installs; without one
// nothing opens).
//
// Threads: main thread. Ownership: lives as long as the program; the opener
// is a plain function set once.
#pragma once

#include "platform/script/ScriptRunner.h"

#include <functional>
#include <string>

namespace orvo {

class OrvoScriptFacade final : public script::ScriptFacade {
    Q_OBJECT
public:
    using FileOpener = std::function<bool(const std::string& path)>;

    explicit OrvoScriptFacade(FileOpener opener = {}) : opener_(std::move(opener)) {}
    void setFileOpener(FileOpener opener) { opener_ = std::move(opener); }

    QStringList scriptableMethods() const override;

    Q_INVOKABLE QString version() const;
    Q_INVOKABLE void log(const QString& text) const;
    Q_INVOKABLE bool openFile(const QString& path) const;

private:
    FileOpener opener_;
};

} // namespace orvo
