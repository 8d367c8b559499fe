// The renderer's economies: direct painting of translucent leaves, groups
// bounded by their extent, damage reported per layer, culling to the part
// repainted, and rasterised subtrees.
#include "platform/ui/layers/Layer.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <functional>

using namespace orvo::ui;

namespace {
constexpr QRgb kBackdrop = 0xff4080c0;

int maxChannelDifference(const QImage& a, const QImage& b) {
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    return worst;
}

QImage backdrop(int w, int h) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(kBackdrop);
    return img;
}

// The tree painted at `opacity` as the renderer once did it: the layer at
// full opacity into a transparent bitmap of the whole target, composited
// at the opacity.
QImage throughOffscreen(Layer& root, Layer& faded, double opacity, int w, int h, double scale) {
    faded.setOpacity(1);
    QImage group(w, h, QImage::Format_ARGB32_Premultiplied);
    group.fill(Qt::transparent);
    {
        GraphicsContext ctx(group, false, scale);
        LayerRenderer::render(root, ctx);
    }
    faded.setOpacity(opacity);
    QImage out = backdrop(w, h);
    QPainter p(&out);
    p.setOpacity(opacity);
    p.drawImage(0, 0, group);
    return out;
}

LayerPtr leaf(Rect frame) {
    auto l = Layer::layer();
    l->setAnchorPoint({0, 0});
    l->setFrame(frame);
    return l;
}

QImage checker() {
    QImage img(8, 6, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) img.setPixel(x, y, (x + y) % 2 ? 0xffff0000 : 0x8000ff00);
    return img;
}

struct LeafCase {
    const char* name;
    std::function<void(Layer&)> style;
    bool direct; // painted straight, not through an offscreen bitmap
};
} // namespace

TEST(LayerRendering, TranslucentLeafBlendsAsTheOffscreenPathDid) {
    const LeafCase cases[] = {
        {"background", [](Layer& l) { l.setBackgroundColor(Color::rgb(0.9, 0.2, 0.1, 0.7)); }, true},
        {"rounded background",
         [](Layer& l) {
             l.setBackgroundColor(Color::rgb(0.1, 0.8, 0.3));
             l.setCornerRadius(6);
         },
         true},
        {"bitmap contents", [](Layer& l) { l.setContents(checker()); }, true},
        {"own drawing",
         [](Layer& l) {
             l.setDrawHandler([](Layer& layer, GraphicsContext& ctx) {
                 ctx.setFillColor(Color::rgb(0.2, 0.2, 0.9));
                 ctx.fillEllipseInRect(layer.bounds());
                 ctx.setFillColor(Color::rgb(1, 1, 0, 0.5));
                 ctx.fillRect(makeRect(2, 2, 10, 6)); // overlaps the ellipse: flattened in the bitmap
             });
         },
         true},
        {"border only",
         [](Layer& l) {
             l.setBorderWidth(3);
             l.setBorderColor(Color::black(0.8));
         },
         true},
        {"background under a border",
         [](Layer& l) {
             l.setBackgroundColor(Color::rgb(0.9, 0.2, 0.1));
             l.setBorderWidth(3);
             l.setBorderColor(Color::black());
             l.setCornerRadius(4);
         },
         false},
    };
    for (const double scale : {1.0, 2.0}) {
        for (const bool rotated : {false, true}) {
            for (const auto& c : cases) {
                SCOPED_TRACE(std::string(c.name) + (rotated ? ", rotated" : "") + ", scale " + std::to_string(scale));
                auto root = leaf(makeRect(0, 0, 60, 40));
                auto holder = leaf(makeRect(5, 4, 50, 30)); // placed through a superlayer
                auto faded = leaf(makeRect(7.5, 5.25, 30, 18));
                if (rotated) faded->setTransform(AffineTransform::makeRotation(0.3));
                c.style(*faded);
                faded->setOpacity(0.88);
                holder->addSublayer(faded);
                root->addSublayer(holder);
                const int w = int(60 * scale), h = int(40 * scale);

                QImage direct = backdrop(w, h);
                LayerRenderStats stats;
                {
                    GraphicsContext ctx(direct, false, scale);
                    stats = LayerRenderer::render(*root, ctx);
                }
                EXPECT_EQ(stats.offscreenGroups, c.direct ? 0 : 1);
                const QImage reference = throughOffscreen(*root, *faded, 0.88, w, h, scale);
                // Probes inside the layer: within one unit. Along its
                // antialiased edges the two ways quantise coverage × opacity
                // differently: within two.
                for (const Point probe : {Point{17, 10}, Point{30, 12}, Point{24, 18}}) {
                    const int x = int(probe.x * scale), y = h - 1 - int(probe.y * scale);
                    EXPECT_LE(maxChannelDifference(direct.copy(x, y, 1, 1), reference.copy(x, y, 1, 1)), 1)
                        << probe.x << "," << probe.y;
                }
                EXPECT_LE(maxChannelDifference(direct, reference), 2);
                // And the layer did show: the backdrop changed under it.
                EXPECT_NE(direct, backdrop(w, h));
            }
        }
    }
}

