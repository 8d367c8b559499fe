// Controls: views with one target/action and a typed value.
//
// A control sends its action when the user changes it (sendAction): to its
// target, or with no target along the responder chain (key window's first
// responder, else the control's own chain). The value is kept as an AnyValue
// and read as double/float/int/string; "value" is the standard binding and a
// user change is written back through it before the action is sent
// (userDidChangeValue). Change callbacks (onValueChanged) serve the reactive
// properties of the views. A control takes no keyboard focus (a click leaves
// the first responder as it was), but for text fields. Main thread only.
#pragma once

#include "platform/ui/bindings/Bindings.h"
#include "platform/ui/responder/Menu.h"
#include "platform/ui/views/View.h"

#include <functional>
#include <map>

namespace orvo::ui {

class Control : public View, public Responder, public Bindable, public ActionSender {
public:
    explicit Control(Rect frame = {}, View* superview = nullptr);
    ~Control() override;

    // Held weakly: a control whose target is gone sends nothing.
    Responder* target() const { return target_.get(); }
    void setTarget(Responder* target) {
        target_.reset(target);
        hasTarget_ = target != nullptr;
    }
    const Action& action() const { return action_; }
    void setAction(Action action) { action_ = std::move(action); }
    // Sends the action now (as a user change does). A subclass may act
    // differently where the action would be sent.
    virtual bool sendAction();

    long tag() const override { return tag_; }
    void setTag(long tag) { tag_ = tag; }
    AnyValue representedObject() const override { return representedObject_; }
    void setRepresentedObject(AnyValue v) { representedObject_ = std::move(v); }

    // Value. setObjectValue never sends the action.
    const AnyValue& objectValue() const { return value_; }
    virtual void setObjectValue(const AnyValue& value);
    double doubleValue() const;
    float floatValue() const { return float(doubleValue()); }
    int intValue() const;
    std::string stringValue() const;
    void setDoubleValue(double v) { setObjectValue(v); }
    void setFloatValue(float v) { setObjectValue(double(v)); }
    void setIntValue(int v) { setObjectValue(v); }
    void setStringValue(const std::string& v) { setObjectValue(v); }

    bool isContinuous() const { return continuous_; }
    void setContinuous(bool on) { continuous_ = on; }
    bool isEnabledControl() const { return isEnabled(); }
    void setEnabledControl(bool on);

    using ValueObserver = std::function<void(const AnyValue&)>;
    int onValueChanged(ValueObserver observer);
    void removeValueObserver(int id);

    bool acceptsFirstResponder() const override { return isEnabled() && focusPolicy() != Qt::NoFocus; }

protected:
    // The user changed the value: store, write back through the "value"
    // binding, tell observers, send the action.
    void userDidChangeValue(const AnyValue& value, bool sendsAction = true);
    // Called after every value change (user or program).
    virtual void valueDidChange() { setNeedsDisplay(); }
    void observedValueChangedForBinding(const std::string& name, const AnyValue& value) override;

private:
    void notifyValueObservers();
    WeakResponder target_;
    bool hasTarget_ = false;
    Action action_;
    long tag_ = 0;
    AnyValue representedObject_;
    AnyValue value_;
    bool continuous_ = false;
    std::map<int, ValueObserver> valueObservers_;
    int nextObserver_ = 1;
};

} // namespace orvo::ui
