/*
 * Tests the bar/beat and time readouts from the location a controller is given down to the digits
 * and pixels on show. A rig owns the digit views and lends their pointers to a controller, which
 * has to happen before the first location is set. The table tests then read the digits back as one
 * string, and the repaint test compares sums of the views' update counts. The last two tests
 * render instead, one a single digit of the strip and the other the complete readouts with their
 * separators.
 */
#include "ui/window/DigitDisplays.h"

#include "HUDTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <memory>

using namespace orvo;
using namespace orvo::window;

namespace {

// N must match the number of digit outlets of the controller. The controller holds bare pointers
// into the rig, so the tests declare the rig first and it is destroyed last.
template <std::size_t N> class DisplayRig {
public:
    DisplayRig() {
        for (std::size_t i = 0; i < N; ++i) owned[i] = std::make_unique<DigitView>(ui::makeRect(0, 0, 10, 16));
    }
    std::string shown() const {
        std::string s;
        for (const auto& v : owned) s += char('0' + v->digit());
        return s;
    }
    // A running total over all views since they were made, so only the difference between two
    // readings means anything.
    int updates() const {
        int n = 0;
        for (const auto& v : owned) n += v->updateCount();
        return n;
    }
    template <class C> void connect(C& controller) {
        for (std::size_t i = 0; i < N; ++i) controller.digit[i] = owned[i].get();
    }
    std::array<std::unique_ptr<DigitView>, N> owned;
};

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

} // namespace

TEST(DigitDisplays, BarBeatTable) {
    DisplayRig<5> display;
    BarBeatDisplayViewController controller;
    display.connect(controller);
    struct Case {
        std::int64_t bar, beat;
        const char* shown;
    };
    // Beat −1: a position before the first bar, the count-in to bar 1.
    for (const Case& c : {Case{0, 0, "00101"}, Case{11, 2, "01203"}, Case{0, -1, "00100"}, Case{998, 3, "99904"},
                          Case{999, 0, "10000"}}) {
        // Bar and beat count from 0 and show from 1: {11, 2} gives 012 and 03. Bar index 999 gives
        // 1000 and 01, six digits, of which the first five are expected.
        controller.setLocation({c.bar, c.beat});
        EXPECT_EQ(display.shown(), c.shown) << c.bar << "/" << c.beat;
    }
    // What cannot be shown leaves the digits.
    for (const std::vector<std::int64_t>& bad : std::vector<std::vector<std::int64_t>>{
             {kMax, 0}, {3, kMax}, {std::int64_t(1) << 40, 0}, {-5, 0}, {4}, {1, 2, 3}, {}}) {
        // 10000 is what the last case of the table left behind, so seeing it again means the input
        // was ignored. That holds for lists of the wrong length too.
        controller.setLocation(bad);
        EXPECT_EQ(display.shown(), "10000");
    }
}

TEST(DigitDisplays, TimeTable) {
    DisplayRig<7> display;
    TimeDisplayViewController controller;
    display.connect(controller);
    // 83456.7 ms is 1 min, 23 s and 456 ms; the fraction is dropped, not rounded.
    controller.setLocation(83456.7);
    EXPECT_EQ(display.shown(), "0123456");
    // 100 minutes need eight digits, 10000000, and the first seven are expected.
    controller.setLocation(6000000);
    EXPECT_EQ(display.shown(), "1000000");
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e300}) {
        controller.setLocation(bad);
        EXPECT_EQ(display.shown(), "1000000") << bad;
    }
    // The start of the song, and a position before it, read 00:00.000.
    for (double start : {0.0, -20.0}) {
        // Puts other digits up first, so the zeros below must come from the new location and are
        // not left over.
        controller.setLocation(1500);
        controller.setLocation(start);
        EXPECT_EQ(display.shown(), "0000000") << start;
    }
    controller.setLocation(1500);
    // A nil location reads as the start of the song.
    controller.setNilValueForKey("location");
    EXPECT_EQ(display.shown(), "0000000");
}

