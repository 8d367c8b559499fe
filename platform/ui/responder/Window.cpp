/*
 * Turns Qt's key, focus and activation events into calls on a responder chain, and its move and
 * resize events into a stored frame. Key events are converted in the Qt handlers and go to
 * dispatchKeyEvent() or dispatchFlagsChanged(), which start at firstResponder(), or at the window
 * when that is null. makeFirstResponder() can move Qt's focus and focusMoved() can change the
 * first responder, so each may trigger the other; the stored pointer ends the loop. The layout
 * keeps header, content view and bottom strip in that order, whichever is set first.
 */
#include "platform/ui/responder/Window.h"

#include "platform/ui/responder/Menu.h"

#include "platform/ui/views/View.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"

#include <QApplication>
#include <QCursor>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QVBoxLayout>

#include <chrono>
#include <vector>

namespace orvo::ui {

namespace {
double eventSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}
} // namespace

Window::Window(Size contentSize) : QWidget(nullptr) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    resize(int(contentSize.width), int(contentSize.height));
    setFocusPolicy(Qt::StrongFocus);
    focusConnection_ = QObject::connect(qApp, &QApplication::focusChanged, this,
                                        [this](QWidget*, QWidget* now) { focusMoved(now); });
}

Window::~Window() {
    // Both connections go before the children do: deleting a child can move the focus or destroy
    // the first responder, and the handlers would then work on a window that is being torn down.
    QObject::disconnect(focusConnection_);
    QObject::disconnect(firstResponderGone_);
    observers_.clear();
    firstResponder_ = nullptr;
    // Children go while the window is still whole: their destructors may
    // reach back into it (the touch bar strip, first-responder views). A
    // child's destructor may delete another child it owns (a popover's
    // content): each is deleted only if it is still there.
    std::vector<QPointer<QWidget>> children;
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) children.emplace_back(child);
    for (const QPointer<QWidget>& child : children) delete child.data();
    content_ = nullptr;
    strip_ = nullptr;
    header_ = nullptr;
    menuBar_ = nullptr;
}

Responder* Window::firstResponder() const {
    // While a tracked responder is being destroyed, its object pointer can already be null before
    // the destroyed handler has run; the raw pointer must not be handed out then. A responder that
    // is not a QObject has no connection and passes this test.
    if (firstResponder_ && firstResponderObject_.isNull() && firstResponderGone_) return nullptr;
    // A widget taken out of the window (a strip item put away) no longer
    // leads to it: its chain would end short of the window controller.
    if (auto* widget = qobject_cast<QWidget*>(firstResponderObject_.data()); widget && windowOf(widget) != this)
        return nullptr;
    return firstResponder_;
}

std::string Window::title() const { return windowTitle().toStdString(); }
void Window::setTitle(const std::string& title) { setWindowTitle(QString::fromStdString(title)); }

void Window::center() {
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    // This size includes the window's frame. With 1080 available and a frame 480 high, 200 of the
    // spare 600 goes above the window and 400 below.
    const QSize s = frameGeometry().size();
    // A little above the middle, as document windows are placed.
    move(area.x() + (area.width() - s.width()) / 2, area.y() + (area.height() - s.height()) / 3);
}

void Window::setContentView(View* view) {
    // Without this return, setting the same view again would schedule it for deletion while it
    // stays in use.
    if (content_ == view) return;
    if (content_) {
        layout_->removeWidget(content_);
        content_->deleteLater();
    }
    content_ = view;
    if (view) {
        view->setParent(this);
        // The header, when present, holds index 0. Stretch 1 gives the content view the spare
        // height, since both strips are added with 0.
        layout_->insertWidget(header_ ? 1 : 0, view, 1);
        view->show();
    }
}

void Window::setBottomStrip(QWidget* strip) {
    if (strip_ == strip) return;
    if (strip_) {
        layout_->removeWidget(strip_);
        strip_->deleteLater();
    }
    strip_ = strip;
    if (strip) {
        strip->setParent(this);
        layout_->addWidget(strip, 0);
        strip->show();
    }
}

void Window::setHeaderStrip(QWidget* strip) {
    if (header_ == strip) return;
    if (header_) {
        layout_->removeWidget(header_);
        header_->deleteLater();
    }
    header_ = strip;
    if (strip) {
        strip->setParent(this);
        layout_->insertWidget(0, strip, 0);
        strip->show();
    }
}

