// Making the runtime directory private, or refusing one that others could reach into.
#include "platform/runtime_directory.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/descriptor.h"
#include "platform/error_text.h"

namespace platform {

namespace {

constexpr mode_t kPrivateMode = 0700;

// The new directory gets its owner and mode through its descriptor, never through a path
// that could meanwhile lead elsewhere.
std::optional<std::string> makePrivate(int descriptor, const std::optional<DirectoryOwner>& owner) {
    if (owner && ::fchown(descriptor, owner->userId, owner->groupId) != 0) {
        return fmt::format("cannot give it to user {}: {}", owner->userId, errorText(errno));
    }
    if (::fchmod(descriptor, kPrivateMode) != 0) {
        return fmt::format("cannot set its mode: {}", errorText(errno));
    }
    return std::nullopt;
}

std::optional<std::string> whyNotPrivate(int descriptor, std::uint32_t expectedOwner) {
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        return fmt::format("cannot examine it: {}", errorText(errno));
    }
    if (status.st_uid != expectedOwner) {
        return fmt::format("it belongs to user {}, not {}", status.st_uid, expectedOwner);
    }
    if ((status.st_mode & 077) != 0) {
        return fmt::format("its mode {:04o} lets group or others in (0700 needed)", status.st_mode & 07777);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> prepareRuntimeDirectory(const std::string& path,
                                                   std::optional<DirectoryOwner> owner) {
    const bool created = ::mkdir(path.c_str(), kPrivateMode) == 0;
    if (!created && errno != EEXIST) {
        return fmt::format("cannot create it: {}", errorText(errno));
    }
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        return errno == ENOTDIR || errno == ELOOP ? std::string("it is not a directory")
                                                  : fmt::format("cannot open it: {}", errorText(errno));
    }
    std::optional<std::string> failure = created ? makePrivate(descriptor, owner) : std::nullopt;
    if (!failure) {
        failure = whyNotPrivate(descriptor, owner ? owner->userId : ::geteuid());
    }
    closeDescriptor(descriptor);
    return failure;
}

}  // namespace platform
