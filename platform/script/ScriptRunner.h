// Runs script text in a QJSEngine whose only way into the program is the
// facade object, seen by scripts as the global `Orvo`: a frozen object of
// plain functions forwarding to the facade's listed methods (the facade
// object itself, its other methods and Qt's object methods stay out of
// reach). The engine has no console, no Qt object and no network or file
// access; a script that runs longer than the time limit is interrupted.
//
// runScriptCommand() is the scripting command: an argument that begins with
// "/" and names a regular file (at most kMaxScriptFileBytes, UTF-8) runs the
// file's text with `scriptURL` set; otherwise the argument itself is the
// script. Script errors are logged ("Error on line N: message", then
// "Source URL: …"); the script text goes only to the debug log (category
// "orvo.script", off unless enabled).
//
// Threads: main thread (the thread that owns the facade). Ownership: the
// runner borrows the facade, which must outlive it.
#pragma once

#include <QJSEngine>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace orvo::script {

// What scripts may call: a QObject whose Q_INVOKABLE methods named by
// scriptableMethods() become the functions of `Orvo`.
class ScriptFacade : public QObject {
public:
    using QObject::QObject;
    virtual QStringList scriptableMethods() const = 0;
};

struct ScriptError {
    long line = 0;
    QString message;
    QString sourceURL;
};

class ScriptRunner {
public:
    static constexpr std::chrono::milliseconds kDefaultTimeLimit{10000};

    // Null when the facade is null or the engine cannot be set up.
    static std::unique_ptr<ScriptRunner> make(ScriptFacade* facade,
                                              std::chrono::milliseconds timeLimit = kDefaultTimeLimit);
    ~ScriptRunner();

    // Values scripts read as globals (e.g. "scriptURL"); strings only.
    void setEnvironment(const QVariantMap& environment);
    void setErrorReceiver(std::function<void(const ScriptError&)> receiver) { errorReceiver_ = std::move(receiver); }

    // The script's result, or nullopt after an error (reported to the receiver).
    std::optional<QJSValue> run(const QString& text, const QString& sourceURL = {});

private:
    ScriptRunner(ScriptFacade* facade, std::chrono::milliseconds timeLimit);
    bool installFacade();

    ScriptFacade* facade_;
    std::chrono::milliseconds timeLimit_;
    QJSEngine engine_;
    std::function<void(const ScriptError&)> errorReceiver_;
};

inline constexpr qint64 kMaxScriptFileBytes = 1 << 20;

// The script for a command argument: the text of the regular file it names,
// or the argument itself; `sourceURL` is the file's URL when a file was read.
struct ScriptSource {
    QString text;
    QString sourceURL;
};
ScriptSource scriptSourceForArgument(const QString& argument);

// The scripting command. False when nothing ran (no runner) or the script
// failed; errors are logged as above.
bool runScriptCommand(const QString& argument, ScriptFacade* facade);

// The text of the last script the command ran (kept for error reports).
QString lastScriptText();

} // namespace orvo::script
