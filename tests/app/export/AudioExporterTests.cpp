// The audio export as the user starts it: a region at a speed, pitch and
// isolation into aif, wav and m4a (length, pitch and tags measured on the
// file), on a thread of its own while the main queue turns, and the ways an
// export ends without a new file: cancel, unwritable destinations, refused
// requests, a render that throws.
#include "app/OrvoAudioExporter.h"

#include "platform/foundation/Log.h"
#include "playback/isolation/KeldraSettings.h"
#include "tests/playback/ExportRig.h"

#include "TestSignals.h"

#include <QBuffer>
#include <QImage>

extern "C" {
#include <libavformat/avformat.h>
}

#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

using namespace orvo;
using namespace orvo::playbacktest;
namespace ts = orvo::test;
namespace fs = std::filesystem;

namespace {

constexpr double kCentreHz = 440.0; // in both channels: the isolated part
constexpr double kLeftHz = 1000.0;  // in the left channel only: removed by the isolation

// Hears what the exporter tells its delegate, on the main thread.
struct ExportListener : OrvoAudioExporterDelegate {
    // Progress values in the order they arrived, so a test can check that they rise and use the
    // first one as proof that rendering has begun.
    std::vector<double> progress;
    int completions = 0;
    // Counts progress calls that come after the completion; runExport expects none.
    int progressAfterCompletion = 0;
    // Once a single call arrives off the main thread this stays false, because both callbacks AND
    // their own check into it.
    bool onMainThread = true;
    std::string url;
    std::optional<Error> error;
    void audioExporterUpdatedFileExportWithProgress(OrvoAudioExporter&, double p) override {
        onMainThread = onMainThread && mainQueue().isCurrent();
        if (completions) ++progressAfterCompletion;
        progress.push_back(p);
    }
    void audioExporterDidFinishExportingFileAtURL(OrvoAudioExporter&, const std::string& u,
                                                  const Error* e) override {
        onMainThread = onMainThread && mainQueue().isCurrent();
        ++completions;
        url = u;
        // A null error means success and leaves the optional empty. The error is copied, so tests
        // can read it after the callback has returned.
        if (e) error = *e;
    }
};

// Throws from the render once it has begun the file: the export thread's
// guard must catch it.
struct ThrowingExporter : OrvoAudioExporter {
    // Gives null when the song does not open, so the caller's ASSERT_TRUE stops the test before an
    // export is tried.
    static std::shared_ptr<ThrowingExporter> make(const std::string& songPath) {
        std::shared_ptr<ThrowingExporter> exporter(new ThrowingExporter);
        return exporter->openAudioFileAtURL(songPath, nullptr) ? exporter : nullptr;
    }
    // Writes a few bytes to the path it is given before throwing, so the test can also check that
    // a half-written file is cleared away and not merely that the exception is caught.
    bool renderRange(VELKFrameRange, const std::string& path, Error*) override {
        std::ofstream(path) << "half a file";
        throw std::runtime_error("the render failed");
    }
};

// Names of everything directly in the folder, subfolders included. Directory iteration has no
// fixed order, hence the sort; the lists that tests compare against must be in sorted order too.
std::vector<std::string> filesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Reads the raw bytes in binary mode, so the result can be compared byte for byte. A file that
// cannot be opened gives an empty string.
std::string contentsOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Encodes a plain red picture in memory. The tests recognise it later by its size alone, so the
// width and height should differ to show up a swap.
std::vector<uint8_t> pngImage(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// The tags FFmpeg reads from a file, and its cover art (empty: none).
struct ProbedTags {
    // Tells a file that FFmpeg could not open from one that opened but has no tags; without it,
    // checks for absent tags would pass on a broken file.
    bool opened = false;
    std::map<std::string, std::string> tags;
    QImage cover;
    // Counted apart from the image, since cover holds just the last picture found and would hide a
    // duplicate.
    int coverStreams = 0;
};
ProbedTags probeTags(const std::string& path) {
    ProbedTags probed;
    AVFormatContext* context = nullptr;
    // On failure avformat_open_input leaves nothing to close, so returning here leaks nothing.
    if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) != 0) return probed;
    probed.opened = true;
    const AVDictionaryEntry* entry = nullptr;
    // Each call continues after the entry passed in, and null ends the walk. Keys are stored as
    // FFmpeg names them, such as "date" for the year.
    while ((entry = av_dict_get(context->metadata, "", entry, AV_DICT_IGNORE_SUFFIX)))
        probed.tags[entry->key] = entry->value;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* stream = context->streams[i];
        if (!(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
        ++probed.coverStreams;
        // The packet belongs to the stream, so the picture is decoded into an image of its own
        // before the context is closed. Data that is not PNG gives a null image, whose size
        // matches no expected cover.
        probed.cover = QImage::fromData(stream->attached_pic.data, stream->attached_pic.size, "PNG");
    }
    avformat_close_input(&context);
    return probed;
}

// A four-second stereo song: a centred tone and a tone in the left channel only.
struct ExportTest : ::testing::Test {
    std::shared_ptr<ManualAudioBackend> backend = installManualBackend();
    // Must be declared before songPath, whose initialiser asks it for a path.
    ts::TempDir dir{"orvo-audio-export"};
    std::string songPath = dir.file("song.wav");
    // Tests that export several times replace this before each makeExporter call, so that counts,
    // progress and errors start afresh.
    std::shared_ptr<ExportListener> listener = std::make_shared<ExportListener>();

