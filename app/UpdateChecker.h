// The update and news checks of the running program: the two feed addresses
// (https://<feed host>/products/orvo/appcast/v3/latest.json and …/news.json),
// the standard check delegate they share, the two schedules and the Check
// for Updates action. The defaults the update checks own are registered at
// start-up from updateDefaultsToRegister().
//
// Schedules (main queue): news first after 5 s, updates after 10 s, each then
// every 12 hours (a one-shot timer beside a repeating one). A tick holds the
// controller weakly; a tick that comes while the schedule's previous check
// still runs replaces that check. Without a configured feed host nothing is
// fetched (one log line per check).
//
// Threads: main thread only. Ownership: made once at start-up and kept for
// the program's life; the schedules stop when it goes.
#pragma once

#include "platform/dispatch/Clock.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/updates/UpdateCheck.h"

#include <QUrl>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

class QMessageBox;

namespace orvo {

class DispatchTimer;
class ProductSettings;

// The update checks' keys in the user defaults.
inline constexpr const char* kUpdateAutomaticChecksKey = "OrvoUpdateAutomaticChecks";
inline constexpr const char* kUpdateFeedURLKey = "OrvoUpdateFeedURL";
inline constexpr const char* kShownNewsIdentifiersKey = "OrvoShownNewsIdentifiers";

// What start-up registers for the update checks, given the new run count:
// the feed-address key (https://<feed host>/products/Orvo/appcast-3.0.xml,
// kept for compatibility and never fetched) always, and automatic checks off
// while the run count is 3 or less.
PlistValue::Dictionary updateDefaultsToRegister(std::int64_t runCount, const ProductSettings& settings);

class UpdateCheckController : public std::enable_shared_from_this<UpdateCheckController> {
public:
    static constexpr std::chrono::seconds kNewsFirstDelay{5};
    static constexpr std::chrono::seconds kUpdateFirstDelay{10};
    static constexpr std::chrono::seconds kCheckInterval{43200};

    struct Options {
        // https://<host>/products/orvo; empty when no feed host is configured.
        QUrl feedBase;
        std::string currentVersion;
        std::shared_ptr<updates::UpdatePresenter> presenter;
        updates::FeedLimits limits;
        // The automatic-checks key and the shown news; null: the standard ones.
        std::shared_ptr<UserDefaults> defaults;
        // The schedules' clock; null: the main queue's.
        std::shared_ptr<Clock> clock;
    };

    // Builds the addresses and the delegate; no schedule runs yet.
    static std::shared_ptr<UpdateCheckController> make(Options options);
    // The program's controller: feed host from the product settings, the
    // program's version, a message-box presenter.
    static std::shared_ptr<UpdateCheckController> makeForProgram(const ProductSettings& settings);
    // https://<host>/products/orvo, or an empty URL for a placeholder host.
    static QUrl feedBaseURL(const ProductSettings& settings);

    const QUrl& updateURL() const { return updateURL_; }
    const QUrl& newsURL() const { return newsURL_; }
    const std::shared_ptr<updates::StandardUpdateCheckDelegate>& updateCheckDelegate() const {
        return updateCheckDelegate_;
    }

    // The Check for Updates action: one version-update check now, asked by the user.
    void checkForUpdates();
    void performScheduledUpdateChecks();
    void performScheduledNewsChecks();
    bool hasUpdateSchedule() const { return updates_.first != nullptr; }
    bool hasNewsSchedule() const { return news_.first != nullptr; }
    // Whether a check it started is still waiting for its feed.
    bool isChecking() const;

private:
    struct Schedule {
        std::shared_ptr<DispatchTimer> first, repeating;
        std::shared_ptr<updates::UpdateCheck> current;
    };
    explicit UpdateCheckController(Options options);
    void startSchedule(Schedule& schedule, std::chrono::seconds firstDelay, bool news);
    void tick(bool news);
    std::shared_ptr<updates::UpdateCheck> startCheck(bool news, bool userAsked);

    Options options_;
    QUrl updateURL_, newsURL_;
    std::shared_ptr<updates::StandardUpdateCheckDelegate> updateCheckDelegate_;
    Schedule updates_, news_;
    std::vector<std::shared_ptr<updates::UpdateCheck>> askedChecks_;
};

// Tells the user in non-modal message boxes whose text is plain text (feed
// text is never read as markup). Main thread.
class MessageBoxUpdatePresenter : public updates::UpdatePresenter {
public:
    void announceUpdate(const updates::VersionFeed& newer, const std::string& currentVersion, bool userAsked) override;
    void announceUpToDate(const std::string& currentVersion) override;
    void announceCheckFailed() override;
    void showNews(const updates::NewsItem& item) override;

    // The box a news item is shown in (not yet shown; the caller owns it).
    static QMessageBox* makeNewsBox(const updates::NewsItem& item);
    static QMessageBox* makeUpdateBox(const updates::VersionFeed& newer, const std::string& currentVersion);
};

} // namespace orvo
