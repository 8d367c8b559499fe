// A document over a generated song: fresh in-memory defaults, the Manual
// audio device (nothing plays unless a test says so), analysis caches in a
// private folder, a virtual clock for the playhead timer.
#pragma once

#include "app/Document/OrvoDocument.h"
#include "app/Document/OrvoDocumentController.h"
#include "platform/dispatch/DispatchQueue.h"
#include "tests/playback/PlaybackRig.h"

#include "TempDir.h"
#include "WavWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace orvo::documenttest {

// Prepares a folder, defaults, a clock and a two-channel 220 Hz tone when constructed, then hands
// out documents built on them. The cache path, the defaults and the backend are set up before a
// document can be opened through the rig. Each open call creates a new document over the same
// defaults and clock, so a test can save with one and read back with another.
struct DocumentRig {
    orvo::test::TempDir dir{"orvo-document"};
    std::shared_ptr<UserDefaults> defaults;
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::filesystem::path song;

    explicit DocumentRig(double seconds = 2.0, bool manualDevice = true) {
        ::setenv("XDG_CACHE_HOME", (dir.path / "cache").c_str(), 1);
        playbacktest::useDefaults();
        defaults = UserDefaults::standardUserDefaults();
        // With manualDevice false, the choice of backend is left to the test.
        if (manualDevice) playbacktest::installManualBackend();
        std::vector<float> x(size_t(seconds * playbacktest::kRate));
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = 0.25f * float(std::sin(2 * M_PI * 220.0 * double(i) / playbacktest::kRate));
        song = dir.path / "song.wav";
        EXPECT_TRUE(orvo::test::WriteWav(song.string(), {x, x}, playbacktest::kRate, orvo::test::WavFormat::kFloat32));
    }

    OrvoDocumentServices services() const {
        OrvoDocumentServices s;
        s.defaults = defaults;
        s.clock = clock;
        return s;
    }

    // A failed read is recorded as a test failure, but the document is still returned.
    std::shared_ptr<OrvoDocument> openSong() const {
        auto document = OrvoDocument::create(services());
        Error error;
        EXPECT_TRUE(document->readFromURL(song, "com.microsoft.waveform-audio", &error)) << error.description();
        return document;
    }

    // URL and type are set before the read. A failed read gives null, with the reason left to the
    // caller in error.
    std::shared_ptr<OrvoDocument> openPackage(const std::filesystem::path& package, Error* error) const {
        auto document = OrvoDocument::create(services());
        document->setFileURL(package);
        document->setFileType(kOrvoDocumentType);
        if (!document->readFromURL(package, kOrvoDocumentType, error)) return nullptr;
        return document;
    }
};

} // namespace orvo::documenttest
