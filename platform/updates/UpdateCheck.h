// Version-update and news checks against two small JSON feeds.
//
// Feeds (ours):
//   latest.json  {"version": "1.4.2", "notes": "plain text"}
//   news.json    {"items": [{"id": "2026-12-a", "title": "…", "text": "…"}]}
// Everything read from a feed is plain text: control characters other than
// line breaks and tabs are dropped and lengths are capped. A check only
// informs; it never downloads, installs or opens anything.
//
// A malformed, oversized or slow feed, a refused connection or a time-out
// ends the check with one log line; the user hears of it only after a check
// they asked for. Every check calls its completion exactly once, unless it is
// cancelled (or destroyed) first.
//
// Threads: main thread only. Ownership: an UpdateCheck keeps its delegate
// alive while it runs.
#pragma once

#include "platform/updates/FeedFetcher.h"

#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvo::updates {

struct VersionFeed {
    std::string version;
    std::string notes;
};

struct NewsItem {
    std::string identifier;
    std::string title;
    std::string text;
};

inline constexpr std::size_t kMaxNewsItems = 20;
inline constexpr std::size_t kMaxFeedTextLength = 4000;

// Parsers of the two feeds: nullopt for anything malformed.
std::optional<VersionFeed> parseVersionFeed(const QByteArray& json);
std::optional<std::vector<NewsItem>> parseNewsFeed(const QByteArray& json);
// Dotted decimal versions ("1", "1.4", "1.4.2"; at most 4 parts); -1, 0, 1;
// nullopt when either is not such a version.
std::optional<int> compareVersions(const std::string& a, const std::string& b);

// What the user is told (main thread). The texts are plain text.
class UpdatePresenter {
public:
    virtual ~UpdatePresenter() = default;
    virtual void announceUpdate(const VersionFeed& newer, const std::string& currentVersion, bool userAsked) = 0;
    // Only after a check the user asked for.
    virtual void announceUpToDate(const std::string& currentVersion) = 0;
    virtual void announceCheckFailed() = 0;
    virtual void showNews(const NewsItem& item) = 0;
};

// The role a check talks to: where the feeds are and what to do with them.
class UpdateCheckDelegate {
public:
    virtual ~UpdateCheckDelegate() = default;
    virtual QUrl versionUpdateFeedURL() const = 0;
    virtual QUrl newsFeedURL() const = 0;
    virtual FeedFetcher& feedFetcher() = 0;
    // False skips a version-update check before anything is fetched.
    virtual bool shouldCheckForUpdates(bool userAsked) = 0;
    virtual void didReadVersionFeed(const VersionFeed& feed, bool userAsked) = 0;
    virtual void didReadNews(const std::vector<NewsItem>& items) = 0;
    virtual void checkDidFail(bool userAsked) = 0;
};

// The standard delegate: announces a newer version than `currentVersion`,
// shows news items it has not shown before (remembered through the two
// hooks), and logs failures once per check.
class StandardUpdateCheckDelegate : public UpdateCheckDelegate {
public:
    struct NewsLedger {
        std::function<std::set<std::string>()> shownIdentifiers;
        std::function<void(const std::set<std::string>&)> setShownIdentifiers;
    };

    StandardUpdateCheckDelegate(QUrl versionUpdateFeedURL, QUrl newsFeedURL, std::string currentVersion,
                                std::shared_ptr<UpdatePresenter> presenter, FeedLimits limits = {},
                                NewsLedger ledger = {}, std::function<bool()> automaticChecksEnabled = {});

    QUrl versionUpdateFeedURL() const override { return updateURL_; }
    QUrl newsFeedURL() const override { return newsURL_; }
    FeedFetcher& feedFetcher() override { return fetcher_; }
    bool shouldCheckForUpdates(bool userAsked) override;
    void didReadVersionFeed(const VersionFeed& feed, bool userAsked) override;
    void didReadNews(const std::vector<NewsItem>& items) override;
    void checkDidFail(bool userAsked) override;

private:
    QUrl updateURL_, newsURL_;
    std::string currentVersion_;
    std::shared_ptr<UpdatePresenter> presenter_;
    FeedFetcher fetcher_;
    NewsLedger ledger_;
    std::set<std::string> shownThisRun_;
    std::function<bool()> automaticChecksEnabled_;
};

class UpdateCheck {
public:
    explicit UpdateCheck(std::shared_ptr<UpdateCheckDelegate> delegate);
    ~UpdateCheck();
    UpdateCheck(const UpdateCheck&) = delete;
    UpdateCheck& operator=(const UpdateCheck&) = delete;

    // One check per object; a second call is refused (returns false).
    bool checkForUpdates(bool userAsked, std::function<void()> completion);
    bool checkForNews(std::function<void()> completion);
    void cancel();
    bool isRunning() const { return request_ && !request_->isFinished(); }

private:
    bool start(const QUrl& url, std::function<void(const QByteArray&)> onBody, bool userAsked,
               std::function<void()> completion);

    std::shared_ptr<UpdateCheckDelegate> delegate_;
    std::shared_ptr<FeedRequest> request_;
    bool started_ = false;
};

} // namespace orvo::updates