TEST(LayerRendering, TranslucentGroupBlendsAsOneAndCoversSublayersOutsideItsBounds) {
    auto root = leaf(makeRect(0, 0, 100, 50));
    auto group = leaf(makeRect(10, 10, 40, 20));
    group->setOpacity(0.5);
    auto red = leaf(makeRect(0, 0, 30, 20));
    red->setBackgroundColor(Color::rgb(1, 0, 0));
    auto blue = leaf(makeRect(20, 0, 50, 20)); // reaches 30 points past the group's bounds
    blue->setBackgroundColor(Color::rgb(0, 0, 1));
    group->addSublayer(red);
    group->addSublayer(blue);
    root->addSublayer(group);

    QImage img(100, 50, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    LayerRenderStats stats;
    {
        GraphicsContext ctx(img);
        stats = LayerRenderer::render(*root, ctx);
    }
    EXPECT_EQ(stats.offscreenGroups, 1);
    auto at = [&](int x, int yUp) { return img.pixelColor(x, 49 - yUp); };
    // Where red and blue overlap only blue shows, at half opacity.
    EXPECT_NEAR(at(35, 20).red(), 127, 2);
    EXPECT_NEAR(at(35, 20).blue(), 255, 1);
    EXPECT_NEAR(at(35, 20).green(), 127, 2);
    EXPECT_NEAR(at(15, 20).red(), 255, 1);
    EXPECT_NEAR(at(15, 20).blue(), 127, 2);
    // Outside the group's bounds, inside its extent.
    EXPECT_NEAR(at(75, 20).blue(), 255, 1);
    EXPECT_NEAR(at(75, 20).red(), 127, 2);
    EXPECT_EQ(at(95, 20), QColor(Qt::white));
}

TEST(LayerRendering, ChangesReportTheirRectangleInTheRootsSpace) {
    auto root = leaf(makeRect(0, 0, 200, 100));
    auto lane = leaf(makeRect(20, 10, 150, 80));
    auto entry = leaf(makeRect(5, 6, 10, 8));
    lane->addSublayer(entry);
    root->addSublayer(lane);
    std::vector<Rect> damage;
    root->setDamageHandler([&](Rect r) { damage.push_back(r); });

    entry->setBackgroundColor(Color::rgb(1, 0, 0));
    ASSERT_EQ(damage.size(), 1u);
    EXPECT_EQ(damage[0], makeRect(25, 16, 10, 8));

    damage.clear();
    entry->setPosition({40, 6}); // where it was and where it goes
    ASSERT_EQ(damage.size(), 2u);
    EXPECT_EQ(damage[0], makeRect(25, 16, 10, 8));
    EXPECT_EQ(damage[1], makeRect(60, 16, 10, 8));

    damage.clear();
    entry->setNeedsDisplay();
    entry->setOpacity(0.5);
    EXPECT_EQ(damage.size(), 2u);

    // Clipped by a superlayer that masks to its bounds; nothing while hidden.
    damage.clear();
    lane->setMasksToBounds(true);
    damage.clear();
    entry->setPosition({145, 6});
    ASSERT_EQ(damage.size(), 2u);
    EXPECT_EQ(damage[1], makeRect(165, 16, 5, 8));
    damage.clear();
    lane->setHidden(true);
    EXPECT_EQ(damage.size(), 1u); // where the lane was
    damage.clear();
    entry->setBackgroundColor(Color::rgb(0, 1, 0));
    EXPECT_TRUE(damage.empty());
}

TEST(LayerRendering, RepaintingARectanglePaintsOnlyTheLayersThatMeetIt) {
    auto root = leaf(makeRect(0, 0, 400, 40));
    std::vector<LayerPtr> entries;
    for (int i = 0; i < 40; ++i) {
        auto e = leaf(makeRect(i * 10 + 0.5, 10.25, 8, 20)); // antialiased edges
        e->setBackgroundColor(Color::rgb(0, 0, 0, 0.5));
        e->setOpacity(0.88);
        root->addSublayer(e);
        entries.push_back(e);
    }
    Rect damaged;
    root->setDamageHandler([&](Rect r) { damaged = rectUnion(damaged, r); });
    auto renderAll = [&] {
        QImage img(400, 40, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::white);
        GraphicsContext ctx(img);
        EXPECT_EQ(LayerRenderer::render(*root, ctx).layersPainted, 41);
        return img;
    };
    QImage img = renderAll();
    // As a view does: its background over the damaged pixels, then the tree.
    auto repaint = [&](Rect r) {
        GraphicsContext ctx(img);
        ctx.setFillColor(Color::white(1));
        const double x0 = std::floor(r.minX()), y0 = std::floor(r.minY());
        ctx.fillRect(makeRect(x0, y0, std::ceil(r.maxX()) - x0, std::ceil(r.maxY()) - y0));
        return LayerRenderer::render(*root, ctx, r);
    };

    entries[17]->setBackgroundColor(Color::rgb(1, 0, 0));
    EXPECT_EQ(damaged, makeRect(170.5, 10.25, 8, 20));
    LayerRenderStats stats = repaint(damaged);
    EXPECT_EQ(stats.layersPainted, 2); // the root (it holds everything) and the entry
    EXPECT_EQ(stats.offscreenGroups, 0);
    EXPECT_GT(img.pixelColor(174, 20).red(), 200);
    // Repainting the damage alone gives what repainting everything gives,
    // the grazed edge pixels included.
    EXPECT_EQ(img, renderAll());

    // A move repaints where the entry was and where it went.
    damaged = {};
    entries[17]->setPosition({173.75, 12});
    stats = repaint(damaged);
    EXPECT_EQ(stats.layersPainted, 3); // the root, the entry and the neighbour it now overlaps
    EXPECT_EQ(img, renderAll());
}

TEST(LayerRendering, RasterisedLayerRedrawsItsBitmapOnlyAfterAChangeBelowIt) {
    auto root = leaf(makeRect(0, 0, 120, 80));
    auto diagram = leaf(makeRect(10, 10, 40, 40));
    diagram->setShouldRasterize(true);
    diagram->setBackgroundColor(Color::white(0.9));
    int draws = 0;
    auto dot = leaf(makeRect(10, 10, 12, 12));
    dot->setDrawHandler([&](Layer& l, GraphicsContext& ctx) {
        ++draws;
        ctx.setFillColor(Color::black());
        ctx.fillEllipseInRect(l.bounds());
    });
    auto marker = leaf(makeRect(25, 25, 10, 10));
    marker->setBackgroundColor(Color::rgb(1, 0, 0));
    diagram->addSublayer(dot);
    diagram->addSublayer(marker);
    root->addSublayer(diagram);

    auto render = [&](QImage* out = nullptr) {
        QImage img(120, 80, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::white);
        LayerRenderStats stats;
        {
            GraphicsContext ctx(img);
            stats = LayerRenderer::render(*root, ctx);
        }
        if (out) *out = img;
        return stats.rasterizations;
    };
    QImage rasterised, plain;
    EXPECT_EQ(render(&rasterised), 1);
    EXPECT_EQ(render(), 0);
    EXPECT_EQ(draws, 1);
    diagram->setShouldRasterize(false);
    render(&plain);
    EXPECT_LE(maxChannelDifference(rasterised, plain), 1);
    diagram->setShouldRasterize(true);
    EXPECT_EQ(render(), 1);

    // Placing, scaling or fading the layer itself reuses the bitmap.
    diagram->setPosition({60, 30});
    diagram->setTransform(AffineTransform::makeScale(1.4, 1.4));
    diagram->setOpacity(0.6);
    QImage moved;
    EXPECT_EQ(render(&moved), 0);
    EXPECT_NE(moved, rasterised);

    // A change below it, or of its own content, redraws it once.
    marker->setBackgroundColor(Color::rgb(0, 0, 1));
    EXPECT_EQ(render(), 1);
    EXPECT_EQ(render(), 0);
    dot->setPosition({0, 0});
    EXPECT_EQ(render(), 1);
    diagram->setBorderWidth(1);
    EXPECT_EQ(render(), 1);
    EXPECT_EQ(draws, 1); // the dot's own drawing was never asked again
}

TEST(LayerRendering, HitTestFollowsAChangedZOrder) {
    auto root = leaf(makeRect(0, 0, 100, 100));
    auto a = leaf(makeRect(10, 10, 50, 50));
    auto b = leaf(makeRect(10, 10, 50, 50));
    root->addSublayer(a);
    root->addSublayer(b);
    EXPECT_EQ(root->hitTest({20, 20}), b);
    a->setZPosition(1);
    EXPECT_EQ(root->hitTest({20, 20}), a);
    a->setZPosition(0);
    EXPECT_EQ(root->hitTest({20, 20}), b);
    b->setHidden(true);
    EXPECT_EQ(root->hitTest({20, 20}), a);
    // Moved, grown beyond its bounds by a new sublayer, or hidden: each
    // change is seen by the next hit test.
    b->setHidden(false);
    b->setPosition({70, 10});
    EXPECT_EQ(root->hitTest({75, 15}), b);
    EXPECT_EQ(root->hitTest({20, 20}), a);
    auto outside = leaf(makeRect(-60, 0, 10, 10)); // left of b, over a
    b->addSublayer(outside);
    EXPECT_EQ(root->hitTest({15, 15}), outside);
    outside->setHidden(true);
    EXPECT_EQ(root->hitTest({15, 15}), a);
}

TEST(LayerRendering, TextLayerDrawsAttributedTextByItsAlignment) {
    QFont font(registerTestFont());
    font.setPixelSize(16);
    AttributedText text;
    text.append(TextRun{"C", font, std::nullopt, 0, std::nullopt}); // takes the foreground colour
    QFont sign = font;
    sign.setPixelSize(11);
    text.append(TextRun{"m", sign, Color::rgb(0, 0, 1), 4, std::nullopt});
    const Size size = text.size();

    auto label = TextLayer::layer();
    label->setAnchorPoint({0, 0});
    label->setFrame(makeRect(0, 0, 100, 30));
    label->setForegroundColor(Color::rgb(1, 0, 0));
    label->setAlignmentMode(TextAlignment::center);
    label->setAttributedString(text);
    const QImage img = LayerRenderer::renderToImage(*label, {100, 30});
    int left = 100, right = -1, top = -1;
    bool red = false, blue = false;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 100; ++x) {
            const QColor c = img.pixelColor(x, y);
            if (c.alpha() < 128) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            if (top < 0) top = y;
            red = red || (c.red() > 160 && c.blue() < 90);
            blue = blue || (c.blue() > 160 && c.red() < 90);
        }
    EXPECT_TRUE(red);
    EXPECT_TRUE(blue);
    EXPECT_NEAR(left, (100 - size.width) / 2, 3); // centred
    EXPECT_NEAR(right + 1, (100 + size.width) / 2, 3);
    EXPECT_LT(top, 6); // from the top of the bounds

    // Setting the same text again is no change; other text redraws.
    std::vector<Rect> damage;
    label->setDamageHandler([&](Rect r) { damage.push_back(r); });
    label->setAttributedString(text);
    EXPECT_TRUE(damage.empty());
    label->setAttributedString(AttributedText("D", TextAttributes{font}));
    EXPECT_EQ(damage.size(), 1u);
}

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
