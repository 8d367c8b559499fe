// Start-up: the launch count and registered defaults in a fresh
// configuration folder, the Debug menu, the launch sequence, the welcome
// window, file types, learned key equivalents, Help and feedback, and the
// application object's scripting command.
#include "app/Application/OrvoApplication.h"
#include "app/UpdateChecker.h"
#include "platform/dispatch/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/ui/controllers/Sheets.h"

#include "QtTestLoop.h"
#include "TempDir.h"
#include "WavWriter.h"

#include <QApplication>
#include <QMenu>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace orvo {
namespace {

// Checks start-up by building an application controller from replaceable parts and reading back
// what it did. The fixture's options supply the defaults, product settings, a virtual clock, a
// silent update presenter and a fake welcome window. That window writes into a record owned by the
// fixture and looks through the fixture's controller pointer when shown, so the pointer has to be
// set before a launch step runs. Later tests wrap the same options in a whole application object
// and open songs through it. The file type, mail address and system name tests call static
// functions and need no fixture.
QApplication& app() { return test::qtApplication<QApplication>(); }

// Empty overrides let the update controller report an outcome without putting anything on the
// screen.
struct SilentPresenter : updates::UpdatePresenter {
    void announceUpdate(const updates::VersionFeed&, const std::string&, bool) override {}
    void announceUpToDate(const std::string&) override {}
    void announceCheckFailed() override {}
    void showNews(const updates::NewsItem&) override {}
};

// A welcome window that notes what start-up had done when it was shown.
struct FakeIntroWindow : IntroWindowController {
    // Kept apart from the window and owned by the fixture, so the counts can still be read after
    // the controller has destroyed the window.
    struct Record {
        int made = 0, shown = 0, closed = 0;
        bool visible = false;
        bool launchedWhenShown = false, crashClientWhenShown = false, updatesWhenShown = false;
    };
    // Takes the address of the controller pointer, not its value: the factory holding this address
    // is handed over before the controller exists, and the pointer is read only when the window is
    // shown.
    FakeIntroWindow(Record& record, OrvoAppController** controller) : record_(record), controller_(controller) {
        ++record_.made;
    }
    void showWindow() override {
        ++record_.shown;
        record_.visible = true;
        // With no controller set, the three flags keep their false values and only the count and
        // visibility change.
        if (OrvoAppController* c = *controller_) {
            record_.launchedWhenShown = c->hasFinishedLaunching();
            record_.crashClientWhenShown = c->crashReportingClient().isStarted();
            // Both schedules must be in place, so a launch that had set up only one of them by now
            // would leave this false.
            record_.updatesWhenShown = c->updateCheckController() && c->updateCheckController()->hasUpdateSchedule() &&
                                       c->updateCheckController()->hasNewsSchedule();
        }
    }
    bool isWindowVisible() const override { return record_.visible; }
    void closeWindow() override {
        ++record_.closed;
        record_.visible = false;
    }
    // Refers to the fixture's record, which must outlive the window.
    Record& record_;
    OrvoAppController** controller_;
};

// The .invalid domain is reserved and does not resolve, so these settings cannot lead to a real
// server. The help test also relies on them as addresses for which nothing is opened.
const char* kPlaceholderSettings = R"({"helpPageURL": "https://help.orvo.invalid/orvo",
    "newsletterPageURL": "", "feedHost": "updates.orvo.invalid", "supportMailbox": "support@orvo.invalid"})";

class StartupTest : public ::testing::Test {
protected:
    // Declared first so that the QApplication exists before the other members are built.
    QApplication& app_ = app();
    test::TempDir config{"orvo-startup"};
    // Shared with the update controller and, in the application tests, with the document services.
    // No test here moves it forward; the tests ask whether schedules exist and do not wait for
    // them.
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    FakeIntroWindow::Record intro;
    // The fake window holds the address of this member, so each new controller must be stored here
    // before it can show the window.
    OrvoAppController* current = nullptr;
    // Read while the options are built; changing it after a controller has been made has no effect
    // on that controller.
    bool withIntroWindow = true;

    std::filesystem::path defaultsFile() const { return config.path / "Orvo" / "Defaults.plist"; }

    // A new process's view of the configuration folder.
    std::shared_ptr<UserDefaults> freshDefaults() const { return std::make_shared<UserDefaults>(defaultsFile()); }

