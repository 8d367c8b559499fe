/*
 * Tests properties that mirror a control's value: a user change flows out to observers, and a
 * value set from outside flows into the control. For the value kinds, the accessor takes over the
 * control's target and action, so a table of kinds runs the same checks on sliders, a toggle
 * button and a segmented control. Enabled and alpha leave the target alone. Further tests cover
 * the lifetime of the link and a button that runs an attached action in place of its target.
 */
#include "ui/toolkit/ControlValues.h"

#include <QApplication>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <functional>

using namespace orvo;
using namespace orvo::toolkit;
using ui::Control;

namespace {

// A control's former target: counts the action it would get.
class FormerTarget : public ui::Responder {
public:
    // The handler captures this, so the object must stay where it was made for as long as an
    // action can reach it.
    FormerTarget() {
        addActionHandler("formerAction:", [this](ui::ActionSender*) { ++fired; });
    }
    int fired = 0;
};

// One property of a control seen as doubles, with every value it sent.
struct Handle {
    // Only compared, never followed: equal addresses show that a second accessor call gave the
    // same property.
    const void* identity = nullptr;
    std::function<double()> value;
    std::function<void(double)> set;
    // Shared, because the observer goes on writing to the list after handleOf has returned its
    // Handle by value. Both sides must see the same vector.
    std::shared_ptr<std::vector<double>> sent = std::make_shared<std::vector<double>>();
    std::shared_ptr<void> keep;
};

// Hides the value type behind doubles so that float, double and int properties fit one table. The
// cast to C is unchecked, so the control passed in must really be of the type the accessor takes.
// The starting value is not in `sent`; a test reads it through value().
template <class C, class T> Handle handleOf(ControlProperty<T> (*accessor)(C&), Control& control) {
    auto property = accessor(static_cast<C&>(control));
    Handle h;
    h.identity = property.get();
    h.value = [property] { return double(property->value()); };
    h.set = [property](double v) { property->set(T(v)); };
    auto sent = h.sent;
    property->signal().observeValues([sent](const T& v) { sent->push_back(double(v)); });
    h.keep = property;
    return h;
}

// One action-backed kind: a control showing `initial`, a user change to
// `changed`, an outside value `outside`.
struct Kind {
    std::string name;
    std::string action;
    std::function<std::unique_ptr<Control>()> make;
    std::function<Handle(Control&)> property;
    std::function<void(Control&)> userChange;
    std::function<double(Control&)> shown;
    // `outside` must differ from `changed`, or setting it would prove nothing. The toggle shows
    // it: a click takes it from 0 to 1, and the outside value takes it back to 0.
    double initial, changed, outside;
};

std::unique_ptr<ui::Slider> sliderAt(double value) {
    auto slider = std::make_unique<ui::Slider>(ui::makeRect(0, 0, 200, 20));
    slider->setDoubleValue(value);
    return slider;
}

// Press and release at the same x, found from the wanted value, so the slider ends on that value
// without any move between.
void dragSliderTo(Control& c, double value) {
    auto& slider = static_cast<ui::Slider&>(c);
    const double x = slider.xForValue(value);
    slider.trackPress(x);
    slider.trackRelease(x);
}

// Each entry makes a fresh control, so no kind sees the target, action or value left by another.
// The slider values are multiples of an eighth, which float holds exactly.
std::vector<Kind> kinds() {
    return {
        {"float", kControlFloatValueDidChange, [] { return sliderAt(0.25); },
         [](Control& c) { return handleOf(&floatValueChanged, c); }, [](Control& c) { dragSliderTo(c, 0.75); },
         [](Control& c) { return double(c.floatValue()); }, 0.25, 0.75, 0.5},
        {"double", kControlDoubleValueDidChange, [] { return sliderAt(0.125); },
         [](Control& c) { return handleOf(&doubleValueChanged, c); }, [](Control& c) { dragSliderTo(c, 0.625); },
         [](Control& c) { return c.doubleValue(); }, 0.125, 0.625, 0.375},
        {"state", kButtonStateDidChange,
         [] {
             auto b = std::make_unique<ui::Button>();
             b->setButtonType(ui::Button::Type::Toggle);
             return b;
         },
         [](Control& c) { return handleOf(&stateChanged, c); },
         [](Control& c) { static_cast<ui::Button&>(c).performClick(); },
         [](Control& c) { return double(static_cast<ui::Button&>(c).state()); }, 0, 1, 0},
        {"selectedSegment", kControlSelectedSegmentDidChange,
         [] {
             auto s = std::make_unique<ui::SegmentedControl>();
             s->setSegmentCount(4);
             s->setSelectedSegment(1);
             return s;
         },
         [](Control& c) { return handleOf(&selectedSegmentChanged, c); },
         [](Control& c) { static_cast<ui::SegmentedControl&>(c).clickSegment(3); },
         [](Control& c) { return double(static_cast<ui::SegmentedControl&>(c).selectedSegment()); }, 1, 3, 2},
    };
}

} // namespace

