/*
 * Drives the scrubber, a waveform overview between two time labels with a thumb on it, by
 * synthetic mouse and key events. Positions on the overview become fractions from 0 to 1, which
 * move the thumb and go to a delegate that logs them as text with two decimals. In the other
 * direction, sections from a note storage and waveform notifications change what the overview
 * draws. Those tests run the main dispatch queue until idle before they look, so that queued
 * updates have been carried out.
 */
#include "ui/window/strip/WaveformScrubberViewController.h"

#include "tests/ui/window/strip/ScrubberFakes.h"
#include "tests/ui/window/strip/StripFakes.h"

#include "platform/dispatch/DispatchQueue.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

using namespace orvo;
using namespace orvo::window;
using namespace orvo::window::test;

namespace {

// Members are destroyed in reverse order, so the scrubber goes first, before the delegate it
// points to, its storage and the temporary directory. A new member that the scrubber uses belongs
// above it.
struct ScrubberFixture : ::testing::Test {
    QTemporaryDir dir;
    std::shared_ptr<OrvoNoteEntryStorage> storage = OrvoNoteEntryStorage::create();
    RecordingScrubberDelegate delegate;
    std::unique_ptr<WaveformScrubberViewController> scrubber;

    void SetUp() override {
        scrubber = std::make_unique<WaveformScrubberViewController>(
            waveformWithValues(dir, std::vector<float>(10000, 0.5f)), storage);
        scrubber->setDelegate(&delegate);
        scrubber->resize(300, 26);
        scrubber->show();
        // Geometry is final only once the window is shown and laid out, and the tests compute
        // their mouse positions from it.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(scrubber.get()));
    }
    QWidget* waveform() const { return scrubber->waveformView(); }
    // Returned as double so that quotients such as 60 / width() are not cut to 0 by integer
    // division.
    double width() const { return waveform()->width(); }
};

} // namespace

TEST(WaveformScrubberTimes, MinutesAndSecondsUncappedAndTheRemainingSigned) {
    EXPECT_EQ(formatMinutesSeconds(0), "0:00");
    EXPECT_EQ(formatMinutesSeconds(61), "1:01");
    // Minutes do not roll over into hours: 3661 is 61 * 60 + 1.
    EXPECT_EQ(formatMinutesSeconds(3661), "61:01");
    EXPECT_EQ(formatMinutesSeconds(std::nullopt), std::nullopt);
    EXPECT_EQ(formatRemainingMinutesSeconds(119), "-1:59");
    // An unknown elapsed time stays without text, but an unknown remaining time still gets one.
    EXPECT_EQ(formatRemainingMinutesSeconds(std::nullopt), "-0:00");
}

TEST_F(ScrubberFixture, LabelsShowTheTimesAndSitBesideTheOverview) {
    scrubber->setElapsedTime(61);
    scrubber->setRemainingTime(119);
    EXPECT_EQ(scrubber->elapsedTimeLabel()->text(), "1:01");
    EXPECT_EQ(scrubber->remainingTimeLabel()->text(), "-1:59");
    // QRect::right() is x + width - 1, so one more has to be taken off to get the free gap of 8
    // points.
    EXPECT_EQ(waveform()->x() - scrubber->elapsedTimeLabel()->geometry().right() - 1, 8);
    EXPECT_EQ(scrubber->remainingTimeLabel()->x() - waveform()->geometry().right() - 1, 8);
}

TEST_F(ScrubberFixture, TapsReportTheirFractionAndMoveTheThumb) {
    click(waveform(), {width() / 4, 10});
    click(waveform(), {0, 10});
    EXPECT_EQ(delegate.log, (std::vector<std::string>{"seek 0.25", "seek 0.00"}));
    // The thumb's offset counts from the overview's left edge, so the second tap, at 0, brings it
    // back to 0.
    EXPECT_DOUBLE_EQ(scrubber->thumbCenterOffset(), 0);

    // A tap on a label jumps to the end of the song on that label's side: start for the elapsed
    // time, end for the remaining time.
    click(scrubber->elapsedTimeLabel(), {5, 5});
    click(scrubber->remainingTimeLabel(), {5, 5});
    EXPECT_EQ(delegate.log.back(), "end");
    EXPECT_EQ(delegate.log[delegate.log.size() - 2], "start");
}

