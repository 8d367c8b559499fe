// The whole song view under an X server with the OpenGL spectrogram view:
// a synthetic spectrogram with beats, the ruler, the waveform and the
// playhead in one picture; a pinch from a lane keeps the frame under the
// pointer. Set ORVO_SONGVIEW_PNG to a path to keep the picture.
#include "tests/ui/songview/ControllerFakes.h"

#include "platform/ui/gl/GLView.h"

#include <QApplication>
#include <QSurfaceFormat>

#include <gtest/gtest.h>

namespace orvo::songview::test {
namespace {

// Note 30's row loud in matrix rows 20 … 29 (song frames 10,240 … 15,360 at
// 44.1 kHz, four song frames a spectrogram sample), note 50's in rows 200 … 260.
constexpr uint64_t kLoudNote = 30;
std::shared_ptr<analysis::Spectrogram> syntheticSpectrogram() {
    return filledSpectrogram(1024, [](uint64_t r, uint64_t c) {
        const uint64_t first = (kLoudNote - analysis::kSongSpectrogramStartNote) * 5;
        const uint64_t second = (50 - analysis::kSongSpectrogramStartNote) * 5;
        if (r >= 20 && r < 30 && c >= first && c < first + 5) return 1.0f;
        if (r >= 200 && r < 260 && c >= second && c < second + 5) return 0.8f;
        return 0.0f;
    });
}

const QColor kSpectrogramColour(0x8C, 0x9C, 0xAC);

struct ShownSongView {
    QTemporaryDir dir;
    SongViewFixture beats;
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    std::shared_ptr<FakeSongDocument> document = std::make_shared<FakeSongDocument>();
    std::shared_ptr<VELKSpectrogramViewController> controller = VELKSpectrogramViewController::create();

