#include "platform/ui/scroll/ScrollView.h"

#include <QApplication>
#include <QScrollBar>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>

using namespace orvo::ui;

namespace {

// A lane over a virtual document: 100-point stripes, red where
// floor(x / 100) is even and blue where odd; records what it was asked to draw.
class StripedLane : public View, public Responder {
public:
    StripedLane() : View(makeRect(0, 0, 10, 10)) {}
    void drawRect(Rect dirty) override {
        dirtyRects.push_back(dirty);
        GraphicsContext* ctx = GraphicsContext::current();
        const double first = std::floor(dirty.minX() / 100) * 100;
        for (double x = first; x < dirty.maxX(); x += 100) {
            const bool even = std::fmod(std::floor(x / 100), 2.0) == 0;
            ctx->setFillColor(even ? Color::rgb(1, 0, 0) : Color::rgb(0, 0, 1));
            ctx->fillRect(makeRect(x, dirty.minY(), 100, dirty.height()));
        }
    }
    bool magnify(const MagnifyEvent& e) override {
        magnifications.push_back(e.magnification);
        return takesMagnify;
    }
    std::vector<Rect> dirtyRects;
    std::vector<double> magnifications;
    bool takesMagnify = false;
};

constexpr double kWideDocument = 4.0e9; // points: far beyond any widget width

} // namespace

TEST(ScrollView, TheLanePaintsItselfAtTheScrollOffsetOfAVirtualDocument) {
    ScrollView scroll(makeRect(0, 0, 400, 100));
    auto* lane = new StripedLane();
    scroll.setDocumentView(lane);
    scroll.setHasVerticalScroller(false);
    scroll.setDocumentSize({kWideDocument, 100});

    // No widget is ever sized to the document.
    EXPECT_LE(lane->width(), 400);
    EXPECT_EQ(scroll.documentVisibleRect(), makeRect(0, 0, 400, 100));

    std::vector<Rect> seen;
    scroll.onBoundsChanged([&](Rect r) { seen.push_back(r); });
    scroll.scrollToPoint({3.0e9 + 50, 0});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], makeRect(3.0e9 + 50, 0, 400, 100));
    EXPECT_EQ(lane->bounds().origin, (Point{3.0e9 + 50, 0}));

    lane->dirtyRects.clear();
    QImage img = scroll.renderToImage();
    ASSERT_FALSE(lane->dirtyRects.empty());
    EXPECT_DOUBLE_EQ(lane->dirtyRects.back().minX(), 3.0e9 + 50);
    // Document x 3e9+50 is in an even stripe (red) up to 3e9+100, then blue.
    EXPECT_EQ(img.pixelColor(10, 50), QColor(Qt::red));
    EXPECT_EQ(img.pixelColor(60, 50), QColor(Qt::blue));
    EXPECT_EQ(img.pixelColor(160, 50), QColor(Qt::red));

    // Clamped to the document; no notice when nothing moved.
    scroll.scrollToPoint({kWideDocument * 2, 0});
    EXPECT_EQ(scroll.scrollPosition(), (Point{kWideDocument - 400, 0}));
    const std::size_t notices = seen.size();
    scroll.scrollToPoint({kWideDocument, 50});
    EXPECT_EQ(seen.size(), notices);
    scroll.scrollToPoint({-5, 0});
    EXPECT_EQ(scroll.scrollPosition(), (Point{0, 0}));
}

// A smaller document (or a larger view) moves the position back into range:
// that is a scroll, and what follows the position hears of it.
TEST(ScrollView, APositionMovedBackIntoRangeIsReported) {
    ScrollView scroll(makeRect(0, 0, 400, 100));
    scroll.setDocumentView(new StripedLane());
    scroll.setDocumentSize({5000, 300});
    scroll.scrollToPoint({4600, 200});
    std::vector<Rect> seen;
    scroll.onBoundsChanged([&](Rect r) { seen.push_back(r); });
    scroll.setDocumentSize({3000, 300});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen.back().origin, (Point{2600, 200}));
    scroll.setDocumentSize({3000, 150});
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen.back(), makeRect(2600, 50, 400, 100));
    // A size that leaves the position in range says nothing.
    scroll.setDocumentSize({8000, 300});
    EXPECT_EQ(seen.size(), 2u);
}

