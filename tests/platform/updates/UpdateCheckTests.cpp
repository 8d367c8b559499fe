// Feed fetching and the update and news checks against a loopback server.
#include "Patience.h"
#include "platform/updates/UpdateCheck.h"

#include "LoopbackHttpServer.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Log.h"

#include <QCoreApplication>
#include <QTcpServer>

#include <gtest/gtest.h>

namespace orvo::updates {
namespace {

using test::LoopbackHttpServer;
using Behaviour = LoopbackHttpServer::Behaviour;

// Runs update and news checks against a loopback server and looks at what reaches a recording
// presenter and the log. A typical test sets a route on the fixture's server, wraps the server's
// addresses in a delegate, hands that to an UpdateCheck and pumps until the completion callback
// raises a flag. Server and presenter belong to the fixture, so their records add up across the
// checks of one test but start empty in the next. The address and version rules are tested by
// direct calls, without any fetch.
QCoreApplication& app() { return test::qtApplication<QCoreApplication>(); }

struct RecordingPresenter : UpdatePresenter {
    // Keeps the version of each announcement but only the latest asked flag, so a test reading the
    // flag must do so after the check it cares about.
    void announceUpdate(const VersionFeed& newer, const std::string&, bool asked) override {
        updates.push_back(newer.version);
        userAsked = asked;
    }
    void announceUpToDate(const std::string&) override { ++upToDate; }
    void announceCheckFailed() override { ++failed; }
    void showNews(const NewsItem& item) override { news.push_back(item); }
    std::vector<std::string> updates;
    std::vector<NewsItem> news;
    bool userAsked = false;
    int upToDate = 0, failed = 0;
};

class UpdateCheckTest : public ::testing::Test {
protected:

    // The limits come by value, so the loopback permission is set on a copy; without it the
    // server's plain http address would be refused. Each call builds a new delegate around the
    // same presenter, with 2.1.0 as the version that feeds are compared against.
    std::shared_ptr<StandardUpdateCheckDelegate> delegate(FeedLimits limits = {}) {
        limits.allowLoopbackHttp = true;
        return std::make_shared<StandardUpdateCheckDelegate>(QUrl(QString::fromStdString(server.url("/latest.json"))),
                                                             QUrl(QString::fromStdString(server.url("/news.json"))),
                                                             "2.1.0", presenter, limits);
    }
    // Runs one check to its completion; false when it never completed.
    bool run(UpdateCheck& check, bool news, bool userAsked = false) {
        bool done = false;
        // userAsked plays no part in a news check.
        if (news)
            check.checkForNews([&] { done = true; });
        else
            check.checkForUpdates(userAsked, [&] { done = true; });
        return test::pumpUntil([&] { return done; }, orvo::test::kHangGuardMs);
    }

