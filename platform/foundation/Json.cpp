/*
 * Turns JSON text into a tree without throwing, and dumps values back to text or bytes. Parsing
 * goes over the same text twice: a SAX pass checks syntax and nesting while keeping the parser's
 * message and offset, and only text that passes is parsed again to build the tree. Failures go
 * through fail() and return null.
 */
#include "platform/foundation/Json.h"

namespace orvo {

namespace {
// Records the first parse error and the deepest nesting, without building anything.
struct ErrorSax : nlohmann::json_sax<Json> {
    size_t depth = 0;
    size_t maxDepth = 0;
    std::string message;
    size_t offset = 0;
    bool open() {
        maxDepth = std::max(maxDepth, ++depth);
        // Returning false makes the parser stop at once, without a parse_error() call. With the
        // limit at 512, the 513th nested bracket sets maxDepth to 513 and ends the pass.
        return depth <= kMaxJSONDepth;
    }
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return open(); }
    bool key(string_t&) override { return true; }
    bool end_object() override { return --depth, true; }
    bool start_array(std::size_t) override { return open(); }
    bool end_array() override { return --depth, true; }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
        offset = position;
        message = ex.what();
        return false;
    }
};
} // namespace

std::optional<Json> parseJSON(std::string_view text, Error* error) {
    // A first pass checks syntax and depth without allocating the tree.
    ErrorSax sax;
    // The final true asks for strict parsing, so anything but whitespace after the first value is
    // an error.
    const bool ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
    // Depth is tested first when the description is chosen, because a depth stop leaves message
    // empty.
    if (!ok || sax.maxDepth > kMaxJSONDepth) {
        Error e(kJSONErrorDomain, kJSONReadCorruptError,
                sax.maxDepth > kMaxJSONDepth ? "The JSON text is nested too deeply."
                                             : "The data couldn't be read because it isn't valid JSON: " + sax.message);
        e.userInfo["offset"] = std::to_string(sax.offset);
        fail(error, std::move(e));
        return std::nullopt;
    }
    Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) {
        fail(error, Error(kJSONErrorDomain, kJSONReadCorruptError, "The data couldn't be read because it isn't valid JSON."));
        return std::nullopt;
    }
    return value;
}

std::string dumpJSON(const Json& value, int indent) {
    // The false turns off ASCII escaping, so non-ASCII characters are written as UTF-8.
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

std::vector<uint8_t> dumpJSONData(const Json& value, int indent) {
    const std::string s = dumpJSON(value, indent);
    return std::vector<uint8_t>(s.begin(), s.end());
}

} // namespace orvo
