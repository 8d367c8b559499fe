// Bindings: a named attribute of a view or control kept equal to a key path
// of an observable object, with user edits written back.
//
// bind(name, object, keyPath, options) pushes the current value at once and
// after every change of any key on the path (intermediate objects are
// followed, see KeyPathObservation). Names the class exposes
// (exposedBindings) are delivered to observedValueChangedForBinding; other
// names fall through to the standard bindings: "value" (setObjectValue of a
// control), "enabled" and "hidden" of any widget, and any name a class adds
// with addStandardBinding. A user edit calls updateBoundValue(name, value),
// which writes the value back through the path (optionally through a named
// value transformer); the echo of that write does not come back into the
// view. The target object is held weakly; bindings end with unbind, unbindAll
// or the view. Main thread only.
#pragma once

#include "platform/ui/bindings/KeyValue.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class QWidget;

namespace orvo::ui {

// Converts values between the model and the view ("TimeValueTransformer").
class ValueTransformer {
public:
    virtual ~ValueTransformer() = default;
    virtual AnyValue transformedValue(const AnyValue& value) const = 0;
    virtual bool allowsReverseTransformation() const { return false; }
    virtual AnyValue reverseTransformedValue(const AnyValue& value) const { return value; }

    static void setValueTransformer(std::shared_ptr<ValueTransformer> transformer, const std::string& name);
    static std::shared_ptr<ValueTransformer> valueTransformerForName(const std::string& name);
};

struct BindingOptions {
    std::string valueTransformerName;
    // Shown in place of an empty value.
    AnyValue nullPlaceholder;
};

struct BindingInfo {
    std::weak_ptr<Observable> observedObject;
    std::string observedKeyPath;
    BindingOptions options;
};

class Bindable {
public:
    Bindable();
    Bindable(const Bindable&) = delete;
    Bindable& operator=(const Bindable&) = delete;
    virtual ~Bindable();

    // Names this class handles itself (observedValueChangedForBinding).
    virtual std::set<std::string> exposedBindings() const { return {}; }

    virtual void bind(const std::string& name, const std::shared_ptr<Observable>& object, const std::string& keyPath,
                      const BindingOptions& options = {});
    virtual void unbind(const std::string& name);
    // Unbinds every bound name through unbind().
    void unbindAll();
    // Null when `name` is not bound.
    const BindingInfo* infoForBinding(const std::string& name) const;
    std::vector<std::string> boundBindingNames() const;

    // Live bindings in the process (tests check that views leave none).
    static std::size_t liveBindingCount();

    // A user edit of a bound attribute: writes `value` back to the bound key
    // path. Returns false when `name` is unbound or the write was refused.
    bool updateBoundValue(const std::string& name, const AnyValue& value);

protected:
    // A bound value changed (or the initial value arrived) for an exposed
    // binding. The default applies the standard binding of that name.
    virtual void observedValueChangedForBinding(const std::string& name, const AnyValue& value);
    // Standard binding setters used for names the class does not expose.
    void addStandardBinding(const std::string& name, std::function<void(const AnyValue&)> setter);
    // Applies a standard binding; false when there is none of that name.
    bool applyStandardBinding(const std::string& name, const AnyValue& value);

private:
    struct Binding;
    void deliver(const std::string& name, const AnyValue& raw);
    std::map<std::string, std::unique_ptr<Binding>> bindings_;
    std::map<std::string, std::function<void(const AnyValue&)>> standard_;
    std::set<std::string> writingBack_;
};

// Unbinds every binding of every Bindable widget in the tree under `root`
// (children before their parents, `root` last).
void unbindAllBindingsInViewTree(QWidget* root);

} // namespace orvo::ui
