/*
 * Runs one version or news check: fetches a feed, parses it, hands the result to the delegate,
 * then calls the completion. UpdateCheck::start() is the shared path; checkForUpdates() and
 * checkForNews() differ mainly in the body handler they pass to it. The fetch callbacks capture
 * the delegate and not the UpdateCheck, so a presenter or completion may destroy the check while
 * they run. started_ is set by the first check and never cleared, so a further check needs a new
 * object.
 */
#include "platform/updates/UpdateCheck.h"

#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"

#include <QString>

#include <charconv>

namespace orvo::updates {

namespace {

// Plain text only: line breaks and tabs stay, other control characters go,
// the length is capped (at a character boundary).
std::string plainText(const std::string& text) {
    QString in = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    QString out;
    for (QChar c : in) {
        // Dropping format characters removes invisible ones such as zero-width spaces and
        // text-direction overrides. A carriage return goes as well, so CR LF becomes a single line
        // feed.
        if (c == u'\n' || c == u'\t' || !(c.category() == QChar::Other_Control || c.category() == QChar::Other_Format))
            out += c;
    }
    if (out.size() > static_cast<qsizetype>(kMaxFeedTextLength)) {
        out.truncate(static_cast<qsizetype>(kMaxFeedTextLength));
        // The cap counts UTF-16 units, not bytes. An emoji whose surrogate pair straddles the cut
        // would leave half a character, so that half goes too and 3999 units remain.
        if (!out.isEmpty() && out.back().isHighSurrogate()) out.chop(1);
    }
    return out.toStdString();
}

// Missing and non-string members look alike to the callers: a required one makes the feed
// malformed, an optional one (notes, title) becomes empty.
std::optional<std::string> stringMember(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return plainText(it->get<std::string>());
}

std::optional<std::vector<long>> versionParts(const std::string& text) {
    std::vector<long> parts;
    const char* p = text.data();
    const char* end = p + text.size();
    while (true) {
        long value = 0;
        auto [next, ec] = std::from_chars(p, end, value);
        // from_chars accepts a minus sign but no blanks or plus, hence the test for negatives.
        // Empty text, a trailing dot as in "1.4." and a part too large for long all fail here.
        if (ec != std::errc() || next == p || value < 0) return std::nullopt;
        parts.push_back(value);
        p = next;
        if (p == end) break;
        // Reached only with text left over: "1.4.2-beta" fails on the '-', and a dot after the
        // fourth part would start a fifth.
        if (*p != '.' || parts.size() == 4) return std::nullopt;
        ++p;
    }
    return parts;
}

} // namespace

std::optional<int> compareVersions(const std::string& a, const std::string& b) {
    auto pa = versionParts(a), pb = versionParts(b);
    if (!pa || !pb) return std::nullopt;
    for (std::size_t i = 0; i < std::max(pa->size(), pb->size()); ++i) {
        // Missing parts count as 0, so 1.4 equals 1.4.0. Parts compare as numbers, so 1.10 is
        // newer than 1.9.
        long x = i < pa->size() ? (*pa)[i] : 0, y = i < pb->size() ? (*pb)[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

std::optional<VersionFeed> parseVersionFeed(const QByteArray& json) {
    auto root = parseJSON(std::string_view(json.constData(), static_cast<std::size_t>(json.size())));
    if (!root || !root->is_object()) return std::nullopt;
    auto version = stringMember(*root, "version");
    // Checked here so that a version taken from a feed can be compared later.
    if (!version || !versionParts(*version)) return std::nullopt;
    return VersionFeed{*version, stringMember(*root, "notes").value_or("")};
}

std::optional<std::vector<NewsItem>> parseNewsFeed(const QByteArray& json) {
    auto root = parseJSON(std::string_view(json.constData(), static_cast<std::size_t>(json.size())));
    if (!root || !root->is_object()) return std::nullopt;
    auto items = root->find("items");
    if (items == root->end() || !items->is_array()) return std::nullopt;
    std::vector<NewsItem> news;
    for (const Json& item : *items) {
        // Tested before the item is looked at, so a bad 21st entry is ignored, while one among the
        // first 20 rejects the whole feed.
        if (news.size() == kMaxNewsItems) break;
        if (!item.is_object()) return std::nullopt;
        auto id = stringMember(item, "id");
        auto text = stringMember(item, "text");
        // didReadNews() remembers an item by its identifier, so that cannot be empty; the text may
        // be.
        if (!id || id->empty() || !text) return std::nullopt;
        news.push_back({*id, stringMember(item, "title").value_or(""), *text});
    }
    return news;
}

StandardUpdateCheckDelegate::StandardUpdateCheckDelegate(QUrl versionUpdateFeedURL, QUrl newsFeedURL,
                                                         std::string currentVersion,
                                                         std::shared_ptr<UpdatePresenter> presenter,
                                                         FeedLimits limits, NewsLedger ledger,
                                                         std::function<bool()> automaticChecksEnabled)
    : updateURL_(std::move(versionUpdateFeedURL)), newsURL_(std::move(newsFeedURL)),
      currentVersion_(std::move(currentVersion)), presenter_(std::move(presenter)), fetcher_(limits),
      ledger_(std::move(ledger)), automaticChecksEnabled_(std::move(automaticChecksEnabled)) {}

bool StandardUpdateCheckDelegate::shouldCheckForUpdates(bool userAsked) {
    // A request by the user overrides the setting; without a hook, automatic checks are on.
    return userAsked || !automaticChecksEnabled_ || automaticChecksEnabled_();
}

void StandardUpdateCheckDelegate::didReadVersionFeed(const VersionFeed& feed, bool userAsked) {
    auto order = compareVersions(currentVersion_, feed.version);
    // Negative means the running version is older: 1.4.2 against a feed's 1.5 gives -1.
    if (order && *order < 0) {
        if (presenter_) presenter_->announceUpdate(feed, currentVersion_, userAsked);
    } else if (userAsked && presenter_) {
        presenter_->announceUpToDate(currentVersion_);
    }
}

void StandardUpdateCheckDelegate::didReadNews(const std::vector<NewsItem>& items) {
    std::set<std::string> shown = ledger_.shownIdentifiers ? ledger_.shownIdentifiers() : shownThisRun_;
    bool changed = false;
    for (const NewsItem& item : items) {
        // insert() also catches an identifier repeated within one feed, so only its first item is
        // shown.
        if (!shown.insert(item.identifier).second) continue;
        changed = true;
        if (presenter_) presenter_->showNews(item);
    }
    // With nothing new the ledger is left alone; otherwise it gets the whole set, earlier
    // identifiers included.
    if (!changed) return;
    shownThisRun_ = shown;
    if (ledger_.setShownIdentifiers) ledger_.setShownIdentifiers(shown);
}

void StandardUpdateCheckDelegate::checkDidFail(bool userAsked) {
    // News checks pass false, so their failures stay silent here; UpdateCheck writes the log line.
    if (userAsked && presenter_) presenter_->announceCheckFailed();
}

UpdateCheck::UpdateCheck(std::shared_ptr<UpdateCheckDelegate> delegate) : delegate_(std::move(delegate)) {}

UpdateCheck::~UpdateCheck() { cancel(); }

void UpdateCheck::cancel() {
    if (request_) request_->cancel();
}

bool UpdateCheck::checkForUpdates(bool userAsked, std::function<void()> completion) {
    if (!delegate_ || started_) return false;
    if (!delegate_->shouldCheckForUpdates(userAsked)) {
        // A skipped check still uses up the object. Its completion runs before this returns,
        // whereas a fetched check completes later from the event loop.
        started_ = true;
        if (completion) completion();
        return true;
    }
    auto delegate = delegate_;
    return start(
        delegate_->versionUpdateFeedURL(),
        [delegate, userAsked](const QByteArray& body) {
            if (auto feed = parseVersionFeed(body)) {
                delegate->didReadVersionFeed(*feed, userAsked);
                return;
            }
            logError(__FILE__, "Update check: the version feed is malformed; ignored");
            delegate->checkDidFail(userAsked);
        },
        userAsked, std::move(completion));
}

bool UpdateCheck::checkForNews(std::function<void()> completion) {
    if (!delegate_ || started_) return false;
    auto delegate = delegate_;
    return start(
        delegate_->newsFeedURL(),
        [delegate](const QByteArray& body) {
            if (auto items = parseNewsFeed(body)) {
                delegate->didReadNews(*items);
                return;
            }
            logError(__FILE__, "News check: the news feed is malformed; ignored");
        },
        false, std::move(completion));
}

bool UpdateCheck::start(const QUrl& url, std::function<void(const QByteArray&)> onBody, bool userAsked,
                        std::function<void()> completion) {
    started_ = true;
    auto delegate = delegate_;
    // fetch() never completes before it returns, so request_ is set by the time the callback runs.
    request_ = delegate_->feedFetcher().fetch(
        url, [delegate, onBody = std::move(onBody), userAsked, completion = std::move(completion),
              what = url.fileName().toStdString()](std::optional<QByteArray> body, QString failure) {
            if (body) {
                onBody(*body);
            } else {
                logError(__FILE__, "Feed check (" + what + ") failed: " + failure.toStdString() + "; ignored");
                delegate->checkDidFail(userAsked);
            }
            // Comes last, after the delegate has dealt with the result or the failure.
            if (completion) completion();
        });
    return true;
}

} // namespace orvo::updates