void Window::showMainMenu() {
    const auto& main = MainMenu::get();
    if (!menuBar_) {
        menuBar_ = new QMenuBar(this);
        layout_->setMenuBar(menuBar_);
    }
    // Cleared before the null test, so a missing main menu leaves an empty bar rather than the old
    // menus.
    menuBar_->clear();
    if (!main) return;
    for (const auto& item : main->items())
        if (item->submenu()) {
            QMenu* menu = item->submenu()->qMenu();
            menu->setTitle(QString::fromStdString(item->title()));
            menuBar_->addMenu(menu);
        }
}

bool Window::makeFirstResponder(Responder* responder) {
    if (responder == firstResponder()) return true;
    if (Responder* current = firstResponder(); current && !current->resignFirstResponder()) return false;
    Responder* target = responder ? responder : this;
    if (responder && (!responder->acceptsFirstResponder() || !responder->becomeFirstResponder())) {
        // Refused: the window becomes first responder, as when nothing is.
        target = this;
    }
    firstResponder_ = target == this ? nullptr : target;
    QObject::disconnect(firstResponderGone_);
    firstResponderGone_ = {};
    firstResponderObject_ = nullptr;
    // Only a responder that is also a QObject can announce its destruction. Any other kind must be
    // replaced before it goes, since just its raw pointer is kept.
    if (auto* object = dynamic_cast<QObject*>(firstResponder_)) {
        firstResponderObject_ = object;
        firstResponderGone_ = QObject::connect(object, &QObject::destroyed, this, [this] {
            firstResponder_ = nullptr;
            QObject::disconnect(firstResponderGone_);
            firstResponderGone_ = {};
            // Observers may add or remove observers while being told. The loop walks a copy, and
            // the lookup by id skips one removed during the round; an added one waits for the next
            // change.
            auto copy = observers_;
            for (auto& [id, fn] : copy)
                if (observers_.count(id)) fn(nullptr);
        });
    }
    // The focus change comes back through focusMoved(), which finds the responder already stored
    // and stops. Setting the focus before storing it would start a second change from inside this
    // one.
    if (auto* w = dynamic_cast<QWidget*>(target); w && w != this && w->focusPolicy() != Qt::NoFocus) w->setFocus();
    auto copy = observers_;
    for (auto& [id, fn] : copy)
        if (observers_.count(id)) fn(firstResponder_);
    return target == responder || responder == nullptr;
}

int Window::addFirstResponderObserver(FirstResponderObserver observer) {
    const int id = nextObserverId_++;
    observers_[id] = std::move(observer);
    return id;
}
void Window::removeFirstResponderObserver(int id) { observers_.erase(id); }

Responder* Window::nextResponder() const {
    if (controller_) return controller_;
    return Responder::nextResponder();
}

bool Window::isKeyWindow() const {
    if (QWidget* w = Application::keyWindow()) return w == this;
    return false;
}


Point Window::mouseLocationOutsideOfEventStream() const {
    const QPoint p = mapFromGlobal(QCursor::pos());
    // Qt counts y down from the top: in a window 400 high, a pointer at Qt y 30 gives 370.
    return {double(p.x()), double(height() - p.y())};
}

bool Window::dispatchKeyEvent(const KeyEvent& e) {
    if (e.type == KeyEvent::Type::KeyDown) {
        if (const auto& hook = Application::keyEventHook(); hook && hook(e)) return true;
        Responder* start = firstResponder() ? firstResponder() : this;
        // When the window itself is the start, keyDown is skipped and only the bound action is
        // tried. If that fails too, keyPressEvent() hands the key to QWidget.
        if (start != this && start->keyDown(e)) return true;
        const Action action = actionForKeyEvent(e);
        return !action.empty() && start->tryToPerform(action, nullptr);
    }
    Responder* start = firstResponder() ? firstResponder() : this;
    return start != this && start->keyUp(e);
}

bool Window::dispatchFlagsChanged(unsigned modifierFlags) {
    KeyEvent e;
    e.type = KeyEvent::Type::FlagsChanged;
    e.modifierFlags = modifierFlags;
    e.timestamp = eventSeconds();
    Responder* start = firstResponder() ? firstResponder() : this;
    return start->flagsChanged(e);
}

namespace {
// The flag of a modifier key (0 for other keys).
unsigned modifierFlagOfKey(int key) {
    switch (key) {
    case Qt::Key_Shift: return modifierFlagsFromQt(Qt::ShiftModifier);
    case Qt::Key_Control: return modifierFlagsFromQt(Qt::ControlModifier);
    case Qt::Key_Alt:
    case Qt::Key_AltGr: return modifierFlagsFromQt(Qt::AltModifier);
    case Qt::Key_Meta: return modifierFlagsFromQt(Qt::MetaModifier);
    default: return 0;
    }
}
} // namespace