    // Members are initialised in declaration order, so this must stay above the server.
    QCoreApplication& app_ = app(); // before the server's socket
    LoopbackHttpServer server;
    std::shared_ptr<RecordingPresenter> presenter = std::make_shared<RecordingPresenter>();
};

TEST_F(UpdateCheckTest, NewerVersionIsAnnouncedOlderOrEqualIsNot) {
    struct Case {
        const char* feed;
        bool announced;
    } cases[] = {
        {R"({"version": "2.2", "notes": "Faster loops"})", true},
        {R"({"version": "2.1.0.1"})", true},
        {R"({"version": "10.0.0"})", true},
        {R"({"version": "2.1"})", false},
        {R"({"version": "2.0.9"})", false},
        {R"({"version": "1.99"})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.feed);
        // Without this, the second newer version would find the first still recorded and count 2.
        // upToDate is left alone, so the check after the loop covers all the cases.
        presenter->updates.clear();
        server.route("/latest.json", {200, c.feed});
        UpdateCheck check(delegate());
        ASSERT_TRUE(run(check, false));
        EXPECT_EQ(presenter->updates.size(), c.announced ? 1u : 0u);
    }
    EXPECT_EQ(presenter->upToDate, 0) << "a scheduled check says nothing when up to date";
}

TEST_F(UpdateCheckTest, UserAskedCheckReportsUpToDateAndFailure) {
    server.route("/latest.json", {200, R"({"version": "2.1.0"})"});
    UpdateCheck first(delegate());
    ASSERT_TRUE(run(first, false, true));
    EXPECT_EQ(presenter->upToDate, 1);

    // A single part is a full version here: 9 is newer than 2.1.0. The flag starts out false, so
    // finding it true shows that the request's origin reached the presenter.
    server.route("/latest.json", {200, R"({"version": "9"})"});
    UpdateCheck second(delegate());
    ASSERT_TRUE(run(second, false, true));
    EXPECT_TRUE(presenter->userAsked);

    server.route("/latest.json", {500, "oops"});
    LogCapture log;
    UpdateCheck third(delegate());
    ASSERT_TRUE(run(third, false, true));
    EXPECT_EQ(presenter->failed, 1);
}

// Each bad feed ends the check with one log line and nothing shown. A server
// that never completes its answer is ended by the feed's time limit, and the
// line says so; every other bad feed ends for its own reason long before a
// generous limit would.
TEST_F(UpdateCheckTest, BadFeedsAreIgnoredWithOneLogLine) {
    // Listening on port 0 gets a free port from the system; closing it again leaves an address
    // where nothing answers. The port has to be read before close(), since a closed server reports
    // 0.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const std::string refused = "http://127.0.0.1:" + std::to_string(closed.serverPort()) + "/latest.json";
    closed.close();

    // "2.3" is newer than 2.1.0, so a parser that accepted the wrong shape or dropped the tail
    // after the number would announce an update and fail the case. The oversized body, 307,200
    // bytes, comes with and without a length, so the limit can't rest on the announced length
    // alone.
    struct Case {
        const char* name;
        LoopbackHttpServer::Response response;
        std::string url; // empty: the server's
        bool endedByTimeLimit = false;
    } cases[] = {
        {"not json", {200, "{\"version\": "}, ""},
        {"wrong shape", {200, R"(["2.3"])"}, ""},
        {"version not a version", {200, R"({"version": "2.3<script>"})"}, ""},
        {"announced oversized", {200, QByteArray(300 * 1024, ' ')}, ""},
        {"oversized without length", {200, QByteArray(300 * 1024, ' '), Behaviour::answer, false}, ""},
        {"silent server", {200, "", Behaviour::silent}, "", true},
        {"dripping server", {200, "", Behaviour::drip}, "", true},
        {"closed at once", {200, "", Behaviour::closeAtOnce}, ""},
        {"refused connection", {}, refused},
        {"plain http elsewhere", {}, "http://example.org/latest.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FeedLimits limits;
        // The 600 also appears in the log text searched for below; change both together.
        limits.timeout = c.endedByTimeLimit ? std::chrono::milliseconds(600) : orvo::test::kHangGuard;
        server.route("/latest.json", c.response);
        // Loopback http stays permitted for these addresses too, so the refused case gets as far
        // as connecting, and the example.org case is turned down for its host. The news address
        // can be empty because only the update check runs.
        auto d = c.url.empty() ? delegate(limits)
                               : std::make_shared<StandardUpdateCheckDelegate>(
                                     QUrl(QString::fromStdString(c.url)), QUrl(), "2.1.0", presenter,
                                     FeedLimits{limits.maxBytes, limits.timeout, true});
        LogCapture log;
        UpdateCheck check(d);
        ASSERT_TRUE(run(check, false));
        // Must be an ASSERT: the next lines read the first entry.
        ASSERT_EQ(log.lines().size(), 1u);
        const bool saysTimeLimit = log.lines()[0].find("no complete answer within 600 ms") != std::string::npos;
        EXPECT_EQ(saysTimeLimit, c.endedByTimeLimit) << log.lines()[0];
        EXPECT_TRUE(presenter->updates.empty());
        EXPECT_EQ(presenter->failed, 0) << "a scheduled check fails quietly";
    }
}

TEST_F(UpdateCheckTest, OnlyHttpsOrLoopbackHttpWhenAllowed) {
    EXPECT_TRUE(FeedFetcher::isAllowedAddress(QUrl("https://updates.example.org/a.json"), false));
    EXPECT_FALSE(FeedFetcher::isAllowedAddress(QUrl("http://updates.example.org/a.json"), true));
    EXPECT_FALSE(FeedFetcher::isAllowedAddress(QUrl("http://127.0.0.1:8080/a.json"), false));
    EXPECT_TRUE(FeedFetcher::isAllowedAddress(QUrl("http://127.0.0.1:8080/a.json"), true));
    EXPECT_TRUE(FeedFetcher::isAllowedAddress(QUrl("http://[::1]:8080/a.json"), true));
    EXPECT_FALSE(FeedFetcher::isAllowedAddress(QUrl("file:///etc/passwd"), true));
    EXPECT_FALSE(FeedFetcher::isAllowedAddress(QUrl("ftp://updates.example.org/a.json"), true));
    EXPECT_FALSE(FeedFetcher::isAllowedAddress(QUrl("https://user:pw@updates.example.org/a.json"), true));
}

TEST_F(UpdateCheckTest, NewsIsPlainTextShownOnce) {
    server.route("/news.json", {200, R"({"items": [
        {"id": "a", "title": "Hello", "text": "<b>bold</b>\u0007 stays text\nline two"},
        {"id": "b", "text": "second"}]})"});
    auto d = delegate();
    UpdateCheck first(d);
    ASSERT_TRUE(run(first, true));
    ASSERT_EQ(presenter->news.size(), 2u);
    EXPECT_EQ(presenter->news[0].text, "<b>bold</b> stays text\nline two");
    EXPECT_EQ(presenter->news[0].title, "Hello");

    UpdateCheck again(d);
    ASSERT_TRUE(run(again, true));
    EXPECT_EQ(presenter->news.size(), 2u) << "items already shown are not shown again";
    // Two requests prove that the second check fetched the feed again and recognised both items,
    // rather than skipping the fetch.
    EXPECT_EQ(server.requests(), (std::vector<std::string>{"/news.json", "/news.json"}));
}

TEST_F(UpdateCheckTest, MalformedNewsIsIgnored) {
    for (const char* feed : {R"({"items": [{"text": "no id"}]})", R"({"items": "x"})", "<html>"}) {
        SCOPED_TRACE(feed);
        server.route("/news.json", {200, feed});
        LogCapture log;
        UpdateCheck check(delegate());
        ASSERT_TRUE(run(check, true));
        EXPECT_EQ(log.lines().size(), 1u);
        EXPECT_TRUE(presenter->news.empty());
    }
}

TEST_F(UpdateCheckTest, CancelledCheckNeverCompletes) {
    server.route("/latest.json", {200, "", Behaviour::silent});
    // Declared outside the block because the callback refers to it and might run after the check
    // is gone.
    bool done = false;
    {
        UpdateCheck check(delegate());
        check.checkForUpdates(false, [&] { done = true; });
        // Waiting for the request to arrive makes the cancel hit an exchange in progress; the
        // silent route keeps it from finishing first.
        ASSERT_TRUE(test::pumpUntil([&] { return server.requests().size() == 1; }, orvo::test::kHangGuardMs));
        check.cancel();
        EXPECT_FALSE(check.isRunning());
    }
    ASSERT_TRUE(test::runPostedEvents(orvo::test::kHangGuardMs)); // whatever the cancel posted has run
    EXPECT_FALSE(done);
}

// The result is the sign of the comparison, part by part as numbers (10 > 9), or nullopt when
// either side is not a version: empty, signed, with a suffix, or with five parts, where four are
// still accepted.
TEST(VersionCompareTest, DottedDecimalVersions) {
    EXPECT_EQ(compareVersions("1.4", "1.4.0"), 0);
    EXPECT_EQ(compareVersions("1.10", "1.9"), 1);
    EXPECT_EQ(compareVersions("1.9.9", "2"), -1);
    EXPECT_EQ(compareVersions("1.4", "1.4-beta"), std::nullopt);
    EXPECT_EQ(compareVersions("", "1"), std::nullopt);
    EXPECT_EQ(compareVersions("1.2.3.4.5", "1"), std::nullopt);
    EXPECT_EQ(compareVersions("-1", "1"), std::nullopt);
}

} // namespace
} // namespace orvo::updates
