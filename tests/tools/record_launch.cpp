// Stands in for the tunnel program: records how it was started into the file
// "launch-record" of the directory QUILLWORT_RECORD_DIR (by default its working directory), then behaves as
// QUILLWORT_RECORDER_MODE says:
//   line    (default) write one line to standard output, then exit
//   stay    write one line, then stay until killed (two minutes at most)
//   silent  keep standard output open without writing, until killed (two minutes at most)
//   quit    exit at once, reading and recording nothing
// Record lines: "pid N", "cwd HEX", "arg HEX" (argument zero first), "stdin HEX" (every byte
// up to end of file), "fd N" (each open descriptor), "sigblk MASK", "sigign MASK" (from
// /proc/self/status), "marker HEX" (QUILLWORT_TEST_MARKER), "env HEX" (the name of each
// environment variable). HEX is lowercase hex, so that empty texts, blanks and tabs survive.
#include <dirent.h>
#include <unistd.h>

extern char** environ;

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

std::string hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const char byte : bytes) {
        text.push_back(digits[static_cast<unsigned char>(byte) >> 4]);
        text.push_back(digits[static_cast<unsigned char>(byte) & 0x0F]);
    }
    return text;
}

std::vector<int> openDescriptors() {
    std::vector<int> descriptors;
    DIR* directory = ::opendir("/proc/self/fd");
    if (directory == nullptr) {
        return descriptors;
    }
    while (const dirent* entry = ::readdir(directory)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        const int descriptor = std::atoi(entry->d_name);
        if (descriptor != ::dirfd(directory)) {
            descriptors.push_back(descriptor);
        }
    }
    ::closedir(directory);
    return descriptors;
}

std::string statusField(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) {
            return line.substr(line.find_first_not_of(" \t", field.size() + 1));
        }
    }
    return "?";
}

std::string readStandardInput() {
    std::string bytes;
    char buffer[256];
    ssize_t count;
    while ((count = ::read(STDIN_FILENO, buffer, sizeof(buffer))) > 0) {
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
    return bytes;
}

std::string workingDirectory() {
    char path[4096];
    return ::getcwd(path, sizeof(path)) != nullptr ? path : "?";
}

void writeRecord(int argc, char** argv) {
    std::ostringstream record;
    // Descriptors first, before this program opens any of its own.
    for (const int descriptor : openDescriptors()) {
        record << "fd " << descriptor << "\n";
    }
    record << "pid " << ::getpid() << "\n";
    record << "cwd " << hex(workingDirectory()) << "\n";
    for (int index = 0; index < argc; ++index) {
        record << "arg " << hex(argv[index]) << "\n";
    }
    record << "sigblk " << statusField("SigBlk") << "\n";
    record << "sigign " << statusField("SigIgn") << "\n";
    const char* marker = std::getenv("QUILLWORT_TEST_MARKER");
    record << "marker " << hex(marker != nullptr ? marker : "") << "\n";
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string_view entry(*variable);
        record << "env " << hex(entry.substr(0, entry.find('='))) << "\n";
    }
    record << "stdin " << hex(readStandardInput()) << "\n";
    const char* directorySetting = std::getenv("QUILLWORT_RECORD_DIR");
    const std::string file =
        std::string(directorySetting != nullptr ? directorySetting : ".") + "/launch-record";
    {
        std::ofstream out(file + ".tmp", std::ios::trunc);
        out << record.str();
    }
    std::rename((file + ".tmp").c_str(), file.c_str());
}

void writeLine() {
    const char line[] = "recorder started\n";
    [[maybe_unused]] const auto written = ::write(STDOUT_FILENO, line, sizeof(line) - 1);
}

// Ends the process here and now. Nothing runs at exit: under the sanitizers the leak check
// would run there, and on a busy machine it holds up the end of a program that stands in for
// one exiting at once by half a second and more.
[[noreturn]] void endAtOnce() {
    std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    const char* modeSetting = std::getenv("QUILLWORT_RECORDER_MODE");
    const std::string mode = modeSetting != nullptr ? modeSetting : "line";
    if (mode == "quit") {
        endAtOnce();
    }
    writeRecord(argc, argv);
    if (mode != "silent") {
        writeLine();
    }
    if (mode == "stay" || mode == "silent") {
        std::this_thread::sleep_for(std::chrono::minutes(2));
    }
    endAtOnce();
}