    ShownSongView() {
        const int64_t frames = 10 * 60 * 44100;
        document->info->frames = frames;
        beats.addBeats(1200, 22050);
        document->locator = beats.locator;
        document->setStorage(beats.storage);
        std::vector<float> peaks(uint64_t(frames) / analysis::kWaveformFramesPerSample);
        for (std::size_t i = 0; i < peaks.size(); ++i) peaks[i] = float(0.45 + 0.4 * std::sin(double(i) * 0.05));
        document->waveform = waveformWithValues(dir, peaks);
        document->zoom = 1;
        document->setSpectrogram(syntheticSpectrogram());
        document->info->setFrame(44100 * 2);
        window->resize(600, 420);
        controller->view()->setParent(window.get());
        controller->view()->setFrame(ui::makeRect(0, 0, 600, 420));
        controller->displayTranscribeViewMode();
        controller->bind("zoomLevel", document, "zoomLevel");
        controller->setRepresentedObject(AnyValue(std::shared_ptr<SongViewDocument>(document)));
        controller->setVisibleStartFrame(0);
        window->show();
        QApplication::processEvents();
    }
    QImage grab() {
        QApplication::processEvents();
        return window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    // The window's y (from its top) of a point `up` points above the note
    // lane's bottom.
    int noteRowY(double up) {
        return int(controller->noteEntryContainerScrollView()->frame().maxY() - up);
    }
};

int darkPixels(const QImage& image, int y0, int y1, int x0, int x1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (qGray(image.pixel(x, y)) < 200) ++n;
    return n;
}

TEST(SongViewPicture, SpectrogramRulerWaveformAndPlayheadInOnePicture) {
    ShownSongView shown;
    auto& c = *shown.controller;
    ASSERT_EQ(c.zoomLevel(), 1);
    const QImage image = shown.grab();
    ASSERT_FALSE(image.isNull());
    if (const QByteArray path = qgetenv("ORVO_SONGVIEW_PNG"); !path.isEmpty()) image.save(QString::fromUtf8(path));

    // The loud note: points 80 … 120 drawn 32 early, its row 64 … 72 up.
    const int y = shown.noteRowY(68);
    EXPECT_EQ(QColor(image.pixel(60, y)), kSpectrogramColour);
    EXPECT_NE(QColor(image.pixel(60, shown.noteRowY(84))), kSpectrogramColour); // two rows up
    EXPECT_NE(QColor(image.pixel(200, y)), kSpectrogramColour);

    // The ruler: the bar number "1" at the song's start, beat ticks every
    // 172 points (half a second at zoom 1), nothing dark between them.
    EXPECT_GT(darkPixels(image, 0, 24, 0, 12), 4);
    for (int tick : {172, 344, 516}) EXPECT_GT(darkPixels(image, 0, 24, tick - 1, tick + 2), 0) << tick;
    EXPECT_EQ(darkPixels(image, 0, 24, 20, 160), 0);
    // The waveform: its colour in the middle of its lane.
    const ui::Rect wave = c.waveformView()->superview()->frame();
    const int mid = int(wave.minY() + wave.height() / 2);
    int waveformColoured = 0;
    for (int x = 0; x < 600; ++x)
        if (QColor(image.pixel(x, mid)) == QColor(0x59, 0x69, 0x7D)) ++waveformColoured;
    EXPECT_GT(waveformColoured, 300);
    // The playhead at 2 s (689 points at zoom 1 is off screen: frame 88,200
    // is point 689) — scroll it into the middle and look for its line.
    c.reflectCurrentFrame(44100 * 2);
    const QImage followed = shown.grab();
    if (const QByteArray path = qgetenv("ORVO_SONGVIEW_PNG"); !path.isEmpty())
        followed.save(QString::fromUtf8(path + ".follow.png"));
    const double x = c.pointFromSample(44100 * 2) - c.playheadContainerScrollView()->documentVisibleRect().origin.x;
    ASSERT_GT(x, 100);
    ASSERT_LT(x, 500);
    const int lineY = int(wave.minY() - 10);
    const QColor at(followed.pixel(int(x), lineY));
    const QColor beside(followed.pixel(int(x) + 20, lineY));
    EXPECT_NE(at, beside);
}

TEST(SongViewPicture, APinchOnALaneKeepsTheFrameUnderThePointer) {
    ShownSongView shown;
    auto& c = *shown.controller;
    c.setVisibleStartFrame(44100 * 60);
    ui::ScrollView* lane = c.noteEntryContainerScrollView();
    const double pointerX = 300;
    const ui::Point inWindow = lane->convertPointToView({pointerX, 20}, nullptr);
    const int64_t frame = c.sampleFromPoint(c.playheadContainerScrollView()->documentVisibleRect().origin.x + pointerX);
    const double before = c.pointFromSample(frame) - c.playheadContainerScrollView()->documentVisibleRect().origin.x;
    lane->magnify(ui::MagnifyEvent{-0.3, inWindow, 0});
    EXPECT_NEAR(c.zoomLevel(), 0.7, 1e-9);
    EXPECT_NEAR(shown.document->zoom, 0.7, 1e-9);
    const double after = c.pointFromSample(frame) - c.playheadContainerScrollView()->documentVisibleRect().origin.x;
    EXPECT_NEAR(after, before, 1);
    EXPECT_FALSE(shown.grab().isNull());
}

// A 30-minute song at 48 kHz (86,400,000 frames; the analysis at 9,600 Hz,
// five song frames a sample, 135,000 rows): notes 40 … 60 only, to keep the
// matrix small; note 50 loud in the last 100 rows.
TEST(SongViewPicture, ThirtyMinutesAt48kHzScrolledToTheEnd) {
    constexpr int64_t kFrames = 30LL * 60 * 48000;
    constexpr uint64_t kRows = 135000;
    auto spectrogram = analysis::Spectrogram::initWithSampleRate(9600, 128, 5, 40, 60, &droppingExecutor());
    const uint64_t columns = spectrogram->frequencyBinCount();
    auto matrix = VELKMutableRealMatrix::matrixWithRows(kRows, columns);
    for (uint64_t r = kRows - 100; r < kRows; ++r)
        for (uint64_t c = (50 - 40) * 5 + 1; c < (50 - 40) * 5 + 6; ++c) (*matrix)(r, c) = 1.0f;
    spectrogram->setMatrixRepresentation(matrix);

    auto document = std::make_shared<FakeSongDocument>();
    document->info->rate = 48000;
    document->info->frames = kFrames;
    document->zoom = 1;
    document->displayBeats = false;
    document->setSpectrogram(spectrogram);
    QWidget window;
    // 420 points of lanes, the song's scroller below them.
    const int height = 420 + int(VELKSpectrogramViewController::kSongScrollerHeight);
    window.resize(600, height);
    auto controller = VELKSpectrogramViewController::create();
    auto& c = *controller;
    c.view()->setParent(&window);
    c.view()->setFrame(ui::makeRect(0, 0, 600, height));
    c.displayTranscribeViewMode();
    c.setRepresentedObject(AnyValue(std::shared_ptr<SongViewDocument>(document)));
    window.show();
    QApplication::processEvents();

    c.setVisibleStartFrame(kFrames);
    QApplication::processEvents();
    // The last frame converts exactly, and the view ends on it.
    EXPECT_EQ(c.pointFromSample(kFrames), 675000);
    EXPECT_EQ(c.sampleFromPoint(675000), kFrames);
    EXPECT_EQ(c.visibleEndFrame(), kFrames);
    EXPECT_EQ(c.visibleStartFrame(), kFrames - 600 * 128);

    // The last segment is drawn: note 50's row (80 … 88 up), 32 points early.
    const QImage image = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (const QByteArray path = qgetenv("ORVO_SONGVIEW_END_PNG"); !path.isEmpty()) image.save(QString::fromUtf8(path));
    ASSERT_EQ(c.noteEntryContainerScrollView()->frame().height(), 160);
    const int y = int(c.noteEntryContainerScrollView()->frame().maxY() - 84);
    EXPECT_EQ(QColor(image.pixel(300, y)), kSpectrogramColour);
    EXPECT_NE(QColor(image.pixel(20, y)), kSpectrogramColour); // before the last 100 rows

    // The ruler's labels: a second apart, "29:59" at its frame's point.
    const ui::Rect visible = c.playheadContainerScrollView()->documentVisibleRect();
    const RulerLayout layout = c.timelineView()->layoutTimesInRect(
        ui::makeRect(visible.origin.x, 0, visible.width(), c.timelineView()->frame().height()));
    ASSERT_FALSE(layout.labels.empty());
    bool found = false;
    for (const RulerLabel& label : layout.labels)
        if (label.text == "29:59") {
            found = true;
            EXPECT_NEAR(label.at.x, c.pointFromSample(kFrames - 48000), 3);
        }
    EXPECT_TRUE(found);
    EXPECT_EQ(layout.labels.back().text, "30:00");
}

} // namespace
} // namespace orvo::songview::test

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QSurfaceFormat::setDefaultFormat(orvo::ui::glViewSurfaceFormat());
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
