/*
 * Binds widgets to observable model objects by key path and checks both directions: a model change
 * arrives in the widget, and an edit in the widget is written back to the model. The small models
 * defined here are held by shared_ptr, while the widgets own the bindings made through bind. A
 * binding ends through unbind, through unbinding a whole view tree or with its view, and two tests
 * count live bindings and observers to prove that nothing stays behind. The binding count and the
 * transformer registry are shared by the process, so tests compare with a starting value and take
 * out what they register.
 */
#include "platform/ui/bindings/Bindings.h"
#include "platform/ui/controllers/Controllers.h"
#include "platform/ui/controls/Controls.h"

#include <QApplication>
#include <QLineEdit>

#include <gtest/gtest.h>

using namespace orvo;
using namespace orvo::ui;

namespace {

// The end of each path used here: one double that can be read, written and observed under the key
// "pitchAdjustment".
class PlaybackInfo : public Observable, public KeyValueCoding {
public:
    explicit PlaybackInfo(double pitch = 0) : pitch_(pitch) {}
    double pitchAdjustment() const { return pitch_; }
    // Hands the member itself to setValueForKey, so that storing the number and telling the
    // observers happen in one step; a plain assignment to pitch_ would leave bound widgets with
    // the old value.
    void setPitchAdjustment(double p) { setValueForKey("pitchAdjustment", pitch_, p); }
    AnyValue valueForKey(const std::string& key) const override {
        if (key == "pitchAdjustment") return pitch_;
        return {};
    }
    // An unknown key or a value without a number is refused before anything changes.
    // updateBoundValue passes the false on to its caller, which the "sharp" case below relies on.
    bool setValue(const AnyValue& v, const std::string& key) override {
        auto n = v.number();
        if (key != "pitchAdjustment" || !n) return false;
        setPitchAdjustment(*n);
        return true;
    }
    // A double cannot be empty, so "no value" has to become a number: clearing a bound field sets
    // the pitch to 0.
    void setNilValueForKey(const std::string& key) override {
        if (key == "pitchAdjustment") setPitchAdjustment(0);
    }

private:
    double pitch_;
};

class Song : public Observable {
public:
    std::shared_ptr<PlaybackInfo> playbackInfoManager() const { return info_; }
    void setPlaybackInfoManager(std::shared_ptr<PlaybackInfo> info) {
        // The assignment has to sit between the two calls, with the old object still in place at
        // the first and the new one at the second. Bindings whose path runs through this key learn
        // of the swap from this pair.
        willChangeValueForKey("playbackInfoManager");
        info_ = std::move(info);
        didChangeValueForKey("playbackInfoManager");
    }
    AnyValue valueForKey(const std::string& key) const override {
        // The shared_ptr travels inside the AnyValue, where the next step of a dotted path finds
        // the object; a null pointer gives the broken path tested below.
        if (key == "playbackInfoManager") return info_;
        return {};
    }

private:
    std::shared_ptr<PlaybackInfo> info_;
};

// A view with a binding of its own, as the panels' custom views have.
class SpeedView : public View, public Bindable {
public:
    std::set<std::string> exposedBindings() const override { return {"playbackSpeed"}; }
    // One entry for each delivery, in order, including the first push made by bind itself.
    std::vector<AnyValue> received;

protected:
    void observedValueChangedForBinding(const std::string& name, const AnyValue& v) override {
        if (name == "playbackSpeed") received.push_back(v);
    }
};

// The constructor runs during static initialization, ahead of main, so both types are known before
// a test resolves a dotted path through them.
struct Registered {
    Registered() {
        registerKeyPathObjectType<PlaybackInfo>();
        registerKeyPathObjectType<Song>();
    }
} registered;

} // namespace

