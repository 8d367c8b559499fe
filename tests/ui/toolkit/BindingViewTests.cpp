/*
 * Tests how a view shares its binding names between two routes: the names it exposes go to a
 * change hook, the others to the standard bindings. A small observable model announces changes by
 * key, and a recording view notes each hook call and sends user edits back through the same
 * binding. The tests follow values in both directions, then replace, refuse and remove bindings.
 * Hook calls, observer counts and live-binding counts together show that nothing is left attached.
 */
#include "ui/toolkit/BindingView.h"

#include "platform/foundation/Log.h"
#include "platform/ui/controls/Control.h"

#include <gtest/gtest.h>

using namespace orvo;
using namespace orvo::toolkit;

namespace {

// Both setters hand the field itself to setValueForKey, which is how bound views hear of a change.
// Assigning speed_ or enabled_ directly would leave them showing the old value.
class Playback : public Observable, public ui::KeyValueCoding {
public:
    explicit Playback(double speed = 1) : speed_(speed) {}
    double speed() const { return speed_; }
    void setSpeed(double s) { setValueForKey("speed", speed_, s); }
    void setEnabled(bool e) { setValueForKey("enabled", enabled_, e); }
    // A key other than the two gives an empty AnyValue, whose number() the hook below checks
    // before using it.
    AnyValue valueForKey(const std::string& key) const override {
        if (key == "speed") return speed_;
        if (key == "enabled") return enabled_;
        return {};
    }
    // The way in for values a view sends back. Only "speed" with a numeric value is taken;
    // "enabled" can be read through valueForKey but is refused here, and the refusal leaves the
    // model as it was. An accepted value goes through setSpeed so that other observers hear of it
    // too.
    bool setValue(const AnyValue& v, const std::string& key) override {
        if (key != "speed" || !v.number()) return false;
        setSpeed(*v.number());
        return true;
    }

private:
    double speed_;
    bool enabled_ = false;
};

// A speed control as the heads-up display has: it handles "playbackSpeed"
// itself and records every call of the change hook.
class SpeedView : public VBindingView {
public:
    explicit SpeedView(std::string label = {}, ui::View* superview = nullptr,
                       std::vector<std::string>* unbindLog = nullptr)
        : VBindingView({}, superview), label_(std::move(label)), unbindLog_(unbindLog) {}

    std::set<std::string> exposedBindings() const override { return {"playbackSpeed"}; }

    struct Call {
        Observable* object;
        std::string keyPath, binding;
    };
    std::vector<Call> calls;
    // No test uses a speed of -1, so any other value shows that the hook or an edit has run.
    double shown = -1;

    // shown is set before the model is told. If the change comes back through the hook, it
    // compares equal there and shown is not written again.
    void userEdits(double speed) {
        shown = speed;
        updateObservableObjectForBindingName("playbackSpeed", speed);
    }
    void unbind(const std::string& name) override {
        // The question has to come before the base call, which removes the binding. A name that is
        // not bound writes no line, so the log holds real removals only.
        if (unbindLog_ && infoForBinding(name)) unbindLog_->push_back(label_ + "." + name);
        VBindingView::unbind(name);
    }

protected:
    void observableObjectChangedKeyPathForBinding(const std::shared_ptr<Observable>& object, const std::string& keyPath,
                                                  const std::string& binding) override {
        // Recorded before the value is read, so a call counts even when the key path gives no
        // number. The object is kept as a bare pointer, for comparing identity only.
        calls.push_back({object.get(), keyPath, binding});
        if (auto v = ui::valueForKeyPath(*object, keyPath).number(); v && *v != shown) shown = *v;
    }

private:
    std::string label_;
    // Borrowed, and null when a test wants no log. It must outlive the view, which is why the tree
    // test declares its log before the root.
    std::vector<std::string>* unbindLog_;
};

} // namespace

TEST(BindingView, BindingAnExposedNameCallsTheHookOnceInsideBindAndAfterEachChange) {
    auto playback = std::make_shared<Playback>(1.5);
    SpeedView view;
    view.bind("playbackSpeed", playback, "speed");
    ASSERT_EQ(view.calls.size(), 1u);
    EXPECT_EQ(view.calls[0].object, playback.get());
    EXPECT_EQ(view.calls[0].keyPath, "speed");
    EXPECT_EQ(view.calls[0].binding, "playbackSpeed");
    EXPECT_EQ(view.shown, 1.5);
    EXPECT_TRUE(view.bindingsManager().isBound("playbackSpeed"));

    playback->setSpeed(0.5);
    EXPECT_EQ(view.calls.size(), 2u);
    EXPECT_EQ(view.shown, 0.5);
}

TEST(BindingView, BindingANameTwiceLeavesOneObservationOnTheSecondObject) {
    auto first = std::make_shared<Playback>(1.0);
    auto second = std::make_shared<Playback>(2.0);
    SpeedView view;
    view.bind("playbackSpeed", first, "speed");
    view.bind("playbackSpeed", second, "speed");
    EXPECT_EQ(first->observerCount(), 0u);
    EXPECT_EQ(second->observerCount(), 1u);
    EXPECT_EQ(view.bindingsManager().observableObject("playbackSpeed"), second);
    EXPECT_EQ(view.bindingsManager().boundCount(), 1u);

    // Both binds have already called the hook, so the test compares with the count at this point,
    // not with zero.
    const std::size_t calls = view.calls.size();
    first->setSpeed(3.0);
    EXPECT_EQ(view.calls.size(), calls);
    second->setSpeed(4.0);
    EXPECT_EQ(view.calls.size(), calls + 1);
    EXPECT_EQ(view.shown, 4.0);
}

