/*
 * Mirrors a tree of menu items onto Qt menus and actions and routes a chosen item to a responder.
 * Changes go into the item's own fields and from there to its QAction; Qt's triggered signal comes
 * back through trigger(), which validates the item and then picks the explicit target, the context
 * responder or the key window. Validation also runs from aboutToShow and from an application-wide
 * event filter, so one routine decides for display, shortcuts and sending. Menus share ownership
 * of their items, while the links back from item to menu and from submenu to supermenu are raw
 * pointers that insertion sets and removal or destruction clears.
 */
#include "platform/ui/responder/Menu.h"

#include "platform/dispatch/DispatchQueue.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QWidgetAction>

#include <QApplication>
#include <QVariant>

#include <algorithm>
#include <set>

namespace orvo::ui {

namespace {
// Set on an item's view (which the item owns, so the pointer lives as long as the view).
constexpr const char* kEnclosingMenuItemProperty = "orvoEnclosingMenuItem";

// Validates menus with key equivalents before Qt matches a key press against
// shortcuts (the ShortcutOverride event comes first).
class ShortcutValidator : public QObject {
public:
    // The one instance is never deleted, so a menu destroyed during static destruction can still
    // take itself out of the set. Installing is tried again on each call until an application
    // object exists.
    static ShortcutValidator& shared() {
        static auto* v = new ShortcutValidator();
        if (!v->installed_ && qApp) {
            qApp->installEventFilter(v);
            v->installed_ = true;
        }
        return *v;
    }
    // Not owned: a Menu enters in its constructor and leaves in its destructor.
    std::set<Menu*> menus;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ShortcutOverride && !validating_) {
            validating_ = true;
            // A validator may create or destroy menus, which changes the set. The loop therefore
            // walks a copy and asks the live set before touching each pointer.
            auto copy = menus;
            for (Menu* m : copy)
                if (menus.count(m)) m->update();
            validating_ = false;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // Keeps a ShortcutOverride that arrives during validation from starting a second pass inside
    // the first.
    bool validating_ = false;
    bool installed_ = false;
};
} // namespace

// Looks only at handlers registered on this responder. An action without a validator, or one
// handled by overriding respondsToAction, counts as enabled.
bool Responder::validateMenuItem(MenuItem& item) {
    auto it = actions_.find(item.action());
    if (it != actions_.end() && it->second.validator) return it->second.validator(item);
    return true;
}

MenuItem::MenuItem(std::string title, Action action, std::string keyEquivalent)
    : title_(std::move(title)), action_(std::move(action)), keyEquivalent_(std::move(keyEquivalent)),
      action_q_(new QAction(QString::fromStdString(title_))) {
    QObject::connect(action_q_, &QAction::triggered, [this] { trigger(); });
    syncShortcut();
}

MenuItem::~MenuItem() {
    // When the action is a QWidgetAction, deleting it deletes its default widget too. view_ is a
    // QPointer and then reads null, so the second delete does nothing.
    delete action_q_;
    delete view_.data();
}

void MenuItem::setView(QWidget* view) {
    if (view_ && view_ != view) delete view_.data();
    view_ = view;
    if (view) view->setProperty(kEnclosingMenuItemProperty, QVariant::fromValue(static_cast<void*>(this)));
    // A widget action shows the widget; re-create the QAction as one.
    auto* widgetAction = new QWidgetAction(nullptr);
    widgetAction->setText(action_q_->text());
    widgetAction->setDefaultWidget(view);
    widgetAction->setEnabled(enabled_);
    QObject::connect(widgetAction, &QAction::triggered, [this] { trigger(); });
    // The new action must take the old one's place in the QMenu, so it goes in before the action
    // of the following item. For the last item `before` is null, and insertAction then appends.
    Menu* menu = menu_;
    long index = menu ? menu->indexOfItem(this) : -1;
    QAction* old = action_q_;
    action_q_ = widgetAction;
    if (menu) {
        QAction* before = index + 1 < long(menu->items_.size()) ? menu->items_[std::size_t(index + 1)]->action_q_ : nullptr;
        menu->menu_->insertAction(before, action_q_);
        menu->menu_->removeAction(old);
    }
    old->setParent(nullptr);
    delete old;
    // The new QAction starts without a shortcut, so the key equivalent is applied to it again.
    syncShortcut();
}

QWidget* MenuItem::view() const { return view_.data(); }

// Lets a control inside an item's view find its item: the property sits on the view itself, so the
// walk climbs the parents until a widget carries it.
MenuItem* MenuItem::enclosingMenuItem(const QWidget* widget) {
    for (; widget; widget = widget->parentWidget())
        if (void* item = widget->property(kEnclosingMenuItemProperty).value<void*>()) return static_cast<MenuItem*>(item);
    return nullptr;
}

std::shared_ptr<MenuItem> MenuItem::separatorItem() {
    auto item = std::make_shared<MenuItem>();
    item->separator_ = true;
    item->action_q_->setSeparator(true);
    return item;
}

void MenuItem::setTitle(std::string title) {
    title_ = std::move(title);
    action_q_->setText(QString::fromStdString(title_));
}

void MenuItem::setKeyEquivalent(std::string key) {
    keyEquivalent_ = std::move(key);
    syncShortcut();
}
void MenuItem::setKeyEquivalentModifierMask(unsigned mask) {
    modifierMask_ = mask;
    syncShortcut();
}

// Rebuilds the shortcut from both fields, so either setter can call it. With the default mask, "s"
// gives Command+S and "S" gives Command+Shift+S. The implied Shift goes into a local mask and
// modifierMask_ stays as set.
void MenuItem::syncShortcut() {
    if (keyEquivalent_.empty()) {
        action_q_->setShortcut({});
        return;
    }
    const QString key = QString::fromStdString(keyEquivalent_);
    unsigned mask = modifierMask_;
    // Only a single character can imply Shift; a longer key name such as "F5" starts with a
    // capital without meaning it.
    if (key.size() == 1 && key.at(0).isUpper()) mask |= kShiftKeyMask;
    QKeySequence base(key.toUpper());
    if (base.isEmpty()) {
        action_q_->setShortcut({});
        return;
    }
    // Only the key is taken from the parsed sequence; the modifiers come from the mask alone.
    action_q_->setShortcut(QKeySequence(QKeyCombination(qtModifiersFromFlags(mask), Qt::Key(base[0].key()))));
}

void MenuItem::setState(ControlStateValue state) {
    state_ = state;
    // Once checkable, the action stays so when the state returns to Off. Mixed makes it checkable
    // but unchecked, so the exact state is kept in state_ alone.
    action_q_->setCheckable(state != ControlStateValue::Off || action_q_->isCheckable());
    action_q_->setChecked(state == ControlStateValue::On);
}

void MenuItem::setEnabled(bool enabled) {
    enabled_ = enabled;
    action_q_->setEnabled(enabled);
}

void MenuItem::setImage(QIcon image) { action_q_->setIcon(image); }

void MenuItem::setHidden(bool hidden) {
    hidden_ = hidden;
    action_q_->setVisible(!hidden);
}

void MenuItem::setSubmenu(std::shared_ptr<Menu> submenu) {
    submenu_ = std::move(submenu);
    action_q_->setMenu(submenu_ ? submenu_->qMenu() : nullptr);
    // Null while this item is in no menu; insertItem sets the link when the item is added.
    if (submenu_) submenu_->supermenu_ = menu_;
}

bool MenuItem::trigger() {
    if (action_.empty()) return false;
    // Validation comes before the enabled_ test because it may change that flag. With autoenabling
    // off, the value from setEnabled decides.
    if (menu_ && menu_->autoenablesItems()) menu_->validateItem(*this);
    if (!enabled_) return false;
    Responder* from = menu_ ? menu_->contextResponder() : nullptr;
    // hasTarget_ tells a target that is gone from one never set. A gone target ends here with
    // false, so the action does not fall through to some other responder on the chain.
    if (hasTarget_) {
        Responder* target = target_.get();
        return target && Application::sendAction(action_, target, this);
    }
    if (from) return from->tryToPerform(action_, this);
    return Application::sendAction(action_, nullptr, this);
}

Menu::Menu(std::string title) : title_(std::move(title)), menu_(std::make_unique<QMenu>(QString::fromStdString(title_))) {
    QObject::connect(menu_.get(), &QMenu::aboutToShow, [this] { update(); });
    QObject::connect(menu_.get(), &QMenu::aboutToHide, [this] {
        if (contextIsPopUp_) endContextMenuSoon();
    });
    ShortcutValidator::shared().menus.insert(this);
}

Menu::~Menu() {
    ShortcutValidator::shared().menus.erase(this);
    // Others may still hold the items, so their back pointers are cleared and their actions leave
    // the QMenu before it is destroyed.
    for (auto& item : items_) {
        menu_->removeAction(item->action_q_);
        item->menu_ = nullptr;
        if (item->submenu_ && item->submenu_->supermenu_ == this) item->submenu_->supermenu_ = nullptr;
    }
}

void Menu::setContextResponder(Responder* responder) {
    // A new session number makes any end already queued by endContextMenuSoon stale.
    ++contextSession_;
    contextIsPopUp_ = false;
    context_.reset(responder);
}

void Menu::popUpContextMenu(Responder* responder, QPoint globalPosition) {
    setContextResponder(responder);
    // Must follow setContextResponder, which clears the flag.
    contextIsPopUp_ = true;
    menu_->popup(globalPosition);
    // If nothing was shown, aboutToHide cannot be relied on to end the context, so it is dropped
    // here.
    if (!menu_->isVisible()) setContextResponder(nullptr);
}

void Menu::endContextMenuSoon() {
    // Qt hides the menu before the chosen item triggers: the context holds
    // until the current event has been handled.
    const unsigned long session = contextSession_;
    // The QPointer stands in for this Menu's lifetime, as the QMenu is owned by it, and is tested
    // before any member is read. The session guards against a newer pop-up: if session 4 closes
    // and session 5 opens before this runs, 5 differs from 4 and the new context stays.
    mainQueue().async([menu = QPointer<QMenu>(menu_.get()), this, session] {
        if (menu && contextSession_ == session && contextIsPopUp_) setContextResponder(nullptr);
    });
}

std::shared_ptr<MenuItem> Menu::addItem(std::shared_ptr<MenuItem> item) {
    insertItem(item, items_.size());
    return item;
}

std::shared_ptr<MenuItem> Menu::addItem(std::string title, Action action, std::string keyEquivalent) {
    return addItem(std::make_shared<MenuItem>(std::move(title), std::move(action), std::move(keyEquivalent)));
}

void Menu::insertItem(std::shared_ptr<MenuItem> item, std::size_t index) {
    index = std::min(index, items_.size());
    // An item belongs to one menu at a time. The by-value shared pointer keeps it alive while its
    // former menu lets go of it.
    if (item->menu_) item->menu_->removeItem(item);
    QAction* before = index < items_.size() ? items_[index]->action_q_ : nullptr;
    menu_->insertAction(before, item->action_q_);
    item->menu_ = this;
    if (item->submenu_) item->submenu_->supermenu_ = this;
    items_.insert(items_.begin() + long(index), std::move(item));
}

void Menu::removeItem(const std::shared_ptr<MenuItem>& item) {
    auto it = std::find(items_.begin(), items_.end(), item);
    if (it == items_.end()) return;
    menu_->removeAction(item->action_q_);
    item->menu_ = nullptr;
    if (item->submenu_ && item->submenu_->supermenu_ == this) item->submenu_->supermenu_ = nullptr;
    // Erasing comes last because `item` may refer to the vector's own element, as it does when
    // removeAllItems passes items_.back().
    items_.erase(it);
}

void Menu::removeAllItems() {
    while (!items_.empty()) removeItem(items_.back());
}

std::shared_ptr<MenuItem> Menu::itemWithTitle(const std::string& title) const {
    for (auto& i : items_)
        if (i->title() == title) return i;
    return nullptr;
}
std::shared_ptr<MenuItem> Menu::itemWithTag(long tag) const {
    // Separators are passed over because their default tag of 0 would match a search for 0.
    for (auto& i : items_)
        if (!i->isSeparatorItem() && i->tag() == tag) return i;
    return nullptr;
}
long Menu::indexOfItem(const MenuItem* item) const {
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (items_[i].get() == item) return long(i);
    return -1;
}

// A submenu without a context of its own takes that of the nearest menu above it, so items deep in
// a context menu act on the responder it was opened for.
Responder* Menu::contextResponder() const {
    for (const Menu* m = this; m; m = m->supermenu_)
        if (Responder* context = m->context_.get()) return context;
    return nullptr;
}

void Menu::update() {
    if (!autoenables_) return;
    for (auto& item : items_) validateItem(*item);
}

bool Menu::validateItem(MenuItem& item) {
    if (item.isSeparatorItem()) return false;
    if (item.action().empty()) {
        // A submenu holder is enabled; an item without an action is not.
        item.setEnabled(item.submenu_ != nullptr || item.view_ != nullptr);
        return item.isEnabled();
    }
    Responder* from = contextResponder();
    Responder* target = item.target();
    // A target that was set and is gone disables the item without a search of the chain.
    if (item.hasTarget_ && !target) {
        item.setEnabled(false);
        return false;
    }
    // An explicit target that does not respond becomes null and disables the item. The chain is
    // searched only when no target was set, matching where trigger() would send the action.
    if (target && !target->respondsToAction(item.action())) target = nullptr;
    else if (!target) target = from ? from->targetForAction(item.action()) : Application::targetForAction(item.action());
    item.setEnabled(target && target->validateMenuItem(item));
    return item.isEnabled();
}

void Menu::cancelTracking() {
    // Hiding goes upward from this menu, so a view in a submenu closes its supermenus as well.
    for (Menu* m = this; m; m = m->supermenu_) m->menu_->hide();
}



namespace {
std::shared_ptr<Menu>& mainMenuSlot() {
    static std::shared_ptr<Menu> menu;
    return menu;
}
} // namespace

void MainMenu::set(std::shared_ptr<Menu> menu) { mainMenuSlot() = std::move(menu); }
const std::shared_ptr<Menu>& MainMenu::get() { return mainMenuSlot(); }

// Null covers three cases: no main menu, no item with that title, and an item without a submenu.
std::shared_ptr<Menu> MainMenu::submenuWithTitle(const std::string& title) {
    if (!mainMenuSlot()) return nullptr;
    auto item = mainMenuSlot()->itemWithTitle(title);
    return item ? item->submenu() : nullptr;
}

} // namespace orvo::ui
