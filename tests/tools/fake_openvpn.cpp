// A stand-in for OpenVPN in the end-to-end tests. Started by the daemon as
//   <installdir>/<program> <head...> --management PATH unix stdin --management-client ...
//   --config <installdir>/client.ovpn
// with the installation directory as its working directory, it reads the management password
// from standard input until end of file, writes a first line on standard output, and connects
// its management interface to the Unix socket PATH, where it behaves like OpenVPN's as far as
// the service uses it; like OpenVPN's, it ends when that connection fails or ends.
//
// The test picks a scenario with the file "fake_openvpn.scenario" in the working directory,
// one "key value" per line (every key optional):
//   start         normal | exit-at-once | no-first-line
//   management    normal | absent (never connects) | silent (connects, never answers)
//   management-after-ms N (connect the management interface N milliseconds after the start; default 0)
//   hold          no | yes (announce ">HOLD:" and wait for "hold release" before asking for credentials)
//   connect       at-once | never | N (report CONNECTED N milliseconds after the credentials)
//   after-connected STATE (report that state, with the reason ping-restart, right after CONNECTED)
//   hangup-after  STATE (close the management connection right after reporting that state, and end)
//   lifetime-ms   N (exit with status 3 after N milliseconds whatever happens; default 120000)
//   exit-linger-ms N (after reporting EXITING, wait up to N milliseconds for "exit"; default 30000)
//   auth          accept | reject (answer the credentials as a server that refuses them does:
//                 "Verification Failed", EXITING with auth-failure, then exit with status 1)
//   sigterm       exit | ignore (what an operating-system SIGTERM does)
//   daemon-death  kill | stay (whether the fake ends when the daemon that started it does, and
//                 when its management connection ends)
//   chatter       no | yes (after the first line, write a line with a byte outside ASCII and the
//                 management password to standard error, and a line of 3000 bytes to standard output)
//
// Given "--http-proxy HOST PORT", it reaches its server (the "--remote HOST PORT" of its
// arguments, 127.0.0.1 1194 without one) through that proxy once it has the credentials, as
// OpenVPN does: it connects to HOST:PORT and sends "CONNECT SERVER:PORT HTTP/1.0" and a Host
// line, records "proxy-request", then "proxy-closed" with every byte received until the far
// end closed, and reports CONNECTED only after a "HTTP/1.0 200" answer.
//
// Like OpenVPN it writes "Initialization Sequence Completed" to standard output when it
// reports CONNECTED. A write to standard output or standard error that fails is recorded
// as "output-failed".
//
// Everything it receives and does is appended to "fake_openvpn.transcript" in the working
// directory, one record per line: "<pid> <event>" or "<pid> <event> <payload>", the payload escaped so that
// every byte survives (\\, \r, \n, \xHH for other bytes outside printable ASCII).

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <asio.hpp>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Milliseconds = std::chrono::milliseconds;
using asio::ip::tcp;

constexpr const char* kScenarioFile = "fake_openvpn.scenario";
constexpr const char* kTranscriptFile = "fake_openvpn.transcript";

std::string escaped(std::string_view bytes) {
    std::string text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            text += "\\\\";
        } else if (c == '\r') {
            text += "\\r";
        } else if (c == '\n') {
            text += "\\n";
        } else if (byte < 0x20 || byte > 0x7e) {
            text += fmt::format("\\x{:02x}", byte);
        } else {
            text += c;
        }
    }
    return text;
}

// Appends one record per call with a single write, so that records of several fake
// processes sharing the file never interleave.
void record(std::string_view event, std::string_view payload = {}) {
    static const int descriptor = ::open(kTranscriptFile, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const std::string line = payload.empty() ? fmt::format("{} {}\n", ::getpid(), event)
                                             : fmt::format("{} {} {}\n", ::getpid(), event, escaped(payload));
    if (descriptor >= 0 && ::write(descriptor, line.data(), line.size()) < 0) {
        std::_Exit(5);
    }
}

[[noreturn]] void exitWith(int status) {
    record("exit", std::to_string(status));
    std::_Exit(status);
}

struct Scenario {
    std::string start = "normal";
    std::string management = "normal";
    Milliseconds managementDelay{0};
    bool hold = false;
    std::optional<Milliseconds> connectDelay = Milliseconds(0);  // none: never connects
    std::string hangupAfter;
    std::string afterConnected;  // a state reported right after CONNECTED
    Milliseconds lifetime{120000};
    Milliseconds exitLinger{30000};
    bool rejectCredentials = false;
    bool ignoreTermination = false;
    bool chatter = false;
    bool outlivesDaemon = false;
};

std::optional<long> parseNumber(const std::string& text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 9) {
        return std::nullopt;
    }
    return std::stol(text);
}

