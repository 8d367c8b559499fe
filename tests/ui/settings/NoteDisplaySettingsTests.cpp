/*
 * Checks how the chords and notation choices are kept in user defaults, and how the display
 * section mirrors a control object. The section shows the values of the control it is given,
 * follows that control's announced changes, and reports what the user picks through the
 * userDidChange methods. The fake control applies each reported choice through its own setter, so
 * the change comes back to the section as an announcement.
 */
#include "ui/settings/NoteDisplaySettings.h"
#include "ui/settings/NoteSettings.h"
#include "ui/settings/SettingsColumn.h"
#include "ui/settings/TabbedSettings.h"

#include <gtest/gtest.h>

namespace orvo::ui {
namespace {

TEST(NoteDisplaySettings, DefaultsReadersFallBackOutsideTheEnumerations) {
    auto defaults = UserDefaults::inMemory();
    // Chords accept 0 to 2 and fall back to 2; notation accepts 0 and 1 and falls back to 1. A
    // stored 2 is therefore valid for chords but gives 1 for notation. Fractions are cut off, so
    // 1.9 reads as 1 and 0.5 as 0, while strings are not converted: "0" gives the fallbacks.
    struct Row {
        std::optional<PlistValue> stored;
        int64_t chords, notation;
    } rows[] = {
        {std::nullopt, 2, 1}, {PlistValue(0), 0, 0},     {PlistValue(1), 1, 1},   {PlistValue(2), 2, 1},
        {PlistValue(3), 2, 1}, {PlistValue(-1), 2, 1},   {PlistValue(5), 2, 1},   {PlistValue("1"), 2, 1},
        {PlistValue("0"), 2, 1}, {PlistValue(1.9), 1, 1}, {PlistValue(0.5), 0, 0},
    };
    for (const Row& r : rows) {
        if (r.stored) {
            defaults->setObject(*r.stored, "chordsDisplay");
            defaults->setObject(*r.stored, "notationDisplay");
        } else {
            // The same defaults serve all rows, so a missing value has to be made by removing the
            // keys.
            defaults->removeObjectForKey("chordsDisplay");
            defaults->removeObjectForKey("notationDisplay");
        }
        const std::string what = r.stored ? r.stored->debugDescription() : "missing";
        EXPECT_EQ(int64_t(chordsDisplayForKey(*defaults, "chordsDisplay")), r.chords) << what;
        EXPECT_EQ(int64_t(notationDisplayForKey(*defaults, "notationDisplay")), r.notation) << what;
    }
    // Writing guards the range too: 7 is stored as 1, while 0 goes in unchanged.
    setNotationDisplay(*defaults, 7, "notationDisplay");
    EXPECT_EQ(defaults->objectForKey("notationDisplay")->int64Value(), 1);
    setNotationDisplay(*defaults, 0, "notationDisplay");
    EXPECT_EQ(defaults->objectForKey("notationDisplay")->int64Value(), 0);
    setChordsDisplay(*defaults, songview::OrvoChordsDisplayNames, "chordsDisplay");
    EXPECT_EQ(defaults->objectForKey("chordsDisplay")->int64Value(), 1);
}

// The document's display role: a choice is applied and announced.
class FakeDisplayControl final : public OrvoNoteDisplaySettingsControl {
public:
    // Holds only choices reported by the section. Direct calls to the setters are not recorded, so
    // a test can prepare a control and still expect an empty list.
    std::vector<std::string> calls;
    int64_t chordsDisplay() const override { return chords_; }
    bool leftHandedChords() const override { return leftHanded_; }
    int64_t notationDisplay() const override { return notation_; }
    void setChordsDisplay(int64_t v) override { setValueForKey(kChordsDisplayKey, chords_, v); }
    void setLeftHandedChords(bool v) override { setValueForKey(kLeftHandedChordsKey, leftHanded_, v); }
    void setNotationDisplay(int64_t v) override { setValueForKey(kNotationDisplayKey, notation_, v); }
    void userDidChangeChordsDisplay(OrvoChordsDisplay v) override {
        calls.push_back("chords " + std::to_string(v));
        setChordsDisplay(v);
    }
    void userDidChangeLeftHandedChords(bool v) override {
        calls.push_back(std::string("left ") + (v ? "on" : "off"));
        setLeftHandedChords(v);
    }
    void userDidChangeNotationDisplay(OrvoNotationDisplay v) override {
        calls.push_back("notation " + std::to_string(v));
        setNotationDisplay(v);
    }

private:
    int64_t chords_ = 2, notation_ = 1;
    bool leftHanded_ = false;
};

struct DisplayFixture : ::testing::Test {
    std::shared_ptr<OrvoNoteDisplaySettingsViewController> section = OrvoNoteDisplaySettingsViewController::create();
    std::shared_ptr<FakeDisplayControl> a = std::make_shared<FakeDisplayControl>();
    // The view is requested before any control is set, so these tests cover a control that arrives
    // afterwards.
    void SetUp() override { section->view(); }
};

TEST_F(DisplayFixture, ChordsBoxesShowsTheLeftHandedCheckBoxWithItsState) {
    EXPECT_EQ(section->headerView()->title(), "DISPLAY");
    // Set before the section knows the control, so the section must read the present state and not
    // just wait for changes.
    a->setLeftHandedChords(true);
    section->setNoteDisplaySettingsControl(a);
    EXPECT_EQ(section->chordsDisplayPopUpButton()->indexOfSelectedItem(), 2);
    EXPECT_FALSE(section->leftHandedChordsCheckbox()->isHiddenView());
    EXPECT_TRUE(section->leftHandedChordsCheckbox()->isOn());

    // The check box belongs to choice 2 alone. Leaving that choice hides it but must not lose its
    // state, which is checked on the return.
    a->setChordsDisplay(1);
    EXPECT_EQ(section->chordsDisplayPopUpButton()->indexOfSelectedItem(), 1);
    EXPECT_TRUE(section->leftHandedChordsCheckbox()->isHiddenView());
    a->setChordsDisplay(2);
    EXPECT_FALSE(section->leftHandedChordsCheckbox()->isHiddenView());
    EXPECT_TRUE(section->leftHandedChordsCheckbox()->isOn());
}

// Unlike the defaults readers, the section does not replace a bad value: 7 and -3 leave the
// pop-ups at -1, and the check box stays hidden because chords is not 2.
TEST_F(DisplayFixture, ValuesOutsideTheEnumerationsSelectNothing) {
    a->setChordsDisplay(7);
    a->setNotationDisplay(-3);
    section->setNoteDisplaySettingsControl(a);
    EXPECT_EQ(section->chordsDisplayPopUpButton()->indexOfSelectedItem(), -1);
    EXPECT_TRUE(section->leftHandedChordsCheckbox()->isHiddenView());
    EXPECT_EQ(section->notationDisplayPopUpButton()->indexOfSelectedItem(), -1);
}

TEST_F(DisplayFixture, ChoicesReachTheCurrentControlOnly) {
    section->chordsDisplayPopUpButton()->chooseItem(1); // no control: nothing sent, nothing breaks
    section->setNoteDisplaySettingsControl(a);
    auto b = std::make_shared<FakeDisplayControl>();
    // All three values differ from those of the first control (2, 1 and off), so the checks show
    // which control is being displayed.
    b->setChordsDisplay(0);
    b->setNotationDisplay(0);
    b->setLeftHandedChords(true);
    section->setNoteDisplaySettingsControl(b);
    EXPECT_EQ(section->chordsDisplayPopUpButton()->indexOfSelectedItem(), 0);
    EXPECT_EQ(section->notationDisplayPopUpButton()->indexOfSelectedItem(), 0);
    EXPECT_TRUE(section->leftHandedChordsCheckbox()->isOn());
    a->setChordsDisplay(1);
    a->setNotationDisplay(1);
    EXPECT_EQ(section->chordsDisplayPopUpButton()->indexOfSelectedItem(), 0);

    // Chords go to 2 first, since the check box is hidden at 0. It starts on, so the click reports
    // "left off".
    section->chordsDisplayPopUpButton()->chooseItem(2);
    section->notationDisplayPopUpButton()->chooseItem(1);
    section->leftHandedChordsCheckbox()->performClick();
    EXPECT_EQ(b->calls, (std::vector<std::string>{"chords 2", "notation 1", "left off"}));
    EXPECT_TRUE(a->calls.empty());
    EXPECT_FALSE(section->leftHandedChordsCheckbox()->isHiddenView());
}

TEST(NoteDisplaySettings, TheNotesTabPassesItsControlToTheSection) {
    auto tab = OrvoNoteSettingsViewController::create();
    tab->view();
    auto control = std::make_shared<FakeDisplayControl>();
    // The fake starts at 2, so finding 1 selected shows that this control's value got through.
    control->setChordsDisplay(1);
    tab->setNoteDisplaySettingsControl(control);
    EXPECT_EQ(tab->displaySettingsViewController()->chordsDisplayPopUpButton()->indexOfSelectedItem(), 1);
    EXPECT_TRUE(tab->displaySettingsViewController()->view()->isDescendantOf(tab->view()));
}

} // namespace
} // namespace orvo::ui
