// The program's update and news schedules, in virtual time, against a
// loopback server.
#include "Patience.h"
#include "app/UpdateChecker.h"

#include "LoopbackHttpServer.h"
#include "app/ProductSettings.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Log.h"

#include <QApplication>
#include <QMessageBox>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using namespace std::chrono_literals;

// Message boxes are widgets, so a full QApplication is needed here.
QApplication& app() { return test::qtApplication<QApplication>(); }

// Stands in for the user interface by counting each kind of announcement. lastAsked keeps whether
// the latest update was announced for a check the user asked for.
struct CountingPresenter : updates::UpdatePresenter {
    void announceUpdate(const updates::VersionFeed&, const std::string&, bool asked) override {
        ++updates;
        lastAsked = asked;
    }
    void announceUpToDate(const std::string&) override { ++upToDate; }
    void announceCheckFailed() override { ++failed; }
    void showNews(const updates::NewsItem&) override { ++news; }
    int updates = 0, upToDate = 0, failed = 0, news = 0;
    bool lastAsked = false;
};

class UpdateCheckControllerTest : public ::testing::Test {
protected:
    // Declared first so that the application exists before the server and the other members are
    // built.
    QApplication& app_ = app();
    test::LoopbackHttpServer server;
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::shared_ptr<CountingPresenter> presenter = std::make_shared<CountingPresenter>();
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    // Held weakly so that a test can destroy its controller and advance can still ask whether it
    // is there.
    std::weak_ptr<UpdateCheckController> made; // the last one make() gave

    void SetUp() override {
        // Version 99.0 is newer than the 1.0 that make sets, so each answered update check leads
        // to an announcement.
        server.route("/products/orvo/appcast/v3/latest.json", {200, R"({"version": "99.0"})"});
        server.route("/products/orvo/appcast/v3/news.json", {200, R"({"items": [{"id": "n1", "text": "hi"}]})"});
    }

    std::shared_ptr<UpdateCheckController> make() {
        UpdateCheckController::Options options;
        options.feedBase = QUrl(QString::fromStdString(server.url("/products/orvo")));
        options.currentVersion = "1.0";
        options.presenter = presenter;
        // The test server speaks plain http on the loopback address, which has to be allowed
        // explicitly.
        options.limits.allowLoopbackHttp = true;
        options.defaults = defaults;
        options.clock = clock;
        auto controller = UpdateCheckController::make(options);
        made = controller;
        return controller;
    }
    // Moves virtual time (the due checks start), then lets every started
    // check finish: its request has reached the server and its answer the
    // controller.
    void advance(std::chrono::seconds by, std::size_t expectedRequests) {
        // Advancing the clock only makes timers due, and running the main queue starts their
        // checks. The requests themselves use real time, hence the pumping afterwards.
        clock->advance(by);
        DispatchQueue::main()->runUntilIdle();
        const int patience = orvo::test::kHangGuardMs;
        EXPECT_TRUE(test::pumpUntil(
            [&] {
                auto controller = made.lock();
                // A request can have arrived while its answer is still on the way, so isChecking
                // has to be false as well. A destroyed controller has nothing to wait for.
                return server.requests().size() >= expectedRequests && (!controller || !controller->isChecking());
            },
            patience));
        // The wait accepts more requests than expected, and this exact comparison then reports
        // them as a failure.
        EXPECT_EQ(server.requests().size(), expectedRequests);
    }
};

TEST_F(UpdateCheckControllerTest, FeedAddresses) {
    auto controller = make();
    EXPECT_EQ(controller->updateURL().path().toStdString(), "/products/orvo/appcast/v3/latest.json");
    EXPECT_EQ(controller->newsURL().path().toStdString(), "/products/orvo/appcast/v3/news.json");

    // Only a host name is configured. The https scheme and the product path are added by
    // feedBaseURL.
    auto settings = ProductSettings::fromJSON(R"({"feedHost": "updates.example.org"})");
    EXPECT_EQ(UpdateCheckController::feedBaseURL(settings).toString().toStdString(),
              "https://updates.example.org/products/orvo");
}

TEST_F(UpdateCheckControllerTest, NewsAfterFiveSecondsUpdatesAfterTenThenEveryTwelveHours) {
    auto controller = make();
    controller->performScheduledNewsChecks();
    controller->performScheduledUpdateChecks();
    const std::string news = "/products/orvo/appcast/v3/news.json";
    const std::string latest = "/products/orvo/appcast/v3/latest.json";

    // Both sides of each limit are tried: nothing at 4 s, news at 5 s, still one request at 9 s
    // and the update at 10 s.
    advance(4s, 0);
    advance(1s, 1);
    EXPECT_EQ(server.requests().back(), news);
    EXPECT_EQ(presenter->news, 1);
    advance(4s, 1);
    advance(1s, 2);
    EXPECT_EQ(server.requests().back(), latest);
    EXPECT_EQ(presenter->updates, 1);
    EXPECT_FALSE(presenter->lastAsked);

    // The clock stands at 10 s, so this step leads to 43199 s, one second short of twelve hours.
    // The next second brings both checks, so the period counts from the start and not from each
    // first check.
    advance(43200s - 11s, 2);
    advance(1s, 4);
    std::vector<std::string> lastTwo(server.requests().end() - 2, server.requests().end());
    // Both checks fall due at the same moment and may arrive in either order, so the paths are
    // sorted before comparing.
    std::sort(lastTwo.begin(), lastTwo.end());
    EXPECT_EQ(lastTwo, (std::vector<std::string>{latest, news}));
    EXPECT_EQ(presenter->news, 1) << "news already shown is not shown again";
}

