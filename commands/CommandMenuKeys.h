// The key equivalent a menu item of a command shows: the key stroke the
// user taught for its action when there is one, else the command table's
// default (none for actions no row knows). Every validation that shows
// learned keys (application, window, document) goes through here, so an
// item shows a taught key at once and its default again once the key is
// forgotten.
//
// Threads: main thread (menu items). No ownership.
#pragma once

#include "commands/CommandTable.h"
#include "platform/ui/responder/Menu.h"

#include <optional>
#include <string>

namespace orvo {

// A key stroke taught for a command: the key's character without modifiers
// ("l", " ") and the modifier flags (ui::k…KeyMask).
struct TaughtKey {
    std::string unmodifiedDescription;
    unsigned modifierFlags = 0;
};

// Sets the item's key and modifiers: `taught` when given, else the default
// of the item's command.
void showCommandKeyOnItem(ui::MenuItem& item, const std::optional<TaughtKey>& taught);
// The table's default key on an item.
void setDefaultKeyOnItem(ui::MenuItem& item, Command command);

} // namespace orvo
