/*
 * Drives one window controller's touch bar through a customization round trip: the dialog changes
 * the item choice, accept() applies it to the bar and the strip and saves it, and a second
 * controller's bar picks it up from the store. The controller, its delegate and the dialog meet
 * only in the bar, while the two controllers share the saved choice through the standard user
 * defaults. The fixture replaces those defaults with an in-memory store, which must be in place
 * before a bar is made or a dialog accepted. A second test puts malformed values straight into the
 * store and looks at which identifiers survive.
 */
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/touchbar/TouchBar.h"
#include "platform/ui/touchbar/TouchBarCustomization.h"
#include "platform/ui/views/View.h"

#include <QApplication>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace orvo;
using namespace orvo::ui;

namespace {

// Returns an item for whatever identifier it is asked for. The one named "unlabelled" gets no
// label argument, which lets the dialog's fallback text be tested.
class LabelledDelegate : public TouchBarDelegate {
public:
    std::shared_ptr<TouchBarItem> makeItemForIdentifier(TouchBar&, const std::string& id) override {
        if (id == "unlabelled") return std::make_shared<CustomTouchBarItem>(id, new QPushButton("?"));
        return std::make_shared<CustomTouchBarItem>(id, new QPushButton(QString::fromStdString(id)), "Label " + id);
    }
};

// The window controller's bar: play, the nearer items, then metronome.
class Controller : public Responder, public TouchBarProvider {
public:
    explicit Controller(LabelledDelegate* d) : delegate_(d) {}

protected:
    std::shared_ptr<TouchBar> makeTouchBar() override {
        auto bar = std::make_shared<TouchBar>();
        bar->setCustomizationIdentifier("com.example.windowTouchBar");
        bar->setDefaultItemIdentifiers({"play", kTouchBarOtherItemsProxyIdentifier, "metronome"});
        // The proxy is absent from this list although the defaults contain it; the dialog still
        // has to offer it and keep it.
        bar->setCustomizationAllowedItemIdentifiers(
            {"play", "metronome", "waveform", "unlabelled", kTouchBarFlexibleSpaceIdentifier});
        bar->setDelegate(delegate_);
        return bar;
    }

private:
    // Not owned: the delegate must outlive the controller, so the tests declare it first.
    LabelledDelegate* delegate_;
};

struct DefaultsFixture : ::testing::Test {
    // Members are initialised before this body runs, so the store already exists when it is
    // installed.
    DefaultsFixture() { UserDefaults::setStandardUserDefaults(defaults); }
    ~DefaultsFixture() override { UserDefaults::setStandardUserDefaults(nullptr); }
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    // Built from the same identifier that makeTouchBar() sets; if the two differ, the tests look
    // at a key that the bar does not use.
    const std::string key = touchBarCustomizationDefaultsKey("com.example.windowTouchBar");
};

} // namespace

