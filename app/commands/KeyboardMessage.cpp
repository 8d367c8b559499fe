/*
 * Turns Qt key presses into layout-independent strokes, stores them as property lists and names
 * them for display. An event is screened for its type and for lone modifiers, looked up in the
 * key-code table, then reduced to the masked modifier flags. In the other direction a code is
 * named from the KeyCodes resource first and from the same table second. The resource is loaded at
 * the first request for a name and shared from then on.
 */
#include "app/commands/KeyboardMessage.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/Resources.h"
#include "platform/ui/responder/Events.h"
#include "platform/ui/responder/KeyCodes.h"

#include <QKeyEvent>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>

namespace orvo {

namespace {

struct KeyCodesResource {
    std::map<std::string, std::string> unmappedKeys;
    std::set<std::string> padKeys;
    std::string padKeyString;
};

KeyCodesResource loadKeyCodes() {
    KeyCodesResource r;
    const auto path = Resources::pathForResource("KeyCodes", "plist");
    // Without the resource the path is empty, the stream fails to open and `bytes` stays empty,
    // which leads to the same error branch as an empty file.
    std::ifstream in(path ? *path : std::filesystem::path(), std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Error error;
    const auto plist = bytes.empty() ? std::nullopt : readPropertyList(bytes, &error);
    if (!plist) {
        ORVO_LOG_ERROR("The key names could not be read: " + (bytes.empty() ? "no KeyCodes resource" : error.description()));
        return r;
    }
    if (const PlistValue* keys = plist->find("unmappedKeys"); keys && keys->dictionary())
        for (const auto& [code, name] : *keys->dictionary())
            if (name.string()) r.unmappedKeys[code] = *name.string();
    if (const PlistValue* pad = plist->find("padKeys"); pad && pad->array())
        for (const auto& code : *pad->array())
            if (code.string()) r.padKeys.insert(*code.string());
    if (const PlistValue* text = plist->find("padKeyString"); text && text->string()) r.padKeyString = *text->string();
    return r;
}

const KeyCodesResource& keyCodes() {
    // Initialised once, even when several threads call at the same time. A failed load is kept as
    // well: it is not tried again, and names then come from the table alone.
    static const KeyCodesResource resource = loadKeyCodes();
    return resource;
}

// Holding Shift on the way to Shift+P sends a key press of its own; without this test the modifier
// could be taken for the whole stroke.
bool isModifierKey(int key) {
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R: return true;
    default: return false;
    }
}

std::string lowerCase(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

int64_t keyCodeForQtKey(int qtKey, bool keypad) {
    const ui::KeyCodeEntry* e = ui::keyCodeEntryForQtKey(qtKey, keypad);
    // -1 stands for no code because 0 passes as a real one: the event conversion turns away
    // negative codes only.
    return e ? e->code : -1;
}

int qtKeyForKeyCode(int64_t keyCode) {
    const ui::KeyCodeEntry* e = ui::keyCodeEntryForCode(keyCode);
    return e ? e->qtKey : 0;
}

std::string displayStringForKeyCode(int64_t keyCode) {
    const auto& r = keyCodes();
    const std::string code = std::to_string(keyCode);
    if (auto it = r.unmappedKeys.find(code); it != r.unmappedKeys.end()) return it->second;
    const ui::KeyCodeEntry* e = ui::keyCodeEntryForCode(keyCode);
    if (!e || !e->character) return {};
    const std::string character(1, static_cast<char>(std::toupper(static_cast<unsigned char>(e->character))));
    return r.padKeys.count(code) ? r.padKeyString + " " + character : character;
}

std::string modifierNames(int64_t flags) {
    // The desktop's names, in its order: the command modifier is Ctrl, the
    // option modifier Alt, the control modifier Meta.
    std::string s;
    // Flags 0x120000 (command and shift) give "Ctrl+Shift+". Flags not tested here, such as the
    // numeric pad's, add nothing.
    if (flags & kCommandKeyMask) s += "Ctrl+";
    if (flags & kAlternateKeyMask) s += "Alt+";
    if (flags & kShiftKeyMask) s += "Shift+";
    if (flags & kControlKeyMask) s += "Meta+";
    return s;
}

std::optional<VKeyboardMessage> VKeyboardMessage::keyboardMessageWithQKeyEvent(const QKeyEvent& event) {
    if (event.type() != QEvent::KeyPress && event.type() != QEvent::ShortcutOverride) return std::nullopt;
    if (isModifierKey(event.key())) return std::nullopt;
    const bool keypad = event.modifiers() & Qt::KeypadModifier;
    const int64_t code = keyCodeForQtKey(event.key(), keypad);
    if (code < 0) return std::nullopt;
    int64_t flags = ui::modifierFlagsFromQt(event.modifiers());
    // The keypad modifier alone is not enough here: the code must also be that of a pad key.
    if (keypad && ui::isPadKeyCode(code)) flags |= kNumericPadKeyMask;
    return VKeyboardMessage(code, flags & kKeyboardMessageModifierMask);
}

std::optional<VKeyboardMessage> VKeyboardMessage::initWithPlistRepresentation(const PlistValue* plist) {
    if (!plist || plist->isNull()) return std::nullopt;
    VKeyboardMessage m;
    if (const PlistValue* v = plist->find("keyCode")) m.keyCode_ = v->int64Value();
    if (const PlistValue* v = plist->find("modifierFlags")) m.modifierFlags_ = v->int64Value();
    return m;
}

PlistValue VKeyboardMessage::plistRepresentation() const {
    return PlistValue::Dictionary{{"keyCode", PlistValue(static_cast<long long>(keyCode_))},
                                  {"modifierFlags", PlistValue(static_cast<long long>(modifierFlags_))}};
}

std::string VKeyboardMessage::description() const {
    return modifierNames(modifierFlags_) + displayStringForKeyCode(keyCode_);
}

std::string VKeyboardMessage::unmodifiedDescription() const {
    // Tested before the lookup, so a name the resource may have for code 49 never becomes the key
    // equivalent.
    if (keyCode_ == 49) return " ";
    return lowerCase(displayStringForKeyCode(keyCode_));
}

} // namespace orvo
