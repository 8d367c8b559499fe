/*
 * Checks how views with a y-up or flipped coordinate system map onto Qt widgets, whose y runs
 * down: placement, drawing, point conversion, event positions and repainting. Most tests build a
 * root view with children, then read the Qt geometry or render the root to an image and probe its
 * pixels. SolidView records the dirty rectangle it was given, which lets the repaint tests see
 * what was asked for. The last test draws one letter on three surfaces at two scales and compares
 * the inked heights.
 */
#include "platform/ui/views/View.h"

#include <QApplication>
#include <QMouseEvent>
#include <QRawFont>

#include <gtest/gtest.h>

using namespace orvo::ui;

namespace {
QColor at(const QImage& img, int x, int yUp) { return img.pixelColor(x, img.height() - 1 - yUp); }

class SolidView : public View {
public:
    SolidView(Rect frame, QColor color, View* superview = nullptr, bool flipped = false)
        : View(frame, superview), color_(color), flipped_(flipped) {}
    bool isFlipped() const override { return flipped_; }
    void drawRect(Rect dirty) override {
        lastDirty = dirty;
        GraphicsContext* ctx = GraphicsContext::current();
        // In a void method this assertion ends drawRect alone, not the test that caused the
        // drawing, but it keeps the null context from being used below.
        ASSERT_NE(ctx, nullptr);
        ctx->setFillColor(Color::rgb(color_.redF(), color_.greenF(), color_.blueF()));
        // Fills the whole bounds and not just the dirty rectangle, so the result does not depend
        // on how much was asked for.
        ctx->fillRect(bounds());
        if (marker) {
            ctx->setFillColor(Color::rgb(0, 0, 0));
            // Drawn at the bounds' minimum, so the black square shows at the bottom left in an
            // unflipped view and at the top left in a flipped one.
            ctx->fillRect(makeRect(bounds().minX(), bounds().minY(), 4, 4)); // the origin corner
        }
    }
    Rect lastDirty;
    bool marker = false;

private:
    QColor color_;
    bool flipped_;
};
} // namespace

TEST(View, UnflippedSuperviewPlacesFramesFromTheBottom) {
    SolidView root(makeRect(0, 0, 100, 100), Qt::white);
    auto* child = new SolidView(makeRect(10, 10, 20, 20), Qt::red, &root);
    // Qt measures from the top: 100 - 10 - 20 = 70.
    EXPECT_EQ(child->geometry(), QRect(10, 70, 20, 20));
    child->marker = true;
    QImage img = root.renderToImage();
    EXPECT_EQ(at(img, 15, 25), QColor(Qt::red));
    EXPECT_EQ(at(img, 11, 11), QColor(Qt::black)); // child's origin at its bottom-left
    EXPECT_EQ(at(img, 50, 50), QColor(Qt::white));

    root.setFrameSize({100, 200});
    // The child's own frame is unchanged, but its Qt position has to be worked out again when the
    // superview's height changes: 200 - 10 - 20 = 170.
    EXPECT_EQ(child->geometry(), QRect(10, 170, 20, 20)); // keeps its distance from the bottom
    EXPECT_EQ(child->superview(), &root);
    EXPECT_TRUE(child->isDescendantOf(&root));
    EXPECT_FALSE(root.isDescendantOf(child));
}

TEST(View, FlippedViewsDrawAndPlaceFromTheTop) {
    SolidView root(makeRect(0, 0, 100, 100), Qt::white, nullptr, /*flipped*/ true);
    auto* child = new SolidView(makeRect(10, 10, 20, 20), Qt::green, &root, /*flipped*/ true);
    child->marker = true;
    EXPECT_EQ(child->geometry(), QRect(10, 10, 20, 20));
    QImage img = root.renderToImage();
    EXPECT_EQ(img.pixelColor(11, 11), QColor(Qt::black)); // origin corner at the top-left
    EXPECT_EQ(img.pixelColor(25, 25), QColor(Qt::green));
}

TEST(View, BoundsOriginScrollsContentAndSubviews) {
    SolidView root(makeRect(0, 0, 100, 100), Qt::white);
    auto* child = new SolidView(makeRect(50, 0, 10, 10), Qt::blue, &root);
    root.setBoundsOrigin({40, 0});
    // The bounds origin is subtracted from the child's frame: 50 - 40 = 10. Vertically nothing is
    // scrolled, so y is 100 - 0 - 10 = 90.
    EXPECT_EQ(child->geometry(), QRect(10, 90, 10, 10));
    EXPECT_EQ(root.bounds(), makeRect(40, 0, 100, 100));
}

