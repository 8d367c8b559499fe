/*
 * Makes, parses and prints 16-byte identifiers, and supplies the random bytes for them. A random
 * identifier is filled whole and then has its fixed bits stamped in. Parsing and printing go
 * through the bytes in the same order with dashes in the same places, so printed text parses back
 * to the same value.
 */
#include "platform/foundation/UUID.h"

#include "platform/foundation/Error.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace orvo {

void secureRandomBytes(void* out, std::size_t size) {
    auto* p = static_cast<unsigned char*>(out);
    std::size_t done = 0;
    while (done < size) {
        // getrandom may deliver less than asked, so done keeps the progress, which the device loop
        // below also continues from.
        ssize_t n = ::getrandom(p + done, size - done, 0);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == ENOSYS) break; // very old kernel: use the device below
        throw ErrorException(ORVO_ERROR_HERE("OrvoPOSIXErrorDomain", errno, "No secure random source"));
    }
    if (done == size) return;
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw ErrorException(ORVO_ERROR_HERE("OrvoPOSIXErrorDomain", errno, "No secure random source"));
    while (done < size) {
        ssize_t n = ::read(fd, p + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (!(n < 0 && errno == EINTR)) {
            // A read of 0 bytes sets no errno, so EIO stands in; errno is saved before close can
            // overwrite it.
            int e = n < 0 ? errno : EIO;
            ::close(fd);
            throw ErrorException(ORVO_ERROR_HERE("OrvoPOSIXErrorDomain", e, "No secure random source"));
        }
    }
    ::close(fd);
}

UUID UUID::random() {
    Bytes b;
    secureRandomBytes(b.data(), b.size());
    // Replaces the top four bits only: 0xB7 becomes 0x47. With two more fixed in byte 8, 122 bits
    // stay random.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40); // version 4
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80); // RFC 4122 variant
    return UUID(b);
}

namespace {
constexpr bool isDashPosition(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
} // namespace

std::optional<UUID> UUID::fromString(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    Bytes b{};
    std::size_t nibble = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isDashPosition(i)) {
            if (text[i] != '-') return std::nullopt;
            continue;
        }
        int v = hexValue(text[i]);
        if (v < 0) return std::nullopt;
        // nibble counts hex digits without the dashes, and an even one is the high half: for 3F
        // the byte becomes 0x30, then 0x3F. The 36 characters less 4 dashes fill exactly 16 bytes.
        b[nibble / 2] = static_cast<std::uint8_t>(b[nibble / 2] | (nibble % 2 ? v : v << 4));
        ++nibble;
    }
    return UUID(b);
}

std::string UUID::UUIDString() const {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        // These are byte indexes; at two digits a byte they put dashes at text positions 8, 13, 18
        // and 23.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(digits[bytes_[i] >> 4]);
        out.push_back(digits[bytes_[i] & 0x0F]);
    }
    return out;
}

// random() cannot yield this value, because its version bits are not zero.
bool UUID::isNull() const {
    for (auto b : bytes_)
        if (b) return false;
    return true;
}

} // namespace orvo
