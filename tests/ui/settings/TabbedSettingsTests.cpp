/*
 * Follows a tab change through the settings pane: a mouse release on the header picks a tab, the
 * controller stores the index, the header and content view take it over, and observers of the
 * index receive it. The view must be loaded first, since without it every index becomes 0. Once
 * the view is on screen the new tab also fades in, which the test steps with a manual clock. Other
 * cases check the header's hit rectangles and colours and the rules beside a section title.
 */
#include "platform/ui/tracking/Clock.h"
#include "ui/settings/BeatSettings.h"
#include "ui/settings/NoteSettings.h"
#include "ui/settings/SettingsAnimation.h"
#include "platform/ui/layers/Layer.h"
#include "ui/settings/TabbedSettings.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>

#include <gtest/gtest.h>

namespace orvo::ui {
namespace {

// The document's side of the "settingsTabIndex" binding: every change of the
// pane's index is written into it.
struct FakeDocument {
    // -7 is a value the pane does not produce, so finding it later proves that nothing was
    // written. A change without an integer would store -1 instead.
    int64_t settingsTabIndex = -7;
    ObservationToken binding;
    void bind(OrvoTabbedSettingsViewController& pane) {
        // With New alone, observing does not report the present index; the first write comes with
        // the first change. The token is kept as a member to hold the observation, and the
        // callback captures this, so the document must not move.
        binding = pane.observe(OrvoTabbedSettingsViewController::kTabIndexKey, ObservingOptions::New,
                               [this](const ObservedChange& c) { settingsTabIndex = c.newValue.integer().value_or(-1); });
    }
};

View* shownTab(const OrvoTabbedSettingsViewController& pane) {
    // The last subview is the one drawn on top, so it counts as the shown tab. An empty content
    // view gives null.
    auto subviews = pane.contentView()->subviews();
    return subviews.empty() ? nullptr : subviews.back();
}

TEST(TabbedSettings, SetTabIndexClampsNotifiesAndSwapsTheShownTab) {
    auto pane = OrvoTabbedSettingsViewController::create();
    // Called for its effect: it loads the view, and with it the three tabs.
    pane->view();
    ASSERT_EQ(pane->settingsViews().size(), 3u);
    EXPECT_EQ(pane->tabIndex(), 0);
    EXPECT_EQ(shownTab(*pane), pane->settingsViews()[0]);

    std::vector<int64_t> seen;
    auto token = pane->observe(OrvoTabbedSettingsViewController::kTabIndexKey, ObservingOptions::New,
                               [&](const ObservedChange& c) { seen.push_back(*c.newValue.integer()); });
    // With three tabs, 3 is one past the end. It goes to the first tab, not to the nearest one,
    // and so does -1. Observers receive the index after this correction.
    struct Row {
        int64_t from, set, expected;
        std::vector<int64_t> seen;
    } rows[] = {
        {1, 3, 0, {0}},
        {1, -1, 0, {0}},
        {1, 1, 1, {}}, // the stored index: nothing
        {1, 2, 2, {2}},
    };
    for (const Row& r : rows) {
        pane->setTabIndex(r.from);
        ASSERT_EQ(shownTab(*pane), pane->settingsViews()[size_t(r.from)]);
        // Moving to the starting tab may itself notify, so the list is emptied before the call
        // under test.
        seen.clear();
        pane->setTabIndex(r.set);
        EXPECT_EQ(pane->tabIndex(), r.expected) << r.set;
        EXPECT_EQ(seen, r.seen) << r.set;
        EXPECT_EQ(pane->headerView()->tabIndex(), r.expected);
        EXPECT_EQ(shownTab(*pane), pane->settingsViews()[size_t(r.expected)]);
        // The old tab is taken out of the content view, not just covered or hidden.
        EXPECT_EQ(pane->contentView()->subviews().size(), 1u);
        EXPECT_FALSE(shownTab(*pane)->isHidden());
    }
}

TEST(TabbedSettings, OnScreenTheShownTabFadesInOnTheAnimatorClock) {
    // The clock is set up before the pane, so the fade starts at 50 on this clock and not on real
    // time.
    ManualClock clock{50};
    auto pane = OrvoTabbedSettingsViewController::create();
    std::unique_ptr<View> root(pane->view());
    // The fade belongs to a view on screen, so the root is shown before the tab is changed.
    root->show();
    pane->setTabIndex(2);
    View* notes = pane->settingsViews()[2];
    EXPECT_EQ(shownTab(*pane), notes);
    // The new tab is in place at once but starts fully transparent; its alpha moves on the ticks.
    EXPECT_DOUBLE_EQ(notes->alphaValue(), 0);
    clock.advance(0.25);
    // 0.25 seconds is enough to end the fade, so one tick brings the alpha to 1 and stops the
    // animation.
    pane->animation()->tick();
    EXPECT_DOUBLE_EQ(notes->alphaValue(), 1);
    EXPECT_FALSE(pane->animation()->isRunning());
}

TEST(TabbedSettings, EveryIndexIsZeroBeforeTheViewLoads) {
    auto pane = OrvoTabbedSettingsViewController::create();
    // 1 and 2 would be valid in a loaded pane. Here there are no tabs yet, so they become 0 just
    // like 5, and setting an index does not load the view.
    for (int64_t i : {1, 2, 5}) {
        pane->setTabIndex(i);
        EXPECT_EQ(pane->tabIndex(), 0) << i;
    }
    EXPECT_FALSE(pane->isViewLoaded());
}

TEST(TabbedSettings, TheIsolationTabGetsThePaneAndItsSubjectsKeepNothing) {
    auto pane = OrvoTabbedSettingsViewController::create();
    auto* isolation = dynamic_cast<EmptyIsolationTabViewController*>(pane->effectsViewController().get());
    ASSERT_NE(isolation, nullptr);
    EXPECT_EQ(isolation->keldraPlaybackController(), pane.get());

    pane->sendPlaybackActive(true); // nobody listens yet: lost
    std::vector<bool> values;
    auto d = pane->playbackActiveSubject().observeValues([&](const bool& v) { values.push_back(v); });
    pane->sendPlaybackActive(false);
    // The subject does not replay: a listener gets what is sent after it joins, so the earlier
    // true is missing.
    EXPECT_EQ(values, std::vector<bool>{false});
}

TEST(TabbedSettings, HeaderHitTestingUsesTheOverlappingHalfOpenRectangles) {
    OrvoTabbedSettingsHeaderView header;
    EXPECT_EQ(header.rectForTabIndex(0), makeRect(0, 0, 74, 31));
    EXPECT_EQ(header.rectForTabIndex(1), makeRect(73, 0, 73, 31));
    EXPECT_EQ(header.rectForTabIndex(2), makeRect(145, 0, 74, 31));
    EXPECT_EQ(header.rectForTabIndex(3), Rect{});
    // Neighbouring rectangles share one point, and the lower tab wins there: 145 is in tab 1 (73
    // to 146) and in tab 2 (145 to 219), and gives 1. The right ends are excluded, so 74 is
    // already tab 1 and 219 is no tab.
    struct Row {
        double x;
        int64_t tab;
    } rows[] = {{0, 0}, {73.9, 0}, {74, 1}, {145, 1}, {146, 2}, {218.9, 2}, {219, kTabIndexNotFound}, {-1, kTabIndexNotFound}};
    for (const Row& r : rows) EXPECT_EQ(header.tabIndexForPoint({r.x, 15}), r.tab) << r.x;
    EXPECT_EQ(header.tabIndexForPoint({100, 31}), kTabIndexNotFound);
}

void sendMouse(QWidget* w, QEvent::Type type, QPointF qtPoint) {
    // Qt's button mask is the state after the event, so a release no longer lists the left button.
    QMouseEvent e(type, qtPoint, w->mapToGlobal(qtPoint), Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

TEST(TabbedSettings, ATabChangesOnReleaseAndReachesTheDocument) {
    auto pane = OrvoTabbedSettingsViewController::create();
    pane->view();
    FakeDocument document;
    // The pane goes to tab 1 before the document is bound, so this first change is not recorded.
    pane->setTabIndex(1);
    document.bind(*pane);
    auto* header = pane->headerView();

    // Qt's y runs down; the header is 31 points high.
    sendMouse(header, QEvent::MouseButtonPress, {180, 15});
    // The press at 180 is on tab 2, but the index must wait for the release.
    EXPECT_EQ(pane->tabIndex(), 1);
    EXPECT_EQ(document.settingsTabIndex, -7);

    sendMouse(header, QEvent::MouseButtonRelease, {180, 15});
    EXPECT_EQ(pane->tabIndex(), 2);
    EXPECT_EQ(document.settingsTabIndex, 2);
    EXPECT_EQ(shownTab(*pane), pane->settingsViews()[2]);

    header->mouseUp({300, 15}); // outside every tab
    header->mouseUp({190, 15}); // the selected tab
    EXPECT_EQ(pane->tabIndex(), 2);
    header->mouseUp({10, 15});
    EXPECT_EQ(pane->tabIndex(), 0);
    EXPECT_EQ(document.settingsTabIndex, 0);
}

QColor pixelAt(const QImage& image, double x, double yUp) {
    return image.pixelColor(int(x), image.height() - 1 - int(yUp));
}

TEST(TabbedSettings, KeyStateChangesTheSelectedFillNotTheSelection) {
    // The header gets a parent window because the key state is overridden on the window, not on
    // the header.
    QWidget window;
    window.resize(219, 31);
    auto* header = new OrvoTabbedSettingsHeaderView();
    header->setParent(&window);
    header->setTabIndex(1);

    // Only the last argument is given, so the two images differ by the key state alone.
    View::setWindowStateOverride(&window, std::nullopt, true);
    const QImage key = header->renderToImage();
    const Color keyTitle = header->titleColorForIndex(1);
    View::setWindowStateOverride(&window, std::nullopt, false);
    const QImage notKey = header->renderToImage();
    const Color notKeyTitle = header->titleColorForIndex(1);
    View::setWindowStateOverride(&window, std::nullopt, std::nullopt);

    EXPECT_EQ(header->tabIndex(), 1);
    // Inside tab 1, away from titles and edges.
    EXPECT_NE(pixelAt(key, 78, 3), pixelAt(notKey, 78, 3));
    // Tab 0 is not filled in either state.
    EXPECT_EQ(pixelAt(key, 5, 3), pixelAt(notKey, 5, 3));
    EXPECT_NE(keyTitle, notKeyTitle);
    EXPECT_EQ(header->titleColorForIndex(0), header->titleColorForIndex(2));
}

TEST(TabbedSettings, AnEmptySectionTitleStillDrawsBothRules) {
    OrvoSettingsHeaderView header(makeRect(0, 0, 200, 20));
    const auto [rule1, rule2] = header.ruleRects();
    // With an empty title the second rule starts 5 points after the title inset, as if the title
    // had no width.
    EXPECT_EQ(rule1, makeRect(0, 10, 16, 1));
    EXPECT_EQ(rule2, makeRect(OrvoSettingsHeaderView::kTitleInset + 5, 10, 200 - 26, 1));

    const QImage image = header.renderToImage();
    // The samples are taken on the first rule, in the gap, on the second rule and two points above
    // it. Both rules are 1 point high, so y 12 must be clear.
    EXPECT_GT(pixelAt(image, 8, 10).alpha(), 0);
    EXPECT_EQ(pixelAt(image, 20, 10).alpha(), 0);
    EXPECT_GT(pixelAt(image, 27, 10).alpha(), 0);
    EXPECT_EQ(pixelAt(image, 27, 12).alpha(), 0);

    header.setTitle("TEMPO");
    // With text, the second rule starts from the title's measured end and keeps the same gap of 5
    // points.
    EXPECT_DOUBLE_EQ(header.ruleRects().second.minX(), header.titleFrame().maxX() + 5);
    EXPECT_GT(header.titleFrame().width(), 10);
}

} // namespace
} // namespace orvo::ui
