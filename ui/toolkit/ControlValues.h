// A control's value, enabled state and alpha as reactive properties, and a
// button that runs an action value when clicked.
//
// Each accessor returns the control's property of that kind, made on first
// use and the same one afterwards. The value kinds (float, double, button
// state, selected segment) follow every user change: while such a property
// exists the control's target is the control itself and its action the
// kind's action method, which copies the control's value into the property;
// the target and action the control had before never fire again. When one
// control has several value kinds, the action of the latest copies the
// value into each of them. A value
// set on any property from outside (a binding from the settings) is shown by
// the control without an action. Enabled and alpha are binding targets only.
//
// Ownership: the control keeps its properties in a small holder it owns;
// the link from a property back to its control is weak, so a caller may
// keep a property longer than the control, and a value set on it then
// touches nothing. Main thread only.
#pragma once

#include "platform/reactive/Property.h"
#include "platform/ui/controls/Controls.h"

#include <memory>

namespace orvo::toolkit {

template <class T> using ControlProperty = std::shared_ptr<reactive::MutableProperty<T>>;

ControlProperty<float> floatValueChanged(ui::Control& control);
ControlProperty<double> doubleValueChanged(ui::Control& control);
ControlProperty<int> stateChanged(ui::Button& button);
ControlProperty<int> selectedSegmentChanged(ui::SegmentedControl& control);
ControlProperty<bool> enabledProperty(ui::Control& control);
ControlProperty<double> alphaValueProperty(ui::Control& control);

// The action methods the value kinds install (also callable directly): copy
// the control's current value into its property.
inline constexpr const char* kControlFloatValueDidChange = "controlFloatValueDidChange";
inline constexpr const char* kControlDoubleValueDidChange = "controlDoubleValueDidChange";
inline constexpr const char* kButtonStateDidChange = "buttonStateDidChange";
inline constexpr const char* kControlSelectedSegmentDidChange = "controlSelectedSegmentDidChange";
void controlFloatValueDidChange(ui::Control& control);
void controlDoubleValueDidChange(ui::Control& control);
void buttonStateDidChange(ui::Button& button);
void controlSelectedSegmentDidChange(ui::SegmentedControl& control);

// Something a click runs. Held by copy (clone).
class Actionable {
public:
    virtual ~Actionable() = default;
    virtual void performAction() const = 0;
    virtual std::unique_ptr<Actionable> clone() const = 0;
};

// A button that runs its Actionable where it would send its action; with
// none it is a plain button.
class ActionableButton : public ui::Button {
public:
    explicit ActionableButton(const Actionable& actionable, ui::View* superview = nullptr);

    const Actionable* actionable() const { return actionable_.get(); }
    void setActionable(const Actionable& actionable) { actionable_ = actionable.clone(); }
    void removeActionable() { actionable_.reset(); }

    bool sendAction() override;

private:
    std::unique_ptr<Actionable> actionable_;
};

} // namespace orvo::toolkit
