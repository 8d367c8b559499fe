/*
 * Exercises the beat settings tab from its text helpers up to its link with the playback
 * controller. The first tests check digit strings, tempo text and the paging arithmetic as plain
 * functions; later ones click in the time signature strip, alone or inside a tab. A choice in the
 * strip is posted as a notification, stored by the tab and handed to the manager, while changes
 * announced by the manager come back by key and update the controls. FakeBeatsManager plays the
 * manager and records what it is given.
 */
#include "platform/ui/tracking/Clock.h"
#include "ui/settings/BeatSettings.h"
#include "ui/settings/SettingsAnimation.h"
#include "ui/settings/SettingsColumn.h"
#include "ui/settings/TabbedSettings.h"

#include "playback/PlaybackControllerRoles.h"
#include "platform/foundation/Precondition.h"
#include "platform/ui/layers/Layer.h"

#include <gtest/gtest.h>

namespace orvo::ui {
namespace {

OrvoTimeSignature sig(int64_t n, int64_t d) { return OrvoTimeSignature::timeSignatureWithNumerator(n, d); }

// A missing numerator or denominator is written as -1, so a signature without values still gives a
// readable text in a failed check.
std::string name(const OrvoTimeSignature& s) {
    return std::to_string(s.numerator().value_or(-1)) + "/" + std::to_string(s.denominator().value_or(-1));
}

// The indexes refer to offeredTimeSignatures(), the full list, and not to positions on a page.
std::vector<std::string> names(const std::vector<size_t>& indexes) {
    std::vector<std::string> out;
    for (size_t i : indexes) out.push_back(name(offeredTimeSignatures()[i]));
    return out;
}

// The playback controller in its beats roles.
class FakeBeatsManager final : public OrvoBeatsSettingsManager, public MetronomeInfoManager {
public:
    std::vector<OrvoTimeSignature> received;
    // Changes the signature the way the controller would, between the will and did calls that
    // observers depend on. setTimeSignature() below only records its argument, so a test decides
    // by itself when, and whether, the echo arrives.
    void announce(OrvoTimeSignature s) {
        willChangeValueForKey("timeSignature");
        signature_ = s;
        didChangeValueForKey("timeSignature");
    }
    OrvoTimeSignature timeSignature() const override { return signature_; }
    void setTimeSignature(const OrvoTimeSignature& s) override { received.push_back(s); }
    bool metronomeAccentsDownbeat() const override { return accents_; }
    // Unlike the signature, the remaining values are stored at once through setValueForKey(),
    // under the key the tab follows. The key for the enabled flag is "metronomeEnabled", without
    // the "is" of its getter.
    void setMetronomeAccentsDownbeat(bool on) override { setValueForKey("metronomeAccentsDownbeat", accents_, on); }
    int64_t metronomeInstrumentIdentifier() const override { return instrument_; }
    void setMetronomeInstrumentIdentifier(int64_t i) override { setValueForKey("metronomeInstrumentIdentifier", instrument_, i); }
    int64_t countInDuration() const override { return duration_; }
    void setCountInDuration(int64_t d) override { setValueForKey("countInDuration", duration_, d); }
    bool isMetronomeEnabled() const override { return enabled_; }
    void setMetronomeEnabled(bool on) override { setValueForKey("metronomeEnabled", enabled_, on); }
    int64_t countInMode() const override { return mode_; }
    void setCountInMode(int64_t m) override { setValueForKey("countInMode", mode_, m); }

private:
    OrvoTimeSignature signature_ = sig(4, 4);
    bool accents_ = false, enabled_ = false;
    int64_t instrument_ = 0, duration_ = 0, mode_ = 0;
};

// Each decimal digit becomes one code point, 0xE090 plus the digit: 4 gives 0xE094, and 12 gives
// 0xE091 followed by 0xE092. Zero alone gives an empty string, although the zero in 10 is written.
// Below 0 and from 13 up the call throws.
TEST(BeatSettings, DigitStringsAreMusicDigitCodePoints) {
    auto codePoints = [](int64_t n) {
        // Converted to code points before comparing, because each of these characters takes
        // several bytes in the UTF-8 string.
        const QString s = QString::fromStdString(digitStringForNumber(n));
        std::vector<uint32_t> out;
        for (char32_t c : s.toUcs4()) out.push_back(c);
        return out;
    };
    EXPECT_TRUE(codePoints(0).empty());
    EXPECT_EQ(codePoints(4), std::vector<uint32_t>{0xE094});
    EXPECT_EQ(codePoints(10), (std::vector<uint32_t>{0xE091, 0xE090}));
    EXPECT_EQ(codePoints(12), (std::vector<uint32_t>{0xE091, 0xE092}));
    EXPECT_THROW(digitStringForNumber(13), PreconditionFailure);
    EXPECT_THROW(digitStringForNumber(-1), PreconditionFailure);
}

// The value is rounded, not cut off, and the decimal is kept even when it is zero. 99.95 shows
// that rounding may carry into the whole part.
TEST(BeatSettings, TempoShowsOneDecimal) {
    struct Row {
        double tempo;
        const char* shown;
    } rows[] = {{135.4729, "135.5"}, {120.04, "120.0"}, {99.95, "100.0"}, {0, "0.0"}};
    for (const Row& r : rows) EXPECT_EQ(tempoDisplayString(r.tempo), r.shown) << r.tempo;
}

// A page holds four signatures, and the selected one is left out of the strip because it is shown
// on its own. With a selection, 17 - 1 = 16 signatures fill four pages; without one, all 17 need a
// fifth page for the last.
TEST(BeatSettings, PagingWithAndWithoutASelection) {
    const auto& offered = offeredTimeSignatures();
    ASSERT_EQ(offered.size(), 17u);

    auto page0 = timeSignaturePage(offered, sig(4, 4), 0);
    EXPECT_EQ(names({*page0.selected}), std::vector<std::string>{"4/4"});
    EXPECT_EQ(names(page0.pageIndexes()), (std::vector<std::string>{"2/4", "3/4", "5/4", "6/4"}));
    EXPECT_EQ(page0.pageCount, 4u);
    EXPECT_FALSE(page0.showLeft);
    EXPECT_TRUE(page0.showRight);

    auto page3 = timeSignaturePage(offered, sig(9, 8), 3);
    // Leaving out 9/8 makes 7/8 the thirteenth entry of the strip, so it opens page 3 and the gap
    // closes between 8/8 and 10/8.
    EXPECT_EQ(names(page3.pageIndexes()), (std::vector<std::string>{"7/8", "8/8", "10/8", "12/8"}));
    EXPECT_TRUE(page3.showLeft);
    EXPECT_FALSE(page3.showRight);

    // No offered signature selected: a fifth page holds 12/8.
    for (const OrvoTimeSignature& none : {sig(0, 0), sig(11, 8)}) {
        // A page index that is too high is brought back to the last page: 99 becomes 4. 11/8 is a
        // valid signature but not an offered one, and is treated like no selection.
        auto last = timeSignaturePage(offered, none, 99);
        EXPECT_FALSE(last.selected);
        EXPECT_EQ(last.pageCount, 5u);
        EXPECT_EQ(last.pageIndex, 4u);
        EXPECT_EQ(names(last.pageIndexes()), std::vector<std::string>{"12/8"});
        EXPECT_FALSE(last.showRight);
    }
}

// No manager is set here, so the tempo and the signature are the tab's own defaults.
TEST(BeatSettings, AFreshTabShowsTheDefaultTempoAndFourFourPinned) {
    auto tab = OrvoBeatSettingsViewController::create();
    tab->view();
    EXPECT_EQ(tab->noteLabel()->text(), "135.5");
    auto* selector = tab->timeSignatureSelectionView();
    EXPECT_EQ(name(selector->selectedTimeSignature()), "4/4");
    std::vector<std::string> visible;
    OrvoBeatSettingsTimeSignatureView* pinned = nullptr;
    // Separates the pinned button from the strip. Hidden buttons stay in the list, so visibility
    // has to be checked for each.
    for (auto* b : selector->timeSignatureViews()) {
        if (b->isActive()) pinned = b;
        else if (!b->isHiddenView()) visible.push_back(name(b->timeSignature()));
    }
    ASSERT_NE(pinned, nullptr);
    EXPECT_EQ(name(pinned->timeSignature()), "4/4");
    EXPECT_DOUBLE_EQ(pinned->frame().minX() + pinned->frame().width() / 2, 20);
    EXPECT_EQ(visible, (std::vector<std::string>{"2/4", "3/4", "5/4", "6/4"}));
    EXPECT_TRUE(selector->disclosureViewLeft()->isHiddenView());
    EXPECT_FALSE(selector->disclosureViewRight()->isHiddenView());
    std::vector<std::string> headerTitles;
    for (auto* h : tab->headers()) headerTitles.push_back(h->title());
    EXPECT_EQ(headerTitles, (std::vector<std::string>{"TEMPO", "TIME SIGNATURE", "METRONOME", "COUNT-IN"}));
}

// With 9/8 selected the strip has pages 0 to 3. A click 5 points outside an arrow's frame still
// counts. Of the five clicks on the right arrow, two lead from page 1 to page 3 and the other
// three find the end and change nothing.
TEST(BeatSettings, ArrowsPageWithAMarginAndHideAtTheEnds) {
    OrvoBeatSettingsTimeSignatureSelectionView selector(makeRect(0, 0, 219, 56));
    const OrvoTimeSignature nine = sig(9, 8);
    selector.setSelectedTimeSignature(&nine);
    selector.setPageIndex(2);
    const Rect left = selector.disclosureViewLeft()->frame();
    selector.mouseUp({left.minX() - 5, left.minY() + left.height() / 2});
    EXPECT_EQ(selector.pageIndex(), 1u);
    const Rect right = selector.disclosureViewRight()->frame();
    for (int i = 0; i < 5; ++i) selector.mouseUp({right.maxX() + 5, right.maxY() + 3});
    EXPECT_EQ(selector.pageIndex(), 3u);
    EXPECT_TRUE(selector.disclosureViewRight()->isHiddenView());
    EXPECT_FALSE(selector.disclosureViewLeft()->isHiddenView());
    selector.mouseUp({right.maxX() + 7, right.minY() + 1}); // beyond the margin
    EXPECT_EQ(selector.pageIndex(), 3u);
}

// Follows a choice all the way: a click in the strip, one notification, the tab's stored
// signature, and one call to the manager. The fake does not answer by itself, so what the tab
// shows right after the click is its own doing.
TEST(BeatSettings, AClickChoosesASignatureForTheManagerAndItsEchoIsShown) {
    auto tab = OrvoBeatSettingsViewController::create();
    tab->view();
    auto manager = std::make_shared<FakeBeatsManager>();
    tab->setBeatsSettingsManager(manager);
    auto* selector = tab->timeSignatureSelectionView();

    int posts = 0;
    auto token = NotificationCenter::defaultCenter().addObserver(
        kOrvoBeatSettingsTimeSignatureSelectionViewDidSelectTimeSignatureNotification, identityOf(selector),
        [&](const Notification&) { ++posts; });
    // Starts from a known page and pages twice, because a button can be clicked only while its
    // page is showing.
    selector->setPageIndex(0);
    selector->handleRightDisclosureClicked(); // page 1: 7/4, 8/4, 2/8, 3/8
    selector->handleRightDisclosureClicked(); // page 2: 4/8, 5/8, 6/8, 7/8
    OrvoBeatSettingsTimeSignatureView* sixEight = nullptr;
    for (auto* b : selector->timeSignatureViews())
        if (name(b->timeSignature()) == "6/8") sixEight = b;
    ASSERT_NE(sixEight, nullptr);
    ASSERT_FALSE(sixEight->isHiddenView());
    const Rect f = sixEight->frame();
    selector->mouseUp({f.minX() + f.width() / 2, f.minY() + f.height() / 2});
    EXPECT_EQ(posts, 1);
    ASSERT_EQ(manager->received.size(), 1u);
    EXPECT_EQ(name(manager->received[0]), "6/8");
    EXPECT_EQ(name(*tab->timeSignature()), "6/8");
    // The chosen button leaves the strip for the pinned place, centred at x 20. The tab was never
    // shown, so the new frame is there at once, without a slide.
    EXPECT_TRUE(sixEight->isActive());
    EXPECT_DOUBLE_EQ(sixEight->frame().minX() + sixEight->frame().width() / 2, 20);

    // The echo: a new, equal object is stored again; the stored one itself is ignored.
    auto before = tab->timeSignature();
    manager->announce(sig(6, 8));
    // Compares the stored objects and not their values: both are 6/8, yet the announced one has
    // replaced the earlier one.
    EXPECT_NE(tab->timeSignature(), before);
    auto stored = tab->timeSignature();
    tab->setTimeSignature(stored);
    EXPECT_EQ(tab->timeSignature(), stored);

    // A replaced manager is no longer followed.
    auto other = std::make_shared<FakeBeatsManager>();
    // Attaching a manager takes over its current signature at once, here the fake's initial 4/4 in
    // place of 6/8. After that only the new manager's announcements count.
    tab->setBeatsSettingsManager(other);
    EXPECT_EQ(name(*tab->timeSignature()), "4/4");
    manager->announce(sig(3, 4));
    EXPECT_EQ(name(*tab->timeSignature()), "4/4");
    other->announce(sig(3, 4));
    EXPECT_EQ(name(*tab->timeSignature()), "3/4");
}

// Null means no selection, which puts all 17 buttons in the strip. Six steps to the right are more
// than the five pages allow, so paging has to stop at index 4.
TEST(BeatSettings, NoSignatureLeavesEveryButtonInTheStripAndReachable) {
    OrvoBeatSettingsTimeSignatureSelectionView selector(makeRect(0, 0, 219, 56));
    selector.setSelectedTimeSignature(nullptr);
    for (int i = 0; i < 6; ++i) selector.handleRightDisclosureClicked();
    EXPECT_EQ(selector.pageIndex(), 4u);
    std::vector<std::string> visible;
    for (auto* b : selector.timeSignatureViews()) {
        EXPECT_FALSE(b->isActive());
        if (!b->isHiddenView()) visible.push_back(name(b->timeSignature()));
    }
    EXPECT_EQ(visible, std::vector<std::string>{"12/8"});
    // Choosing a signature shortens the strip: the page stays within it.
    const OrvoTimeSignature twelve = sig(12, 8);
    // Pinning 12/8 leaves 16 buttons on four pages. Index 4 no longer exists and is lowered to 3.
    selector.setSelectedTimeSignature(&twelve);
    EXPECT_EQ(selector.pageIndex(), 3u);
}

// Checks both directions. The count-in mode is set before the manager is attached, so the pop-up
// must read the present value and not wait for a change; after that each control writes to the
// manager. The pop-up's item index is itself the stored value.
TEST(BeatSettings, MetronomeAndCountInControlsWorkOnTheManager) {
    auto tab = OrvoBeatSettingsViewController::create();
    tab->view();
    auto manager = std::make_shared<FakeBeatsManager>();
    manager->setCountInMode(2);
    tab->setBeatsSettingsManager(manager);
    EXPECT_EQ(tab->countInModePopUp()->indexOfSelectedItem(), 2);

    tab->metronomeCheckbox()->performClick();
    EXPECT_TRUE(manager->isMetronomeEnabled());
    tab->accentCheckbox()->performClick();
    EXPECT_TRUE(manager->metronomeAccentsDownbeat());
    tab->metronomeInstrumentPopUp()->chooseItem(3);
    EXPECT_EQ(manager->metronomeInstrumentIdentifier(), 3);
    tab->countInModePopUp()->chooseItem(1);
    EXPECT_EQ(manager->countInMode(), 1);
    tab->countInDurationPopUp()->chooseItem(2);
    EXPECT_EQ(manager->countInDuration(), 2);

    manager->setMetronomeEnabled(false); // a change from elsewhere is shown
    EXPECT_EQ(tab->metronomeCheckbox()->state(), ControlStateValue::Off);
}

// Controls and tab may be destroyed in either order. In the first half the unique_ptr keeps the
// views alive after the tab is gone, so the checkbox can still be clicked and must reach no one.
// In the second half the views are deleted first, and the tab's own destruction must cope without
// them.
TEST(BeatSettings, ControlsOutliveTheirTabSafelyAndTheOtherWayRound) {
    auto manager = std::make_shared<FakeBeatsManager>();
    auto tab = OrvoBeatSettingsViewController::create();
    std::unique_ptr<View> view(tab->view());
    tab->setBeatsSettingsManager(manager);
    Button* checkbox = tab->metronomeCheckbox();
    tab.reset();
    checkbox->performClick(); // no tab any more: nothing happens
    EXPECT_FALSE(manager->isMetronomeEnabled());

    auto other = OrvoBeatSettingsViewController::create();
    delete other->view();
    other.reset(); // the views went first
}

// The strip is shown first because only then does it slide; in the tests that never show it,
// frames are final straight after a click. tick() is called by hand after each step of the clock,
// so no event loop is needed.
TEST(BeatSettings, OnScreenTheButtonsSlideOnTheAnimatorClock) {
    ManualClock clock{100};
    OrvoBeatSettingsTimeSignatureSelectionView selector(makeRect(0, 0, 219, 56));
    selector.show();
    auto* twoFour = selector.timeSignatureViews()[0];
    const double startX = twoFour->frame().minX();
    selector.handleRightDisclosureClicked(); // 2/4 moves four steps left, out of the page
    // Index 5 in the full list is 7/4, the first button of page 1 while 4/4 is pinned.
    auto* sevenFour = selector.timeSignatureViews()[5];
    ASSERT_FALSE(sevenFour->isHiddenView());
    EXPECT_TRUE(selector.animation()->isRunning());
    clock.advance(0.125);
    selector.animation()->tick();
    const double midX = sevenFour->frame().minX();
    // The button comes in from four steps of 30 points to the right of the first place and has to
    // be somewhere between there and its goal at the first tick.
    EXPECT_LT(midX, startX + 4 * 30 - 1); // on its way from the right
    EXPECT_GT(midX, startX);
    clock.advance(0.125);
    selector.animation()->tick();
    EXPECT_FALSE(selector.animation()->isRunning());
    // At rest 7/4 has taken the first place on the page, the one 2/4 held before. The last check
    // pins the curve: at half the time, three quarters of the way is done.
    EXPECT_DOUBLE_EQ(sevenFour->frame().minX() + sevenFour->frame().width() / 2,
                     OrvoBeatSettingsTimeSignatureSelectionView::kPageLeading + twoFour->intrinsicContentSize().width / 2);
    EXPECT_DOUBLE_EQ(SettingsAnimation::easeOut(0.5), 0.75);
}

TEST(BeatSettings, ButtonsShowTheirDigits) {
    OrvoBeatSettingsTimeSignatureView button;
    button.setTimeSignature(sig(10, 8));
    EXPECT_EQ(QString::fromStdString(button.numeratorString()).toUcs4().size(), 2);
    EXPECT_EQ(QString::fromStdString(button.denominatorString()).toUcs4().size(), 1);
    EXPECT_DOUBLE_EQ(button.digitColor().alpha, 0.5);
    // Hidden is set first, since the point is that activating a button shows it again; the pinned
    // signature must not stay invisible. Activating also raises the digits' alpha from 0.5 to
    // 0.85.
    button.setHiddenView(true);
    button.setActive(true);
    EXPECT_FALSE(button.isHiddenView());
    EXPECT_DOUBLE_EQ(button.digitColor().alpha, 0.85);
}

} // namespace
} // namespace orvo::ui