TEST(DigitDisplays, SameValueRepaintsNothingAndMissingOutletsAreSkipped) {
    DisplayRig<7> display;
    TimeDisplayViewController controller;
    display.connect(controller);
    controller.setLocation(61001);
    const int updates = display.updates();
    controller.setLocation(61001);
    EXPECT_EQ(display.updates(), updates);
    // From 0101001 to 0101002, so only the last view may repaint.
    controller.setLocation(61002); // one digit changes
    EXPECT_EQ(display.updates(), updates + 1);
    controller.digit[0] = nullptr;
    // 180001 ms reads 0300001. The first view is no longer connected and keeps its old 0, which
    // happens to be the right digit, while the others still change.
    controller.setLocation(3 * 60000 + 1);
    EXPECT_EQ(display.shown(), "0300001");
}

TEST(DigitDisplays, DigitShowsItsCellOfTheStrip) {
    DigitView view(ui::makeRect(0, 0, 10, 16));
    view.resize(10, 16);
    for (int d : {7, 0, 9}) {
        view.setDigit(d);
        const QImage image = view.renderToImage(1.0).convertToFormat(QImage::Format_ARGB32);
        // Two opposite corners are probed, so the cell has to fill the view from edge to edge.
        EXPECT_EQ(QColor::fromRgba(image.pixel(0, 0)), test::digitCellColor(d)) << d;
        EXPECT_EQ(QColor::fromRgba(image.pixel(9, 15)), test::digitCellColor(d)) << d;
    }
}

// The readouts as the HUD shows them: a caption, then the digits in groups
// with separators (01:23.456 and 012.03), each digit 12 x 20 points.
TEST(DigitDisplays, ReadoutsShowTheirGroupsWithSeparators) {
    ui::View panel(ui::makeRect(0, 0, 284, 100));
    TimeDisplayViewController time;
    BarBeatDisplayViewController barBeat;
    ui::View* timeView = makeTimeReadout(&panel, 142, 72, time);
    ui::View* barBeatView = makeBarBeatReadout(&panel, 142, 72, barBeat);
    time.setLocation(83456.7);
    barBeat.setLocation({11, 2});
    // The children left to right: digits as their value, separators as
    // ':' or '.' by their dots, the caption as 'c'.
    auto layout = [](ui::View* readout) {
        // Keyed by x, so the result runs left to right whatever the order of the children.
        std::map<double, char> byX;
        for (QObject* child : readout->children()) {
            auto* view = dynamic_cast<ui::View*>(child);
            if (!view) continue;
            if (auto* digit = dynamic_cast<DigitView*>(view)) {
                EXPECT_EQ(digit->frame().size, (ui::Size{kReadoutDigitWidth, kReadoutDigitHeight}));
                byX[view->frame().origin.x] = char('0' + digit->digit());
            } else if (view->frame().origin.x == 0) {
                byX[0] = 'c';
            } else {
                // A separator: one dot (.) or two (:), counted in its drawing.
                const QImage image = view->renderToImage();
                int rowsWithInk = 0;
                for (int y = 0; y < image.height(); ++y) {
                    bool ink = false;
                    for (int x = 0; x < image.width(); ++x) ink = ink || qAlpha(image.pixel(x, y)) > 128;
                    // Counts bands of inked rows, not rows: a row adds one only if the row above
                    // it has no ink. Dots on rows 4 to 5 and 10 to 11 would give 2. Row 0 has
                    // nothing above it, and the short circuit keeps y - 1 from going negative.
                    rowsWithInk += ink && (y == 0 || [&] {
                        for (int x = 0; x < image.width(); ++x)
                            if (qAlpha(image.pixel(x, y - 1)) > 128) return false;
                        return true;
                    }());
                }
                // Any other count becomes '?', which makes the string comparison below fail
                // visibly.
                byX[view->frame().origin.x] = rowsWithInk == 2 ? ':' : rowsWithInk == 1 ? '.' : '?';
            }
        }
        std::string s;
        for (const auto& [x, c] : byX) s += c;
        return s;
    };
    EXPECT_EQ(layout(timeView), "c01:23.456");
    EXPECT_EQ(layout(barBeatView), "c012.03");
    // Centred digits, inside the panel.
    for (ui::View* v : {timeView, barBeatView}) {
        EXPECT_GE(v->frame().minX(), 0);
        EXPECT_LE(v->frame().maxX(), 284);
    }
}
