// Region views and kinds: the width that shows a title, the pin images, the
// inactive look (pixel probes on solid-colour stand-ins for the images).
#include "platform/ui/tracking/Clock.h"
#include "platform/foundation/Resources.h"
#include "platform/ui/drawing/Images.h"
#include "platform/ui/layers/Layer.h"
#include "ui/lanes/regions/OrvoRegionViews.h"

#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvo::lanes {
namespace {

// Builds a named entry whose kind comes from its class; regionKindOf() reads the same kind back in
// a test below. The pointer is null until a case fills it and is used right after the switch, so a
// kind added to RegionKind needs its own case here.
OrvoRegionEntryPtr entryOfKind(RegionKind kind, const std::string& name = "Hook") {
    OrvoRegionEntryPtr e;
    switch (kind) {
    case RegionKind::marker: e = std::make_shared<OrvoMarkerRegionEntry>(1); break;
    case RegionKind::verse: e = std::make_shared<OrvoVerseRegionEntry>(1); break;
    case RegionKind::chorus: e = std::make_shared<OrvoChorusRegionEntry>(1); break;
    case RegionKind::bridge: e = std::make_shared<OrvoBridgeRegionEntry>(1); break;
    case RegionKind::plain: e = std::make_shared<OrvoRegionEntry>(1); break;
    }
    e->setName(name);
    return e;
}

// Gives the view a frame as the bar does: the state asked for, then the frame.
void frameView(OrvoRegionView& v, double width, uint64_t requested = OrvoRegionView::full) {
    v.setState(requested);
    v.setRegionFrame(ui::makeRect(0, 0, width, 16));
    // placeWithin() limits a view to a stretch of the bar. This stretch is far wider than any
    // frame used here, so the view keeps its whole width and the state depends on the width alone.
    v.placeWithin(-1e9, 1e9);
}

// Checks both sides of the title limit. The state asked for is only a request: full at 36 points
// becomes narrow, with the title hidden and the name moved to the tooltip, while 36.5 keeps full
// and clears the tooltip. Since the same view is framed again and again, the test also shows that
// each change is undone when the width grows.
TEST(RegionViews, ThirtySixPointsIsNarrowThirtySixAndAHalfIsFull) {
    std::unique_ptr<OrvoRegionView> v(makeRegionView(RegionKind::verse));
    v->setRegionEntry(entryOfKind(RegionKind::verse, "Second verse"));
    frameView(*v, 36);
    EXPECT_EQ(v->state(), OrvoRegionView::narrow);
    EXPECT_TRUE(v->titleView()->isHidden());
    EXPECT_EQ(v->toolTip().toStdString(), "Second verse"); // the name as a tooltip
    frameView(*v, 36.5);
    EXPECT_EQ(v->state(), OrvoRegionView::full);
    EXPECT_FALSE(v->titleView()->isHidden());
    EXPECT_TRUE(v->toolTip().isEmpty());
    // A pin is kept only while the width allows no title.
    frameView(*v, 20, OrvoRegionView::pinned);
    // At 20 points the pin asked for is granted; at 40 the same request ends as full, because a
    // title fits again.
    EXPECT_EQ(v->state(), OrvoRegionView::pinned);
    frameView(*v, 40, OrvoRegionView::pinned);
    EXPECT_EQ(v->state(), OrvoRegionView::full);
}

// Goes through the four kinds that have images and compares the names before and after selection.
// Selecting swaps the pin for its pressed image and passes the selected look on to the title chip.
TEST(RegionViews, PinAndBarImagesFollowKindAndSelection) {
    struct Case {
        RegionKind kind;
        const char *pin, *pressedPin, *bar, *chip;
    };
    for (const Case& k : {Case{RegionKind::marker, "MarkerRegionMini", "MarkerRegionMiniPressed", "MarkerRegion", "MarkerRegionTitle"},
                          Case{RegionKind::verse, "VerseRegionMini", "VerseRegionMiniPressed", "VerseRegion", "VerseRegionTitle"},
                          Case{RegionKind::chorus, "ChorusRegionMini", "ChorusRegionMiniPressed", "ChorusRegion", "ChorusRegionTitle"},
                          Case{RegionKind::bridge, "BridgeRegionMini", "BridgeRegionMiniPressed", "BridgeRegion", "BridgeRegionTitle"}}) {
        std::unique_ptr<OrvoRegionView> v(makeRegionView(k.kind));
        v->setRegionEntry(entryOfKind(k.kind));
        EXPECT_EQ(regionKindOf(*v->regionEntry()), k.kind);
        EXPECT_STREQ(v->currentPinImageName(), k.pin);
        EXPECT_STREQ(v->backgroundImageName(), k.bar);
        EXPECT_STREQ(v->style().titleBackgroundImage, k.chip);
        v->setSelected(true);
        EXPECT_STREQ(v->currentPinImageName(), k.pressedPin);
        EXPECT_TRUE(v->titleView()->isSelected());
        // The pin's width is the view's narrowest width.
        EXPECT_EQ(v->minimumWidth(), ui::ImageCatalog::named(k.pin).size().width);
        // Guards the comparison above, which two zero widths would also satisfy if an image could
        // not be loaded.
        EXPECT_GT(v->minimumWidth(), 0);
    }
    // A plain region draws no bar and no pin and has the base chip.
    std::unique_ptr<OrvoRegionView> plain(makeRegionView(RegionKind::plain));
    // The names are empty strings and not null pointers, a difference EXPECT_STREQ notices. The
    // chip's text is likewise absent, which is not the same as an empty text.
    EXPECT_STREQ(plain->backgroundImageName(), "");
    EXPECT_STREQ(plain->currentPinImageName(), "");
    EXPECT_EQ(plain->titleView()->kind(), RegionKind::plain);
    EXPECT_FALSE(plain->titleView()->text().has_value());
}

// These chips are made without a region entry, so the text is what the chip's own kind supplies.
// Each unique_ptr takes over the raw pointer from the factory and frees the chip at the end of its
// statement.
TEST(RegionViews, DefaultTitlesOfTheChips) {
    EXPECT_EQ(std::unique_ptr<OrvoRegionTitleView>(makeRegionTitleView(RegionKind::marker))->text(), "Region");
    EXPECT_EQ(std::unique_ptr<OrvoRegionTitleView>(makeRegionTitleView(RegionKind::verse))->text(), "Verse");
    EXPECT_EQ(std::unique_ptr<OrvoRegionTitleView>(makeRegionTitleView(RegionKind::chorus))->text(), "Chorus");
    EXPECT_EQ(std::unique_ptr<OrvoRegionTitleView>(makeRegionTitleView(RegionKind::bridge))->text(), "Bridge");
}

// Solid-colour stand-ins for the verse images and the overlay.
struct SolidImages {
    // The directory is declared before the resource root, so it outlives the root that points into
    // it and is deleted last, after the destructor's body.
    QTemporaryDir dir;
    std::unique_ptr<ScopedResourceRoot> root;
    SolidImages() {
        // QImage::save() does not create folders, so the images folder must exist before the first
        // picture is written.
        QDir(dir.path()).mkpath("images");
        auto solid = [&](const char* name, int w, int h, QColor c) {
            QImage image(w, h, QImage::Format_ARGB32);
            image.fill(c);
            image.save(dir.filePath(QString("images/%1.png").arg(name)));
        };
        // Each picture has its own colour, so one probed pixel tells which was drawn: red the bar,
        // yellow the pressed bar, green the pin, blue the overlay.
        solid("VerseRegion", 9, 16, Qt::red);
        solid("VerseRegionPressed", 9, 16, Qt::yellow);
        solid("VerseRegionMini", 9, 16, Qt::green);
        solid("InactiveRegion", 9, 16, Qt::blue);
        // The root is switched after the files are written, and the cache is emptied after that;
        // otherwise images cached by an earlier test would be drawn in place of the solid ones.
        root = std::make_unique<ScopedResourceRoot>(dir.path().toStdString());
        ui::ImageCatalog::clearCache();
    }
    ~SolidImages() {
        // The root goes first and the cache second, so that later tests neither look in the
        // temporary directory nor get the solid colours from the cache.
        root.reset();
        ui::ImageCatalog::clearCache();
    }
};

// Takes y counted upwards, as views do, and turns it into an image row counted from the top: in an
// image 16 pixels high, y 8 is row 16 - 1 - 8 = 7.
QColor probe(ui::View& host, int x, int y) {
    QImage image = host.renderToImage();
    return image.pixelColor(x, image.height() - 1 - y);
}

TEST(RegionViews, InactiveRegionsAreVeiledAndAPinnedOneFadesInstead) {
    SolidImages images;
    ui::ManualClock clock{1000};
    ui::View host(ui::makeRect(0, 0, 120, 16));
    auto* v = makeRegionView(RegionKind::verse, &host);
    v->setRegionEntry(entryOfKind(RegionKind::verse, ""));
    frameView(*v, 100);
    EXPECT_EQ(probe(host, 50, 8), QColor(Qt::red));
    v->setInactive(true);
    // The animation is looked up before the clock moves, while the fade is still attached to the
    // layer. The manual clock then jumps a full second, and the values read after it are the final
    // ones.
    const ui::Animation* fade = v->inactiveLayer()->animationForKey("opacity");
    ASSERT_NE(fade, nullptr);
    EXPECT_DOUBLE_EQ(fade->duration, kInactiveFadeDuration);
    clock.advance(1);
    EXPECT_EQ(v->inactiveLayer()->opacity(), 1.0);
    // At full width the overlay alone gives the inactive look, and the view's own alpha stays at
    // 1.
    EXPECT_EQ(v->alphaValue(), 1.0);
    EXPECT_EQ(probe(host, 50, 8), QColor(Qt::blue));
    v->setInactive(false);
    clock.advance(1);
    EXPECT_EQ(probe(host, 50, 8), QColor(Qt::red));

    // Pinned: the pin alone, at 0.6 without the overlay.
    frameView(*v, 9, OrvoRegionView::pinned);
    // Makes sure the 9 points really gave the pinned state, since the checks below apply to that
    // state only.
    ASSERT_EQ(v->state(), OrvoRegionView::pinned);
    v->setInactive(true);
    clock.advance(1);
    EXPECT_EQ(v->inactiveLayer()->opacity(), 0.0);
    EXPECT_DOUBLE_EQ(v->alphaValue(), kPinnedInactiveOpacity);
    const QColor pin = probe(host, 4, 8);
    // Nothing is drawn behind the pin, so the view's alpha shows up in the image: pure green at
    // 0.6 × 255 = 153, give or take 2 for rounding. Blue at 0 proves that the overlay took no
    // part.
    EXPECT_EQ(pin.green(), 255);
    EXPECT_EQ(pin.blue(), 0);
    EXPECT_NEAR(pin.alpha(), 0.6 * 255, 2);
}

} // namespace
} // namespace orvo::lanes
