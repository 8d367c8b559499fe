// The lanes over the real geometry of a generated 10-minute song with beats
// at 120 bpm: labels that do not collide, ticks a readable distance apart,
// bar numbers on the downbeats, and the playhead over it all. With
// ORVO_LANE_PNG_DIR set, the renderings are written there to look at.
#include "tests/ui/songview/LaneFakes.h"
#include "ui/songview/LaneSupport.h"
#include "ui/songview/OrvoPlayheadViews.h"
#include "ui/songview/OrvoTimelineView.h"
#include "ui/songview/OrvoWaveformView.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using namespace orvo;
using namespace orvo::songview;
using namespace orvo::songview::test;

namespace {

// Builds one synthetic ten-minute song and draws the ruler, the waveform lane and the playhead
// overlay from it through the real geometry. Song fills a document fixture, opens a geometry
// viewport over it at the given zoom and makes a waveform from computed peaks. The first test
// checks layouts at three zoom levels, then renders them. The second paints the views onto one
// image and reads back single pixels, so it depends on exact colours and rows. Both hand their
// images to save, which writes them on request.
constexpr int64_t kRate = 44100;
constexpr int64_t kSongFrames = 10 * 60 * kRate;

// A song-like envelope: bars of four beats, louder on the beat, a quiet
// intro and a fade out.
std::vector<float> generatedPeaks() {
    // Whole-number division: a remainder of frames too short for one more waveform sample gets no
    // peak.
    const uint64_t count = uint64_t(kSongFrames) / analysis::kWaveformFramesPerSample;
    std::vector<float> peaks(count);
    for (uint64_t i = 0; i < count; ++i) {
        const double t = double(i * analysis::kWaveformFramesPerSample) / kRate;
        // Position within the current half-second beat, from 0 up to 1. At 0 the decay term below
        // is 1, so the beat factor starts at 0.55 + 0.45 = 1 and falls to about 0.55 before the
        // next beat.
        const double beat = std::fmod(t, 0.5) / 0.5;
        // Halfway through the fade, at t = 590, the level is (600 - 590) / 20 * 0.8 = 0.4. The max
        // keeps the level from going negative past 600 seconds.
        const double level = t < 8 ? 0.25 : t > 580 ? std::max(0.0, (600 - t) / 20) * 0.8 : 0.8;
        // The sine ripple scales by 0.7 to 1, so neighbouring peaks differ while no peak exceeds
        // the level, at most 0.8.
        peaks[i] = float(level * (0.55 + 0.45 * std::exp(-6 * beat)) * (0.85 + 0.15 * std::sin(i * 0.37)));
    }
    return peaks;
}

struct Song {
    SongViewFixture doc;
    std::shared_ptr<GeometryViewport> viewport;
    QTemporaryDir dir;
    std::shared_ptr<analysis::Waveform> waveform;
    std::shared_ptr<ObservablePlaybackInfo> info = std::make_shared<ObservablePlaybackInfo>();

