/*
 * Copies the strings of a JSON object as they are and judges them only when they are read. Loading
 * therefore succeeds with unusable entries, and the raw text stays available beside the checked
 * accessors. Pages, the feed host and the mailbox each have their own syntax test, and all three
 * end in isPlaceholderHost.
 */
#include "app/ProductSettings.h"

#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Resources.h"

#include <QUrl>

#include <fstream>
#include <sstream>

namespace orvo {

namespace {

bool endsWithInvalidDomain(std::string host) {
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    while (!host.empty() && host.back() == '.') host.pop_back();
    // ".invalid" has 8 characters, so the suffix test needs at least one more before it.
    // "Feeds.Invalid." is lowered and loses its final dot, then matches; "notinvalid" does not,
    // for want of the dot.
    return host == "invalid" || (host.size() > 8 && host.ends_with(".invalid"));
}

// A missing key and a value that is not a string both give an empty text, which later counts as a
// placeholder.
std::string member(const Json& root, const char* key) {
    auto it = root.find(key);
    return it != root.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

bool ProductSettings::isPlaceholderHost(const std::string& host) {
    return host.empty() || endsWithInvalidDomain(host);
}

ProductSettings ProductSettings::load() {
    auto path = Resources::pathForResource("ProductSettings", "json");
    if (!path) {
        ORVO_LOG_ERROR("ProductSettings.json is missing; product addresses are off");
        return {};
    }
    std::ifstream in(*path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return fromJSON(text.str());
}

ProductSettings ProductSettings::fromJSON(std::string_view text) {
    ProductSettings settings;
    auto root = parseJSON(text);
    if (!root || !root->is_object()) {
        ORVO_LOG_ERROR("ProductSettings.json is malformed; product addresses are off");
        return settings;
    }
    settings.help_ = member(*root, kHelpPageURLKey);
    settings.newsletter_ = member(*root, kNewsletterPageURLKey);
    settings.welcome_ = member(*root, kWelcomePageURLKey);
    settings.feedHost_ = member(*root, kFeedHostKey);
    settings.mailbox_ = member(*root, kSupportMailboxKey);
    settings.protectedArticle_ = member(*root, kProtectedSongSupportArticleKey);
    if (auto intro = root->find(kIntroURLKey); intro != root->end() && intro->is_object())
        for (auto it = intro->begin(); it != intro->end(); ++it)
            if (it.value().is_string()) settings.introPages_[it.key()] = it.value().get<std::string>();
    return settings;
}

std::optional<std::string> ProductSettings::pageURL(const std::string& text) {
    QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    // QUrl lowers the scheme, so "HTTPS" passes as well. The text returned is the original, not
    // QUrl's normalised form.
    if (!url.isValid() || url.scheme() != QStringLiteral("https") || isPlaceholderHost(url.host().toStdString()))
        return std::nullopt;
    return text;
}

std::string ProductSettings::introPageURLSetting(std::string_view page) const {
    // The newsletter has its own top-level key, so an entry of that name inside the intro object
    // is not consulted.
    if (page == "Newsletter") return newsletter_;
    auto it = introPages_.find(page);
    return it == introPages_.end() ? std::string() : it->second;
}

std::optional<std::string> ProductSettings::feedHost() const {
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    // Strict mode refuses text that is more than a host name, such as one with a slash, instead of
    // repairing it.
    url.setHost(QString::fromStdString(feedHost_), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || isPlaceholderHost(feedHost_)) return std::nullopt;
    return feedHost_;
}

std::optional<std::string> ProductSettings::supportMailbox() const {
    // "@host" fails because nothing precedes the sign. "help@" passes this test but leaves an
    // empty host, which the placeholder check then refuses.
    auto at = mailbox_.find('@');
    if (at == std::string::npos || at == 0 || mailbox_.find_first_of(" ?&/:<>\"", 0) != std::string::npos)
        return std::nullopt;
    if (isPlaceholderHost(mailbox_.substr(at + 1))) return std::nullopt;
    return mailbox_;
}

} // namespace orvo
