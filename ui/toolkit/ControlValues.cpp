/*
 * Binds control values to reactive properties in both directions, and lets a button run a stored
 * action object. A user change fires the control's action on itself, whose handler copies the
 * current value into the value properties made so far; a value set on a property is written back
 * to the control. The properties sit in a holder object among the control's children, found again
 * on each access.
 */
#include "ui/toolkit/ControlValues.h"

#include <QPointer>

#include <functional>
#include <vector>

namespace orvo::toolkit {

namespace {

// The control's properties, one slot per kind; a child of the control, so it
// goes with it.
class ControlValueProperties : public QObject {
public:
    explicit ControlValueProperties(QObject* control) : QObject(control) {}
    ControlProperty<float> floatValue;
    ControlProperty<double> doubleValue;
    ControlProperty<int> state;
    ControlProperty<int> selectedSegment;
    ControlProperty<bool> enabled;
    ControlProperty<double> alphaValue;
    // Copies the control's value into each value property made so far: the
    // control has one action, the latest kind's, and every kind follows it.
    std::vector<std::function<void()>> copyValue;
};

ControlValueProperties& propertiesOf(ui::Control& control) {
    // The holder class has no Q_OBJECT macro, so qobject_cast can't find it and dynamic_cast is
    // used.
    for (QObject* child : control.children())
        if (auto* holder = dynamic_cast<ControlValueProperties*>(child)) return *holder;
    // Not a leak: the control is the QObject parent and deletes the holder with its other
    // children.
    return *new ControlValueProperties(&control);
}

// The property in `slot`, made on first use: read from the control, written
// back to it on every value set; with an action, the control's action
// becomes `action` on itself, running `didChange`.
template <class C, class T, class Read, class Write>
ControlProperty<T> propertyOf(C& control, ControlProperty<T> ControlValueProperties::*slot, Read read, Write write,
                              const char* action = nullptr, void (*didChange)(C&) = nullptr) {
    ControlValueProperties& holder = propertiesOf(control);
    // Returning early keeps the handler and the observer from being added twice. It also ends the
    // loop through didChange, which calls the same accessor to find its property.
    if (auto existing = holder.*slot) return existing;
    if (action) {
        // With a float property made first and a selected segment second, the list has two entries
        // and the segment's action is installed; one user change then runs both copies.
        holder.copyValue.push_back([&control, didChange] { didChange(control); });
        control.addActionHandler(action, [&holder](ui::ActionSender*) {
            // Iterates over a copy, because a callback that leads to a new value property would
            // append to the list and could invalidate the iteration.
            for (auto& copy : std::vector(holder.copyValue)) copy();
        });
        control.setTarget(&control);
        control.setAction(action);
    }
    // Starts from the control's present value, so making a property doesn't change what the
    // control shows.
    auto property = std::make_shared<reactive::MutableProperty<T>>(read(control));
    // A guarded pointer, since callers share the property and may set it after the control is
    // destroyed.
    QPointer<C> weakControl(&control);
    property->signal().observeValues([weakControl, write](const T& value) {
        if (C* c = weakControl.data()) write(*c, value);
    });
    holder.*slot = property;
    return property;
}

} // namespace

ControlProperty<float> floatValueChanged(ui::Control& control) {
    return propertyOf<ui::Control, float>(
        control, &ControlValueProperties::floatValue, [](ui::Control& c) { return c.floatValue(); },
        [](ui::Control& c, float v) { c.setFloatValue(v); }, kControlFloatValueDidChange, &controlFloatValueDidChange);
}

ControlProperty<double> doubleValueChanged(ui::Control& control) {
    return propertyOf<ui::Control, double>(
        control, &ControlValueProperties::doubleValue, [](ui::Control& c) { return c.doubleValue(); },
        [](ui::Control& c, double v) { c.setDoubleValue(v); }, kControlDoubleValueDidChange,
        &controlDoubleValueDidChange);
}

ControlProperty<int> stateChanged(ui::Button& button) {
    return propertyOf<ui::Button, int>(
        button, &ControlValueProperties::state, [](ui::Button& b) { return int(b.state()); },
        [](ui::Button& b, int v) { b.setState(ui::ControlStateValue(v)); }, kButtonStateDidChange,
        &buttonStateDidChange);
}

ControlProperty<int> selectedSegmentChanged(ui::SegmentedControl& control) {
    return propertyOf<ui::SegmentedControl, int>(
        control, &ControlValueProperties::selectedSegment, [](ui::SegmentedControl& c) { return c.selectedSegment(); },
        [](ui::SegmentedControl& c, int v) { c.setSelectedSegment(v); }, kControlSelectedSegmentDidChange,
        &controlSelectedSegmentDidChange);
}

ControlProperty<bool> enabledProperty(ui::Control& control) {
    // No action is passed, so a change made directly on the control does not reach this property.
    // The same holds for alpha.
    return propertyOf<ui::Control, bool>(
        control, &ControlValueProperties::enabled, [](ui::Control& c) { return c.isEnabledControl(); },
        [](ui::Control& c, bool v) { c.setEnabledControl(v); });
}

ControlProperty<double> alphaValueProperty(ui::Control& control) {
    return propertyOf<ui::Control, double>(
        control, &ControlValueProperties::alphaValue, [](ui::Control& c) { return c.alphaValue(); },
        [](ui::Control& c, double v) { c.setAlphaValue(v); });
}

// Called before the property exists, this makes it first, which also installs the action, and then
// sets the value.
void controlFloatValueDidChange(ui::Control& control) { floatValueChanged(control)->set(control.floatValue()); }
void controlDoubleValueDidChange(ui::Control& control) { doubleValueChanged(control)->set(control.doubleValue()); }
void buttonStateDidChange(ui::Button& button) { stateChanged(button)->set(int(button.state())); }
void controlSelectedSegmentDidChange(ui::SegmentedControl& control) {
    selectedSegmentChanged(control)->set(control.selectedSegment());
}

ActionableButton::ActionableButton(const Actionable& actionable, ui::View* superview)
    : ui::Button(ui::Rect{}, superview), actionable_(actionable.clone()) {}

bool ActionableButton::sendAction() {
    // With an actionable the base class is not called, so the button's own target and action do
    // not fire. The result is true whatever performAction() did.
    if (!actionable_) return ui::Button::sendAction();
    actionable_->performAction();
    return true;
}

} // namespace orvo::toolkit
