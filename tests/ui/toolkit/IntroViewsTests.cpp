// Small views of the welcome window: the video item's lines, the
// collection's translucent fill and the label cell's light shadow. (The
// volume slider is tested with the styled sliders.)
#include "ViewsTestSupport.h"

#include "ui/toolkit/IntroViews.h"

#include <QPainter>

#include <gtest/gtest.h>

namespace orvo::toolkit::test {
namespace {

// `view` rendered over an opaque grey of `level`.
QImage renderOver(ui::View& view, int level) {
    QImage out(view.width(), view.height(), QImage::Format_ARGB32);
    out.fill(QColor(level, level, level));
    QPainter p(&out);
    p.drawImage(0, 0, view.renderToImage());
    return out;
}

TEST(IntroVideoItemBackgroundView, DrawsALightTopLineAndAFaintDarkBottomLine) {
    TestWindow window;
    auto* view = new OrvoIntroVideoItemBackgroundView(ui::makeRect(0, 0, 100, 10), &window.content());
    const QImage image = renderOver(*view, 128);
    EXPECT_NEAR(pixelAt(image, 50, 0).red(), 128 * 0.25 + 255 * 0.75, 1.5); // white at 0.75
    EXPECT_NEAR(pixelAt(image, 50, 9).red(), 128 * 0.94, 1.5);              // black at 0.06
    for (int y = 1; y < 9; ++y)
        EXPECT_EQ(pixelAt(image, 50, y).red(), 128) << y;

    // One point high: the dark line, drawn second, lies over the light one.
    view->setFrame(ui::makeRect(0, 0, 100, 1));
    const QImage row = renderOver(*view, 128);
    EXPECT_NEAR(pixelAt(row, 50, 0).red(), (128 * 0.25 + 255 * 0.75) * 0.94, 1.5);
}

TEST(IntroCollectionBackgroundView, DarkensTheWholeBoundsBy29Percent) {
    TestWindow window;
    auto* view = new OrvoIntroCollectionBackgroundView(ui::makeRect(0, 0, 40, 30), &window.content());
    const QImage image = renderOver(*view, 255);
    for (QPoint p : {QPoint(0, 0), QPoint(20, 15), QPoint(39, 29)})
        EXPECT_NEAR(pixelAt(image, p.x(), p.y()).red(), 255 * 0.71, 1.5);
}

TEST(IntroMultilineTextLabelCell, CastsALightShadowOnePointDown) {
    TestWindow window;
    const auto makeLabel = [&](std::unique_ptr<TextFieldCell> cell, double y) {
        auto* label = new TextLabel(ui::makeRect(0, y, 120, 40), &window.content(), std::move(cell));
        label->cell().setUsesSingleLineMode(false);
        label->cell().setWraps(true);
        label->setStringValue("Play along");
        return label;
    };
    TextLabel* plain = makeLabel(std::make_unique<TextFieldCell>(), 0);
    TextLabel* shadowed = makeLabel(std::make_unique<OrvoIntroMultilineTextLabelCell>(), 50);
    // The lowest row with any drawing: the shadow's is one below the text's.
    const auto lowestInk = [](const QImage& image) {
        for (int y = image.height() - 1; y >= 0; --y)
            for (int x = 0; x < image.width(); ++x)
                if (pixelAt(image, x, y).alpha() > 0) return y;
        return -1;
    };
    const QImage shadowImage = shadowed->renderToImage();
    const int textBottom = lowestInk(plain->renderToImage());
    ASSERT_GT(textBottom, 0);
    const int shadowBottom = lowestInk(shadowImage);
    EXPECT_EQ(shadowBottom, textBottom + 1);
    // The shadow is white at 0.6.
    for (int x = 0; x < shadowImage.width(); ++x) {
        const QColor c = pixelAt(shadowImage, x, shadowBottom);
        if (c.alpha() == 0) continue;
        EXPECT_EQ(c.red(), 255);
        EXPECT_LE(c.alpha(), 154);
    }
    EXPECT_FALSE(shadowed->cell().attributes().shadow.has_value()); // the cell's own attributes are kept
}

} // namespace
} // namespace orvo::toolkit::test
