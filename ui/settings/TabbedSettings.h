// The song settings pane beside the song view: a header strip of three tab
// titles ("Isolation", "Beats", "Notes"), the content area that shows the
// selected tab's view, the section header the tabs share (a title between two
// hairlines) and the pane's plain background.
//
// The pane owns its three tab controllers and the views of the tabs not shown
// (the shown one goes with the pane's view tree); the isolation tab holds the pane
// only as a plain pointer to its KeldraPlaybackController face (the pane
// outlives it: the window controller clears it on close). The two subjects
// keep no value: what is sent before the isolation tab listens is lost.
//
// Main thread only.
#pragma once

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Observable.h"
#include "platform/reactive/Signal.h"
#include "platform/ui/controllers/Controllers.h"
#include "platform/ui/views/View.h"

#include <QMetaObject>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace orvo {
class KeldraSettingsController;
}

namespace orvo::ui {

class OrvoBeatSettingsViewController;
class OrvoNoteSettingsViewController;
class SettingsAnimation;

// What the isolation tab gets from the pane: the isolation settings
// controller of the document, and whether playback runs.
class KeldraPlaybackController {
public:
    virtual ~KeldraPlaybackController() = default;
    virtual reactive::Signal<std::shared_ptr<KeldraSettingsController>> keldraControllerSubject() const = 0;
    virtual reactive::Signal<bool> playbackActiveSubject() const = 0;
};

// The isolation tab as the pane sees it. The real one is made by the
// isolation panel's library through setIsolationTabFactory; without a
// factory an empty tab stands in.
class IsolationTabViewController : public ViewController {
public:
    // Null clears it (the window controller does so when the window closes).
    virtual void setKeldraPlaybackController(KeldraPlaybackController* controller) = 0;
};

class EmptyIsolationTabViewController final : public IsolationTabViewController {
public:
    void setKeldraPlaybackController(KeldraPlaybackController* controller) override { controller_ = controller; }
    KeldraPlaybackController* keldraPlaybackController() const { return controller_; }

private:
    KeldraPlaybackController* controller_ = nullptr;
};

using IsolationTabFactory = std::function<std::shared_ptr<IsolationTabViewController>()>;
// Replaces the maker of the isolation tab (empty function: the stand-in).
void setIsolationTabFactory(IsolationTabFactory factory);

// ---- Tab header ---------------------------------------------------------------

inline constexpr int64_t kTabIndexNotFound = std::numeric_limits<int64_t>::max();

// The header strip: three titles sharing its width, the selected tab filled
// and outlined. Observable key "tabIndex". The tab changes on release.
class OrvoTabbedSettingsHeaderView : public View, public Observable {
public:
    static constexpr const char* kTabIndexKey = "tabIndex";
    static constexpr Size kIntrinsicSize{219, 31};

    explicit OrvoTabbedSettingsHeaderView(Rect frame = {{0, 0}, kIntrinsicSize}, View* superview = nullptr);
    ~OrvoTabbedSettingsHeaderView() override;

    int64_t tabIndex() const { return tabIndex_; }
    void setTabIndex(int64_t index);
    const std::vector<std::string>& titles() const { return titles_; }

    // Relative to the bounds origin, full bounds height; the three overlap by
    // one point; any other index gives the zero rectangle.
    Rect rectForTabIndex(int64_t index) const;
    // The first tab whose rectangle holds the point (half-open), else
    // kTabIndexNotFound.
    int64_t tabIndexForPoint(Point pointInView) const;
    // A release at a point in view coordinates.
    void mouseUp(Point pointInView);

    // Colours of the selected tab and titles, chosen by the window's key state.
    Color selectedBackgroundColor() const;
    Color titleColorForIndex(int64_t index) const;

    AnyValue valueForKey(const std::string& key) const override;
    void drawRect(Rect dirty) override;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void observeWindowKeyState();

