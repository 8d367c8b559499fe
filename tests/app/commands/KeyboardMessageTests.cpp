// Key strokes: Qt key events to key codes and masked modifiers, display
// strings from the key-name resource, comparisons and property-list forms.
#include "app/commands/KeyboardMessage.h"

#include <QKeyEvent>

#include <gtest/gtest.h>

using namespace orvo;

namespace {

// Runs one hand-made event through the conversion. An empty result means the event is no stroke;
// the type is a parameter because releases and shortcut overrides are tried too.
std::optional<VKeyboardMessage> fromQt(int key, Qt::KeyboardModifiers mods = {},
                                       QEvent::Type type = QEvent::KeyPress) {
    QKeyEvent event(type, key, mods);
    return VKeyboardMessage::keyboardMessageWithQKeyEvent(event);
}

TEST(KeyboardMessage, QtKeyEventsBecomeKeyCodesAndMaskedModifiers) {
    // Each row gives Qt's view of a key and the code and flags expected from it. Qt's Control
    // modifier becomes Command and its Meta modifier becomes Control. The keypad modifier also
    // selects the code: Enter gives 76 with it and 36 without.
    struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers mods;
        int64_t code, flags;
    } cases[] = {
        {"space", Qt::Key_Space, {}, 49, 0},
        {"a", Qt::Key_A, {}, 0, 0},
        {"command-shift-P", Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier, 35, kCommandKeyMask | kShiftKeyMask},
        {"option-space", Qt::Key_Space, Qt::AltModifier, 49, kAlternateKeyMask},
        {"control-escape", Qt::Key_Escape, Qt::MetaModifier, 53, kControlKeyMask},
        {"shift-1 types '!'", Qt::Key_Exclam, Qt::ShiftModifier, 18, kShiftKeyMask},
        {"keypad 5", Qt::Key_5, Qt::KeypadModifier, 87, kNumericPadKeyMask},
        {"keypad enter", Qt::Key_Enter, Qt::KeypadModifier, 76, kNumericPadKeyMask},
        {"main enter is return", Qt::Key_Enter, {}, 36, 0},
        {"left arrow", Qt::Key_Left, {}, 123, 0},
        {"F5", Qt::Key_F5, {}, 96, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto m = fromQt(c.key, c.mods);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->keyCode(), c.code);
        EXPECT_EQ(m->modifierFlags(), c.flags);
        // Only checks that the code leads back to some Qt key. It need not be the same one, as '!'
        // and main Enter share their codes with 1 and Return.
        EXPECT_EQ(qtKeyForKeyCode(c.code) != 0, true);
    }
    EXPECT_FALSE(fromQt(Qt::Key_Shift, Qt::ShiftModifier)); // a lone modifier is no stroke
    EXPECT_FALSE(fromQt(Qt::Key_A, {}, QEvent::KeyRelease));
    EXPECT_FALSE(fromQt(Qt::Key_MediaPlay));
    // Qt sends this event ahead of its shortcut handling, so a stroke has to be readable from it
    // just as from a press.
    EXPECT_TRUE(fromQt(Qt::Key_A, {}, QEvent::ShortcutOverride));
}

TEST(KeyboardMessage, DisplayStrings) {
    EXPECT_EQ(VKeyboardMessage(35, kCommandKeyMask | kShiftKeyMask).description(), "Ctrl+Shift+P");
    // The names come in a fixed order, whatever the order of the masks. Command alone is shown as
    // Ctrl in the case above, which leaves Meta for Control.
    EXPECT_EQ(VKeyboardMessage(0, kControlKeyMask | kAlternateKeyMask | kShiftKeyMask | kCommandKeyMask).description(),
              "Ctrl+Alt+Shift+Meta+A");
    EXPECT_EQ(VKeyboardMessage(49, kAlternateKeyMask).description(), "Alt+Space");
    // The unmodified form gives the typed character, a blank or a lower-case "p", where
    // `description` gives "Space" or a capital.
    EXPECT_EQ(VKeyboardMessage(49, 0).unmodifiedDescription(), " ");
    EXPECT_EQ(VKeyboardMessage(35, kCommandKeyMask).unmodifiedDescription(), "p");
    EXPECT_EQ(VKeyboardMessage(87, kNumericPadKeyMask).description(), "Pad 5");
    EXPECT_EQ(VKeyboardMessage(36, 0).description(), "Return");
    EXPECT_EQ(VKeyboardMessage(123, 0).description(), "\u2190");
    EXPECT_EQ(VKeyboardMessage(27, 0).description(), "-");
    // Flags without a name show nothing of their own.
    EXPECT_EQ(VKeyboardMessage(0, kAlphaShiftKeyMask | kFunctionKeyMask).description(), "A");
}

TEST(KeyboardMessage, EqualityHashAndPropertyList) {
    const VKeyboardMessage capsOn(0, kAlphaShiftKeyMask), capsOff(0, 0);
    // Equality compares all flags, even one that `description` doesn't show: both of these read
    // "A". Flags that shouldn't count have to be masked out before a message is built.
    EXPECT_FALSE(capsOn == capsOff);
    EXPECT_EQ(VKeyboardMessage(49, 0x80000).hash(), 49 ^ 0x80000);

    const VKeyboardMessage m(35, kCommandKeyMask);
    const PlistValue plist = m.plistRepresentation();
    ASSERT_TRUE(plist.dictionary());
    EXPECT_EQ(plist.dictionary()->size(), 2u);
    EXPECT_EQ(*VKeyboardMessage::initWithPlistRepresentation(&plist), m);
    // A missing modifier entry reads as 0, so a list that holds only key codes still loads.
    const PlistValue partial = PlistValue::Dictionary{{"keyCode", 12}};
    EXPECT_EQ(*VKeyboardMessage::initWithPlistRepresentation(&partial), VKeyboardMessage(12, 0));
    EXPECT_FALSE(VKeyboardMessage::initWithPlistRepresentation(nullptr));
}

} // namespace
