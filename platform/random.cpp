// Draws values from the system's cryptographic random source, stopping if it fails.
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/log.h"

namespace platform {

// Collects four bytes from getrandom, carrying on after a short read or a signal, so the caller
// gets a fully drawn value or none at all.
std::uint32_t randomUInt32() {
    std::uint32_t value = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&value);
    std::size_t gathered = 0;
    while (gathered < sizeof(value)) {
        const ssize_t count = ::getrandom(bytes + gathered, sizeof(value) - gathered, 0);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            logf("no cryptographic random source: {}", std::strerror(errno));
            std::abort();
        }
        // After 3 bytes the next call asks for the 1 that remains, at offset 3.
        gathered += static_cast<std::size_t>(count);
    }
    return value;
}

}  // namespace platform
