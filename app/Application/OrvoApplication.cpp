#include "app/Application/OrvoApplication.h"
#include "platform/dispatch/DispatchQueue.h"
#include "commands/CommandTable.h"

#include "app/Application/DocumentWindowFactory.h"
#include "app/Document/FreedMemory.h"

#include "platform/foundation/Log.h"
#include "platform/ui/controllers/Sheets.h"
#include "platform/ui/layers/Layer.h"
#include "platform/ui/mainloop/QtMainQueueDriver.h"
#include "platform/ui/mainloop/QtTerminationSignals.h"
#include "platform/ui/responder/Events.h"
#include "platform/ui/responder/Window.h"

#include "app/Application/ToolkitWindows.h"
#include "app/DocumentMetadataImporter.h"
#include "app/OrvoAudioExporter.h"
#include "app/commands/DocumentCommandHandlers.h"
#include "app/commands/LearnedCommands.h"
#include "app/commands/PlaybackCommandEditor.h"
#include "app/commands/PlaybackCommands.h"
#include "platform/opencl/OpenCL.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <utility>

namespace orvo {

namespace {
OrvoApplication* gApplication = nullptr;

// The visible window in front (the active one, else the last shown), or null.
QWidget* frontWindow() {
    if (QWidget* active = QApplication::activeWindow(); active && active->isVisible()) return active;
    QWidget* front = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (dynamic_cast<ui::Window*>(widget) && widget->isVisible()) front = widget;
    return front;
}
} // namespace

ui::Size defaultDocumentWindowSize() {
    constexpr double kShare = 0.8, kSmallestWidth = 1120, kSmallestHeight = 720;
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return {kSmallestWidth, kSmallestHeight};
    const QRect area = screen->availableGeometry();
    return {std::floor(std::max(kShare * area.width(), kSmallestWidth)),
            std::floor(std::max(kShare * area.height(), kSmallestHeight))};
}

namespace {
// Qt's own file dialog, which sees an Orvo document package as a folder:
// Open on a selected package (or the package's path typed) picks it, and a
// double click, which would walk into it, picks it too.
class OpenDialog final : public QFileDialog {
public:
    OpenDialog(QWidget* parent, const QString& filter) : QFileDialog(parent, QStringLiteral("Open"), {}, filter) {
        setOption(QFileDialog::DontUseNativeDialog);
        setFileMode(QFileDialog::ExistingFile);
        setAcceptMode(QFileDialog::AcceptOpen);
        connect(this, &QFileDialog::directoryEntered, this, [this](const QString& directory) {
            if (isVisible() && isPackage(directory)) choosePackage(directory);
        });
    }
    const std::filesystem::path& package() const { return package_; }

    void accept() override {
        const QStringList files = selectedFiles();
        if (files.size() == 1 && isPackage(files.front())) return choosePackage(files.front());
        QFileDialog::accept();
    }

private:
    static bool isPackage(const QString& path) {
        return OrvoAppController::isOrvoDocument(path.toStdString()) && QFileInfo(path).isDir();
    }
    void choosePackage(const QString& path) {
        package_ = path.toStdString();
        QDialog::done(QDialog::Accepted);
    }
    std::filesystem::path package_;
};
} // namespace

QFileDialog* makeOpenDialog(QWidget* parent, std::function<void(const std::filesystem::path&)> open) {
    QString filter = QStringLiteral("Songs and Orvo documents (");
    for (const auto& extension : OrvoAppController::supportedAudioFileExtensions())
        filter += QStringLiteral("*.%1 ").arg(QString::fromStdString(extension));
    filter = filter.trimmed() + QStringLiteral(")");
    auto* dialog = new OpenDialog(parent, filter);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, open = std::move(open)](int result) {
        if (result != QDialog::Accepted || !open) return;
        if (!dialog->package().empty()) return open(dialog->package());
        const QStringList files = dialog->selectedFiles();
        if (!files.isEmpty() && !files.front().isEmpty()) open(files.front().toStdString());
    });
    return dialog;
}

