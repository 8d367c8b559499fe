/*
 * Exercises buttons, segmented controls, sliders, pop-up buttons and text fields by sending them
 * synthetic events or calling their tracking methods directly. A recording target notes each
 * action it receives together with the sender's value, so a test can check what was sent, how
 * often and in which order. Looks are checked by rendering a control to an image and sampling a
 * pixel of a solid-coloured picture. Several tests also set values in code to show that this
 * changes the state without sending an action.
 */
#include "platform/ui/controls/Controls.h"

#include <QApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QToolTip>

#include <gtest/gtest.h>

using namespace orvo;
using namespace orvo::ui;

namespace {

// A single flat colour lets one sampled pixel tell which image a control has drawn.
QImage solid(QColor c, int w = 10, int h = 10) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(c);
    return img;
}

// Sends a full click, press then release, at one point in the widget's coordinates. The release
// reports no buttons held, as Qt does once the last button is up. The same point serves as the
// global position, so this suits only controls that go by the local one.
void click(QWidget& w, QPointF at) {
    QMouseEvent press(QEvent::MouseButtonPress, at, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, at, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &release);
}

// Target of the controls' actions: records action, sender tag and value.
class Target : public Responder {
public:
    Target() {
        // Each handler captures its action name by value, since the loop variable is gone by the
        // time the handler runs. A log entry is the name, a space and the sender's string value,
        // such as "toggle: 1"; a sender that is not a Control is logged with "?".
        for (const char* a : {"toggle:", "chooseMode:", "changeVolume:", "choose:", "rename:"})
            addActionHandler(a, [this, a](ActionSender* s) {
                auto* c = dynamic_cast<Control*>(s);
                log.push_back(std::string(a) + " " + (c ? c->stringValue() : "?"));
            });
    }
    std::vector<std::string> log;
};

} // namespace

TEST(Button, ToggleButtonsFlipStateAndShowTheAlternateImage) {
    Target target;
    Button button(makeRect(0, 0, 20, 20));
    button.setButtonType(Button::Type::Toggle);
    button.setBordered(false);
    button.setImage(solid(Qt::red, 20, 20));
    button.setAlternateImage(solid(Qt::green, 20, 20));
    button.setTarget(&target);
    button.setAction("toggle:");
    EXPECT_EQ(button.renderToImage().pixelColor(10, 10), QColor(Qt::red));
    click(button, {10, 10});
    EXPECT_EQ(button.state(), ControlStateValue::On);
    EXPECT_EQ(button.renderToImage().pixelColor(10, 10), QColor(Qt::green));
    // The second click returns the state to Off and adds "toggle: 0" to the log.
    click(button, {10, 10});
    // A release outside the button is no click.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(&button, &press);
    QMouseEvent away(QEvent::MouseButtonRelease, QPointF(50, 5), QPointF(50, 5), Qt::LeftButton, Qt::NoButton, {});
    QApplication::sendEvent(&button, &away);
    EXPECT_EQ(target.log, (std::vector<std::string>{"toggle: 1", "toggle: 0"}));
    // Disabled buttons ignore clicks.
    button.setEnabledControl(false);
    button.performClick();
    EXPECT_EQ(target.log.size(), 2u);
}

TEST(Button, ActingOnMousePressSendsOnceWhenTheMouseGoesDown) {
    Target target;
    Button button(makeRect(0, 0, 20, 20));
    button.setTarget(&target);
    button.setAction("choose:");
    button.setSendsActionOnMouseDown(true);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(&button, &press);
    EXPECT_EQ(target.log.size(), 1u);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::NoButton, {});
    QApplication::sendEvent(&button, &release);
    // The release that follows must not send the action a second time.
    EXPECT_EQ(target.log.size(), 1u);
}