TEST(BindingView, NamesNotExposedGoToTheStandardBindingsAndSurviveUnbindingAnExposedOne) {
    auto playback = std::make_shared<Playback>();
    SpeedView view;
    // The model's enabled_ starts as false, so a disabled view right after the bind shows that the
    // standard binding applied the current value without waiting for a change.
    view.bind("enabled", playback, "enabled");
    EXPECT_FALSE(view.isEnabled());
    EXPECT_TRUE(view.calls.empty());
    // The bindings manager knows the exposed names only; infoForBinding finds the standard ones as
    // well.
    EXPECT_FALSE(view.bindingsManager().isBound("enabled"));
    ASSERT_NE(view.infoForBinding("enabled"), nullptr);

    // Exposed but never bound: nothing to do, and "enabled" stays.
    view.unbind("playbackSpeed");
    ASSERT_NE(view.infoForBinding("enabled"), nullptr);
    playback->setEnabled(true);
    EXPECT_TRUE(view.isEnabled());
}

TEST(BindingView, AUserEditReachesTheModel) {
    auto playback = std::make_shared<Playback>(1.0);
    SpeedView view;
    view.bind("playbackSpeed", playback, "speed");
    view.userEdits(0.75);
    EXPECT_EQ(playback->speed(), 0.75);
    EXPECT_EQ(view.shown, 0.75);
    // Unbound: an edit goes nowhere.
    view.unbind("playbackSpeed");
    view.userEdits(0.25);
    EXPECT_EQ(playback->speed(), 0.75);
}

TEST(BindingView, ABindingWithoutObjectOrKeyPathIsRefusedWithALogLine) {
    LogCapture log;
    auto playback = std::make_shared<Playback>(1.0);
    SpeedView view;
    view.bind("playbackSpeed", playback, "speed");
    view.bind("playbackSpeed", nullptr, "speed");
    view.bind("playbackSpeed", playback, "");
    view.bind("enabled", nullptr, "enabled");
    // One line for each of the three refused binds: two for the exposed name, one for the standard
    // name. The valid bind before them logs nothing.
    EXPECT_EQ(log.lines().size(), 3u);
    EXPECT_TRUE(log.contains("binding \"playbackSpeed\" refused: no object"));
    EXPECT_TRUE(log.contains("binding \"playbackSpeed\" refused: empty key path"));
    // The earlier binding is untouched.
    EXPECT_EQ(view.bindingsManager().observableObject("playbackSpeed"), playback);
    playback->setSpeed(2.0);
    EXPECT_EQ(view.shown, 2.0);
}

TEST(BindingView, AViewDestroyedWithLiveBindingsLeavesNone) {
    // The count is static and not tied to one view, so the test measures against a starting value
    // instead of expecting zero.
    const std::size_t before = ui::Bindable::liveBindingCount();
    auto playback = std::make_shared<Playback>();
    {
        SpeedView view;
        view.bind("playbackSpeed", playback, "speed");
        view.bind("enabled", playback, "enabled");
        EXPECT_EQ(ui::Bindable::liveBindingCount(), before + 2);
    }
    EXPECT_EQ(ui::Bindable::liveBindingCount(), before);
    EXPECT_EQ(playback->observerCount(), 0u);
    playback->setSpeed(3.0); // nobody left to hear it
}

TEST(BindingView, ATreeIsUnboundChildrenFirst) {
    const std::size_t before = ui::Bindable::liveBindingCount();
    auto playback = std::make_shared<Playback>();
    std::vector<std::string> log;
    SpeedView root("root", nullptr, &log);
    auto* child = new SpeedView("child", &root, &log);
    auto* grandchild = new SpeedView("grandchild", child, &log);
    auto* sibling = new SpeedView("sibling", &root, &log);
    auto* control = new ui::Control({}, grandchild); // standard "value" only
    for (SpeedView* v : {&root, child, grandchild, sibling}) v->bind("playbackSpeed", playback, "speed");
    child->bind("enabled", playback, "enabled");
    control->bind("value", playback, "speed");
    // Four speed bindings, the child's "enabled" and the control's "value" make six.
    EXPECT_EQ(ui::Bindable::liveBindingCount(), before + 6);

    unbindAllBindingsInViewTree(&root);
    // Each subtree is finished before the next sibling, and the root comes last. The child's two
    // names come off in the reverse of the order they were bound. The plain control has no log, so
    // its removal shows only in the two counts below.
    EXPECT_EQ(log, (std::vector<std::string>{"grandchild.playbackSpeed", "child.enabled", "child.playbackSpeed",
                                             "sibling.playbackSpeed", "root.playbackSpeed"}));
    EXPECT_EQ(ui::Bindable::liveBindingCount(), before);
    EXPECT_EQ(playback->observerCount(), 0u);
    for (SpeedView* v : {&root, child, grandchild, sibling}) EXPECT_EQ(v->bindingsManager().boundCount(), 0u);
}
