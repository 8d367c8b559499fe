/*
 * Builds a JavaScript engine, gives it one guarded way into the program, runs script text under a
 * time limit and reports failures through a callback. The command function creates a runner, turns
 * its argument into source text, sets the environment and error receiver, then runs. Its success
 * value comes from that receiver, so the receiver has to be in place before the run. The text of
 * the latest command stays in a process-wide slot that outlives the runner.
 */
#include "platform/script/ScriptRunner.h"

#include "platform/foundation/Log.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStringDecoder>
#include <QUrl>

#include <sys/stat.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace orvo::script {

Q_LOGGING_CATEGORY(scriptLog, "orvo.script", QtInfoMsg)

namespace {

// Interrupts the engine when a run outlasts the limit.
class Watchdog {
public:
    Watchdog(QJSEngine& engine, std::chrono::milliseconds limit)
        : thread_([this, &engine, limit] {
              std::unique_lock lock(mutex_);
              // The wait returns false only when the limit passes with finished_ still unset. The
              // predicate is tested before sleeping, so a script that ends before this thread
              // starts waiting is not missed.
              if (!done_.wait_for(lock, limit, [this] { return finished_; })) engine.setInterrupted(true);
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        done_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    // Declared last so that the mutex, condition and flag exist before the thread starts using
    // them.
    std::thread thread_;
};

QString& lastScriptSlot() {
    static QString slot;
    return slot;
}

} // namespace

std::unique_ptr<ScriptRunner> ScriptRunner::make(ScriptFacade* facade, std::chrono::milliseconds timeLimit) {
    if (!facade) return nullptr;
    // Plain new, because the constructor is private and std::make_unique could not reach it.
    std::unique_ptr<ScriptRunner> runner(new ScriptRunner(facade, timeLimit));
    if (!runner->installFacade()) return nullptr;
    return runner;
}

ScriptRunner::ScriptRunner(ScriptFacade* facade, std::chrono::milliseconds timeLimit)
    : facade_(facade), timeLimit_(timeLimit) {}

ScriptRunner::~ScriptRunner() = default;

bool ScriptRunner::installFacade() {
    // Without explicit C++ ownership, the engine's garbage collector could delete a parentless
    // facade that the runner only borrows.
    QJSEngine::setObjectOwnership(facade_, QJSEngine::CppOwnership);
    QJSValue build = engine_.evaluate(QStringLiteral(R"JS(
(function (host, names, global) {
    var facade = {};
    names.forEach(function (name) {
        var method = host[name];
        if (typeof method !== "function") throw new TypeError("facade has no method " + name);
        facade[name] = function () { return method.apply(host, arguments); };
    });
    Object.defineProperty(global, "Orvo", { value: Object.freeze(facade), writable: false, configurable: false });
})
)JS"));
    if (build.isError() || !build.isCallable()) return false;
    QJSValue names = engine_.toScriptValue(facade_->scriptableMethods());
    // A listed name that is not a function on the facade throws here, which makes make() return
    // null.
    QJSValue result = build.call({engine_.newQObject(facade_), names, engine_.globalObject()});
    if (result.isError()) {
        ORVO_LOG_ERROR("The script facade could not be installed: " + result.toString().toStdString());
        return false;
    }
    return true;
}

void ScriptRunner::setEnvironment(const QVariantMap& environment) {
    for (auto it = environment.begin(); it != environment.end(); ++it)
        engine_.globalObject().setProperty(it.key(), it.value().toString());
}

std::optional<QJSValue> ScriptRunner::run(const QString& text, const QString& sourceURL) {
    QJSValue result;
    {
        // The inner scope joins the watchdog before the flag is read, so a late timeout cannot
        // leak into the next run.
        Watchdog watchdog(engine_, timeLimit_);
        result = engine_.evaluate(text, sourceURL);
    }
    const bool interrupted = engine_.isInterrupted();
    // The flag stays set until cleared, and would stop the next evaluation too.
    engine_.setInterrupted(false);
    if (!result.isError() && !interrupted) return result;
    ScriptError error;
    error.line = interrupted ? 0 : result.property(QStringLiteral("lineNumber")).toInt();
    error.message = interrupted ? QStringLiteral("the script ran longer than %1 ms and was stopped").arg(timeLimit_.count())
                                : result.toString();
    error.sourceURL = sourceURL;
    if (errorReceiver_) errorReceiver_(error);
    return std::nullopt;
}

ScriptSource scriptSourceForArgument(const QString& argument) {
    // A script may itself start with a slash, such as a comment or a regular expression, so each
    // failed file check falls back to the argument as script.
    if (!argument.startsWith(u'/')) return {argument, {}};
    const QByteArray path = QFile::encodeName(argument);
    struct stat info {};
    // Only a regular file (after links) of a sane size; never a device, a
    // pipe or a folder.
    if (::stat(path.constData(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxScriptFileBytes)
        return {argument, {}};
    QFile file(argument);
    if (!file.open(QIODevice::ReadOnly)) return {argument, {}};
    // One byte beyond the limit, 1,048,577 in all, reveals a file that grew after stat().
    const QByteArray bytes = file.read(kMaxScriptFileBytes + 1);
    if (bytes.size() > kMaxScriptFileBytes) return {argument, {}};
    QStringDecoder decode(QStringDecoder::Utf8);
    // Decoding happens on conversion to QString; with auto it would be deferred and hasError()
    // would be asked too early.
    QString text = decode(bytes);
    if (decode.hasError()) return {argument, {}};
    return {text, QUrl::fromLocalFile(argument).toString()};
}

bool runScriptCommand(const QString& argument, ScriptFacade* facade) {
    auto runner = ScriptRunner::make(facade);
    if (!runner) {
        ORVO_LOG_ERROR("The script runner could not be created; the script was not run");
        return false;
    }
    const ScriptSource source = scriptSourceForArgument(argument);
    if (!source.sourceURL.isEmpty()) runner->setEnvironment({{QStringLiteral("scriptURL"), source.sourceURL}});
    bool failed = false;
    runner->setErrorReceiver([&failed](const ScriptError& error) {
        failed = true;
        logError(__FILE__, "Error on line " + std::to_string(error.line) + ": " + error.message.toStdString());
        if (!error.sourceURL.isEmpty()) logError(__FILE__, "Source URL: " + error.sourceURL.toStdString());
        if (!lastScriptSlot().isEmpty()) qCDebug(scriptLog).noquote() << lastScriptSlot();
    });
    // Stored before the run because the error receiver reads it.
    lastScriptSlot() = source.text;
    runner->run(source.text, source.sourceURL);
    return !failed;
}

QString lastScriptText() { return lastScriptSlot(); }

} // namespace orvo::script