// ---- arguments ------------------------------------------------------------------

ProgramArguments parseProgramArguments(const std::vector<std::string>& arguments) {
    ProgramArguments parsed;
    bool optionsEnded = false;
    for (const auto& argument : arguments) {
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && (argument == "--help" || argument == "-h")) {
            parsed.help = true;
        } else if (!optionsEnded && argument.size() > 1 && argument[0] == '-') {
            if (parsed.unknownOption.empty()) parsed.unknownOption = argument;
        } else if (!argument.empty()) {
            parsed.files.emplace_back(argument);
        }
    }
    return parsed;
}

std::string programUsage() {
    std::string songs;
    for (const auto& extension : OrvoAppController::supportedAudioFileExtensions())
        if (!OrvoAppController::isOrvoDocument("x." + extension)) songs += (songs.empty() ? "" : ", ") + extension;
    return "Usage: orvo [--help] [FILE…]\n"
           "\n"
           "Orvo plays songs at any speed and pitch, loops them and helps you learn\n"
           "them by ear. Each FILE opens: a song (" + songs + ")\n"
           "or an Orvo document (orvo, orvobundle).\n"
           "\n"
           "Options:\n"
           "  -h, --help   Show this help and quit.\n";
}

// ---- the application object --------------------------------------------------------

OrvoApplication::OrvoApplication(Options options)
    : options_(std::move(options)), bridge_([this](const QString& argument) { doJavaScript(argument); }) {
    gApplication = this;
    if (options_.listenForScripts) {
        Error error;
        if (!bridge_.listen(&error))
            logInfo("Scripts from other programs cannot reach Orvo: " + error.localizedDescription);
    }
    if (options_.loadProductSettings) options_.controller.settings = ProductSettings::load();

    OrvoMainMenu menu = buildMainMenu();
    ui::MainMenu::set(menu.mainMenu);
    appController_ = std::make_unique<OrvoAppController>(options_.controller, std::move(menu));
    ui::Application::setDelegate(appController_.get());

    OrvoDocumentServices services = options_.documentServices;
    if (!services.defaults) services.defaults = appController_->userDefaults();
    services.canOpenFile = [](const std::filesystem::path& url) { return OrvoAppController::canOpenFile(url); };
    if (!services.locateAudioFile)
        services.locateAudioFile = [](const OrvoDocumentServices::RelocationRequest& request) {
            return OrvoAppController::locateAudioFile(request.storedPath, request.missing, request.forced);
        };
    if (!services.relocationForced)
        services.relocationForced = [] {
            const unsigned held = ui::modifierFlagsFromQt(QGuiApplication::queryKeyboardModifiers());
            const unsigned both = ui::kAlternateKeyMask | ui::kCommandKeyMask;
            return (held & both) == both;
        };
    if (!services.beep) services.beep = [] { QApplication::beep(); };
    documentController_ = std::make_unique<OrvoDocumentController>(std::move(services));
    documentController_->setAutosaveDirectory(OrvoAppController::autosaveDirectory());
    documentController_->setPresenters(OrvoAppController::documentPresenters());
    appController_->setDocumentController(documentController_.get());
    documentController_->setIntroWindowProvider([this] {
        OrvoDocumentController::IntroWindow window;
        if (IntroWindowController* intro = appController_->introWindowController()) {
            window.isVisible = [intro] { return intro->isWindowVisible(); };
            window.close = [intro] { intro->closeWindow(); };
        }
        return window;
    });

    facade_.setFileOpener([this](const std::string& path) { return openFile(path) != nullptr; });
    facade_.setCommandRunner([this](const std::string& action) {
        const auto command = commandForAction(action);
        return command && performDocumentCommand(keyDocument(), *command);
    });
    facade_.setTransportReader([this] { return transportOfKeyDocument(); });
    addProgramActions();
}

OrvoApplication::~OrvoApplication() {
    terminate();
    // The menu's items point at the delegate: neither outlives the other.
    if (ui::MainMenu::get() == appController_->menu().mainMenu) ui::MainMenu::set(nullptr);
    appController_.reset();
    if (gApplication == this) gApplication = nullptr;
}

