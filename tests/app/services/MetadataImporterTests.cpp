// Song tags and cover art read from mp3 and m4a files the tests write with
// the ffmpeg tool.
#include "app/MetadataImporter.h"
#include "app/DocumentMetadataImporter.h"

#include "Patience.h"
#include "QtTestLoop.h"
#include "TempDir.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Log.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>

#include <zlib.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using namespace std::chrono_literals;

// Called by the fixture and by the plain artwork tests, so the Qt application exists whichever
// test runs first.
QGuiApplication& app() { return test::qtApplication<QGuiApplication>(); }

// Wraps the text for the shell, so that names with spaces such as "Plain Song.m4a" stay one
// argument. The text itself must hold no single quote.
std::string quoted(const std::string& s) { return "'" + s + "'"; }

QImage solid(int width, int height, QColor colour) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Counts the calls, so that a second report shows up, and keeps the importer's address only to
// compare it. It does not own the importer.
struct Recorder : MetadataImporterDelegate {
    void metadataImporterDidFinishImporting(MetadataImporter& importer) override {
        ++calls;
        last = &importer;
    }
    int calls = 0;
    MetadataImporter* last = nullptr;
};

class MetadataImporterTest : public ::testing::Test {
protected:
    // Runs the main queue until no importer is alive: every import begun has
    // then told its delegate, or found it cleared.
    static bool everyImportDone() {
        // A test has to release its own importer before calling this. A reference still held keeps
        // the count above zero until the wait gives up.
        return DispatchQueue::main()->runUntil([] { return LiveInstances<MetadataImporter>::count() == 0; },
                                               orvo::test::kHangGuard);
    }
    void SetUp() override {
        app();
        // A non-zero exit status means the tool cannot be run. The test is then skipped, not
        // failed, since its input files cannot be made.
        if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
        // The cover is 4:3, which is where the later sizes 248 × 186 and 512 × 384 come from, and
        // its colour is checked again after the import.
        ASSERT_TRUE(solid(640, 480, QColor(200, 30, 40)).save(QString::fromStdString(dir.file("cover.png"))));
    }
    // A one-second tone with the given tags (-metadata arguments) and, when
    // asked, the cover as attached picture.
    std::string write(const std::string& name, const std::string& tags, bool cover) {
        const std::string out = dir.file(name);
        const bool mp3 = name.ends_with(".mp3");
        std::string command = "ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=1 ";
        // The tone is input 0 and the picture input 1, so both are mapped explicitly. The video
        // stream is copied, which stores the PNG as it is instead of encoding it again.
        if (cover) command += "-i " + quoted(dir.file("cover.png")) + " -map 0:a -map 1:v -c:v copy -disposition:v attached_pic ";
        command += mp3 ? "-c:a libmp3lame -id3v2_version 3 " : "-c:a aac ";
        // Tags follow the inputs and precede the output name, so ffmpeg applies them to the file
        // being written.
        command += tags + " " + quoted(out) + " 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return out;
    }

    test::TempDir dir;
};

TEST_F(MetadataImporterTest, TaggedMp3AndM4aGiveTitleArtistAlbumAndArtwork) {
    // The two containers store tags and pictures differently, yet the same values must come out of
    // both.
    for (const char* name : {"song.mp3", "song.m4a"}) {
        SCOPED_TRACE(name);
        const std::string file = write(name,
                                       "-metadata title='Ein Lied' -metadata artist='Die Künstlerin' "
                                       "-metadata album='Das Album' -metadata album_artist='Alle' "
                                       "-metadata track=3/12 -metadata date=2019",
                                       true);
        auto importer = MetadataImporter::initWithFileURL(file, nullptr);
        // The results are read right after this call without running the main queue, so importNow
        // has to finish the import before it returns.
        importer->importNow();
        EXPECT_EQ(importer->title(), "Ein Lied");
        EXPECT_EQ(importer->artist(), "Die Künstlerin");
        EXPECT_EQ(importer->album(), "Das Album");
        EXPECT_EQ(importer->albumArtist(), "Alle");
        // The tag text is 3/12, track and total, and the number before the slash is the one kept.
        EXPECT_EQ(importer->track(), 3);
        EXPECT_EQ(importer->recordingYear(), 2019);
        ASSERT_TRUE(importer->duration());
        // Lossy encoders may pad the sound a little, hence the tolerance of a tenth of a second.
        EXPECT_NEAR(*importer->duration(), 1.0, 0.1);

        // 640 × 480 red artwork drawn 248 × 186 in the middle of 248 × 248.
        const QImage& art = importer->albumArt();
        // The scale is 248 / 640 = 0.3875, so the height is 480 * 0.3875 = 186 and (248 - 186) / 2
        // = 31 rows stay free above and below. Rows 15 and 232 lie inside those two bands.
        ASSERT_EQ(art.size(), QSize(248, 248));
        EXPECT_EQ(qAlpha(art.pixel(124, 15)), 0) << "transparent band above";
        EXPECT_EQ(qAlpha(art.pixel(124, 232)), 0) << "transparent band below";
        const QColor middle = art.pixelColor(124, 124);
        EXPECT_NEAR(middle.red(), 200, 3);
        EXPECT_NEAR(middle.green(), 30, 3);
        EXPECT_EQ(middle.alpha(), 255);
    }
}

