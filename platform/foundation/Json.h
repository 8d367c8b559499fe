// JSON through nlohmann-json, without exceptions: parse failures become
// error records (domain kJSONErrorDomain) naming the byte offset and the
// parser's message. Nesting deeper than kMaxJSONDepth is refused, so a
// hostile file cannot exhaust the stack of code that walks the result.
// Thread-compatible (no shared state).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/Error.h"

namespace orvo {

using Json = nlohmann::json;

inline constexpr const char* kJSONErrorDomain = "OrvoJSONErrorDomain";
enum JSONErrorCode : long {
    kJSONReadCorruptError = 3840,
    kJSONWriteError = 3851,
};
inline constexpr size_t kMaxJSONDepth = 512;

// Parses UTF-8 JSON text; null and *error on failure (userInfo "offset").
std::optional<Json> parseJSON(std::string_view text, Error* error = nullptr);
inline std::optional<Json> parseJSON(const std::vector<uint8_t>& bytes, Error* error = nullptr) {
    return parseJSON(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), error);
}

// Compact (indent < 0) or indented text. Invalid UTF-8 in strings is
// replaced by U+FFFD rather than failing.
std::string dumpJSON(const Json& value, int indent = -1);
std::vector<uint8_t> dumpJSONData(const Json& value, int indent = -1);

} // namespace orvo