    // Builds the options afresh for each controller. The lambdas capture the fixture, so a
    // controller made from them must not outlive the test.
    OrvoAppController::Options options(std::shared_ptr<UserDefaults> defaults,
                                       const char* settings = kPlaceholderSettings) {
        OrvoAppController::Options o;
        o.defaults = std::move(defaults);
        o.settings = ProductSettings::fromJSON(settings);
        o.makeUpdateCheckController = [this](const ProductSettings& s) {
            UpdateCheckController::Options u;
            u.feedBase = UpdateCheckController::feedBaseURL(s);
            u.currentVersion = "1.0";
            u.presenter = std::make_shared<SilentPresenter>();
            // A store of its own, so whatever the update controller saves stays out of the
            // defaults that a test inspects.
            u.defaults = UserDefaults::inMemory();
            u.clock = clock;
            return UpdateCheckController::make(u);
        };
        // When this is skipped the factory stays empty, which is the case of a program without a
        // welcome window.
        if (withIntroWindow)
            o.makeIntroWindowController = [this] { return std::make_unique<FakeIntroWindow>(intro, &current); };
        // A fixed name makes the feedback mail the same on every machine; the help test looks for
        // it in percent-encoded form.
        o.systemVersion = [] { return std::string("Debian GNU/Linux 12"); };
        return o;
    }

    std::unique_ptr<OrvoAppController> makeController(std::shared_ptr<UserDefaults> defaults,
                                                      const char* settings = kPlaceholderSettings) {
        auto controller = std::make_unique<OrvoAppController>(options(std::move(defaults), settings), buildMainMenu());
        // Set once the constructor has returned, and therefore ahead of the launch calls that the
        // tests make themselves.
        current = controller.get();
        return controller;
    }
};

// Each pass stands for one launch: a new defaults object reads the same file, so only what the
// previous pass wrote to disk carries over.
TEST_F(StartupTest, LaunchCountAndRegisteredDefaultsInAFreshConfigurationFolder) {
    ASSERT_FALSE(std::filesystem::exists(defaultsFile()));
    struct Expected {
        std::int64_t runCount;
        bool automaticChecksOffRegistered;
    };
    // The automatic checks key is registered, as off, for launches 1 to 3. On the fourth the count
    // is 4 and the key is absent altogether, neither registered nor stored.
    for (const Expected& launch : {Expected{1, true}, Expected{2, true}, Expected{3, true}, Expected{4, false}}) {
        SCOPED_TRACE(launch.runCount);
        auto defaults = freshDefaults();
        // Constructing the controller is enough to raise the count and register the defaults; no
        // launch method is called in this test.
        auto controller = makeController(defaults);
        EXPECT_EQ(defaults->integerForKey(kRunCountKey), launch.runCount);
        // Read through a second object while the first is still alive, so the number must already
        // be in the file and not wait for the first one to be destroyed.
        EXPECT_EQ(freshDefaults()->integerForKey(kRunCountKey), launch.runCount) << "the count is written at once";
        EXPECT_TRUE(defaults->boolForKey(kShowIntroWindowKey));
        // A registered value belongs to the object it was registered on, so a new object on the
        // same file does not have the key.
        EXPECT_FALSE(freshDefaults()->has(kShowIntroWindowKey)) << "registered, never stored";
        EXPECT_EQ(defaults->has(kUpdateAutomaticChecksKey), launch.automaticChecksOffRegistered);
        if (launch.automaticChecksOffRegistered) EXPECT_FALSE(defaults->boolForKey(kUpdateAutomaticChecksKey));
        EXPECT_EQ(defaults->stringForKey(kUpdateFeedURLKey).value_or(""),
                  "https://updates.orvo.invalid/products/Orvo/appcast-3.0.xml");
        EXPECT_FALSE(defaults->has(kShowDebugMenuKey)) << "the Debug menu's switch is never registered";
    }
}

// A stored -7 is not counted up to -6: a negative count is taken as no count, and this launch
// becomes number 1, with the defaults registered as on a first launch.
TEST_F(StartupTest, ACorruptRunCountStartsCountingAgain) {
    auto defaults = freshDefaults();
    defaults->setInteger(-7, kRunCountKey);
    makeController(defaults);
    EXPECT_EQ(defaults->integerForKey(kRunCountKey), 1);
    EXPECT_TRUE(defaults->has(kUpdateAutomaticChecksKey));
}

