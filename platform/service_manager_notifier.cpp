// The service manager's notification socket: one Unix datagram per notice.
#include "platform/service_manager_notifier.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/descriptor.h"
#include "platform/error_text.h"

namespace platform {

namespace {

constexpr const char* kSocketVariable = "NOTIFY_SOCKET";

struct UnixAddress {
    sockaddr_un address{};
    socklen_t length = 0;
};

// A path, or an abstract name after '@' (no terminating NUL in its length); none when the
// name does not fit.
std::optional<UnixAddress> unixAddress(const std::string& name) {
    UnixAddress result;
    result.address.sun_family = AF_UNIX;
    const bool abstract = name.front() == '@';
    // A path needs its terminating NUL inside sun_path; an abstract name takes a leading NUL.
    if (name.size() >= sizeof(result.address.sun_path)) {
        return std::nullopt;
    }
    std::memcpy(result.address.sun_path, name.data(), name.size());
    if (abstract) {
        result.address.sun_path[0] = '\0';
    }
    const std::size_t used = abstract ? name.size() : name.size() + 1;
    result.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + used);
    return result;
}

}  // namespace

ServiceManagerNotifier ServiceManagerNotifier::fromEnvironment() {
    const char* value = std::getenv(kSocketVariable);
    const std::string name = value != nullptr ? value : "";
    ::unsetenv(kSocketVariable);
    return ServiceManagerNotifier(name);
}

ServiceManagerNotifier::ServiceManagerNotifier(const std::string& socketName) : wanted_(!socketName.empty()) {
    if (!wanted_) {
        return;
    }
    const auto address = unixAddress(socketName);
    if (!address) {
        connectError_ = ENAMETOOLONG;
        return;
    }
    descriptor_ = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    if (descriptor_ < 0 || !setCloseOnExec(descriptor_) ||
        ::connect(descriptor_, reinterpret_cast<const sockaddr*>(&address->address), address->length) != 0) {
        connectError_ = errno;
        closeDescriptor(descriptor_);
        descriptor_ = -1;
    }
}

ServiceManagerNotifier::~ServiceManagerNotifier() {
    closeDescriptor(descriptor_);
}

ServiceManagerNotifier::ServiceManagerNotifier(ServiceManagerNotifier&& other) noexcept
    : wanted_(other.wanted_), descriptor_(other.descriptor_), connectError_(other.connectError_) {
    other.descriptor_ = -1;
}

std::string ServiceManagerNotifier::notify(std::string_view state) const {
    if (!wanted_) {
        return {};
    }
    if (descriptor_ < 0) {
        return errorText(connectError_);
    }
    // A datagram socket raises no SIGPIPE; a full queue fails at once rather than blocking.
    ssize_t sent = 0;
    do {
        sent = ::send(descriptor_, state.data(), state.size(), MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        return errorText(errno);
    }
    return {};
}

}  // namespace platform