void Window::keyPressEvent(QKeyEvent* event) {
    if (const unsigned flag = modifierFlagOfKey(event->key())) {
        // Qt reports the modifiers from before the press on some platforms.
        dispatchFlagsChanged(modifierFlagsFromQt(event->modifiers()) | flag);
        event->accept();
        return;
    }
    if (dispatchKeyEvent(keyEventFromQt(*event, eventSeconds()))) event->accept();
    else QWidget::keyPressEvent(event);
}

void Window::keyReleaseEvent(QKeyEvent* event) {
    if (const unsigned flag = modifierFlagOfKey(event->key())) {
        // The released key's flag is taken out even if Qt still reports it. If Shift is released
        // with Control held and the event carries both, only Control is sent on.
        dispatchFlagsChanged(modifierFlagsFromQt(event->modifiers()) & ~flag);
        event->accept();
        return;
    }
    if (dispatchKeyEvent(keyEventFromQt(*event, eventSeconds()))) event->accept();
    else QWidget::keyReleaseEvent(event);
}

void Window::setFrameAutosaveName(const std::string& name, UserDefaults* defaults) {
    autosaveName_ = name;
    // An empty name also drops the defaults pointer, which turns saveFrame() into a no-op.
    autosaveDefaults_ = name.empty() ? nullptr : defaults;
    if (!autosaveDefaults_) return;
    const auto saved = autosaveDefaults_->arrayForKey(autosaveName_);
    if (!saved || saved->size() != 4) {
        saveFrame();
        return;
    }
    double v[4];
    for (int i = 0; i < 4; ++i) {
        const PlistValue& number = (*saved)[std::size_t(i)];
        if (!number.isNumber()) return saveFrame();
        v[i] = number.doubleValue();
    }
    // A stored {100, 50, 0, 300} has no width and is ignored; the window keeps its frame, and the
    // next move or resize overwrites the entry.
    if (v[2] > 0 && v[3] > 0) setGeometry(QRect(int(v[0]), int(v[1]), int(v[2]), int(v[3])));
}

void Window::saveFrame() {
    if (!autosaveDefaults_) return;
    // geometry() leaves out the title bar and borders, as setGeometry() does. Storing the outer
    // frame's position would shift the window at each restore.
    const QRect g = geometry();
    autosaveDefaults_->setObject(PlistValue(PlistValue::Array{PlistValue(double(g.x())), PlistValue(double(g.y())),
                                                              PlistValue(double(g.width())), PlistValue(double(g.height()))}),
                                 autosaveName_);
}

void Window::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    saveFrame();
}

void Window::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    saveFrame();
}

void Window::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (Responder* initial = initialFirstResponder(); !firstResponder() && initial) makeFirstResponder(initial);
}

void Window::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    if (event->isAccepted()) NotificationCenter::defaultCenter().post(kWindowWillCloseNotification, identityOf(this));
}

void Window::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange) {
        Application::keyWindowMayHaveChanged();
        // This asks for the keys held at this moment, since the state kept from the last event may
        // be stale after another window had the keyboard.
        dispatchFlagsChanged(isActiveWindow() ? modifierFlagsFromQt(QGuiApplication::queryKeyboardModifiers()) : 0);
    }
}

void Window::focusMoved(QWidget* now) {
    // The signal covers the whole application, and null means no widget has the focus. Such
    // changes leave the first responder as it was.
    if (!now || now == this || windowOf(now) != this) return;
    // If focus lands in a plain child of a responder view, the walk passes the child and picks the
    // view. When nothing below the window accepts, the first responder stays.
    for (QWidget* w = now; w && w != this; w = w->parentWidget()) {
        if (auto* r = dynamic_cast<Responder*>(w); r && r->acceptsFirstResponder()) {
            if (r != firstResponder()) makeFirstResponder(r);
            return;
        }
    }
}

// The walk starts at the widget itself, so a Window gives itself. Once ~Window() has finished the
// cast no longer matches, so children deleted after that would find no window.
Window* windowOf(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget())
        if (auto* win = dynamic_cast<const Window*>(w)) return const_cast<Window*>(win);
    return nullptr;
}

} // namespace orvo::ui