    explicit Song(double zoom) {
        doc.info->frames = kSongFrames;
        doc.laneWidth = doc.viewWidth = 1400;
        doc.labelTextWidth = labelWidth("000", timeTextAttributes());
        // 1200 beats of 22050 frames make 26,460,000 frames, exactly kSongFrames, so the beats
        // cover the whole song.
        doc.addBeats(1200, kRate / 2);
        // The sources keep a pointer to doc, so a Song has to stay where it was built for as long
        // as its viewport is used.
        viewport = std::make_shared<GeometryViewport>(doc.sources());
        viewport->geometry.refreshDocumentObjects();
        viewport->geometry.setZoomLevel(zoom);
        viewport->geometry.recalculateViewBounds();
        waveform = waveformWithValues(dir, generatedPeaks());
        info->frames = kSongFrames;
    }
};

void save(const QImage& image, const std::string& name) {
    // The result of the write is ignored: a folder that does not exist loses the pictures but
    // fails no test.
    if (const char* dir = std::getenv("ORVO_LANE_PNG_DIR")) image.save(QString::fromStdString(std::string(dir) + "/" + name));
}

TEST(LaneRendering, TimeLabelsOfAGeneratedSongNeverCollide) {
    for (double zoom : {0.0, 0.4, 1.0}) {
        Song song(zoom);
        OrvoTimelineView ruler(ui::makeRect(0, 0, 1400, 24));
        ruler.setMusicViewportManager(song.viewport);
        ruler.setPlaybackInfoManager(song.info);
        // Scrolls the ruler to the same x that the layout calls ask for, so the saved image shows
        // the part of the song that was checked.
        ruler.setBoundsOrigin({200, 0});
        const RulerLayout layout = ruler.layoutTimesInRect(ui::makeRect(200, 0, 1400, 24));
        // Needed before the loop below: with fewer than two labels it would compare nothing and
        // pass.
        ASSERT_GE(layout.labels.size(), 2u) << zoom;
        for (std::size_t i = 1; i < layout.labels.size(); ++i)
            EXPECT_GT(layout.labels[i].at.x,
                      layout.labels[i - 1].at.x + labelWidth(layout.labels[i - 1].text, timeTextAttributes()))
                << zoom;
        for (std::size_t i = 1; i < layout.ticks.size(); ++i)
            EXPECT_GE(layout.ticks[i].minX() - layout.ticks[i - 1].minX(), 4) << zoom; // readable tick density
        // The zoom becomes a whole number for the file name: 0.4 gives ruler-time-4.png and 1.0
        // gives ruler-time-10.png.
        save(ruler.renderToImage(), "ruler-time-" + std::to_string(int(zoom * 10)) + ".png");

        ruler.setDisplayBeats(true);
        const RulerLayout beats = ruler.layoutBeatsInRect(ui::makeRect(200, 0, 1400, 24));
        ASSERT_FALSE(beats.labels.empty()) << zoom;
        save(ruler.renderToImage(), "ruler-beats-" + std::to_string(int(zoom * 10)) + ".png");
    }
}

TEST(LaneRendering, TheLanesOfAGeneratedSongStackUp) {
    Song song(0.4);
    // 108 rows: the ruler takes 0 to 23, the waveform lane 24 to 103, and four white rows remain
    // below.
    QImage sheet(1400, 24 + 80 + 4, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(Qt::white);
    OrvoTimelineView ruler(ui::makeRect(0, 0, 1400, 24));
    ruler.setMusicViewportManager(song.viewport);
    ruler.setPlaybackInfoManager(song.info);
    ruler.setDisplayBeats(true);
    OrvoWaveformView lane(ui::makeRect(0, 0, 1400, 80));
    lane.setMusicViewportManager(song.viewport);
    lane.setWaveform(song.waveform);
    OrvoPlayheadContainerScrollView playheads(ui::makeRect(0, 0, 1400, 104));
    auto* container = new OrvoPlayheadContainerView();
    playheads.setDocumentView(container);
    playheads.setDocumentSize({song.viewport->pointFromSample(kSongFrames), 104});
    makeInvisibleScroller(playheads, Qt::Horizontal);
    container->setViewportManager(song.viewport);
    container->setPlaybackInfoManager(song.info);
    song.info->setFrame(30 * kRate);
    {
        // The block ends the painter before the sheet is saved and its pixels are read. The
        // playheads are drawn last because they lie over both lanes.
        QPainter painter(&sheet);
        painter.drawImage(0, 0, ruler.renderToImage());
        painter.drawImage(0, 24, lane.renderToImage());
        painter.drawImage(0, 0, playheads.renderToImage());
    }
    save(sheet, "lanes.png");
    // The playhead crosses both lanes at 0:30.
    const int x = int(song.viewport->pointFromSample(30 * kRate));
    // Row 60 lies in the waveform lane and row 10 in the ruler, so the two checks show that the
    // line runs through both.
    EXPECT_EQ(sheet.pixel(x, 60), 0xFF0076FFu);
    EXPECT_EQ(sheet.pixel(x, 10), 0xFF0076FFu);
    // The envelope is there, mirrored about the lane's middle.
    const int mid = 24 + 80 - 1 - 40;
    // mid is row 63, so these are rows 55 and 71. Forty columns to the right of the playhead, its
    // line cannot cover the envelope.
    EXPECT_EQ(sheet.pixel(x + 40, mid - 8), 0xFF59697Du);
    EXPECT_EQ(sheet.pixel(x + 40, mid + 8), 0xFF59697Du);
    EXPECT_EQ(sheet.pixel(x + 40, 24 + 2), 0xFFF6F6F8u); // the quiet top of the lane
}

} // namespace
