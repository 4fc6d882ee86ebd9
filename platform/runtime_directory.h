// The service's runtime directory: made private at start, refused when others could reach into it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// Who is to own the runtime directory when it is not the user the service runs as now (the
// user it switches to later).
struct DirectoryOwner {
    std::uint32_t userId;
    std::uint32_t groupId;
};

// Makes the runtime directory, mode 0700, owned by `owner` (by default the effective user),
// when it is missing; its parent must exist. An existing one is never changed: it must be a
// directory (not a symbolic link) of that owner that neither group nor others may use, since
// what lies in it decides which process the service signals. Gives none when the directory
// is ready, else why it cannot be used.
std::optional<std::string> prepareRuntimeDirectory(const std::string& path,
                                                   std::optional<DirectoryOwner> owner = std::nullopt);

}  // namespace platform
