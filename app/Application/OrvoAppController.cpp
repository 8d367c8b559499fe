/*
 * Runs the application-level side of the program: launch steps, the intro window, quitting,
 * questions about documents, help pages and feedback mail. The constructor registers the defaults
 * and the menu actions; the application's delegate calls then drive the rest, and the update
 * controller exists only from applicationDidFinishLaunching on, so handlers test for it each time.
 * Menu actions and their validators read the same settings, so an item is enabled exactly when its
 * page or mailbox is known. Most outside work goes through hooks in options_, with a built-in
 * fallback for some of them. Quitting is guarded by terminating_, which lets one review of unsaved
 * documents run at a time.
 */
#include "app/Application/OrvoAppController.h"
#include "commands/CommandTable.h"

#include "app/Document/OrvoFileTypes.h"
#include "app/ProgramVersion.h"
#include "commands/CommandMenuKeys.h"
#include "app/UpdateChecker.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDirectories.h"
#include "platform/ui/controllers/Sheets.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QEventLoop>
#include <QUrl>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>

namespace orvo {

namespace {

// Works byte by byte. The lambda takes unsigned char because std::tolower is undefined for
// negative values, which bytes above 0x7F are where char is signed.
std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// Encodes one part of an address, never a whole one: "a&b" becomes "a%26b", and a separator passed
// in would be encoded as well.
std::string percentEncoded(const std::string& text) {
    // Only unreserved characters stay as they are: a "&", "=" or "#" in a part
    // must not end that part of the mail address.
    return QUrl::toPercentEncoding(QString::fromStdString(text)).toStdString();
}

// The function-local static is filled on the first call and kept until the program ends. A file
// that cannot be opened leaves the text empty, for which the parser answers "Linux".
std::string readSystemVersionOnce() {
    static const std::string version = [] {
        std::ifstream file("/etc/os-release");
        std::stringstream text;
        if (file) text << file.rdbuf();
        return OrvoAppController::systemVersionFromOSRelease(text.str());
    }();
    return version;
}

} // namespace

// ---- defaults ---------------------------------------------------------------

std::int64_t OrvoAppController::registerLaunchDefaults(UserDefaults& defaults, const ProductSettings& settings) {
    // A negative stored count is treated as 0 before the increment: -3 gives 1, 4 gives 5. The
    // result is thus at least 1.
    const std::int64_t runCount = std::max<std::int64_t>(defaults.integerForKey(kRunCountKey), 0) + 1;
    defaults.setInteger(runCount, kRunCountKey);
    // Takes the count that already includes this launch. The intro window key joins the same
    // dictionary, so one registration covers both.
    PlistValue::Dictionary registration = updateDefaultsToRegister(runCount, settings);
    registration[kShowIntroWindowKey] = PlistValue(true);
    defaults.registerDefaults(registration);
    return runCount;
}

// The defaults are picked from options_, not from the parameter, which has been moved from by
// then. This relies on options_ being declared before defaults_ in the class, since members are
// initialised in declaration order.
OrvoAppController::OrvoAppController(Options options, OrvoMainMenu menu)
    : options_(std::move(options)),
      defaults_(options_.defaults ? options_.defaults : UserDefaults::standardUserDefaults()),
      menu_(std::move(menu)) {
    // Each constructed controller counts as one launch. The defaults are registered here, before
    // the launch methods below read them.
    registerLaunchDefaults(*defaults_, options_.settings);
    addActions();
}

OrvoAppController::~OrvoAppController() {
    // Clears the delegate only while it is still this object, so a delegate set later by someone
    // else stays in place.
    if (ui::Application::delegate() == this) ui::Application::setDelegate(nullptr);
}

// Null when there is no delegate or when it is of another type, so callers have to test the
// result.
OrvoAppController* OrvoAppController::shared() {
    return dynamic_cast<OrvoAppController*>(ui::Application::delegate());
}

void OrvoAppController::addActions() {
    // Builds a validator from a pointer to a settings getter. The getter runs at each validation,
    // not once here. The validator keeps the raw settings pointer, so the settings must live as
    // long as the handler; options_.settings does while this controller exists.
    const auto pageValidator = [](std::optional<std::string> (ProductSettings::*page)() const,
                                  const ProductSettings* settings) {
        return [page, settings](ui::MenuItem&) { return (settings->*page)().has_value(); };
    };
    // Registered before the update controller is made. The item therefore stays disabled until
    // launch has finished, and the action tests the pointer again when it runs.
    addActionHandler(actionOf(Command::checkForUpdates), [this](ui::ActionSender*) {
        if (updateCheckController_) updateCheckController_->checkForUpdates();
    }, [this](ui::MenuItem&) { return updateCheckController_ != nullptr; });
    addActionHandler(actionOf(Command::openKnowledgeBase), [this](ui::ActionSender*) { openKnowledgeBase(); },
                     pageValidator(&ProductSettings::helpPageURL, &options_.settings));
    addActionHandler(actionOf(Command::openNewsletter), [this](ui::ActionSender*) { openNewsletter(); },
                     pageValidator(&ProductSettings::newsletterPageURL, &options_.settings));
    addActionHandler(actionOf(Command::sendFeedback), [this](ui::ActionSender*) { sendFeedback(); },
                     [this](ui::MenuItem&) { return options_.settings.supportMailbox().has_value(); });
    // Enabled when the window already exists or a factory could make it; the factory itself is not
    // run just to validate the menu.
    addActionHandler(actionOf(Command::showIntroWindow), [this](ui::ActionSender*) { showIntroWindow(); },
                     [this](ui::MenuItem&) { return introWindowController_ || options_.makeIntroWindowController; });
    addActionHandler(actionOf(Command::showPlaybackCommandEditorWindow), [this](ui::ActionSender*) {
        if (options_.showPlaybackCommandEditor) options_.showPlaybackCommandEditor();
    }, [this](ui::MenuItem&) { return bool(options_.showPlaybackCommandEditor); });
}

// ---- launch -------------------------------------------------------------------

void OrvoAppController::applicationWillFinishLaunching() {
    // The debug item stays only when the default asks for it. Otherwise it is taken out of its
    // menu, if it is in one.
    if (defaults_->boolForKey(kShowDebugMenuKey) || !menu_.debugMenuItem) return;
    if (ui::Menu* parent = menu_.debugMenuItem->menu()) parent->removeItem(menu_.debugMenuItem);
}

void OrvoAppController::applicationDidFinishLaunching() {
    finishedLaunching_ = true;

    crashReporter_.configure(kCrashReportingIdentifier);
    crashReporter_.start();
    crashReporter_.setUsageMetricsEnabled(false);

    // A factory given in the options wins over the program's own. Either may yield null; the
    // scheduled checks are then skipped and the menu item stays disabled.
    updateCheckController_ = options_.makeUpdateCheckController
                                 ? options_.makeUpdateCheckController(options_.settings)
                                 : UpdateCheckController::makeForProgram(options_.settings);
    if (updateCheckController_) {
        updateCheckController_->performScheduledNewsChecks();
        updateCheckController_->performScheduledUpdateChecks();
    }

    if (menu_.checkForUpdatesMenuItem) {
        menu_.checkForUpdatesMenuItem->setTarget(this);
        menu_.checkForUpdatesMenuItem->setAction(actionOf(Command::checkForUpdates));
    }

    // Learned keyboard and MIDI commands: the controller with its MIDI
    // listener and the application-wide key filter, then the Control menu
    // shows the learned keys.
    if (options_.installLearnedCommands) hookPlaybackCommandMenuItems(options_.installLearnedCommands());

    // No services provider on this system. The Touch Bar customisation item
    // is always in the View menu; it is enabled while a window answers it.

    if (defaults_->boolForKey(kShowIntroWindowKey) && !introWindowController_) showIntroWindow();
}

// True only when this call has shown the intro window. It shares the introWindowController_ test
// with applicationDidFinishLaunching, so whichever of the two runs first shows the window and the
// other leaves it alone.
bool OrvoAppController::applicationOpenUntitledFile() {
    if (!defaults_->boolForKey(kShowIntroWindowKey) || introWindowController_) return false;
    if (!introWindowController()) return false;
    introWindowController_->showWindow();
    return true;
}

void OrvoAppController::applicationWillTerminate() { introWindowController_.reset(); }

// Makes the window on first use and keeps it. If the factory is absent or returns null the answer
// is null, and the next call tries again.
IntroWindowController* OrvoAppController::introWindowController() {
    if (!introWindowController_ && options_.makeIntroWindowController)
        introWindowController_ = options_.makeIntroWindowController();
    return introWindowController_.get();
}

void OrvoAppController::showIntroWindow() {
    if (auto* intro = introWindowController()) intro->showWindow();
}

void OrvoAppController::hookPlaybackCommandMenuItems(const LearnedKeyLookup& lookup) {
    if (!lookup || !menu_.controlMenu) return;
    for (const auto& item : menu_.controlMenu->items()) {
        if (item->isSeparatorItem() || item->action().empty()) continue;
        // Stays empty for a command without a learned key. The item is passed on even then, so
        // every item with an action gets its key display set.
        std::optional<TaughtKey> taught;
        if (auto learned = lookup(item->action())) taught = TaughtKey{learned->unmodifiedDescription, learned->modifierFlags};
        showCommandKeyOnItem(*item, taught);
    }
}

// ---- documents and quitting ---------------------------------------------------------

void OrvoAppController::requestTermination(std::function<void(bool)> reply) {
    // A second request during a review is answered false at once and does not disturb the first,
    // whose own reply still comes when the review ends.
    if (terminating_) { // a review is already under way
        if (reply) reply(false);
        return;
    }
    // Clears the flag first, so a quit the user cancelled can be requested again. It holds a plain
    // this pointer, so the controller must outlive the review. When agreed, quit is called before
    // the reply.
    auto finish = [this, reply](bool agreed) {
        terminating_ = false;
        if (agreed) {
            if (options_.quit) options_.quit();
            else QCoreApplication::quit();
        }
        if (reply) reply(agreed);
    };
    if (!documentController_) return finish(true);
    // Set before the review starts because the review may call finish straight away; set
    // afterwards, the flag would stay true and block every later quit.
    terminating_ = true;
    documentController_->reviewUnsavedDocumentsAndCloseAll(finish);
}

// The presenters capture nothing of this controller, so they stay usable without it. The document
// is read only while a sheet is being prepared; the sheet callbacks hold just the answer function.
DocumentPresenters OrvoAppController::documentPresenters() {
    DocumentPresenters presenters;
    presenters.askToSaveChanges = [](Document& document, std::function<void(SaveChangesAnswer)> answer) {
        ui::Alert alert;
        alert.style = ui::Alert::Style::Warning;
        const std::string name = document.displayName().empty() ? "Untitled" : document.displayName();
        alert.messageText = "Do you want to save the changes made to the document “" + name + "”?";
        alert.informativeText = "Your changes will be lost if you don't save them.";
        alert.buttons = {"Save…", "Don't Save", "Cancel"};
        // Any response other than the first two buttons counts as Cancel, so an unexpected way of
        // ending the sheet neither saves nor discards.
        ui::AlertPresenter::shared().beginSheet(nullptr, alert, [answer](long response, bool) {
            if (response == ui::kAlertFirstButtonReturn) answer(SaveChangesAnswer::Save);
            else if (response == ui::kAlertSecondButtonReturn) answer(SaveChangesAnswer::DontSave);
            else answer(SaveChangesAnswer::Cancel);
        });
    };
    presenters.chooseSaveLocation = [](Document& document,
                                       std::function<void(std::optional<std::filesystem::path>)> chosen) {
        ui::SavePanel panel;
        panel.title = "Save";
        panel.nameFieldStringValue = document.displayName().empty() ? "Untitled" : document.displayName();
        panel.allowedFileTypes = {"orvo"};
        // A cancelled panel and an empty path both give nullopt, so the caller has one case to
        // handle for "no location".
        ui::SavePanelPresenter::shared().beginSheet(nullptr, panel, [chosen](long response, const std::string& path) {
            if (response != ui::kModalResponseOK || path.empty()) return chosen(std::nullopt);
            chosen(std::filesystem::path(ui::pathWithAllowedSuffix(path, {"orvo"})));
        });
    };
    presenters.presentError = [](Document&, const Error& error, std::function<void()> done) {
        ui::ErrorPresenter::shared().presentError(error, nullptr, std::move(done));
    };
    presenters.presentNotice = [](Document&, const Error& notice) {
        ui::Alert alert;
        alert.style = ui::Alert::Style::Informational;
        alert.messageText = notice.localizedDescription;
        alert.informativeText = notice.recoverySuggestion;
        ui::AlertPresenter::shared().beginSheet(nullptr, alert, [](long, bool) {});
    };
    return presenters;
}

// Asks in two steps, alert then open panel, and returns only once both are answered or given up.
// Nullopt means the user declined or the wait ended early. The chosen path is returned without
// being opened or checked here.
std::optional<std::filesystem::path> OrvoAppController::locateAudioFile(
    const std::optional<std::filesystem::path>& storedPath, bool missing, bool forced) {
    // The document reads while it opens: wait here, with events running,
    // for the (window-modal) alert and panel to answer. The answers are kept
    // in shared state, so a late answer (after a quit ended the wait) is harmless.
    struct Answer {
        bool answered = false;
        long response = ui::kModalResponseCancel;
        std::string path;
        // Set only while the wait's event loop is running; null tells a callback that there is no
        // loop to quit.
        QEventLoop* loop = nullptr;
    };
    auto wait = [](const std::function<void(std::function<void(long, std::string)>)>& begin) {
        auto answer = std::make_shared<Answer>();
        QEventLoop loop;
        begin([answer](long response, std::string path) {
            answer->answered = true;
            answer->response = response;
            answer->path = std::move(path);
            if (answer->loop) answer->loop->quit();
        });
        // The sheet may answer before begin returns. Starting the loop then would hang, since
        // nothing would be left to quit it.
        if (!answer->answered) {
            answer->loop = &loop;
            loop.exec();
            // The loop is a local of this call, so a late answer must not find its address. The
            // shared Answer itself stays alive through the callback's copy.
            answer->loop = nullptr;
        }
        return answer;
    };
    ui::Alert alert;
    alert.style = ui::Alert::Style::Warning;
    if (missing) {
        alert.messageText = "Could not locate song file";
        alert.informativeText = "Orvo could not find the audio file that this document originally referenced. If "
                                "the file has moved, please locate it to continue.";
    } else if (!forced) {
        alert.messageText = "Could not load song file";
        alert.informativeText = "Orvo does not have your permission to load the audio file that this document "
                                "originally referenced. Please re-select the file that the document refers to.";
    }
    alert.buttons = {"Locate…", "Cancel"};
    // Capturing the alert by reference works because wait calls this function before it returns,
    // while the alert is still in scope. An alert has no path, so an empty one is passed.
    auto located = wait([&alert](std::function<void(long, std::string)> done) {
        ui::AlertPresenter::shared().beginSheet(nullptr, alert, [done](long r, bool) { done(r, {}); });
    });
    // A wait that ended without an answer is treated like Cancel, and the open panel is not shown.
    if (!located->answered || located->response != ui::kAlertFirstButtonReturn) return std::nullopt;
    ui::OpenPanel panel;
    panel.title = "Locate audio file";
    // Starts in the stored file's folder: "/music/a.wav" gives "/music".
    if (storedPath) panel.directory = storedPath->parent_path().string();
    panel.allowedFileTypes = orvoSongFileExtensions();
    auto chosen = wait([&panel](std::function<void(long, std::string)> done) {
        ui::OpenPanelPresenter::shared().beginSheet(nullptr, panel, [done](long r, const std::string& path) { done(r, path); });
    });
    if (!chosen->answered || chosen->response != ui::kModalResponseOK || chosen->path.empty()) return std::nullopt;
    return std::filesystem::path(chosen->path);
}

// Only composes the path; no folder is created in this method.
std::filesystem::path OrvoAppController::autosaveDirectory() {
    return userDataDirectory() / kOrvoFolderName / "Autosave";
}

// ---- file types -----------------------------------------------------------------

const std::vector<std::string>& OrvoAppController::orvoDocumentFileExtensions() {
    // The orvo:: qualifier is needed: without it the name would find this member function, which
    // would call itself without end.
    return orvo::orvoDocumentFileExtensions();
}

const std::vector<std::string>& OrvoAppController::supportedAudioFileExtensions() {
    return orvoOpenableFileExtensions();
}

// The entries of the list must be lowercase and without a dot, as only the file's own extension is
// converted: "Song.ORVO" has the extension ".ORVO" and is looked up as "orvo".
bool OrvoAppController::isURLInListOfSupportedExtensions(const std::filesystem::path& url,
                                                         const std::vector<std::string>& extensions) {
    const std::string extension = url.extension().string();
    // Rejects a name without an extension and one ending in a dot, whose extension is just ".".
    if (extension.size() < 2) return false;
    const std::string wanted = lowercase(extension.substr(1));
    return std::find(extensions.begin(), extensions.end(), wanted) != extensions.end();
}

bool OrvoAppController::isOrvoDocument(const std::filesystem::path& url) {
    return isURLInListOfSupportedExtensions(url, orvoDocumentFileExtensions());
}

bool OrvoAppController::canOpenFile(const std::filesystem::path& url) {
    return isURLInListOfSupportedExtensions(url, supportedAudioFileExtensions());
}

// ---- Help and feedback ---------------------------------------------------------

void OrvoAppController::openKnowledgeBase() {
    if (auto url = options_.settings.helpPageURL()) openURLString(*url);
    else logInfo("The help page's address is not known yet; nothing was opened.");
}

void OrvoAppController::openNewsletter() {
    if (auto url = options_.settings.newsletterPageURL()) openURLString(*url);
    else logInfo("The newsletter page's address is not known yet; nothing was opened.");
}

bool OrvoAppController::openURLString(const std::string& text) {
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    // The scheme is tested separately because a relative address such as "help.html" is a valid
    // QUrl and would otherwise pass.
    if (text.empty() || !url.isValid() || url.scheme().isEmpty()) {
        logError("OrvoAppController", "URL from string '" + text + "' failed to convert");
        return false;
    }
    return ui::UrlOpener::shared().openURL(url.toString(QUrl::FullyEncoded).toStdString());
}

// Each part is encoded by itself and the separators are added afterwards, so only they keep their
// meaning. In the mailbox "@" becomes "%40"; in the body each line break becomes "%0A" and each
// space "%20".
std::string OrvoAppController::feedbackMailURL(const std::string& mailbox, const std::string& versionText,
                                               const std::string& systemVersion) {
    const std::string subject = "Orvo Feedback: (Enter title here)";
    const std::string body = "Here's how I feel about Orvo:\n\n\n--\n(I'm using Orvo version " + versionText +
                             " with " + systemVersion + ".)\n";
    return "mailto:" + percentEncoded(mailbox) + "?SUBJECT=" + percentEncoded(subject) +
           "&BODY=" + percentEncoded(body);
}

// Reads KEY=value lines and names the system from the best pair found. NAME="Example OS" and
// VERSION_ID="12" give "Example OS 12"; without a version PRETTY_NAME is preferred, then NAME
// alone, then "Linux".
std::string OrvoAppController::systemVersionFromOSRelease(const std::string& osReleaseText) {
    std::map<std::string, std::string> values;
    std::istringstream lines(osReleaseText);
    std::string line;
    while (std::getline(lines, line)) {
        // Splits at the first "=", so a value may contain further ones.
        const auto equals = line.find('=');
        if (line.empty() || line[0] == '#' || equals == std::string::npos) continue;
        std::string value = line.substr(equals + 1);
        // The length test keeps a value that is a single quote character from being taken as both
        // its opening and closing quote.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        std::string plain;
        for (size_t i = 0; i < value.size(); ++i) {
            // Drops the backslash and keeps the character after it, so a\"b becomes a"b. A
            // backslash at the very end has nothing to escape and is kept.
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            // Leaves out control characters. The cast matters: with a signed char, bytes of
            // non-ASCII UTF-8 text would compare as negative and be lost.
            if (static_cast<unsigned char>(value[i]) >= 0x20) plain += value[i];
        }
        // A repeated key keeps its last value. The cut at 200 bytes bounds the result: name, space
        // and version come to 401 bytes at most.
        values[line.substr(0, equals)] = plain.substr(0, 200);
    }
    // operator[] adds an empty string for an absent key, so absent and empty values take the same
    // path.
    if (!values["NAME"].empty() && !values["VERSION_ID"].empty()) return values["NAME"] + " " + values["VERSION_ID"];
    if (!values["PRETTY_NAME"].empty()) return values["PRETTY_NAME"];
    if (!values["NAME"].empty()) return values["NAME"];
    return "Linux";
}

std::string OrvoAppController::systemVersion() const {
    return options_.systemVersion ? options_.systemVersion() : readSystemVersionOnce();
}

void OrvoAppController::sendFeedback() {
    const auto mailbox = options_.settings.supportMailbox();
    if (!mailbox) {
        logInfo("The support mailbox is not known yet; no feedback mail was started.");
        return;
    }
    // Has the form "2.1 (340)": the version, then the build in brackets.
    const std::string versionText = std::string(programVersion()) + " (" + programBuildVersion() + ")";
    ui::UrlOpener::shared().openURL(feedbackMailURL(*mailbox, versionText, systemVersion()));
}

} // namespace orvo
