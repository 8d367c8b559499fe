// VKeyboardMessage: a key stroke as the learned commands store it: a key code
// (the key's position, independent of the layout: 49 is the space bar) and
// the modifier flags masked with 0xFF0000 (caps lock 0x10000, shift 0x20000,
// control 0x40000, option 0x80000, command 0x100000, numeric pad 0x200000,
// help 0x400000, function 0x800000).
//
// Qt key events become key codes through our own table (keyCodeForQtKey):
// Qt reports the symbol a key types, which the table maps to the position of
// that symbol on a US keyboard, so the stored codes and the shipped list mean
// the same keys on every machine. Display strings come from the KeyCodes
// resource ("unmappedKeys", "padKeys", "padKeyString"), read once, and for
// keys that type a character from the same table. Qt's key events carry no
// caps-lock state, so a stroke learned here never has the caps-lock flag.
//
// A value type; the resource cache is safe to read from any thread.
#pragma once

#include "platform/foundation/PropertyList.h"

#include <cstdint>
#include <optional>
#include <string>

class QKeyEvent;

namespace orvo {

inline constexpr int64_t kKeyboardMessageModifierMask = 0xFF0000;
enum KeyboardMessageModifier : int64_t {
    kAlphaShiftKeyMask = 0x10000,
    kShiftKeyMask = 0x20000,
    kControlKeyMask = 0x40000,
    kAlternateKeyMask = 0x80000, // option
    kCommandKeyMask = 0x100000,
    kNumericPadKeyMask = 0x200000,
    kHelpKeyMask = 0x400000,
    kFunctionKeyMask = 0x800000,
};

class VKeyboardMessage {
public:
    VKeyboardMessage() = default;
    VKeyboardMessage(int64_t keyCode, int64_t modifierFlags) : keyCode_(keyCode), modifierFlags_(modifierFlags) {}

    // For a key press (or the shortcut-override event that precedes it)
    // whose key the table knows: the key code and the masked modifiers;
    // nothing for other events, lone modifier keys and keys without a code.
    static std::optional<VKeyboardMessage> keyboardMessageWithQKeyEvent(const QKeyEvent& event);

    // "keyCode" and "modifierFlags"; missing entries read as 0. Null gives nothing.
    static std::optional<VKeyboardMessage> initWithPlistRepresentation(const PlistValue* plist);
    PlistValue plistRepresentation() const;

    int64_t keyCode() const { return keyCode_; }
    void setKeyCode(int64_t keyCode) { keyCode_ = keyCode; }
    int64_t modifierFlags() const { return modifierFlags_; }
    void setModifierFlags(int64_t flags) { modifierFlags_ = flags; }

    bool operator==(const VKeyboardMessage& o) const = default;
    int64_t hash() const { return keyCode_ ^ modifierFlags_; }

    // Modifier names ("Ctrl+Alt+Shift+Meta+", in that order) then the key's
    // display string: "Ctrl+Shift+P".
    std::string description() const;
    // The menu key equivalent: " " for the space bar, else the display
    // string in lower case.
    std::string unmodifiedDescription() const;

private:
    int64_t keyCode_ = 0;
    int64_t modifierFlags_ = 0;
};

// The key code of a Qt key (keypad keys when `keypad`), or -1.
int64_t keyCodeForQtKey(int qtKey, bool keypad);
// The Qt key (without modifiers) that types the key code, or 0: for tests
// and for showing a learned stroke as a Qt shortcut.
int qtKeyForKeyCode(int64_t keyCode);
// The display string of a key code (see the header comment); "" when the
// code is neither named by the resource nor in the table.
std::string displayStringForKeyCode(int64_t keyCode);
std::string modifierNames(int64_t modifierFlags);

} // namespace orvo
