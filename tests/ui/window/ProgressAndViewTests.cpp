/*
 * Checks how analysis reports become progress on a display, and how some small window views size,
 * paint and report the pointer. For progress, a notification is posted with the analysis as
 * sender, the main queue is drained, and the display's log is compared with the expected calls in
 * order. The view tests build widgets directly and read back frames, rendered pixels or collected
 * notifications. The notification centre is shared by the whole process, so sender identity
 * decides which reports count.
 */
#include "tests/ui/window/HeaderFakes.h"
#include "ui/window/MIRProgressController.h"
#include "ui/window/MetadataViewController.h"
#include "ui/window/WindowViews.h"
#include "ui/toolkit/Colors.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"

#include <QEnterEvent>
#include <QApplication>

#include <gtest/gtest.h>

namespace orvo::window::test {
namespace {

using ui::MIRProgressController;

// Records what it is told, in order.
class RecordingDisplay final : public ui::ProgressDisplay {
public:
    // One list for all setters, so a test can check their order as well as their values.
    // std::to_string writes six decimals, so 1/7 is logged as "progress 0.142857".
    std::vector<std::string> calls;
    double progress_ = 0;
    std::string message_;
    double progress() const override { return progress_; }
    void setProgress(double p) override {
        progress_ = p;
        calls.push_back("progress " + std::to_string(p));
    }
    std::string message() const override { return message_; }
    void setMessage(const std::string& m) override {
        message_ = m;
        calls.push_back("message " + m);
    }
    bool complete() const override { return progress_ == 0; }
    // Logs the call and nothing else: complete() is worked out from progress_ and does not change
    // here.
    void setComplete(bool c) override { calls.push_back(c ? "complete YES" : "complete NO"); }
};

// The fixture holds the analysis for the length of a test, because a controller whose analysis has
// gone reports zero progress.
struct AnalysisProgress : ::testing::Test {
    std::shared_ptr<FakeAnalysis> analysis = std::make_shared<FakeAnalysis>();
    std::shared_ptr<RecordingDisplay> display = std::make_shared<RecordingDisplay>();
    std::unique_ptr<MIRProgressController> controller;
    AnalysisProgress() {
        controller = std::make_unique<MIRProgressController>(analysis);
        controller->setProgressDisplay(display);
    }
    // Drains the main queue after posting, so work that a report puts there has run before the
    // test reads the display.
    template <class S> void post(const char* name, const std::shared_ptr<S>& sender, UserInfo info) {
        NotificationCenter::defaultCenter().post(name, sender, std::move(info));
        DispatchQueue::main()->drain();
    }
    static constexpr const char* kProgress = AnalysisProgressSource::kProgressNotification;
    static constexpr const char* kFinish = AnalysisProgressSource::kDidFinishProcessingNotification;
};

TEST_F(AnalysisProgress, OnlyItsOwnAnalysisWithADescriptionCounts) {
    // Two registrations, matching the progress and finish notifications below.
    EXPECT_EQ(controller->observers().size(), 2u);
    analysis->fraction = 1.0 / 7;
    auto other = std::make_shared<FakeAnalysis>();
    // Four reports that must leave no trace: another sender, no user info, a description that is a
    // number, and a finish without a description.
    post(kProgress, other, {{"description", AnyValue(std::string("Elsewhere"))}});
    post(kProgress, analysis, {});
    post(kProgress, analysis, {{"description", AnyValue(42.0)}});
    post(kFinish, analysis, {{"other", AnyValue(std::string("x"))}});
    EXPECT_TRUE(display->calls.empty());
    // The user info carries only the text; the fraction is read from the analysis, and progress is
    // set before the message.
    post(kProgress, analysis, {{"description", AnyValue(std::string("Building waveform"))}});
    EXPECT_EQ(display->calls, (std::vector<std::string>{"progress " + std::to_string(1.0 / 7),
                                                        "message Building waveform"}));
}

TEST_F(AnalysisProgress, FinishSetsProgressThenCompleteThenMessage) {
    // No fraction is set in this test: finishing itself reports 1.0.
    post(kFinish, analysis, {{"description", AnyValue(std::string("All done!"))}});
    EXPECT_EQ(display->calls, (std::vector<std::string>{"progress " + std::to_string(1.0), "complete YES",
                                                        "message All done!"}));
}

TEST_F(AnalysisProgress, LostAnalysisGivesZeroAndAGoneControllerHearsNothing) {
    // An analysis controller that is gone by the time its report arrives.
    auto transient = std::make_shared<FakeAnalysis>();
    // A value that would show up in the log if the lost analysis were still read.
    transient->fraction = 0.9;
    MIRProgressController orphan(transient);
    auto orphanDisplay = std::make_shared<RecordingDisplay>();
    orphan.setProgressDisplay(orphanDisplay);
    // Taken while the object is alive, because the report has to carry its identity after it has
    // been destroyed.
    const ObjectIdentity identity = identityOf(transient);
    transient.reset();
    NotificationCenter::defaultCenter().post(kProgress, identity, {{"description", AnyValue(std::string("Key"))}});
    DispatchQueue::main()->drain();
    // The message still gets through; the progress falls back to 0 instead of 0.9.
    EXPECT_EQ(orphanDisplay->calls, (std::vector<std::string>{"progress " + std::to_string(0.0), "message Key"}));

    // The registrations go with the progress controller.
    controller.reset();
    // The fixture still owns the display, so its empty log shows that the destroyed controller
    // passed nothing on.
    post(kProgress, analysis, {{"description", AnyValue(std::string("Late"))}});
    EXPECT_TRUE(display->calls.empty());
}

TEST(ProgressBar, FillStartsAt42ThenFollowsProgressAtTheWidthOfTheTime) {
    QWidget window; // resizes reach shown views
    // Parenting hands the bar to the window, which deletes it, so the reference needs no delete of
    // its own.
    auto& bar = *new ui::MIRProgressBarView(ui::Rect{0, 0, 350, 4});
    bar.setParent(&window);
    window.show();
    EXPECT_DOUBLE_EQ(bar.fill()->frame().size.width, 42);
    EXPECT_DOUBLE_EQ(bar.fill()->frame().size.height, 4);
    // 350 wide times 1/7 is 50. The starting 42 does not come from a progress value set here.
    bar.setProgress(1.0 / 7);
    EXPECT_DOUBLE_EQ(bar.fill()->frame().size.width, 50);
    // A resize passes the new height to the fill at once but leaves its width at 50 until progress
    // is next set. Then 0.5 of 700 gives 350.
    bar.setFrameSize(ui::Size{700, 6});
    EXPECT_DOUBLE_EQ(bar.fill()->frame().size.width, 50);
    EXPECT_DOUBLE_EQ(bar.fill()->frame().size.height, 6);
    bar.setProgress(0.5);
    EXPECT_DOUBLE_EQ(bar.fill()->frame().size.width, 350);
    bar.setProgress(1.2); // not clamped
    // 1.2 times 700 is 840, so the fill may be wider than the bar.
    EXPECT_DOUBLE_EQ(bar.fill()->frame().size.width, 840);
}

// QImage::pixel() gives alpha in the top byte; masking it leaves the 24 bits that the hex colours
// below are written in.
QRgb rgbAt(const QImage& image, int x, int y) { return image.pixel(x, y) & 0xffffff; }

TEST(PlainViews, FillTheirColours) {
    ui::SolidColorView pink(*toolkit::colorWithSRGBHexString("E45778", 1.0));
    pink.setFrame(ui::Rect{0, 0, 10, 10});
    EXPECT_EQ(rgbAt(pink.renderToImage(), 5, 5), 0xE45778u);
    // Built without a colour, the view reads as black.
    ui::SolidColorView archived;
    archived.setFrame(ui::Rect{0, 0, 10, 10});
    EXPECT_EQ(rgbAt(archived.renderToImage(), 5, 5), 0x000000u);

    ui::HUDBackgroundView hud(ui::Rect{0, 0, 10, 10});
    EXPECT_EQ(rgbAt(hud.renderToImage(), 5, 5), 0x303840u);

    // The header's background with white at 0.1 along its bottom row.
    ui::MetadataBackgroundView background(ui::Rect{0, 0, 40, 20});
    const QImage image = background.renderToImage();
    EXPECT_EQ(rgbAt(image, 20, 5), 0x2B3239u);
    const QColor bottom = image.pixelColor(20, 19);
    // White at 0.1 laid over a channel: 0x2B is 43, and 43 * 0.9 + 25.5 rounds to 64. The checks
    // allow 1 either way for rounding in the painter.
    const auto blend = [](int c) { return int(std::lround(c * 0.9 + 255 * 0.1)); };
    EXPECT_NEAR(bottom.red(), blend(0x2B), 1);
    EXPECT_NEAR(bottom.green(), blend(0x32), 1);
    EXPECT_NEAR(bottom.blue(), blend(0x39), 1);
    // The row just above keeps the plain background, so the line is one pixel high.
    EXPECT_EQ(rgbAt(image, 20, 18), 0x2B3239u);
}

TEST(HUDContainer, PointerCrossingPostsOneEnteredAndOneExited) {
    QWidget window;
    auto* container = new ui::OrvoHUDContainerView(ui::Rect{0, 0, 100, 50});
    container->setParent(&window);
    window.show();
    // Fixes the window state the view sees, so the result does not depend on what the desktop
    // makes active. The last flag is whether the window is key.
    ui::View::setWindowStateOverride(&window, true, true);
    std::vector<std::pair<std::string, ObjectIdentity>> posted;
    auto record = [&](const Notification& n) { posted.emplace_back(n.name, n.object); };
    // No sender is named, so these observers hear the notification from any object; that it came
    // from this container is checked through the recorded identity.
    auto entered = NotificationCenter::defaultCenter().addObserver(
        ui::OrvoHUDContainerView::kMouseEnteredHUDAreaNotification, nullptr, record);
    auto exited = NotificationCenter::defaultCenter().addObserver(
        ui::OrvoHUDContainerView::kMouseExitedHUDAreaNotification, nullptr, record);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(container, &enter);
    QApplication::sendEvent(container, &enter); // a repeated entry is not a second one
    QApplication::sendEvent(container, &leave);
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].first, ui::OrvoHUDContainerView::kMouseEnteredHUDAreaNotification);
    EXPECT_EQ(posted[1].first, ui::OrvoHUDContainerView::kMouseExitedHUDAreaNotification);
    EXPECT_EQ(posted[0].second, identityOf(container));
    EXPECT_EQ(posted[1].second, identityOf(container));
    // Not while another window is key.
    ui::View::setWindowStateOverride(&window, true, false);
    // The pointer has left by now, so this would count as a new entry. Only the window not being
    // key keeps the count at two.
    QApplication::sendEvent(container, &enter);
    EXPECT_EQ(posted.size(), 2u);
    // Lifts the override before the window it was set for goes out of scope.
    ui::View::setWindowStateOverride(&window, std::nullopt, std::nullopt);
}

} // namespace
} // namespace orvo::window::test
