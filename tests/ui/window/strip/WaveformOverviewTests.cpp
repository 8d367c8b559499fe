/*
 * Checks the column arithmetic of waveform overviews on plain numbers, then draws them into small
 * off-screen images and looks at single pixels. A width and a style give a column count, samples
 * are averaged into those columns, and the means become bars painted over a comb. Bars are pure
 * red, the comb pure blue and the ground white, so a pixel's colour tells which layer reached it.
 * At 203 points the song renderings share one layout: 102 columns, 2 points apart, of 98 samples.
 * The last test counts how often a view redraws the image it keeps.
 */
#include "ui/window/strip/WaveformOverview.h"

#include "tests/ui/window/strip/StripFakes.h"

#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <numeric>

using namespace orvo;
using namespace orvo::window;
using namespace orvo::window::test;

namespace {

// The first colour is for the bars, the second for the comb behind them. With the default width
// and spacing, column n covers x 2n and leaves 2n + 1 bare.
WaveformOverviewRenderStyle rgbStyle(double width = 1, double spacing = 1) {
    return {width, spacing, ui::Color::rgb(1, 0, 0), ui::Color::rgb(0, 0, 1)};
}

const QColor kRed(255, 0, 0), kBlue(0, 0, 255), kUntouched(Qt::white);

// One point is one pixel here, so layout positions can be checked as pixel coordinates. The ground
// is filled first because a new QImage has undefined content, and an untouched pixel could not be
// told from a painted one.
QImage render(WaveformOverviewRendererProtocol& renderer, int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(kUntouched);
    QPainter painter(&image);
    renderer.renderIn(painter, QRectF(0, 0, width, height));
    return image;
}

QColor at(const QImage& image, int x, int y) { return image.pixelColor(x, y); }

} // namespace

// The last column needs room for itself but not for spacing after it, so the cases fit
// floor((width - column) / (column + spacing)) + 1, with a minimum of 1. For column 3 and spacing
// 2, a width of 12 gives 9 / 5, hence two columns, and 13 gives 10 / 5, hence three.
TEST(WaveformOverviewColumns, CountFollowsWidthPitchAndTheLastColumnsOwnWidth) {
    struct Case { double width, column, spacing; int expected; };
    for (const Case& c : {Case{203, 1, 1, 102}, Case{0, 1, 1, 1}, Case{10, 3, 2, 2}, Case{12, 3, 2, 2}, Case{13, 3, 2, 3},
                          Case{-5, 1, 1, 1}}) {
        EXPECT_EQ(overviewColumnCount(c.width, rgbStyle(c.column, c.spacing)), c.expected) << c.width;
    }
}

TEST(WaveformOverviewDownsampling, MeansOfWholeGroupsAndTheRangeFormOffsets) {
    QTemporaryDir dir;
    std::vector<float> ramp(10000);
    // Each value equals its index, so a column's mean tells which samples went into it.
    std::iota(ramp.begin(), ramp.end(), 0.0f);
    auto waveform = waveformWithValues(dir, ramp);
    ASSERT_TRUE(waveform);

    // No mean of this ramp is negative, so a column left unwritten would show as -1.
    std::vector<float> columns(102, -1.0f);
    downsampledWaveformSamples(columns, *waveform);
    // 98 samples a column: column n averages n*98 … n*98+97; the last 4 samples (9996…9999) are left out.
    EXPECT_NEAR(columns[0], 48.5f, 1e-3);
    // The exact mean is 9898 + 48.5 = 9946.5. Floats of this size lie about 0.001 apart, so the
    // tolerance is wider than for column 0.
    EXPECT_NEAR(columns[101], 101 * 98 + 48.5f, 0.05);

    std::vector<float> ranged(10);
    downsampledWaveformSamples(ranged, *waveform, 1000, 1100); // 10 a column
    // The range moves the samples read, not the columns written: column 0 averages samples 1000 to
    // 1009, and column 9 averages 1090 to 1099.
    EXPECT_NEAR(ranged[0], 1004.5f, 1e-3);
    EXPECT_NEAR(ranged[9], 1094.5f, 1e-3);
}

