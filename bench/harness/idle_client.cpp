// A control-port client that connects and says nothing.
#include "harness/idle_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bench {

// Connects to a loopback port and then only holds the socket. A failed connect does not throw; it
// is kept in connected_ for the caller to check.
IdleClient::IdleClient(std::uint16_t port) : descriptor_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(descriptor_, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0;
    // Linger on with a time of zero: close drops the connection with a reset.
    const linger resetOnClose{1, 0};
    ::setsockopt(descriptor_, SOL_SOCKET, SO_LINGER, &resetOnClose, sizeof resetOnClose);
}

IdleClient::~IdleClient() {
    ::close(descriptor_);
}

}  // namespace bench
