// A script sent on the session bus runs against the program's facade and
// reaches nothing else. Runs under dbus-run-session (a private bus).
#include "Patience.h"
#include "platform/script/ScriptBridge.h"

#include "app/ScriptFacade.h"
#include "QtTestLoop.h"
#include "platform/foundation/Log.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>

#include <gtest/gtest.h>

namespace orvo::script {
namespace {

QCoreApplication& app() { return test::qtApplication<QCoreApplication>(); }

class ScriptBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        app();
        if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no session bus (run under dbus-run-session)";
        // The client has a connection of its own, so a message really travels over the bus to the
        // listener and the client can also pose as a second program.
        client = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("script-client")));
        ASSERT_TRUE(client->isConnected());
    }
    void TearDown() override {
        // The fixture's copy is released before the named connection is closed. If the name stayed
        // open, the next connectToBus with it would return the old connection.
        client.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("script-client"));
    }
    // Sends RunScript from the client connection; the reply message.
    QDBusMessage send(const QList<QVariant>& arguments) {
        QDBusMessage call = QDBusMessage::createMethodCall(kScriptServiceName, kScriptObjectPath, kScriptInterface,
                                                           kRunScriptMethod);
        call.setArguments(arguments);
        // The bridge answers from this same thread, so a blocking call would wait for a reply that
        // cannot be sent. The call is asynchronous and events are pumped until it finishes.
        QDBusPendingCall pending = client->asyncCall(call);
        test::pumpUntil([&] { return pending.isFinished(); }, orvo::test::kHangGuardMs);
        // After a timeout the reply is an invalid message, which is neither a reply nor an error,
        // so the type checks in the tests fail.
        return pending.reply();
    }

    std::unique_ptr<QDBusConnection> client;
};

TEST_F(ScriptBridgeTest, ScriptThroughTheBusReachesOnlyTheFacade) {
    std::vector<std::string> opened;
    // The opener is the script's way to report back: whatever text it passes to openFile ends up
    // in the list.
    OrvoScriptFacade facade([&](const std::string& path) {
        opened.push_back(path);
        return true;
    });
    // The facade is declared before the bridge and so outlives it, which matters because the
    // handler uses its address.
    ScriptBridge bridge([&](const QString& argument) { runScriptCommand(argument, &facade); });
    Error error;
    ASSERT_TRUE(bridge.listen(&error)) << error.localizedDescription;

    // The script joins its findings into one string. The names are sorted to make the order
    // predictable, and typeof gives undefined for anything out of reach: a QObject slot, a C++
    // setter and the Qt object.
    QDBusMessage reply = send({QStringLiteral(
        "Orvo.openFile(Object.keys(Orvo).sort().join(',') + '|' + typeof Orvo.deleteLater + '|' + "
        "typeof Orvo.setFileOpener + '|' + typeof Qt + '|' + (Orvo.version() === '" ORVO_VERSION "'))")});
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    // The reply is not taken as proof that the script has run, so its effect is waited for
    // separately.
    ASSERT_TRUE(test::pumpUntil([&] { return !opened.empty(); }, orvo::test::kHangGuardMs));
    EXPECT_EQ(opened[0], "log,openFile,runCommand,transport,version|undefined|undefined|undefined|true");
}

TEST(ScriptFacade, RunsOnlyLearnableCommandsByTheirIds) {
    app();
    std::vector<std::string> ran;
    OrvoScriptFacade facade;
    // The facade has been given no command runner yet, so even a valid command reports false.
    EXPECT_FALSE(facade.runCommand(QStringLiteral("playPause"))) << "without a runner nothing runs";
    EXPECT_TRUE(facade.transport().isEmpty());
    facade.setCommandRunner([&](const std::string& action) {
        ran.push_back(action);
        return true;
    });
    LogCapture log;
    // The name is accepted without its colon and reaches the runner as "playPause:", while
    // "increaseSpeed:" passes unchanged.
    EXPECT_TRUE(facade.runCommand(QStringLiteral("playPause")));
    EXPECT_TRUE(facade.runCommand(QStringLiteral("increaseSpeed:")));
    // The list mixes real-looking commands that scripts may not run, an empty name, a doubled
    // colon and an unknown word. Each has to be stopped before the runner.
    for (const char* refused : {"terminate", "performClose:", "saveDocument", "", "playPause::", "notACommand"})
        EXPECT_FALSE(facade.runCommand(QString::fromUtf8(refused))) << refused;
    EXPECT_EQ(ran, (std::vector<std::string>{"playPause:", "increaseSpeed:"}));
    EXPECT_TRUE(log.contains("is not a command scripts can run"));
}

TEST_F(ScriptBridgeTest, WrongArgumentsAreRefusedAndNothingRuns) {
    int runs = 0;
    ScriptBridge bridge([&](const QString&) { ++runs; });
    ASSERT_TRUE(bridge.listen());
    // A number is not turned into script text, and two strings are one argument too many. Both
    // come back as D-Bus errors.
    QDBusMessage reply = send({42});
    EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
    reply = send({QStringLiteral("1"), QStringLiteral("2")});
    EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
    // A run that had been queued despite the error would happen here and be counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 0);
}

TEST_F(ScriptBridgeTest, SecondListenerIsRefusedAndStoppingFreesTheName) {
    // Another instance holds the name.
    ASSERT_TRUE(client->registerService(kScriptServiceName));
    ScriptBridge bridge([](const QString&) {});
    Error error;
    EXPECT_FALSE(bridge.listen(&error));
    EXPECT_NE(error.localizedDescription.find("already listening"), std::string::npos);
    EXPECT_FALSE(bridge.isListening());
    client->unregisterService(kScriptServiceName);

    // The failed attempt must leave the bridge reusable: the same object can listen once the name
    // is free.
    ASSERT_TRUE(bridge.listen(&error)) << error.localizedDescription;
    bridge.stopListening();
    // The bus itself is asked, not the bridge, so this shows that the name was really given up.
    // The call below then finds no receiver and gets an error.
    EXPECT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(kScriptServiceName).value());
    EXPECT_EQ(send({QStringLiteral("1")}).type(), QDBusMessage::ErrorMessage);
}

} // namespace
} // namespace orvo::script
