// The Touch Bar stand-in: a strip of controls along the bottom of the
// window, showing the items of the touch bar that the responder chain offers
// at the moment.
//
// A responder that is a TouchBarProvider makes its touch bar once (on first
// use) with makeTouchBar(): identifiers of the default items, the items the
// user may choose from, and a delegate that makes the item for an
// identifier. The strip asks the chain from the window's first responder
// outwards: the nearest bar is shown; a bar further out that holds
// kTouchBarOtherItemsProxyIdentifier shows the nearer items in its place.
// The strip rebuilds whenever the first responder changes. Item widgets
// belong to their items (a bar keeps the items it made). Main thread only.
#pragma once

#include "platform/ui/responder/Window.h"

#include <QPointer>
#include <QWidget>

#include <map>
#include <memory>
#include <string>
#include <vector>

class QHBoxLayout;

namespace orvo {
class UserDefaults;
}

namespace orvo::ui {

inline constexpr const char* kTouchBarFixedSpaceSmallIdentifier = "orvo.touchbar.fixedSpaceSmall";
inline constexpr const char* kTouchBarFlexibleSpaceIdentifier = "orvo.touchbar.flexibleSpace";
inline constexpr const char* kTouchBarOtherItemsProxyIdentifier = "orvo.touchbar.otherItemsProxy";

class TouchBarItem {
public:
    explicit TouchBarItem(std::string identifier) : identifier_(std::move(identifier)) {}
    virtual ~TouchBarItem();
    const std::string& identifier() const { return identifier_; }
    const std::string& customizationLabel() const { return label_; }
    void setCustomizationLabel(std::string label) { label_ = std::move(label); }
    // The item's widget (owned by the item), or null.
    virtual QWidget* view() const = 0;

private:
    std::string identifier_, label_;
};

// An item showing a widget; the item takes ownership.
class CustomTouchBarItem : public TouchBarItem {
public:
    CustomTouchBarItem(std::string identifier, QWidget* view = nullptr, std::string label = {});
    ~CustomTouchBarItem() override;
    QWidget* view() const override { return view_.data(); }
    void setView(QWidget* view);

private:
    QPointer<QWidget> view_;
};

class TouchBar;

class TouchBarDelegate {
public:
    virtual ~TouchBarDelegate() = default;
    // Null when the delegate has no item for the identifier.
    virtual std::shared_ptr<TouchBarItem> makeItemForIdentifier(TouchBar& bar, const std::string& identifier) = 0;
};

class TouchBar {
public:
    const std::string& customizationIdentifier() const { return customizationIdentifier_; }
    void setCustomizationIdentifier(std::string id) { customizationIdentifier_ = std::move(id); }
    const std::vector<std::string>& defaultItemIdentifiers() const { return defaults_; }
    void setDefaultItemIdentifiers(std::vector<std::string> ids) { defaults_ = std::move(ids); }
    const std::vector<std::string>& customizationAllowedItemIdentifiers() const { return allowed_; }
    void setCustomizationAllowedItemIdentifiers(std::vector<std::string> ids) { allowed_ = std::move(ids); }
    // The user's choice (only allowed identifiers are kept); empty = defaults.
    void setItemIdentifiers(std::vector<std::string> ids);
    const std::vector<std::string>& itemIdentifiers() const;

    // Not owned; must outlive the bar or be reset.
    void setDelegate(TouchBarDelegate* delegate) { delegate_ = delegate; }
    TouchBarDelegate* delegate() const { return delegate_; }

    // The item for an identifier, made by the delegate on first request and
    // kept. Null for spaces, the proxy and identifiers nobody makes (a null
    // answer is not kept: the delegate is asked again next time).
    std::shared_ptr<TouchBarItem> itemForIdentifier(const std::string& identifier);
    // Forgets made items (the next request asks the delegate again).
    void invalidateItems() { items_.clear(); }

    // The user's choice persists in user defaults under
    // touchBarCustomizationDefaultsKey(customizationIdentifier()) as an array
    // of identifier strings. Restoring keeps the allowed string entries and
    // ignores anything else (a missing, empty or malformed value leaves the
    // defaults in force); a bar without customization identifier neither
    // saves nor restores. Saving the defaults removes the key.
    void restoreCustomization(const UserDefaults& defaults);
    void saveCustomization(UserDefaults& defaults) const;

private:
    std::string customizationIdentifier_;
    std::vector<std::string> defaults_, allowed_, chosen_;
    TouchBarDelegate* delegate_ = nullptr;
    std::map<std::string, std::shared_ptr<TouchBarItem>> items_;
};

std::string touchBarCustomizationDefaultsKey(const std::string& customizationIdentifier);

// Mixed into responders that offer a touch bar. A bar made here restores
// the user's saved choice from UserDefaults::standardUserDefaults().
class TouchBarProvider {
public:
    // The bar goes with its provider; while its items go (their widgets
    // with them), the provider offers no bar.
    virtual ~TouchBarProvider() {
        auto bar = std::move(bar_);
        made_ = true;
        bar.reset();
    }
    // The bar, made with makeTouchBar on first use (may be null).
    std::shared_ptr<TouchBar> touchBar();
    void setTouchBar(std::shared_ptr<TouchBar> bar) { bar_ = std::move(bar); made_ = true; }

protected:
    virtual std::shared_ptr<TouchBar> makeTouchBar() = 0;

private:
    std::shared_ptr<TouchBar> bar_;
    bool made_ = false;
};

class TouchBarStrip : public QWidget {
public:
    // Installs itself as `window`'s bottom strip and follows its first
    // responder.
    explicit TouchBarStrip(Window* window);
    ~TouchBarStrip() override;

    // Recomputes the shown items from the responder chain now (a rebuild
    // asked for while one runs happens once it is done). The chain starts
    // at the window's first responder, or at the window when none is.
    void rebuild();
    // What is shown, in order (spaces included).
    const std::vector<std::string>& shownIdentifiers() const { return shown_; }
    // The widget shown for an identifier, or null.
    QWidget* widgetForIdentifier(const std::string& identifier) const;

    static constexpr int kStripHeight = 30;

private:
    void rebuildOnce();
    void clear();
    QPointer<Window> window_;
    QHBoxLayout* layout_;
    int observer_ = 0;
    bool rebuilding_ = false, rebuildAgain_ = false;
    std::vector<std::string> shown_;
    std::vector<std::shared_ptr<TouchBarItem>> shownItems_;
    std::vector<QWidget*> spacers_;
};

} // namespace orvo::ui
