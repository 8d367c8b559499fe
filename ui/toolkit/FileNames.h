// Turning any text into a safe file name. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace orvo::toolkit {

// UTF-8 in, UTF-8 out. NUL characters are dropped; "/", ":", every Unicode
// non-character (U+FDD0–U+FDEF and the last two code points of each plane)
// and every byte that is not valid UTF-8 become one "_" each. A result of
// "", "." or ".." becomes "_".
std::string sanitizedForFilenameUse(std::string_view text);

} // namespace orvo::toolkit