TEST(Bindings, DottedKeyPathFollowsAReplacedIntermediateObjectAndWritesEditsBack) {
    const std::size_t before = Bindable::liveBindingCount();
    auto song = std::make_shared<Song>();
    auto first = std::make_shared<PlaybackInfo>(2.0);
    song->setPlaybackInfoManager(first);
    auto controller = std::make_shared<ViewController>();
    // The controller is the bind target and the song only the first step of the path, so replacing
    // the song counts as a change of "representedObject".
    controller->setRepresentedObject(song);

    Slider slider(makeRect(0, 0, 200, 20));
    // Set before bind so that the values pushed later, from -3 to 9, lie within the range; the
    // lower end is also what a broken path shows.
    slider.setMinValue(-12);
    slider.setMaxValue(12);
    slider.bind("value", controller, "representedObject.playbackInfoManager.pitchAdjustment");
    EXPECT_EQ(Bindable::liveBindingCount(), before + 1);
    EXPECT_DOUBLE_EQ(slider.doubleValue(), 2.0); // pushed at once

    first->setPitchAdjustment(-3);
    EXPECT_DOUBLE_EQ(slider.doubleValue(), -3.0);

    // The intermediate object is replaced: the binding moves to the new one.
    auto second = std::make_shared<PlaybackInfo>(5.0);
    song->setPlaybackInfoManager(second);
    EXPECT_DOUBLE_EQ(slider.doubleValue(), 5.0);
    // An observer left on the replaced object would let the 7 set next reach the slider in place
    // of 5.
    EXPECT_EQ(first->observerCount("pitchAdjustment"), 0u);
    first->setPitchAdjustment(7);
    EXPECT_DOUBLE_EQ(slider.doubleValue(), 5.0);

    // A user edit goes to the current object only.
    slider.trackPress(slider.xForValue(9.0));
    // trackPress takes an x position, so 9.0 is turned into one first; the tolerance allows for
    // rounding on the way there and back.
    EXPECT_NEAR(second->pitchAdjustment(), 9.0, 1e-9);
    EXPECT_DOUBLE_EQ(first->pitchAdjustment(), 7.0);

    // A broken path shows nothing; restoring it shows the value again.
    song->setPlaybackInfoManager(nullptr);
    EXPECT_DOUBLE_EQ(slider.doubleValue(), -12.0); // empty → the slider's minimum
    song->setPlaybackInfoManager(second);
    EXPECT_NEAR(slider.doubleValue(), 9.0, 1e-9);

    // Replacing the represented object itself.
    auto otherSong = std::make_shared<Song>();
    otherSong->setPlaybackInfoManager(std::make_shared<PlaybackInfo>(-1));
    controller->setRepresentedObject(otherSong);
    EXPECT_DOUBLE_EQ(slider.doubleValue(), -1.0);
    // This test still holds second, so its zero observers show that the binding left the whole old
    // chain and not just the song.
    EXPECT_EQ(second->observerCount(), 0u);

    slider.unbind("value");
    EXPECT_EQ(Bindable::liveBindingCount(), before);
    EXPECT_EQ(controller->observerCount(), 0u);
}

TEST(Bindings, EmptyWriteBackCallsSetNilValueForKey) {
    auto info = std::make_shared<PlaybackInfo>(4.0);
    TextField field(makeRect(0, 0, 80, 22));
    field.bind("value", info, "pitchAdjustment");
    EXPECT_EQ(field.stringValue(), "4");
    // The empty value goes to setNilValueForKey rather than setValue, which accepts numbers only;
    // the pitch becomes 0 and the call reports success.
    EXPECT_TRUE(field.updateBoundValue("value", AnyValue{}));
    EXPECT_DOUBLE_EQ(info->pitchAdjustment(), 0.0);
    // A value of the wrong type is refused and leaves the model alone.
    info->setPitchAdjustment(3);
    EXPECT_FALSE(field.updateBoundValue("value", AnyValue{std::string("sharp")}));
    EXPECT_DOUBLE_EQ(info->pitchAdjustment(), 3.0);
}

TEST(Bindings, ExposedNamesGoToTheViewAndOthersToStandardBindings) {
    auto info = std::make_shared<PlaybackInfo>(1.5);
    SpeedView view;
    view.bind("playbackSpeed", info, "pitchAdjustment");
    ASSERT_EQ(view.received.size(), 1u);
    EXPECT_DOUBLE_EQ(*view.received[0].number(), 1.5);

    // "hidden" and "enabled" are standard bindings of every widget.
    info->setPitchAdjustment(1);
    // The number is read as a yes or no: with the pitch at 1 the view is hidden as soon as it is
    // bound, and 0 shows it again. For "enabled" the same 0 disables.
    view.bind("hidden", info, "pitchAdjustment");
    EXPECT_TRUE(view.isHidden());
    info->setPitchAdjustment(0);
    EXPECT_FALSE(view.isHidden());
    view.bind("enabled", info, "pitchAdjustment");
    EXPECT_FALSE(view.isEnabled());
    info->setPitchAdjustment(1);
    EXPECT_TRUE(view.isEnabled());
    EXPECT_EQ(view.received.size(), 4u); // the exposed binding saw 1, 0 and 1 too
    // An unknown name binds without effect.
    view.bind("noSuchBinding", info, "pitchAdjustment");
    // The binding is still recorded under its name, even though nothing reacts to its values.
    EXPECT_NE(view.infoForBinding("noSuchBinding"), nullptr);
}

