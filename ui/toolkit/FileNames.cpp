/*
 * Turns text into a single file name by walking it one code point at a time and copying, replacing
 * or dropping each. The decoder reports a malformed sequence as length 0, and the caller then
 * steps over one byte and tries again, so the loop advances on any input.
 */
#include "ui/toolkit/FileNames.h"

namespace orvo::toolkit {

namespace {

// The mask ignores the lowest bit and the plane, so 0xFFFE, 0xFFFF and 0x1FFFE all match.
bool isNonCharacter(char32_t c) { return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE; }

// The code point starting at `i` and its length in bytes; length 0 when the
// byte there does not start a valid sequence.
std::pair<char32_t, std::size_t> decode(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) return {b0, 1};
    std::size_t length;
    char32_t c, minimum;
    if ((b0 & 0xE0) == 0xC0) length = 2, c = b0 & 0x1F, minimum = 0x80;
    else if ((b0 & 0xF0) == 0xE0) length = 3, c = b0 & 0x0F, minimum = 0x800;
    else if ((b0 & 0xF8) == 0xF0) length = 4, c = b0 & 0x07, minimum = 0x10000;
    else return {0, 0};
    // Checked before the continuation bytes are read, so a sequence cut off at the end never reads
    // past the text.
    if (i + length > s.size()) return {0, 0};
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return {0, 0};
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    // The minimum rejects overlong forms: C0 AF would decode to 0x2F, below 0x80.
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {0, 0};
    return {c, length};
}

} // namespace

std::string sanitizedForFilenameUse(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto [c, length] = decode(text, i);
        if (length == 0) { // not UTF-8: one byte, one "_"
            out += '_';
            ++i;
            continue;
        }
        if (c == 0) {
        } else if (c == '/' || c == ':' || isNonCharacter(c)) {
            out += '_';
        } else {
            out.append(text.substr(i, length));
        }
        i += length;
    }
    // Tested on the result, since dropping NULs can leave nothing or just dots.
    if (out.empty() || out == "." || out == "..") return "_";
    return out;
}

} // namespace orvo::toolkit