TEST_F(MetadataImporterTest, TheDocumentsImportGetsTheTagsAndJpegArtworkOnceAndNothingAfterCancel) {
    const std::string file = write("tagged.mp3", "-metadata title='Ein Lied' -metadata artist=A -metadata track=3/12", true);
    auto begin = documentMetadataImportFactory();
    int calls = 0;
    ImportedSongMetadata got;
    // The returned handle has to be kept while the import runs. Dropping it ends the import's
    // interest in the callback, as the second half of this test checks.
    auto import = begin(file, [&](const ImportedSongMetadata& m) {
        ++calls;
        got = m;
    });
    ASSERT_TRUE(DispatchQueue::main()->runUntil([&] { return calls > 0; }, orvo::test::kHangGuard));
    import.reset();
    // Waiting until no importer is left gives a wrong second call the chance to arrive before the
    // count is compared with one.
    ASSERT_TRUE(everyImportDone());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(got.title, "Ein Lied");
    EXPECT_EQ(got.artist, "A");
    EXPECT_EQ(got.track, 3);
    ASSERT_TRUE(got.albumArtJPEG);
    const QImage art = QImage::fromData(QByteArray(reinterpret_cast<const char*>(got.albumArtJPEG->data()),
                                                   qsizetype(got.albumArtJPEG->size())), "JPG");
    // This path does not use the square of 248: 640 × 480 scaled by 0.8 gives 512 × 384.
    EXPECT_EQ(art.size(), QSize(512, 384)) << "the art in its own proportions, without margins (no black bars)";

    // Cancelled at once (the document closed): never told.
    int late = 0;
    auto cancelled = begin(file, [&](const ImportedSongMetadata&) { ++late; });
    // There are two ways to give up an import: cancel with the handle still held, and release of
    // the handle without a cancel. Neither may reach the callback.
    cancelled->cancel();
    auto dropped = begin(file, [&](const ImportedSongMetadata&) { ++late; });
    dropped.reset();
    // The cancelled import is still held: the dropped one has been told or not.
    ASSERT_TRUE(DispatchQueue::main()->runUntil([] { return LiveInstances<MetadataImporter>::count() == 1; },
                                                orvo::test::kHangGuard));
    EXPECT_EQ(late, 0);
    // With the last handle gone the count can reach zero, and the callback is checked once more
    // after that.
    cancelled.reset();
    ASSERT_TRUE(everyImportDone());
    EXPECT_EQ(late, 0);
}

TEST_F(MetadataImporterTest, MissingTagsStayUnsetAndTitleFallsBackToTheFileName) {
    const std::string file = write("Plain Song.m4a", "-metadata track=-2 -metadata comment=x", false);
    auto importer = MetadataImporter::initWithFileURL("file://" + file, nullptr);
    importer->importNow();
    // The fallback is the file's name without its extension.
    EXPECT_EQ(importer->title(), "Plain Song");
    EXPECT_EQ(importer->artist(), std::nullopt);
    EXPECT_EQ(importer->album(), std::nullopt);
    EXPECT_EQ(importer->track(), std::nullopt) << "a negative track text is dropped";
    EXPECT_TRUE(importer->albumArt().isNull());
}

