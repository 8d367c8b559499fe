// The notation area's views: the divider's gesture, the backdrop's place in
// the stacking order, the toggle's pictures.

#include "platform/foundation/Resources.h"
#include "platform/ui/drawing/Images.h"
#include "platform/ui/responder/Window.h"
#include "ui/lanes/notation/OrvoNotationViews.h"
#include "TestOutput.h"
#include "TempDir.h"

#include <QApplication>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <map>

namespace orvo::test {
namespace {

// Sends synthetic Qt events straight to the notation split view, backdrop and toggle, then reads
// back the actions sent, the stacking order and the pixels drawn. SplitRig wires a split view's
// three actions to an ActionCounter, which the toggle test also uses as its target. A gesture goes
// from the test through QApplication::sendEvent to the widget, and from there as a named action
// into the counter's tally. Two tests run without events: the picture names come from a static
// function, and the backdrop's registration from a lane factory.
class ActionCounter final : public ui::Responder {
public:
    std::map<std::string, int> counts;
    ActionCounter() {
        // Each handler captures the pointer by value. It points to a string literal, so it stays
        // valid after the loop has ended.
        for (const char* a : {"openNotation:", "closeNotation:", "toggleNotation:"})
            addActionHandler(a, [this, a](ui::ActionSender*) { ++counts[a]; });
    }
};

struct SplitRig {
    lanes::OrvoNotationSplitView split;
    ActionCounter target;
    SplitRig() {
        // QSplitter takes ownership of its widgets. Two are needed to get a divider that can be
        // dragged.
        split.addWidget(new QWidget);
        split.addWidget(new QWidget);
        split.resize(300, 300);
        split.setOpenAction("openNotation:");
        split.setCloseAction("closeNotation:");
        split.setInvokeAction("toggleNotation:");
        split.setTarget(&target);
        split.show();
    }
    // Handle 0 of a QSplitter is hidden; handle 1 is the divider between the two panes.
    QSplitterHandle* handle() { return split.handle(1); }
    // Takes y in the divider's own coordinates. A release passes NoButton, because Qt leaves the
    // button just let go out of the held buttons.
    void send(QEvent::Type type, double y, Qt::MouseButtons buttons = Qt::LeftButton) {
        const QPointF local(50, y);
        QMouseEvent e(type, local, handle()->mapTo(&split, local), handle()->mapToGlobal(local), Qt::LeftButton,
                      buttons, Qt::NoModifier);
        QApplication::sendEvent(handle(), &e);
    }
    // A drag from y 9 through the rises given (points up).
    void drag(std::initializer_list<double> rises) {
        send(QEvent::MouseButtonPress, 9);
        // Each rise is measured from the press, not from the move before it. Qt's y grows
        // downwards, so a rise of 11 is sent at y -2.
        for (double r : rises) send(QEvent::MouseMove, 9 - r);
        send(QEvent::MouseButtonRelease, 9, Qt::NoButton);
    }
};

TEST(NotationSplitView, TheDividerSendsOpenAndCloseOnlyPastTenPoints) {
    SplitRig rig;
    EXPECT_EQ(rig.split.handleWidth(), 18);
    const int before = rig.split.sizes().at(0);
    rig.drag({2, 5, -5});
    // Must come before any lookup by name: operator[] on the map inserts a zero entry, and the map
    // would no longer be empty.
    EXPECT_TRUE(rig.target.counts.empty());

    // 5 and 10 send nothing, while 11, 20 and 30 send one action each. Exactly ten is still too
    // little, and every later move past the limit sends again.
    rig.drag({5, 10, 11, 20, 30});
    EXPECT_EQ(rig.target.counts["openNotation:"], 3);
    rig.drag({-5, -12, -30});
    EXPECT_EQ(rig.target.counts["closeNotation:"], 2);
    EXPECT_EQ(rig.split.sizes().at(0), before); // the divider itself stays
    rig.split.grab(QRect(0, 100, 300, 120)).scaled(600, 240).save(orvo::test::outputPath("notation-split@2x.png").c_str());
}

TEST(NotationSplitView, OnlyADoubleClickSendsTheInvokeAction) {
    SplitRig rig;
    rig.send(QEvent::MouseButtonPress, 9);
    rig.send(QEvent::MouseButtonRelease, 9, Qt::NoButton);
    EXPECT_EQ(rig.target.counts["toggleNotation:"], 0);
    rig.send(QEvent::MouseButtonPress, 9);
    rig.send(QEvent::MouseButtonRelease, 9, Qt::NoButton);
    // sendEvent counts no clicks, so the test spells out Qt's double-click sequence itself: press,
    // release, double click, release.
    rig.send(QEvent::MouseButtonDblClick, 9);
    rig.send(QEvent::MouseButtonRelease, 9, Qt::NoButton);
    EXPECT_EQ(rig.target.counts["toggleNotation:"], 1);
}

TEST(NotationBackground, StaysBehindEverySibling) {
    ui::View parent(ui::makeRect(0, 0, 200, 215));
    auto* first = new ui::View(ui::makeRect(0, 0, 200, 100), &parent);
    auto* background = new lanes::OrvoNotationBackgroundView(&parent);
    // Qt keeps child widgets in stacking order within children(), lowest first, so the first
    // widget found is the one at the back.
    auto bottom = [&] {
        for (QObject* c : parent.children())
            if (c->isWidgetType()) return static_cast<QWidget*>(c);
        return static_cast<QWidget*>(nullptr);
    };
    // The backdrop was created after its sibling, which would normally put it in front.
    EXPECT_EQ(bottom(), background);
    first->lower();
    EXPECT_EQ(bottom(), background);
    auto* later = new ui::View(ui::makeRect(0, 0, 200, 100), &parent);
    later->lower();
    EXPECT_EQ(bottom(), background);
    // Asks outright for a place below the backdrop, the third way a sibling could get there after
    // lower() on an old and on a new view.
    first->stackUnder(background);
    EXPECT_EQ(bottom(), background);

    EXPECT_EQ(background->sizeHint().height(), 215);
    background->setFrame(ui::makeRect(0, 0, 20, 20));
    EXPECT_EQ(background->renderToImage().pixelColor(10, 10), QColor(Qt::white));
}

TEST(NotationToggle, PicturesFollowStatePressAndWindow) {
    // Pressed outranks the window state: the first row is pressed in a window that is not main and
    // still gets the P picture. The window decides only between N and Inactive.
    struct Case {
        bool on, highlighted, main;
        const char* picture;
    } cases[] = {
        {true, true, false, "SegmentedControlNotationOnP"},
        {false, true, true, "SegmentedControlNotationOffP"},
        {true, false, true, "SegmentedControlNotationOnN"},
        {false, false, true, "SegmentedControlNotationOffN"},
        {true, false, false, "SegmentedControlNotationOnInactive"},
        {false, false, false, "SegmentedControlNotationOffInactive"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lanes::OrvoNotationButtonCell::pictureName(c.on, c.highlighted, c.main), c.picture);
}

TEST(NotationToggle, DrawsTheInactivePictureWhileItsWindowIsNotMain) {
    // Each picture a solid colour of its own.
    TempDir dir("orvo-notation");
    std::filesystem::create_directories(dir.path / "images");
    const std::map<std::string, QColor> colours{{"SegmentedControlNotationOffN", Qt::blue},
                                                {"SegmentedControlNotationOffInactive", Qt::gray},
                                                {"SegmentedControlNotationOnN", Qt::green}};
    for (const auto& [name, colour] : colours) {
        // The same size as the toggle, so its centre pixel shows the picture's colour.
        QImage image(32, 22, QImage::Format_ARGB32);
        image.fill(colour);
        image.save(QString::fromStdString((dir.path / "images" / (name + ".png")).string()));
    }
    ScopedResourceRoot root(dir.path);
    // Drops pictures cached from another resource root; the clearing at the end keeps these
    // colours from reaching later tests.
    ui::ImageCatalog::clearCache();

    ui::Window window({100, 60});
    auto* content = new ui::View(ui::makeRect(0, 0, 100, 60));
    window.setContentView(content);
    auto* toggle = new lanes::OrvoNotationToggle(ui::makeRect(10, 10, 32, 22), content);
    ActionCounter target;
    toggle->setTarget(&target);
    toggle->setAction("toggleNotation:");
    auto centre = [&] { return toggle->renderToImage().pixelColor(16, 11); };

    // Pins the window's state, so the result does not hang on which window the desktop has
    // activated.
    ui::View::setWindowStateOverride(&window, true, true);
    EXPECT_EQ(centre(), QColor(Qt::blue));
    ui::View::setWindowStateOverride(&window, false, false);
    EXPECT_EQ(centre(), QColor(Qt::gray));

    // A click flips it and sends the action.
    ui::View::setWindowStateOverride(&window, true, true);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), toggle->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(toggle, &press);
    // The folder holds no pressed picture, so the pressed state is read from the flag and not from
    // a colour.
    EXPECT_TRUE(toggle->isHighlighted());
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), toggle->mapToGlobal(QPointF(5, 5)),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(toggle, &release);
    EXPECT_TRUE(toggle->isOn());
    EXPECT_EQ(target.counts["toggleNotation:"], 1);
    EXPECT_EQ(centre(), QColor(Qt::green));
    ui::View::setWindowStateOverride(&window, std::nullopt, std::nullopt);
    ui::ImageCatalog::clearCache();
}

TEST(NotationBackground, TheSongViewMakesItThroughItsLaneFactory) {
    songview::SongViewLaneFactory factory;
    lanes::registerNotationBackground(factory);
    // The lane gets no parent, so the unique_ptr is its only owner.
    std::unique_ptr<songview::SongViewLane> lane(factory.makeLane(songview::LaneKind::notationBackground, nullptr));
    EXPECT_NE(dynamic_cast<lanes::OrvoNotationBackgroundView*>(lane.get()), nullptr);
}

} // namespace
} // namespace orvo::test