TEST_F(StartupTest, DebugMenuIsRemovedBeforeLaunchUnlessAskedFor) {
    struct Case {
        // An absent value is a case of its own, separate from a stored false; both lead to
        // removal.
        std::optional<bool> showDebugMenu;
        bool kept;
    };
    for (const Case& c : {Case{std::nullopt, false}, Case{false, false}, Case{true, true}}) {
        auto defaults = UserDefaults::inMemory();
        if (c.showDebugMenu) defaults->setBool(*c.showDebugMenu, kShowDebugMenuKey);
        auto controller = makeController(defaults);
        const auto& menu = controller->menu();
        // The item is still in the menu after construction. Without this check, a menu built
        // without the item would pass the removal cases below.
        ASSERT_NE(menu.mainMenu->indexOfItem(menu.debugMenuItem.get()), -1);
        controller->applicationWillFinishLaunching();
        EXPECT_EQ(menu.mainMenu->indexOfItem(menu.debugMenuItem.get()) != -1, c.kept);
        EXPECT_TRUE(menu.mainMenu->itemWithTitle("Help")) << "other menus stay";
    }
}

TEST_F(StartupTest, LaunchSequenceRunsInOrderAndShowsTheWelcomeWindowLast) {
    auto controller = makeController(UserDefaults::inMemory());
    EXPECT_FALSE(controller->hasFinishedLaunching());
    // Counts constructions, not showings, so it also catches a window that is made early and kept
    // hidden.
    EXPECT_EQ(intro.made, 0) << "the welcome window is made lazily";
    controller->applicationWillFinishLaunching();
    controller->applicationDidFinishLaunching();

    EXPECT_TRUE(controller->hasFinishedLaunching());
    EXPECT_TRUE(controller->crashReportingClient().isStarted());
    EXPECT_FALSE(controller->crashReportingClient().usageMetricsEnabled());
    ASSERT_TRUE(controller->updateCheckController());
    EXPECT_TRUE(controller->updateCheckController()->hasNewsSchedule());
    EXPECT_TRUE(controller->updateCheckController()->hasUpdateSchedule());
    EXPECT_EQ(controller->menu().checkForUpdatesMenuItem->target(), controller.get());
    EXPECT_EQ(controller->menu().checkForUpdatesMenuItem->action(), "checkForUpdates:");
    EXPECT_TRUE(controller->respondsToAction("checkForUpdates:"));

    EXPECT_EQ(intro.shown, 1);
    // These were noted inside the fake's showWindow, so they give the state at that moment;
    // checking the controller here instead could not tell the order.
    EXPECT_TRUE(intro.launchedWhenShown && intro.crashClientWhenShown && intro.updatesWhenShown)
        << "the welcome window comes after the rest of the launch";
    // The launch has already made the window, so a later request for an untitled file is answered
    // with false and the shown count stays at 1.
    EXPECT_FALSE(controller->applicationOpenUntitledFile()) << "shown at most once per launch";
    EXPECT_EQ(intro.shown, 1);

    // Terminating releases the welcome window's controller while the application controller itself
    // lives on.
    controller->applicationWillTerminate();
    EXPECT_FALSE(controller->hasIntroWindowController());
}

TEST_F(StartupTest, UntitledRequestShowsTheWelcomeWindowOnlyWhenAllowedAndNotYetMade) {
    struct Case {
        bool showIntro;
        bool factory;
        bool controllerExists;
        bool answer;
    };
    // The answer is true only for the first case: the window is allowed, a factory exists and no
    // window has been made. Each other case breaks exactly one of these conditions.
    for (const Case& c : {Case{true, true, false, true}, Case{true, true, true, false}, Case{false, true, false, false},
                          Case{true, false, false, false}}) {
        SCOPED_TRACE(testing::Message() << c.showIntro << c.factory << c.controllerExists);
        // The record adds up across controllers, so it is cleared for each case; otherwise the
        // first case's showing would still be counted in the next.
        intro = {};
        withIntroWindow = c.factory;
        auto defaults = UserDefaults::inMemory();
        defaults->setBool(c.showIntro, kShowIntroWindowKey);
        auto controller = makeController(defaults);
        // Asking for the window's controller makes it without showing it, which is why the shown
        // count is expected to stay 0 in this case.
        if (c.controllerExists) controller->introWindowController();
        EXPECT_EQ(controller->applicationOpenUntitledFile(), c.answer);
        EXPECT_EQ(intro.shown, c.answer ? 1 : 0);
    }
    // With the welcome window turned off, launching shows nothing either.
    intro = {};
    withIntroWindow = true;
    auto defaults = UserDefaults::inMemory();
    defaults->setBool(false, kShowIntroWindowKey);
    auto controller = makeController(defaults);
    controller->applicationDidFinishLaunching();
    // Not even made, which is stricter than not shown.
    EXPECT_EQ(intro.made, 0);
}