TEST(WaveformOverviewDownsampling, ARangeShorterThanTheColumnsReadsOnlyItsSamples) {
    QTemporaryDir dir;
    auto waveform = waveformWithValues(dir, std::vector<float>(100, 0.25f));
    std::vector<float> columns(8, -1.0f);
    // Five samples cannot fill eight columns, so 95 to 99 take one column apiece and the other
    // three must be set to 0 over the -1 put there before.
    downsampledWaveformSamples(columns, *waveform, 95, 100);
    EXPECT_EQ(columns, (std::vector<float>{0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0, 0, 0}));
    // A range past the end is clamped; an empty one leaves zeros.
    downsampledWaveformSamples(columns, *waveform, 98, 5000);
    EXPECT_EQ(columns, (std::vector<float>{0.25f, 0.25f, 0, 0, 0, 0, 0, 0}));
    // The buffer still holds the previous result, so the zeros expected next also show that old
    // values are overwritten.
    downsampledWaveformSamples(columns, *waveform, 200, 300);
    EXPECT_EQ(columns, std::vector<float>(8, 0.0f));
}

TEST(SongOverviewRendering, CombAndSymmetricBarInTheInnerArea) {
    QTemporaryDir dir;
    SongOverviewRenderer renderer({}, waveformWithValues(dir, std::vector<float>(10000, 0.5f)), rgbStyle());
    const QImage image = render(renderer, 203, 30);
    // Inner height 22, bar 5.5 … 16.5 shifted by 4: 9.5 … 20.5.
    for (int y = 10; y <= 19; ++y) EXPECT_EQ(at(image, 0, y), kRed) << y;
    // The bar covers rows 9 and 20 by half, where antialiasing may mix the colours, so neither is
    // checked. The comb fills rows 4 to 25, which leaves a margin of 4 rows above and below.
    for (int y : {4, 5, 6, 7, 8, 21, 22, 23, 24, 25}) EXPECT_EQ(at(image, 0, y), kBlue) << y;
    for (int y : {0, 1, 2, 3, 26, 27, 28, 29}) EXPECT_EQ(at(image, 0, y), kUntouched) << y;
    for (int y = 0; y < 30; ++y) EXPECT_EQ(at(image, 1, y), kUntouched) << "gap " << y;
    // The last of the 102 columns starts at 101 * 2 = 202, the image's last pixel.
    EXPECT_EQ(at(image, 202, 15), kRed);
}

TEST(SongOverviewRendering, SectionsColourTheirBarsByKind) {
    QTemporaryDir dir;
    auto waveform = waveformWithValues(dir, std::vector<float>(10000, 0.5f));
    auto chorus = sectionOverSamples<OrvoChorusRegionEntry>(2000, 3000);
    SongOverviewRenderer renderer({chorus}, waveform, rgbStyle());
    QImage image = render(renderer, 203, 30);
    const QColor chorusColour = regionKindColor(*chorus)->toQColor();
    EXPECT_EQ(chorusColour, QColor(0x7b, 0x5c, 0xbf));
    // Scaled from 10000 samples to 203 points, the section runs from about 40.6 to 60.9. The bar
    // at 40 starts before it and the one at 62 after it, so both keep the plain colour.
    for (int x : {42, 50, 60}) EXPECT_EQ(at(image, x, 15), chorusColour) << x;
    for (int x : {40, 62}) EXPECT_EQ(at(image, x, 15), kRed) << x;
    EXPECT_EQ(at(image, 50, 5), kBlue) << "the comb keeps its colour";

    // Marker and bridge over the same samples: the bridge, later in the order, wins.
    renderer.setRegions({sectionOverSamples<OrvoBridgeRegionEntry>(2000, 3000, 2),
                         sectionOverSamples<OrvoMarkerRegionEntry>(2000, 3000, 3)});
    image = render(renderer, 203, 30);
    // The bridge stands first in the list passed in and still wins, so the position in that list
    // does not decide.
    EXPECT_EQ(at(image, 50, 15), QColor(0x47, 0xb5, 0xb3));

    // Two overlapping sections of one kind keep their overlap coloured.
    renderer.setRegions({sectionOverSamples<OrvoVerseRegionEntry>(2000, 3000, 4),
                         sectionOverSamples<OrvoVerseRegionEntry>(2500, 3500, 5)});
    image = render(renderer, 203, 30);
    // x 56 is about sample 2758 (56 / 203 * 10000), inside both sections. Filled as one path by
    // the odd-even rule, QPainterPath's default, the overlap would be left out.
    EXPECT_EQ(at(image, 56, 15), QColor(0xe0, 0x95, 0x38));

    // A section of no known kind is dropped.
    renderer.setRegions({std::make_shared<OrvoRegionEntry>(6)});
    auto plain = std::make_shared<OrvoRegionEntry>(6);
    // With a range that covers x 50, the red found there comes from the missing kind colour and
    // not from an empty range.
    plain->setRange({2000 * 512, 1000 * 512});
    renderer.setRegions({plain});
    EXPECT_FALSE(regionKindColor(*plain));
    image = render(renderer, 203, 30);
    EXPECT_EQ(at(image, 50, 15), kRed);
}

