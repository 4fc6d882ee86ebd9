// Debian's OpenVPN on its own, driven by the benchmark's minimal management client: the baseline.
#include "harness/openvpn_alone.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "management/credential_text.h"
#include "support/e2e_real_openvpn.h"

// Runs OpenVPN as a child and times it over its management socket. startUntil opens the listening
// socket, spawns the process and hands over to converse, which accepts the connection and passes
// each line from nextLine to the caller's predicate, answering the credentials question on the
// way. The poll loops also watch exitNotice_, so an early exit ends a wait before its deadline.
// stop speaks over the connection that startUntil leaves open, so it has to come after it.
extern char** environ;

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kPasswordPrompt = "ENTER PASSWORD:";
// Compared as a prefix, so whatever follows on the line does not matter.
constexpr std::string_view kCredentialsQuestion = ">PASSWORD:Need 'Auth' username/password";

// Returns a listening Unix socket, or -1 with nothing left open.
int listenOn(const std::filesystem::path& socketPath) {
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    if (descriptor < 0 || ::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(descriptor, 1) != 0) {
        if (descriptor >= 0) {
            ::close(descriptor);
        }
        return -1;
    }
    return descriptor;
}

// Resets the caller's variable to -1, so a second call does nothing: the destructor can pass
// listener_ again after converse has closed it.
void closeDescriptor(int& descriptor) {
    if (descriptor >= 0) {
        ::close(descriptor);
        descriptor = -1;
    }
}

int millisecondsUntil(Clock::time_point deadline) {
    // Rounded up, so that 0.4 ms left becomes a 1 ms wait and not a timeout ahead of the deadline.
    // A deadline already past gives 0, since poll takes a negative timeout as no limit.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

// The commas make the state name a whole field: ">STATE:1,CONNECTED,SUCCESS" holds,
// ">STATE:1,WAIT," does not.
bool reportsConnected(std::string_view line) {
    return line.starts_with(">STATE:") && line.find(",CONNECTED,") != std::string_view::npos;
}

bool reportsVerificationFailed(std::string_view line) {
    return line.starts_with(">PASSWORD:Verification Failed");
}

// Writes the two files that arguments() names, readable by their owner only. The password file
// must hold the same text that nextLine sends.
OpenvpnAlone::OpenvpnAlone(const std::string& profileText, std::string user, std::string password)
    : user_(std::move(user)), password_(std::move(password)) {
    testsupport::writeFile(directory_ / "client.ovpn", profileText, 0600);
    testsupport::writeFile(directory_ / "management-password", managementPassword_ + "\n", 0600);
}

OpenvpnAlone::~OpenvpnAlone() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        reap();
    }
    closeDescriptor(connection_);
    closeDescriptor(listener_);
}

// The service's own arguments for OpenVPN, the management interface's address and client mode apart.
std::vector<std::string> OpenvpnAlone::arguments() const {
    return {testsupport::kRealOpenvpn,
            "--verb",
            "3",
            "--auth-nocache",
            "--auth-user-pass",
            "--management",
            (directory_ / "management.socket").string(),
            "unix",
            (directory_ / "management-password").string(),
            "--management-client",
            "--management-query-passwords",
            "--float",
            "--config",
            (directory_ / "client.ovpn").string()};
}

bool OpenvpnAlone::spawn() {
    // Kept in a local because argv points into its strings until the spawn call returns.
    const std::vector<std::string> command = arguments();
    std::vector<char*> argv;
    for (const std::string& argument : command) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const std::string output = (directory_ / "openvpn.log").string();
    // The child carries these out in the order they are added, so stderr is duplicated only once
    // stdout is the log file.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                       0600);
    ::posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int failed = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        return false;
    }
    // Set before the pidfd is opened: should that fail, the destructor still kills and reaps the
    // child.
    pid_ = pid;
    exitNotice_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    return exitNotice_ >= 0;
}

std::optional<Duration> OpenvpnAlone::startUntil(const std::function<bool(std::string_view)>& awaited,
                                                 Duration ceiling) {
    const auto socketPath = directory_ / "management.socket";
    // A Unix socket's file outlives the socket, and bind fails on a path that exists.
    std::filesystem::remove(socketPath);
    // Listening comes before the spawn, so that OpenVPN finds the socket however soon it connects.
    listener_ = listenOn(socketPath);
    if (listener_ < 0) {
        return std::nullopt;
    }
    // The figure includes creating the process but not the socket setup; the ceiling counts from
    // the same moment.
    const auto started = Clock::now();
    if (!spawn() || !converse(awaited, started + ceiling)) {
        return std::nullopt;
    }
    return Clock::now() - started;
}