TEST(StartupFileTypes, ExtensionsAreComparedLowerCasedAndExactly) {
    struct Case {
        const char* path;
        bool canOpen, isDocument;
    };
    // Only the part after the last dot counts, so song.mp3.txt is refused as txt. A name that
    // merely starts with a dot, such as .mp3, has no extension, and one that ends in a dot has an
    // empty one.
    for (const Case& c : {Case{"/music/Song.MP3", true, false}, Case{"/music/song.ORVOBUNDLE", true, true},
                          Case{"/music/song.orvo", true, true}, Case{"/music/x.wave", true, false},
                          Case{"/music/x.m4r", true, false}, Case{"/music/song.flac", false, false},
                          Case{"/music/noextension", false, false}, Case{"/music/song.mp3.txt", false, false},
                          Case{"/music/.mp3", false, false}, Case{"/music/song.", false, false}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(OrvoAppController::canOpenFile(c.path), c.canOpen);
        EXPECT_EQ(OrvoAppController::isOrvoDocument(c.path), c.isDocument);
    }
}

TEST_F(StartupTest, ControlMenuItemsTakeLearnedKeysOthersShowTheirDefaults) {
    auto controller = makeController(UserDefaults::inMemory());
    auto control = controller->menu().controlMenu;
    auto play = control->itemWithTitle("Play");
    auto stop = control->itemWithTitle("Stop");
    ASSERT_TRUE(play && stop);
    stop->setKeyEquivalent("x"); // a stale key goes back to the table's Ctrl+.
    // The callback is asked by action. A returned key replaces the item's own; nullopt sends the
    // item back to its default, so Play becomes p with two modifiers and Stop returns to the full
    // stop.
    controller->hookPlaybackCommandMenuItems([](const ui::Action& action) -> std::optional<LearnedKeyEquivalent> {
        if (action == "playPause:") return LearnedKeyEquivalent{"p", ui::kAlternateKeyMask | ui::kShiftKeyMask};
        return std::nullopt;
    });
    EXPECT_EQ(play->keyEquivalent(), "p");
    EXPECT_EQ(play->keyEquivalentModifierMask(), ui::kAlternateKeyMask | ui::kShiftKeyMask);
    EXPECT_EQ(stop->keyEquivalent(), ".");
    EXPECT_EQ(stop->keyEquivalentModifierMask(), unsigned(ui::kCommandKeyMask));
}

TEST_F(StartupTest, HelpPagesOpenThroughTheURLOpenerAndPlaceholdersOpenNothing) {
    // Records addresses in place of opening them. It is a local installed as the shared opener, so
    // it must be uninstalled before the test returns.
    ui::RecordingUrlOpener opener;
    ui::UrlOpener::setShared(&opener);
    {
        auto placeholders = makeController(UserDefaults::inMemory());
        placeholders->openKnowledgeBase();
        placeholders->openNewsletter();
        placeholders->sendFeedback();
        EXPECT_TRUE(opener.opened.empty());
        ui::MenuItem help("Orvo Help", "openKnowledgeBase:");
        EXPECT_FALSE(placeholders->validateMenuItem(help)) << "an item that would open nothing is disabled";

        // Captures from here on, so the error it finds below comes from the two calls that follow.
        LogCapture log;
        // Malformed on two counts: a raw space in the host, and %zz, which is not a percent escape
        // because z is no hexadecimal digit.
        EXPECT_FALSE(placeholders->openURLString("http://exa mple.org/%zz"));
        EXPECT_FALSE(placeholders->openURLString(""));
        EXPECT_TRUE(log.contains("(ERROR) OrvoAppController : URL from string 'http://exa mple.org/%zz' failed to convert"));
        EXPECT_TRUE(opener.opened.empty());
    }
    // The placeholder controller went out of scope with the block above, so only one controller
    // exists at a time.
    auto real = makeController(UserDefaults::inMemory(), R"({"helpPageURL": "https://help.example.org/orvo",
        "newsletterPageURL": "https://www.example.org/news", "supportMailbox": "support@example.org"})");
    real->openKnowledgeBase();
    real->openNewsletter();
    real->sendFeedback();
    // Taken out before the size check: a failing ASSERT returns at once and would leave the shared
    // pointer aimed at a destroyed local.
    ui::UrlOpener::setShared(nullptr);
    ASSERT_EQ(opener.opened.size(), 3u);
    EXPECT_EQ(opener.opened[0], "https://help.example.org/orvo");
    EXPECT_EQ(opener.opened[1], "https://www.example.org/news");
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test; the body that follows depends on the version.
    EXPECT_EQ(opener.opened[2].rfind("mailto:support%40example.org?SUBJECT=Orvo%20Feedback", 0), 0u) << opener.opened[2];
    EXPECT_NE(opener.opened[2].find("Debian%20GNU%2FLinux%2012"), std::string::npos);
}

