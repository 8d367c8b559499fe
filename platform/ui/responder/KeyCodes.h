// The one table between Qt keys and the hardware-independent key codes that
// the views test and learned commands store: the positions of a US keyboard,
// numbered as the stored command files number them (Return 36, Space 49,
// Escape 53, the arrows 123-126; the numeric keypad 65-92). Constant data:
// any thread.
#pragma once

#include <span>

namespace orvo::ui {

// One key: its code, the Qt key it types unshifted, the Qt key it types with
// Shift (0 when the same), and the character shown for it (0 for keys that
// are shown by a name of their own).
struct KeyCodeEntry {
    unsigned short code;
    int qtKey;
    int shiftedQtKey;
    char character;
};

std::span<const KeyCodeEntry> mainKeyCodeEntries();
std::span<const KeyCodeEntry> padKeyCodeEntries();

// The key a Qt key (Qt::Key_…) types; keypad keys first when `keypad` (Qt's
// keypad modifier). Null for keys the table does not have.
const KeyCodeEntry* keyCodeEntryForQtKey(int qtKey, bool keypad = false);
// The key with `code`, or null.
const KeyCodeEntry* keyCodeEntryForCode(long long code);
bool isPadKeyCode(long long code);

} // namespace orvo::ui
