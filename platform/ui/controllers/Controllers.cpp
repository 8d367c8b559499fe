/*
 * Creates views and windows on first request and turns their Qt events into controller calls. Each
 * controller puts an event filter on its view or window: show and hide become the appear and
 * disappear hooks, and a close is first put to shouldClose_ and then announced to the observers.
 * The filters hold a plain reference to their controller, so the destructors detach them before
 * deleting them. A window is owned by its controller, while a view is only tracked through a
 * QPointer and may go first.
 */
#include "platform/ui/controllers/Controllers.h"

#include <QCloseEvent>
#include <QEvent>

namespace orvo::ui {

// ------------------------------------------------------------ ViewController

class ViewController::ShowWatcher : public QObject {
public:
    explicit ShowWatcher(ViewController& owner) : owner_(owner) {}
    QObject* watched_ = nullptr; // compared only: the view may be half destroyed
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Once view_ has become null the view is being torn down, and the hooks are no longer
        // called for it.
        if (watched == watched_ && !owner_.view_.isNull()) {
            if (event->type() == QEvent::Show) {
                owner_.viewWillAppear();
                owner_.viewDidAppear();
            } else if (event->type() == QEvent::Hide) {
                owner_.viewWillDisappear();
                owner_.viewDidDisappear();
            }
        }
        // The event is only watched, so the view still handles it afterwards.
        return false;
    }

private:
    ViewController& owner_;
};

ViewController::ViewController() = default;

ViewController::~ViewController() {
    // The view can outlive its controller, so both the filter and the responder link back to this
    // object must go. The link is cleared only if it still points here, which spares a responder
    // someone else has put in.
    if (view_) {
        view_->removeEventFilter(watcher_);
        if (auto* r = dynamic_cast<Responder*>(view_.data()); r && r->nextResponder() == this) r->setNextResponder(nullptr);
    }
    delete watcher_;
}

View* ViewController::view() {
    // loading_ stops a view() call made inside loadView from loading again, and tells setView to
    // leave viewDidLoad to this method. loaded_ stays true even if the view is later destroyed;
    // view() then returns null instead of loading a second one.
    if (!loaded_ && !loading_) {
        loading_ = true;
        if (!view_) loadView();
        loading_ = false;
        loaded_ = true;
        viewDidLoad();
    }
    return view_.data();
}

void ViewController::loadView() { setView(new View()); }

void ViewController::setView(View* view) {
    if (view_) {
        view_->removeEventFilter(watcher_);
        if (auto* r = dynamic_cast<Responder*>(view_.data()); r && r->nextResponder() == this) r->setNextResponder(nullptr);
    }
    view_ = view;
    if (!view) return;
    if (!watcher_) watcher_ = new ShowWatcher(*this);
    watcher_->watched_ = view;
    view->installEventFilter(watcher_);
    // The controller follows its view on the responder chain.
    if (auto* r = dynamic_cast<Responder*>(view)) r->setNextResponder(this);
    // A view set from outside counts as the load, so viewDidLoad runs now and view() will not call
    // loadView. Replacing the view later does not run viewDidLoad again.
    if (!loading_ && !loaded_) {
        loaded_ = true;
        viewDidLoad();
    }
}

Responder* ViewController::nextResponder() const {
    if (Responder* explicitNext = Responder::nextResponder()) return explicitNext;
    if (!view_) return nullptr;
    // The search starts at the parent because the view's own next responder is this controller;
    // starting at the view would make the chain a loop.
    for (QWidget* p = view_->parentWidget(); p; p = p->parentWidget())
        if (auto* r = dynamic_cast<Responder*>(p)) return r;
    return nullptr;
}

void ViewController::setRepresentedObject(AnyValue object) {
    // The change calls bracket the assignment so that bindings on paths through this key move over
    // to the new object.
    willChangeValueForKey("representedObject");
    representedObject_ = std::move(object);
    didChangeValueForKey("representedObject");
}

AnyValue ViewController::valueForKey(const std::string& key) const {
    if (key == "representedObject") return representedObject_;
    if (key == "title") return title_;
    return {};
}

bool ViewController::setValue(const AnyValue& value, const std::string& key) {
    if (key == "representedObject") {
        setRepresentedObject(value);
        return true;
    }
    if (key == "title") {
        // A value that is not a string is refused, and neither the title nor its observers are
        // touched.
        if (auto s = value.string()) {
            willChangeValueForKey("title");
            title_ = *s;
            didChangeValueForKey("title");
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------- WindowController

class WindowController::CloseWatcher : public QObject {
public:
    explicit CloseWatcher(WindowController& owner) : owner_(owner) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::Close) return false;
        if (owner_.shouldClose_ && !owner_.shouldClose_()) {
            event->ignore(); // the window stays; nobody is told of a close
            return true;
        }
        // The observers run before the window has handled the event, so they still find it open.
        owner_.windowWillClose();
        return false;
    }

private:
    WindowController& owner_;
};

WindowController::WindowController() = default;

WindowController::~WindowController() {
    // Detached first, so that nothing the window does while being torn down calls back into a
    // half-destroyed controller.
    if (window_) {
        window_->removeEventFilter(watcher_);
        window_->setWindowController(nullptr);
    }
    delete watcher_;
    // The content view belongs to the window: drop the controller first so it
    // unhooks from a live view.
    content_.reset();
    window_.reset();
}

Window* WindowController::window() {
    if (!loaded_ && !loading_) {
        loading_ = true;
        // A window set beforehand skips loadWindow but still gets windowDidLoad here, because
        // setWindow, unlike ViewController::setView, does not mark the load as done.
        if (!window_) loadWindow();
        loading_ = false;
        loaded_ = true;
        windowDidLoad();
    }
    return window_.get();
}

void WindowController::loadWindow() { setWindow(new Window()); }

void WindowController::setWindow(Window* window) {
    // Resetting a unique_ptr to the pointer it already holds would delete the window and keep a
    // dangling pointer.
    if (window_.get() == window) return;
    if (window_) window_->removeEventFilter(watcher_);
    window_.reset(window);
    if (!window) return;
    if (!watcher_) watcher_ = new CloseWatcher(*this);
    window->installEventFilter(watcher_);
    window->setWindowController(this);
}

void WindowController::showWindow() {
    Window* w = window();
    if (!w) return;
    w->show();
    w->raise();
    w->activateWindow();
}

void WindowController::close() {
    // Goes through the close event, so shouldClose_ can still refuse. A window that was never
    // loaded is not loaded just to be closed.
    if (window_) window_->close();
}

int WindowController::onWindowWillClose(std::function<void()> fn) {
    const int id = nextId_++;
    closeObservers_[id] = std::move(fn);
    return id;
}

void WindowController::windowWillClose() {
    // Iterating over a copy lets an observer register others, which are first told at the next
    // close. The lookup in the live map skips entries that have been removed during the loop. Ids
    // only grow, so observers run in the order they were added.
    auto copy = closeObservers_;
    for (auto& [id, fn] : copy)
        if (closeObservers_.count(id)) fn();
}

void WindowController::synchronizeWindowTitleWithDocumentName(const std::string& displayName) {
    if (Window* w = window()) w->setTitle(windowTitleForDocumentDisplayName(displayName));
}

void WindowController::setContentViewController(std::shared_ptr<ViewController> controller) {
    // If this drops the last reference to the previous controller, it is destroyed while its view
    // is still in the window and can unhook itself.
    content_ = std::move(controller);
    // A null controller leaves the window's present content view in place.
    if (Window* w = window(); w && content_) w->setContentView(content_->view());
}

} // namespace orvo::ui