TEST(StartupFeedback, MailAddressIsPercentEncodedPartByPart) {
    // Only the marks that build the address stay bare: the colon after mailto, the question mark,
    // the ampersand and the equals signs. Within the parts even brackets and line breaks are
    // encoded, so "1.2 (345)" becomes 1.2%20%28345%29.
    EXPECT_EQ(OrvoAppController::feedbackMailURL("support@example.org", "1.2 (345)", "Debian GNU/Linux 12"),
              "mailto:support%40example.org?SUBJECT=Orvo%20Feedback%3A%20%28Enter%20title%20here%29"
              "&BODY=Here%27s%20how%20I%20feel%20about%20Orvo%3A%0A%0A%0A--%0A%28I%27m%20using%20Orvo%20version%20"
              "1.2%20%28345%29%20with%20Debian%20GNU%2FLinux%2012.%29%0A");
    // A system name with "&" or "=" cannot end the body early or add a field.
    const auto url = OrvoAppController::feedbackMailURL("a@b.org", "1", "X&CC=evil@example.org");
    EXPECT_EQ(url.find("&CC="), std::string::npos);
    EXPECT_NE(url.find("X%26CC%3Devil%40example.org"), std::string::npos);
}

TEST(StartupFeedback, SystemNameAndVersionFromOSRelease) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // The result is NAME and VERSION_ID joined by a space, so the first case gives 12 without the
    // "bookworm" of PRETTY_NAME. Without a version the name stands alone, quotes around a value
    // are dropped and escaped ones restored, and text with no NAME falls back to "Linux".
    for (const Case& c : {
             Case{"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n",
                  "Debian GNU/Linux 12"},
             Case{"# comment\nNAME=Fedora\nVERSION_ID=40\n", "Fedora 40"},
             Case{"PRETTY_NAME='Arch Linux'\nNAME=\"Arch Linux\"\n", "Arch Linux"},
             Case{"NAME=\"Quoted \\\"Name\\\"\"\n", "Quoted \"Name\""},
             Case{"", "Linux"},
             Case{"garbage without equals\n\x01\x02", "Linux"},
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(OrvoAppController::systemVersionFromOSRelease(c.text), c.expected);
    }
}

// ---- the application object ----------------------------------------------------

class ApplicationTest : public StartupTest {
protected:
    test::TempDir songs{"orvo-startup-songs"};

    // Reuses the fixture's options, so the fake welcome window and the virtual clock serve here
    // too.
    std::unique_ptr<OrvoApplication> makeApplication() {
        OrvoApplication::Options o;
        o.controller = options(UserDefaults::inMemory());
        o.loadProductSettings = false;
        o.listenForScripts = false;
        o.documentServices.clock = clock;
        auto application = std::make_unique<OrvoApplication>(o);
        // The application makes and owns its controller, so its address is taken here; this must
        // come before finishLaunching, which shows the window that reads it.
        current = &application->appController();
        return application;
    }

    // Writes half a second of sound, 22050 samples at 44100 per second: a 330 Hz sine at a fifth
    // of full scale, the same in both channels.
    std::filesystem::path writeSong() {
        std::vector<float> x(22050);
        for (size_t i = 0; i < x.size(); ++i) x[i] = 0.2f * float(std::sin(2 * M_PI * 330.0 * double(i) / 44100.0));
        const auto path = songs.path / "song.wav";
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns a path.
        EXPECT_TRUE(test::WriteWav(path.string(), {x, x}, 44100, test::WavFormat::kFloat32));
        return path;
    }
};

