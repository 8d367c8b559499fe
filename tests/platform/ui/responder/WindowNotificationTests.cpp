/*
 * Checks when windows announce that they will close, become key or resign key, and in what order.
 * A log object observes the three notifications and stores each as text with a short window name,
 * and the tests compare those entries after closing windows, moving the key window override or
 * activating a window through Qt. Each test creates its log before the changes it wants recorded.
 */
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/responder/Responder.h"
#include "platform/ui/responder/Window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace orvo;
using namespace orvo::ui;

namespace {

// Records the three window notifications as "name@window".
struct WindowLog {
    // The null object subscribes to every window. The callbacks capture this, so a log must not be
    // copied or moved while they are registered.
    WindowLog() {
        for (const char* name : {kWindowWillCloseNotification, kWindowDidBecomeKeyNotification,
                                 kWindowDidResignKeyNotification})
            tokens.push_back(NotificationCenter::defaultCenter().addObserver(name, nullptr, [this](const Notification& n) {
                entries.push_back(n.name + "@" + nameOf(n.object));
            }));
    }
    std::string nameOf(ObjectIdentity o) const {
        for (auto& [w, name] : windows)
            if (w == o) return name;
        // A window that the test has not listed shows up as "?" and is not dropped, so an
        // unexpected sender still fails a comparison.
        return "?";
    }
    std::vector<std::pair<ObjectIdentity, std::string>> windows; // identities outlive the windows
    std::vector<std::string> entries;
    // Declared last and so destroyed first, before the vectors the callbacks use.
    std::vector<NotificationToken> tokens;
};

// Ignoring the close event makes QWidget::close() return false and leaves the window open.
class StubbornWindow : public Window {
protected:
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
};

// Clears the static override on scope exit, even when a failed ASSERT leaves the test early.
struct PinReset {
    ~PinReset() { Application::setKeyWindowOverride(nullptr); }
};

} // namespace

TEST(WindowNotifications, WillCloseOnlyWhenTheCloseIsAccepted) {
    WindowLog log;
    Window window;
    StubbornWindow stubborn;
    log.windows = {{identityOf(&window), "doc"}, {identityOf(&stubborn), "stubborn"}};
    window.show();
    stubborn.show();
    EXPECT_FALSE(stubborn.close());
    EXPECT_TRUE(window.close());
    std::vector<std::string> closes;
    // Showing the windows may also log key changes, so only entries that start with the close
    // notification's name are compared.
    for (auto& e : log.entries)
        if (e.rfind(kWindowWillCloseNotification, 0) == 0) closes.push_back(e);
    EXPECT_EQ(closes, (std::vector<std::string>{std::string(kWindowWillCloseNotification) + "@doc"}));
}

TEST(WindowNotifications, KeyChangesResignTheOldWindowBeforeTheNewBecomesKey) {
    PinReset reset;
    // Held by pointer so that the test can destroy it midway, while it is the key window.
    auto first = std::make_unique<Window>();
    Window second;
    Application::setKeyWindowOverride(&second); // start from a known key window
    WindowLog log;
    log.windows = {{identityOf(first.get()), "first"}, {identityOf(&second), "second"}};
    const std::string become = kWindowDidBecomeKeyNotification, resign = kWindowDidResignKeyNotification;

    Application::setKeyWindowOverride(first.get());
    Application::setKeyWindowOverride(first.get()); // no change, no notices
    Application::setKeyWindowOverride(&second);
    EXPECT_EQ(log.entries,
              (std::vector<std::string>{resign + "@second", become + "@first", resign + "@first", become + "@second"}));

    // A key window that goes away is not reported afterwards.
    log.entries.clear();
    Application::setKeyWindowOverride(first.get());
    first.reset();
    // With the old key window destroyed, second becomes key with no resign entry for first before
    // it.
    Application::setKeyWindowOverride(&second);
    EXPECT_EQ(log.entries, (std::vector<std::string>{resign + "@second", become + "@first", become + "@second"}));
}

TEST(WindowNotifications, QtActivationIsReported) {
    Window window;
    WindowLog log;
    log.windows = {{identityOf(&window), "doc"}};
    window.show();
    window.activateWindow();
    // A program may not activate its own windows on Wayland; the platforms
    // the tests run on (offscreen, X) do.
    if (QGuiApplication::platformName().startsWith(QStringLiteral("wayland")))
        GTEST_SKIP() << "the platform does not activate windows";
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 30000));
    // Searches for the entry instead of comparing the whole log, since activation may bring other
    // notifications too.
    EXPECT_NE(std::find(log.entries.begin(), log.entries.end(), std::string(kWindowDidBecomeKeyNotification) + "@doc"),
              log.entries.end());
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