TEST(Bindings, UnbindAllOverAViewTreeEndsEveryBinding) {
    const std::size_t before = Bindable::liveBindingCount();
    auto info = std::make_shared<PlaybackInfo>(0.25);
    {
        // root lives on the stack and owns the views created under it, so the end of this block
        // destroys them all while info lives on.
        View root(makeRect(0, 0, 300, 100));
        auto* slider = new Slider(makeRect(0, 0, 100, 20), &root);
        auto* group = new View(makeRect(0, 30, 300, 60), &root);
        auto* field = new TextField(makeRect(0, 0, 100, 22), group);
        auto* button = new Button(makeRect(120, 0, 60, 22), group);
        slider->bind("value", info, "pitchAdjustment");
        field->bind("value", info, "pitchAdjustment");
        button->bind("enabled", info, "pitchAdjustment");
        EXPECT_EQ(Bindable::liveBindingCount(), before + 3);
        EXPECT_EQ(info->observerCount("pitchAdjustment"), 3u);

        // Has to reach nested views too: field and button sit inside group, one level below the
        // slider.
        unbindAllBindingsInViewTree(&root);
        EXPECT_EQ(Bindable::liveBindingCount(), before);
        EXPECT_EQ(info->observerCount(), 0u);
        info->setPitchAdjustment(0.75);
        // Unbinding does not clear a widget: both keep showing 0.25 although the model now holds
        // 0.75.
        EXPECT_DOUBLE_EQ(slider->doubleValue(), 0.25);
        EXPECT_EQ(field->stringValue(), "0.25");
        // Still bound views: destroying the view also ends its bindings.
        slider->bind("value", info, "pitchAdjustment");
    }
    EXPECT_EQ(Bindable::liveBindingCount(), before);
    EXPECT_EQ(info->observerCount(), 0u);
}

TEST(Bindings, TargetsAreHeldWeakly) {
    Slider slider(makeRect(0, 0, 100, 20));
    auto info = std::make_shared<PlaybackInfo>(0.5);
    std::weak_ptr<PlaybackInfo> weak = info;
    slider.bind("value", info, "pitchAdjustment");
    // info is the one strong reference in this test, so the reset destroys the model unless the
    // binding holds another.
    info.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_FALSE(slider.updateBoundValue("value", 0.3));
    slider.trackPress(10); // a user edit with the model gone does nothing harmful
}

namespace {
// Turns seconds into minutes and seconds and back. 75 gives 75 / 60 = 1 and 75 % 60 = 15, so
// "1:15"; 65 leaves 5, which gets a leading zero, so "1:05".
class SecondsTransformer : public ValueTransformer {
public:
    AnyValue transformedValue(const AnyValue& v) const override {
        auto n = v.number();
        if (!n) return {};
        // Fractions are cut off, so 75.9 also reads "1:15" and comes back as 75.
        const int s = int(*n);
        return std::to_string(s / 60) + ":" + (s % 60 < 10 ? "0" : "") + std::to_string(s % 60);
    }
    bool allowsReverseTransformation() const override { return true; }
    AnyValue reverseTransformedValue(const AnyValue& v) const override {
        auto s = v.string();
        if (!s) return {};
        const auto colon = s->find(':');
        if (colon == std::string::npos) return {};
        // Text without a colon has already returned empty. "2:05" splits into 2 and 05, which
        // gives 2 * 60 + 5 = 125.
        return double(std::stoi(s->substr(0, colon)) * 60 + std::stoi(s->substr(colon + 1)));
    }
};
} // namespace

TEST(Bindings, ValueTransformerConvertsBothWays) {
    // The options carry just a name, so the transformer is registered under that name before the
    // field is bound.
    ValueTransformer::setValueTransformer(std::make_shared<SecondsTransformer>(), "TimeValueTransformer");
    auto info = std::make_shared<PlaybackInfo>(75);
    TextField field(makeRect(0, 0, 80, 22));
    BindingOptions options;
    options.valueTransformerName = "TimeValueTransformer";
    field.bind("value", info, "pitchAdjustment", options);
    EXPECT_EQ(field.stringValue(), "1:15");
    field.lineEdit()->setText("2:05");
    // Ending the edit commits the text: it passes through the reverse transformation, and the
    // model receives 125 rather than "2:05".
    field.endEditing(TextField::EndReason::Return);
    EXPECT_DOUBLE_EQ(info->pitchAdjustment(), 125.0);
    ValueTransformer::setValueTransformer(nullptr, "TimeValueTransformer");
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Widgets need a living application object, so it is created before the tests run.
    // InitGoogleTest comes first and removes its own flags from argv before Qt reads the rest.
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
