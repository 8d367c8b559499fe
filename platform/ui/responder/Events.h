// Input event records in the terms the views are written for, made from Qt
// events: modifier flags as the views test them (Command = Qt's Control
// modifier on Linux, Option = Alt, Control = Meta), hardware-independent key
// codes from the one key table (KeyCodes.h), wheel deltas in points and
// magnification from pinch gestures or Ctrl+wheel (Qt's Ctrl, i.e. Command).
#pragma once

#include "platform/ui/drawing/Drawing.h"

#include <QEvent>
#include <Qt>

#include <optional>
#include <string>

class QKeyEvent;
class QWheelEvent;
class QNativeGestureEvent;

namespace orvo::ui {

enum ModifierFlags : unsigned {
    kShiftKeyMask = 1u << 17,
    kControlKeyMask = 1u << 18,
    kAlternateKeyMask = 1u << 19, // Option
    kCommandKeyMask = 1u << 20,
};
// One mapping for the whole program: Ctrl → Command, Alt → Option,
// Meta → Control, Shift → Shift.
unsigned modifierFlagsFromQt(Qt::KeyboardModifiers modifiers);
Qt::KeyboardModifiers qtModifiersFromFlags(unsigned flags);

// Names of the key codes the views look at (values from KeyCodes.h's table).
enum KeyCode : unsigned short {
    kKeyCodeReturn = 36,
    kKeyCodeTab = 48,
    kKeyCodeSpace = 49,
    kKeyCodeDelete = 51, // backspace
    kKeyCodeEscape = 53,
    kKeyCodeForwardDelete = 117,
    kKeyCodeLeftArrow = 123,
    kKeyCodeRightArrow = 124,
    kKeyCodeDownArrow = 125,
    kKeyCodeUpArrow = 126,
    kKeyCodeUnknown = 0xFFFF,
};
// The key code of a Qt key (keypad keys first when `keypad`), from the one
// table; kKeyCodeUnknown for keys it does not have.
unsigned short keyCodeFromQtKey(int qtKey, bool keypad = false);

struct KeyEvent {
    enum class Type { KeyDown, KeyUp, FlagsChanged };
    Type type = Type::KeyDown;
    unsigned short keyCode = kKeyCodeUnknown;
    std::string characters;
    unsigned modifierFlags = 0;
    bool isARepeat = false;
    double timestamp = 0;
};
KeyEvent keyEventFromQt(const QKeyEvent& event, double timestamp);

struct MouseEvent {
    enum class Type { LeftMouseDown, LeftMouseUp, LeftMouseDragged, RightMouseDown, RightMouseUp, MouseMoved };
    Type type = Type::LeftMouseDown;
    Point locationInWindow; // y-up window coordinates
    unsigned modifierFlags = 0;
    int clickCount = 1;
    double timestamp = 0;
};

// Scroll-wheel deltas in points (positive y = content moves down, i.e. the
// view scrolls towards the top). A mouse-wheel notch is kScrollPointsPerLine.
inline constexpr double kScrollPointsPerLine = 10.0;
struct ScrollWheelEvent {
    double deltaX = 0, deltaY = 0;
    bool hasPreciseScrollingDeltas = false; // from a touchpad (pixel deltas)
    Point locationInWindow;
    unsigned modifierFlags = 0;
    double timestamp = 0;
};
ScrollWheelEvent scrollWheelEventFromQt(const QWheelEvent& event, double windowHeight, double timestamp);

// Magnification as a fraction (0.1 = 10 % larger). A Control+wheel notch
// (Qt's Ctrl; Command in the program's terms) counts as kMagnificationPerNotch.
inline constexpr double kMagnificationPerNotch = 0.1;
struct MagnifyEvent {
    double magnification = 0;
    Point locationInWindow;
    double timestamp = 0;
};
// A magnify event from a pinch (QNativeGestureEvent zoom) or a wheel event
// with the Command (Qt Ctrl) modifier; nothing for other events.
std::optional<MagnifyEvent> magnifyEventFromQt(QEvent* event, double windowHeight, double timestamp);

} // namespace orvo::ui
