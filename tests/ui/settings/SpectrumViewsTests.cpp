/*
 * Drives the frequency band editor with synthetic tracking events, Qt mouse events, bindings and a
 * manual clock, and checks the spectrum drawing by reading pixels. A press returns a DragSession
 * that takes the later drags and the release; the edges move on the drags, and the action callback
 * and reactive values report them. Limits such as the 20-point minimum width are in points, so
 * many checks turn frequencies into x with xForFrequency. Bound edges take another path: a change
 * of the model starts an animation that the test advances by setting the clock and ticking.
 */
#include "platform/ui/tracking/Clock.h"
#include "ui/settings/SpectrumViews.h"

#include "platform/reactive/KeyPath.h"
#include "platform/ui/layers/Layer.h"

#include <QApplication>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvo::ui {
namespace {

constexpr double kWidth = 300, kHeight = 60;

// Holds a 300 × 60 view and counts its actions. The callback captures this, so an Editor must not
// be copied or moved.
struct Editor {
    OrvoVocalRemovalSettingsView view{makeRect(0, 0, kWidth, kHeight)};
    int actions = 0;
    Editor() { view.setAction([this] { ++actions; }); }

    double x(double hz) const { return view.xForFrequency(hz); }
    // Press, drag through `xs` (one step each), release.
    OrvoVocalRemovalSettingsView::Gesture gesture(double pressX, std::initializer_list<double> xs, std::vector<int>* actionsPerStep = nullptr) {
        // The session is null when the press is outside the bounds, which the helper reports as
        // None.
        DragSession* session = view.mouseDown({pressX, kHeight / 2});
        if (!session) return OrvoVocalRemovalSettingsView::Gesture::None;
        // The kind is read while the button is down, because the release ends the gesture.
        const auto kind = view.gesture();
        double t = 0;
        for (double at : xs) {
            // Counting around a single event gives the actions of that step alone, without those
            // of the press or release.
            const int before = actions;
            session->handle({TrackingEvent::Type::MouseDragged, {at, kHeight / 2}, 0, kKeyCodeUnknown, 1, t += 0.05});
            if (actionsPerStep) actionsPerStep->push_back(actions - before);
        }
        // The release repeats the last x of the drag, so it brings no movement of its own. With an
        // empty list it falls back to the press point, and the list is not dereferenced.
        session->handle({TrackingEvent::Type::MouseUp, {xs.size() ? *(xs.end() - 1) : pressX, kHeight / 2}, 0, kKeyCodeUnknown, 1, t + 0.05});
        return kind;
    }
};

TEST(BandEditor, AFreshBandSpansTheWholeWidth) {
    Editor e;
    EXPECT_EQ(e.view.lowFrequency(), 20.0);
    EXPECT_EQ(e.view.highFrequency(), 20000.0);
    EXPECT_EQ(e.view.frequencyRangeView()->frame(), makeRect(0, 0, 300, 60));
    EXPECT_EQ(e.view.lowFrequencyRect(), makeRect(0, 0, 10, 60));
    EXPECT_EQ(e.view.highFrequencyRect(), makeRect(290, 0, 10, 60));
    // The middle zone starts 2 points inside each 10-point handle, so 300 - 2 × 12 = 276 wide, and
    // reaches 2 points past the top and bottom, so 60 + 4 = 64 high.
    EXPECT_EQ(e.view.midFrequencyHitRect(), makeRect(12, -2, 276, 64));
    // The cursor zones: resize over the handles, open hand between.
    EXPECT_EQ(e.view.cursorZones().cursorAt({5, 30}), CursorKind::ResizeLeftRight);
    EXPECT_EQ(e.view.cursorZones().cursorAt({295, 30}), CursorKind::ResizeLeftRight);
    EXPECT_EQ(e.view.cursorZones().cursorAt({150, 30}), CursorKind::OpenHand);
}

TEST(BandEditor, HandleDragsKeepTwentyPointsApartAndClampToTheScale) {
    Editor e;
    std::vector<int> perStep;
    // A press at 3 lands in the left handle. The step to 400 is past the view, so the low edge
    // stops at 280, 20 points before the high edge at 300. A step sends one action because one
    // edge moves.
    EXPECT_EQ(e.gesture(3, {100, 400}, &perStep), OrvoVocalRemovalSettingsView::Gesture::DragLow);
    EXPECT_EQ(perStep, (std::vector<int>{1, 1}));
    EXPECT_NEAR(e.x(e.view.lowFrequency()), 300 - 20, 0.01);
    EXPECT_EQ(e.view.highFrequency(), 20000.0);

    e.view.setLowFrequency(200);
    e.view.setHighFrequency(4000);
    // Four points inside the high edge is still its handle. The pointer goes to -50, but the edge
    // stops 20 points right of the low one.
    EXPECT_EQ(e.gesture(e.x(4000) - 4, {-50}), OrvoVocalRemovalSettingsView::Gesture::DragHigh);
    EXPECT_NEAR(e.x(e.view.highFrequency()), e.x(200) + 20, 0.01);
    // With nothing in the way, an x past the view gives the end of the scale exactly, hence the
    // comparison without a tolerance.
    e.gesture(e.x(e.view.highFrequency()) - 4, {1000});
    EXPECT_EQ(e.view.highFrequency(), 20000.0);
    e.gesture(e.x(200) + 3, {-1000});
    EXPECT_EQ(e.view.lowFrequency(), 20.0);

    e.view.setLowFrequency(500);
    // A point that is not a number must not reach the stored frequency; it gives the low end of
    // the scale. The 500 set before makes that change visible.
    e.view.setLowFrequencyWithPoint(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(e.view.lowFrequency(), 20.0);
    EXPECT_FALSE(e.view.isDragging());
}

TEST(BandEditor, AShiftNarrowsAgainstAnEndAndRestoresThePressWidth) {
    Editor e;
    e.view.setLowFrequency(1000);
    e.view.setHighFrequency(2000);
    // The axis is logarithmic, about 100 points for a factor of ten, so 1000 to 2000 Hz covers
    // about 30.1 points. That is more than the minimum of 20, which leaves the band room to
    // narrow.
    const double low0 = e.x(1000), high0 = e.x(2000), press = (low0 + high0) / 2;
    ASSERT_GT(high0 - low0, 30);

    // The session is kept open here instead of using gesture(), because the drags below must all
    // belong to one press.
    DragSession* session = e.view.mouseDown({press, 30});
    ASSERT_EQ(e.view.gesture(), OrvoVocalRemovalSettingsView::Gesture::Shift);
    // The press pushes one cursor, and the release must pop it again, or it would stay on the
    // shared stack.
    EXPECT_EQ(CursorStack::depth(), 1u);
    auto drag = [&](double x) {
        const int before = e.actions;
        session->handle({TrackingEvent::Type::MouseDragged, {x, 30}, 0, kKeyCodeUnknown, 1, 0.1});
        return e.actions - before;
    };
    // Both edges move in a shift, and each sends its own action, hence two for one step.
    EXPECT_EQ(drag(press + 40), 2);
    EXPECT_NEAR(e.x(e.view.lowFrequency()) - low0, 40, 0.01);
    EXPECT_NEAR(e.x(e.view.highFrequency()) - high0, 40, 0.01);
    // Far to the right in one step: the band meets 20 kHz and narrows, never
    // below 20 points.
    drag(press + 1000);
    // The high edge stops at 300 and the low edge is held 20 points before it, at 280, so the band
    // of about 30 points shrinks to 20.
    EXPECT_EQ(e.view.highFrequency(), 20000.0);
    EXPECT_NEAR(e.x(20000) - e.x(e.view.lowFrequency()), 20, 0.01);
    // Back to the press: the width of the press returns.
    drag(press);
    // The edges are worked out from the positions at the press, not from the previous step.
    // Otherwise the band would come back 20 points wide.
    EXPECT_NEAR(e.view.lowFrequency(), 1000, 0.5);
    EXPECT_NEAR(e.view.highFrequency(), 2000, 1.0);
    session->handle({TrackingEvent::Type::MouseUp, {press, 30}, 0, kKeyCodeUnknown, 1, 0.2});
    EXPECT_EQ(CursorStack::depth(), 0u);
    EXPECT_FALSE(e.view.isDragging());
}

TEST(BandEditor, APressOutsideTheBandSweepsANewOne) {
    Editor e;
    e.view.setLowFrequency(100);
    e.view.setHighFrequency(500);
    // The band ends near x 140, so 250 is clear of its right handle.
    const double pressX = 250;
    // Press and release without moving: unchanged.
    EXPECT_EQ(e.gesture(pressX, {}), OrvoVocalRemovalSettingsView::Gesture::Create);
    EXPECT_EQ(e.view.lowFrequency(), 100.0);
    EXPECT_EQ(e.view.highFrequency(), 500.0);
    EXPECT_EQ(e.actions, 0);
    // Dragging left spans from the pointer to the press, also when the
    // pointer comes within 20 points of the old band's high edge.
    ASSERT_NEAR(e.x(500), 140, 1);
    // 150 is the close case, 10 points from the old edge at 140. If the old edge still limited the
    // sweep, the low edge could not follow the pointer there. The band is set again for each
    // target because a sweep replaces it.
    for (double to : {200.0, 150.0}) {
        e.view.setLowFrequency(100);
        e.view.setHighFrequency(500);
        std::vector<int> perStep;
        // The first step is just 10 points from the press, yet it already sends an action for both
        // edges.
        e.gesture(pressX, {240, to}, &perStep);
        EXPECT_NEAR(e.x(e.view.lowFrequency()), to, 0.01);
        EXPECT_NEAR(e.x(e.view.highFrequency()), 250, 0.01);
        EXPECT_EQ(perStep, (std::vector<int>{2, 2}));
    }
    // Dragging right from left of the band.
    e.view.setLowFrequency(2000);
    e.view.setHighFrequency(8000);
    // Here the press gives the low edge and the pointer the high one, the reverse of a sweep to
    // the left.
    e.gesture(20, {60});
    EXPECT_NEAR(e.x(e.view.lowFrequency()), 20, 0.01);
    EXPECT_NEAR(e.x(e.view.highFrequency()), 60, 0.01);
    // A press outside the bounds does nothing.
    EXPECT_EQ(e.view.mouseDown({350, 30}), nullptr);
}

TEST(BandEditor, TheWidgetsMouseEventsDriveTheGesture) {
    Editor e;
    e.view.show();
    auto send = [&](QEvent::Type type, double x, Qt::MouseButtons buttons) {
        const QPointF at(x, kHeight / 2); // widget coordinates (y down)
        // Qt reports a move with no button as its cause and the held ones in the button mask, so
        // the two arguments differ for MouseMove.
        QMouseEvent event(type, at, e.view.mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(&e.view, &event);
    };
    send(QEvent::MouseButtonPress, 4, Qt::LeftButton);
    EXPECT_TRUE(e.view.isDragging());
    send(QEvent::MouseMove, 100, Qt::LeftButton);
    // The edge goes to the pointer's own x; the 4 points between the edge and the press are not
    // kept as an offset.
    EXPECT_NEAR(e.x(e.view.lowFrequency()), 100, 0.01);
    // The release is at 120 but the edge stays at 100: a release ends the drag without a last
    // move, so the action count below is 1.
    send(QEvent::MouseButtonRelease, 120, Qt::NoButton);
    EXPECT_FALSE(e.view.isDragging());
    send(QEvent::MouseMove, 150, Qt::NoButton); // no longer dragging
    EXPECT_NEAR(e.x(e.view.lowFrequency()), 100, 0.01);
    EXPECT_EQ(e.actions, 1);
    e.view.hide();
}

TEST(BandEditor, ReactiveValuesComeOnlyFromGestures) {
    Editor e;
    std::vector<double> lows, highs;
    auto a = e.view.lowFrequencyValues().observeValues([&](const double& v) { lows.push_back(v); });
    auto b = e.view.highFrequencyValues().observeValues([&](const double& v) { highs.push_back(v); });
    // Observing alone delivers nothing; the current frequency is not sent as a first value.
    EXPECT_TRUE(lows.empty());
    // The binding target applies without sending.
    auto bound = e.view.bindFrequencyRange(reactive::SignalProducer<std::pair<double, double>>::value({200, 4000}));
    EXPECT_EQ(e.view.lowFrequency(), 200.0);
    EXPECT_EQ(e.view.highFrequency(), 4000.0);
    EXPECT_TRUE(lows.empty());
    e.gesture(e.x(200) + 2, {e.x(200) + 30});
    ASSERT_EQ(lows.size(), 1u);
    EXPECT_EQ(lows.back(), e.view.lowFrequency());
    EXPECT_EQ(highs.back(), 4000.0);
}

// A bound model of the two edges.
class BandModel : public Observable, public KeyValueCoding {
public:
    double low = 20, high = 20000;
    AnyValue valueForKey(const std::string& key) const override {
        return key == "low" ? AnyValue(low) : key == "high" ? AnyValue(high) : AnyValue();
    }
    bool setValue(const AnyValue& value, const std::string& key) override {
        double& field = key == "low" ? low : high;
        // Storing through setValueForKey also tells the observers, which is what lets a bound view
        // follow the change. A value that is not a number is stored as 0.
        setValueForKey(key, field, value.number().value_or(0));
        return true;
    }
};

TEST(BandEditor, ABoundEdgeAnimatesAloneOverTwentyMarks) {
    ManualClock clock{10}; // before the bindings, whose first values start on it
    Editor e;
    auto model = std::make_shared<BandModel>();
    e.view.bind(OrvoVocalRemovalSettingsView::kLowFrequencyBinding, model, "low");
    e.view.bind(OrvoVocalRemovalSettingsView::kHighFrequencyBinding, model, "high");
    model->setValue(AnyValue(1020.0), "low");
    EXPECT_TRUE(e.view.isAnimating());
    EXPECT_EQ(e.view.lowFrequency(), 20.0); // mark 0
    // The animation lasts 0.2 seconds, so 0.1 seconds after the start it is half done: 20 + 0.5 ×
    // 1000 = 520.
    clock.set(10.1);
    e.view.tickAnimation();
    EXPECT_NEAR(e.view.lowFrequency(), 520.0, 0.01); // mark 0.5
    EXPECT_EQ(e.view.highFrequency(), 20000.0);      // the other edge stays
    // A tick after the end must land on the target exactly and stop the animation, not run past
    // it.
    clock.set(10.25);
    e.view.tickAnimation();
    EXPECT_FALSE(e.view.isAnimating());
    EXPECT_EQ(e.view.lowFrequency(), 1020.0);
    EXPECT_EQ(e.view.highFrequency(), 20000.0);

    // A mouse edit goes back to the model.
    e.gesture(e.x(20000) - 3, {200});
    // The low edge at 1020 Hz lies near x 171, so 200 is more than 20 points away and the high
    // edge follows the pointer freely, to about 2000 Hz.
    EXPECT_EQ(model->high, e.view.highFrequency());
    EXPECT_LT(model->high, 20000);
}

// --- pixels

QColor pixel(const QImage& image, double x, double yUp) {
    // Image rows run down while the tests count y from the bottom: in an image 80 high, y 5 is row
    // 74.
    return image.pixelColor(int(x), image.height() - 1 - int(yUp));
}

TEST(SpectrumView, TintAlwaysSpectrumOnlyWhenEnabledWithData) {
    OrvoSpectrumEffectView view(makeRect(0, 0, 200, 80));
    auto data = OrvoSpectrumData::initWithLength(2048, 44100);
    std::vector<float> loud(2048, 1.0f);
    data->setLeftSpectrum(loud.data(), 2048);
    data->setRightSpectrum(loud.data(), 2048);
    // The darkest inside pixel over white.
    auto darkest = [](const QImage& image) {
        int least = 255;
        for (int y = 2; y < image.height() - 2; ++y)
            for (int x = 2; x < image.width() - 2; ++x) {
                // Lays the pixel over white: a clear pixel gives 255, and black at alpha 51 gives
                // 255 - 51 = 204.
                const QRgb p = image.pixel(x, y);
                least = std::min(least, 255 - qAlpha(p) * (255 - qGray(p)) / 255);
            }
        return least;
    };
    struct Row {
        bool enabled, withData, curve;
    } rows[] = {{false, false, false}, {false, true, false}, {true, false, false}, {true, true, true}};
    for (const Row& r : rows) {
        view.setEnabled(r.enabled);
        view.setSpectrumData(r.withData ? data : nullptr);
        QImage image = view.renderToImage().convertToFormat(QImage::Format_ARGB32);
        SCOPED_TRACE(testing::Message() << r.enabled << r.withData);
        // The tint covers the inside (alpha 0.05 over nothing).
        EXPECT_NEAR(pixel(image, 100, 5).alpha(), 13, 2);
        // The hairline border.
        EXPECT_GT(pixel(image, 0, 40).alpha(), 30);
        // The tint alone, at alpha 13, cannot go below 255 - 13 = 242, while the curve reaches
        // about 204 or less. The limit of 235 separates the two.
        EXPECT_EQ(darkest(image) < 235, r.curve); // the curve: black at 0.2
    }
}

TEST(SpectrumView, APeakSitsAtItsFrequencyOnTheBandsAxis) {
    OrvoSpectrumEffectView view(makeRect(0, 0, 300, 80));
    view.setEnabled(true);
    for (double hz : {150.0, 1500.0, 8000.0}) {
        auto data = OrvoSpectrumData::initWithLength(2048, 44100);
        std::vector<float> quiet(2048, 1e-4f);
        // The 2048 bins cover 0 to 22050 Hz, so 1500 Hz falls at 139.3 and takes bin 139.
        const int bin = int(std::lround(hz * 2048 / 22050.0));
        // Five loud bins make a peak wide enough to show as a top; the lowest one used is 14 - 2 =
        // 12, so the index stays in range.
        for (int k = bin - 2; k <= bin + 2; ++k) quiet[size_t(k)] = 1.0f;
        data->setLeftSpectrum(quiet.data(), 2048);
        data->setRightSpectrum(quiet.data(), 2048);
        view.setSpectrumData(data);
        const QImage image = view.renderToImage().convertToFormat(QImage::Format_ARGB32);
        // The columns where the curve reaches its top.
        int top = image.height(), from = -1, to = -1;
        // Each column is searched from the top down and left at its first curve pixel. A higher
        // pixel restarts the top at that column, an equal one extends it, so from and to end as
        // the outer columns of the highest row. The alpha limit of 40 keeps out the tint, which is
        // about 13.
        for (int x = 2; x < image.width() - 2; ++x)
            for (int y = 2; y < image.height() - 2; ++y)
                if (qAlpha(image.pixel(x, y)) > 40) {
                    if (y < top) top = y, from = to = x;
                    else if (y == top) to = x;
                    break;
                }
        // from is still -1 when no pixel passed the limit, and the middle computed below would
        // then mean nothing.
        ASSERT_GE(from, 0);
        EXPECT_NEAR((from + to) / 2.0, view.xForFrequency(hz), 3.0) << hz;
    }
}

TEST(SpectrumView, GripsSitInTheMiddleOfEachHandle) {
    QImage image(120, 60, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black); // the frame and fill stay dark red, the grips light
    {
        GraphicsContext ctx(image);
        // The band is drawn straight into the image, without a view, so image columns and band
        // points are the same numbers.
        FrequencyRangeView::drawBand(ctx, makeRect(0, 0, 120, 60));
    }
    auto isGrip = [&](int x, int yUp) { return image.pixelColor(x, 59 - yUp).red() > 90; };
    // gx = 2.5 and 5.5 in the left handle (minX 0), 112.5 and 115.5 in the
    // right one (minX 110); 24 points tall from y 18.
    for (int x : {2, 3, 5, 6, 112, 113, 115, 116}) {
        // Rows 18 and 41 are the first and last of the 24, and 17 and 42 lie just outside, so a
        // shift by one point in either direction fails.
        EXPECT_TRUE(isGrip(x, 18)) << x;
        EXPECT_TRUE(isGrip(x, 41)) << x;
        EXPECT_FALSE(isGrip(x, 17)) << x;
        EXPECT_FALSE(isGrip(x, 42)) << x;
    }
    for (int x : {1, 4, 7, 60, 111, 114, 117}) EXPECT_FALSE(isGrip(x, 30)) << x;
    // The frame: 1.5 points at the bottom and top, the handles whole.
    EXPECT_GT(image.pixelColor(60, 59).blue(), 150);
    EXPECT_LT(image.pixelColor(60, 30).blue(), 80);
    // Column 8 is inside the left handle but right of both grips, so it shows the handle's own
    // colour.
    EXPECT_GT(image.pixelColor(8, 30).blue(), 150);
}

} // namespace
} // namespace orvo::ui
