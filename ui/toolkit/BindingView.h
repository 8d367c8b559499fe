// Views that handle some of their bindings themselves.
//
// A VBindingView names the bindings it handles (exposedBindings). For those
// names its VBindingsManager records the bound object and key path and the
// view hears of every change through observableObjectChangedKeyPathForBinding
// (once at once inside bind, then after each change); a user edit goes back
// with updateObservableObjectForBindingName. Every other name goes to the
// standard bindings of the platform ("value", "enabled", "hidden", …). The
// observation itself is the platform's (Bindable): the manager only keeps
// the books. Bound objects are held weakly; bindings end with unbind, with
// unbindAllBindingsInViewTree (children first) or with the view.
//
// Main thread only. The view owns its manager.
#pragma once

#include "platform/ui/bindings/Bindings.h"
#include "platform/ui/views/View.h"

#include <map>
#include <memory>
#include <string>

namespace orvo::toolkit {

using ui::unbindAllBindingsInViewTree;

class VBindingView;

// The records of one view's exposed bindings: binding name → object, key path.
class VBindingsManager {
public:
    explicit VBindingsManager(VBindingView& view); // initWithView
    VBindingsManager(const VBindingsManager&) = delete;
    VBindingsManager& operator=(const VBindingsManager&) = delete;

    // False when the view does not expose `name` (nothing is recorded then).
    // An exposed name is unbound first, then bound to `object` at `keyPath`.
    bool doBind(const std::string& name, const std::shared_ptr<Observable>& object, const std::string& keyPath,
                const ui::BindingOptions& options = {});
    // False when the view does not expose `name`; true otherwise, also when
    // the name was not bound.
    bool doUnbind(const std::string& name);
    // Writes `value` to the bound key path; nothing when `name` is not bound.
    void updateObservableObjectForBindingName(const std::string& name, const AnyValue& value);

    bool isBound(const std::string& name) const { return observableKeyPaths_.count(name) != 0; }
    // The bound object (null when unbound or gone) and key path ("" when unbound).
    std::shared_ptr<Observable> observableObject(const std::string& name) const;
    std::string observableKeyPath(const std::string& name) const;
    std::size_t boundCount() const { return observableKeyPaths_.size(); }

private:
    VBindingView& view_;
    std::map<std::string, std::weak_ptr<Observable>> observableObjects_;
    std::map<std::string, std::string> observableKeyPaths_;
};

class VBindingView : public ui::View, public ui::Bindable {
public:
    explicit VBindingView(ui::Rect frame = {}, ui::View* superview = nullptr);
    ~VBindingView() override;

    VBindingsManager& bindingsManager() { return *bindingsManager_; }
    const VBindingsManager& bindingsManager() const { return *bindingsManager_; }

    // Exposed names go to the manager, the others to the standard bindings.
    // A binding without an object or with an empty key path is refused with
    // a log line and changes nothing.
    void bind(const std::string& name, const std::shared_ptr<Observable>& object, const std::string& keyPath,
              const ui::BindingOptions& options = {}) override;
    void unbind(const std::string& name) override;

    // After a user edit: writes `value` to the object bound under `name`.
    void updateObservableObjectForBindingName(const std::string& name, const AnyValue& value);

protected:
    // The bound value of an exposed binding changed (or was pushed at bind).
    // Read the value with valueForKeyPath and update only when it differs.
    virtual void observableObjectChangedKeyPathForBinding(const std::shared_ptr<Observable>& object,
                                                          const std::string& keyPath,
                                                          const std::string& binding) = 0;
    void observedValueChangedForBinding(const std::string& name, const AnyValue& value) override;

private:
    friend class VBindingsManager;
    std::unique_ptr<VBindingsManager> bindingsManager_;
};

} // namespace orvo::toolkit
