// Styled cells and small views: image choices of the effects controls, the
// bottom bar, the segmented cell that shows only its third segment, the
// header check box, the frozen scroller, the clickable label, the pattern
// view, the reflection, the bezel and the inline editor's window.
#include "ViewsTestSupport.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/scroll/ScrollView.h"
#include "ui/toolkit/StyledViews.h"

#include <QApplication>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

namespace orvo::toolkit::test {
namespace {

// Counts how often one given action arrives. The handler is bound to that action's name, so the
// control under test has to send exactly this name.
class ActionCounter : public ui::Responder {
  public:
    explicit ActionCounter(const ui::Action& action) {
        addActionHandler(action, [this](ui::ActionSender*) { ++count; });
    }
    int count = 0;
};

// The first and last rows (from the top) holding a pixel that passes `test`.
template <class Test> std::pair<int, int> rowSpan(const QImage& image, Test test) {
    // Stays {-1, -1} when no pixel passes.
    int first = -1, last = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (test(pixelAt(image, x, y))) {
                // `first` is set once, while `last` moves on with each matching row. If rows 4 to
                // 9 match, the result is {4, 9}. The break leaves only the inner loop, as one hit
                // settles a row.
                if (first < 0) first = y;
                last = y;
                break;
            }
    return {first, last};
}

struct EffectsButtonCase {
    bool pressed;
    int value;
    bool main;
    // Serves as the expected image, through stubColor(), and as the name of the case in a failure
    // message.
    const char* image;
};

TEST(EffectsButtonCell, DrawsTheImageOfItsPressValueAndWindow) {
    // A pressed button ignores the window: the same P image is expected whether it is main or not.
    // The window decides only between the N and Inactive images of a button at rest.
    const EffectsButtonCase cases[] = {
        {true, 1, true, "SegmentedControlEffectsOnP"},
        {true, 0, true, "SegmentedControlEffectsOffP"},
        {true, 1, false, "SegmentedControlEffectsOnP"},
        {true, 0, false, "SegmentedControlEffectsOffP"},
        {false, 1, true, "SegmentedControlEffectsOnN"},
        {false, 0, true, "SegmentedControlEffectsOffN"},
        {false, 1, false, "SegmentedControlEffectsOnInactive"},
        {false, 0, false, "SegmentedControlEffectsOffInactive"},
    };
    for (const EffectsButtonCase& c : cases) {
        SCOPED_TRACE(c.image);
        // Each case gets a new window, so a button left pressed cannot affect the next case.
        TestWindow window;
        window.setMain(c.main);
        auto* button = new CellButton(ui::makeRect(10, 10, 40, 24), &window.content(),
                                      std::make_unique<OrvoEffectsButtonCell>());
        button->setButtonType(ui::Button::Type::Toggle);
        button->setIntValue(c.value);
        // The mouse is not released, so the button is still held while it is rendered and its
        // value is still the one set above.
        if (c.pressed) QTest::mousePress(button, Qt::LeftButton, {}, QPoint(5, 5));
        const QImage image = button->renderToImage();
        // At the control's origin (top-left), at its natural 28 × 20.
        EXPECT_TRUE(near(pixelAt(image, 0, 0), stubColor(c.image)));
        // The last pixel of a 28 × 20 image. The next two checks look one column and one row
        // further and find nothing, so the image is not stretched to the 40 × 24 control.
        EXPECT_TRUE(near(pixelAt(image, 27, 19), stubColor(c.image)));
        EXPECT_EQ(pixelAt(image, 28, 10).alpha(), 0);
        EXPECT_EQ(pixelAt(image, 10, 20).alpha(), 0);
    }
}

struct CheckboxCase {
    int value;
    bool pressed, enabled;
    const char* image;
};

TEST(EffectCheckboxCell, ChoosesItsImageAndTitleStyle) {
    // There is no separate disabled image: a disabled box uses the N image of its value and
    // differs by opacity and title colour.
    const CheckboxCase cases[] = {
        {1, true, true, "EffectsCheckboxOnP"},   {1, false, true, "EffectsCheckboxOnN"},
        {0, true, true, "EffectsCheckboxOffP"},  {0, false, true, "EffectsCheckboxOffN"},
        {1, false, false, "EffectsCheckboxOnN"}, {0, false, false, "EffectsCheckboxOffN"},
    };
    const QFont medium = *ui::fontWithName("HelveticaNeue-Medium", 11);
    for (const CheckboxCase& c : cases) {
        // The disabled cases share their image names with enabled ones, so the suffix keeps their
        // messages apart.
        SCOPED_TRACE(c.image + std::string(c.enabled ? "" : " disabled"));
        TestWindow window;
        auto* box = new CellButton(ui::makeRect(10, 10, 100, 18), &window.content(),
                                   std::make_unique<OrvoEffectCheckboxCell>());
        box->setButtonType(ui::Button::Type::Switch);
        box->setTitle("Reverb");
        box->setIntValue(c.value);
        box->setEnabledControl(c.enabled);
        if (c.pressed) QTest::mousePress(box, Qt::LeftButton, {}, QPoint(5, 5));
        const QImage image = box->renderToImage();
        // x = 1, y = round(18 − (18 − 16) / 2 − 16) = 1; 60 % opacity disabled.
        QColor expected = stubColor(c.image);
        // 0.6 × 255 = 153.
        expected.setAlpha(c.enabled ? 255 : 153);
        EXPECT_TRUE(near(pixelAt(image, 1, 1), expected, 3))
            << pixelAt(image, 1, 1).name(QColor::HexArgb).toStdString();
        // The 16-point image starts at 1, so 16 is its last column and row. Column 0 and row 0,
        // checked next, stay empty.
        EXPECT_TRUE(near(pixelAt(image, 16, 16), expected, 3));
        EXPECT_EQ(pixelAt(image, 0, 8).alpha(), 0);
        EXPECT_EQ(pixelAt(image, 8, 0).alpha(), 0);
        const AttributedTitle& title = box->cell().attributedTitle();
        EXPECT_EQ(title.attributes.color, ui::Color::black(c.enabled ? 0.85 : 0.5));
        EXPECT_EQ(title.attributes.font, medium);
    }
}

TEST(EffectCheckboxCell, TakesItsTableLookOnlyInTheKitsTableView) {
    // Adds nothing to its base. It shows that the table look depends on the exact class: a view
    // derived from TransparentTableView gets the ordinary look.
    class DerivedTable : public TransparentTableView {
      public:
        using TransparentTableView::TransparentTableView;
    };
    TransparentTableView table(ui::makeRect(0, 0, 100, 18));
    DerivedTable derived(ui::makeRect(0, 0, 100, 18));
    struct Case {
        ui::View* view;
        BackgroundStyle style;
        ui::Color color;
        int imageX;
    };
    // In the table the image moves from x 1 to x 5 and the title turns light, in a tone set by the
    // background style. The derived table keeps the dark title and x 1 even with the emphasized
    // style.
    const Case cases[] = {
        {&table, BackgroundStyle::emphasized, ui::Color::white(1.0, 0.9), 5},
        {&table, BackgroundStyle::normal, ui::Color::white(0.7764706, 1.0), 5},
        {&derived, BackgroundStyle::emphasized, ui::Color::black(0.85), 1},
    };
    for (const Case& c : cases) {
        // A new cell for each case, so a style chosen while drawing in one view cannot carry over
        // to the next.
        OrvoEffectCheckboxCell cell;
        cell.setTitle("Reverb");
        cell.setBackgroundStyle(c.style);
        QImage image(100, 18, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            ui::GraphicsContext ctx(image, true);
            cell.drawWithFrame(ctx, ui::makeRect(0, 0, 100, 18), c.view);
        }
        // The look depends on the view passed to drawWithFrame(), so the title's attributes are
        // read after drawing.
        EXPECT_EQ(cell.attributedTitle().attributes.color, c.color);
        // The column just before the image is empty, which fixes its left edge exactly.
        EXPECT_EQ(pixelAt(image, c.imageX - 1, 8).alpha(), 0);
        EXPECT_TRUE(near(pixelAt(image, c.imageX, 8), stubColor("EffectsCheckboxOffN")));
    }
    OrvoEffectCheckboxCell bold;
    bold.setTitle("Reverb");
    QImage image(100, 18, QImage::Format_ARGB32_Premultiplied);
    ui::GraphicsContext ctx(image, true);
    // Drawn just so that the cell picks its font for the table; the pixels of this image are not
    // read.
    bold.drawWithFrame(ctx, ui::makeRect(0, 0, 100, 18), &table);
    EXPECT_EQ(bold.attributedTitle().attributes.font, ui::boldSystemFontOfSize(11));
}

TEST(EffectCheckboxCell, StaysSmall) {
    OrvoEffectCheckboxCell cell;
    cell.setControlSize(ControlSize::regular);
    // The request for the regular size has no effect.
    EXPECT_EQ(cell.controlSize(), ControlSize::small);
}

TEST(WindowBottomGradientView, DrawsItsRowsAndRoundedBottomCorners) {
    struct Case {
        bool main;
        QColor bottom, top;
    };
    // The window's state changes both ends of the gradient, but the line in row 0 keeps the same
    // grey in both cases.
    for (const Case& c : {Case{true, QColor(0x96, 0x96, 0x96), QColor(0xC4, 0xC4, 0xC4)},
                          Case{false, QColor(0xCF, 0xCF, 0xCF), QColor(0xEF, 0xEF, 0xEF)}}) {
        SCOPED_TRACE(c.main ? "main" : "not main");
        TestWindow window;
        window.setMain(c.main);
        auto* bar = new OrvoWindowBottomGradientView(ui::makeRect(0, 0, 100, 30), &window.content());
        const QImage image = bar->renderToImage();
        // Row 29 is the bottom of the 30-high bar. The gradient's upper end is read in row 1, as
        // row 0 holds the separate line.
        EXPECT_TRUE(near(pixelAt(image, 50, 29), c.bottom, 2)) << pixelAt(image, 50, 29).name().toStdString();
        EXPECT_TRUE(near(pixelAt(image, 50, 1), c.top, 2)) << pixelAt(image, 50, 1).name().toStdString();
        EXPECT_TRUE(near(pixelAt(image, 50, 0), QColor(0xE0, 0xE0, 0xE0), 1));
        EXPECT_LT(pixelAt(image, 0, 29).alpha(), 128); // bottom corners rounded
        EXPECT_LT(pixelAt(image, 99, 29).alpha(), 128);
        EXPECT_EQ(pixelAt(image, 0, 0).alpha(), 255); // top corners square
        EXPECT_EQ(pixelAt(image, 99, 1).alpha(), 255);
    }
}

TEST(BottomRightSegmentedControlCell, ShowsOnlyTheThirdSegmentSelected) {
    TestWindow window;
    auto* control = new CellSegmentedControl(ui::makeRect(0, 0, 150, 20), &window.content(),
                                             std::make_unique<OrvoBottomRightSegmentedControlCell>());
    control->setSegmentCount(3);
    auto* plain = new CellSegmentedControl(ui::makeRect(0, 30, 150, 20), &window.content());
    plain->setSegmentCount(3);
    // Three segments in 150 points are 50 wide each, so the probes fall on their centres, x 25, 75
    // and 125. A red value under 200 counts as selected.
    const auto looksSelected = [](CellSegmentedControl* c, int segment) {
        return pixelAt(c->renderToImage(), 50 * segment + 25, 10).red() < 200;
    };

    control->setSelectedSegment(0);
    plain->setSelectedSegment(0);
    EXPECT_TRUE(looksSelected(plain, 0)); // the probe tells selected from not
    for (int s = 0; s < 3; ++s)
        EXPECT_FALSE(looksSelected(control, s)) << s;
    // Just the drawing leaves the selection out; the control still reports segment 0 as selected,
    // so code that asks for it gets the true answer.
    EXPECT_EQ(control->selectedSegment(), 0);
    EXPECT_TRUE(control->isSelectedForSegment(0));

    // Selecting the third segment shows in the drawing, so the cell does not simply suppress every
    // selection.
    control->setSelectedSegment(2);
    EXPECT_TRUE(looksSelected(control, 2));
    EXPECT_FALSE(looksSelected(control, 0));
    EXPECT_EQ(control->selectedSegment(), 2);
}

TEST(EffectHeaderCheckbox, TogglesOnlyOnItsTitleAndDrawsItsRules) {
    TestWindow window;
    auto* header = new OrvoEffectHeaderCheckbox(ui::makeRect(0, 0, 200, 18), &window.content());
    header->setTitle("Equalizer");
    // The title's width depends on the font, so later positions are measured from this rectangle
    // and not written as numbers.
    const ui::Rect title = header->syncedCell().titleRectForBounds(header->bounds());
    EXPECT_EQ(title.minX(), 21);

    // Ten points past the title, on the long rule: inside the view, yet the state must not change.
    QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(int(title.maxX()) + 10, 9));
    EXPECT_EQ(header->state(), ui::ControlStateValue::Off);
    QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(10, 9)); // on the short rule
    EXPECT_EQ(header->state(), ui::ControlStateValue::Off);
    // The title starts at 21, so x 25 is inside it.
    QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(25, 9));
    EXPECT_EQ(header->state(), ui::ControlStateValue::On);

    // m = floor(18 / 2) − 1 = 8: a rule 0…16, the title, a rule from 5 after it.
    const QImage image = header->renderToImage();
    // 0.1 × 255 = 25.5, which rounds to 26; the checks allow 2 either way.
    const int ruleAlpha = int(std::lround(0.1 * 255));
    EXPECT_NEAR(pixelAt(image, 8, 8).alpha(), ruleAlpha, 2);
    // x 17 is just past the short rule and before the title at 21. After the title, +3 is still in
    // the gap of 5 and +7 is on the long rule, which runs to the last column, 199.
    EXPECT_EQ(pixelAt(image, 17, 8).alpha(), 0);
    EXPECT_EQ(pixelAt(image, int(title.maxX()) + 3, 8).alpha(), 0);
    EXPECT_NEAR(pixelAt(image, int(title.maxX()) + 7, 8).alpha(), ruleAlpha, 2);
    EXPECT_NEAR(pixelAt(image, 199, 8).alpha(), ruleAlpha, 2);
    EXPECT_EQ(pixelAt(image, 100, 7).alpha(), 0);
}

