#include "app/Application/OrvoAppController.h"
#include "app/commands/CommandTable.h"

#include "app/ProgramVersion.h"
#include "app/commands/CommandMenuKeys.h"
#include "app/UpdateChecker.h"
#include "platform/foundation/Log.h"
#include "platform/ui/controllers/Sheets.h"

#include <QByteArray>
#include <QUrl>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>

namespace orvo {

namespace {

std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

std::string percentEncoded(const std::string& text) {
    // Only unreserved characters stay as they are: a "&", "=" or "#" in a part
    // must not end that part of the mail address.
    return QUrl::toPercentEncoding(QString::fromStdString(text)).toStdString();
}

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
    const std::int64_t runCount = std::max<std::int64_t>(defaults.integerForKey(kRunCountKey), 0) + 1;
    defaults.setInteger(runCount, kRunCountKey);
    PlistValue::Dictionary registration = updateDefaultsToRegister(runCount, settings);
    registration[kShowIntroWindowKey] = PlistValue(true);
    defaults.registerDefaults(registration);
    return runCount;
}

OrvoAppController::OrvoAppController(Options options, OrvoMainMenu menu)
    : options_(std::move(options)),
      defaults_(options_.defaults ? options_.defaults : UserDefaults::standardUserDefaults()),
      menu_(std::move(menu)) {
    registerLaunchDefaults(*defaults_, options_.settings);
    addActions();
}

OrvoAppController::~OrvoAppController() {
    if (ui::Application::delegate() == this) ui::Application::setDelegate(nullptr);
}

OrvoAppController* OrvoAppController::shared() {
    return dynamic_cast<OrvoAppController*>(ui::Application::delegate());
}

void OrvoAppController::addActions() {
    const auto pageValidator = [](std::optional<std::string> (ProductSettings::*page)() const,
                                  const ProductSettings* settings) {
        return [page, settings](ui::MenuItem&) { return (settings->*page)().has_value(); };
    };
    addActionHandler(actionOf(Command::checkForUpdates), [this](ui::ActionSender*) {
        if (updateCheckController_) updateCheckController_->checkForUpdates();
    }, [this](ui::MenuItem&) { return updateCheckController_ != nullptr; });
    addActionHandler(actionOf(Command::openKnowledgeBase), [this](ui::ActionSender*) { openKnowledgeBase(); },
                     pageValidator(&ProductSettings::helpPageURL, &options_.settings));
    addActionHandler(actionOf(Command::openNewsletter), [this](ui::ActionSender*) { openNewsletter(); },
                     pageValidator(&ProductSettings::newsletterPageURL, &options_.settings));
    addActionHandler(actionOf(Command::sendFeedback), [this](ui::ActionSender*) { sendFeedback(); },
                     [this](ui::MenuItem&) { return options_.settings.supportMailbox().has_value(); });
    addActionHandler(actionOf(Command::showIntroWindow), [this](ui::ActionSender*) { showIntroWindow(); },
                     [this](ui::MenuItem&) { return introWindowController_ || options_.makeIntroWindowController; });
    addActionHandler(actionOf(Command::showPlaybackCommandEditorWindow), [this](ui::ActionSender*) {
        if (options_.showPlaybackCommandEditor) options_.showPlaybackCommandEditor();
    }, [this](ui::MenuItem&) { return bool(options_.showPlaybackCommandEditor); });
}

// ---- launch -------------------------------------------------------------------

void OrvoAppController::applicationWillFinishLaunching() {
    if (defaults_->boolForKey(kShowDebugMenuKey) || !menu_.debugMenuItem) return;
    if (ui::Menu* parent = menu_.debugMenuItem->menu()) parent->removeItem(menu_.debugMenuItem);
}

void OrvoAppController::applicationDidFinishLaunching() {
    finishedLaunching_ = true;

    crashReporter_.configure(kCrashReportingIdentifier);
    crashReporter_.start();
    crashReporter_.setUsageMetricsEnabled(false);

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

bool OrvoAppController::applicationOpenUntitledFile() {
    if (!defaults_->boolForKey(kShowIntroWindowKey) || introWindowController_) return false;
    if (!introWindowController()) return false;
    introWindowController_->showWindow();
    return true;
}

void OrvoAppController::applicationWillTerminate() { introWindowController_.reset(); }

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
        std::optional<TaughtKey> taught;
        if (auto learned = lookup(item->action())) taught = TaughtKey{learned->unmodifiedDescription, learned->modifierFlags};
        showCommandKeyOnItem(*item, taught);
    }
}

// ---- file types -----------------------------------------------------------------

const std::vector<std::string>& OrvoAppController::orvoDocumentFileExtensions() {
    static const std::vector<std::string> extensions{"orvobundle", "orvo"};
    return extensions;
}

const std::vector<std::string>& OrvoAppController::supportedAudioFileExtensions() {
    static const std::vector<std::string> extensions = [] {
        auto list = orvoDocumentFileExtensions();
        for (const char* audio : {"mp3", "m4a", "m4r", "aiff", "aif", "aifc", "wav", "wave"}) list.push_back(audio);
        return list;
    }();
    return extensions;
}

bool OrvoAppController::isURLInListOfSupportedExtensions(const std::filesystem::path& url,
                                                         const std::vector<std::string>& extensions) {
    const std::string extension = url.extension().string();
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
    if (text.empty() || !url.isValid() || url.scheme().isEmpty()) {
        logError("OrvoAppController", "URL from string '" + text + "' failed to convert");
        return false;
    }
    return ui::UrlOpener::shared().openURL(url.toString(QUrl::FullyEncoded).toStdString());
}

std::string OrvoAppController::feedbackMailURL(const std::string& mailbox, const std::string& versionText,
                                               const std::string& systemVersion) {
    const std::string subject = "Orvo Feedback: (Enter title here)";
    const std::string body = "Here's how I feel about Orvo:\n\n\n--\n(I'm using Orvo version " + versionText +
                             " with " + systemVersion + ".)\n";
    return "mailto:" + percentEncoded(mailbox) + "?SUBJECT=" + percentEncoded(subject) +
           "&BODY=" + percentEncoded(body);
}

std::string OrvoAppController::systemVersionFromOSRelease(const std::string& osReleaseText) {
    std::map<std::string, std::string> values;
    std::istringstream lines(osReleaseText);
    std::string line;
    while (std::getline(lines, line)) {
        const auto equals = line.find('=');
        if (line.empty() || line[0] == '#' || equals == std::string::npos) continue;
        std::string value = line.substr(equals + 1);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        std::string plain;
        for (size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            if (static_cast<unsigned char>(value[i]) >= 0x20) plain += value[i];
        }
        values[line.substr(0, equals)] = plain.substr(0, 200);
    }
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
    const std::string versionText = std::string(programVersion()) + " (" + programBuildVersion() + ")";
    ui::UrlOpener::shared().openURL(feedbackMailURL(*mailbox, versionText, systemVersion()));
}

} // namespace orvo