TEST(ScrollView, ScrollBarsMapHugeDocumentsIntoTheirRange) {
    ScrollView scroll(makeRect(0, 0, 400, 100));
    scroll.setDocumentView(new StripedLane());
    scroll.setDocumentSize({kWideDocument, 100});
    QScrollBar* bar = scroll.horizontalScrollBar();
    EXPECT_TRUE(bar->isVisibleTo(&scroll));
    EXPECT_FALSE(scroll.verticalScrollBar()->isVisibleTo(&scroll)); // auto-hidden: nothing to scroll
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_LE(bar->maximum(), std::numeric_limits<int>::max());
    scroll.scrollToPoint({(kWideDocument - 400) / 2, 0});
    EXPECT_NEAR(double(bar->value()) / bar->maximum(), 0.5, 1e-6);
    // Moving the bar scrolls the document.
    bar->setValue(bar->maximum());
    EXPECT_NEAR(scroll.scrollPosition().x, kWideDocument - 400, 8.0);
    // Overlay scrollers lie over the content; legacy ones take room from it.
    EXPECT_EQ(scroll.contentSize(), (Size{400, 100}));
    scroll.setScrollerStyle(ScrollView::ScrollerStyle::Legacy);
    EXPECT_EQ(scroll.contentSize(), (Size{400, 89}));
}