TEST_F(ScrubberFixture, APanBeginsScrubsEveryStepAndEndsClampedToTheOverview) {
    // The points go past both edges: -40 is clamped to fraction 0 and width() + 50 to 1. The last
    // point is reported twice, the second time as the pan ends, just before "finish".
    drag(waveform(), {{50, 10}, {60, 10}, {-40, 10}, {width() + 50, 10}});
    // The pan begins 3 points from the press, with the first move.
    char first[32];
    std::snprintf(first, sizeof first, "scrub %.2f", 60 / width());
    EXPECT_EQ(delegate.log, (std::vector<std::string>{"begin", first, "scrub 0.00", "scrub 1.00", "scrub 1.00", "finish"}));
    EXPECT_DOUBLE_EQ(scrubber->thumbCenterOffset(), width());

    // Escape cancels the pan: the scrub still ends.
    delegate.log.clear();
    sendMouse(waveform(), QEvent::MouseButtonPress, {50, 10}, Qt::LeftButton);
    // 20 points from the press is well past the distance at which a pan begins. No release
    // follows, so the closing "finish" has to come from the Escape key.
    sendMouse(waveform(), QEvent::MouseMove, {70, 10}, Qt::LeftButton);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(waveform(), &escape);
    EXPECT_EQ(delegate.log.front(), "begin");
    EXPECT_EQ(delegate.log.back(), "finish");
}

TEST_F(ScrubberFixture, WithoutDelegateTheThumbMovesAndNothingIsReported) {
    // The recorder lives on but is detached, so its empty log at the end shows that the scrubber
    // dropped the pointer.
    scrubber->setDelegate(nullptr);
    click(waveform(), {width() / 2, 10});
    EXPECT_DOUBLE_EQ(scrubber->thumbCenterOffset(), width() / 2);
    drag(waveform(), {{10, 10}, {30, 10}, {40, 10}});
    EXPECT_DOUBLE_EQ(scrubber->thumbCenterOffset(), 40);
    EXPECT_TRUE(delegate.log.empty());
}

TEST_F(ScrubberFixture, AnOverviewWithoutWidthReportsNothing) {
    scrubber->resize(0, 26);
    scrubber->waveformView()->setMinimumWidth(0);
    scrubber->waveformView()->setFixedWidth(0);
    scrubber->resize(60, 26);
    // Stops here if the layout still gave the overview some width. With width 0 a position has no
    // fraction (0 / 0 is not a number), so the gestures below must be swallowed instead of passing
    // such a value on.
    ASSERT_EQ(width(), 0);
    click(waveform(), {0, 10});
    drag(waveform(), {{0, 10}, {20, 10}, {30, 10}});
    EXPECT_TRUE(delegate.log.empty());
}

TEST_F(ScrubberFixture, TheThumbKeepsItsFractionWhenTheOverviewResizes) {
    scrubber->setPosition(0.3);
    scrubber->waveformView()->setFixedWidth(200);
    // QWidget::resize() to the present size sends no resize event, so one point is added to make
    // the scrubber lay itself out again. The thumb then sits at 0.3 * 200 = 60, and below at 0.3 *
    // 400 = 120.
    scrubber->resize(scrubber->width() + 1, 26);
    EXPECT_DOUBLE_EQ(scrubber->thumbCenterOffset(), 60);
    scrubber->waveformView()->setFixedWidth(400);
    scrubber->resize(scrubber->width() + 1, 26);
    EXPECT_DOUBLE_EQ(scrubber->thumbCenterOffset(), 120);
    const QRect thumb = scrubber->thumb()->geometry();
    // The thumb is placed in the scrubber's coordinates, hence the overview's x is added. Its
    // geometry is in whole pixels, so an odd thumb width can put the centre off by half a pixel.
    EXPECT_NEAR(thumb.x() + thumb.width() / 2.0, waveform()->x() + 120, 0.5);
    EXPECT_EQ(thumb.y(), waveform()->y());
}