OrvoApplication* OrvoApplication::shared() { return gApplication; }

bool OrvoApplication::canShowWindows() const {
    return options_.controller.makeIntroWindowController || options_.documentServices.makeDocumentWindowController;
}

void OrvoApplication::addProgramActions() {
    auto& controller = *appController_;
    controller.addActionHandler(actionOf(Command::openDocument), [this](ui::ActionSender*) {
        makeOpenDialog(frontWindow(), [this](const std::filesystem::path& path) { openFile(path); })->open();
    });
    controller.addActionHandler(actionOf(Command::clearRecentDocuments),
                                [this](ui::ActionSender*) { documentController_->clearRecentDocuments(); });
    controller.addActionHandler(actionOf(Command::terminate), [this](ui::ActionSender*) { appController_->requestTermination(); });
    controller.addActionHandler(actionOf(Command::openRecentDocument), [this](ui::ActionSender* sender) {
        if (!sender) return;
        const AnyValue object = sender->representedObject();
        if (const auto* path = object.get<std::string>()) openFile(*path);
    });
    if (auto recent = controller.menu().openRecentMenu)
        QObject::connect(recent->qMenu(), &QMenu::aboutToShow, recent->qMenu(), [this] { fillOpenRecentMenu(); });
    // The string and fret positions of the selected note, made as the Notes
    // menu (the note lane's context menu) opens.
    if (auto notes = controller.menu().notesMenu)
        QObject::connect(notes->qMenu(), &QMenu::aboutToShow, notes->qMenu(), [this] { updateStringPositionMenu(); });
}

void OrvoApplication::updateStringPositionMenu() {
    const auto& menu = appController_->menu();
    if (!menu.stringPositionMenu) return;
    rebuildStringPositionMenu(*menu.stringPositionMenu, documentOfKeyWindow().get(), nullptr);
    if (menu.stringPositionMenuItem) menu.stringPositionMenuItem->setEnabled(!menu.stringPositionMenu->items().empty());
}

std::shared_ptr<OrvoDocument> OrvoApplication::keyDocument() const {
    if (auto document = documentOfKeyWindow()) return document;
    // A script from another program: the song opened last.
    const auto& documents = documentController_->documents();
    for (auto it = documents.rbegin(); it != documents.rend(); ++it)
        if (auto document = std::dynamic_pointer_cast<OrvoDocument>(*it)) return document;
    return nullptr;
}

QVariantMap OrvoApplication::transportOfKeyDocument() const {
    auto document = keyDocument();
    auto info = document ? document->playbackInfoManager() : nullptr;
    if (!info || !document->isSongValid()) return {};
    const double rate = info->sampleRate() > 0 ? double(info->sampleRate()) : 1.0;
    QVariantMap state{{QStringLiteral("position"), info->currentTime() / 1000.0},
                      {QStringLiteral("playing"), info->isPlaying()},
                      {QStringLiteral("speed"), info->playbackSpeed()},
                      {QStringLiteral("pitch"), info->pitchAdjustment()},
                      {QStringLiteral("loop"), QVariant()}};
    const auto loop = info->loopRange();
    if (info->isLoopEnabled() && loop.length > 0)
        state[QStringLiteral("loop")] = QVariantMap{{QStringLiteral("start"), double(loop.location) / rate},
                                                    {QStringLiteral("end"), double(loop.location + loop.length) / rate}};
    return state;
}

void OrvoApplication::fillOpenRecentMenu() {
    auto recent = appController_->menu().openRecentMenu;
    auto clear = recent->items().empty() ? nullptr : recent->items().back();
    recent->removeAllItems();
    for (const auto& url : documentController_->recentDocumentURLs()) {
        auto item = recent->addItem(url.filename().string(), actionOf(Command::openRecentDocument));
        item->setTarget(appController_.get());
        item->setRepresentedObject(AnyValue(url.string()));
    }
    if (!recent->items().empty()) recent->addItem(ui::MenuItem::separatorItem());
    if (clear) recent->addItem(clear);
}

