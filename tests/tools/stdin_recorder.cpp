// Stands in front of a real program in the end-to-end tests to learn what it is given on
// standard input (the management password), without changing what the program sees: it
// reads its standard input to the end, saves the bytes in the file named by
// QUILLWORT_STDIN_RECORD, puts the same bytes on a fresh pipe as its standard input, and
// executes QUILLWORT_STDIN_TARGET in its own place with its own arguments. Installed under
// the target's file name, it keeps the process's command name.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

[[noreturn]] void fail(const char* step) {
    std::fprintf(stderr, "stdin_recorder: %s: %s\n", step, std::strerror(errno));
    std::exit(127);
}

const char* requiredEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        std::fprintf(stderr, "stdin_recorder: %s is not set\n", name);
        std::exit(127);
    }
    return value;
}

std::string readAll(int descriptor) {
    std::string bytes;
    char chunk[256];
    ssize_t count = 0;
    while ((count = ::read(descriptor, chunk, sizeof chunk)) > 0) {
        bytes.append(chunk, static_cast<std::size_t>(count));
    }
    if (count < 0) {
        fail("read standard input");
    }
    return bytes;
}

void writeAll(int descriptor, const std::string& bytes, const char* step) {
    if (::write(descriptor, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        fail(step);
    }
}

void saveTo(const char* path, const std::string& bytes) {
    const int descriptor = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        fail("open the record file");
    }
    writeAll(descriptor, bytes, "write the record file");
    ::close(descriptor);
}

// The bytes fit in an empty pipe's buffer, so writing them all before anyone reads is safe.
void replaceStandardInputWith(const std::string& bytes) {
    int ends[2];
    if (::pipe(ends) != 0) {
        fail("pipe");
    }
    writeAll(ends[1], bytes, "write the pipe");
    ::close(ends[1]);
    if (::dup2(ends[0], STDIN_FILENO) < 0) {
        fail("dup2");
    }
    ::close(ends[0]);
}

}  // namespace

int main(int, char** argv) {
    const char* recordFile = requiredEnvironment("QUILLWORT_STDIN_RECORD");
    const char* target = requiredEnvironment("QUILLWORT_STDIN_TARGET");
    const std::string bytes = readAll(STDIN_FILENO);
    saveTo(recordFile, bytes);
    replaceStandardInputWith(bytes);
    argv[0] = const_cast<char*>(target);
    ::execv(target, argv);
    fail("exec");
}
