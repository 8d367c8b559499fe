/*
 * Checks how addresses in a JSON settings file become usable values or nothing. Settings come
 * either from the resource folder through load or from text through fromJSON. Accessors ending in
 * Setting give the raw text, while the others give an optional that is empty when the text is a
 * placeholder, has the wrong form or is missing. The tests compare the two views, so an address
 * that is switched off can be told apart from a file that was not read.
 */
#include "app/ProductSettings.h"

#include "TempDir.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Resources.h"

#include <QUrl>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvo {
namespace {

TEST(ProductSettingsTest, ShippedFileHoldsOnlyPlaceholdersThatOpenNothing) {
    auto settings = ProductSettings::load();
    // Without this the checks below would also pass if the file were missing, since a missing file
    // gives no addresses either.
    EXPECT_FALSE(settings.feedHostSetting().empty()) << "the shipped file is read";
    EXPECT_EQ(settings.helpPageURL(), std::nullopt);
    EXPECT_EQ(settings.newsletterPageURL(), std::nullopt);
    EXPECT_EQ(settings.welcomePageURL(), std::nullopt);
    EXPECT_EQ(settings.feedHost(), std::nullopt);
    EXPECT_EQ(settings.supportMailbox(), std::nullopt);
}

TEST(ProductSettingsTest, RealAddressesAreUsedBadOnesAreNot) {
    // The raw string needs its own delimiter J, because the text alert(1) followed by a quote
    // would end a plain raw string early.
    auto good = ProductSettings::fromJSON(R"J({"helpPageURL": "https://help.example.org/orvo",
        "newsletterPageURL": "http://www.example.org/news", "welcomePageURL": "javascript:alert(1)",
        "feedHost": "updates.example.org", "supportMailbox": "support@example.org"})J");
    EXPECT_EQ(good.helpPageURL(), "https://help.example.org/orvo");
    EXPECT_EQ(good.newsletterPageURL(), std::nullopt) << "pages are https only";
    EXPECT_EQ(good.welcomePageURL(), std::nullopt);
    EXPECT_EQ(good.feedHost(), "updates.example.org");
    EXPECT_EQ(good.supportMailbox(), "support@example.org");

    // A host must not carry a path, and a mailbox must not carry a query, which in a mail link
    // could add recipients.
    auto bad = ProductSettings::fromJSON(R"({"feedHost": "a/b", "supportMailbox": "x@y.org?cc=z@w.org"})");
    EXPECT_EQ(bad.feedHost(), std::nullopt);
    EXPECT_EQ(bad.supportMailbox(), std::nullopt);
}

TEST(ProductSettingsTest, ShippedWelcomeAndSupportAddressesAreHttpsPlaceholders) {
    auto settings = ProductSettings::load();
    std::vector<std::string> raw{settings.protectedSongSupportArticleSetting()};
    for (const char* page : {"Videos", "Blog", "Facebook", "Twitter", "KnowledgeBase", "Support", "Newsletter"}) {
        // The raw text is collected here and its form checked below, while the usable address has
        // to be absent.
        raw.push_back(settings.introPageURLSetting(page));
        EXPECT_EQ(settings.introPageURL(page), std::nullopt) << page << " is a placeholder: it opens nothing";
    }
    for (const auto& text : raw) {
        // Strict mode makes QUrl reject malformed text that its tolerant mode would repair.
        const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
        EXPECT_TRUE(url.isValid() && url.scheme() == "https" && !url.host().isEmpty()) << "\"" << text << "\"";
    }
    EXPECT_EQ(settings.protectedSongSupportArticleURL(), std::nullopt);
}

TEST(ProductSettingsTest, WelcomePagesAreReadByNameAndTheNewsletterIsTheNewsletterPage) {
    // The three entries of IntroURL cover a good address, text that is no address and a value that
    // is not even a string. The newsletter address stands outside that group.
    auto settings = ProductSettings::fromJSON(R"J({"newsletterPageURL": "https://www.example.org/news",
        "IntroURL": {"Videos": "https://www.example.org/videos", "Blog": "not a url", "Twitter": 3},
        "ProtectedSongSupportArticle": "https://support.example.org/protected"})J");
    EXPECT_EQ(settings.introPageURL("Videos"), "https://www.example.org/videos");
    // Newsletter is answered from the top-level newsletterPageURL, as IntroURL has no such entry
    // here.
    EXPECT_EQ(settings.introPageURL("Newsletter"), "https://www.example.org/news");
    EXPECT_EQ(settings.introPageURL("Blog"), std::nullopt);
    EXPECT_EQ(settings.introPageURL("Twitter"), std::nullopt);
    EXPECT_EQ(settings.introPageURL("Support"), std::nullopt) << "missing";
    EXPECT_EQ(settings.protectedSongSupportArticleURL(), "https://support.example.org/protected");
}

TEST(ProductSettingsTest, MissingOrMalformedFileTurnsAddressesOff) {
    test::TempDir dir;
    // Resources are looked up in the empty temporary folder while this object lives, so the first
    // load finds no file and the second finds the one written below.
    ScopedResourceRoot root(dir.path);
    LogCapture log;
    EXPECT_EQ(ProductSettings::load().feedHost(), std::nullopt);
    // The JSON breaks off after the colon, so parsing fails as a whole.
    std::ofstream(dir / "ProductSettings.json") << "{\"feedHost\": ";
    EXPECT_EQ(ProductSettings::load().feedHost(), std::nullopt);
    // One line for the missing file and one for the malformed one: each failed load is logged, and
    // neither throws.
    EXPECT_EQ(log.lines().size(), 2u);
}

} // namespace
} // namespace orvo
