// Stands in for the tunnel program to see what the kernel lets it do: it tries each access
// named below, writes one line per try ("TRY PATH allowed" or "TRY PATH refused ERRNO") to
// the file QUILLWORT_PROBE_REPORT and to standard output, and exits 0. Tries:
//   read PATH     for each path in QUILLWORT_PROBE_READ (paths separated by ':'), and for
//                 client.ovpn in the working directory
//   create PATH   create a new file, for each path in QUILLWORT_PROBE_CREATE
//   exec PATH     run the program (waiting for it to end), for each path in QUILLWORT_PROBE_EXEC
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

extern char** environ;

namespace {

// 0 when allowed, otherwise the error number.
int tryRead(const char* path) {
    const int descriptor = ::open(path, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        return errno;
    }
    char byte = 0;
    const int error = ::read(descriptor, &byte, 1) < 0 ? errno : 0;
    ::close(descriptor);
    return error;
}

int tryCreate(const char* path) {
    const int descriptor = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (descriptor < 0) {
        return errno;
    }
    ::close(descriptor);
    return 0;
}

int tryExecute(const char* path) {
    char* const arguments[] = {const_cast<char*>(path), const_cast<char*>("1"), nullptr};
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, path, nullptr, nullptr, arguments, environ);
    if (error != 0) {
        return error;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return 0;
}

std::string outcome(const std::string& attempt, const std::string& path, int error) {
    std::string line = attempt + " " + path;
    if (error == 0) {
        return line + " allowed\n";
    }
    const char* errorName = strerrorname_np(error);
    return line + " refused " + (errorName != nullptr ? errorName : std::to_string(error)) + "\n";
}

// Each try on each path of the ':'-separated list in the environment variable.
std::string tryEach(const char* variable, const std::string& attempt, int (*tryOne)(const char*)) {
    const char* list = std::getenv(variable);
    std::string lines;
    std::string rest = list != nullptr ? list : "";
    while (!rest.empty()) {
        const auto end = rest.find(':');
        const std::string path = rest.substr(0, end);
        lines += outcome(attempt, path, tryOne(path.c_str()));
        rest = end == std::string::npos ? "" : rest.substr(end + 1);
    }
    return lines;
}

}  // namespace

int main() {
    std::string report = tryEach("QUILLWORT_PROBE_READ", "read", tryRead);
    report += outcome("read", "client.ovpn", tryRead("client.ovpn"));
    report += tryEach("QUILLWORT_PROBE_CREATE", "create", tryCreate);
    report += tryEach("QUILLWORT_PROBE_EXEC", "exec", tryExecute);
    if (const char* path = std::getenv("QUILLWORT_PROBE_REPORT")) {
        const int descriptor = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (descriptor >= 0) {
            [[maybe_unused]] const auto written = ::write(descriptor, report.data(), report.size());
            ::close(descriptor);
        }
    }
    [[maybe_unused]] const auto written = ::write(STDOUT_FILENO, report.data(), report.size());
    return 0;
}
