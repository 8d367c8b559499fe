// What the end-to-end window tests share: a fresh home for the program with
// a generated song in it, the program's arguments, and the document it
// shows (the window: ProgramEndToEnd.h). Main thread only.
#pragma once

#include "app/Application/OrvoApplication.h"
#include "tests/app/Application/ProgramEndToEnd.h" // shownDocumentWindow
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/responder/Window.h"
#include "tests/support/TestSignals.h"
#include "tests/support/WavWriter.h"
#include "ui/window/OrvoDocumentWindowController.h"

#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace orvo::test {

// Configuration, cache and data under `home`, the null audio device, fresh
// user defaults, and a 30-second band at 120 beats a minute written to
// home/song.wav (returned; empty when it could not be written).
inline std::filesystem::path prepareHomeWithSong(const std::filesystem::path& home) {
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("ORVO_AUDIO_BACKEND", "null", 1);
    UserDefaults::setStandardUserDefaults(nullptr);
    const auto band = BandPattern(120, 4, 30, 44100);
    const auto song = home / "song.wav";
    if (!WriteWav(song.string(), {band.samples, band.samples}, band.sampleRate)) return {};
    return song;
}

// `orvo <arguments…>` as the entry takes it.
class ProgramArguments {
public:
    explicit ProgramArguments(std::vector<std::string> arguments) : arguments_(std::move(arguments)) {
        arguments_.insert(arguments_.begin(), "orvo");
        for (auto& a : arguments_) argv_.push_back(a.data());
        argv_.push_back(nullptr);
    }
    int argc() const { return int(arguments_.size()); }
    char** argv() { return argv_.data(); }

private:
    std::vector<std::string> arguments_;
    std::vector<char*> argv_;
};

inline std::shared_ptr<OrvoDocument> onlyDocument(OrvoApplication& application) {
    const auto& documents = application.documentController().documents();
    return documents.size() == 1 ? std::dynamic_pointer_cast<OrvoDocument>(documents.front()) : nullptr;
}

} // namespace orvo::test