    // Writes the song that the tests open by default. The left channel is the sum of two tones at
    // 0.3 each, so it peaks at 0.6 at most and does not clip; the right channel holds the centred
    // tone alone.
    void SetUp() override {
        useDefaults(0); // the finer kit engine: exact pitch
        const size_t frames = 4 * kRate;
        ts::Samples left = ts::sine(kCentreHz, 0.3, kRate, frames);
        const ts::Samples side = ts::sine(kLeftHz, 0.3, kRate, frames);
        for (size_t i = 0; i < frames; ++i)
            left[i] += side[i];
        ASSERT_TRUE(ts::WriteWav(songPath, {left, ts::sine(kCentreHz, 0.3, kRate, frames)}, kRate));
    }

    // Opens whatever songPath names now and attaches the current listener, so both must be set
    // before the call. On failure it records the error and returns null, which callers check.
    std::shared_ptr<OrvoAudioExporter> makeExporter() {
        Error error;
        auto exporter = OrvoAudioExporter::initWithAudioFileAtURL("file://" + songPath, &error);
        EXPECT_TRUE(exporter) << error.description();
        if (exporter) exporter->setDelegate(listener);
        return exporter;
    }

    // Half a second from 0.5 s in, at half speed, two semitones down,
    // isolating the centre.
    OrvoAudioExportRequest loopRequest(const std::string& name) {
        OrvoAudioExportRequest request;
        request.destinationURL = "file://" + dir.file(name);
        request.region = std::make_shared<OrvoMarkerRegionEntry>(1);
        // Start and length in frames: 22050 at 44100 frames a second is 0.5 s for each.
        request.region->setRange({22050, 22050});
        request.playbackSpeed = 0.5;
        request.playbackPitch = -2.0;
        request.keldraSettingsData = *KeldraSettings(false, false, 0.0, 0.1, 20.0, 20000.0).JSONData();
        return request;
    }