TEST(SegmentedControl, ClicksSelectSegmentsAndSegmentsHaveTheirOwnToolTips) {
    Target target;
    SegmentedControl seg(makeRect(0, 0, 300, 24));
    seg.setSegmentCount(3);
    seg.setLabel("Notes", 0);
    seg.setLabel("Chords", 1);
    seg.setLabel("Tabs", 2);
    // That leaves 120 for each of the other two: segment 0 covers 0 to 60, segment 1 covers 60 to
    // 180 and segment 2 covers 180 to 300.
    seg.setWidth(60, 0); // the others share the remaining 240
    seg.setToolTip("Show chords", 1);
    seg.setTarget(&target);
    seg.setAction("chooseMode:");
    std::vector<int> changes;
    seg.onValueChanged([&](const AnyValue& v) { changes.push_back(int(*v.integer())); });

    EXPECT_EQ(seg.selectedSegment(), -1);
    EXPECT_DOUBLE_EQ(seg.widthForSegment(1), 120);
    // A segment includes its left edge but not its right one: 59 is still segment 0, 60 already
    // segment 1, and 300 lies outside them all.
    EXPECT_EQ(seg.segmentAtX(59), 0);
    EXPECT_EQ(seg.segmentAtX(60), 1);
    EXPECT_EQ(seg.segmentAtX(299), 2);
    EXPECT_EQ(seg.segmentAtX(300), -1);

    // 200 falls in segment 2, and the later click at 100 falls in segment 1, which takes the
    // selection away from it.
    click(seg, {200, 12});
    EXPECT_EQ(seg.selectedSegment(), 2);
    EXPECT_TRUE(seg.isSelectedForSegment(2));
    click(seg, {100, 12});
    EXPECT_FALSE(seg.isSelectedForSegment(2));
    seg.setEnabled(false, 0);
    click(seg, {10, 12}); // disabled segment: nothing
    EXPECT_EQ(target.log, (std::vector<std::string>{"chooseMode: 2", "chooseMode: 1"}));
    EXPECT_EQ(changes, (std::vector<int>{2, 1}));
    // Setting the selection in code sends no action.
    seg.setSelectedSegment(0);
    EXPECT_EQ(target.log.size(), 2u);

    EXPECT_EQ(seg.toolTipForSegment(1), "Show chords");
    seg.show();
    // The help event carries the position, and x = 100 picks the tool tip of segment 1.
    QHelpEvent help(QEvent::ToolTip, QPoint(100, 12), seg.mapToGlobal(QPoint(100, 12)));
    QApplication::sendEvent(&seg, &help);
    EXPECT_EQ(QToolTip::text(), "Show chords");
    QToolTip::hideText();

    // Momentary segments act like buttons.
    seg.setTrackingMode(SegmentedControl::TrackingMode::Momentary);
    seg.setEnabled(true, 0);
    seg.clickSegment(0);
    // Segment 0 was selected in code above, yet after a momentary click it is not. The action
    // still carries its index.
    EXPECT_FALSE(seg.isSelectedForSegment(0));
    EXPECT_EQ(target.log.back(), "chooseMode: 0");
}