TEST(View, ConvertsPointsBetweenViewsAndTheWindow) {
    SolidView root(makeRect(0, 0, 200, 100), Qt::white);
    auto* a = new SolidView(makeRect(10, 20, 50, 50), Qt::red, &root);
    auto* b = new SolidView(makeRect(100, 0, 50, 50), Qt::blue, &root, /*flipped*/ true);
    EXPECT_EQ(a->convertPointToView({0, 0}, &root), (Point{10, 20}));
    // A null view stands for the window, which here is the root itself: 10 + 5 = 15 and 20 + 5 =
    // 25.
    EXPECT_EQ(a->convertPointToView({5, 5}, nullptr), (Point{15, 25}));
    EXPECT_EQ(root.convertPointToView({110, 40}, b), (Point{10, 10})); // b is flipped: 50 - 40
    EXPECT_EQ(a->convertPointFromView({15, 25}, nullptr), (Point{5, 5}));
}

// A Qt event's position (y down from the widget's top) in the view's own
// coordinates, for flipped and unflipped views with a scrolled bounds origin.
TEST(View, EventPositionsInTheViewsOwnCoordinates) {
    // For an unflipped view 40 high, y becomes 40 - 5 = 35; a flipped one keeps 5. The bounds
    // origin is added after that: with (40, 7) the results are (50, 42) and (50, 12).
    struct Row {
        bool flipped;
        Point boundsOrigin;
        QPointF widgetPosition;
        Point expected;
    } rows[] = {
        {false, {0, 0}, {10, 5}, {10, 35}},  {true, {0, 0}, {10, 5}, {10, 5}},
        {false, {40, 7}, {10, 5}, {50, 42}}, {true, {40, 7}, {10, 5}, {50, 12}},
    };
    for (const Row& row : rows) {
        SolidView view(makeRect(0, 0, 100, 40), Qt::white, nullptr, row.flipped);
        view.setBoundsOrigin(row.boundsOrigin);
        QMouseEvent press(QEvent::MouseButtonPress, row.widgetPosition, view.mapToGlobal(row.widgetPosition),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        EXPECT_EQ(view.pointFromEvent(press), row.expected) << row.flipped << " " << row.boundsOrigin.x;
        EXPECT_EQ(view.pointFromWidgetPosition(row.widgetPosition), row.expected);
    }
}

TEST(View, HostedLayerTreeIsPaintedOverDrawRect) {
    SolidView root(makeRect(0, 0, 40, 40), Qt::white);
    auto layer = Layer::layer();
    auto square = Layer::layer();
    square->setFrame(makeRect(0, 0, 10, 10));
    square->setBackgroundColor(Color::rgb(1, 0, 0));
    layer->addSublayer(square);
    root.setLayer(layer);
    // Hosting resizes the layer to the view's bounds; it was given no frame of its own. It has no
    // background either, so the white from drawRect shows wherever the square is not.
    EXPECT_EQ(layer->frame(), makeRect(0, 0, 40, 40));
    QImage img = root.renderToImage();
    EXPECT_EQ(at(img, 5, 5), QColor(Qt::red));
    EXPECT_EQ(at(img, 20, 20), QColor(Qt::white));
}

TEST(View, DirtyRectIsGivenInTheViewsOwnCoordinates) {
    SolidView root(makeRect(0, 0, 100, 100), Qt::white);
    root.renderToImage();
    EXPECT_EQ(root.lastDirty, makeRect(0, 0, 100, 100));
    // Mirrors within the view's height: 100 - 0 - 10 = 90.
    EXPECT_EQ(root.flippedRect(makeRect(0, 0, 10, 10)), makeRect(0, 90, 10, 10));
}

TEST(View, WindowStateCanBePinnedForTests) {
    View window(makeRect(0, 0, 10, 10));
    auto* child = new View(makeRect(0, 0, 5, 5), &window);
    EXPECT_FALSE(child->windowIsMain());
    // The state is pinned on the window and read through the child, which shows that a child asks
    // its window. The two flags are main and then key.
    View::setWindowStateOverride(&window, true, false);
    EXPECT_TRUE(child->windowIsMain());
    EXPECT_FALSE(child->windowIsKey());
    // Empty values lift the override, and the unshown window reports its real state again. The
    // setting is made through a static method, so it should not be left behind.
    View::setWindowStateOverride(&window, std::nullopt, std::nullopt);
    EXPECT_FALSE(child->windowIsMain());
}

TEST(View, ALayerChangeRepaintsOnlyItsRectangle) {
    SolidView view(makeRect(0, 0, 300, 100), Qt::white);
    auto root = Layer::layer();
    std::vector<LayerPtr> entries;
    for (int i = 0; i < 20; ++i) {
        auto e = Layer::layer();
        // Set before the frame: a later change of anchor would keep the position and shift the
        // entry.
        e->setAnchorPoint({0, 0});
        // Entries are 10 wide and start 15 apart, so the gap of 5 keeps neighbours out of the
        // rectangle that a single change repaints.
        e->setFrame(makeRect(i * 15, 20, 10, 30));
        e->setBackgroundColor(Color::rgb(0, 0, 1));
        // Translucent on purpose: a layer without sublayers can be blended directly, and the last
        // check expects no offscreen group for it.
        e->setOpacity(0.88);
        root->addSublayer(e);
        entries.push_back(e);
    }
    view.setLayer(root);
    view.show();
    // show() merely schedules the painting; the events have to be processed before the statistics
    // cover the 20 entries and their root.
    QApplication::processEvents();
    EXPECT_EQ(view.lastLayerRenderStats().layersPainted, 21);

    // Entry 7 starts at 7 × 15 = 105, which is the x of the dirty rectangle expected below.
    entries[7]->setBackgroundColor(Color::rgb(1, 0, 0));
    QApplication::processEvents();
    // drawRect got that rectangle (y-up), and the tree painted one entry
    // besides the root.
    EXPECT_EQ(view.lastDirty, makeRect(105, 20, 10, 30));
    EXPECT_EQ(view.lastLayerRenderStats().layersPainted, 2);
    EXPECT_EQ(view.lastLayerRenderStats().offscreenGroups, 0);
}

// A font of N points is N points of the drawing tall: its capital H covers
// N times the face's own cap-height ratio, in a view, a text layer and an
// image drawn directly, at device pixel ratios 1 and 2.
namespace {
class TextView : public View {
public:
    TextView(Rect frame, QFont font) : View(frame), font_(std::move(font)) {}
    void drawRect(Rect) override {
        TextAttributes a;
        a.font = font_;
        drawTextAtPoint(*GraphicsContext::current(), "H", {4, 4}, a);
    }

private:
    QFont font_;
};

// Inked rows of an image drawn at `scale` pixels a point, in points.
double inkHeight(const QImage& img, double scale) {
    // The height is the same whichever way rows are counted, so this scan uses the image's own
    // order. An image without ink gives 0, not a height derived from the -1 markers.
    int lo = -1, hi = -1;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixelColor(x, y).alpha() > 127) {
                if (lo < 0) lo = y;
                hi = y;
            }
    return lo < 0 ? 0 : (hi - lo + 1) / scale;
}
} // namespace

