// Tells the service manager (systemd) that the service is ready or stopping.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The service manager's notification socket: a Unix datagram socket, named by a path or, with
// a leading '@', in the abstract namespace (as systemd passes it in NOTIFY_SOCKET). The socket
// is connected once, when the notifier is made, so that later notices still reach it after
// the service has confined itself (the kernel checks a connected datagram socket's peer once,
// at the connect). With no socket name every notice is a no-op.
class ServiceManagerNotifier {
public:
    // The socket named in NOTIFY_SOCKET. The variable is removed from the environment, so
    // that no child (OpenVPN speaks the same protocol) tells the manager anything in the
    // service's name. To be made before the service starts any child.
    static ServiceManagerNotifier fromEnvironment();

    explicit ServiceManagerNotifier(const std::string& socketName);
    ~ServiceManagerNotifier();
    ServiceManagerNotifier(ServiceManagerNotifier&& other) noexcept;
    ServiceManagerNotifier& operator=(ServiceManagerNotifier&&) = delete;
    ServiceManagerNotifier(const ServiceManagerNotifier&) = delete;
    ServiceManagerNotifier& operator=(const ServiceManagerNotifier&) = delete;

    // Sends one notice, e.g. "READY=1" or "STOPPING=1", as one datagram. An empty string
    // when it was sent or there is no manager to tell; otherwise why it could not be sent.
    std::string notify(std::string_view state) const;

private:
    bool wanted_;
    int descriptor_ = -1;
    int connectError_ = 0;  // why the socket could not be opened or connected
};

}  // namespace platform
