/*
 * Maps between Qt keys and key codes using two constant tables, one for the main keyboard and one
 * for the numeric keypad. Lookups scan a table from the front and return a pointer into it, or
 * null when nothing matches. The tables have static storage, so returned pointers and spans stay
 * valid for the whole program. Qt uses the same key value for a digit on either part of the
 * keyboard, so a search by Qt key needs the keypad flag to tell them apart, while a code alone
 * identifies its entry.
 */
#include "platform/ui/responder/KeyCodes.h"

#include <Qt>

#include <algorithm>
#include <iterator>

namespace orvo::ui {

namespace {

// Positions of a US keyboard.
constexpr KeyCodeEntry kMainKeys[] = {
    {0, Qt::Key_A, 0, 'a'}, {1, Qt::Key_S, 0, 's'}, {2, Qt::Key_D, 0, 'd'}, {3, Qt::Key_F, 0, 'f'},
    {4, Qt::Key_H, 0, 'h'}, {5, Qt::Key_G, 0, 'g'}, {6, Qt::Key_Z, 0, 'z'}, {7, Qt::Key_X, 0, 'x'},
    {8, Qt::Key_C, 0, 'c'}, {9, Qt::Key_V, 0, 'v'}, {11, Qt::Key_B, 0, 'b'}, {12, Qt::Key_Q, 0, 'q'},
    {13, Qt::Key_W, 0, 'w'}, {14, Qt::Key_E, 0, 'e'}, {15, Qt::Key_R, 0, 'r'}, {16, Qt::Key_Y, 0, 'y'},
    {17, Qt::Key_T, 0, 't'}, {18, Qt::Key_1, Qt::Key_Exclam, '1'}, {19, Qt::Key_2, Qt::Key_At, '2'},
    {20, Qt::Key_3, Qt::Key_NumberSign, '3'}, {21, Qt::Key_4, Qt::Key_Dollar, '4'},
    {22, Qt::Key_6, Qt::Key_AsciiCircum, '6'}, {23, Qt::Key_5, Qt::Key_Percent, '5'},
    {24, Qt::Key_Equal, Qt::Key_Plus, '='}, {25, Qt::Key_9, Qt::Key_ParenLeft, '9'},
    {26, Qt::Key_7, Qt::Key_Ampersand, '7'}, {27, Qt::Key_Minus, Qt::Key_Underscore, '-'},
    {28, Qt::Key_8, Qt::Key_Asterisk, '8'}, {29, Qt::Key_0, Qt::Key_ParenRight, '0'},
    {30, Qt::Key_BracketRight, Qt::Key_BraceRight, ']'}, {31, Qt::Key_O, 0, 'o'}, {32, Qt::Key_U, 0, 'u'},
    {33, Qt::Key_BracketLeft, Qt::Key_BraceLeft, '['}, {34, Qt::Key_I, 0, 'i'}, {35, Qt::Key_P, 0, 'p'},
    {36, Qt::Key_Return, Qt::Key_Enter, 0}, {37, Qt::Key_L, 0, 'l'}, {38, Qt::Key_J, 0, 'j'},
    {39, Qt::Key_Apostrophe, Qt::Key_QuoteDbl, '\''}, {40, Qt::Key_K, 0, 'k'},
    {41, Qt::Key_Semicolon, Qt::Key_Colon, ';'}, {42, Qt::Key_Backslash, Qt::Key_Bar, '\\'},
    {43, Qt::Key_Comma, Qt::Key_Less, ','}, {44, Qt::Key_Slash, Qt::Key_Question, '/'}, {45, Qt::Key_N, 0, 'n'},
    {46, Qt::Key_M, 0, 'm'}, {47, Qt::Key_Period, Qt::Key_Greater, '.'}, {48, Qt::Key_Tab, Qt::Key_Backtab, 0},
    {49, Qt::Key_Space, 0, 0}, {50, Qt::Key_QuoteLeft, Qt::Key_AsciiTilde, '`'}, {51, Qt::Key_Backspace, 0, 0},
    {53, Qt::Key_Escape, 0, 0}, {96, Qt::Key_F5, 0, 0}, {97, Qt::Key_F6, 0, 0}, {98, Qt::Key_F7, 0, 0},
    {99, Qt::Key_F3, 0, 0}, {100, Qt::Key_F8, 0, 0}, {101, Qt::Key_F9, 0, 0}, {103, Qt::Key_F11, 0, 0},
    {105, Qt::Key_F13, 0, 0}, {107, Qt::Key_F14, 0, 0}, {109, Qt::Key_F10, 0, 0}, {111, Qt::Key_F12, 0, 0},
    {113, Qt::Key_F15, 0, 0}, {114, Qt::Key_Help, Qt::Key_Insert, 0}, {115, Qt::Key_Home, 0, 0},
    {116, Qt::Key_PageUp, 0, 0}, {117, Qt::Key_Delete, 0, 0}, {118, Qt::Key_F4, 0, 0}, {119, Qt::Key_End, 0, 0},
    {120, Qt::Key_F2, 0, 0}, {121, Qt::Key_PageDown, 0, 0}, {122, Qt::Key_F1, 0, 0},
    {123, Qt::Key_Left, 0, 0}, {124, Qt::Key_Right, 0, 0}, {125, Qt::Key_Down, 0, 0}, {126, Qt::Key_Up, 0, 0},
};

// The numeric keypad (Qt marks these with the keypad modifier).
constexpr KeyCodeEntry kPadKeys[] = {
    {65, Qt::Key_Period, Qt::Key_Comma, '.'}, {67, Qt::Key_Asterisk, 0, '*'}, {69, Qt::Key_Plus, 0, '+'},
    {71, Qt::Key_Clear, Qt::Key_NumLock, 0}, {75, Qt::Key_Slash, 0, '/'}, {76, Qt::Key_Enter, 0, 0},
    {78, Qt::Key_Minus, 0, '-'}, {81, Qt::Key_Equal, 0, '='}, {82, Qt::Key_0, Qt::Key_Insert, '0'},
    {83, Qt::Key_1, Qt::Key_End, '1'}, {84, Qt::Key_2, Qt::Key_Down, '2'}, {85, Qt::Key_3, Qt::Key_PageDown, '3'},
    {86, Qt::Key_4, Qt::Key_Left, '4'}, {87, Qt::Key_5, 0, '5'}, {88, Qt::Key_6, Qt::Key_Right, '6'},
    {89, Qt::Key_7, Qt::Key_Home, '7'}, {91, Qt::Key_8, Qt::Key_Up, '8'}, {92, Qt::Key_9, Qt::Key_PageUp, '9'},
};

// The first match wins, so table order would decide between duplicates. The result points into the
// storage behind the span, which must therefore outlive the caller's use of it.
const KeyCodeEntry* findIn(std::span<const KeyCodeEntry> keys, auto match) {
    auto it = std::find_if(keys.begin(), keys.end(), match);
    return it == keys.end() ? nullptr : &*it;
}

} // namespace

std::span<const KeyCodeEntry> mainKeyCodeEntries() { return kMainKeys; }
std::span<const KeyCodeEntry> padKeyCodeEntries() { return kPadKeys; }

// Key_5 gives code 87 with `keypad` and 23 without; Key_Enter gives 76 with it and 36 without, as
// the shifted key of Return. A key missing from the pad table, such as Key_Escape, falls through
// to the main one and gives 53 either way.
const KeyCodeEntry* keyCodeEntryForQtKey(int qtKey, bool keypad) {
    // Zero in `shiftedQtKey` means there is no second key. Without the non-zero test, a `qtKey` of
    // 0 would match the first entry that lacks one.
    auto match = [qtKey](const KeyCodeEntry& e) { return e.qtKey == qtKey || (e.shiftedQtKey && e.shiftedQtKey == qtKey); };
    if (keypad)
        if (const KeyCodeEntry* e = findIn(kPadKeys, match)) return e;
    return findIn(kMainKeys, match);
}

// No code appears in both tables, so the search order does not affect the result. Keep it so when
// adding entries: a shared code would return the main entry here while isPadKeyCode still answered
// true. The wide parameter lets a value such as 65536 fail to match instead of being narrowed to
// 0, the code of Key_A.
const KeyCodeEntry* keyCodeEntryForCode(long long code) {
    auto match = [code](const KeyCodeEntry& e) { return e.code == code; };
    if (const KeyCodeEntry* e = findIn(kMainKeys, match)) return e;
    return findIn(kPadKeys, match);
}

bool isPadKeyCode(long long code) {
    return findIn(kPadKeys, [code](const KeyCodeEntry& e) { return e.code == code; }) != nullptr;
}

} // namespace orvo::ui