    // Starts the export on its thread and turns the main queue until the
    // completion came and the thread let the exporter go.
    void runExport(const std::shared_ptr<OrvoAudioExporter>& exporter, OrvoAudioExportRequest request,
                   const std::function<void()>& whileRunning = {}) {
        exporter->startExport(std::move(request));
        ASSERT_TRUE(mainQueue().runUntil(
            [&] {
                if (whileRunning) whileRunning();
                return listener->completions > 0 && exporter.use_count() == 1;
            },
            std::chrono::seconds(120)));
        // Runs what is still queued, so that a second completion or a late progress call would be
        // counted by the checks below.
        mainQueue().runUntilIdle();
        EXPECT_EQ(listener->completions, 1);
        EXPECT_EQ(listener->progressAfterCompletion, 0);
        EXPECT_TRUE(listener->onMainThread);
    }
};

TEST_F(ExportTest, ALoopAtHalfSpeedTwoSemitonesDownAndIsolatedInEveryType) {
    auto metadata = std::make_shared<OrvoDocumentMetadata>();
    metadata->setArtist("The Artist");
    metadata->setAlbum("The Album");
    metadata->setAlbumYear(1987);
    metadata->setAlbumArtworkData(pngImage(4, 3));
    // Two semitones down is a factor of 2^(-1/6), about 0.891, and 440 * 0.891 is about 392.
    const double expectedHz = kCentreHz * std::pow(2.0, -2.0 / 12.0); // 392.0
    for (const char* name : {"loop.aif", "loop.wav", "loop.m4a"}) {
        SCOPED_TRACE(name);
        listener = std::make_shared<ExportListener>();
        auto exporter = makeExporter();
        ASSERT_TRUE(exporter);
        auto request = loopRequest(name);
        request.metadata = metadata;
        request.exportTags = true; // written into the m4a only
        // Passes a copy, because the request's URL is compared with the reported one afterwards.
        runExport(exporter, request);
        ASSERT_FALSE(listener->error) << listener->error->description();
        EXPECT_EQ(listener->url, request.destinationURL);

        const ReadBack back = readBack(dir.file(name));
        ASSERT_TRUE(back.file);
        EXPECT_EQ(back.frames, 44100) << "the region's 22,050 frames at half speed";
        ASSERT_EQ(back.channels.size(), 2u);
        // Skips the first quarter of a second, so that the start of the render does not affect the
        // measurements.
        const ts::Samples left(back.channels[0].begin() + 11025, back.channels[0].end());
        // One percent is about 3.9 Hz here, far less than the 48 Hz to the unshifted 440 Hz tone,
        // so an export that ignored the pitch would fail.
        EXPECT_NEAR(ts::peakFrequency(left, kRate), expectedHz, expectedHz * 0.01);
        // The left-only tone (moved down as well) is gone, the centre stays.
        const double centre = ts::toneAmplitude(left.data(), left.size(), expectedHz, kRate);
        // The side tone is transposed by the same ratio, 1000 * 392 / 440 or about 891 Hz, so that
        // is where any remainder has to be looked for.
        const double side =
            ts::toneAmplitude(left.data(), left.size(), kLeftHz * expectedHz / kCentreHz, kRate);
        EXPECT_GT(centre, 0.2);
        // Both tones have the same amplitude in the song's left channel, so without isolation this
        // ratio would be near 0 dB.
        EXPECT_LT(ts::decibels(side / centre), -20.0);

        const ProbedTags probed = probeTags(dir.file(name));
        ASSERT_TRUE(probed.opened);
        if (std::string(name) == "loop.m4a") {
            // at() throws when a tag is missing, which also fails the test.
            EXPECT_EQ(probed.tags.at("title"), "loop") << "the file's own name, not the song's";
            EXPECT_EQ(probed.tags.at("artist"), "The Artist");
            EXPECT_EQ(probed.tags.at("album"), "The Album");
            EXPECT_EQ(probed.tags.at("date"), "1987");
            ASSERT_EQ(probed.coverStreams, 1);
            EXPECT_EQ(probed.cover.size(), QSize(4, 3));
        } else {
            EXPECT_EQ(probed.tags.count("title"), 0u);
            EXPECT_EQ(probed.coverStreams, 0);
        }
        ASSERT_GE(listener->progress.size(), 1u);
        EXPECT_GT(listener->progress.back(), 0.0);
        EXPECT_LE(listener->progress.back(), 1.0);
    }
    EXPECT_EQ(filesIn(dir.path), (std::vector<std::string>{"loop.aif", "loop.m4a", "loop.wav", "song.wav"}))
        << "no temporary file left";
}

// A song of six channels (a 5.1 mix), as wav and as AAC in m4a, opens and
// exports folded to stereo.
TEST_F(ExportTest, ASixChannelSongExportsInStereo) {
    std::vector<ts::Samples> six(6, ts::Samples(size_t(kRate), 0.0f));
    // The other five channels are silent, so any sound in the export must have come from this one.
    six[2] = ts::sine(kCentreHz, 0.3, kRate, size_t(kRate)); // the centre channel
    for (const char* kind : {"wav", "m4a"}) {
        SCOPED_TRACE(kind);
        const bool aac = std::string(kind) == "m4a";
        // Replaces the fixture's song; makeExporter below opens this path.
        songPath = dir.file(std::string("surround-song.") + kind);
        ASSERT_TRUE(aac ? ts::WriteM4a(songPath, six, kRate) : ts::WriteWav(songPath, six, kRate));
        listener = std::make_shared<ExportListener>();
        auto exporter = makeExporter();
        ASSERT_TRUE(exporter) << "a six-channel song does not open for export";
        const std::string name = std::string("Surround-") + kind + ".wav";
        auto request = loopRequest(name);
        request.region.reset(); // the whole song
        // With speed and pitch neutral and no isolation, the export should be as long as the song,
        // and its level depends on the fold to stereo.
        request.playbackSpeed = 1.0;
        request.playbackPitch = 0.0;
        request.keldraSettingsData.clear();
        runExport(exporter, request);
        ASSERT_FALSE(listener->error) << listener->error->description();
        const ReadBack back = readBack(dir.file(name));
        ASSERT_TRUE(back.file);
        // AAC works in blocks of 1024 frames, so the tolerance allows for two of them.
        if (aac) EXPECT_NEAR(double(back.frames), double(kRate), 2048.0) << "the coder's priming aside";
        else EXPECT_EQ(back.frames, kRate);
        ASSERT_EQ(back.channels.size(), 2u);
        // A 0.3 sine has an RMS of about 0.21. The threshold leaves room for the fold to lower it,
        // while a dropped centre would give silence.
        EXPECT_GT(ts::rms(back.channels[0], size_t(kRate / 4), size_t(kRate / 2)), 0.05) << "the centre is heard";
    }
}

TEST_F(ExportTest, WithoutYearOrArtworkNoDateAndNoCoverAreWritten) {
    auto exporter = makeExporter();
    ASSERT_TRUE(exporter);
    auto metadata = std::make_shared<OrvoDocumentMetadata>();
    metadata->setArtist("The Artist");
    // Artwork that is set but empty must count as no artwork.
    metadata->setAlbumArtworkData(std::vector<uint8_t>{});
    auto request = loopRequest("Take Two.m4a");
    request.metadata = metadata;
    request.exportTags = true;
    request.region.reset(); // the whole song
    request.playbackSpeed = 1.0;
    runExport(exporter, request);
    ASSERT_FALSE(listener->error) << listener->error->description();
    // The pitch is still two semitones down, which must not change the length. The count is exact
    // even for m4a, so no coder padding may show when the file is read back.
    EXPECT_EQ(readBack(dir.file("Take Two.m4a")).frames, 4 * kRate);
    const ProbedTags probed = probeTags(dir.file("Take Two.m4a"));
    ASSERT_TRUE(probed.opened);
    EXPECT_EQ(probed.tags.at("title"), "Take Two");
    EXPECT_EQ(probed.tags.at("artist"), "The Artist");
    EXPECT_EQ(probed.tags.count("date"), 0u);
    EXPECT_EQ(probed.tags.count("album"), 0u);
    EXPECT_EQ(probed.coverStreams, 0);
}

TEST_F(ExportTest, TheMainQueueTurnsWhileTheExportRuns) {
    auto exporter = makeExporter();
    ASSERT_TRUE(exporter);
    auto request = loopRequest("long.wav");
    request.region.reset(); // four seconds at half speed: eight
    // A block queued on the main queue meanwhile runs before the export ends.
    int turnsBeforeCompletion = 0;
    // The callback runs many times; this flag queues the block once, after the first progress has
    // shown that the render is under way.
    bool queued = false;
    runExport(exporter, request, [&] {
        if (!queued && !listener->progress.empty()) {
            queued = true;
            // Adds 1 if the block runs before the completion and 0 if it runs after. Capturing
            // locals by reference works because runExport drains the queue before it returns.
            dispatchAsyncMain([&] { turnsBeforeCompletion += listener->completions == 0; });
        }
    });
    ASSERT_FALSE(listener->error) << listener->error->description();
    EXPECT_EQ(turnsBeforeCompletion, 1);
    const auto& p = listener->progress;
    ASSERT_GE(p.size(), 5u) << "progress arrives while it renders";
    for (size_t i = 1; i < p.size(); ++i)
        EXPECT_GT(p[i], p[i - 1]);
    // Four seconds at half speed last eight.
    EXPECT_EQ(readBack(dir.file("long.wav")).frames, 8 * kRate);
}

TEST_F(ExportTest, ACancelLeavesNoFileAndAnEarlierFileUntouched) {
    // The pass without a file has to come first, since the second leaves its out.wav in the
    // folder.
    for (bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "over an earlier file" : "no earlier file");
        listener = std::make_shared<ExportListener>();
        const std::string out = dir.file("out.wav");
        if (earlier) std::ofstream(out) << "an earlier take";
        auto exporter = makeExporter();
        ASSERT_TRUE(exporter);
        auto request = loopRequest("out.wav");
        // 2^32 frames are about 27 hours at 44100 a second, and twice that at half speed, so the
        // export cannot finish before the cancel arrives.
        request.region->setRange({0, uint64_t(1) << 32}); // far past the song's end: silence until the cancel
        bool cancelled = false;
        runExport(exporter, request, [&] {
            // Waiting for progress makes sure that the cancel hits a running render; the case
            // before the start is tested below.
            if (!cancelled && !listener->progress.empty()) {
                exporter->cancelFileExportOperation();
                cancelled = true;
            }
        });
        ASSERT_TRUE(cancelled);
        ASSERT_TRUE(listener->error);
        EXPECT_EQ(listener->error->code, kOrvoOutputAudioUnitErrorExportCancelled);
        if (earlier) {
            EXPECT_EQ(contentsOf(out), "an earlier take");
            EXPECT_EQ(filesIn(dir.path), (std::vector<std::string>{"out.wav", "song.wav"}));
        } else {
            EXPECT_EQ(filesIn(dir.path), (std::vector<std::string>{"song.wav"}));
        }
    }
    // A cancel before the thread renders anything.
    listener = std::make_shared<ExportListener>();
    auto exporter = makeExporter();
    ASSERT_TRUE(exporter);
    // The cancel comes before startExport, so starting must not clear it.
    exporter->cancelFileExportOperation();
    runExport(exporter, loopRequest("early.wav"));
    ASSERT_TRUE(listener->error);
    EXPECT_EQ(listener->error->code, kOrvoOutputAudioUnitErrorExportCancelled);
    EXPECT_FALSE(fs::exists(dir.file("early.wav")));
}