    int64_t tabIndex_ = 0;
    std::vector<std::string> titles_;
    NotificationToken becameKey_, resignedKey_;
    const QWidget* observedWindow_ = nullptr;
};

// ---- Section header -------------------------------------------------------------

// A title between a short rule (16 points) and a rule that runs from 5
// points after the title to the right edge.
class OrvoSettingsHeaderView : public View {
public:
    static constexpr double kTitleInset = 21;

    explicit OrvoSettingsHeaderView(Rect frame = {}, View* superview = nullptr);

    const std::string& title() const { return title_; }
    void setTitle(std::string title);
    // The title's frame (y-up), as the title field would have it.
    Rect titleFrame() const;
    // The two rules.
    std::pair<Rect, Rect> ruleRects() const;

    void drawRect(Rect dirty) override;

private:
    std::string title_;
};

// The pane's opaque background ("F7F7F7").
class OrvoTabbedSettingsBackgroundView : public View {
public:
    explicit OrvoTabbedSettingsBackgroundView(Rect frame = {}, View* superview = nullptr);
    static Color backgroundColor();
    void drawRect(Rect dirty) override;
};

// ---- The pane ---------------------------------------------------------------------

// A subject: the stream others observe and the input that sends on it.
template <class T> struct SettingsSubject {
    SettingsSubject() : SettingsSubject(reactive::Signal<T>::pipe()) {}
    reactive::Signal<T> signal;
    reactive::Observer<T> input;

private:
    explicit SettingsSubject(std::pair<reactive::Signal<T>, reactive::Observer<T>> p)
        : signal(std::move(p.first)), input(std::move(p.second)) {}
};

class OrvoTabbedSettingsViewController : public ViewController, public KeldraPlaybackController {
public:
    static constexpr const char* kTabIndexKey = "tabIndex";
    // Made as a shared object (bindings hold it weakly).
    static std::shared_ptr<OrvoTabbedSettingsViewController> create();
    ~OrvoTabbedSettingsViewController() override;

    int64_t tabIndex() const { return tabIndex_; }
    // Out of 0 ..< number of tab views (every index before the view loads)
    // becomes 0; the stored index does nothing.
    void setTabIndex(int64_t index);
    void transitionToViewWithIndex(int64_t index);

    const std::shared_ptr<IsolationTabViewController>& effectsViewController() const { return effects_; }
    const std::shared_ptr<OrvoBeatSettingsViewController>& beatsViewController() const { return beats_; }
    const std::shared_ptr<OrvoNoteSettingsViewController>& notesViewController() const { return notes_; }

    reactive::Signal<std::shared_ptr<KeldraSettingsController>> keldraControllerSubject() const override {
        return keldra_.signal;
    }
    reactive::Signal<bool> playbackActiveSubject() const override { return active_.signal; }
    // The window controller's side of the subjects.
    void sendKeldraSettingsController(const std::shared_ptr<KeldraSettingsController>& controller) const {
        keldra_.input.sendValue(controller);
    }
    void sendPlaybackActive(bool active) const { active_.input.sendValue(active); }

    OrvoTabbedSettingsHeaderView* headerView() const { return header_; }
    View* contentView() const { return content_; }
    // The shown tab's fade-in (0.25 s) while the pane is on screen.
    SettingsAnimation* animation() const { return animation_; }
    const std::vector<View*>& settingsViews() const { return settingsViews_; }

    AnyValue valueForKey(const std::string& key) const override;
    bool setValue(const AnyValue& value, const std::string& key) override;

protected:
    OrvoTabbedSettingsViewController();
    void loadView() override;
    void viewDidLoad() override;

private:
    std::shared_ptr<IsolationTabViewController> effects_;
    std::shared_ptr<OrvoBeatSettingsViewController> beats_;
    std::shared_ptr<OrvoNoteSettingsViewController> notes_;
    int64_t tabIndex_ = 0;
    SettingsSubject<std::shared_ptr<KeldraSettingsController>> keldra_;
    SettingsSubject<bool> active_;
    OrvoTabbedSettingsHeaderView* header_ = nullptr;
    View* content_ = nullptr;
    SettingsAnimation* animation_ = nullptr;
    std::vector<View*> settingsViews_;
    ObservationToken headerObservation_;
};

} // namespace orvo::ui
