// Reading the kernel's id of the running boot.
#include "platform/boot_id.h"

#include "platform/file_system.h"

namespace platform {

std::optional<std::string> readBootId() {
    // "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx\n"
    auto text = readSmallFile("/proc/sys/kernel/random/boot_id", 64);
    if (!text || !text->ends_with('\n') || text->size() < 2) {
        return std::nullopt;
    }
    text->pop_back();
    return text;
}

}  // namespace platform
