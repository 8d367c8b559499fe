// Localized strings, looked up by their English text as key.
//
// Tables are UTF-8 ".strings" files ("key" = "value"; with /* */ and //
// comments and \" \\ \n \t \r \uXXXX escapes) at
// <resources>/<language>.lproj/<table>.strings; the default table is
// "Localizable". Languages are tried in the user's order (LANGUAGE, LC_ALL,
// LC_MESSAGES, LANG), then "en" and "Base". A missing table is not an
// error; a malformed one is logged once and treated as missing. When no
// table has the key, the default value is returned, or the key when the
// default is empty. Tables are read once and cached; thread-safe.
#pragma once

#include "platform/foundation/Error.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace orvo {

std::string localizedString(std::string_view key, std::string_view table = {}, std::string_view defaultValue = {});
inline std::string localized(std::string_view key) { return localizedString(key); }

// The language codes searched, most preferred first (e.g. "de_DE", "de", "en", "Base").
std::vector<std::string> preferredLocalizations();

// Forgets cached tables (after the resource root or language changed).
void clearLocalizationCache();

// Parses the text of a ".strings" table; false with an error naming the line.
bool parseStringsTable(std::string_view text, std::map<std::string, std::string>& out, Error* error = nullptr);

} // namespace orvo