TEST_F(ApplicationTest, TheDelegateClosesTheResponderChainAndOpeningASongClosesTheWelcomeWindow) {
    auto application = makeApplication();
    EXPECT_EQ(OrvoAppController::shared(), &application->appController());
    EXPECT_EQ(OrvoApplication::shared(), application.get());
    EXPECT_EQ(ui::MainMenu::get(), application->appController().menu().mainMenu);
    EXPECT_TRUE(ui::MainMenu::submenuWithTitle("View")->itemWithTitle("Customize Strip…"));

    application->finishLaunching({});
    EXPECT_TRUE(intro.visible);
    Error error;
    auto document = application->openFile(writeSong(), &error);
    ASSERT_TRUE(document) << error.description();
    EXPECT_EQ(intro.closed, 1);
    EXPECT_FALSE(intro.visible);
    EXPECT_EQ(application->documentController().recentDocumentURLs().front(), songs.path / "song.wav");

    // Open Recent lists it when shown; choosing it opens that song.
    auto recent = application->appController().menu().openRecentMenu;
    // The menu is filled when it is about to show. Nothing pops it up here, so the signal is sent
    // by hand, and again after clearing.
    Q_EMIT recent->qMenu()->aboutToShow();
    ASSERT_EQ(recent->items().size(), 3u);
    EXPECT_EQ(recent->items()[0]->title(), "song.wav");
    EXPECT_EQ(recent->items()[2]->action(), "clearRecentDocuments:");
    // Everything is closed first, so the single document found afterwards must be the one the menu
    // item opened.
    application->documentController().closeAllDocuments();
    EXPECT_TRUE(recent->items()[0]->trigger());
    ASSERT_EQ(application->documentController().documents().size(), 1u);
    auto reopened = std::dynamic_pointer_cast<OrvoDocument>(application->documentController().documents().front());
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->audioFileURL(), songs.path / "song.wav");
    // The last item clears the list, but the menu changes only at its next showing; then the
    // clearing item alone is left.
    EXPECT_TRUE(recent->items()[2]->trigger());
    Q_EMIT recent->qMenu()->aboutToShow();
    ASSERT_EQ(recent->items().size(), 1u);
    EXPECT_EQ(recent->items()[0]->title(), "Clear Menu");

    // Destroying the application must also clear both shared pointers, or later tests would find a
    // dead object through them.
    application.reset();
    EXPECT_EQ(OrvoAppController::shared(), nullptr);
    EXPECT_EQ(OrvoApplication::shared(), nullptr);
}

TEST_F(ApplicationTest, AFileItCannotOpenIsReportedInPlainWordsAndOpensNothing) {
    ui::RecordingErrorPresenter presenter;
    ui::ErrorPresenter::setShared(&presenter);
    auto application = makeApplication();
    std::ofstream(songs.path / "notes.txt") << "not a song";
    LogCapture log;
    Error error;
    // Two different failures: a file that exists but is of an unsupported type, and a supported
    // type whose file is missing. Each must return nothing and present exactly one error.
    EXPECT_FALSE(application->openFile(songs.path / "notes.txt", &error));
    EXPECT_FALSE(application->openFile(songs.path / "missing.mp3", &error));
    // Removed before the ASSERT below, which may return early while the presenter is still a local
    // of this test.
    ui::ErrorPresenter::setShared(nullptr);
    ASSERT_EQ(presenter.presented.size(), 2u);
    for (const auto& shown : presenter.presented) {
        EXPECT_FALSE(shown.error.localizedDescription.empty());
        EXPECT_EQ(shown.error.localizedDescription.find(songs.path.string()), std::string::npos)
            << "no path in what the user reads";
    }
    EXPECT_TRUE(application->documentController().documents().empty());
}

TEST_F(ApplicationTest, AScriptOpensASongOnlyThroughTheFacade) {
    auto application = makeApplication();
    application->finishLaunching({});
    const auto song = writeSong();
    LogCapture log;
    // The path goes into a single-quoted script string as it is, so this relies on the temporary
    // path holding no quote or backslash.
    application->doJavaScript(QString::fromStdString("Orvo.openFile('" + song.string() + "');"));
    ASSERT_EQ(application->documentController().documents().size(), 1u);
    // The facade is all a script sees: no application object, no Qt.
    application->doJavaScript(QStringLiteral("Orvo.appController.terminate();"));
    // The facade has no appController, so reading terminate from it raises a script error, which
    // is logged with its line; the count below shows that the open song was left alone.
    EXPECT_TRUE(log.contains("Error on line 1"));
    EXPECT_EQ(application->documentController().documents().size(), 1u);
}

} // namespace
} // namespace orvo
