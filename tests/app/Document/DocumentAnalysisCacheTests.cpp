// A document's song and its analysis caches: the same audio file opened
// twice finds the caches of the first opening, and a cache folder that
// cannot be used costs only the caches (the song opens, plays and shows its
// waveform and spectrogram).
#include "DocumentRig.h"

#include "analysis/AnalysisController.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"

#include "audio_TestPattern.h"

#include <fstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace orvo::documenttest {
namespace {

namespace fs = std::filesystem;
using analysis::AnalysisStage;

// Opens `file` as an audio file and runs the main queue until its analysis
// has finished.
std::shared_ptr<OrvoDocument> openAndAnalyse(const DocumentRig& rig, const fs::path& file, const char* type) {
    // A failure in this helper is reported without ending the test, because ASSERT macros need a
    // function that returns void. The document comes back even when reading it failed or it has no
    // controller.
    auto document = OrvoDocument::create(rig.services());
    Error error;
    EXPECT_TRUE(document->readFromURL(file, type, &error)) << error.description();
    auto controller = document->musicInformationRetrievalController();
    EXPECT_TRUE(controller);
    if (!controller) return document;
    bool finished = false;
    auto token = NotificationCenter::defaultCenter().addObserver(
        analysis::kOrvoMusicInformationRetrievalDidFinishProcessingNotification, controller,
        [&](const Notification&) { finished = true; });
    // The wait ends as soon as the observer sets the flag, and fails the test after two minutes.
    EXPECT_TRUE(mainQueue().runUntil([&] { return finished; }, secondsInterval(120)));
    std::atomic<bool> idle{false};
    // waitUntilFinished blocks, so it gets a thread of its own while this one goes on running the
    // main queue for whatever the analysis still posts there. The flag is atomic because one
    // thread sets it and the other polls it.
    std::thread waiter([&] {
        controller->waitUntilFinished();
        idle = true;
    });
    mainQueue().runUntil([&] { return idle.load(); }, secondsInterval(60));
    // The join comes even if the sixty seconds ran out: the thread uses controller and idle, which
    // are locals of this function, and destroying a thread that is still joinable ends the
    // process.
    waiter.join();
    mainQueue().runUntilIdle();
    return document;
}

// Tells whether this opening worked the stage out itself. The enum value of the stage is its index
// in stageTimes, and the document must have a controller.
bool computed(const std::shared_ptr<OrvoDocument>& document, AnalysisStage stage) {
    return document->musicInformationRetrievalController()->stageTimes()[std::size_t(stage)].computed;
}

TEST(DocumentAnalysisCaches, TheSameMp3OpenedTwiceReadsTheCachesOfTheFirstOpening) {
    DocumentRig rig;
    const fs::path mp3 = rig.dir.path / "song.mp3";
    std::string why;
    ASSERT_TRUE(test::writeSongFile(mp3.string(), "mp3", test::makeSine(44100, 44100 * 6, 330.0, 2), 44100, &why))
        << why;

    // The first opening has to compute these three stages; otherwise the later check that they
    // were not computed would prove nothing about the caches.
    auto first = openAndAnalyse(rig, mp3, "public.mp3");
    for (AnalysisStage stage : {AnalysisStage::waveform, AnalysisStage::spectrogram, AnalysisStage::chromagram})
        EXPECT_TRUE(computed(first, stage)) << analysisStageName(stage);
    const std::string id = first->songUUID();
    EXPECT_TRUE(isCanonicalUUIDString(id));
    // The test lets go of the first document before it opens the second, so the two are not held
    // at the same time.
    first->documentWindowWillClose();
    first.reset();

    auto second = openAndAnalyse(rig, mp3, "public.mp3");
    EXPECT_EQ(second->songUUID(), id) << "named by the file, not by the opening";
    for (AnalysisStage stage : {AnalysisStage::waveform, AnalysisStage::spectrogram, AnalysisStage::chromagram})
        EXPECT_FALSE(computed(second, stage)) << analysisStageName(stage) << " read from its cache";
    EXPECT_TRUE(second->musicInformationRetrievalController()->spectrogramFromCache());
    ASSERT_TRUE(second->spectrogram());
    EXPECT_TRUE(second->spectrogram()->isComplete());

    // Saved and opened again, the document keeps that identity.
    const fs::path package = rig.dir.path / "saved.orvo";
    Error error;
    ASSERT_TRUE(second->saveToURL(package, kOrvoDocumentType, &error)) << error.description();
    second->documentWindowWillClose();
    second.reset();
    // The package has a different path from the mp3, so an equal identity shows that the song is
    // not named by where its file lies.
    auto reopened = rig.openPackage(package, &error);
    ASSERT_TRUE(reopened) << error.description();
    EXPECT_EQ(reopened->songUUID(), id);
    reopened->documentWindowWillClose();
}

TEST(DocumentAnalysisCaches, AnUnusableCacheFolderCostsOnlyTheCaches) {
    // A case without a spoil function damages nothing and points the cache home at another place
    // instead.
    struct Case {
        const char* what;
        std::function<void(const fs::path& cacheHome)> spoil;
    };
    const std::vector<Case> cases = {
        {"a file where the folder belongs",
         [](const fs::path& home) {
             // With a regular file under this name, no folder can be made at or below that path.
             fs::create_directories(home);
             std::ofstream(home / "Orvo") << "not a folder";
         }},
        {"a folder without write permission",
         [](const fs::path& home) {
             // The subfolders have to exist before the chmod, since nothing can be added to a
             // folder once its mode is 0500 (read and enter, no write).
             for (const char* folder : {"Spectrograms", "Chromagrams", "Waveforms"})
                 fs::create_directories(home / "Orvo" / folder);
             ::chmod((home / "Orvo").c_str(), 0500);
             for (const char* folder : {"Spectrograms", "Chromagrams", "Waveforms"})
                 ::chmod((home / "Orvo" / folder).c_str(), 0500);
         }},
        {"a file system nobody can write", nullptr},
    };
    for (const Case& c : cases) {
        if (std::string(c.what) == "a folder without write permission" && ::geteuid() == 0) continue; // root writes anyway
        DocumentRig rig(4.0);
        fs::path home = rig.dir.path / "cache";
        if (c.spoil) c.spoil(home);
        else home = "/proc/self"; // nobody, root included, makes folders there
        ::setenv("XDG_CACHE_HOME", home.c_str(), 1);
        // The capture starts before the song is opened, so that lines logged during opening and
        // analysis are counted below.
        LogCapture log;
        auto document = openAndAnalyse(rig, rig.song, "com.microsoft.waveform-audio");
        ASSERT_TRUE(document->playbackController()) << c.what;
        EXPECT_TRUE(document->musicInformationRetrievalController()->cachesOff()) << c.what;

        // It shows its waveform and spectrogram...
        ASSERT_TRUE(document->waveform()) << c.what;
        EXPECT_FALSE(document->waveform()->isCached());
        ASSERT_GT(document->waveform()->sampleCount(), 0u);
        // A sample close to 0.25 shows that the waveform holds the song's audio and not just zeros
        // of the right length.
        EXPECT_NEAR(document->waveform()->valueAtIndex(10), 0.25f, 1e-3f) << c.what;
        ASSERT_TRUE(document->spectrogram()) << c.what;
        EXPECT_TRUE(document->spectrogram()->isComplete()) << c.what;

        // ...plays...
        document->playbackController()->startFilePlaying();
        EXPECT_TRUE(document->playbackController()->isPlaying()) << c.what;
        document->playbackController()->stopFilePlaying();

        // ...and one plain line says why, blaming no audio file.
        int cacheLines = 0;
        for (const auto& line : log.lines()) {
            // The comparison gives 0 or 1, so the sum is the number of lines with this text.
            cacheLines += line.find("Analysis caches are off") != std::string::npos;
            EXPECT_EQ(line.find("Failed to load audio file"), std::string::npos) << line;
        }
        EXPECT_EQ(cacheLines, 1) << c.what << ::testing::PrintToString(log.lines());
        document->documentWindowWillClose();
        // The case without spoil changed no permissions, and its home is not a folder of the test.
        if (!c.spoil) continue;
        ::chmod((home / "Orvo").c_str(), 0700);
        // Write permission comes back so that the folders can be removed again. In the first case
        // these subfolders do not exist and the calls just fail, which is why their results are
        // ignored.
        for (const char* folder : {"Spectrograms", "Chromagrams", "Waveforms"})
            ::chmod((home / "Orvo" / folder).c_str(), 0700);
    }
}

} // namespace
} // namespace orvo::documenttest