std::optional<Milliseconds> parseMilliseconds(const std::string& text) {
    const auto number = parseNumber(text);
    return number ? std::optional(Milliseconds(*number)) : std::nullopt;
}

bool applyScenarioLine(const std::string& key, const std::string& value, Scenario& scenario) {
    const auto oneOf = [&value](std::set<std::string> allowed) { return allowed.count(value) == 1; };
    if (key == "start" && oneOf({"normal", "exit-at-once", "no-first-line"})) {
        scenario.start = value;
    } else if (key == "management" && oneOf({"normal", "absent", "silent"})) {
        scenario.management = value;
    } else if (key == "management-after-ms" && parseMilliseconds(value)) {
        scenario.managementDelay = *parseMilliseconds(value);
    } else if (key == "hold" && oneOf({"yes", "no"})) {
        scenario.hold = value == "yes";
    } else if (key == "connect" && (oneOf({"at-once", "never"}) || parseMilliseconds(value))) {
        scenario.connectDelay = value == "never"     ? std::nullopt
                                : value == "at-once" ? std::optional(Milliseconds(0))
                                                     : parseMilliseconds(value);
    } else if (key == "after-connected" && !value.empty()) {
        scenario.afterConnected = value;
    } else if (key == "hangup-after" && !value.empty()) {
        scenario.hangupAfter = value;
    } else if (key == "lifetime-ms" && parseMilliseconds(value)) {
        scenario.lifetime = *parseMilliseconds(value);
    } else if (key == "exit-linger-ms" && parseMilliseconds(value)) {
        scenario.exitLinger = *parseMilliseconds(value);
    } else if (key == "auth" && oneOf({"accept", "reject"})) {
        scenario.rejectCredentials = value == "reject";
    } else if (key == "sigterm" && oneOf({"exit", "ignore"})) {
        scenario.ignoreTermination = value == "ignore";
    } else if (key == "chatter" && oneOf({"yes", "no"})) {
        scenario.chatter = value == "yes";
    } else if (key == "daemon-death" && oneOf({"kill", "stay"})) {
        scenario.outlivesDaemon = value == "stay";
    } else {
        return false;
    }
    return true;
}

Scenario readScenario() {
    Scenario scenario;
    std::ifstream file(kScenarioFile);
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream words(line);
        std::string key;
        std::string value;
        words >> key >> value;
        if (!key.empty() && !applyScenarioLine(key, value, scenario)) {
            record("bad-scenario", line);
            exitWith(2);
        }
    }
    return scenario;
}

struct ManagementAddress {
    std::string path;
    std::string passwordSource;
};

struct HostAndPort {
    std::string host;
    std::string port;
};

// "--NAME HOST PORT ..." from the arguments, the first of its kind.
std::optional<HostAndPort> hostAndPortOption(const std::vector<std::string>& arguments,
                                             std::string_view name) {
    for (std::size_t i = 0; i + 2 < arguments.size(); ++i) {
        if (arguments[i] == name) {
            return HostAndPort{arguments[i + 1], arguments[i + 2]};
        }
    }
    return std::nullopt;
}

// Where an HTTP proxy leads: the proxy, and the server asked for through it.
struct ProxyRoute {
    HostAndPort proxy;
    HostAndPort server;
};

std::optional<ProxyRoute> proxyRoute(const std::vector<std::string>& arguments) {
    const auto proxy = hostAndPortOption(arguments, "--http-proxy");
    if (!proxy) {
        return std::nullopt;
    }
    return ProxyRoute{*proxy,
                      hostAndPortOption(arguments, "--remote").value_or(HostAndPort{"127.0.0.1", "1194"})};
}

// "--management PATH unix PASSWORD-SOURCE" with "--management-client", as OpenVPN takes them.
std::optional<ManagementAddress> managementAddress(const std::vector<std::string>& arguments) {
    if (std::find(arguments.begin(), arguments.end(), "--management-client") == arguments.end()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i + 3 < arguments.size(); ++i) {
        if (arguments[i] == "--management" && arguments[i + 2] == "unix") {
            return ManagementAddress{arguments[i + 1], arguments[i + 3]};
        }
    }
    return std::nullopt;
}