TEST(ScrollView, WheelScrollsByPointsAndCommandWheelMagnifies) {
    ScrollView scroll(makeRect(0, 0, 200, 100));
    auto* lane = new StripedLane();
    scroll.setDocumentView(lane);
    scroll.setDocumentSize({1000, 1000});
    scroll.scrollToPoint({500, 500});

    // One notch down (away from the top) in a y-up document: y decreases.
    QWheelEvent down(QPointF(50, 50), QPointF(50, 50), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
    QApplication::sendEvent(&scroll, &down);
    EXPECT_EQ(scroll.scrollPosition(), (Point{500, 500 - kScrollPointsPerLine}));
    // Touchpad pixels scroll exactly; right is positive x.
    QWheelEvent pad(QPointF(50, 50), QPointF(50, 50), QPoint(-30, 0), QPoint(-240, 0), Qt::NoButton,
                    Qt::NoModifier, Qt::ScrollUpdate, false);
    QApplication::sendEvent(&scroll, &pad);
    EXPECT_EQ(scroll.scrollPosition().x, 530);

    std::vector<MagnifyEvent> magnified;
    scroll.onMagnify([&](const MagnifyEvent& e) { magnified.push_back(e); });
    QWheelEvent zoom(QPointF(50, 20), QPointF(50, 20), QPoint(), QPoint(0, 240), Qt::NoButton, Qt::ControlModifier,
                     Qt::NoScrollPhase, false);
    QApplication::sendEvent(&scroll, &zoom);
    ASSERT_EQ(magnified.size(), 1u);
    EXPECT_DOUBLE_EQ(magnified[0].magnification, 2 * kMagnificationPerNotch);
    EXPECT_EQ(magnified[0].locationInWindow, (Point{50, 80}));
    EXPECT_EQ(lane->magnifications, (std::vector<double>{0.2})); // offered to the lane first
    EXPECT_EQ(scroll.scrollPosition().x, 530);                    // not a scroll
    // A lane that takes the magnification keeps it from the observers.
    lane->takesMagnify = true;
    QApplication::sendEvent(&scroll, &zoom);
    EXPECT_EQ(magnified.size(), 1u);
}

namespace {
// Keeps vertical scrolling locked, as a ruler synchronised on one axis does.
class HorizontalOnly : public ScrollView {
public:
    using ScrollView::ScrollView;
    std::vector<Point> requested;
    void scrollClipViewToPoint(Point p) override {
        requested.push_back(p);
        ScrollView::scrollClipViewToPoint({p.x, scrollPosition().y});
    }
};
class WheelEatingLane : public StripedLane {
public:
    bool scrollWheel(const ScrollWheelEvent& e) override {
        eaten.push_back(e.deltaY);
        return eat ? true : StripedLane::scrollWheel(e);
    }
    std::vector<double> eaten;
    bool eat = true;
};
} // namespace

TEST(ScrollView, UserScrollingGoesThroughTheHookAndTheLaneSeesWheelsFirst) {
    HorizontalOnly scroll(makeRect(0, 0, 200, 100));
    auto* lane = new WheelEatingLane();
    scroll.setDocumentView(lane);
    scroll.setDocumentSize({1000, 1000});
    scroll.scrollToPoint({100, 300});
    QWheelEvent diagonal(QPointF(50, 50), QPointF(50, 50), QPoint(), QPoint(-120, -120), Qt::NoButton,
                         Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&scroll, &diagonal);
    EXPECT_EQ(lane->eaten, (std::vector<double>{-kScrollPointsPerLine}));
    EXPECT_EQ(scroll.scrollPosition(), (Point{100, 300})); // the lane took it
    lane->eat = false;
    QApplication::sendEvent(&scroll, &diagonal); // passes up the chain to the scroll view
    ASSERT_EQ(scroll.requested.size(), 1u);
    EXPECT_EQ(scroll.requested[0], (Point{110, 290}));
    EXPECT_EQ(scroll.scrollPosition(), (Point{110, 300}));
    scroll.verticalScrollBar()->setValue(0); // user drags the bar: still locked
    EXPECT_EQ(scroll.scrollPosition().y, 300);
    EXPECT_EQ(scroll.requested.size(), 2u);
}

TEST(ScrollView, ScrollRectToVisibleMovesAsLittleAsNeeded) {
    ScrollView scroll(makeRect(0, 0, 200, 100));
    scroll.setDocumentView(new StripedLane());
    scroll.setDocumentSize({5000, 100});
    scroll.scrollRectToVisible(makeRect(1000, 0, 50, 10));
    EXPECT_EQ(scroll.scrollPosition().x, 850);
    scroll.scrollRectToVisible(makeRect(900, 0, 50, 10)); // already visible
    EXPECT_EQ(scroll.scrollPosition().x, 850);
    scroll.scrollRectToVisible(makeRect(100, 0, 50, 10));
    EXPECT_EQ(scroll.scrollPosition().x, 100);
}

TEST(ScrollView, AutoscrollGrowsWithTheDistanceOutsideAndStopsInside) {
    ScrollView scroll(makeRect(0, 0, 400, 100));
    auto* lane = new StripedLane();
    scroll.setDocumentView(lane);
    scroll.setScrollerStyle(ScrollView::ScrollerStyle::Overlay);
    scroll.setDocumentSize({5000, 1000});
    scroll.scrollToPoint({1000, 500});
    const Rect v = scroll.documentVisibleRect();
    ASSERT_EQ(v, makeRect(1000, 500, 400, 100));

    // Inside (edges included): never.
    for (const Point inside : {Point{1000, 500}, Point{1200, 550}, Point{1400, 600}})
        EXPECT_FALSE(scroll.autoscroll(inside));
    EXPECT_EQ(scroll.scrollPosition(), (Point{1000, 500}));

    // Further out, further per call; each axis on its own.
    struct Row {
        Point pointer;
        Point moved;
    };
    for (const Row& row : {Row{{1410, 550}, {10, 0}}, Row{{1440, 550}, {40, 0}}, Row{{980, 550}, {-20, 0}},
                           Row{{1200, 630}, {0, 30}}, Row{{900, 480}, {-100, -20}}}) {
        scroll.scrollToPoint({1000, 500});
        const Rect now = scroll.documentVisibleRect();
        EXPECT_TRUE(scroll.autoscroll(row.pointer));
        EXPECT_EQ(scroll.scrollPosition(), (Point{now.minX() + row.moved.x, now.minY() + row.moved.y}))
            << row.pointer.x << "," << row.pointer.y;
    }
    // At the document's end there is nowhere to go.
    scroll.scrollToPoint({4600, 900});
    EXPECT_FALSE(scroll.autoscroll({5100, 950}));
    EXPECT_EQ(scroll.scrollPosition(), (Point{4600, 900}));

    // A drag event: its window location maps into the document.
    scroll.scrollToPoint({1000, 500});
    MouseEvent drag;
    drag.type = MouseEvent::Type::LeftMouseDragged;
    drag.locationInWindow = {430, 50}; // 30 right of the lane's right edge
    EXPECT_TRUE(scroll.autoscroll(drag));
    EXPECT_EQ(scroll.scrollPosition().x, 1030);
}

TEST(ScrollView, EachScrollerIgnoresTheMouseOnItsOwn) {
    ScrollView scroll(makeRect(0, 0, 400, 100));
    scroll.setScrollerIgnoresInteraction(Qt::Horizontal, true);
    EXPECT_TRUE(scroll.scrollerIgnoresInteraction(Qt::Horizontal));
    EXPECT_FALSE(scroll.scrollerIgnoresInteraction(Qt::Vertical));
    EXPECT_TRUE(scroll.horizontalScrollBar()->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_FALSE(scroll.verticalScrollBar()->testAttribute(Qt::WA_TransparentForMouseEvents));
    scroll.setScrollersIgnoreInteraction(false);
    EXPECT_FALSE(scroll.scrollerIgnoresInteraction(Qt::Horizontal));
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
