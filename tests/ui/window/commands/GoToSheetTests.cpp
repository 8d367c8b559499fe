/*
 * Drives the go-to sheet by calling its button methods directly and checks what reaches the
 * completion. The fixture begins a sheet with a location, the test edits the text field and
 * confirms or cancels, and the fixture counts the calls and keeps the last result. Locations are
 * zero-based paths or seconds, while the field shows one-based bars and beats or minutes. One
 * controller is used for sheet after sheet, so `calls` adds up within a test. A separate test
 * renders both sheets to pictures on request.
 */
#include "ui/window/commands/GoToSheets.h"

#include "platform/ui/controls/Controls.h"

#include <QDialog>
#include <QLineEdit>
#include <QWidget>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using Path = std::vector<std::int64_t>;

struct GoToSheetFixture : ::testing::Test {
    QWidget parent;
    std::shared_ptr<GoToWindowController> controller = GoToWindowController::make();
    int calls = 0;
    // Empty both before the completion has run and after a cancel, so tests look at `calls` to
    // tell the two apart.
    std::optional<Path> barBeat;
    std::optional<double> seconds;

    GoToSheetFixture() { parent.resize(600, 400); }

    QLineEdit* field() {
        auto* edit = controller->window()->findChild<QLineEdit*>();
        // A fatal ASSERT cannot be used here, since it needs a function that returns void.
        EXPECT_TRUE(edit);
        return edit;
    }
    void beginBarBeat(Path at, QWidget* window) {
        controller->beginSheetWithBarBeat(std::move(at), window, [this](GoToWindowController&, auto result) {
            ++calls;
            barBeat = std::move(result);
        });
    }
    void beginTime(double at) {
        controller->beginSheetWithTime(at, &parent, [this](GoToWindowController&, auto result) {
            ++calls;
            seconds = result;
        });
    }
};

TEST_F(GoToSheetFixture, BarBeatShowsTheLocationAndHandsBackWhatOKConfirms) {
    beginBarBeat({4, 2}, &parent);
    EXPECT_TRUE(controller->window()->isVisible());
    EXPECT_EQ(controller->window()->windowModality(), Qt::WindowModal);
    // Bar 4 and beat 2 each gain one and are padded to four and two digits.
    EXPECT_EQ(field()->text(), "0005.03");
    controller->buttonOK();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(barBeat, (Path{4, 2}));
    EXPECT_EQ(controller->modalWindow(), &parent);

    // A typed bar without a beat goes to the bar's first beat.
    beginBarBeat({4, 2}, &parent);
    // Both numbers lose one on the way back: 12 and 1 become {11, 0}.
    field()->setText("12.1");
    controller->buttonOK();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(barBeat, (Path{11, 0}));
}

TEST_F(GoToSheetFixture, RefusedTextKeepsThePreviousLocation) {
    beginBarBeat({4, 2}, &parent);
    field()->setText("0.1"); // bar 0 does not exist
    // OK still calls back, with the location the sheet was opened with.
    controller->buttonOK();
    EXPECT_EQ(barBeat, (Path{4, 2}));

    beginTime(90);
    field()->setText("1m30");
    controller->buttonOK();
    EXPECT_EQ(seconds, 90.0);
}

TEST_F(GoToSheetFixture, TimeSheetShowsMinutesAndHandsBackSeconds) {
    beginTime(90);
    EXPECT_EQ(field()->text(), "01:30.000");
    controller->buttonOK();
    EXPECT_EQ(seconds, 90.0);

    // Unedited, the time comes back as it went in, not as it was printed.
    beginTime(83.4567);
    // The display cuts to milliseconds, so reading the text back would give 83.456. The exact
    // comparison below shows that the original value was kept.
    EXPECT_EQ(field()->text(), "01:23.456");
    controller->buttonOK();
    EXPECT_EQ(seconds, 83.4567);

    beginTime(90);
    // 2 * 60 + 5.5 = 125.5, which a double holds exactly.
    field()->setText("2:05.5");
    controller->buttonOK();
    EXPECT_EQ(seconds, 125.5);
    EXPECT_EQ(calls, 3);
}

TEST_F(GoToSheetFixture, CancelHandsBackNothing) {
    beginBarBeat({4, 2}, &parent);
    field()->setText("12.1");
    controller->buttonCancel();
    // A cancel also calls back once, with an empty result.
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(barBeat);
    EXPECT_FALSE(controller->window()->isVisible());

    beginTime(90);
    controller->window()->reject(); // Escape
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(seconds);
}

TEST_F(GoToSheetFixture, NoParentWindowShowsNoSheet) {
    beginBarBeat({4, 2}, nullptr);
    EXPECT_FALSE(controller->window()->isVisible());
    // No sheet was begun, so no completion is waiting and neither button may call one.
    controller->buttonOK();
    controller->buttonCancel();
    EXPECT_EQ(calls, 0);
}

} // namespace
} // namespace orvo

namespace orvo {
namespace {

// The two sheets, for a look at them.
TEST(GoToSheetPicture, RendersBothSheets) {
    const QByteArray path = qgetenv("ORVO_GOTO_SHEET_PNG");
    if (path.isEmpty()) GTEST_SKIP() << "set ORVO_GOTO_SHEET_PNG to a PNG path to render";
    QWidget parent;
    parent.resize(800, 500);
    parent.show();
    auto barBeat = GoToWindowController::make();
    barBeat->beginSheetWithBarBeat({11, 2}, &parent, {});
    barBeat->window()->adjustSize();
    EXPECT_TRUE(barBeat->window()->grab().save(QString::fromUtf8(path)));
    barBeat->buttonCancel();
    auto time = GoToWindowController::make();
    time->beginSheetWithTime(83.4567, &parent, {});
    time->window()->adjustSize();
    QString timePath = QString::fromUtf8(path);
    // The path must contain ".png", or the second picture would overwrite the first: "sheet.png"
    // gives "sheet-time.png".
    timePath.replace(".png", "-time.png");
    EXPECT_TRUE(time->window()->grab().save(timePath));
    time->buttonCancel();
}

} // namespace
} // namespace orvo
