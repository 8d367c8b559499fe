// Menus over QMenu/QAction. A MenuItem keeps the item's model (title, key
// equivalent, modifiers, target, action, represented object, state, enabled)
// and mirrors it onto its QAction. Triggering an item sends its action to its
// target, or, with no target, along the responder chain (from the menu's
// context responder when set, else from the key window's first responder).
// Targets and context responders are held weakly: an item whose target is
// gone is disabled and sends nothing, and a context responder that is gone
// leaves the key window's chain. A context menu popped up for a responder
// (popUpContextMenu) starts there only while it is open and until its chosen
// item has sent its action; afterwards its items act on the key window's
// chain again (a shared menu, such as a submenu of the main menu, serves
// every window).
// A menu validates its items each time it is about to show (and on
// update()): an item with an action is enabled when someone on the chain
// responds and its validateMenuItem says yes; the validator may also change
// the title, state and key equivalent. An item is validated again just
// before it sends its action (a shortcut may fire long after the menu last
// showed), and every menu with key equivalents is validated when a key press
// is about to be matched against shortcuts, so a shortcut is live exactly
// when its item would be enabled. An item may show a widget in place of its
// title (setView). Main thread only.
#pragma once

#include "platform/ui/responder/Responder.h"

#include <QIcon>
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QAction;
class QMenu;

namespace orvo::ui {

class Menu;

enum class ControlStateValue { Off = 0, On = 1, Mixed = -1 };

class MenuItem : public ActionSender {
public:
    MenuItem(std::string title = {}, Action action = {}, std::string keyEquivalent = {});
    ~MenuItem() override;
    static std::shared_ptr<MenuItem> separatorItem();

    const std::string& title() const { return title_; }
    void setTitle(std::string title);
    const Action& action() const { return action_; }
    void setAction(Action action) { action_ = std::move(action); }
    // Null when none was set or it is gone.
    Responder* target() const { return target_.get(); }
    void setTarget(Responder* target) {
        target_.reset(target);
        hasTarget_ = target != nullptr;
    }
    // The key (lower case, "s"; upper case implies Shift) and the modifiers
    // (Command by default) of the item's shortcut.
    const std::string& keyEquivalent() const { return keyEquivalent_; }
    void setKeyEquivalent(std::string key);
    unsigned keyEquivalentModifierMask() const { return modifierMask_; }
    void setKeyEquivalentModifierMask(unsigned mask);
    AnyValue representedObject() const override { return representedObject_; }
    void setRepresentedObject(AnyValue object) { representedObject_ = std::move(object); }
    long tag() const override { return tag_; }
    void setTag(long tag) { tag_ = tag; }
    ControlStateValue state() const { return state_; }
    void setState(ControlStateValue state);
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    bool isSeparatorItem() const { return separator_; }
    void setImage(QIcon image);
    void setHidden(bool hidden);
    bool isHidden() const { return hidden_; }
    const std::shared_ptr<Menu>& submenu() const { return submenu_; }
    void setSubmenu(std::shared_ptr<Menu> submenu);
    Menu* menu() const { return menu_; }

    // Sends the action as a click on the item would (after validating it
    // again); false when disabled or nobody performed it.
    bool trigger();
    // A widget shown in the menu instead of the title (owned by the item).
    void setView(QWidget* view);
    QWidget* view() const;
    // The item whose view is `widget` or one of its ancestors (null if none).
    static MenuItem* enclosingMenuItem(const QWidget* widget);
    QAction* qAction() const { return action_q_; }

private:
    friend class Menu;
    void syncShortcut();
    void attachTo(Menu* menu);
    std::string title_;
    Action action_;
    std::string keyEquivalent_;
    unsigned modifierMask_ = kCommandKeyMask;
    WeakResponder target_;
    bool hasTarget_ = false; // set, even if it is gone since
    AnyValue representedObject_;
    long tag_ = 0;
    ControlStateValue state_ = ControlStateValue::Off;
    bool enabled_ = true;
    bool hidden_ = false;
    bool separator_ = false;
    std::shared_ptr<Menu> submenu_;
    Menu* menu_ = nullptr;
    QAction* action_q_;
    QPointer<QWidget> view_;
};

class Menu {
public:
    explicit Menu(std::string title = {});
    ~Menu();
    Menu(const Menu&) = delete;
    Menu& operator=(const Menu&) = delete;

    const std::string& title() const { return title_; }
    const std::vector<std::shared_ptr<MenuItem>>& items() const { return items_; }
    std::shared_ptr<MenuItem> addItem(std::shared_ptr<MenuItem> item);
    std::shared_ptr<MenuItem> addItem(std::string title, Action action, std::string keyEquivalent = {});
    void insertItem(std::shared_ptr<MenuItem> item, std::size_t index);
    void removeItem(const std::shared_ptr<MenuItem>& item);
    void removeAllItems();
    std::shared_ptr<MenuItem> itemWithTitle(const std::string& title) const;
    std::shared_ptr<MenuItem> itemWithTag(long tag) const;
    long indexOfItem(const MenuItem* item) const;

    // Validation follows the responder chain (default on).
    bool autoenablesItems() const { return autoenables_; }
    void setAutoenablesItems(bool on) { autoenables_ = on; }
    // Where actions of target-less items start (the view of a menu made for
    // it); null = the key window's first responder. Held weakly.
    void setContextResponder(Responder* responder);
    // The context responder of this menu or the nearest supermenu that has
    // one (null when none is set or it is gone).
    Responder* contextResponder() const;
    // Pops the menu up at `globalPosition` (screen pixels) as the context
    // menu of `responder`, which is its context responder until the menu has
    // closed and its chosen item has sent its action.
    void popUpContextMenu(Responder* responder, QPoint globalPosition);

    // Validates every item now (done when the menu is about to show).
    void update();
    // Validates one item: enables it when its target (or the responder chain)
    // responds and validateMenuItem agrees. Returns the new enabled state.
    bool validateItem(MenuItem& item);
    // Closes the menu if it is showing (a view inside it asked to).
    void cancelTracking();

    QMenu* qMenu() const { return menu_.get(); }

private:
    friend class MenuItem;
    std::string title_;
    std::vector<std::shared_ptr<MenuItem>> items_;
    std::unique_ptr<QMenu> menu_;
    void endContextMenuSoon();
    bool autoenables_ = true;
    WeakResponder context_;
    // Counts context menu pop-ups; the one open ends its own context only.
    unsigned long contextSession_ = 0;
    bool contextIsPopUp_ = false;
    Menu* supermenu_ = nullptr;
};

// The application's main menu: its items' submenus are the menus of the
// menu bar each window shows (Window::showMainMenu). Items are reached by
// title for code that fills a submenu later (the Notes menu).
class MainMenu {
public:
    static void set(std::shared_ptr<Menu> menu);
    static const std::shared_ptr<Menu>& get();
    // The submenu of the top-level item titled `title`, or null.
    static std::shared_ptr<Menu> submenuWithTitle(const std::string& title);
};

} // namespace orvo::ui