ui::Menu* OrvoApplication::recentDocumentsMenu() {
    if (!appController_->menu().openRecentMenu) return nullptr;
    fillOpenRecentMenu();
    return appController_->menu().openRecentMenu.get();
}

void OrvoApplication::finishLaunching(const std::vector<std::filesystem::path>& files) {
    launching_ = true;
    appController_->applicationWillFinishLaunching();
    // What was autosaved and never closed by the user comes back first.
    const auto reopened = documentController_->reopenAutosavedDocuments(true);
    for (const auto& file : files) openFile(file);
    appController_->applicationDidFinishLaunching();
    if (files.empty() && reopened.empty()) appController_->applicationOpenUntitledFile();
    launching_ = false;
    for (const Error& error : std::exchange(launchErrors_, {}))
        ui::ErrorPresenter::shared().presentError(error, frontWindow());
}

DocumentPtr OrvoApplication::openFile(const std::filesystem::path& path, Error* error) {
    Error local;
    auto document = documentController_->openDocumentWithContentsOfURL(path, true, &local);
    if (document) return document;
    logError(__FILE__, "Could not open " + path.string() + ": " + local.description());
    // During the launch the alert waits for the welcome window, to come
    // above it (as its sheet).
    if (launching_) launchErrors_.push_back(local);
    else ui::ErrorPresenter::shared().presentError(local, nullptr);
    if (error) *error = std::move(local);
    return nullptr;
}

void OrvoApplication::doJavaScript(const QString& argument) {
    if (!script::ScriptRunner::make(&facade_)) {
        QApplication::beep();
        logError(__FILE__, "The script runner could not be created; the script was not run");
        return;
    }
    script::runScriptCommand(argument, &facade_);
}

void OrvoApplication::terminate() {
    if (terminated_) return;
    terminated_ = true;
    appController_->applicationWillTerminate();
    bridge_.stopListening();
    // A running export is cancelled (its hidden file removed) and ended
    // while the main queue still runs.
    OrvoAudioExporter::cancelAllExportsAndWait();
    Error error;
    if (!documentController_->closeAllDocuments(&error))
        logError(__FILE__, "A document could not be saved before quitting: " + error.description());
    // The songs' background analysis (also that of a document left open) is
    // cancelled, and its threads end here, before the program's static
    // objects go: they stop at their next block. The windows are gone by
    // now; on a loaded machine a block can take a while, so the limit only
    // guards against a piece of work that never ends.
    analysis::OrvoMusicInformationRetrievalController::cancelAllAndWait(secondsInterval(300));
}

// ---- the entry -------------------------------------------------------------------

