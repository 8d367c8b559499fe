#include "ui/window/DigitDisplays.h"

#include "HUDTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>

using namespace orvo;
using namespace orvo::window;

namespace {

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
    for (const Case& c : {Case{0, 0, "00101"}, Case{11, 2, "01203"}, Case{998, 3, "99904"}, Case{999, 0, "10000"}}) {
        controller.setLocation({c.bar, c.beat});
        EXPECT_EQ(display.shown(), c.shown) << c.bar << "/" << c.beat;
    }
    // What cannot be shown leaves the digits.
    for (const std::vector<std::int64_t>& bad : std::vector<std::vector<std::int64_t>>{
             {kMax, 0}, {3, kMax}, {std::int64_t(1) << 40, 0}, {-5, 0}, {4}, {1, 2, 3}, {}}) {
        controller.setLocation(bad);
        EXPECT_EQ(display.shown(), "10000");
    }
}

TEST(DigitDisplays, TimeTable) {
    DisplayRig<7> display;
    TimeDisplayViewController controller;
    display.connect(controller);
    controller.setLocation(83456.7);
    EXPECT_EQ(display.shown(), "0123456");
    controller.setLocation(6000000);
    EXPECT_EQ(display.shown(), "1000000");
    for (double bad : {0.0, -20.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                       1e300}) {
        controller.setLocation(bad);
        EXPECT_EQ(display.shown(), "1000000") << bad;
    }
    controller.setLocation(1500);
    controller.setNilValueForKey("location");
    EXPECT_EQ(display.shown(), "0001500");
}

TEST(DigitDisplays, SameValueRepaintsNothingAndMissingOutletsAreSkipped) {
    DisplayRig<7> display;
    TimeDisplayViewController controller;
    display.connect(controller);
    controller.setLocation(61001);
    const int updates = display.updates();
    controller.setLocation(61001);
    EXPECT_EQ(display.updates(), updates);
    controller.setLocation(61002); // one digit changes
    EXPECT_EQ(display.updates(), updates + 1);
    controller.digit[0] = nullptr;
    controller.setLocation(3 * 60000 + 1);
    EXPECT_EQ(display.shown(), "0300001");
}

TEST(DigitDisplays, DigitShowsItsCellOfTheStrip) {
    DigitView view(ui::makeRect(0, 0, 10, 16));
    view.resize(10, 16);
    for (int d : {7, 0, 9}) {
        view.setDigit(d);
        const QImage image = view.renderToImage(1.0).convertToFormat(QImage::Format_ARGB32);
        EXPECT_EQ(QColor::fromRgba(image.pixel(0, 0)), test::digitCellColor(d)) << d;
        EXPECT_EQ(QColor::fromRgba(image.pixel(9, 15)), test::digitCellColor(d)) << d;
    }
}