TEST_F(DefaultsFixture, TheChosenItemsAreAppliedSavedAndRestoredInTheNextBar) {
    LabelledDelegate delegate;
    Window window({400, 300});
    window.setContentView(new View(makeRect(0, 0, 400, 270)));
    Controller controller(&delegate);
    window.setWindowController(&controller);
    auto* strip = new TouchBarStrip(&window);
    window.show();
    ASSERT_EQ(strip->shownIdentifiers(), (std::vector<std::string>{"play", "metronome"}));

    // No store is passed here, yet the choice is later found in the fixture's store, so this
    // dialog depends on the standard defaults. The dialog further down gets its store directly.
    TouchBarCustomizationDialog dialog(controller.touchBar(), nullptr, strip, &window);
    // Current choice first and checked, then the other allowed items.
    EXPECT_EQ(dialog.chosenIdentifiers(),
              (std::vector<std::string>{"play", kTouchBarOtherItemsProxyIdentifier, "metronome"}));
    EXPECT_EQ(dialog.labelForIdentifier("waveform"), "Label waveform");
    EXPECT_EQ(dialog.labelForIdentifier("unlabelled"), "unlabelled");
    EXPECT_EQ(dialog.labelForIdentifier(kTouchBarFlexibleSpaceIdentifier), "Flexible Space");
    EXPECT_EQ(dialog.labelForIdentifier(kTouchBarOtherItemsProxyIdentifier), "Other Items");

    // Unknown identifiers are ignored; the proxy cannot be dropped.
    dialog.setChosenIdentifiers({"waveform", "bogus", kTouchBarFlexibleSpaceIdentifier, "play"});
    // Four entries go in; "bogus" is dropped, the other three keep their order and the proxy is
    // added at the end. "metronome" was not chosen, so it is gone.
    const std::vector<std::string> chosen{"waveform", kTouchBarFlexibleSpaceIdentifier, "play",
                                          kTouchBarOtherItemsProxyIdentifier};
    EXPECT_EQ(dialog.chosenIdentifiers(), chosen);
    dialog.accept();
    EXPECT_EQ(controller.touchBar()->itemIdentifiers(), chosen);
    // The proxy stays in the bar's list but has no widget here, so the strip shows three of the
    // four identifiers.
    EXPECT_EQ(strip->shownIdentifiers(),
              (std::vector<std::string>{"waveform", kTouchBarFlexibleSpaceIdentifier, "play"}));
    const auto saved = defaults->arrayForKey(key);
    ASSERT_TRUE(saved.has_value());
    // Both assertions stop the test before the loop could index past the end of a shorter array.
    ASSERT_EQ(saved->size(), chosen.size());
    for (std::size_t i = 0; i < chosen.size(); ++i) EXPECT_EQ(*(*saved)[i].string(), chosen[i]);

    // The next window's bar comes up with the saved choice.
    Controller next(&delegate);
    EXPECT_EQ(next.touchBar()->itemIdentifiers(), chosen);

    // Back to the defaults: the key goes.
    TouchBarCustomizationDialog again(next.touchBar(), defaults);
    again.useDefaultSet();
    again.accept();
    // The default set is stored as the absence of a choice, not as a copy of the default list.
    EXPECT_FALSE(defaults->has(key));
    EXPECT_EQ(next.touchBar()->itemIdentifiers(),
              (std::vector<std::string>{"play", kTouchBarOtherItemsProxyIdentifier, "metronome"}));
}

// A new controller is made for each stored value, because a bar that already exists would not show
// what loading does with it.
TEST_F(DefaultsFixture, MalformedSavedChoicesLeaveTheDefaultsOrOnlyAllowedEntries) {
    LabelledDelegate delegate;
    const std::vector<std::string> defaultsIds{"play", kTouchBarOtherItemsProxyIdentifier, "metronome"};
    defaults->setString("play", key); // not an array
    EXPECT_EQ(Controller(&delegate).touchBar()->itemIdentifiers(), defaultsIds);
    defaults->setObject(PlistValue(PlistValue::Array{}), key);
    EXPECT_EQ(Controller(&delegate).touchBar()->itemIdentifiers(), defaultsIds);
    // 7 and the nested array are not strings, even though the array holds "play", and "gone" is
    // not allowed, which leaves "metronome". No proxy is added here, unlike in the dialog.
    defaults->setObject(PlistValue(PlistValue::Array{PlistValue(7), PlistValue("gone"), PlistValue("metronome"),
                                                     PlistValue(PlistValue::Array{PlistValue("play")})}),
                        key);
    EXPECT_EQ(Controller(&delegate).touchBar()->itemIdentifiers(), std::vector<std::string>{"metronome"});

    // A bar without customization identifier neither reads nor writes.
    TouchBar anonymous;
    anonymous.setDefaultItemIdentifiers({"a"});
    anonymous.setCustomizationAllowedItemIdentifiers({"a", "b"});
    anonymous.setItemIdentifiers({"b"});
    anonymous.saveCustomization(*defaults);
    EXPECT_FALSE(defaults->has(touchBarCustomizationDefaultsKey("")));
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Must exist before the tests create widgets. Google Test has by then taken its own flags out
    // of argv.
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
