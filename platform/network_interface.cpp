// Network device indexes through if_nametoindex.
#include "platform/network_interface.h"

#include <net/if.h>

namespace platform {

// Looks up a device's index, refusing names that are empty or leave no room for the terminating
// null in IF_NAMESIZE bytes.
std::optional<int> networkInterfaceIndex(const std::string& name) {
    if (name.empty() || name.size() >= IF_NAMESIZE) {
        return std::nullopt;
    }
    const unsigned index = ::if_nametoindex(name.c_str());
    return index == 0 ? std::nullopt : std::optional(static_cast<int>(index));
}

}  // namespace platform
