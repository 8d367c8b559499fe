// OrvoAppController: the application delegate. It counts launches and
// registers the start-up defaults, removes the Debug menu unless asked for,
// runs the launch sequence (crash-reporting client, update and news checks,
// the Check for Updates item, learned key equivalents of the Control menu,
// the welcome window), answers which files the program opens, and carries
// the Help and feedback actions. It closes every responder chain
// (ui::Application::delegate()).
//
// The welcome window is made through a factory the welcome window's layer
// supplies; without one there is no welcome window and an untitled request
// opens nothing. URLs open through ui::UrlOpener (replaceable in tests).
//
// Threads: main thread only. Ownership: one for the process, made by
// OrvoApplication; it borrows the main menu's items and owns the update
// check controller and the welcome window's controller.
#pragma once

#include "app/ProductSettings.h"
#include "platform/document/Document.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/responder/Menu.h"
#include "platform/ui/responder/Responder.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvo {

class UpdateCheckController;

inline constexpr const char* kRunCountKey = "OrvoRunCount";
inline constexpr const char* kShowIntroWindowKey = "OrvoShowIntroWindow";
inline constexpr const char* kShowDebugMenuKey = "OrvoShowDebugMenu";

// The welcome window's controller as start-up sees it.
class IntroWindowController {
public:
    virtual ~IntroWindowController() = default;
    // Makes the welcome window key and brings it to the front.
    virtual void showWindow() = 0;
    virtual bool isWindowVisible() const = 0;
    virtual void closeWindow() = 0;
};

// A key stroke learned for a command: the key's character without
// modifiers and the modifier mask (ui::k…KeyMask).
struct LearnedKeyEquivalent {
    std::string unmodifiedDescription;
    unsigned modifierFlags = 0;
};
// The learned keyboard command for an action, if any.
using LearnedKeyLookup = std::function<std::optional<LearnedKeyEquivalent>(const ui::Action&)>;

// The crash-reporting client. No such service exists for this program: the
// client keeps its settings and sends nothing, ever (the README says so).
class CrashReportingClient {
public:
    void configure(std::string applicationIdentifier) { identifier_ = std::move(applicationIdentifier); }
    void start() { started_ = true; }
    void setUsageMetricsEnabled(bool enabled) { usageMetrics_ = enabled; }
    bool isStarted() const { return started_; }
    bool usageMetricsEnabled() const { return usageMetrics_; }

private:
    std::string identifier_;
    bool started_ = false;
    bool usageMetrics_ = true;
};

// The items of the main menu the delegate works with (made by buildMainMenu).
struct OrvoMainMenu {
    std::shared_ptr<ui::Menu> mainMenu;
    std::shared_ptr<ui::MenuItem> checkForUpdatesMenuItem;
    std::shared_ptr<ui::Menu> controlMenu;
    std::shared_ptr<ui::MenuItem> debugMenuItem;
    std::shared_ptr<ui::MenuItem> notesMenuItem;
    std::shared_ptr<ui::Menu> notesMenu;
    // The Notes menu's string/fret positions of the selected note (filled
    // while the Notes menu opens) and its holder item.
    std::shared_ptr<ui::Menu> stringPositionMenu;
    std::shared_ptr<ui::MenuItem> stringPositionMenuItem;
    std::shared_ptr<ui::MenuItem> shareMenuItem;
    std::shared_ptr<ui::MenuItem> customizeTouchBarMenuItem;
    std::shared_ptr<ui::Menu> openRecentMenu;
};

// The main menu, built from the command table (commands/CommandTable.h):
// the application, File, Edit, View, Control, Notes, Debug and Help menus.
// Items send their actions along the responder chain (documents and windows
// answer theirs; items nobody answers are disabled).
OrvoMainMenu buildMainMenu();
// The titles of the Control menu's Count-In items, by count-in mode.
const std::vector<std::string>& countInModeTitles();

class OrvoAppController final : public ui::Responder {
public:
    static constexpr const char* kCrashReportingIdentifier = "00000000000000000000000000000000";

    struct Options {
        std::shared_ptr<UserDefaults> defaults;  // the standard defaults when null
        ProductSettings settings;
        // Default: UpdateCheckController::makeForProgram.
        std::function<std::shared_ptr<UpdateCheckController>(const ProductSettings&)> makeUpdateCheckController;
        // The welcome window's factory; null: no welcome window yet.
        std::function<std::unique_ptr<IntroWindowController>()> makeIntroWindowController;
        // The system's name and version for the feedback mail; default: from
        // /etc/os-release, read once per process.
        std::function<std::string()> systemVersion;
        // Installs the learned keyboard and MIDI commands (once, at launch)
        // and returns their keyboard lookup; null: none are installed.
        std::function<LearnedKeyLookup()> installLearnedCommands;
        // Shows the learned-commands editor (made on first use and kept);
        // null: the Control menu's item is disabled.
        std::function<void()> showPlaybackCommandEditor;
        // Ends the event loop once quitting was agreed; default: QCoreApplication::quit.
        std::function<void()> quit;
    };

