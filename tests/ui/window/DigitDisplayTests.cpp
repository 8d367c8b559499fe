#include "ui/window/HUDNumericDisplayViews.h"

#include <QPainter>

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace orvo::window::test {
namespace {

using ui::HUDBarBeatDisplayView;
using ui::HUDTimeDisplayView;

TEST(TimeReadout, ShowsMinutesSecondsMilliseconds) {
    HUDTimeDisplayView view;
    EXPECT_EQ(view.displayString(), "0000000");
    struct Case { double ms; const char* text; };
    for (const Case& c : {Case{83456, "0123456"}, Case{59999.9, "0059999"}, Case{3600000, "6000000"},
                          Case{-5, "0000000"}, Case{6000000, "9959999"}, Case{1e300, "9959999"}}) {
        view.setCurrentTime(c.ms);
        EXPECT_EQ(view.displayString(), c.text) << c.ms;
    }
    view.setCurrentTime(83456);
    view.setCurrentTime(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(view.displayString(), "0123456");
}

TEST(BarBeatReadout, ShowsBarAndBeatFromOneAndKeepsDigitsItCannotShow) {
    HUDBarBeatDisplayView view;
    view.setBarBeatIndex({11, 2});
    EXPECT_EQ(view.displayString(), "01203");
    EXPECT_EQ(view.lastChangedCellCount(), 5);
    view.setBarBeatIndex({11, 3});
    EXPECT_EQ(view.displayString(), "01204");
    EXPECT_EQ(view.lastDisplayString(), "01203");
    EXPECT_EQ(view.lastChangedCellCount(), 1);
    view.setBarBeatIndex({11, 3}); // the same index: nothing
    EXPECT_EQ(view.lastDisplayString(), "01203");
    constexpr int64_t kOutside = std::numeric_limits<int64_t>::max();
    for (auto index : {HUDBarBeatDisplayView::BarBeatIndex{11, kOutside}, {kOutside, 0}, {999, 0}, {-1, 0}}) {
        view.setBarBeatIndex(index);
        EXPECT_EQ(view.displayString(), "01204");
    }
    view.setBarBeatIndex({998, 98});
    EXPECT_EQ(view.displayString(), "99999");
}

TEST(DigitReadouts, CellPositions) {
    HUDTimeDisplayView time;
    HUDBarBeatDisplayView barBeat;
    QImage strip(400, 48, QImage::Format_ARGB32_Premultiplied);
    time.setDigitImage(strip);
    barBeat.setDigitImage(strip);
    // Cells 40 wide: spacing 23.
    const double timeX[] = {0, 23, 59, 82, 140, 163, 186};
    for (int i = 0; i < 7; ++i) EXPECT_DOUBLE_EQ(time.positionForDigitLayerAtIndex(i).x, timeX[i]) << i;
    const double barX[] = {0, 23, 46, 98, 121};
    for (int i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ(barBeat.positionForDigitLayerAtIndex(i).x, barX[i]) << i;
    EXPECT_DOUBLE_EQ(time.intrinsicContentSize().width, 226);
    EXPECT_DOUBLE_EQ(time.intrinsicContentSize().height, 48);
}

// A readout whose string is written by hand (a character that is not a digit).
class RawReadout : public ui::HUDNumericDisplayView {
public:
    RawReadout() { createDigitLayers(); }
    int displayStringLength() const override { return 3; }
    void show(const std::string& text) {
        writeDisplayString(text);
        refreshLayerPositions();
    }
};

TEST(DigitReadouts, DrawTheCellOfEachDigitAndBlankForOthers) {
    // A synthetic strip: cell d (20 × 10) filled with grey 20 × d + 40.
    QImage strip(200, 10, QImage::Format_ARGB32_Premultiplied);
    {
        QPainter p(&strip);
        for (int d = 0; d < 10; ++d) p.fillRect(d * 20, 0, 20, 10, QColor::fromRgb(20 * d + 40, 20 * d + 40, 20 * d + 40));
    }
    RawReadout view;
    view.setDigitImage(strip);
    view.setFrame(ui::Rect{0, 0, 80, 10});
    view.show("7-2");
    const QImage image = view.renderToImage();
    // Spacing 3: cell 0 at x 0, cell 1 at x 3 (overlapping), cell 2 after
    // the colon at x 59. Cell 1 is blank, so x 20…22 stays empty.
    EXPECT_EQ(qGray(image.pixel(1, 5)), 180);
    EXPECT_EQ(qAlpha(image.pixel(21, 5)), 0);
    EXPECT_EQ(qGray(image.pixel(70, 5)), 80);
    view.show("7-9");
    EXPECT_EQ(view.lastChangedCellCount(), 1);
    EXPECT_EQ(qGray(view.renderToImage().pixel(70, 5)), 220);
}

} // namespace
} // namespace orvo::window::test

#include "ui/window/OrvoMetadataView.h"

namespace orvo::window::test {
namespace {

// The artwork view: the square at the top, the black band below with its
// gradient and the names (set ORVO_WINDOW_METADATA_PNG to keep the picture).
TEST(MetadataView, ArtworkAboveTheBand) {
    EXPECT_DOUBLE_EQ(ui::OrvoMetadataView::albumArtworkSize().width, 248);
    EXPECT_DOUBLE_EQ(ui::OrvoMetadataView::albumArtworkSize().height, 248);
    ui::OrvoMetadataView view(ui::Rect{0, 0, 248, 316});
    QImage art(248, 248, QImage::Format_ARGB32_Premultiplied);
    art.fill(QColor(0x20, 0x80, 0xC0));
    view.setAlbumArt(art);
    view.setTitle("So What");
    view.setArtist("The Quintet");
    view.setAlbum("Sessions");
    const QImage image = view.renderToImage();
    if (const QByteArray path = qgetenv("ORVO_WINDOW_METADATA_PNG"); !path.isEmpty()) image.save(QString::fromUtf8(path));
    EXPECT_EQ(image.pixel(5, 100) & 0xffffff, 0x2080C0u);
    // The top shadow line of the band, then darker band near its bottom.
    EXPECT_EQ(image.pixel(5, 316 - 68) & 0xffffff, 0x1A1C1Fu);
    const QColor low = image.pixelColor(3, 314);
    EXPECT_LT(low.red(), 40);
    EXPECT_LT(low.blue(), 50);
    // Text shows in the band's middle (white pixels somewhere on the title row).
    bool white = false;
    for (int x = 60; x < 190 && !white; ++x)
        for (int y = 316 - 68 + 27; y < 316 - 68 + 42; ++y) white = white || qGray(image.pixel(x, y)) > 200;
    EXPECT_TRUE(white);
}

} // namespace
} // namespace orvo::window::test