std::string readUntilEndOfFile(int descriptor) {
    std::string bytes;
    char chunk[256];
    ssize_t count = 0;
    while ((count = ::read(descriptor, chunk, sizeof chunk)) > 0) {
        bytes.append(chunk, static_cast<std::size_t>(count));
    }
    return bytes;
}

// OpenVPN takes the first line of the password source as the management password.
std::string readManagementPassword(const std::string& source) {
    const bool fromStandardInput = source == "stdin";
    const int descriptor = fromStandardInput ? STDIN_FILENO : ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        record("password-source-unreadable", source);
        exitWith(1);
    }
    const std::string bytes = readUntilEndOfFile(descriptor);
    record(fromStandardInput ? "stdin" : "password-file", bytes);
    std::string password = bytes.substr(0, bytes.find('\n'));
    if (!password.empty() && password.back() == '\r') {
        password.pop_back();
    }
    return password;
}

// The value of `username "Auth" "VALUE"`, with the management interface's escapes undone.
std::optional<std::string> quotedCredential(std::string_view line, std::string_view command) {
    const std::string prefix = fmt::format("{} \"Auth\" \"", command);
    if (line.substr(0, prefix.size()) != prefix || line.size() < prefix.size() + 1 || line.back() != '"') {
        return std::nullopt;
    }
    const std::string_view quoted = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    std::string value;
    for (std::size_t i = 0; i < quoted.size(); ++i) {
        if (quoted[i] == '\\' && i + 1 < quoted.size()) {
            ++i;
        }
        value += quoted[i];
    }
    return value;
}

void writeOutput(int descriptor, std::string_view bytes) {
    if (::write(descriptor, bytes.data(), bytes.size()) < 0) {
        record("output-failed", std::to_string(descriptor));
    }
}

class FakeManagementInterface {
public:
    FakeManagementInterface(asio::io_context& context, const Scenario& scenario, std::string password,
                            std::optional<ProxyRoute> proxyRoute)
        : scenario_(scenario),
          password_(std::move(password)),
          proxyRoute_(std::move(proxyRoute)),
          session_(context),
          proxy_(context),
          connectTimer_(context),
          exitTimer_(context) {}

    void connectTo(const ManagementAddress& address) {
        asio::error_code error;
        session_.connect(asio::local::stream_protocol::endpoint(address.path), error);
        if (error) {
            record("connect-failed", error.message());
            exitWith(4);
        }
        record("connected", address.path);
        connected_ = true;
        if (scenario_.management != "silent") {
            send("ENTER PASSWORD:");
        }
        readNextLine();
    }

private:
    void readNextLine() {
        asio::async_read_until(session_, incoming_, '\n',
                               [this](const asio::error_code& error, std::size_t length) {
                                   if (error) {
                                       endSession("peer-closed");
                                       return;
                                   }
                                   std::string line(asio::buffers_begin(incoming_.data()),
                                                    asio::buffers_begin(incoming_.data()) + length);
                                   incoming_.consume(length);
                                   record("received", line);
                                   handleLine(withoutLineEnd(line));
                                   if (connected_) {
                                       readNextLine();
                                   }
                               });
    }