TEST(Slider, FloatValuesEndCapImagesAndTracking) {
    Target target;
    Slider slider(makeRect(0, 0, 140, 20));
    slider.setMinValue(0);
    slider.setMaxValue(1);
    slider.setMinimumValueImage(solid(Qt::red, 20, 20), solid(Qt::darkRed, 20, 20));
    slider.setMaximumValueImage(solid(Qt::green, 20, 20), solid(Qt::darkGreen, 20, 20));
    slider.setTarget(&target);
    slider.setAction("changeVolume:");
    std::vector<float> floats;
    slider.onValueChanged([&](const AnyValue&) { floats.push_back(slider.floatValue()); });

    // The 20-pixel end images are taken off both sides: 140 - 20 - 20 leaves a track of 100
    // starting at x = 20.
    EXPECT_EQ(slider.trackRect(), makeRect(20, 0, 100, 20));
    slider.setFloatValue(0.5f);
    // 20 + 0.5 * 100 = 70, and valueForX reverses it.
    EXPECT_DOUBLE_EQ(slider.xForValue(0.5), 70);
    EXPECT_DOUBLE_EQ(slider.valueForX(70), 0.5);
    slider.setDoubleValue(7); // clamped
    EXPECT_DOUBLE_EQ(slider.doubleValue(), 1.0);

    // A press on the loud end cap jumps to the maximum and shows the pressed image.
    slider.setDoubleValue(0.25);
    // 130 lies in the right end image, which covers 120 to 140. The pressed look lasts until the
    // release, so press and release are called separately here.
    slider.trackPress(130);
    EXPECT_DOUBLE_EQ(slider.doubleValue(), 1.0);
    EXPECT_EQ(slider.pressedPart(), Slider::Part::MaximumImage);
    EXPECT_EQ(slider.renderToImage().pixelColor(130, 10), QColor(Qt::darkGreen));
    slider.trackRelease(130);
    EXPECT_EQ(slider.renderToImage().pixelColor(130, 10), QColor(Qt::green));
    click(slider, {5, 10}); // the quiet end
    EXPECT_DOUBLE_EQ(slider.doubleValue(), 0.0);

    // Dragging on the track: the action goes at the end unless continuous.
    target.log.clear();
    slider.trackPress(26);
    slider.trackDrag(70);
    // 0.7 is at about x = 90. The position goes through floating point both ways, so the result is
    // compared with a tolerance.
    slider.trackRelease(slider.xForValue(0.7));
    EXPECT_NEAR(slider.doubleValue(), 0.7, 1e-12);
    EXPECT_EQ(target.log.size(), 1u);
    slider.setContinuous(true);
    target.log.clear();
    slider.trackPress(26);
    slider.trackDrag(70);
    slider.trackRelease(70);
    // Press, drag and release give two actions, not three. The release is at the point where the
    // drag ended, so it brings no new value.
    EXPECT_EQ(target.log.size(), 2u);
    EXPECT_FLOAT_EQ(floats.back(), 0.5f);
}

TEST(TexturedSlider, TheIndicatorPicksTheEndImages) {
    TexturedSlider slider(makeRect(0, 0, 140, 20));
    slider.setEndImagesForIndicator(1, solid(Qt::red, 20, 20), solid(Qt::green, 20, 20));
    slider.setEndImagesForIndicator(2, solid(Qt::blue, 30, 20), solid(Qt::yellow, 30, 20));
    EXPECT_EQ(slider.trackRect(), makeRect(0, 0, 140, 20)); // indicator 0: no images
    slider.setIndicator(2);
    // Indicator 2 has images 30 wide, so the track shrinks to 140 - 30 - 30 = 80 and starts at 30.
    // The track depends on the current indicator and must be asked for again after a change.
    EXPECT_EQ(slider.trackRect(), makeRect(30, 0, 80, 20));
    QImage img = slider.renderToImage();
    EXPECT_EQ(img.pixelColor(5, 10), QColor(Qt::blue));
    EXPECT_EQ(img.pixelColor(135, 10), QColor(Qt::yellow));
    slider.setIndicator(1);
    img = slider.renderToImage();
    EXPECT_EQ(img.pixelColor(5, 10), QColor(Qt::red));
    EXPECT_EQ(img.pixelColor(135, 10), QColor(Qt::green));
    // The end images jump to the ends.
    slider.setDoubleValue(0.5);
    // x = 5 is inside the left image of indicator 1, so the value drops from 0.5 to the minimum.
    slider.trackPress(5);
    slider.trackRelease(5);
    EXPECT_DOUBLE_EQ(slider.doubleValue(), 0.0);
}

