// User database calls (getpwnam_r).
#include "platform/user_names.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace platform {

std::optional<std::uint32_t> userIdNamed(const std::string& name) {
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // The system may give no size (-1), and then 16384 bytes are used. The strings of the entry
    // are stored in this buffer.
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // An unknown name is reported as success with a null result, so both are checked; a failed
    // lookup gives none as well.
    if (::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(found->pw_uid);
}

}  // namespace platform
