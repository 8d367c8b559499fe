// Entry layers and the lane's background: sizes in each mode, where the
// name sits, the mark's pixels, selection, the bounce, the midline.
#include "LaneTestSupport.h"

#include "platform/foundation/UserDefaults.h"
#include "ui/chords/ChordName.h"
#include "ui/chords/lane/OrvoChordEntryBackgroundView.h"

#include <gtest/gtest.h>

namespace orvo::ui::test {
namespace {

// Members are built in the order they are declared, so the entry and the scheme exist before the
// layer that takes both. The name's size and the manager's shape are left to the constructor,
// which lets a test vary them.
struct EntryFixture {
    std::shared_ptr<RecordingChordManager> manager = std::make_shared<RecordingChordManager>();
    VELKChordDrawingSchemePtr scheme = std::make_shared<const VELKChordDrawingScheme>();
    OrvoChordEntryPtr entry = [] {
        auto e = std::make_shared<OrvoChordEntry>(7);
        e->setChord(chordNamed("c"));
        return e;
    }();
    VELKChordEntryLayerPtr layer = VELKChordEntryLayer::layerWithChordEntry(entry, scheme);

    explicit EntryFixture(double size = 16, VELKChordShapePtr shape = cMajorShape()) {
        // The shape goes into the manager before the layer gets the manager, so the layer finds it
        // however early it asks.
        manager->defaultShape = shape;
        layer->setChordManager(manager);
        layer->setChordDescription(chordname::attributedStringDescription(*entry->chord(), size));
    }
    // Lays out in a mode: 0 diagram shown, 1 diagram hidden, 2 names only.
    void mode(int m) {
        // Both flags are set before updateBounds, because the size depends on them, and the
        // sublayers are laid out last, within the new bounds. In any other order a test would read
        // the frames of the previous mode.
        layer->setShowChordBoxes(m != 2);
        layer->setChordShapeVisible(m == 0);
        layer->updateBounds();
        layer->layoutSublayers();
    }
};

TEST(ChordEntryLayer, SizeInEachModeFollowsDiagramAndName) {
    EntryFixture f;
    const Size label = f.layer->labelLayer()->bounds().size;
    // An empty name would let modes 1 and 2 pass without showing that the label counts.
    ASSERT_GT(label.width, 0);
    const Size shape = f.layer->shapeLayer()->bounds().size;
    ASSERT_GT(shape.height, 50);
    const double margin = f.scheme->chordVerticalLineLabelMargin();
    // The diagram's width wins over the name's in mode 0. Mode 1 keeps that height but takes its
    // width from the name, and mode 2 drops the diagram altogether. With a margin of 4, a label of
    // 12 by 18 gives a width of 20 in mode 1 and a size of 12 by 22 in mode 2.
    struct Case {
        int mode;
        Size expected;
    } cases[] = {
        {0, {shape.width, shape.height + label.height}},
        {1, {label.width + 8, shape.height + label.height}},
        {2, {label.width, label.height + margin}},
    };
    for (const Case& c : cases) {
        f.mode(c.mode);
        EXPECT_EQ(f.layer->bounds().size, c.expected) << "mode " << c.mode;
        EXPECT_EQ(f.layer->shapeLayerAttached(), c.mode == 0) << "mode " << c.mode;
    }
    // No chord manager: no diagram, nothing but the name.
    auto bare = VELKChordEntryLayer::layerWithChordEntry(f.entry, f.scheme);
    bare->setChordDescription(f.layer->chordDescription());
    bare->setShowChordBoxes(true);
    bare->setChordShapeVisible(true);
    bare->updateBounds();
    EXPECT_EQ(bare->shapeLayer(), nullptr);
    // The width is 0, not the name's: with boxes and diagram both switched on, the width comes
    // from the diagram alone, and here there is none.
    EXPECT_EQ(bare->bounds().size, (Size{0, label.height}));
}

TEST(ChordEntryLayer, NameSitsOnTheMidlineOrOnTheDiagram) {
    for (double size : {13.0, 16.0, 24.0}) {
        EntryFixture f(size);
        f.mode(2);
        EXPECT_EQ(f.layer->labelLayer()->frame().minY(), 10) << size; // midline 6 + margin 4
        f.mode(0);
        const Rect label = f.layer->labelLayer()->frame();
        // Read while the diagram is attached. The mode 1 check below compares with this same
        // height, although the diagram is detached by then.
        const double diagramTop = f.layer->shapeLayer()->frame().maxY();
        EXPECT_NEAR(label.minY(), diagramTop, 1.0) << size;
        // The grid's centre is floored before half the label is taken off, and the result is
        // floored again. With a centre of 30.7 and a label 15 wide this gives floor(30 - 7.5) =
        // 22, where a single floor would give 23.
        EXPECT_EQ(label.minX(), std::floor(std::floor(f.layer->shapeLayer()->gridHCenter()) - 0.5 * label.width()))
            << size;
        f.mode(1);
        EXPECT_NEAR(f.layer->labelLayer()->frame().minY(), diagramTop + 1, 1.0) << size;
    }
}

TEST(ChordEntryLayer, MarkIsGreyDotWithWhiteCutAndStemWhenDiagramHidden) {
    EntryFixture f;
    for (bool boxes : {true, false}) {
        for (bool selected : {false, true}) {
            f.mode(boxes ? 1 : 2);
            // One fixture serves all four passes, so the selection is set on each of them: the
            // second mode starts with the layer still selected from the first.
            f.layer->setSelected(selected);
            QImage image = renderLayer(*f.layer);
            // The same two heights as the midline of the background view, so the mark sits on the
            // line in both modes.
            const double m = boxes ? 28 : 6;
            const double cx = f.layer->bounds().width() / 2;
            const int grey = selected ? 89 : 153; // 0.35 and 0.6 of 255
            SCOPED_TRACE(::testing::Message() << "boxes " << boxes << " selected " << selected);
            const QColor dot = pixelAt(image, cx, m);
            EXPECT_EQ(dot.alpha(), 255);
            EXPECT_NEAR(dot.red(), grey, 2);
            // The probe lies one pixel inside the left end of the cut. With cx at 10 it is
            // floor(5) + 1 = 6, four pixels left of the dot's centre.
            const QColor cut = pixelAt(image, std::floor(cx - 3 - 2) + 1, m);
            EXPECT_EQ(cut, QColor(255, 255, 255, 255));
            if (boxes) EXPECT_NEAR(pixelAt(image, cx, m + 3 + 6).red(), grey, 2);
        }
    }
}

TEST(ChordEntryLayer, SelectingRecoloursNameAndDiagramAtOnce) {
    EntryFixture f;
    f.mode(0);
    f.layer->setSelected(true);
    EXPECT_EQ(f.layer->labelLayer()->foregroundColor(), f.scheme->selectedStyle()->chordLabelColor());
    EXPECT_NE(dynamic_cast<const VELKChordDrawingStyleSelected*>(f.layer->shapeLayer()->drawingStyle().get()), nullptr);
    f.layer->setSelected(false);
    EXPECT_EQ(f.layer->labelLayer()->foregroundColor(), f.scheme->normalStyle()->chordLabelColor());
    EXPECT_NE(dynamic_cast<const VELKChordDrawingStyleNormal*>(f.layer->shapeLayer()->drawingStyle().get()), nullptr);
    // A diagram made while selected starts in the selected style.
    f.layer->setSelected(true);
    f.layer->reloadShape();
    EXPECT_NE(dynamic_cast<const VELKChordDrawingStyleSelected*>(f.layer->shapeLayer()->drawingStyle().get()), nullptr);
}

TEST(ChordEntryLayer, SameNameTwiceChangesNothing) {
    EntryFixture f;
    f.mode(2);
    auto label = f.layer->labelLayer();
    renderLayer(*f.layer); // draws, clearing the marks
    const Rect before = label->bounds();
    // A display flag left over from the setup would make the next check fail for the wrong reason.
    ASSERT_FALSE(label->needsDisplay());
    // A second string with equal contents, not the same object, so the layer has to compare by
    // value to stay unmarked.
    f.layer->setChordDescription(chordname::attributedStringDescription(*f.entry->chord(), 16));
    EXPECT_FALSE(label->needsDisplay());
    EXPECT_EQ(label->bounds(), before);
    // The tint overrides the name's own colour.
    for (const TextRun& run : label->tintedString().runs()) EXPECT_EQ(run.color, label->foregroundColor());
}

TEST(ChordEntryLayer, EllipsizedNameEndsInSmallDots) {
    EntryFixture f;
    auto label = f.layer->labelLayer();
    const double width = label->bounds().width();
    f.layer->setEllipsized(true);
    ASSERT_TRUE(label->ellipsizedString());
    // The dots are a run of their own at the end of the name, which is how they can have size 10
    // while the name keeps 16.
    const TextRun& dots = label->ellipsizedString()->runs().back();
    EXPECT_EQ(dots.text, "\u2026");
    EXPECT_DOUBLE_EQ(fontSize(dots.font), 10.0);
    EXPECT_GT(label->bounds().width(), width);
    f.layer->setEllipsized(false);
    // Compared exactly: taking the dots away must leave nothing of their width behind.
    EXPECT_EQ(label->bounds().width(), width);
}

TEST(ChordEntryLayer, DiagramBouncesUnlessSwitchedOffOrActionsDisabled) {
    auto defaults = UserDefaults::standardUserDefaults();
    // Either switch is enough by itself to stop the bounce; only with both off is it expected.
    struct Case {
        bool defaultSet, transaction, expected;
    } cases[] = {{false, false, true}, {true, false, false}, {false, true, false}};
    for (const Case& c : cases) {
        EntryFixture f;
        defaults->setBool(c.defaultSet, kDisableBounceAnimationsKey);
        {
            // The optional lets the transaction exist in one case only, and the block ends it
            // before the animation keys are read.
            std::optional<Transaction> t;
            if (c.transaction) {
                t.emplace();
                t->setDisableActions(true);
            }
            f.layer->setShowChordBoxes(true);
            f.layer->animateChordShapeVisibility();
        }
        const auto keys = f.layer->shapeLayer()->animationKeys();
        EXPECT_EQ(!keys.empty(), c.expected) << c.defaultSet << c.transaction;
        if (c.expected) {
            const Animation* scale = f.layer->shapeLayer()->animationForKey("scaleBounce");
            ASSERT_NE(scale, nullptr);
            EXPECT_EQ(scale->keyTimes, (std::vector<double>{0.2, 0.5, 0.8}));
            EXPECT_NE(f.layer->shapeLayer()->animationForKey("zBounce"), nullptr);
        }
    }
    // The standard defaults are shared by the whole process, so the key is removed for the tests
    // that follow.
    defaults->removeObjectForKey(kDisableBounceAnimationsKey);
}

TEST(ChordEntryBackgroundView, MidlineFollowsTheMode) {
    OrvoChordEntryBackgroundView view(makeRect(0, 0, 400, 98));
    EXPECT_EQ(OrvoChordEntryBackgroundView::midlineColor(), *colorWithSRGBHexString("e5e5e5", 1.0));
    view.setChordBoxesVisible(true);
    Rect line = view.midlineRect();
    // The line is centred on its height: 2 thick around 28, it covers 27 to 29.
    EXPECT_EQ(line.minY() + 0.5 * line.height(), 28);
    EXPECT_EQ(line.height(), 2);
    EXPECT_EQ(line.width(), 400);
    view.setChordBoxesVisible(false);
    line = view.midlineRect();
    EXPECT_EQ(line.minY() + 0.5 * line.height(), 6);
    QImage image = view.renderToImage();
    // Image rows count from the top and the view's y from the bottom. In an image 98 high, y 6 is
    // row 92 and y 28 is row 70.
    const QColor drawn = image.pixelColor(200, int(image.height() - 6));
    EXPECT_EQ(drawn.red(), 0xe5);
    // Nothing is left at the other mode's height, so the line has moved and is not drawn twice.
    EXPECT_EQ(image.pixelColor(200, int(image.height() - 28)).alpha(), 0);
}

} // namespace
} // namespace orvo::ui::test