bool OpenvpnAlone::converse(const std::function<bool(std::string_view)>& awaited,
                            Clock::time_point deadline) {
    if (!readable(listener_, deadline)) {
        return false;
    }
    connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    // One connection serves the whole run, so the listener goes whether or not the accept worked.
    closeDescriptor(listener_);
    if (connection_ < 0) {
        return false;
    }
    while (const auto line = nextLine(deadline)) {
        // The predicate sees each line first; if it holds for the credentials question, that
        // question stays unanswered.
        if (awaited(*line)) {
            return true;
        }
        if (line->starts_with(kCredentialsQuestion) &&
            !send(fmt::format("username \"Auth\" \"{}\"\npassword \"Auth\" \"{}\"\n",
                              management::escapeForManagement(user_).reveal(),
                              management::escapeForManagement(password_).reveal()))) {
            return false;
        }
    }
    return false;
}

// The next line from OpenVPN, its line end dropped. The password prompt, which no line end
// follows, is answered here, with the request for state reports.
std::optional<std::string> OpenvpnAlone::nextLine(Clock::time_point deadline) {
    // Buffered text is used up before the socket is polled, because one read can bring several
    // lines and a poll would then wait for more.
    for (;;) {
        // A prompt that arrives in pieces, such as "ENTER PASS", matches neither test, and the
        // next read completes it.
        if (!passwordSent_ && received_.starts_with(kPasswordPrompt)) {
            received_.erase(0, kPasswordPrompt.size());
            passwordSent_ = true;
            if (!send(managementPassword_ + "\nstate on\n")) {
                return std::nullopt;
            }
        }
        if (const auto end = received_.find('\n'); end != std::string::npos) {
            std::string line = received_.substr(0, end);
            received_.erase(0, end + 1);
            if (line.ends_with('\r')) {
                line.pop_back();
            }
            return line;
        }
        if (!readable(connection_, deadline)) {
            return std::nullopt;
        }
        char buffer[4096];
        const ssize_t count = ::read(connection_, buffer, sizeof buffer);
        // Zero means that OpenVPN closed the connection; an unfinished line in received_ is not
        // returned.
        if (count <= 0) {
            return std::nullopt;
        }
        received_.append(buffer, static_cast<std::size_t>(count));
    }
}

bool OpenvpnAlone::readable(int descriptor, Clock::time_point deadline) {
    pollfd watched[2] = {{descriptor, POLLIN, 0}, {exitNotice_, POLLIN, 0}};
    for (;;) {
        // The time left is worked out anew on each pass, so interrupting signals do not stretch
        // the deadline.
        const int ready = ::poll(watched, 2, millisecondsUntil(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // Only the first entry decides: lines sent just before an exit are still read, while an
        // exit alone gives false. A hangup counts as readable, and the read that follows then
        // reports the end.
        return ready > 0 && watched[0].revents != 0;
    }
}

// MSG_NOSIGNAL turns a closed connection into a false result where SIGPIPE would end the
// benchmark. A partial write is false too.
bool OpenvpnAlone::send(std::string_view text) const {
    return ::send(connection_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

std::optional<Duration> OpenvpnAlone::stop(Duration ceiling) {
    const auto sent = Clock::now();
    // After a timeout the process is still owned, and the destructor kills it.
    if (!send("signal SIGTERM\n") || !waitForExit(ceiling)) {
        return std::nullopt;
    }
    return Clock::now() - sent;
}

bool OpenvpnAlone::waitForExit(Duration ceiling) {
    // A process never started or already reaped counts as exited.
    if (pid_ <= 0) {
        return true;
    }
    pollfd exited{exitNotice_, POLLIN, 0};
    const auto deadline = Clock::now() + ceiling;
    int ready = 0;
    while ((ready = ::poll(&exited, 1, millisecondsUntil(deadline))) < 0 && errno == EINTR) {
    }
    if (ready <= 0) {
        return false;
    }
    reap();
    return true;
}

// Blocks until the process ends, so callers first kill it or see its pidfd readable. Clearing pid_
// keeps later calls from signalling a number the kernel may have given to another process.
void OpenvpnAlone::reap() {
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    closeDescriptor(exitNotice_);
}

std::string OpenvpnAlone::log() const {
    return testsupport::readFile(directory_ / "openvpn.log");
}

}  // namespace bench
