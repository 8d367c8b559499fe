// The product's own addresses, read once from resources/ProductSettings.json
// through the resource locator: the help, newsletter and welcome pages, the
// host of the update and news feeds, the support mailbox, the welcome
// window's link pages (the object "IntroURL", keyed by page name; its
// newsletter page is "newsletterPageURL") and the support article on
// protected songs.
//
// An address that is not known yet is a placeholder: empty, or on a host of
// the reserved ".invalid" domain. Placeholders open nothing: the accessors
// answer nullopt for them, as for a missing file, key or malformed value.
// Page addresses must be https.
//
// Threads: a value type; any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orvo {

class ProductSettings {
public:
    // Keys of the resource file.
    static constexpr const char* kHelpPageURLKey = "helpPageURL";
    static constexpr const char* kNewsletterPageURLKey = "newsletterPageURL";
    static constexpr const char* kWelcomePageURLKey = "welcomePageURL";
    static constexpr const char* kFeedHostKey = "feedHost";
    static constexpr const char* kSupportMailboxKey = "supportMailbox";
    static constexpr const char* kIntroURLKey = "IntroURL";
    static constexpr const char* kProtectedSongSupportArticleKey = "ProtectedSongSupportArticle";

    // Reads ProductSettings.json from the resource root; a missing or
    // malformed file gives settings where everything is a placeholder (and
    // one log line).
    static ProductSettings load();
    // From JSON text (tests).
    static ProductSettings fromJSON(std::string_view text);

    std::optional<std::string> helpPageURL() const { return pageURL(help_); }
    std::optional<std::string> newsletterPageURL() const { return pageURL(newsletter_); }
    std::optional<std::string> welcomePageURL() const { return pageURL(welcome_); }
    // The feeds' host name (no scheme), when one is configured.
    std::optional<std::string> feedHost() const;
    std::optional<std::string> supportMailbox() const;
    // A welcome-window page by name ("Videos", "Blog", "Facebook",
    // "Twitter", "KnowledgeBase", "Support", "Newsletter").
    std::optional<std::string> introPageURL(std::string_view page) const { return pageURL(introPageURLSetting(page)); }
    // Its raw text, placeholder or not (empty when missing).
    std::string introPageURLSetting(std::string_view page) const;
    std::optional<std::string> protectedSongSupportArticleURL() const { return pageURL(protectedArticle_); }
    const std::string& protectedSongSupportArticleSetting() const { return protectedArticle_; }

    // The raw text of the feed host, placeholder or not: the registered
    // update feed address is built from it even while it is a placeholder.
    const std::string& feedHostSetting() const { return feedHost_; }

    static bool isPlaceholderHost(const std::string& host);

private:
    static std::optional<std::string> pageURL(const std::string& text);
    std::string help_, newsletter_, welcome_, feedHost_, mailbox_, protectedArticle_;
    std::map<std::string, std::string, std::less<>> introPages_;
};

} // namespace orvo
