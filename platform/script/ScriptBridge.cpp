/*
 * Receives scripts as D-Bus method calls on the session bus and passes them to the bridge's
 * handler from the event loop. Listening registers an object and then the service name, and a
 * failure at either step undoes what came before. The object checks each call's target, signature
 * and sender, replies, and only then queues the handler.
 */
#include "platform/script/ScriptBridge.h"

#include "platform/foundation/Log.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>

#include <unistd.h>

namespace orvo::script {

namespace {
constexpr const char* kBridgeErrorDomain = "OrvoScriptBridgeErrorDomain";

Error bridgeError(long code, const std::string& description) {
    Error error;
    error.domain = kBridgeErrorDomain;
    error.code = code;
    error.localizedDescription = description;
    return error;
}
} // namespace

class ScriptBridge::Object final : public QDBusVirtualObject {
public:
    explicit Object(ScriptBridge& bridge) : bridge_(bridge) {}

    QString introspect(const QString&) const override {
        return QStringLiteral("<interface name=\"%1\"><method name=\"%2\"><arg name=\"script\" type=\"s\" "
                              "direction=\"in\"/></method></interface>")
            .arg(QLatin1String(kScriptInterface), QLatin1String(kRunScriptMethod));
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        // False tells Qt that the message was not handled here; refused calls below return true
        // because they have already been answered with an error.
        if (message.type() != QDBusMessage::MethodCallMessage || message.interface() != QLatin1String(kScriptInterface) ||
            message.member() != QLatin1String(kRunScriptMethod))
            return false;
        // Past this check the call holds exactly one string, which the queued call relies on when
        // it reads argument 0.
        if (message.signature() != QStringLiteral("s")) {
            connection.send(message.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("RunScript takes one string")));
            return true;
        }
        // The session bus admits only our user; check the peer anyway.
        const auto uid = connection.interface()->serviceUid(message.service());
        // A failed lookup, for example when the sender has already left the bus, is refused like a
        // foreign user id.
        if (!uid.isValid() || uid.value() != ::getuid()) {
            ORVO_LOG_ERROR("A script from another user was refused");
            connection.send(message.createErrorReply(QDBusError::AccessDenied, QStringLiteral("not allowed")));
            return true;
        }
        // Reply first, so the sender is not held while the script runs.
        connection.send(message.createReply());
        // Run on the next turn of the event loop, outside the bus dispatch.
        QMetaObject::invokeMethod(
            this, [this, argument = message.arguments().value(0).toString()] {
                // The object is the context of this queued call, so destroying it discards scripts
                // still waiting, and bridge_ is valid whenever this runs. An empty handler drops
                // the script.
                if (bridge_.handler_) bridge_.handler_(argument);
            },
            Qt::QueuedConnection);
        return true;
    }

private:
    ScriptBridge& bridge_;
};

ScriptBridge::ScriptBridge(Handler handler) : handler_(std::move(handler)) {}

ScriptBridge::~ScriptBridge() { stopListening(); }

bool ScriptBridge::listen(Error* error) {
    if (listening_) return true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        if (error) *error = bridgeError(1, "Scripts cannot be received: there is no session bus.");
        return false;
    }
    object_ = std::make_unique<Object>(*this);
    if (!bus.registerVirtualObject(QLatin1String(kScriptObjectPath), object_.get())) {
        object_.reset();
        if (error) *error = bridgeError(2, "Scripts cannot be received: the bridge object is already registered.");
        return false;
    }
    // The name is claimed last, so a peer that finds it also finds the object behind it.
    if (!bus.registerService(QLatin1String(kScriptServiceName))) {
        bus.unregisterObject(QLatin1String(kScriptObjectPath));
        object_.reset();
        if (error) *error = bridgeError(3, "Scripts cannot be received: another Orvo is already listening.");
        return false;
    }
    listening_ = true;
    return true;
}

void ScriptBridge::stopListening() {
    // A failed listen() has already undone its own registrations, so there is nothing to release
    // here.
    if (!listening_) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Reverse order of listen(): the name goes first, and the object is destroyed only once the
    // bus no longer refers to it.
    bus.unregisterService(QLatin1String(kScriptServiceName));
    bus.unregisterObject(QLatin1String(kScriptObjectPath));
    object_.reset();
    listening_ = false;
}

} // namespace orvo::script
