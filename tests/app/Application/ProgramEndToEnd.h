// What the end-to-end tests of the running program share: a fresh
// configuration with the null audio device, the program's entry called
// in-process with a song, the song window on screen, and the log check
// after the run. Main thread.
#pragma once

#include "analysis/AnalysisController.h"
#include "analysis/Chromagram.h"
#include "analysis/Spectrogram.h"
#include "analysis/Waveform.h"
#include "app/Application/OrvoApplication.h"
#include "app/Document/OrvoDocument.h"
#include "platform/foundation/LiveInstances.h"
#include "playback/OrvoPlaybackController.h"
#include "ui/songview/VELKSpectrogramViewController.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/responder/Window.h"
#include "tests/support/TempDir.h"
#include "ui/window/OrvoDocumentWindowController.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace orvo::test {

// Settings and caches under `home`, sound into the null device.
inline void useFreshConfiguration(const TempDir& home) {
    ::setenv("XDG_CONFIG_HOME", (home.path / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home.path / "cache").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home.path / "data").c_str(), 1);
    ::setenv("ORVO_AUDIO_BACKEND", "null", 1);
    UserDefaults::setStandardUserDefaults(nullptr);
}

// `orvo <song>` in-process; the hook runs once launching is done.
inline int runOrvoWithSong(const std::string& song, const std::function<void(OrvoApplication&)>& hook) {
    std::vector<std::string> arguments{"orvo", song};
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    return runOrvo(int(arguments.size()), argv.data(), hook);
}

// `orvo <song> <song>…` in-process; the hook runs once launching is done.
inline int runOrvoWithSongs(std::vector<std::string> songs, const std::function<void(OrvoApplication&)>& hook) {
    songs.insert(songs.begin(), "orvo");
    std::vector<char*> argv;
    for (auto& a : songs) argv.push_back(a.data());
    argv.push_back(nullptr);
    return runOrvo(int(songs.size()), argv.data(), hook);
}

// A visible song window other than `other`, if any.
inline ui::OrvoDocumentWindowController* shownDocumentWindow(ui::OrvoDocumentWindowController* other = nullptr) {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = dynamic_cast<ui::Window*>(widget); window && window->isVisible())
            if (auto* c = dynamic_cast<ui::OrvoDocumentWindowController*>(window->windowController()); c && c != other)
                return c;
    return nullptr;
}

// What an open song keeps alive, by kind, with how many are alive now.
inline std::map<std::string, long> liveSongParts() {
    return {
        {"document", LiveInstances<OrvoDocument>::count()},
        {"window controller", LiveInstances<ui::OrvoDocumentWindowController>::count()},
        {"analysis", LiveInstances<analysis::OrvoMusicInformationRetrievalController>::count()},
        {"playback", LiveInstances<OrvoPlaybackController>::count()},
        {"song view", LiveInstances<songview::VELKSpectrogramViewController>::count()},
        {"spectrogram", LiveInstances<analysis::Spectrogram>::count()},
        {"chromagram", LiveInstances<analysis::Chromagram>::count()},
        {"waveform", LiveInstances<analysis::Waveform>::count()},
    };
}

// Whether every kind a song keeps alive has exactly `open` alive.
inline bool liveSongPartsAre(long open) {
    for (const auto& [kind, count] : liveSongParts())
        if (count != open) return false;
    return true;
}

inline std::string describeLiveSongParts() {
    std::string text;
    for (const auto& [kind, count] : liveSongParts()) text += kind + " " + std::to_string(count) + "; ";
    return text;
}

// Every error line of the run fails the test, but for the machine's missing
// MIDI sequencer and the unconfigured news and update feeds.
inline void expectNoErrorsButTheMachines(const LogCapture& log) {
    for (const auto& line : log.lines()) {
        if (line.find("(ERROR)") == std::string::npos) continue;
        if (line.find("MIDI") != std::string::npos || line.find("UpdateChecker") != std::string::npos) continue;
        ADD_FAILURE() << line;
    }
}

} // namespace orvo::test
