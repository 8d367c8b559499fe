/*
 * Translates Qt key, wheel and gesture events into the program's own records. The caller supplies
 * the timestamp and, for events with a location, the window height, which turns Qt's y-down
 * position into a y-up one: y 100 in a window 600 high becomes 500. The converters keep no state,
 * and the key and scroll ones share a single modifier mapping.
 */
#include "platform/ui/responder/Events.h"

#include "platform/ui/responder/KeyCodes.h"

#include <QKeyEvent>
#include <QNativeGestureEvent>
#include <QWheelEvent>

namespace orvo::ui {

// Qt modifiers other than these four, such as the keypad one, are dropped. Ctrl+Shift gives bits
// 20 and 17, 0x120000.
unsigned modifierFlagsFromQt(Qt::KeyboardModifiers m) {
    unsigned flags = 0;
    if (m & Qt::ShiftModifier) flags |= kShiftKeyMask;
    if (m & Qt::ControlModifier) flags |= kCommandKeyMask;
    if (m & Qt::AltModifier) flags |= kAlternateKeyMask;
    if (m & Qt::MetaModifier) flags |= kControlKeyMask;
    return flags;
}

Qt::KeyboardModifiers qtModifiersFromFlags(unsigned flags) {
    Qt::KeyboardModifiers m;
    if (flags & kShiftKeyMask) m |= Qt::ShiftModifier;
    if (flags & kCommandKeyMask) m |= Qt::ControlModifier;
    if (flags & kAlternateKeyMask) m |= Qt::AltModifier;
    if (flags & kControlKeyMask) m |= Qt::MetaModifier;
    return m;
}

unsigned short keyCodeFromQtKey(int key, bool keypad) {
    const KeyCodeEntry* entry = keyCodeEntryForQtKey(key, keypad);
    return entry ? entry->code : kKeyCodeUnknown;
}

KeyEvent keyEventFromQt(const QKeyEvent& e, double timestamp) {
    KeyEvent k;
    // FlagsChanged is not produced here: whatever is not a release counts as a press.
    k.type = e.type() == QEvent::KeyRelease ? KeyEvent::Type::KeyUp : KeyEvent::Type::KeyDown;
    k.keyCode = keyCodeFromQtKey(e.key());
    k.characters = e.text().toStdString();
    k.modifierFlags = modifierFlagsFromQt(e.modifiers());
    k.isARepeat = e.isAutoRepeat();
    k.timestamp = timestamp;
    return k;
}

ScrollWheelEvent scrollWheelEventFromQt(const QWheelEvent& e, double windowHeight, double timestamp) {
    ScrollWheelEvent s;
    const QPoint pixels = e.pixelDelta();
    // Pixel deltas win when present and are used unscaled. Otherwise an angle delta of 240 is two
    // notches, hence 20 points.
    if (!pixels.isNull()) {
        s.hasPreciseScrollingDeltas = true;
        s.deltaX = pixels.x();
        s.deltaY = pixels.y();
    } else {
        // angleDelta is in eighths of a degree; one notch is 15 degrees.
        s.deltaX = e.angleDelta().x() / 120.0 * kScrollPointsPerLine;
        s.deltaY = e.angleDelta().y() / 120.0 * kScrollPointsPerLine;
    }
    s.locationInWindow = {e.position().x(), windowHeight - e.position().y()};
    s.modifierFlags = modifierFlagsFromQt(e.modifiers());
    s.timestamp = timestamp;
    return s;
}

// The event type is checked before each cast. With Ctrl held, an angle delta of 240 gives 0.2.
// scrollWheelEventFromQt does not test for Ctrl, so the caller decides which converter gets a
// wheel event first.
std::optional<MagnifyEvent> magnifyEventFromQt(QEvent* event, double windowHeight, double timestamp) {
    if (event->type() == QEvent::NativeGesture) {
        auto* g = static_cast<QNativeGestureEvent*>(event);
        if (g->gestureType() != Qt::ZoomNativeGesture) return std::nullopt;
        return MagnifyEvent{g->value(), {g->position().x(), windowHeight - g->position().y()}, timestamp};
    }
    if (event->type() == QEvent::Wheel) {
        auto* w = static_cast<QWheelEvent*>(event);
        if (!(w->modifiers() & Qt::ControlModifier)) return std::nullopt;
        const double notches = w->angleDelta().y() / 120.0;
        // A purely horizontal wheel movement has no vertical notches and yields no magnification.
        if (notches == 0) return std::nullopt;
        return MagnifyEvent{notches * kMagnificationPerNotch, {w->position().x(), windowHeight - w->position().y()},
                            timestamp};
    }
    return std::nullopt;
}

} // namespace orvo::ui