TEST_F(MetadataImporterTest, UnreadableFileGivesNothingAndTellsTheDelegateOnce) {
    // The name ends in mp3 but the content is plain text, so the failure comes from reading the
    // file and not from its extension.
    std::ofstream(dir / "garbage.mp3") << "this is not audio";
    Recorder delegate;
    auto importer = MetadataImporter::initWithFileURL(dir.file("garbage.mp3"), &delegate);
    importer->beginMetadataImport();
    // A second begin on the same importer must not lead to a second report. The final count of one
    // checks this.
    importer->beginMetadataImport();
    ASSERT_TRUE(DispatchQueue::main()->runUntil([&] { return delegate.calls > 0; }, orvo::test::kHangGuard));
    EXPECT_EQ(delegate.last, importer.get());
    EXPECT_EQ(importer->title(), std::nullopt) << "no title from the name of a file that cannot be read";
    EXPECT_EQ(importer->duration(), std::nullopt);
    EXPECT_TRUE(importer->albumArt().isNull());
    // The test's own reference has to go first, or everyImportDone would wait for this importer
    // until it times out.
    importer.reset();
    ASSERT_TRUE(everyImportDone());
    EXPECT_EQ(delegate.calls, 1);
}

TEST_F(MetadataImporterTest, ClearedDelegateIsNotTold) {
    const std::string file = write("t.mp3", "-metadata title=T", false);
    Recorder delegate;
    auto importer = MetadataImporter::initWithFileURL(file, &delegate);
    importer->beginMetadataImport();
    // The delegate is cleared before the main queue gets to run, so the import is already under
    // way but has nobody to tell when it ends.
    importer->setDelegate(nullptr);
    importer.reset();
    ASSERT_TRUE(everyImportDone());
    EXPECT_EQ(delegate.calls, 0);
}

TEST(MetadataArtworkTest, ImagesAreCentredInTheArtworkSize) {
    app();
    // For 300 × 600 the height limits the scale: the width becomes 300 * 248 / 600 = 124 and the
    // left margin (248 - 124) / 2 = 62. The 100 × 100 case shows that small pictures are enlarged.
    struct Case {
        QSize source;
        QRect drawn;
    } cases[] = {
        {{640, 480}, {0, 31, 248, 186}},
        {{300, 600}, {62, 0, 124, 248}},
        {{100, 100}, {0, 0, 248, 248}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source.width());
        QImage art = MetadataImporter::imageDrawnIntoArtworkSize(solid(c.source.width(), c.source.height(), Qt::blue));
        ASSERT_EQ(art.size(), QSize(248, 248));
        QRect opaque;
        // Unites the fully opaque pixels into their bounding rectangle. A half-transparent edge
        // does not count, so the picture has to cover whole pixels.
        for (int y = 0; y < 248; ++y)
            for (int x = 0; x < 248; ++x)
                if (qAlpha(art.pixel(x, y)) == 255) opaque |= QRect(x, y, 1, 1);
        EXPECT_EQ(opaque, c.drawn);
    }
}

// A PNG of 1 × 1 pixel whose header claims `side` × `side`.
QByteArray pngClaiming(int side) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    solid(1, 1, Qt::green).save(&buffer, "PNG");
    // PNG stores its numbers with the highest byte first, so byte i takes the bits from 24 - 8 * i
    // upwards.
    auto put32 = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; ++i) png[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xff);
    };
    // The 8-byte signature and the first chunk's length and type take 16 bytes, so the width is at
    // 16 and the height at 20.
    put32(16, static_cast<uint32_t>(side));
    put32(20, static_cast<uint32_t>(side));
    // The checksum covers the 4-byte chunk type and 13 bytes of header data, 17 bytes from offset
    // 12, and is stored at 12 + 17 = 29. Left stale, it would make the picture merely broken and
    // not huge.
    put32(29, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(png.constData() + 12), 17)));
    return png;
}

TEST(MetadataArtworkTest, HugeOrBrokenPicturesAreRefused) {
    app();
    LogCapture log;
    // At four bytes a pixel, 60000 × 60000 would need about 14 GB, so this has to be refused by
    // its claimed size.
    EXPECT_TRUE(MetadataImporter::artworkFromEncodedImage(pngClaiming(60000)).isNull());
    EXPECT_TRUE(MetadataImporter::artworkFromEncodedImage("\x89PNG broken").isNull());
    // One log line for each refused picture.
    EXPECT_EQ(log.lines().size(), 2u);
    QByteArray fine;
    QBuffer buffer(&fine);
    buffer.open(QIODevice::WriteOnly);
    // A large but reasonable picture still passes, so the size limit does not simply refuse
    // whatever exceeds the artwork size.
    solid(2000, 1000, Qt::green).save(&buffer, "PNG");
    EXPECT_EQ(MetadataImporter::artworkFromEncodedImage(fine).size(), QSize(248, 248));
}

} // namespace
} // namespace orvo