    static std::string withoutLineEnd(std::string line) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.pop_back();
        }
        return line;
    }

    void handleLine(const std::string& line) {
        if (scenario_.management == "silent") {
            return;
        }
        if (!authenticated_) {
            checkPassword(line);
        } else {
            handleCommand(line);
        }
    }

    void checkPassword(const std::string& line) {
        if (line != password_) {
            record("bad-password");
            send("ENTER PASSWORD:");
            return;
        }
        authenticated_ = true;
        send(
            "SUCCESS: password is correct\r\n"
            ">INFO:OpenVPN Management Interface Version 5 -- type 'help' for more info\r\n");
        if (!tunnelStarted_) {
            startTunnel();
        } else if (awaitingCredentials_) {
            askForCredentials();
        }
    }

    void startTunnel() {
        tunnelStarted_ = true;
        if (scenario_.hold) {
            held_ = true;
            send(">HOLD:Waiting for hold release:0\r\n");
        } else {
            askForCredentials();
        }
    }

    void askForCredentials() {
        awaitingCredentials_ = true;
        send(">PASSWORD:Need 'Auth' username/password\r\n");
    }

    void handleCommand(const std::string& line) {
        if (line == "hold release") {
            send("SUCCESS: hold release succeeded\r\n");
            if (held_) {
                held_ = false;
                askForCredentials();
            }
        } else if (line == "pid") {
            send(fmt::format("SUCCESS: pid={}\r\n", ::getpid()));
        } else if (line == "state on") {
            realtimeState_ = true;
            send("SUCCESS: real-time state notification set to ON\r\n");
        } else if (line == "state") {
            send(fmt::format("{},{},,,,,,\r\nEND\r\n", std::time(nullptr), state_));
        } else if (const auto name = quotedCredential(line, "username")) {
            takeCredential("username", *name, username_);
        } else if (const auto password = quotedCredential(line, "password")) {
            takeCredential("password", *password, userPassword_);
        } else if (line == "signal SIGTERM") {
            send("SUCCESS: signal SIGTERM thrown\r\n");
            beginExiting();
        } else if (line == "exit") {
            endSession("closed-on-exit");
        } else {
            send("ERROR: unknown command, enter 'help' for more options\r\n");
        }
    }

    void takeCredential(const std::string& kind, const std::string& value, std::optional<std::string>& slot) {
        slot = value;
        record("credential-" + kind, value);
        send(fmt::format("SUCCESS: 'Auth' {} entered, but not yet verified\r\n", kind));
        if (awaitingCredentials_ && username_ && userPassword_) {
            awaitingCredentials_ = false;
            if (scenario_.rejectCredentials) {
                refuseCredentials();
            } else {
                beginConnecting();
            }
        }
    }

    void beginConnecting() {
        if (proxyRoute_) {
            reportState("TCP_CONNECT", ",,,,,,");
            askProxy();
            return;
        }
        reachServer();
    }

    // Asks the proxy for the server and reads its answer until it closes; a connection the
    // proxy allowed carries on.
    void askProxy() {
        asio::error_code error;
        tcp::resolver resolver(proxy_.get_executor());
        const auto proxyEndpoints = resolver.resolve(proxyRoute_->proxy.host, proxyRoute_->proxy.port, error);
        if (!error) {
            asio::connect(proxy_, proxyEndpoints, error);
        }
        const std::string server = fmt::format("{}:{}", proxyRoute_->server.host, proxyRoute_->server.port);
        const std::string request = fmt::format("CONNECT {0} HTTP/1.0\r\nHost: {0}\r\n\r\n", server);
        if (!error) {
            asio::write(proxy_, asio::buffer(request), error);
        }
        if (error) {
            record("proxy-failed", error.message());
            return;
        }
        record("proxy-request", request);
        asio::async_read(proxy_, proxyAnswer_, [this](const asio::error_code&, std::size_t) {
            const std::string answer(asio::buffers_begin(proxyAnswer_.data()),
                                     asio::buffers_end(proxyAnswer_.data()));
            record("proxy-closed", answer);
            if (answer.starts_with("HTTP/1.0 200") || answer.starts_with("HTTP/1.1 200")) {
                reachServer();
            }
        });
    }

    void reachServer() {
        for (const char* word : {"TCP_CONNECT", "WAIT", "AUTH"}) {
            reportState(word, ",,,,,,");
        }
        if (!scenario_.connectDelay) {
            return;
        }
        connectTimer_.expires_after(*scenario_.connectDelay);
        connectTimer_.async_wait([this](const asio::error_code& error) {
            if (!error && !exiting_) {
                reportState("CONNECTED", ",SUCCESS,10.8.0.2,127.0.0.1,1194,127.0.0.1,50000");
                writeOutput(STDOUT_FILENO, "Initialization Sequence Completed\n");
                if (!scenario_.afterConnected.empty()) {
                    reportState(scenario_.afterConnected, ",ping-restart,,,,,");
                }
            }
        });
    }

    void refuseCredentials() {
        reportState("TCP_CONNECT", ",,,,,,");
        send(">PASSWORD:Verification Failed: 'Auth'\r\n");
        exiting_ = true;
        reportState("EXITING", ",auth-failure,,,,,");
        exitTimer_.expires_after(Milliseconds(50));
        exitTimer_.async_wait([](const asio::error_code& error) {
            if (!error) {
                exitWith(1);
            }
        });
    }

    void beginExiting() {
        exiting_ = true;
        connectTimer_.cancel();
        reportState("EXITING", ",SIGTERM,,,,,");
        exitTimer_.expires_after(scenario_.exitLinger);
        exitTimer_.async_wait([](const asio::error_code& error) {
            if (!error) {
                record("exit-linger-over");
                exitWith(0);
            }
        });
    }

    void reportState(const std::string& word, std::string_view fields) {
        state_ = word;
        record("state", word);
        if (connected_ && authenticated_ && realtimeState_) {
            send(fmt::format(">STATE:{},{}{}\r\n", std::time(nullptr), word, fields));
        }
        if (connected_ && word == scenario_.hangupAfter) {
            endSession("hangup");
        }
    }

    void send(std::string_view bytes) {
        if (!connected_) {
            return;
        }
        asio::error_code error;
        asio::write(session_, asio::buffer(bytes.data(), bytes.size()), error);
        record(error ? "send-failed" : "sent", bytes);
    }

    // As a management client OpenVPN ends itself when its management connection ends,
    // unless the scenario has it outlive the daemon (as an OpenVPN still saying goodbye to
    // its server would, for a while).
    void endSession(std::string_view reason) {
        record(reason);
        connected_ = false;
        asio::error_code ignored;
        session_.close(ignored);
        if (!scenario_.outlivesDaemon) {
            exitWith(exiting_ ? 0 : 1);
        }
    }

    const Scenario& scenario_;
    const std::string password_;
    const std::optional<ProxyRoute> proxyRoute_;
    asio::local::stream_protocol::socket session_;
    bool connected_ = false;
    tcp::socket proxy_;
    asio::streambuf proxyAnswer_;
    asio::streambuf incoming_;
    asio::steady_timer connectTimer_;
    asio::steady_timer exitTimer_;
    bool authenticated_ = false;
    bool realtimeState_ = false;
    bool tunnelStarted_ = false;
    bool held_ = false;
    bool awaitingCredentials_ = false;
    bool exiting_ = false;
    std::string state_ = "CONNECTING";
    std::optional<std::string> username_;
    std::optional<std::string> userPassword_;
};

