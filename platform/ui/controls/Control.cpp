/*
 * Stores a control's value, tells observers about changes and routes its action. Both kinds of
 * change meet in setObjectValue: a program change stops there, while userDidChangeValue goes on to
 * write the bound value and then send the action, so a target that reads the bound value finds the
 * new one.
 */
#include "platform/ui/controls/Control.h"

#include <cmath>
#include <sstream>

namespace orvo::ui {

Control::Control(Rect frame, View* superview) : View(frame, superview) {
    // A click on a button, slider or pop-up leaves the keys where they were
    // (the lane or the window): the song's shortcuts keep working. Text
    // fields take the focus they need.
    setFocusPolicy(Qt::NoFocus);
    addStandardBinding("value", [this](const AnyValue& v) { setObjectValue(v); });
}

Control::~Control() { unbindAll(); }

void Control::setEnabledControl(bool on) {
    setEnabled(on);
    setNeedsDisplay();
}

bool Control::sendAction() {
    if (action_.empty()) return false;
    // hasTarget_ tells a target that was set and has since died from none set: the first returns
    // false here instead of falling through to the responder chain.
    if (hasTarget_) {
        Responder* target = target_.get();
        return target && Application::sendAction(action_, target, this);
    }
    if (Application::firstResponderOfKeyWindow()) return Application::sendAction(action_, nullptr, this);
    return tryToPerform(action_, this);
}

void Control::setObjectValue(const AnyValue& value) {
    value_ = value;
    valueDidChange();
    notifyValueObservers();
}

double Control::doubleValue() const {
    if (auto n = value_.number()) return *n;
    if (auto s = value_.string()) {
        // Reads a leading number with a point as decimal sign whatever the user's locale, so the
        // text "2.5 s" gives 2.5, and text without a number gives 0.
        std::istringstream in(*s);
        in.imbue(std::locale::classic());
        double d = 0;
        if (in >> d) return d;
    }
    return 0;
}

int Control::intValue() const {
    if (auto n = value_.integer()) return int(*n);
    return int(doubleValue());
}

std::string Control::stringValue() const {
    if (auto s = value_.string()) return *s;
    if (auto i = value_.get<int>()) return std::to_string(*i);
    if (auto l = value_.get<long>()) return std::to_string(*l);
    if (auto n = value_.number()) {
        std::ostringstream out;
        out.imbue(std::locale::classic());
        out << *n;
        return out.str();
    }
    return {};
}

int Control::onValueChanged(ValueObserver observer) {
    const int id = nextObserver_++;
    valueObservers_[id] = std::move(observer);
    return id;
}
void Control::removeValueObserver(int id) { valueObservers_.erase(id); }

void Control::notifyValueObservers() {
    // Iterating a copy lets an observer add or remove observers; one removed meanwhile is skipped,
    // one added waits for the next change.
    auto copy = valueObservers_;
    for (auto& [id, fn] : copy)
        if (valueObservers_.count(id)) fn(value_);
}

void Control::userDidChangeValue(const AnyValue& value, bool sendsAction) {
    setObjectValue(value);
    updateBoundValue("value", value_);
    if (sendsAction) sendAction();
}

void Control::observedValueChangedForBinding(const std::string& name, const AnyValue& value) {
    applyStandardBinding(name, value);
}

} // namespace orvo::ui
