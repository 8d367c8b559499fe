/*
 * Splits a view's bindings between those it exposes and the standard ones. bind and unbind offer
 * each name to the manager first, and its false return sends the name on to the platform's
 * implementation. Changes arrive through observedValueChangedForBinding, and edits go back through
 * the manager. The manager calls the Bindable methods with explicit qualification, because a
 * virtual call would land in the view's override and recurse.
 */
#include "ui/toolkit/BindingView.h"

#include "platform/foundation/Log.h"

namespace orvo::toolkit {

VBindingsManager::VBindingsManager(VBindingView& view) : view_(view) {}

bool VBindingsManager::doBind(const std::string& name, const std::shared_ptr<Observable>& object,
                              const std::string& keyPath, const ui::BindingOptions& options) {
    if (!view_.exposedBindings().count(name)) return false;
    // Rebinding a name ends its earlier observation first, so a name has at most one record.
    if (isBound(name)) doUnbind(name);
    // The platform observes and pushes the current value before returning.
    view_.Bindable::bind(name, object, keyPath, options);
    // Recorded only after the bind, so during the initial push isBound is still false and a write
    // back from that callback is ignored.
    observableObjects_[name] = object;
    observableKeyPaths_[name] = keyPath;
    return true;
}

bool VBindingsManager::doUnbind(const std::string& name) {
    if (!view_.exposedBindings().count(name)) return false;
    if (!isBound(name)) return true;
    observableObjects_.erase(name);
    observableKeyPaths_.erase(name);
    view_.Bindable::unbind(name);
    return true;
}

void VBindingsManager::updateObservableObjectForBindingName(const std::string& name, const AnyValue& value) {
    if (!isBound(name)) return;
    view_.updateBoundValue(name, value);
}

// Locking the weak reference gives null once the object is gone, even though isBound stays true
// until unbind.
std::shared_ptr<Observable> VBindingsManager::observableObject(const std::string& name) const {
    auto it = observableObjects_.find(name);
    return it == observableObjects_.end() ? nullptr : it->second.lock();
}

std::string VBindingsManager::observableKeyPath(const std::string& name) const {
    auto it = observableKeyPaths_.find(name);
    return it == observableKeyPaths_.end() ? std::string() : it->second;
}

VBindingView::VBindingView(ui::Rect frame, ui::View* superview)
    : ui::View(frame, superview), bindingsManager_(std::make_unique<VBindingsManager>(*this)) {}

VBindingView::~VBindingView() {
    // End the observations while the view is whole.
    ui::Bindable::unbindAll();
}

void VBindingView::bind(const std::string& name, const std::shared_ptr<Observable>& object, const std::string& keyPath,
                        const ui::BindingOptions& options) {
    if (!object) {
        ORVO_LOG_ERROR("binding \"" + name + "\" refused: no object to bind to");
        return;
    }
    if (keyPath.empty()) {
        ORVO_LOG_ERROR("binding \"" + name + "\" refused: empty key path");
        return;
    }
    // Reached only with a valid object and key path, so a refused call leaves an existing binding
    // untouched.
    if (!bindingsManager_->doBind(name, object, keyPath, options)) ui::Bindable::bind(name, object, keyPath, options);
}

void VBindingView::unbind(const std::string& name) {
    if (!bindingsManager_->doUnbind(name)) ui::Bindable::unbind(name);
}

void VBindingView::updateObservableObjectForBindingName(const std::string& name, const AnyValue& value) {
    bindingsManager_->updateObservableObjectForBindingName(name, value);
}

void VBindingView::observedValueChangedForBinding(const std::string& name, const AnyValue& value) {
    // Uses the platform's own binding info rather than the manager's records, which are not yet
    // filled during the initial push.
    const ui::BindingInfo* info = infoForBinding(name);
    if (!info || !exposedBindings().count(name)) {
        ui::Bindable::observedValueChangedForBinding(name, value);
        return;
    }
    // The value itself is not passed on: the view reads it from the object.
    if (auto object = info->observedObject.lock())
        observableObjectChangedKeyPathForBinding(object, info->observedKeyPath, name);
}

} // namespace orvo::toolkit
