/*
 * Drives a two-pane splitter and a title bar accessory strip through real Qt widgets and checks
 * the geometry that results. The split tests share a fixture whose hand-driven clock stands in for
 * real time: a test requests a collapse or expansion, then advances the clock and steps the
 * animation itself, so the widths on the way can be worked out exactly. A resize observer in the
 * fixture mirrors the collapsed state. The accessory test needs its layout activated and events
 * processed before it reads positions.
 */
#include "platform/ui/controllers/SplitView.h"
#include "platform/ui/controllers/TitleBarAccessory.h"
#include "platform/ui/responder/Window.h"
#include "platform/ui/tracking/Clock.h"
#include "platform/ui/views/View.h"

#include <QApplication>
#include <QLayout>
#include <QMouseEvent>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace orvo::ui;

namespace {

// A 400-pixel split: content pane, collapsible effects pane of 100.
struct SplitFixture : ::testing::Test {
    SplitFixture() {
        split.resize(400, 200);
        split.addWidget(content);
        split.addWidget(effects);
        split.setCollapsiblePane(1);
        split.show();
        // Lets Qt lay out the panes first. The usable total is then measured instead of assumed to
        // be 400, because the divider may take some of the width.
        QApplication::processEvents();
        total = split.sizes()[0] + split.sizes()[1];
        split.setSizes({total - 100, 100});
        split.setAnimationClock(&clock);
        split.addResizeObserver([this] {
            ++resizes;
            effectsVisible = !split.isPaneCollapsed();
        });
    }
    // Both calls are needed: the clock only holds the time, and the split moves when it is told to
    // advance.
    void step(double seconds) {
        clock.advance(seconds);
        split.advanceAnimation();
    }
    int contentExtent() const { return split.sizes()[0]; }

    // Declared before the split so that it is destroyed after it, since the split is given this
    // clock's address.
    ManualClock clock{10.0};
    SplitView split;
    // addWidget makes the splitter the parent of both panes, so it deletes them.
    QWidget* content = new QWidget;
    QWidget* effects = new QWidget;
    int total = 0;
    int resizes = 0;
    bool effectsVisible = true;
};

} // namespace

TEST_F(SplitFixture, CollapseAndExpandAnimateThePaneWidthOnTheClock) {
    ASSERT_EQ(split.paneExtent(), 100);
    int done = 0;
    split.setPaneCollapsed(true, true, [&] { ++done; });
    EXPECT_TRUE(split.isAnimating());
    EXPECT_TRUE(split.isPaneCollapsed());
    EXPECT_EQ(split.paneExtent(), 100); // nothing moved before the clock did

    step(0.125); // half the duration: ease in-out is half way
    EXPECT_EQ(split.paneExtent(), 50);
    EXPECT_EQ(contentExtent(), total - 50);
    EXPECT_EQ(done, 0);

    step(0.125);
    EXPECT_FALSE(split.isAnimating());
    EXPECT_EQ(split.paneExtent(), 0);
    EXPECT_EQ(contentExtent(), total);
    EXPECT_TRUE(split.isPaneCollapsed());
    EXPECT_TRUE(split.handle(1)->isVisible()); // still there to reopen it
    EXPECT_EQ(done, 1);
    EXPECT_FALSE(effectsVisible);
    step(1.0); // a finished animation stays finished
    EXPECT_EQ(done, 1);

    // Expanding counts as open at once and grows back to the old width.
    split.setPaneCollapsed(false, true, [&] { ++done; });
    EXPECT_FALSE(split.isPaneCollapsed());
    EXPECT_TRUE(effectsVisible);
    EXPECT_EQ(split.paneExtent(), 0);
    step(0.0625); // a quarter: 2 t² = 0.125
    // A quarter of the 0.25 s duration gives 0.125 of 100, and 12.5 is rounded up to 13.
    EXPECT_EQ(split.paneExtent(), 13);
    step(0.1875);
    EXPECT_EQ(split.paneExtent(), 100);
    EXPECT_EQ(contentExtent(), total - 100);
    EXPECT_FALSE(split.isPaneCollapsed());
    EXPECT_EQ(done, 2);
    // Four steps changed the width (50, 0, 13, 100), and the observer also ran when the expansion
    // began, before any step.
    EXPECT_GT(resizes, 4);
}

