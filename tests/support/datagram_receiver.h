// A Unix datagram socket that stands in for the service manager's notification socket.
#pragma once

#include <chrono>
#include <string>

namespace testsupport {

// A Unix datagram socket bound to a path or, with a leading '@', to an abstract name (the
// forms NOTIFY_SOCKET takes), closed when the object goes.
class DatagramReceiver {
public:
    explicit DatagramReceiver(const std::string& name);
    ~DatagramReceiver();
    DatagramReceiver(const DatagramReceiver&) = delete;
    DatagramReceiver& operator=(const DatagramReceiver&) = delete;

    bool bound() const { return bound_; }
    const std::string& name() const { return name_; }
    // The next datagram, or "(nothing)" when none arrives in time.
    std::string next(std::chrono::milliseconds timeout = std::chrono::seconds(1)) const;

private:
    std::string name_;
    int descriptor_;
    bool bound_ = false;
};

// An abstract name no other process uses: "@quillwort-", the tag, this process's id and a counter.
std::string uniqueAbstractSocketName(const std::string& tag);

}  // namespace testsupport
