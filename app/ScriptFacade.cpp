/*
 * Serves script calls: version and log are answered here, while the other three go through hooks,
 * and an unset hook gives false or an empty map.
 */
#include "app/ScriptFacade.h"

#include "commands/CommandTable.h"
#include "platform/foundation/Log.h"

namespace orvo {

QStringList OrvoScriptFacade::scriptableMethods() const {
    return {QStringLiteral("version"), QStringLiteral("log"), QStringLiteral("openFile"), QStringLiteral("runCommand"),
            QStringLiteral("transport")};
}

QString OrvoScriptFacade::version() const { return QStringLiteral(ORVO_VERSION); }

void OrvoScriptFacade::log(const QString& text) const { logInfo("Script: " + text.left(1000).toStdString()); }

bool OrvoScriptFacade::openFile(const QString& path) const {
    return opener_ && !path.isEmpty() && opener_(path.toStdString());
}

// A missing colon is added, so "playPause" and "playPause:" both reach the runner as "playPause:".
// The text is cut to 100 characters before the lookup.
bool OrvoScriptFacade::runCommand(const QString& command) const {
    std::string action = command.left(100).toStdString();
    if (!action.empty() && action.back() != ':') action += ':';
    if (!isLearnableAction(action)) {
        logInfo("Script: \"" + command.left(100).toStdString() + "\" is not a command scripts can run");
        return false;
    }
    return runner_ && runner_(action);
}

QVariantMap OrvoScriptFacade::transport() const { return transport_ ? transport_() : QVariantMap(); }

} // namespace orvo