TEST_F(SplitFixture, UnanimatedAndInterruptedRequests) {
    int first = 0, second = 0;
    split.setPaneCollapsed(true, false, [&] { ++first; });
    EXPECT_FALSE(split.isAnimating());
    EXPECT_EQ(split.paneExtent(), 0);
    EXPECT_EQ(first, 1);

    // Expanding interrupted half way by a collapse: the first completion
    // runs at once, the collapse starts from where the pane is.
    split.setPaneCollapsed(false, true, [&] { ++first; });
    step(0.125);
    ASSERT_EQ(split.paneExtent(), 50);
    split.setPaneCollapsed(true, true, [&] { ++second; });
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 0);
    // The new collapse takes the full 0.25 s from 50, not the half that was left. Half way it
    // stands at 25.
    step(0.125);
    EXPECT_EQ(split.paneExtent(), 25);
    step(0.125);
    EXPECT_EQ(split.paneExtent(), 0);
    EXPECT_EQ(second, 1);
    // The remembered width is the one before the first collapse.
    split.setPaneCollapsed(false, false);
    EXPECT_EQ(split.paneExtent(), 100);
}

TEST_F(SplitFixture, DoubleClickOnTheDividerTogglesOnlyTheCollapsiblePane) {
    QSplitterHandle* handle = split.handle(1);
    ASSERT_NE(handle, nullptr);
    auto doubleClick = [&] {
        QMouseEvent e(QEvent::MouseButtonDblClick, QPointF(2, 50), handle->mapToGlobal(QPointF(2, 50)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(handle, &e);
    };
    doubleClick();
    EXPECT_TRUE(split.isAnimating());
    step(0.25);
    EXPECT_TRUE(split.isPaneCollapsed());
    doubleClick();
    step(0.25);
    EXPECT_EQ(split.paneExtent(), 100);

    // With -1 no pane is collapsible, so the same double click starts nothing and the width stays.
    split.setCollapsiblePane(-1);
    doubleClick();
    EXPECT_FALSE(split.isAnimating());
    EXPECT_EQ(split.sizes()[1], 100);

    // A pane someone hid comes back when it expands.
    split.setCollapsiblePane(1);
    effects->hide();
    EXPECT_TRUE(split.isPaneCollapsed());
    split.setPaneCollapsed(false, false);
    EXPECT_FALSE(effects->isHidden());
    EXPECT_EQ(split.paneExtent(), 100);
}

TEST(TitleBarAccessoryHost, AccessoriesSitAtTheRightEndAboveTheContent) {
    Window window({480, 300});
    auto* content = new View(makeRect(0, 0, 480, 300));
    window.setContentView(content);
    auto* host = new TitleBarAccessoryHost(&window);
    window.show();
    QApplication::processEvents();
    EXPECT_FALSE(host->isVisible()); // empty: takes no room
    EXPECT_EQ(content->geometry().top(), 0);

    auto* mode = new QPushButton("Listen");
    mode->setFixedSize(80, 20);
    auto* other = new QPushButton("x");
    other->setFixedSize(30, 20);
    host->addAccessory(mode);
    host->addAccessory(other);
    window.layout()->activate();
    QApplication::processEvents();
    ASSERT_TRUE(host->isVisible());
    EXPECT_EQ(host->geometry().top(), 0);
    // Mapped to window coordinates, because a button's own geometry is relative to its parent.
    const QRect m = QRect(mode->mapTo(&window, QPoint(0, 0)), mode->size());
    const QRect o = QRect(other->mapTo(&window, QPoint(0, 0)), other->size());
    // QRect::right() is the last pixel inside, x + width - 1, hence the extra 1 here and in the
    // next check.
    EXPECT_EQ(m.right(), window.width() - 1 - TitleBarAccessoryHost::kMargin);
    EXPECT_EQ(o.right(), m.left() - 1 - TitleBarAccessoryHost::kMargin);
    EXPECT_GE(content->geometry().top(), host->geometry().bottom() + 1);

    // The slot follows the window's right edge.
    window.resize(600, 300);
    window.layout()->activate();
    QApplication::processEvents();
    EXPECT_EQ(mode->mapTo(&window, QPoint(mode->width() - 1, 0)).x(), 600 - 1 - TitleBarAccessoryHost::kMargin);

    host->removeAccessory(mode);
    host->removeAccessory(other);
    EXPECT_EQ(host->accessories().size(), 0u);
    EXPECT_TRUE(host->isHidden());
    // Once removed, the buttons belong to the test again and must be deleted here.
    delete mode;
    delete other;
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Must exist before RUN_ALL_TESTS, which constructs the fixtures and their widgets.
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