TEST(PopUpButton, ChoosingAnItemSelectsItAndSendsTheAction) {
    Target target;
    PopUpButton popUp(makeRect(0, 0, 120, 22));
    popUp.setTarget(&target);
    popUp.setAction("choose:");
    popUp.addItemsWithTitles({"AIFF", "WAV", "M4A"});
    // Adding items to an empty button selects the first one without being asked.
    EXPECT_EQ(popUp.indexOfSelectedItem(), 0);
    EXPECT_EQ(popUp.itemAtIndex(0)->state(), ControlStateValue::On);
    int refills = 0;
    popUp.onWillPopUp([&] { ++refills; });
    popUp.show();
    popUp.popUp();
    // The callback runs once for this opening, which gives its owner a chance to refill the menu.
    EXPECT_EQ(refills, 1);
    // Every item stays enabled: pop-up items have no action of their own.
    EXPECT_TRUE(popUp.itemAtIndex(2)->isEnabled());
    popUp.itemAtIndex(2)->qAction()->trigger(); // what a click on the item does
    EXPECT_EQ(popUp.titleOfSelectedItem(), "M4A");
    EXPECT_EQ(popUp.itemAtIndex(0)->state(), ControlStateValue::Off);
    EXPECT_EQ(popUp.itemAtIndex(2)->state(), ControlStateValue::On);
    // The value sent with the action is the index of the chosen item, not its title.
    EXPECT_EQ(target.log, (std::vector<std::string>{"choose: 2"}));
    popUp.menu().qMenu()->hide();
    popUp.selectItemWithTitle("WAV");
    EXPECT_EQ(popUp.indexOfSelectedItem(), 1);
    // A title that is not in the menu clears the selection instead of keeping the old one.
    popUp.selectItemWithTitle("FLAC");
    EXPECT_EQ(popUp.indexOfSelectedItem(), -1);
    // Neither selection by title sent an action; the one entry is from the menu choice.
    EXPECT_EQ(target.log.size(), 1u);
}

TEST(TextField, ReturnEndsEditingAndEscapeGoesToTheCommandHandler) {
    Target target;
    TextField field(makeRect(0, 0, 120, 22));
    field.setTarget(&target);
    field.setAction("rename:");
    std::vector<TextField::EndReason> ends;
    field.onEndEditing([&](TextField::EndReason r) { ends.push_back(r); });
    std::vector<std::string> commands;
    // The handler sees each command first. It returns true only for "cancelOperation:", claiming
    // Escape, while "insertNewline:" gets false and the field goes on to end editing and send its
    // action.
    field.setCommandHandler([&](const Action& a) {
        commands.push_back(a);
        return a == "cancelOperation:";
    });
    field.setStringValue("Verse");
    EXPECT_EQ(field.lineEdit()->text(), "Verse");
    // Changes the inner editor as typing would; the Return key below then ends the editing.
    field.lineEdit()->setText("Chorus");
    QKeyEvent ret(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(field.lineEdit(), &ret);
    EXPECT_EQ(field.stringValue(), "Chorus");
    EXPECT_EQ(target.log, (std::vector<std::string>{"rename: Chorus"}));
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(field.lineEdit(), &esc);
    EXPECT_EQ(commands, (std::vector<std::string>{"insertNewline:", "cancelOperation:"}));
    ASSERT_FALSE(ends.empty());
    EXPECT_EQ(ends.front(), TextField::EndReason::Return);
    // Escape sent no second action.
    EXPECT_EQ(target.log.size(), 1u);
}

TEST(Control, WithoutATargetTheActionGoesAlongTheChain) {
    Target window;
    View root(makeRect(0, 0, 100, 100));
    Button button(makeRect(0, 0, 10, 10));
    // The button has no target, so its action travels to the next responder. This one is a plain
    // recording Target, not a real window.
    button.setNextResponder(&window);
    button.setAction("toggle:");
    button.setButtonType(Button::Type::Switch);
    button.performClick();
    EXPECT_EQ(window.log, (std::vector<std::string>{"toggle: 1"}));
    // Nobody responds: nothing happens, and the state still changes.
    button.setAction("nobody:");
    button.performClick();
    // The switch was On after the first click, so this one turns it Off even though no handler
    // exists for the action.
    EXPECT_EQ(button.state(), ControlStateValue::Off);
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Widgets need a QApplication, so it is created before the tests run.
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
