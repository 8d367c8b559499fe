#include "app/ScriptFacade.h"

#include "platform/foundation/Log.h"

namespace orvo {

QStringList OrvoScriptFacade::scriptableMethods() const {
    return {QStringLiteral("version"), QStringLiteral("log"), QStringLiteral("openFile")};
}

QString OrvoScriptFacade::version() const { return QStringLiteral(ORVO_VERSION); }

void OrvoScriptFacade::log(const QString& text) const { logInfo("Script: " + text.left(1000).toStdString()); }

bool OrvoScriptFacade::openFile(const QString& path) const {
    return opener_ && !path.isEmpty() && opener_(path.toStdString());
}

} // namespace orvo
