#pragma once
// Support for the analysis controller tests: a generated song on disk, the
// user caches pointed at a temporary folder, a recorder of the controller's
// notices (main thread) that also stores the results the way the document
// does, and a driver that runs the main queue until the analysis ends.

#include "tests/support/Patience.h"
#include "analysis/AnalysisController.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "SongSignals.h"
#include "TempDir.h"
#include "WavWriter.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"

namespace analysistest {

using namespace orvo;
using namespace orvo::analysis;

inline const std::vector<const char*>& allAnalysisNotices() {
    static const std::vector<const char*> names = {
        kOrvoMusicInformationRetrievalDidBeginProcessingNotification,
        kOrvoMusicInformationRetrievalProgressNotification,
        kOrvoMusicInformationRetrievalDidFinishProcessingNotification,
        kOrvoWaveformDidBeginProcessingNotification,
        kOrvoWaveformDidFinishProcessingNotification,
        kOrvoBeatDetectionDidBeginProcessingNotification,
        kOrvoKeyDetectionDidBeginProcessingNotification,
        kOrvoBeatDetectionDidFinishProcessingNotification,
        kOrvoKeyDetectionDidFinishProcessingNotification,
        kOrvoSpectrogramDidBeginProcessingNotification,
        kOrvoSpectrogramDidFinishProcessingNotification,
        kOrvoChromagramDidBeginProcessingNotification,
        kOrvoChromagramDidFinishProcessingNotification,
        kOrvoChordDetectionDidBeginProcessingNotification,
        kOrvoChordDetectionDidFinishProcessingNotification,
    };
    return names;
}

// Points the user caches folder at a temporary folder while alive.
class ScopedCacheHome {
public:
    ScopedCacheHome() {
        if (const char* old = std::getenv("XDG_CACHE_HOME")) saved_ = old;
        setenv("XDG_CACHE_HOME", dir_.path.c_str(), 1);
    }
    ~ScopedCacheHome() {
        if (saved_) setenv("XDG_CACHE_HOME", saved_->c_str(), 1);
        else unsetenv("XDG_CACHE_HOME");
    }
    const std::filesystem::path& path() const { return dir_.path; }

private:
    orvo::test::TempDir dir_;
    std::optional<std::string> saved_;
};

// A generated song (C major cadence, 120 BPM, 4/4) written as a WAV file.
inline std::string writeSong(const std::filesystem::path& folder, const std::string& name, double seconds,
                             int keyIndex = 3, double bpm = 120, int sampleRate = 22050) {
    const int bars = int(seconds / (60.0 / bpm * 4) + 0.5);
    const orvo::test::Song song = orvo::test::MakeSong(keyIndex, bpm, 4, bars, sampleRate);
    const std::string path = (folder / name).string();
    EXPECT_TRUE(orvo::test::WriteWav(path, song.channels, sampleRate));
    return path;
}

struct Notice {
    std::string name;
    UserInfo userInfo;
};

// Records the notices of one controller on the main thread and, as the
// document does, writes the detected entries into the storage.
class NoticeRecorder {
public:
    explicit NoticeRecorder(const std::shared_ptr<OrvoMusicInformationRetrievalController>& controller,
                            bool storeResults = true) {
        auto storage = controller->noteEntryStorage();
        for (const char* name : allAnalysisNotices())
            tokens_.push_back(NotificationCenter::defaultCenter().addObserver(
                name, controller, [this, storage, storeResults](const Notification& n) {
                    EXPECT_TRUE(mainQueue().isCurrent()) << n.name;
                    notices.push_back({n.name, n.userInfo});
                    if (storeResults) store(*storage, n);
                }));
    }

    bool finished() const { return has(kOrvoMusicInformationRetrievalDidFinishProcessingNotification); }
    bool has(const std::string& name) const { return indexOf(name) >= 0; }
    int indexOf(const std::string& name) const {
        for (std::size_t i = 0; i < notices.size(); ++i)
            if (notices[i].name == name) return int(i);
        return -1;
    }
    const Notice* find(const std::string& name) const {
        const int i = indexOf(name);
        return i < 0 ? nullptr : &notices[std::size_t(i)];
    }
    // The names, without the progress-queue notices.
    std::vector<std::string> productNotices() const {
        std::vector<std::string> names;
        for (const Notice& n : notices)
            if (n.name != kOrvoMusicInformationRetrievalDidBeginProcessingNotification &&
                n.name != kOrvoMusicInformationRetrievalProgressNotification &&
                n.name != kOrvoMusicInformationRetrievalDidFinishProcessingNotification)
                names.push_back(n.name);
        return names;
    }
    std::vector<std::string> progressTexts() const {
        std::vector<std::string> texts;
        for (const Notice& n : notices)
            if (n.name == kOrvoMusicInformationRetrievalProgressNotification)
                if (auto text = userInfoValue<std::string>(n.userInfo, kAnalysisDescriptionKey)) texts.push_back(*text);
        return texts;
    }

    std::vector<Notice> notices;

private:
    static void store(OrvoNoteEntryStorage& storage, const Notification& n) {
        if (n.name == kOrvoBeatDetectionDidFinishProcessingNotification) {
            if (auto beats = n.userInfoValue<std::vector<OrvoBeatEntryPtr>>(kAnalysisBeatEntriesKey))
                storage.replaceBeatEntriesInArray(storage.beatEntries(), *beats);
            if (auto ts = n.userInfoValue<OrvoTimeSignatureEntryPtr>(kAnalysisTimeSignatureKey))
                storage.replaceTimeSignatureEntriesInArray(storage.timeSignatureEntries(), std::vector<OrvoTimeSignatureEntryPtr>{*ts});
            if (auto tempo = n.userInfoValue<OrvoTempoEntryPtr>(kAnalysisTempoKey))
                storage.replaceTempoEntriesInArray(storage.tempoEntries(), std::vector<OrvoTempoEntryPtr>{*tempo});
        } else if (n.name == kOrvoKeyDetectionDidFinishProcessingNotification) {
            if (auto pitch = n.userInfoValue<OrvoStandardPitchEntryPtr>(kAnalysisStandardPitchKey))
                storage.replaceStandardPitchEntriesInArray(storage.standardPitchEntries(), std::vector<OrvoStandardPitchEntryPtr>{*pitch});
            if (auto key = n.userInfoValue<OrvoKeyEntryPtr>(kAnalysisKeyKey))
                storage.replaceKeyEntriesInArray(storage.keyEntries(), std::vector<OrvoKeyEntryPtr>{*key});
        } else if (n.name == kOrvoChordDetectionDidFinishProcessingNotification) {
            auto detector = n.userInfoValue<VELKModelInformedChordDetectorPtr>(kAnalysisChordDetectorKey);
            if (detector && *detector && storage.chordEntries().empty())
                storage.addChordEntriesFromArray((*detector)->chordEntries());
        }
    }

    std::vector<NotificationToken> tokens_;
};

// Runs the main queue until `done` holds; false only after the hang guard.
inline bool runMainUntil(const std::function<bool()>& done) { return mainQueue().runUntil(done, orvo::test::kHangGuard); }

// Waits (off the main thread) until every operation and step of the
// controller has run, pumping the main queue meanwhile.
inline void waitForController(const std::shared_ptr<OrvoMusicInformationRetrievalController>& controller) {
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        controller->waitUntilFinished();
        done = true;
    });
    runMainUntil([&] { return done.load(); });
    waiter.join();
    mainQueue().runUntilIdle();
}

} // namespace analysistest
