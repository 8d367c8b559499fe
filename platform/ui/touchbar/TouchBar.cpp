/*
 * Fills the strip from the touch bars that the window's responder chain offers. On a first
 * responder change the strip collects the bars, nearest first, merges their identifier lists
 * through the proxy identifier, and asks each bar for the items behind its own identifiers.
 * Widgets are only lent to the strip: they become its children while shown and must be detached
 * again before it rebuilds or dies. A user's saved choice enters when a provider first makes its
 * bar.
 */
#include "platform/ui/touchbar/TouchBar.h"

#include "platform/foundation/UserDefaults.h"

#include <QHBoxLayout>

#include <algorithm>

namespace orvo::ui {

TouchBarItem::~TouchBarItem() = default;

CustomTouchBarItem::CustomTouchBarItem(std::string identifier, QWidget* view, std::string label)
    : TouchBarItem(std::move(identifier)), view_(view) {
    setCustomizationLabel(std::move(label));
}

// The QPointer is null if Qt has already destroyed the widget along with a parent, so it isn't
// deleted twice.
CustomTouchBarItem::~CustomTouchBarItem() { delete view_.data(); }

void CustomTouchBarItem::setView(QWidget* view) {
    if (view_ && view_ != view) delete view_.data();
    view_ = view;
}

namespace {
bool isSpace(const std::string& id) {
    return id == kTouchBarFixedSpaceSmallIdentifier || id == kTouchBarFlexibleSpaceIdentifier;
}
} // namespace

// Filters against allowed_ as it is now, so the allowed identifiers must be set first. With a and
// b allowed, {b, x, a} becomes {b, a}; order and repeats are kept.
void TouchBar::setItemIdentifiers(std::vector<std::string> ids) {
    chosen_.clear();
    for (auto& id : ids)
        if (isSpace(id) || id == kTouchBarOtherItemsProxyIdentifier ||
            std::find(allowed_.begin(), allowed_.end(), id) != allowed_.end())
            chosen_.push_back(id);
}

const std::vector<std::string>& TouchBar::itemIdentifiers() const { return chosen_.empty() ? defaults_ : chosen_; }

std::shared_ptr<TouchBarItem> TouchBar::itemForIdentifier(const std::string& identifier) {
    if (isSpace(identifier) || identifier == kTouchBarOtherItemsProxyIdentifier) return nullptr;
    if (auto it = items_.find(identifier); it != items_.end()) return it->second;
    if (!delegate_) return nullptr;
    auto item = delegate_->makeItemForIdentifier(*this, identifier);
    if (item) items_[identifier] = item;
    return item;
}

std::string touchBarCustomizationDefaultsKey(const std::string& customizationIdentifier) {
    return "TouchBarItemIdentifiers " + customizationIdentifier;
}

void TouchBar::restoreCustomization(const UserDefaults& defaults) {
    if (customizationIdentifier_.empty()) return;
    const auto array = defaults.arrayForKey(touchBarCustomizationDefaultsKey(customizationIdentifier_));
    if (!array) return;
    std::vector<std::string> ids;
    for (const auto& v : *array)
        if (const std::string* s = v.string()) ids.push_back(*s);
    setItemIdentifiers(std::move(ids));
}

void TouchBar::saveCustomization(UserDefaults& defaults) const {
    if (customizationIdentifier_.empty()) return;
    const std::string key = touchBarCustomizationDefaultsKey(customizationIdentifier_);
    // With no stored key, a later restore finds nothing and the bar follows its defaults, even if
    // those have changed since.
    if (chosen_.empty() || chosen_ == defaults_) {
        defaults.removeObjectForKey(key);
        return;
    }
    PlistValue::Array array;
    for (const auto& id : chosen_) array.emplace_back(id);
    defaults.setObject(PlistValue(std::move(array)), key);
}

std::shared_ptr<TouchBar> TouchBarProvider::touchBar() {
    if (!made_) {
        // Set before the call so that a nested touchBar() returns null instead of recursing, and
        // so that a null result isn't asked for again.
        made_ = true;
        bar_ = makeTouchBar();
        if (bar_)
            if (auto defaults = UserDefaults::standardUserDefaults()) bar_->restoreCustomization(*defaults);
    }
    return bar_;
}

TouchBarStrip::TouchBarStrip(Window* window) : window_(window), layout_(new QHBoxLayout(this)) {
    layout_->setContentsMargins(4, 2, 4, 2);
    layout_->setSpacing(6);
    setFixedHeight(kStripHeight);
    window->setBottomStrip(this);
    observer_ = window->addFirstResponderObserver([this](Responder*) { rebuild(); });
    rebuild();
}

// Widgets have to be detached here, because the QWidget destructor would delete those still
// parented to the strip.
TouchBarStrip::~TouchBarStrip() {
    if (window_) window_->removeFirstResponderObserver(observer_);
    clear();
}

// Touches only widgets whose parent is still this strip; one that has since been moved elsewhere
// stays where it is. The last loop removes the stretches and spacings, which are layout items
// without a widget.
void TouchBarStrip::clear() {
    for (auto& item : shownItems_)
        if (QWidget* w = item->view(); w && w->parentWidget() == this) {
            layout_->removeWidget(w);
            w->hide();
            w->setParent(nullptr); // back to its item
        }
    shownItems_.clear();
    for (QWidget* s : spacers_) delete s;
    spacers_.clear();
    while (layout_->count()) delete layout_->takeAt(0);
    shown_.clear();
}

void TouchBarStrip::rebuild() {
    // Putting the shown widgets away may change the first responder, whose
    // observer asks for a rebuild: it comes after this one.
    if (rebuilding_) {
        rebuildAgain_ = true;
        return;
    }
    rebuilding_ = true;
    // Bounded: a chain that changed its first responder on every rebuild
    // would otherwise never settle.
    for (int round = 0; round < 4 && (round == 0 || rebuildAgain_); ++round) {
        // Reset before the work, so a request raised during rebuildOnce is still set when the loop
        // tests it.
        rebuildAgain_ = false;
        rebuildOnce();
    }
    rebuilding_ = false;
}

void TouchBarStrip::rebuildOnce() {
    // Runs before the first responder is read, since detaching widgets may change it.
    clear();
    if (!window_) return;
    Responder* start = window_->firstResponder() ? window_->firstResponder() : window_.data();
    // Bars along the chain, nearest first.
    std::vector<std::shared_ptr<TouchBar>> bars;
    for (Responder* r : start->responderChain())
        if (auto* p = dynamic_cast<TouchBarProvider*>(r))
            if (auto bar = p->touchBar()) bars.push_back(bar);
    if (bars.empty()) {
        hide();
        return;
    }
    struct Entry {
        std::string id;
        // A plain pointer is enough because bars holds the bars until the function ends. It also
        // lets two bars use the same identifier for different items.
        TouchBar* bar;
    };
    std::vector<Entry> entries;
    for (auto& id : bars[0]->itemIdentifiers())
        if (id != kTouchBarOtherItemsProxyIdentifier) entries.push_back({id, bars[0].get()});
    // Works outwards, wrapping the result so far: nearest {a, b} and next {x, proxy, y} give {x,
    // a, b, y}. The first bar without a proxy ends the walk, and bars beyond it are not looked at.
    for (std::size_t i = 1; i < bars.size(); ++i) {
        const auto& ids = bars[i]->itemIdentifiers();
        if (std::find(ids.begin(), ids.end(), kTouchBarOtherItemsProxyIdentifier) == ids.end()) break;
        std::vector<Entry> outer;
        for (auto& id : ids) {
            if (id == kTouchBarOtherItemsProxyIdentifier) outer.insert(outer.end(), entries.begin(), entries.end());
            else outer.push_back({id, bars[i].get()});
        }
        entries = std::move(outer);
    }
    for (auto& e : entries) {
        if (e.id == kTouchBarFlexibleSpaceIdentifier) {
            layout_->addStretch(1);
            shown_.push_back(e.id);
            continue;
        }
        if (e.id == kTouchBarFixedSpaceSmallIdentifier) {
            layout_->addSpacing(16);
            shown_.push_back(e.id);
            continue;
        }
        auto item = e.bar->itemForIdentifier(e.id);
        if (!item || !item->view()) continue;
        QWidget* w = item->view();
        w->setParent(this);
        layout_->addWidget(w);
        w->show();
        // Sharing ownership keeps the item and its widget alive while shown, even if its bar
        // forgets its items.
        shownItems_.push_back(item);
        shown_.push_back(e.id);
    }
    setVisible(true);
}

QWidget* TouchBarStrip::widgetForIdentifier(const std::string& identifier) const {
    for (auto& item : shownItems_)
        if (item->identifier() == identifier) return item->view();
    return nullptr;
}

} // namespace orvo::ui