int runOrvo(int argc, char** argv, const std::function<void(OrvoApplication&)>& didFinishLaunching) {
    // Few allocator arenas, so that a closed song's memory can go back (FreedMemory.h).
    limitAllocatorArenas();
    // Before any thread starts (the GL driver reads the environment while
    // it paints; the OpenCL driver writes to it).
    opencl::prepareEnvironmentBeforeThreads();
    const auto refuse = [](const std::string& option) {
        std::cerr << "Unknown option “" << option << "”.\n\n" << programUsage() << std::flush;
        return 2;
    };
    // Our options have two dashes and are checked before Qt starts (no
    // display is needed for them); Qt takes its own one-dash options out of
    // argv, and whatever is left over is checked again.
    const ProgramArguments raw = parseProgramArguments(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    if (raw.help) {
        std::cout << programUsage() << std::flush;
        return 0;
    }
    if (raw.unknownOption.rfind("--", 0) == 0) return refuse(raw.unknownOption);
    int qtArgc = argc;
    QApplication qtApplication(qtArgc, argv);
    QApplication::setApplicationName(QStringLiteral("Orvo"));
    // The installed desktop entry's name (data/linux/), which tells the desktop
    // whose windows these are.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.orvo.Orvo"));
    const ProgramArguments arguments = parseProgramArguments(std::vector<std::string>(argv + 1, argv + qtArgc));
    if (!arguments.unknownOption.empty()) return refuse(arguments.unknownOption);
    ui::QtMainQueueDriver mainQueueDriver;
    OrvoApplication::Options options;
    options.documentServices.beginMetadataImport = documentMetadataImportFactory();
    options.documentServices.albumArtworkPreviewPNG = &albumArtworkPreviewPNG;
    installToolkitWindowFactories(options, ProductSettings::load());
    DocumentWindowFactoryOptions windowOptions;
    windowOptions.documentController = [] {
        auto* application = OrvoApplication::shared();
        return application ? &application->documentController() : nullptr;
    };
    windowOptions.frameDefaults = [] {
        auto* application = OrvoApplication::shared();
        return application ? application->appController().userDefaults().get() : nullptr;
    };
    windowOptions.defaultContentSize = [] { return defaultDocumentWindowSize(); };
    // The learned commands are installed once the application starts; the
    // window commands show their keys through the same lookup.
    auto learnedKeys = std::make_shared<LearnedKeyLookup>();
    windowOptions.learnedKey = [learnedKeys](const ui::Action& action) -> std::optional<WindowLearnedKey> {
        auto key = *learnedKeys ? (*learnedKeys)(action) : std::nullopt;
        if (!key) return std::nullopt;
        return WindowLearnedKey{key->unmodifiedDescription, key->modifierFlags};
    };
    options.documentServices.makeDocumentWindowController = documentWindowControllerFactory(std::move(windowOptions));
    std::shared_ptr<OrvoLearningPlaybackController> learnedCommands;
    // The learned-commands editor: made the first time it is asked for, then kept.
    std::unique_ptr<OrvoPlaybackCommandEditorWindowController> commandEditor;
    options.controller.showPlaybackCommandEditor = [&] {
        if (!learnedCommands) return;
        if (!commandEditor)
            commandEditor = std::make_unique<OrvoPlaybackCommandEditorWindowController>(
                learnedCommands, UserDefaults::standardUserDefaults());
        commandEditor->showWindow();
    };
    options.controller.installLearnedCommands = [&]() -> LearnedKeyLookup {
        learnedCommands = installLearnedPlaybackCommands(qtApplication);
        *learnedKeys = [weak = std::weak_ptr(learnedCommands)](const ui::Action& action) -> std::optional<LearnedKeyEquivalent> {
            auto commands = weak.lock();
            if (!commands) return std::nullopt;
            auto message = commands->keyboardMessageForAction(action);
            if (!message) return std::nullopt;
            return LearnedKeyEquivalent{message->unmodifiedDescription(), static_cast<unsigned>(message->modifierFlags())};
        };
        return *learnedKeys;
    };
    OrvoApplication application(std::move(options));
    // The session's end (logout, shutdown, the terminal closed, Ctrl+C):
    // without questions, every edit is kept as a quit keeps it (untitled
    // songs autosaved for the next launch, saved ones in place) and the
    // windows close while the event loop still runs; then the loop ends
    // (exit, not quit: quit would ask each window to close).
    ui::QtTerminationSignals sessionEnd([&application](int signal) {
        logInfo(std::string("Quitting at the end of the session (") + ::strsignal(signal) + ").");
        application.terminate();
        QCoreApplication::exit(0);
    });
    mainQueue().async([&] {
        application.finishLaunching(arguments.files);
        if (!application.canShowWindows())
            std::cerr << "Orvo: the welcome and document windows are not built yet, so nothing is shown; songs "
                         "given open and are analysed in the background. Quit with Ctrl+C.\n"
                      << std::flush;
        if (didFinishLaunching) didFinishLaunching(application);
    });
    const int status = QApplication::exec();
    application.terminate();
    commandEditor.reset();
    // The windows of the documents just closed go on the main queue: let them
    // go now, while the display they were made on is still open (a window
    // left for later would tear its GL context down on a closed display).
    for (int round = 0; round < 16 && mainQueue().pendingCount() > 0; ++round) mainQueue().drain();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return status;
}

} // namespace orvo
