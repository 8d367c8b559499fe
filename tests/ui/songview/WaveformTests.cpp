// The waveform lane: the envelope's bins and vertices at both ends of the
// zoom, the song's start and end, values that are not numbers, the faults
// of an empty overview and a huge bin size, and the drawing order.
#include "tests/ui/songview/LaneFakes.h"
#include "ui/songview/OrvoWaveformView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

using namespace orvo;
using namespace orvo::songview;
using namespace orvo::songview::test;

namespace {

constexpr double kWaveformHeight = 61; // W is 60 high: the half-height is 30
constexpr double kHalf = 30;

struct Lane {
    QTemporaryDir dir;
    std::shared_ptr<FakeViewport> viewport = std::make_shared<FakeViewport>();
    std::shared_ptr<analysis::Waveform> waveform;
    OrvoWaveformView view{ui::makeRect(0, 0, 200, kWaveformHeight)};

    explicit Lane(const std::vector<float>& values, double framesPerPoint) {
        waveform = waveformWithValues(dir, values);
        viewport->framesPerPoint = framesPerPoint;
        view.setMusicViewportManager(viewport);
        view.setWaveform(waveform);
    }
    std::optional<ui::Path> path(double left = 0, double width = 100) {
        return view.newPathForRect(ui::makeRect(left, 0, width, kWaveformHeight - 1));
    }
};

// The envelope's vertices: x → y of the upper and of the lower half.
struct Halves {
    std::map<double, double> upper, lower;
    double firstX = NAN;
};
Halves halvesOf(const ui::Path& path) {
    Halves h;
    int subpath = -1;
    for (const auto& e : path.elements()) {
        if (e.type == ui::Path::ElementType::moveTo) {
            ++subpath;
            if (subpath == 0) h.firstX = e.points[0].x;
        }
        auto& half = subpath == 0 ? h.upper : h.lower;
        for (const ui::Point& p : e.points) half.emplace(p.x, p.y); // the first vertex at an x
    }
    return h;
}

TEST(WaveformLane, ZoomedOutEachPointShowsItsBinsLargestMagnitudeMirrored) {
    std::vector<float> values(4000, 0.1f);
    values[41] = 0.8f; // in bin 10 (4 values a point)
    Lane lane(values, 4 * 512.0);
    const auto path = lane.path();
    ASSERT_TRUE(path);
    const Halves h = halvesOf(*path);
    EXPECT_EQ(h.firstX, 0); // the song's start, though W reaches 10 points left of it
    EXPECT_NEAR(h.upper.at(10), kHalf + 0.8 * kHalf, 1e-5);
    EXPECT_NEAR(h.lower.at(10), kHalf - 0.8 * kHalf, 1e-5);
    EXPECT_NEAR(h.upper.at(9), kHalf + 0.1 * kHalf, 1e-6);
    EXPECT_NEAR(h.upper.at(11), kHalf + 0.1 * kHalf, 1e-6);
    EXPECT_NEAR(h.lower.at(11), kHalf - 0.1 * kHalf, 1e-6);

    // Drawn: the spike's column reaches 0.8 of the half-height both ways,
    // the columns two points away only their own 0.1 and their neighbours'.
    const QImage image = lane.view.renderToImage();
    const int middle = image.height() - 1 - int(kHalf); // the row just above W's middle
    EXPECT_EQ(image.pixel(10, middle - 22), 0xFF59697Du);
    EXPECT_EQ(image.pixel(10, middle + 22), 0xFF59697Du);
    EXPECT_EQ(image.pixel(11, middle - 22), 0xFFF6F6F8u); // one point wide
    EXPECT_EQ(image.pixel(9, middle - 22), 0xFFF6F6F8u);
    EXPECT_EQ(image.pixel(13, middle - 22), 0xFFF6F6F8u);
    EXPECT_EQ(image.pixel(13, middle - 2), 0xFF59697Du);
}

TEST(WaveformLane, EachColumnShowsTheEnvelopeAtItsCentreOrItsHighestVertex) {
    // Vertices at 0, 0.5 (a spike inside column 0), 2 and 4.
    const std::vector<ui::Point> half{{0, 0}, {0.5, 20}, {2, 10}, {4, 0}};
    const auto columns = envelopeColumns(half, ui::makeRect(0, 0, 10, 60), 0, 10);
    ASSERT_EQ(columns.size(), 4u);
    EXPECT_EQ(columns[0], ui::makeRect(0, 30 - 20, 1, 40));        // the spike
    EXPECT_DOUBLE_EQ(columns[1].height(), 2 * (20 - 10 / 1.5)); // the slope at x = 1.5
    EXPECT_EQ(columns[2], ui::makeRect(2, 30 - 10, 1, 20));       // the vertex at 2
    EXPECT_EQ(columns[3], ui::makeRect(3, 30 - 2.5, 1, 5));       // the slope at 3.5
    EXPECT_TRUE(envelopeColumns(half, ui::makeRect(0, 0, 10, 60), 5, 10).empty()); // beyond the song
}

TEST(WaveformLane, ZoomedInTheRawPeaksAreJoined) {
    std::vector<float> values(100);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = float(i % 7) / 7.0f;
    Lane lane(values, 128); // 4 points a value
    const auto path = lane.path(0, 100);
    ASSERT_TRUE(path);
    const Halves h = halvesOf(*path);
    for (int i = 1; i < 25; ++i) {
        ASSERT_TRUE(h.upper.count(4.0 * i)) << i;
        EXPECT_NEAR(h.upper.at(4.0 * i), kHalf + double(values[i]) * kHalf, 1e-5) << i;
    }
}

TEST(WaveformLane, ANotANumberPeakIsDrawnAsZero) {
    std::vector<float> values(400, 0.5f);
    values[5] = std::numeric_limits<float>::quiet_NaN();
    values[6] = std::numeric_limits<float>::infinity();
    Lane lane(values, 512); // one value a point
    const Halves h = halvesOf(*lane.path());
    EXPECT_EQ(h.upper.at(5), kHalf);
    EXPECT_EQ(h.upper.at(6), kHalf);
    EXPECT_EQ(h.upper.at(7), kHalf + 0.5 * kHalf);
}

TEST(WaveformLane, NoEnvelopeWithoutValuesOrBeyondTheSong) {
    {
        Lane lane(std::vector<float>(100, 0.5f), 512);
        EXPECT_FALSE(lane.path(500, 100)); // past the end: no buffer
        lane.view.setWaveform(nullptr);
        EXPECT_FALSE(lane.path());
    }
    {
        // Zoomed in so far that the whole request lies inside one value: an
        // empty overview makes no envelope (no division by its length).
        Lane lane(std::vector<float>(100, 0.5f), 1);
        EXPECT_FALSE(lane.view.newPathForRect(ui::makeRect(1000, 0, 1, kWaveformHeight - 1)));
    }
}

TEST(WaveformLane, AHugeBinIsCappedAtTheWholeOverview) {
    std::vector<float> values(1000, 0.25f);
    values[700] = 0.75f;
    Lane lane(values, 1e15); // a point holds far more than the song
    const auto path = lane.path();
    ASSERT_TRUE(path);
    // One bin, the largest value of the song.
    EXPECT_DOUBLE_EQ(path->boundingBox().maxY(), kHalf + 0.75 * kHalf);
    EXPECT_DOUBLE_EQ(path->boundingBox().minY(), kHalf - 0.75 * kHalf);
}

QRgb over(QRgb background, double alpha) { // black at `alpha` over `background`
    auto c = [&](int v) { return int(std::lround(v * (1 - alpha))); };
    return qRgb(c(qRed(background)), c(qGreen(background)), c(qBlue(background)));
}

TEST(WaveformLane, PastTheEndOnlyBackgroundEdgesMidlineAndLines) {
    Lane lane(std::vector<float>(20, 1.0f), 512); // 20 points of song
    lane.viewport->addBeat(150 * 512, true);
    const QImage image = lane.view.renderToImage();
    const int h = image.height();
    const QRgb background = 0xFFF6F6F8, envelope = 0xFF59697D;
    EXPECT_EQ(image.pixel(10, 15), envelope); // the song
    EXPECT_EQ(image.pixel(100, 15), background);
    EXPECT_EQ(image.pixel(100, h - 15), background);
    EXPECT_EQ(image.pixel(100, 0), 0xFFAFB2B5u);     // top edge
    EXPECT_GT(qRed(image.pixel(100, 1)), qRed(background)); // its white shadow
    EXPECT_EQ(image.pixel(100, h - 1), 0xFFCBCBCBu);        // bottom edge
    int darkest = 255;                                      // the midline at W's middle
    for (int y = h - 1 - 31; y <= h - 1 - 29; ++y) darkest = std::min(darkest, qRed(image.pixel(100, y)));
    EXPECT_LT(darkest, 0xC0);
    EXPECT_EQ(image.pixel(100, h - 1 - 20), background);
    EXPECT_NEAR(qRed(image.pixel(150, 15)), qRed(over(background, 0.08)), 1); // the downbeat line
}

TEST(WaveformLane, ADownbeatLineIsHiddenUnderAFullEnvelopeAndShowsOutsideIt) {
    std::vector<float> values(200, 0.0f);
    std::fill(values.begin(), values.begin() + 50, 1.0f);
    Lane lane(values, 512);
    lane.viewport->addBeat(20 * 512, true);
    lane.viewport->addBeat(80 * 512, true);
    const QImage image = lane.view.renderToImage();
    EXPECT_EQ(image.pixel(20, 15), 0xFF59697Du);
    EXPECT_NEAR(qBlue(image.pixel(80, 15)), qBlue(over(0xFFF6F6F8, 0.08)), 1);
    EXPECT_EQ(image.pixel(81, 15), 0xFFF6F6F8u);
}

TEST(WaveformLane, NothingIsDrawnWithoutTheGeometry) {
    Lane lane(std::vector<float>(20, 1.0f), 512);
    lane.view.setMusicViewportManager(nullptr);
    const QImage image = lane.view.renderToImage();
    EXPECT_NE(image.pixel(100, 15), 0xFFF6F6F8u);
}

} // namespace