TEST(FontSize, APointOfTheFontIsAPointOfTheDrawingOnEverySurface) {
    const QFont font = systemFontOfSize(13);
    EXPECT_DOUBLE_EQ(fontSize(font), 13);
    const QRawFont raw = QRawFont::fromFont(font);
    ASSERT_TRUE(raw.isValid());
    // Dividing by the raw font's own pixel size leaves the face's ratio, free of the screen's dots
    // per inch, and 13 points are then applied to it.
    const double capHeight = 13 * raw.capHeight() / raw.pixelSize();
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        // 40 points take 40 pixels at scale 1 and 80 at scale 2. The context is told the same
        // scale, so the drawing code goes on working in points.
        QImage direct(int(40 * scale), int(40 * scale), QImage::Format_ARGB32_Premultiplied);
        direct.fill(Qt::transparent);
        {
            GraphicsContext ctx(direct, false, scale);
            TextAttributes a;
            a.font = font;
            drawTextAtPoint(ctx, "H", {4, 4}, a);
        }
        auto layer = TextLayer::layer();
        // With the anchor at the corner and the position left at its default, the bounds fill the
        // image from its origin without a frame being set.
        layer->setAnchorPoint({0, 0});
        layer->setBounds(makeRect(0, 0, 40, 40));
        layer->setFont(font);
        layer->setString("H");
        layer->setForegroundColor(Color::black());
        TextView view(makeRect(0, 0, 40, 40), font);
        const QImage images[] = {direct, LayerRenderer::renderToImage(*layer, {40, 40}, scale),
                                 view.renderToImage(scale)};
        // Within a device pixel (antialiased edges); Qt's own 13 points at
        // 96 dpi would be three points taller.
        const char* surfaces[] = {"image", "layer", "view"};
        // The tolerance is one device pixel in points plus a little for rounding: 1.01 at scale 1
        // and 0.51 at scale 2.
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(inkHeight(images[i], scale), capHeight, 1.0 / scale + 0.01) << surfaces[i];
    }
}

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Views are widgets, so this needs a QApplication, where the layer and text tests manage with
    // a QGuiApplication.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