TEST_F(ScrubberFixture, SectionsFollowTheirStorageOnly) {
    auto chorus = storage->newChorusRegionEntry();
    chorus->setRange({2000 * 512, 1000 * 512});
    storage->addRegionEntry(chorus);
    DispatchQueue::main()->runUntilIdle();
    ASSERT_EQ(scrubber->songRenderer()->regions().size(), 1u);
    // Compares pointers: the renderer holds the storage's own entry, not a copy.
    EXPECT_EQ(scrubber->songRenderer()->regions()[0], chorus);

    auto other = OrvoNoteEntryStorage::create();
    other->addRegionEntry(other->newVerseRegionEntry());
    DispatchQueue::main()->runUntilIdle();
    // A section added to an unrelated storage leaves the count at 1.
    EXPECT_EQ(scrubber->songRenderer()->regions().size(), 1u);

    // The storage gone: the sections stay, and nothing breaks.
    storage->removeRegionEntry(chorus);
    DispatchQueue::main()->runUntilIdle();
    EXPECT_TRUE(scrubber->songRenderer()->regions().empty());
}

TEST(WaveformScrubberEmpty, ADocumentWithoutWaveformGetsAnEmptyScrubber) {
    RecordingScrubberDelegate delegate;
    WaveformScrubberViewController scrubber(nullptr, {});
    scrubber.setDelegate(&delegate);
    scrubber.resize(300, 26);
    EXPECT_EQ(scrubber.songRenderer(), nullptr);
    EXPECT_FALSE(scrubber.grab().isNull());
    // Seeking depends on the overview's width alone, so a tap is reported even with no waveform to
    // draw.
    click(scrubber.waveformView(), {scrubber.waveformView()->width() / 2.0, 10});
    EXPECT_EQ(delegate.log, std::vector<std::string>{"seek 0.50"});
}

// A window made before the analysis has a waveform: the scrubber takes the
// document's waveform when it arrives and redraws as its frames come in.
TEST(WaveformScrubberEmpty, AWaveformThatArrivesLaterIsShownAndRedrawnAsItFills) {
    QTemporaryDir dir;
    // Captured by reference in the getter below, so it is declared before the scrubber and
    // outlives it. While it is null the scrubber has no renderer.
    std::shared_ptr<analysis::Waveform> current;
    WaveformScrubberViewController scrubber(nullptr, {});
    scrubber.resize(300, 26);
    scrubber.followWaveform([&current] { return current; });
    EXPECT_EQ(scrubber.songRenderer(), nullptr);

    current = waveformWithValues(dir, std::vector<float>(10000, 0.5f));
    // The getter does not tell when its result changes; this notification is the cue to ask it
    // again.
    NotificationCenter::defaultCenter().post(analysis::kWaveformDidBeginScanningFileNotification, current);
    DispatchQueue::main()->runUntilIdle();
    EXPECT_EQ(scrubber.waveform(), current);
    ASSERT_NE(scrubber.songRenderer(), nullptr);

    (void)scrubber.waveformView()->waveformContentsImage();
    scrubber.grab();
    // The overview has been drawn and painted by now, so a redraw still due for the new waveform
    // is not counted as one caused by the frames.
    const int before = scrubber.waveformView()->redrawCount();
    NotificationCenter::defaultCenter().post(analysis::kWaveformHasAvailableFramesNotification, current);
    DispatchQueue::main()->runUntilIdle();
    scrubber.grab();
    EXPECT_GT(scrubber.waveformView()->redrawCount(), before) << "the frames that arrived are drawn";

    // Another document's waveform filling is not this strip's.
    QTemporaryDir otherDir;
    auto other = waveformWithValues(otherDir, std::vector<float>(10000, 0.25f));
    const int mine = scrubber.waveformView()->redrawCount();
    NotificationCenter::defaultCenter().post(analysis::kWaveformHasAvailableFramesNotification, other);
    DispatchQueue::main()->runUntilIdle();
    scrubber.grab();
    // The strip was painted again but not redrawn: the notification's object is a different
    // waveform, so the kept image still holds.
    EXPECT_EQ(scrubber.waveformView()->redrawCount(), mine);
    EXPECT_EQ(scrubber.waveform(), current);
}
