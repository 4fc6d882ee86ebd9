// File-system calls: existence checks, absolute paths, atomic replacement, small files.
#include "platform/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/descriptor.h"

namespace platform {

namespace {

[[noreturn]] void throwSystemError(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

[[noreturn]] void discardAndThrow(const std::string& temporary, int error, const std::string& what) {
    ::unlink(temporary.c_str());
    throwSystemError(error, what);
}

// "dir/name" becomes "dir/.name.XXXXXX", a template for mkostemp in the same directory.
std::string temporaryNameBeside(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return directory + "." + name + ".XXXXXX";
}

}  // namespace

bool fileExistsAtPath(const std::string& path, bool* isDirectory) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return false;
    }
    if (isDirectory != nullptr) {
        *isDirectory = S_ISDIR(status.st_mode);
    }
    return true;
}

void replaceFileAtomically(const std::string& path, std::string_view contents) {
    std::string temporary = temporaryNameBeside(path);
    // mkostemp opens with O_CREAT | O_EXCL: it never opens an existing name or a link.
    const int descriptor = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (descriptor < 0) {
        throwSystemError(errno, "cannot create a file beside " + path);
    }
    const int writeError = writeAll(descriptor, contents);
    const int closeError = ::close(descriptor) == 0 ? 0 : errno;
    if (writeError != 0 || closeError != 0) {
        discardAndThrow(temporary, writeError != 0 ? writeError : closeError, "cannot write " + temporary);
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        discardAndThrow(temporary, errno, "cannot replace " + path);
    }
}

std::optional<std::string> readSmallFile(const std::string& path, std::size_t limit) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        return std::nullopt;
    }
    struct stat status {};
    std::optional<std::string> contents;
    if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) {
        // One byte more than allowed tells a file that is too long.
        std::string buffer(limit + 1, '\0');
        std::size_t filled = 0;
        bool failed = false;
        while (filled < buffer.size()) {
            const ssize_t count = ::read(descriptor, buffer.data() + filled, buffer.size() - filled);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count <= 0) {
                failed = count < 0;
                break;
            }
            filled += static_cast<std::size_t>(count);
        }
        if (!failed && filled <= limit) {
            buffer.resize(filled);
            contents = std::move(buffer);
        }
    }
    ::close(descriptor);
    return contents;
}

bool removeFile(const std::string& path) {
    return ::unlink(path.c_str()) == 0;
}

std::optional<std::string> absolutePath(const std::string& path) {
    std::error_code error;
    const auto absolute = std::filesystem::absolute(path, error);
    if (error) {
        return std::nullopt;
    }
    return absolute.lexically_normal().string();
}

}  // namespace platform
