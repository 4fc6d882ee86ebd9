// A control-port client that connects and says nothing.
#pragma once

#include <cstdint>

namespace bench {

// A client that connects to 127.0.0.1:port and stays silent; closing it resets the
// connection, so that a run leaves no connections waiting out their close.
class IdleClient {
public:
    explicit IdleClient(std::uint16_t port);
    ~IdleClient();
    IdleClient(const IdleClient&) = delete;
    IdleClient& operator=(const IdleClient&) = delete;

    bool connected() const { return connected_; }

private:
    int descriptor_;
    bool connected_ = false;
};

}  // namespace bench
