// Scripts see only the facade; script files are read only when regular;
// errors are logged without the script text.
#include "platform/script/ScriptRunner.h"

#include "QtTestLoop.h"
#include "TempDir.h"
#include "platform/foundation/Log.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

namespace orvo::script {
namespace {

// Runs scripts against a small facade and checks what they can reach, how they are stopped and
// what gets logged. The facade lists add and note as scriptable but leaves out secret, which is
// just as invokable, so the list alone decides what a script sees. Results come back as the
// script's value or through notes. The command tests go one level up, from a path or script text
// to the log, and share the debugLines pointer with a message handler that has to be installed and
// removed around them.
class TestFacade final : public ScriptFacade {
    Q_OBJECT
public:
    QStringList scriptableMethods() const override { return {QStringLiteral("add"), QStringLiteral("note")}; }
    Q_INVOKABLE int add(int a, int b) const { return a + b; }
    Q_INVOKABLE void note(const QString& text) { notes << text; }
    Q_INVOKABLE void secret() { secretCalled = true; }
    QStringList notes;
    bool secretCalled = false;
};

// The engine needs an application object.
const auto& application = test::qtApplication<QCoreApplication>();

// A failed run becomes "<error>", so a script that throws cannot match any expected value in the
// tests below.
QString runText(ScriptRunner& runner, const char* text) {
    auto result = runner.run(QString::fromUtf8(text));
    return result ? result->toString() : QStringLiteral("<error>");
}

TEST(ScriptRunnerTest, ScriptsReachOnlyTheFacadeFunctions) {
    TestFacade facade;
    auto runner = ScriptRunner::make(&facade);
    ASSERT_TRUE(runner);
    EXPECT_EQ(runText(*runner, "Orvo.add(2, 3)"), "5");
    runText(*runner, "Orvo.note('hello')");
    EXPECT_EQ(facade.notes, QStringList{"hello"});

    // The rows share one runner and run in order. The two assignments must be ignored without
    // throwing: "Orvo = 1" still leaves an object, and setting add to null still leaves a
    // function. deleteLater and objectName come from QObject itself, so they test inherited
    // members.
    struct Case {
        const char* script;
        const char* expected;
    } cases[] = {
        {"Object.keys(Orvo).sort().join(',')", "add,note"},
        {"typeof Orvo.secret", "undefined"},
        {"typeof Orvo.deleteLater", "undefined"},
        {"typeof Orvo.objectName", "undefined"},
        {"Orvo = 1; typeof Orvo", "object"},
        {"Orvo.add = null; typeof Orvo.add", "function"},
        {"typeof Qt + typeof console + typeof print + typeof XMLHttpRequest + typeof require",
         "undefinedundefinedundefinedundefinedundefined"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(runText(*runner, c.script), c.expected);
    }
    EXPECT_FALSE(facade.secretCalled);
}

TEST(ScriptRunnerTest, LongScriptIsStopped) {
    TestFacade facade;
    // The short limit of 200 ms is what ends the endless loop below.
    auto runner = ScriptRunner::make(&facade, std::chrono::milliseconds(200));
    std::vector<ScriptError> errors;
    runner->setErrorReceiver([&](const ScriptError& e) { errors.push_back(e); });
    EXPECT_FALSE(runner->run("while (true) {}"));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].message.contains("stopped"));
    EXPECT_EQ(runText(*runner, "Orvo.add(1, 1)"), "2") << "the runner works after an interruption";
}

TEST(ScriptSourceTest, OnlyRegularFilesAreRead) {
    test::TempDir dir;
    std::ofstream(dir / "script.js") << "Orvo.note(scriptURL)";
    ::mkfifo(dir.file("pipe.js").c_str(), 0600);
    std::filesystem::create_directory(dir / "folder.js");
    // One byte over the limit, the smallest size that must be refused.
    std::ofstream(dir / "big.js") << std::string(kMaxScriptFileBytes + 1, ' ');
    // The byte e9 is an accented letter in Latin-1, but followed by a quote it is not valid UTF-8.
    std::ofstream(dir / "latin1.js") << "Orvo.note('\xe9')";

    const QString file = QString::fromStdString(dir.file("script.js"));
    ScriptSource read = scriptSourceForArgument(file);
    EXPECT_EQ(read.text, "Orvo.note(scriptURL)");
    EXPECT_EQ(read.sourceURL, "file://" + file);

    // The pipe has no writer, so an ordinary blocking open for reading would hang here instead of
    // failing.
    for (const char* name : {"pipe.js", "folder.js", "big.js", "latin1.js", "missing.js"}) {
        SCOPED_TRACE(name);
        const QString path = QString::fromStdString(dir.file(name));
        ScriptSource source = scriptSourceForArgument(path);
        EXPECT_EQ(source.text, path) << "the argument itself is the script";
        EXPECT_TRUE(source.sourceURL.isEmpty());
    }
    EXPECT_EQ(scriptSourceForArgument("Orvo.add(1, 2)").text, "Orvo.add(1, 2)");
}

// Installed message handler: records debug lines of the script category.
QStringList* debugLines = nullptr;
// Qt takes a plain function pointer, which cannot capture, so the target list is reached through
// the global above.
void recordDebug(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (debugLines && type == QtDebugMsg && QByteArray(context.category) == "orvo.script") *debugLines << message;
}

TEST(ScriptCommandTest, FileRunsWithScriptURLAndErrorsAreLoggedWithoutTheText) {
    test::TempDir dir;
    std::ofstream(dir / "run.js") << "Orvo.note(scriptURL);";
    TestFacade facade;
    EXPECT_TRUE(runScriptCommand(QString::fromStdString(dir.file("run.js")), &facade));
    EXPECT_EQ(facade.notes, QStringList{"file://" + QString::fromStdString(dir.file("run.js"))});

    // The undefined call sits on the second line to give the error a known line number, and
    // secretWord on the first would show up in the log if the script text were copied there.
    std::ofstream(dir / "bad.js") << "var secretWord = 1;\nundefinedThing();\n";
    QStringList debug;
    debugLines = &debug;
    auto previous = qInstallMessageHandler(recordDebug);
    {
        LogCapture log;
        EXPECT_FALSE(runScriptCommand(QString::fromStdString(dir.file("bad.js")), &facade));
        ASSERT_EQ(log.lines().size(), 2u);
        EXPECT_TRUE(log.lines()[0].find("Error on line 2: ReferenceError") != std::string::npos) << log.lines()[0];
        EXPECT_TRUE(log.lines()[1].find("Source URL: file://") != std::string::npos);
        EXPECT_FALSE(log.contains("secretWord"));
        EXPECT_TRUE(debug.isEmpty()) << "debug logging is off by default";

        // The rule is on for one command only; the empty rule string after it takes it back, so
        // later tests see the default again.
        QLoggingCategory::setFilterRules(QStringLiteral("orvo.script.debug=true"));
        EXPECT_FALSE(runScriptCommand("secretWord2 + missing", &facade));
        QLoggingCategory::setFilterRules(QString());
        EXPECT_EQ(log.lines().size(), 3u) << "no source URL line for script text";
        // The space and plus are part of the search because a ReferenceError may name the
        // undefined identifier itself; only the script text around it must stay out.
        EXPECT_FALSE(log.contains("secretWord2 +"));
    }
    // The old handler returns before the pointer is cleared, and both happen before the local list
    // goes away.
    qInstallMessageHandler(previous);
    debugLines = nullptr;
    // Only the second command is here, since the first ran while the category was still off.
    EXPECT_EQ(debug, QStringList{"secretWord2 + missing"});
    EXPECT_EQ(lastScriptText(), "secretWord2 + missing");
}

TEST(ScriptCommandTest, NoFacadeRunsNothing) {
    LogCapture log;
    // "1" is a valid script, so the failure can come only from the null facade, and it leaves one
    // line in the log.
    EXPECT_FALSE(runScriptCommand("1", nullptr));
    EXPECT_EQ(log.lines().size(), 1u);
}

} // namespace
} // namespace orvo::script

#include "ScriptRunnerTests.moc"