TEST_F(ExportTest, FailuresAndRefusalsAreReportedAndLeaveNothingBehind) {
    fs::create_directory(dir.path / "taken.wav"); // a folder where the file should go
    fs::create_directory(dir.path / "empty");
    // Kept to show at the end that the refused export over the song left its bytes unchanged.
    const std::string song = contentsOf(songPath);
    struct Case {
        const char* what;
        std::string destination;
        double speed;
        std::string domain;
        long code;
    } cases[] = {
        {"a folder that does not exist", dir.file("missing/out.wav"), 0.5, OrvoOutputAudioUnitErrorDomain,
         kOrvoOutputAudioUnitErrorExportWrite},
        {"no file name", dir.file("empty") + "/", 0.5, OrvoOutputAudioUnitErrorDomain,
         kOrvoOutputAudioUnitErrorExportWrite},
        {"a folder in the file's place", dir.file("taken.wav"), 0.5, kOrvoAudioExporterErrorDomain,
         kOrvoAudioExporterErrorSave},
        {"an unknown type", dir.file("empty/out.aiff"), 0.5, OrvoOutputAudioUnitErrorDomain,
         kOrvoOutputAudioUnitErrorExportFileType},
        {"the song itself", songPath, 0.5, OrvoOutputAudioUnitErrorDomain,
         kOrvoOutputAudioUnitErrorExportOverSource},
        {"speed 0", dir.file("empty/out.wav"), 0.0, kOrvoAudioExporterErrorDomain,
         kOrvoAudioExporterErrorSpeed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        listener = std::make_shared<ExportListener>();
        auto exporter = makeExporter();
        ASSERT_TRUE(exporter);
        auto request = loopRequest("unused.wav");
        request.destinationURL = c.destination;
        request.playbackSpeed = c.speed;
        LogCapture log;
        runExport(exporter, request);
        ASSERT_TRUE(listener->error);
        EXPECT_EQ(listener->error->domain, c.domain);
        EXPECT_EQ(listener->error->code, c.code);
        EXPECT_FALSE(listener->error->localizedDescription.empty());
        EXPECT_EQ(listener->error->localizedDescription.find(dir.path.string()), std::string::npos)
            << "no paths in what the user reads";
    }
    // The folder "missing" is not in the list, so a failed export must not create the
    // destination's folder either.
    EXPECT_EQ(filesIn(dir.path), (std::vector<std::string>{"empty", "song.wav", "taken.wav"}));
    EXPECT_TRUE(fs::is_empty(dir.path / "empty"));
    EXPECT_TRUE(fs::is_empty(dir.path / "taken.wav"));
    EXPECT_EQ(contentsOf(songPath), song);
}

TEST_F(ExportTest, ARenderThatThrowsIsCaughtReportedAndLeavesNoFile) {
    auto exporter = ThrowingExporter::make(songPath);
    ASSERT_TRUE(exporter);
    exporter->setDelegate(listener);
    LogCapture log;
    // runExport takes a pointer to the base class. Passing the derived pointer would create a
    // converted temporary, a second owner that keeps use_count from reaching 1, so ownership is
    // moved to a base pointer and the first one is dropped.
    std::shared_ptr<OrvoAudioExporter> base = exporter;
    exporter.reset();
    runExport(base, loopRequest("out.wav"));
    ASSERT_TRUE(listener->error);
    EXPECT_EQ(listener->error->domain, kOrvoAudioExporterErrorDomain);
    EXPECT_EQ(listener->error->code, kOrvoAudioExporterErrorFailed);
    EXPECT_TRUE(log.contains("Caught exception: the render failed"));
    // The bytes that renderRange wrote before throwing must be gone as well.
    EXPECT_EQ(filesIn(dir.path), (std::vector<std::string>{"song.wav"}));
}

TEST_F(ExportTest, ASongThatIsNoAudioFileIsABadAudioFile) {
    std::ofstream(dir.file("notes.wav")) << "not audio";
    // A file with the wrong content and a file that is absent must give the same error.
    for (const std::string& url : {"file://" + dir.file("notes.wav"), "file://" + dir.file("absent.wav")}) {
        SCOPED_TRACE(url);
        LogCapture log;
        Error error;
        EXPECT_FALSE(OrvoAudioExporter::initWithAudioFileAtURL(url, &error));
        EXPECT_EQ(error.domain, "VELKOrvoErrorDomain");
        EXPECT_EQ(error.code, 0);
        EXPECT_EQ(error.localizedDescription, "Bad Audio File");
        EXPECT_EQ(error.recoverySuggestion, "There was an error while loading the audio file.");
    }
}

} // namespace
