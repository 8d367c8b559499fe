/*
 * Keeps named attributes of an object equal to key paths on observed objects. A change travels
 * from the observation through deliver, which transforms it, fills in a placeholder and passes it
 * to the class's own handler or to a standard setter. updateBoundValue sends edits the other way
 * through the same observation, and writingBack_ ties the two directions together by muting
 * deliver for the name being written. Transformers sit in a process-wide table and are looked up
 * by name at each use, so replacing one affects existing bindings from their next value on.
 */
#include "platform/ui/bindings/Bindings.h"

#include <QWidget>

#include <atomic>
#include <mutex>

namespace orvo::ui {

namespace {
std::mutex& transformerMutex() {
    static std::mutex m;
    return m;
}
std::map<std::string, std::shared_ptr<ValueTransformer>>& transformers() {
    static std::map<std::string, std::shared_ptr<ValueTransformer>> t;
    return t;
}
std::atomic<std::size_t> liveBindings{0};
} // namespace

void ValueTransformer::setValueTransformer(std::shared_ptr<ValueTransformer> transformer, const std::string& name) {
    std::lock_guard lock(transformerMutex());
    // Bindings that name a removed transformer keep working: deliver finds none and passes the
    // value through unchanged.
    if (transformer) transformers()[name] = std::move(transformer);
    else transformers().erase(name);
}

std::shared_ptr<ValueTransformer> ValueTransformer::valueTransformerForName(const std::string& name) {
    std::lock_guard lock(transformerMutex());
    auto it = transformers().find(name);
    // The returned shared_ptr keeps the transformer alive after the lock is released, even if its
    // name is replaced meanwhile.
    return it == transformers().end() ? nullptr : it->second;
}

struct Bindable::Binding {
    BindingInfo info;
    std::unique_ptr<KeyPathObservation> observation;
    Binding() { ++liveBindings; }
    ~Binding() { --liveBindings; }
};

Bindable::Bindable() = default;

// Members die in reverse order of declaration, so without this the observations would outlive
// standard_ and writingBack_, which their callbacks use. It does not go through unbind, since
// overrides in derived classes are already out of reach here.
Bindable::~Bindable() { bindings_.clear(); }

std::size_t Bindable::liveBindingCount() { return liveBindings.load(); }

void Bindable::addStandardBinding(const std::string& name, std::function<void(const AnyValue&)> setter) {
    standard_[name] = std::move(setter);
}

bool Bindable::applyStandardBinding(const std::string& name, const AnyValue& value) {
    // Registered setters come first, so a class can replace the built-in "enabled" and "hidden".
    if (auto it = standard_.find(name); it != standard_.end()) {
        it->second(value);
        return true;
    }
    if (auto* w = dynamic_cast<QWidget*>(this)) {
        if (name == "enabled") {
            // A value that yields no boolean counts as false: it disables the widget here, while
            // under "hidden" the same value shows it.
            w->setEnabled(value.boolean().value_or(false));
            return true;
        }
        if (name == "hidden") {
            w->setVisible(!value.boolean().value_or(false));
            return true;
        }
    }
    return false;
}

void Bindable::observedValueChangedForBinding(const std::string& name, const AnyValue& value) {
    applyStandardBinding(name, value);
}

void Bindable::deliver(const std::string& name, const AnyValue& raw) {
    if (writingBack_.count(name)) return; // our own write coming back
    auto it = bindings_.find(name);
    if (it == bindings_.end()) return;
    AnyValue value = raw;
    const BindingOptions& options = it->second->info.options;
    if (!options.valueTransformerName.empty())
        if (auto t = ValueTransformer::valueTransformerForName(options.valueTransformerName))
            value = t->transformedValue(value);
    // Checked after the transformer has run, so a transformer can call up the placeholder by
    // returning an empty value, and the placeholder itself is shown untransformed.
    if (!value.hasValue() && options.nullPlaceholder.hasValue()) value = options.nullPlaceholder;
    if (exposedBindings().count(name)) observedValueChangedForBinding(name, value);
    else applyStandardBinding(name, value);
}

void Bindable::bind(const std::string& name, const std::shared_ptr<Observable>& object, const std::string& keyPath,
                    const BindingOptions& options) {
    // Binding a bound name replaces the old binding, and binding to a null object only unbinds.
    unbind(name);
    if (!object) return;
    auto binding = std::make_unique<Binding>();
    binding->info = BindingInfo{object, keyPath, options};
    Binding* raw = binding.get();
    // Entered in the map before the observation exists, because deliver ignores names it cannot
    // find there.
    bindings_[name] = std::move(binding);
    raw->observation = std::make_unique<KeyPathObservation>(
        object, keyPath, [this, name](const AnyValue& v) { deliver(name, v); }, /*initial*/ false);
    // The first value is pushed by hand, once the observation is stored, so a handler that answers
    // it with updateBoundValue finds an observation to write through.
    deliver(name, raw->observation->value());
}

void Bindable::unbind(const std::string& name) {
    auto it = bindings_.find(name);
    if (it == bindings_.end()) return;
    auto doomed = std::move(it->second); // destroyed after the map no longer names it
    bindings_.erase(it);
}

void Bindable::unbindAll() {
    // One name at a time through unbind, so a class that keeps records of
    // its own bindings hears of each.
    for (const std::string& name : boundBindingNames()) unbind(name);
}

// The pointer leads into the binding itself and is good only until the name is unbound or bound
// again.
const BindingInfo* Bindable::infoForBinding(const std::string& name) const {
    auto it = bindings_.find(name);
    return it == bindings_.end() ? nullptr : &it->second->info;
}

std::vector<std::string> Bindable::boundBindingNames() const {
    std::vector<std::string> names;
    for (auto& [n, b] : bindings_) names.push_back(n);
    return names;
}

bool Bindable::updateBoundValue(const std::string& name, const AnyValue& value) {
    auto it = bindings_.find(name);
    if (it == bindings_.end()) return false;
    AnyValue v = value;
    const BindingOptions& options = it->second->info.options;
    if (!options.valueTransformerName.empty()) {
        auto t = ValueTransformer::valueTransformerForName(options.valueTransformerName);
        // Without a reversible transformer the edited value is written as it stands.
        if (t && t->allowsReverseTransformation()) v = t->reverseTransformedValue(v);
    }
    // Only this name is muted, so another attribute bound to the same path still receives the
    // change.
    writingBack_.insert(name);
    const bool ok = it->second->observation->setValue(v);
    writingBack_.erase(name);
    return ok;
}

void unbindAllBindingsInViewTree(QWidget* root) {
    if (!root) return;
    for (QObject* child : root->children())
        if (auto* w = qobject_cast<QWidget*>(child)) unbindAllBindingsInViewTree(w);
    if (auto* b = dynamic_cast<Bindable*>(root)) b->unbindAll();
}

} // namespace orvo::ui