TEST(SongOverviewRendering, AWaveformWithoutSamplesDrawsOnlyTheComb) {
    QTemporaryDir dir;
    auto empty = waveformWithValues(dir, {});
    ASSERT_TRUE(empty);
    SongOverviewRenderer renderer({sectionOverSamples<OrvoChorusRegionEntry>(0, 10)}, empty, rgbStyle());
    const QImage image = render(renderer, 21, 30);
    for (int x = 0; x < 21; ++x) {
        // Row 15 is where a bar would be, so blue there means that neither a bar nor the section's
        // colour was painted over the comb.
        EXPECT_EQ(at(image, x, 15), x % 2 == 0 ? kBlue : kUntouched) << x;
        EXPECT_EQ(at(image, x, 2), kUntouched) << x;
    }
}

TEST(WaveformOverviewPlainRendering, BarsRiseFromTheMiddleAndNothingWithoutBinnedPeaks) {
    QTemporaryDir dir;
    WaveformOverviewRenderer renderer(waveformWithValues(dir, std::vector<float>(1000, 0.5f)), rgbStyle());
    QImage image = render(renderer, 21, 30);
    // Middle at 4 + 11 = 15; the bar rises 11 points, to 4.
    EXPECT_EQ(at(image, 0, 5), kRed);
    EXPECT_EQ(at(image, 0, 14), kRed);
    // Below the middle the comb shows, as this renderer does not mirror its bars the way the song
    // renderer does.
    EXPECT_EQ(at(image, 0, 16), kBlue);

    QTemporaryDir emptyDir;
    // Without samples this renderer leaves out the comb as well, while the song renderer still
    // draws it.
    WaveformOverviewRenderer nothing(waveformWithValues(emptyDir, {}), rgbStyle());
    image = render(nothing, 21, 30);
    for (int x = 0; x < 21; ++x)
        for (int y = 0; y < 30; ++y) ASSERT_EQ(at(image, x, y), kUntouched) << x << "," << y;
}

TEST(WaveformOverviewViewDrawing, KeepsItsImageUntilMarkedOrResized) {
    QTemporaryDir dir;
    auto renderer = std::make_shared<SongOverviewRenderer>(
        std::vector<OrvoRegionEntryPtr>{}, waveformWithValues(dir, std::vector<float>(1000, 0.5f)), rgbStyle());
    WaveformOverviewView view(renderer);
    view.resize(101, 30);
    // The view has not been shown yet, so the image has to be drawn on request, without a paint
    // event.
    EXPECT_EQ(view.waveformContentsImage().pixelColor(0, 15), kRed);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.repaint();
    // How many paints it takes to show a window depends on the platform, so the later counts are
    // compared with this one.
    const int afterFirst = view.redrawCount();
    EXPECT_GE(afterFirst, 1);
    view.repaint();
    EXPECT_EQ(view.redrawCount(), afterFirst);
    view.setNeedsDisplay();
    view.repaint();
    EXPECT_EQ(view.redrawCount(), afterFirst + 1);
    view.resize(151, 30);
    view.repaint();
    EXPECT_EQ(view.redrawCount(), afterFirst + 2);
    view.resize(0, 30);
    EXPECT_TRUE(view.waveformContentsImage().isNull());
}
