// Settings: every built-in value of the service, passed by reference from main.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

using Duration = std::chrono::milliseconds;

// Every built-in value of the service. The defaults are the service's own values;
// tests and packagers override them through the daemon's options. `main` makes the one
// instance and passes it by reference to what needs it.
struct Settings {
    // Control port.
    std::string listenAddress = "127.0.0.1";
    std::string listenAddressIpv6 = "::1";  // held too, on the same port, where the host has it
    int freePortAttempts = 8;               // with port 0: tries at a port free on both addresses
    std::uint16_t controlPort = 8848;
    int listenBacklog = 4096;
    Duration requestReadTimeout = std::chrono::seconds(5);
    Duration responseWriteTimeout = std::chrono::seconds(5);
    Duration acceptRetryDelay = std::chrono::milliseconds(100);  // after an accept fails
    std::optional<std::string> allowedGroup;  // when set, only root and this group's members
    std::size_t rememberedUsers = 64;         // users whose request fields are kept
    // Lines about requests that could not be read (failed, incomplete, refused): at most
    // this many per local user in each interval; the rest are counted and told in one line.
    std::size_t unreadRequestLines = 5;
    Duration unreadRequestInterval = std::chrono::seconds(1);

    // Installation.
    std::string installDirectory = "/usr/local/etc/openvpn/quillwort";
    std::string programName = "openvpn";
    std::string configurationName = "client.ovpn";

    // The service's own files: the only directory it and its tunnel may write in (made
    // 0700 at start, then held open); it holds the record of the launched tunnel and the
    // trace file of the line helpers' data wait.
    std::string runtimeDirectory = "/run/quillwort";

    // Identity: when set, a service started by root switches to this user (keeping
    // CAP_NET_ADMIN alone) before it serves; when not, it runs as the user that started it.
    std::optional<std::string> serviceUser;

    // Management interface: the Unix socket the service listens on for each launch, which the
    // launched OpenVPN connects to (in the runtime directory unless set apart).
    std::string managementSocket = managementSocketIn(runtimeDirectory);
    static std::string managementSocketIn(const std::string& runtimeDirectory) {
        return runtimeDirectory + "/management";
    }
    int managementPasswordLength = 5;  // characters, made anew for every launch
    int bytecountInterval = 5;         // seconds between OpenVPN's byte counts once the tunnel is up; 0: none

    // The D-Bus system bus, through which the tunnel's DNS goes to systemd-resolved.
    std::string systemBusAddress = "unix:path=/run/dbus/system_bus_socket";

    // The tunnel program's output, logged line by line.
    std::size_t outputLineLimit = 1024;  // bytes; the rest of a longer line is dropped

    // Time limits: each is the longest wait for something OpenVPN or the kernel announces.
    Duration oldInstanceExitLimit = std::chrono::seconds(5);  // for an old tunnel killed before a launch
    Duration disconnectHold = std::chrono::seconds(5);        // a DISCONNECT's answer, at the latest
    Duration afterFailureDelay = std::chrono::milliseconds(500);
    Duration connectTimeLimit = std::chrono::seconds(33);  // a CONNECT's answer, at the latest
    Duration tunnelEndGrace = std::chrono::seconds(10);    // then a tunnel asked to end is killed

    // Diagnostics.
    bool logToStderr = false;
    bool debugEnabled = false;

    // Multiplies every pause, interval and time limit by factor (at least 1 ms each).
    void scaleDurations(double factor);
};

}  // namespace platform
