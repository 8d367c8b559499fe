// The running program and its entry.
//
// OrvoApplication is the application object: made once the QApplication and
// the main queue's Qt driver exist, it starts the scripting bridge's
// listener, builds the main menu, makes the application delegate (which
// counts the launch and registers the defaults) and the document
// controller. finishLaunching() then runs the launch in the usual order:
// the delegate's will-finish step, the files asked for on the command line,
// the delegate's did-finish sequence, and, when no file was given, the
// untitled-file request. terminate() is the way out.
//
// runOrvo() is the process entry (`orvo [--help] [FILE…]`), callable
// in-process: it parses the arguments, makes the QApplication, launches and
// runs the event loop; `didFinishLaunching` (tests) runs once launching is
// done, inside the event loop's first turn.
//
// Threads: main thread only. Ownership: one per process at a time; it owns
// the delegate, the document controller, the script facade and the bridge.
#pragma once

#include "app/Application/OrvoAppController.h"
#include "app/Document/OrvoDocumentController.h"
#include "app/ScriptFacade.h"
#include "platform/foundation/Error.h"
#include "platform/script/ScriptBridge.h"
#include "platform/ui/drawing/Drawing.h"

#include <QString>
#include <QVariantMap>

class QFileDialog;
class QWidget;

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvo {

struct ProgramArguments {
    bool help = false;
    std::vector<std::filesystem::path> files;
    // The first option that is not ours (empty when none).
    std::string unknownOption;
};
// The arguments after the program's name. "--" ends the options.
ProgramArguments parseProgramArguments(const std::vector<std::string>& arguments);
std::string programUsage();

class OrvoApplication {
public:
    struct Options {
        OrvoAppController::Options controller;
        // Read resources/ProductSettings.json into controller.settings.
        bool loadProductSettings = true;
        bool listenForScripts = true;
        // The documents' services; canOpenFile and defaults are filled in.
        OrvoDocumentServices documentServices;
    };

    explicit OrvoApplication(Options options);
    ~OrvoApplication();
    OrvoApplication(const OrvoApplication&) = delete;
    OrvoApplication& operator=(const OrvoApplication&) = delete;

    // The application object, while one exists.
    static OrvoApplication* shared();

    void finishLaunching(const std::vector<std::filesystem::path>& files);
    // Opens (or brings forward) a song or document; on failure the error is
    // logged, shown through ui::ErrorPresenter and returned in *error.
    DocumentPtr openFile(const std::filesystem::path& path, Error* error = nullptr);
    // The scripting command: a script's text, or the absolute path of a
    // script file. A runner that cannot be made beeps and logs one line.
    void doJavaScript(const QString& argument);
    // Drops the welcome window, stops the bridge and closes the documents
    // (each saved first), then cancels every song's background analysis and
    // runs the main queue until its threads have ended (at most 30 s). Runs
    // once; the destructor calls it too.
    void terminate();

    // Whether a welcome or document window can be made (the window layers
    // fill the factories).
    bool canShowWindows() const;

    // Refills the main menu's Open Recent submenu and returns it (null when
    // the menu has none).
    ui::Menu* recentDocumentsMenu();

    OrvoAppController& appController() { return *appController_; }
    OrvoDocumentController& documentController() { return *documentController_; }
    OrvoScriptFacade& scriptFacade() { return facade_; }
    // The song of the key window, else the one opened last (null: none).
    std::shared_ptr<OrvoDocument> keyDocument() const;
    // What scripts read as Orvo.transport() (OrvoScriptFacade::TransportReader).
    QVariantMap transportOfKeyDocument() const;
    bool isListeningForScripts() const { return bridge_.isListening(); }

private:
    void addProgramActions();
    void fillOpenRecentMenu();
    void updateStringPositionMenu();

    Options options_;
    OrvoScriptFacade facade_;
    script::ScriptBridge bridge_;
    std::unique_ptr<OrvoAppController> appController_;
    std::unique_ptr<OrvoDocumentController> documentController_;
    bool terminated_ = false;
    bool launching_ = false;
    std::vector<Error> launchErrors_; // refusals of the files given at launch, shown once it is done
};

// A new document window's size: 80 % of the primary screen's available area,
// and never below the window's design size of 1120 × 720 points.
ui::Size defaultDocumentWindowSize();

// The File ▸ Open… dialog for songs and Orvo documents, not yet shown (the
// caller opens it; it deletes itself when closed). An Orvo document is a
// package, a folder on disk: choosing it, or trying to walk into it, picks it
// as one file. `open` gets the chosen path when the dialog closes with one.
QFileDialog* makeOpenDialog(QWidget* parent, std::function<void(const std::filesystem::path&)> open);

// The process entry: `orvo --help` prints the usage; `orvo [FILE…]` runs the
// program with those files open. Returns the exit status.
int runOrvo(int argc, char** argv, const std::function<void(OrvoApplication&)>& didFinishLaunching = {});

} // namespace orvo