void writeFirstLine() {
    const std::string line = fmt::format("fake OpenVPN {} started\n", ::getpid());
    if (::write(STDOUT_FILENO, line.data(), line.size()) < 0) {
        record("first-line-failed");
        return;
    }
    record("first-line");
}

void writeChatter(const std::string& managementPassword) {
    writeOutput(STDERR_FILENO, fmt::format("caf\xe9 password {} end\r\n", managementPassword));
    writeOutput(STDOUT_FILENO, std::string(3000, 'x') + "\n");
    record("chatter");
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    const Scenario scenario = readScenario();
    // A fake must not outlive the daemon that started it, even when a test is cut short,
    // unless the test restarts the daemon with the tunnel up.
    if (!scenario.outlivesDaemon) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    }

    const std::vector<std::string> arguments(argv, argv + argc);
    record("start");
    for (const auto& argument : arguments) {
        record("arg", argument);
    }
    if (scenario.start == "exit-at-once") {
        exitWith(1);
    }
    const auto address = managementAddress(arguments);
    if (!address) {
        record("no-management-option");
        exitWith(2);
    }
    const std::string password = readManagementPassword(address->passwordSource);

    asio::io_context context;
    asio::signal_set signals(context, SIGTERM, SIGINT);
    std::function<void()> awaitSignal = [&] {
        signals.async_wait([&](const asio::error_code& error, int number) {
            if (error) {
                return;
            }
            record("os-signal", std::to_string(number));
            if (number != SIGTERM || !scenario.ignoreTermination) {
                exitWith(128 + number);
            }
            awaitSignal();
        });
    };
    awaitSignal();
    asio::steady_timer lifetime(context, scenario.lifetime);
    lifetime.async_wait([](const asio::error_code& error) {
        if (!error) {
            record("lifetime-over");
            exitWith(3);
        }
    });
    FakeManagementInterface management(context, scenario, password, proxyRoute(arguments));
    asio::steady_timer managementDelay(context, scenario.managementDelay);
    if (scenario.management != "absent") {
        managementDelay.async_wait([&management, &address](const asio::error_code& error) {
            if (!error) {
                management.connectTo(*address);
            }
        });
    }
    if (scenario.start != "no-first-line") {
        writeFirstLine();
    }
    if (scenario.chatter) {
        writeChatter(password);
    }
    context.run();
    return 0;
}