TEST(VELKScroller, FrozenIgnoresAKnobDragYetDrawsTheKnob) {
    TestWindow window;
    auto* scroll = new ui::ScrollView(ui::makeRect(0, 0, 200, 100), &window.content());
    scroll->setDocumentView(new ui::View());
    // The bar has to stay visible to be dragged and drawn. The document is 2000 wide in a 200-wide
    // view, which leaves room to scroll.
    scroll->setAutohidesScrollers(false);
    scroll->setDocumentSize({2000, 100});
    scroll->show();
    VELKScroller* scroller = VELKScroller::installOnHorizontalBar(*scroll);
    QScrollBar* bar = scroll->horizontalScrollBar();
    ASSERT_EQ(scroller->scrollBar(), bar);
    EXPECT_FALSE(VELKScroller::isCompatibleWithOverlayScrollers());
    const QRect knob = scroller->knobRect();
    // The drag starts at the knob's centre, so a knob with almost no width would make the test
    // meaningless.
    ASSERT_GT(knob.width(), 4);

    // Both drags start from the same stored knob rectangle. That works because the first one
    // leaves the bar at 0, where the rectangle was measured.
    const auto drag = [&] {
        const QPoint from = knob.center(), to = from + QPoint(60, 0);
        QTest::mousePress(bar, Qt::LeftButton, {}, from);
        // A move event has no button of its own, so the held left button is passed in the button
        // state; without it the bar would not see a drag.
        QMouseEvent move(QEvent::MouseMove, QPointF(to), bar->mapToGlobal(QPointF(to)), Qt::NoButton,
                         Qt::LeftButton, {});
        QApplication::sendEvent(bar, &move);
        QTest::mouseRelease(bar, Qt::LeftButton, {}, to);
    };
    scroller->setIgnoresInteraction(true);
    drag();
    EXPECT_EQ(bar->value(), 0);
    QImage image(bar->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // DrawChildren alone leaves out the widget's background, so a transparent pixel in the slot
    // means that the scroller drew nothing there.
    bar->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_GT(pixelAt(image, knob.center().x(), knob.center().y()).alpha(), 0); // the knob
    EXPECT_EQ(pixelAt(image, knob.right() + 20, knob.center().y()).alpha(), 0); // the slot

    scroller->setIgnoresInteraction(false);
    // The same drag now moves the bar, which proves that the zero above came from the setting and
    // not from a drag that missed the knob.
    drag();
    EXPECT_GT(bar->value(), 0);
}

TEST(ClickableLabel, ActsOnlyOnAReleaseInside) {
    TestWindow window;
    auto* label = new VClickableLabel(ui::makeRect(10, 10, 100, 20), &window.content());
    label->setStringValue("More…");
    ActionCounter counter("showMore:");
    label->setTarget(&counter);
    label->setAction("showMore:");

    QTest::mousePress(label, Qt::LeftButton, {}, QPoint(10, 10));
    // The label is 100 wide, so its columns run from 0 to 99 and x 100 is the first one outside.
    QTest::mouseRelease(label, Qt::LeftButton, {}, QPoint(100, 10)); // the right edge is outside
    EXPECT_EQ(counter.count, 0);
    QTest::mousePress(label, Qt::LeftButton, {}, QPoint(10, 10));
    // The last pixel inside the 100 × 20 label. The release need not be where the press was.
    QTest::mouseRelease(label, Qt::LeftButton, {}, QPoint(99, 19));
    EXPECT_EQ(counter.count, 1);
}

TEST(PatternView, FillsWithItsPatternOrDrawsNothing) {
    TestWindow window;
    auto* view = new VPatternView(ui::makeRect(0, 0, 20, 10), &window.content());
    const QImage empty = view->renderToImage();
    for (int x : {0, 10, 19})
        EXPECT_EQ(pixelAt(empty, x, 5).alpha(), 0);
    // The 3 × 3 tile does not divide the 20-wide view evenly, so x 19 lies in a tile that is cut
    // off at the edge.
    view->setPatternImage(solidImage(3, 3, Qt::magenta));
    const QImage filled = view->renderToImage();
    for (int x : {0, 10, 19})
        EXPECT_TRUE(near(pixelAt(filled, x, 5), Qt::magenta));
}

TEST(FlippedImageCell, DrawsTheImageUpsideDownFadingDownwards) {
    TestWindow window;
    auto* view =
        new ImageView(ui::makeRect(0, 0, 40, 40), &window.content(), std::make_unique<VFlippedImageCell>());
    // Blue above and red below, so the colour of a pixel tells which half of the picture it came
    // from.
    QImage picture = solidImage(40, 40, Qt::blue);
    for (int y = 20; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            picture.setPixel(x, y, qRgb(255, 0, 0));
    view->setImage(picture);
    const QImage image = view->renderToImage();
    // Top row: the picture's bottom (red) at 40 %, nothing from 0.8 down.
    const QColor top = pixelAt(image, 20, 0);
    EXPECT_EQ(top.red(), 255);
    // 0.4 × 255 = 102, with 8 either way because the fade already begins within the first row.
    EXPECT_NEAR(top.alpha(), 0.4 * 255, 8);
    // Row 30 shows the picture's row 39 − 30 = 9, from the blue half. It lies before the fade ends
    // at 0.8 × 40 = 32, so there is still some colour to read.
    EXPECT_EQ(pixelAt(image, 20, 30).blue(), 255);
    EXPECT_GT(pixelAt(image, 20, 10).alpha(), pixelAt(image, 20, 25).alpha());
    EXPECT_GT(pixelAt(image, 20, 25).alpha(), 0);
    for (int y : {33, 36, 39})
        EXPECT_EQ(pixelAt(image, 20, y).alpha(), 0) << y;
    // An empty size gives a null mask instead of an attempt to build a gradient of no height.
    EXPECT_TRUE(VFlippedImageCell::reflectionMask(QSize()).isNull());
}

TEST(BezelView, IsAWhiteBoxWithAGridBorder) {
    VELKBezelView bezel(ui::makeRect(0, 0, 40, 20));
    // The layer exists straight after construction, without a window; the checks below dereference
    // it.
    ASSERT_TRUE(bezel.layer());
    EXPECT_EQ(bezel.layer()->borderColor(), ui::SystemColors::gridColor());
    EXPECT_EQ(bezel.layer()->borderWidth(), 1);
    EXPECT_EQ(bezel.layer()->cornerRadius(), 3);
    EXPECT_EQ(bezel.layer()->backgroundColor(), ui::Color::white(1));
}

TEST(ShadowedTextField, CastsItsShadowOnePointUp) {
    TestWindow window;
    // Same size, text and default font for both. Each is rendered on its own, so their rows can be
    // compared although they sit at different heights.
    auto* plain = new TextLabel(ui::makeRect(0, 0, 80, 24), &window.content());
    auto* shadowed = new VShadowedTextField(ui::makeRect(0, 30, 80, 24), &window.content());
    plain->setStringValue("Tempo");
    shadowed->setStringValue("Tempo");
    const auto ink = [](QColor c) { return c.alpha() > 0; };
    const auto [plainTop, plainBottom] = rowSpan(plain->renderToImage(), ink);
    const auto [shadowTop, shadowBottom] = rowSpan(shadowed->renderToImage(), ink);
    // The shadow needs a free row above the text. If the text began at row 0 the shadow would be
    // cut off and the next check could not hold.
    ASSERT_GE(plainTop, 1);
    EXPECT_EQ(shadowTop, plainTop - 1);
    // The shadow moves straight up, so the bottom row stays the text's own: text in rows 6 to 17
    // would give 5 to 17 with its shadow.
    EXPECT_EQ(shadowBottom, plainBottom);
}

TEST(SegmentedButton, ComesToTheFrontWhenPressed) {
    TestWindow window;
    auto* a = new OrvoSegmentedButton(ui::makeRect(0, 0, 40, 20), &window.content());
    auto* b = new OrvoSegmentedButton(ui::makeRect(30, 0, 40, 20), &window.content());
    // The last subview is the front one. The buttons overlap from x 30 to 39, where b covers a
    // until a is pressed.
    ASSERT_EQ(window.content().subviews().back(), b);
    QTest::mousePress(a, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(window.content().subviews().back(), a);
    // Checked before the release, while the button is still held.
    EXPECT_TRUE(a->isHighlighted());
    QTest::mouseRelease(a, Qt::LeftButton, {}, QPoint(5, 5));
}

TEST(EffectsPopUpButtonCell, DrawsItsImagesNormalAndPressed) {
    TestWindow window;
    auto* popUp = new CellPopUpButton(ui::makeRect(0, 0, 100, 20), &window.content(),
                                      std::make_unique<OrvoEffectsPopUpButtonCell>());
    // The last argument makes this a pull-down. It shares the left and fill images with the pop-up
    // and has a right image of its own.
    auto* pullDown = new CellPopUpButton(ui::makeRect(0, 30, 100, 20), &window.content(),
                                         std::make_unique<OrvoEffectsPopUpButtonCell>(), true);
    // Takes one pixel from each part of the 100-wide button: x 2 in the left cap, 50 in the fill
    // and 95 in the right cap.
    const auto expectParts = [](CellPopUpButton* b, const char* left, const char* fill, const char* right) {
        const QImage image = b->renderToImage();
        EXPECT_TRUE(near(pixelAt(image, 2, 2), stubColor(left))) << left;
        EXPECT_TRUE(near(pixelAt(image, 50, 2), stubColor(fill))) << fill;
        EXPECT_TRUE(near(pixelAt(image, 95, 2), stubColor(right))) << right;
    };
    expectParts(popUp, "EffectsPopUpButtonLeftN", "EffectsPopUpButtonFillN", "EffectsPopUpButtonRightN");
    expectParts(pullDown, "EffectsPopUpButtonLeftN", "EffectsPopUpButtonFillN",
                "EffectsPopUpButtonPullDownRightN");
    pullDown->addItemWithTitle("Presets");
    QTest::mousePress(pullDown, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(pullDown->isPressed());
    expectParts(pullDown, "EffectsPopUpButtonLeftP", "EffectsPopUpButtonFillP",
                "EffectsPopUpButtonPullDownRightP");
    // No release is sent: the pressed look lasts as long as the menu is open, so hiding the menu
    // is what ends it.
    pullDown->menu().qMenu()->hide();
    EXPECT_FALSE(pullDown->isPressed());
}

TEST(FieldEditorWindow, CanBeKeyAndEndsEditingOnAClickOutsideTheEditor) {
    // Declared before the editor window, so it outlives the window that is attached to its
    // content.
    TestWindow document;
    OrvoFieldEditorWindow window(&document.content());
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
    // A frameless window could still be set to refuse focus, and then typing would not reach the
    // editor.
    EXPECT_FALSE(window.windowFlags() & Qt::WindowDoesNotAcceptFocus);
    window.setEditorFrame(ui::makeRect(10, 10, 100, 20));
    // The order matters: the window has to be on screen before it can be activated, and active
    // before its editor can hold the keyboard focus. Activation arrives as an event, so the queue
    // is emptied before the check.
    window.orderAbove();
    window.activateWindow();
    window.editor()->setFocus();
    QApplication::processEvents();
    EXPECT_TRUE(window.isActiveWindow());

    int ended = 0;
    // Registered before editing begins, and for this editor alone, so other text views cannot
    // raise the count.
    auto token = NotificationCenter::defaultCenter().addObserver(ui::kTextDidEndEditingNotification,
                                                                 identityOf(window.editor()),
                                                                 [&](const Notification&) { ++ended; });
    window.editor()->beginEditing();
    // The editor covers x 10 to 110 and y 10 to 30, so this point is well outside it. The click
    // goes to the window itself, which has to end the editing and cause one notification, not two.
    QTest::mouseClick(&window, Qt::LeftButton, {}, QPoint(250, 150));
    EXPECT_FALSE(window.editor()->isEditing());
    EXPECT_EQ(ended, 1);
}

} // namespace
} // namespace orvo::toolkit::test