TEST(ControlValues, EachActionBackedKindFollowsTheControlAndDrivesIt) {
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        FormerTarget former;
        auto control = kind.make();
        // The former target goes in before the property is asked for, so the test can see it being
        // replaced.
        control->setTarget(&former);
        control->setAction("formerAction:");

        // Starts with the control's value; one instance per control.
        Handle h = kind.property(*control);
        EXPECT_NEAR(h.value(), kind.initial, 1e-6);
        EXPECT_EQ(kind.property(*control).identity, h.identity);
        // The control has become its own target, with the kind's own action. This is how a user
        // change gets to the property.
        EXPECT_EQ(control->target(), control.get());
        EXPECT_EQ(control->action(), kind.action);

        // A user change reaches observers once; the former action never fires.
        kind.userChange(*control);
        // An ASSERT, since front() on an empty list would be undefined.
        ASSERT_EQ(h.sent->size(), 1u);
        EXPECT_NEAR(h.sent->front(), kind.changed, 1e-6);
        EXPECT_NEAR(h.value(), kind.shown(*control), 1e-6);
        EXPECT_EQ(former.fired, 0);

        // A value from outside reaches the control without an action.
        h.sent->clear();
        h.set(kind.outside);
        EXPECT_NEAR(kind.shown(*control), kind.outside, 1e-6);
        // One value and no echo: writing to the control does not come back as a second change.
        EXPECT_EQ(h.sent->size(), 1u);
        EXPECT_EQ(former.fired, 0);
    }
}

TEST(ControlValues, SeveralValueKindsOfOneControlAllFollowIt) {
    auto slider = sliderAt(0.25);
    Handle asFloat = handleOf(&floatValueChanged, *slider);
    Handle asDouble = handleOf(&doubleValueChanged, *slider);
    // The accessor called last leaves its action on the slider, yet the float property must still
    // follow. One action therefore has to update each value kind the control has handed out.
    EXPECT_EQ(slider->action(), kControlDoubleValueDidChange);
    dragSliderTo(*slider, 0.5);
    EXPECT_EQ(*asFloat.sent, std::vector<double>{0.5});
    EXPECT_EQ(*asDouble.sent, std::vector<double>{0.5});
}

TEST(ControlValues, EnabledAndAlphaAreBindingTargetsOnly) {
    FormerTarget former;
    ui::Slider slider;
    slider.setTarget(&former);
    slider.setAction("formerAction:");
    auto enabled = enabledProperty(slider);
    auto alpha = alphaValueProperty(slider);
    EXPECT_TRUE(enabled->value());
    EXPECT_EQ(alpha->value(), 1.0);
    EXPECT_EQ(enabledProperty(slider), enabled);

    enabled->set(false);
    alpha->set(0.5);
    EXPECT_FALSE(slider.isEnabled());
    EXPECT_EQ(slider.alphaValue(), 0.5);
    // Unlike the value kinds, these two must leave the target and action as they were, even after
    // values have been set.
    EXPECT_EQ(slider.target(), &former);
    EXPECT_EQ(slider.action(), "formerAction:");
    EXPECT_EQ(former.fired, 0);
}

TEST(ControlValues, TheLinkKeepsNeitherSideAlive) {
    std::weak_ptr<reactive::MutableProperty<float>> weakProperty;
    ControlProperty<int> kept;
    {
        ui::SegmentedControl control;
        control.setSegmentCount(3);
        weakProperty = floatValueChanged(control);
        // Held strongly past the control's life, while the float property is held weakly. Together
        // they check both directions of the link.
        kept = selectedSegmentChanged(control);
        EXPECT_FALSE(weakProperty.expired()); // the control holds it
    }
    EXPECT_TRUE(weakProperty.expired());
    // The control is gone; a value set on the property touches nothing.
    kept->set(2);
    EXPECT_EQ(kept->value(), 2);
}

namespace {
// The counter lives outside the object and a clone shares it. The button is built from a
// temporary, so a run by whatever copy it keeps still shows in the test's own count.
struct CountingActionable : Actionable {
    explicit CountingActionable(std::shared_ptr<int> runs) : runs(std::move(runs)) {}
    void performAction() const override { ++*runs; }
    std::unique_ptr<Actionable> clone() const override { return std::make_unique<CountingActionable>(runs); }
    std::shared_ptr<int> runs;
};
} // namespace

TEST(ActionableButton, AClickRunsTheActionableOnceAndNeverTheTarget) {
    auto runs = std::make_shared<int>(0);
    FormerTarget target;
    ActionableButton button{CountingActionable(runs)};
    button.setFrame(ui::makeRect(0, 0, 80, 24));
    button.setTarget(&target);
    button.setAction("formerAction:");
    const QPointF at(40, 12);
    QMouseEvent press(QEvent::MouseButtonPress, at, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&button, &press);
    // No button is listed as still down, because the left one has just been let go. Both events
    // fall on the middle of the 80 × 24 button, so they make one full click.
    QMouseEvent release(QEvent::MouseButtonRelease, at, at, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&button, &release);
    EXPECT_EQ(*runs, 1);
    EXPECT_EQ(target.fired, 0);

    // Without one it is a plain button.
    button.removeActionable();
    // With the actionable gone, the target and action set earlier take effect, so the former
    // target fires for the first time.
    button.performClick();
    EXPECT_EQ(*runs, 1);
    EXPECT_EQ(target.fired, 1);
}