    // Class initialisation: counts the launch ("OrvoRunCount" + 1, written)
    // and registers "OrvoShowIntroWindow" and the update checks' defaults.
    // Returns the new run count.
    static std::int64_t registerLaunchDefaults(UserDefaults& defaults, const ProductSettings& settings);

    // Registers the launch defaults (one launch counted) and keeps the menu.
    OrvoAppController(Options options, OrvoMainMenu menu);
    ~OrvoAppController() override;

    // The application's delegate (null before one is set).
    static OrvoAppController* shared();

    // ---- launch ----
    void applicationWillFinishLaunching();
    // The launch sequence, in order: crash-reporting client, update check
    // controller (news schedule, then update schedule), the Check for
    // Updates item, the learned commands, the welcome window.
    void applicationDidFinishLaunching();
    // Shows the welcome window when "OrvoShowIntroWindow" is on and its
    // controller does not exist yet (true); otherwise opens nothing (false).
    bool applicationOpenUntitledFile();
    void applicationWillTerminate();
    bool hasFinishedLaunching() const { return finishedLaunching_; }

    // ---- documents and quitting ----
    // The document controller whose documents are reviewed before quitting
    // (not owned; null: none).
    void setDocumentController(DocumentController* controller) { documentController_ = controller; }
    // The user's quit (Quit, Ctrl+Q, the last window closed): every open
    // document in turn may close (an edited untitled one asks Save… / Don't
    // Save / Cancel, a saved one autosaves in place) and closes; then the
    // event loop ends. Cancel, or a save that fails, stops the quit with the
    // remaining documents open. reply (may be empty) says whether it quits.
    void requestTermination(std::function<void(bool)> reply = {});
    // The questions documents ask, through the shared alert, save panel and
    // error presenters (tests install recording ones).
    static DocumentPresenters documentPresenters();
    // The relocation presenter of an older document whose song cannot be
    // found (`missing`) or read, or that the user asked to relocate
    // (`forced`: an alert without texts when the song is there): the
    // "Locate…" / "Cancel" alert, then the open panel "Locate audio file"
    // starting at the stored path's folder.
    // Modal: returns the chosen file, or none when either was cancelled.
    static std::optional<std::filesystem::path> locateAudioFile(const std::optional<std::filesystem::path>& storedPath,
                                                                bool missing, bool forced = false);
    // Where untitled documents are autosaved: $XDG_DATA_HOME/Orvo/Autosave
    // (made on the first autosave).
    static std::filesystem::path autosaveDirectory();

    // ---- the welcome window ----
    // Made on first use; null when no factory is installed.
    IntroWindowController* introWindowController();
    bool hasIntroWindowController() const { return introWindowController_ != nullptr; }
    void showIntroWindow();

    // Gives each Control-menu item with a learned keyboard command that key
    // and those modifiers; other items show their command's default key.
    void hookPlaybackCommandMenuItems(const LearnedKeyLookup& lookup);

    // ---- file types (extensions compared lower-cased, exactly) ----
    static const std::vector<std::string>& orvoDocumentFileExtensions();
    static const std::vector<std::string>& supportedAudioFileExtensions();
    static bool isURLInListOfSupportedExtensions(const std::filesystem::path& url,
                                                 const std::vector<std::string>& extensions);
    static bool isOrvoDocument(const std::filesystem::path& url);
    static bool canOpenFile(const std::filesystem::path& url);

    // ---- Help and feedback ----
    void openKnowledgeBase();
    void openNewsletter();
    // Opens the address through ui::UrlOpener; an address that is not a URL
    // logs one error line and opens nothing.
    bool openURLString(const std::string& text);
    void sendFeedback();
    // "mailto:<mailbox>?SUBJECT=…&BODY=…", each part percent-encoded.
    static std::string feedbackMailURL(const std::string& mailbox, const std::string& versionText,
                                       const std::string& systemVersion);
    // "<NAME> <VERSION_ID>" (else PRETTY_NAME, else "Linux") from os-release text.
    static std::string systemVersionFromOSRelease(const std::string& osReleaseText);

    const std::shared_ptr<UpdateCheckController>& updateCheckController() const { return updateCheckController_; }
    const CrashReportingClient& crashReportingClient() const { return crashReporter_; }
    const OrvoMainMenu& menu() const { return menu_; }
    const std::shared_ptr<UserDefaults>& userDefaults() const { return defaults_; }
    const ProductSettings& productSettings() const { return options_.settings; }

private:
    void addActions();
    std::string systemVersion() const;

    Options options_;
    std::shared_ptr<UserDefaults> defaults_;
    OrvoMainMenu menu_;
    bool finishedLaunching_ = false;
    CrashReportingClient crashReporter_;
    std::shared_ptr<UpdateCheckController> updateCheckController_;
    std::unique_ptr<IntroWindowController> introWindowController_;
    DocumentController* documentController_ = nullptr;
    bool terminating_ = false;
};

} // namespace orvo