TEST_F(UpdateCheckControllerTest, UserAskedCheckRunsBesideScheduledOne) {
    // The server accepts the request but never answers, which keeps the scheduled check open for
    // the rest of the test.
    server.route("/products/orvo/appcast/v3/latest.json", {200, "", test::LoopbackHttpServer::Behaviour::silent});
    auto controller = make();
    controller->performScheduledUpdateChecks();
    // The fixture's advance is not used here, because it would wait for the silent check to
    // finish.
    clock->advance(10s);
    DispatchQueue::main()->runUntilIdle();
    ASSERT_TRUE(test::pumpUntil([&] { return server.requests().size() == 1; },
                                orvo::test::kHangGuardMs));
    ASSERT_TRUE(controller->isChecking()) << "the server stays silent";
    // From now on new requests are answered. The open one stays silent, so the announcement can
    // only come from the check the user asked for.
    server.route("/products/orvo/appcast/v3/latest.json", {200, R"({"version": "99.0"})"});
    controller->checkForUpdates();
    EXPECT_TRUE(test::pumpUntil([&] { return presenter->updates == 1; }, orvo::test::kHangGuardMs));
    EXPECT_TRUE(presenter->lastAsked);
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(UpdateCheckControllerTest, TicksAfterTheControllerIsGoneRunNothing) {
    auto controller = make();
    controller->performScheduledNewsChecks();
    // The schedule was already set up, so its timers may still come due and have to find the
    // controller gone.
    controller.reset();
    advance(43200s, 0);
}

// The registered feed address is kept for compatibility only.
TEST_F(UpdateCheckControllerTest, RegisteredFeedAddressIsNeverFetched) {
    auto settings = ProductSettings::fromJSON(R"({"feedHost": "updates.example.org"})");
    // The entry for automatic checks is registered as false for 1, is still present for 3 and is
    // absent for 4.
    auto first = updateDefaultsToRegister(1, settings);
    EXPECT_EQ(*first.at(kUpdateFeedURLKey).string(), "https://updates.example.org/products/Orvo/appcast-3.0.xml");
    EXPECT_FALSE(first.at(kUpdateAutomaticChecksKey).boolValue());
    EXPECT_EQ(updateDefaultsToRegister(3, settings).count(kUpdateAutomaticChecksKey), 1u);
    EXPECT_EQ(updateDefaultsToRegister(4, settings).count(kUpdateAutomaticChecksKey), 0u);

    // Even pointed at the loopback server, it is not asked for.
    defaults->registerDefaults({{kUpdateFeedURLKey, PlistValue(server.url("/products/Orvo/appcast-3.0.xml"))}});
    auto controller = make();
    controller->performScheduledNewsChecks();
    controller->performScheduledUpdateChecks();
    controller->checkForUpdates();
    // Three requests are expected: the user's check at once, the news due at 5 s and the update
    // due at 10 s, both reached by one step.
    advance(10s, 3);
    for (const std::string& path : server.requests()) EXPECT_EQ(path.find("appcast-3.0.xml"), std::string::npos);
}

TEST_F(UpdateCheckControllerTest, AutomaticChecksOffSkipsScheduledUpdateChecksOnly) {
    // For the number 1 the automatic checks are registered as off, which has to stop the scheduled
    // check but not the one asked for below.
    defaults->registerDefaults(updateDefaultsToRegister(1, ProductSettings::fromJSON("{}")));
    auto controller = make();
    controller->performScheduledUpdateChecks();
    advance(10s, 0);
    controller->checkForUpdates();
    EXPECT_TRUE(test::pumpUntil([&] { return presenter->updates == 1; }, orvo::test::kHangGuardMs));
}

TEST_F(UpdateCheckControllerTest, PlaceholderFeedHostFetchesNothing) {
    LogCapture log;
    // The empty address stands for a feed host that is not configured. The braces in the fourth
    // place leave the limits at their defaults.
    auto controller = UpdateCheckController::make({QUrl(), "1.0", presenter, {}, defaults, clock});
    controller->performScheduledNewsChecks();
    advance(5s, 0);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].find("(ERROR)"), std::string::npos) << "the shipped placeholder is no error";
    controller->checkForUpdates();
    // No events are pumped in between, so the failure has to be announced within the call itself.
    EXPECT_EQ(presenter->failed, 1);
}

TEST(MessageBoxUpdatePresenterTest, FeedTextIsShownAsPlainText) {
    app();
    // The box is only built, not shown, so its properties can be read without user input. The
    // caller owns it.
    std::unique_ptr<QMessageBox> news(
        MessageBoxUpdatePresenter::makeNewsBox({"x", "<i>Title</i>", "<a href='https://x'>link</a>"}));
    // Feed text comes from the network. With automatic detection Qt would treat it as markup,
    // while plain text shows the tags literally.
    EXPECT_EQ(news->textFormat(), Qt::PlainText);
    EXPECT_EQ(news->text().toStdString(), "<a href='https://x'>link</a>");
    std::unique_ptr<QMessageBox> update(MessageBoxUpdatePresenter::makeUpdateBox({"2.0", "<b>notes</b>"}, "1.0"));
    EXPECT_EQ(update->textFormat(), Qt::PlainText);
    EXPECT_TRUE(update->buttons().size() == 1) << "nothing to download or install";
}

} // namespace
} // namespace orvo
