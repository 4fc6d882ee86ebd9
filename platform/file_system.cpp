// File-system calls: existence checks, absolute paths, the private directory, atomic replacement, small
// files.
#include "platform/file_system.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/descriptor.h"
#include "platform/error_text.h"
#include "platform/file_handle.h"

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
    return examinePath(path, isDirectory) == 0;
}

int examinePath(const std::string& path, bool* isDirectory) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return errno;
    }
    if (isDirectory != nullptr) {
        *isDirectory = S_ISDIR(status.st_mode);
    }
    return 0;
}

int executeAccessError(const std::string& path) {
    return ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0 ? 0 : errno;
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

std::string makePrivateDirectory(const std::string& path, const std::optional<DirectoryOwner>& owner) {
    const bool made = ::mkdir(path.c_str(), 0700) == 0;
    if (!made && errno != EEXIST) {
        return "cannot make " + path + ": " + errorText(errno);
    }
    const FileHandle directory(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!directory.isOpen()) {
        return errno == ENOTDIR || errno == ELOOP ? path + " is not a directory"
                                                  : "cannot open " + path + ": " + errorText(errno);
    }
    struct stat status {};
    if (::fstat(directory.descriptor(), &status) != 0) {
        return "cannot examine " + path + ": " + errorText(errno);
    }
    // What lies in an existing directory is trusted only when no one but its owner, root or
    // the service's user, could have put it there: it is never repaired, but refused.
    const std::uint32_t wanted = owner ? owner->userId : ::geteuid();
    if (!made && status.st_uid != wanted && status.st_uid != 0) {
        return fmt::format("{} belongs to user {}, not {}", path, status.st_uid, wanted);
    }
    if (!made && (status.st_mode & 077) != 0) {
        return fmt::format("{}: its mode {:04o} lets group or others in (0700 needed)", path,
                           status.st_mode & 07777);
    }
    if (made && ::fchmod(directory.descriptor(), 0700) != 0) {
        return "cannot use " + path + " as a private directory: " + errorText(errno);
    }
    if (owner && status.st_uid != owner->userId &&
        ::fchown(directory.descriptor(), owner->userId, owner->groupId) != 0) {
        return "cannot give " + path + " to its owner: " + errorText(errno);
    }
    return "";
}

std::optional<std::string> readSmallFile(const std::string& path, std::size_t limit) {
    const FileHandle file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (!file.isOpen() || ::fstat(file.descriptor(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    // One byte more than allowed tells a file that is too long.
    std::string contents(limit + 1, '\0');
    std::size_t filled = 0;
    while (filled < contents.size()) {
        const ssize_t count = ::read(file.descriptor(), contents.data() + filled, contents.size() - filled);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return std::nullopt;
        }
        if (count == 0) {
            break;
        }
        filled += static_cast<std::size_t>(count);
    }
    if (filled > limit) {
        return std::nullopt;
    }
    contents.resize(filled);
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
