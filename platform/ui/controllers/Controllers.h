// Window controllers and view controllers.
//
// A WindowController owns its window, made once on first request
// (loadWindow, then windowDidLoad), and sits after the window on the
// responder chain, followed by its document. A ViewController owns the view
// it loads once (loadView, then viewDidLoad), sits after that view on the
// chain, and has an observable "representedObject" that bindings can follow
// ("representedObject.playbackInfoManager.pitchAdjustment"). View
// controllers are made as std::shared_ptr so bindings can hold them weakly.
// Main thread only.
#pragma once

#include "platform/ui/bindings/KeyValue.h"
#include "platform/ui/responder/Window.h"
#include "platform/ui/views/View.h"

#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace orvo::ui {

class ViewController : public Responder, public Observable, public KeyValueCoding {
public:
    ViewController();
    ~ViewController() override;

    // Loads the view on first call.
    View* view();
    bool isViewLoaded() const { return loaded_; }
    // Sets the view (before or instead of loading).
    void setView(View* view);

    const AnyValue& representedObject() const { return representedObject_; }
    void setRepresentedObject(AnyValue object);
    const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); }

    Responder* nextResponder() const override;

    AnyValue valueForKey(const std::string& key) const override;
    bool setValue(const AnyValue& value, const std::string& key) override;

protected:
    // Builds the view (default: an empty View) and calls setView.
    virtual void loadView();
    virtual void viewDidLoad() {}
    virtual void viewWillAppear() {}
    virtual void viewDidAppear() {}
    virtual void viewWillDisappear() {}
    virtual void viewDidDisappear() {}

private:
    class ShowWatcher;
    QPointer<View> view_;
    ShowWatcher* watcher_ = nullptr;
    bool loaded_ = false, loading_ = false;
    AnyValue representedObject_;
    std::string title_;
};

class WindowController : public Responder {
public:
    WindowController();
    ~WindowController() override;

    // Loads the window on first call.
    Window* window();
    bool isWindowLoaded() const { return loaded_; }

    // Shows the window (loading it), raises it and makes it active.
    void showWindow();
    // Closes the window; the close observers are told first.
    void close();
    int onWindowWillClose(std::function<void()> fn);
    // Asked before every close of the window (its close button, close());
    // false keeps the window open and tells no close observer. Null: closes.
    void setWindowShouldClose(std::function<bool()> fn) { shouldClose_ = std::move(fn); }

    // The document after this controller on the chain (not owned).
    Responder* document() const { return document_; }
    void setDocument(Responder* document) { document_ = document; }
    Responder* nextResponder() const override { return document_; }

    // The title shown for a document's display name (default: the name).
    virtual std::string windowTitleForDocumentDisplayName(const std::string& displayName) const {
        return displayName;
    }
    void synchronizeWindowTitleWithDocumentName(const std::string& displayName);

    // The content view controller's view fills the window.
    void setContentViewController(std::shared_ptr<ViewController> controller);
    const std::shared_ptr<ViewController>& contentViewController() const { return content_; }

protected:
    // Makes the window (default: an empty Window) and calls setWindow.
    virtual void loadWindow();
    virtual void windowDidLoad() {}
    void setWindow(Window* window);

private:
    class CloseWatcher;
    std::unique_ptr<Window> window_;
    CloseWatcher* watcher_ = nullptr;
    bool loaded_ = false, loading_ = false;
    Responder* document_ = nullptr;
    std::shared_ptr<ViewController> content_;
    std::map<int, std::function<void()>> closeObservers_;
    std::function<bool()> shouldClose_;
    int nextId_ = 1;
    friend class CloseWatcher;
    void windowWillClose();
};

} // namespace orvo::ui
