/*
 * Fills buffers with random bytes, either from the kernel or from a repeatable 64-bit sequence.
 */
#include "isolation/core/RandomSource.h"

#include <cerrno>
#include <cstring>
#include <sys/random.h>

namespace VELKEffect {

void SystemRandomSource::fill(void* destination, std::size_t count) {
    auto* bytes = static_cast<unsigned char*>(destination);
    while (count > 0) {
        // The kernel may deliver fewer bytes than asked, so the loop goes on with the rest.
        const ssize_t got = getrandom(bytes, count, 0);
        if (got < 0) {
            // A signal arrived before any byte was delivered; nothing has advanced, so the same
            // request is repeated.
            if (errno == EINTR) continue;
            // No kernel generator (cannot happen on supported kernels): leave
            // zeros rather than stale bytes, so the result is silence.
            std::memset(bytes, 0, count);
            return;
        }
        bytes += got;
        count -= static_cast<std::size_t>(got);
    }
}

SystemRandomSource& SystemRandomSource::shared() {
    static SystemRandomSource source;
    return source;
}

void SeededRandomSource::fill(void* destination, std::size_t count) {
    auto* bytes = static_cast<unsigned char*>(destination);
    while (count > 0) {
        // splitmix64
        std::uint64_t z = (_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        // Each step yields 8 bytes and a short last piece discards the remainder, so filling 4
        // bytes twice gives different data from filling 8 once.
        const std::size_t n = count < 8 ? count : 8;
        std::memcpy(bytes, &z, n);
        bytes += n;
        count -= n;
    }
}

} // namespace VELKEffect
