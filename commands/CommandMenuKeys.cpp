/*
 * Puts key equivalents on menu items: a taught key as given, else the item's action is looked up
 * and its row's default key text is parsed.
 */
#include "commands/CommandMenuKeys.h"

namespace orvo {

void setDefaultKeyOnItem(ui::MenuItem& item, Command command) {
    if (const auto key = parseDefaultKey(commandRow(command).defaultKey)) {
        item.setKeyEquivalentModifierMask(key->modifierFlags);
        item.setKeyEquivalent(key->key);
    } else {
        item.setKeyEquivalent({});
    }
}

void showCommandKeyOnItem(ui::MenuItem& item, const std::optional<TaughtKey>& taught) {
    if (taught) {
        // Validation may run often; an item already showing this key and these modifiers is left
        // untouched.
        if (item.keyEquivalent() == taught->unmodifiedDescription &&
            item.keyEquivalentModifierMask() == taught->modifierFlags)
            return;
        item.setKeyEquivalentModifierMask(taught->modifierFlags);
        item.setKeyEquivalent(taught->unmodifiedDescription);
        return;
    }
    if (const auto command = commandForAction(item.action())) setDefaultKeyOnItem(item, *command);
}

} // namespace orvo
