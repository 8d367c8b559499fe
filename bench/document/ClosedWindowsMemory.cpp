// orvo-closed-windows-memory SONG… — the program's resident memory after
// opening songs and closing all their windows but the last one's.
//
// Runs the program in-process with the songs (as `orvo SONG…`), waits until
// every song window is shown and its analysis has finished, closes every
// window but the last song's, waits until the closed songs' objects are gone
// (documents, window controllers, analysis and playback controllers), lets
// the program settle, and prints one line:
//
//   {"songs":6,"closed":5,"resident_mb":409.2,"anonymous_mb":255.0,"left_alive":0,"seconds":48.1}
//
// `left_alive` counts the closed songs' documents still alive when the wait
// gave up (0 when they all went). With one song nothing is closed: the
// figure of a process that opened only that song. Run it on an X server of
// its own with the null audio device and a fresh configuration
// (bench/document/closed-windows-memory does all that).
#include "app/Application/OrvoApplication.h"
#include "app/Document/OrvoDocument.h"
#include "platform/foundation/LiveInstances.h"
#include "platform/ui/responder/Window.h"
#include "ui/window/OrvoDocumentWindowController.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace orvo;

// A field of /proc/self/status in MiB ("VmRSS", "RssAnon").
double statusMiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) != 0) continue;
        std::istringstream values(line.substr(field.size() + 1));
        double kilobytes = 0;
        values >> kilobytes;
        return kilobytes / 1024.0;
    }
    return -1;
}

bool analysisFinished(const OrvoDocument& document) {
    return document.spectrogram() && document.chromagram() && document.waveform() && document.progress() >= 5.0 / 7.0 - 1e-9;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: orvo-closed-windows-memory SONG…\n";
        return 2;
    }
    const std::vector<std::string> songs(argv + 1, argv + argc);
    int status = 0;
    bool measured = false;
    std::vector<char*> programArguments(argv, argv + argc);
    programArguments.push_back(nullptr);
    QElapsedTimer clock;
    clock.start();
    const int exitStatus = runOrvo(argc, programArguments.data(), [&](OrvoApplication& application) {
        struct Quit {
            ~Quit() { QCoreApplication::quit(); }
        } quit;
        auto& controller = application.documentController();
        auto documentOf = [&](const std::string& song) -> std::shared_ptr<OrvoDocument> {
            for (const auto& d : controller.documents())
                if (auto document = std::dynamic_pointer_cast<OrvoDocument>(d); document && document->audioFileURL() &&
                                                                                document->audioFileURL()->string() == song)
                    return document;
            return nullptr;
        };
        const bool ready = QTest::qWaitFor([&] {
            if (LiveInstances<ui::OrvoDocumentWindowController>::count() != long(songs.size())) return false;
            for (const auto& song : songs) {
                auto document = documentOf(song);
                if (!document || !analysisFinished(*document)) return false;
            }
            return true;
        }, 30 * 60 * 1000);
        if (!ready) {
            std::cerr << "orvo-closed-windows-memory: the songs did not all open and finish their analysis\n";
            status = 1;
            return;
        }
        // Every window but the last song's closes, as Ctrl+W closes it.
        for (size_t i = 0; i + 1 < songs.size(); ++i) {
            auto document = documentOf(songs[i]);
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* window = dynamic_cast<ui::Window*>(widget))
                    if (auto* c = dynamic_cast<ui::OrvoDocumentWindowController*>(window->windowController());
                        c && c->windowDocument() == std::static_pointer_cast<OrvoDocumentWindowDocument>(document))
                        c->close();
        }
        const long open = 1;
        QTest::qWaitFor([&] {
            return LiveInstances<OrvoDocument>::count() == open &&
                   LiveInstances<ui::OrvoDocumentWindowController>::count() == open &&
                   LiveInstances<analysis::OrvoMusicInformationRetrievalController>::count() == open &&
                   LiveInstances<OrvoPlaybackController>::count() == open;
        }, 60000);
        // What the program does once a window is gone runs on its own time.
        QTest::qWait(3000);
        char line[256];
        std::snprintf(line, sizeof line,
                      "{\"songs\":%zu,\"closed\":%zu,\"resident_mb\":%.1f,\"anonymous_mb\":%.1f,\"left_alive\":%ld,"
                      "\"seconds\":%.1f}",
                      songs.size(), songs.size() - 1, statusMiB("VmRSS"), statusMiB("RssAnon"),
                      LiveInstances<OrvoDocument>::count() - open, double(clock.elapsed()) / 1000.0);
        std::cout << line << std::endl;
        measured = true;
    });
    if (!measured) return status ? status : 1;
    return exitStatus;
}
