// A top-level window: a content view above an optional strip along the
// bottom (the Touch Bar stand-in lives there), a first responder, and key
// dispatch through the responder chain.
//
// Presses and releases of a modifier key alone go along the chain as
// flagsChanged with the modifiers held after them; an activation change
// sends the modifiers held now (none when the window lost activation), so a
// modifier released while another window was active is not left "down".
// Key presses that no widget consumed reach the window; it offers them to the
// application's key hook (learned shortcuts), then to the first responder's
// chain (keyDown), then maps them through the key bindings to an action
// ("cancelOperation:", "deleteBackward:", ...) sent along the chain.
// The window follows Qt's focus: when focus moves to a widget inside it, the
// nearest responder at or above that widget that accepts first responder
// becomes first responder. Observers are told of every change.
//
// Notifications (NotificationCenter::defaultCenter(), object = the Window):
// kWindowWillCloseNotification when a close is accepted (before the window
// hides), kWindowDidBecomeKeyNotification / kWindowDidResignKeyNotification
// when Application::keyWindow() changes (Qt activation or a pinned window).
// Main thread.
#pragma once

#include "platform/ui/responder/Responder.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>

class QMenuBar;
class QVBoxLayout;

namespace orvo {
class UserDefaults;
}

namespace orvo::ui {

class View;

inline constexpr const char* kWindowWillCloseNotification = "OrvoWindowWillCloseNotification";
inline constexpr const char* kWindowDidBecomeKeyNotification = "OrvoWindowDidBecomeKeyNotification";
inline constexpr const char* kWindowDidResignKeyNotification = "OrvoWindowDidResignKeyNotification";

class Window : public QWidget, public Responder {
public:
    explicit Window(Size contentSize = {480, 360});
    ~Window() override;

    std::string title() const;
    void setTitle(const std::string& title);
    // Centres the window on its screen (slightly above the middle).
    void center();

    // The content view fills the window above the bottom strip. The window
    // takes ownership.
    void setContentView(View* view);
    View* contentView() const { return content_; }
    // A widget along the bottom edge (null removes it). The window owns it.
    void setBottomStrip(QWidget* strip);
    QWidget* bottomStrip() const { return strip_; }
    // A widget along the top edge, above the content view (the title-bar
    // accessory host lives there; null removes it). The window owns it.
    void setHeaderStrip(QWidget* strip);
    QWidget* headerStrip() const { return header_; }

    // Null when the window itself is first responder. A first responder
    // widget that is destroyed stops being first responder (observers are
    // told); one that is moved out of the window is not first responder
    // while it is outside.
    Responder* firstResponder() const;

    // Shows the application's main menu (MainMenu) as this window's menu
    // bar, or refreshes it after the main menu changed. Shortcuts of its
    // items work while the window is active.
    void showMainMenu();
    QMenuBar* menuBar() const { return menuBar_; }
    // Asks the current first responder to resign and `responder` to become
    // first responder (null: the window itself). Returns false when either
    // refuses: if the current one refuses to resign nothing changes; if the
    // new one refuses, the window itself is first responder.
    bool makeFirstResponder(Responder* responder);
    // Held weakly (null once gone).
    Responder* initialFirstResponder() const { return initialFirstResponder_.get(); }
    void setInitialFirstResponder(Responder* r) { initialFirstResponder_.reset(r); }

    using FirstResponderObserver = std::function<void(Responder* now)>;
    int addFirstResponderObserver(FirstResponderObserver observer);
    void removeFirstResponderObserver(int id);

    // The window controller follows the window on the chain.
    void setWindowController(Responder* controller) { controller_ = controller; }
    Responder* windowController() const { return controller_; }
    Responder* nextResponder() const override;

    bool isKeyWindow() const;
    // The pointer in y-up window coordinates.
    Point mouseLocationOutsideOfEventStream() const;

    // Dispatch of a key event as described above; returns whether used.
    bool dispatchKeyEvent(const KeyEvent& event);
    // Sends a FlagsChanged event along the chain from the first responder.
    bool dispatchFlagsChanged(unsigned modifierFlags);

    // The frame autosave name: when set (non-empty), a frame stored under it
    // in `defaults` is restored at once, and every move and resize stores
    // the frame ({x, y, width, height} of geometry()) there. Not owned;
    // `defaults` must outlive the window or be unset with an empty name.
    void setFrameAutosaveName(const std::string& name, UserDefaults* defaults);
    const std::string& frameAutosaveName() const { return autosaveName_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void focusMoved(QWidget* now);
    void saveFrame();
    std::string autosaveName_;
    UserDefaults* autosaveDefaults_ = nullptr;
    QVBoxLayout* layout_;
    View* content_ = nullptr;
    QPointer<QWidget> strip_;
    QPointer<QWidget> header_;
    QMenuBar* menuBar_ = nullptr;
    Responder* firstResponder_ = nullptr;
    QPointer<QObject> firstResponderObject_; // when the responder is a QObject
    QMetaObject::Connection firstResponderGone_;
    WeakResponder initialFirstResponder_;
    Responder* controller_ = nullptr;
    std::map<int, FirstResponderObserver> observers_;
    int nextObserverId_ = 1;
    QMetaObject::Connection focusConnection_;
};

// The Window a widget is in, if any.
Window* windowOf(const QWidget* widget);

} // namespace orvo::ui
