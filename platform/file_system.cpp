// File-system calls: existence checks, absolute paths, the private directory, atomic file replacement.
#include "platform/file_system.h"

#include "platform/descriptor.h"
#include "platform/error_text.h"
#include "platform/file_handle.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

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

std::string makePrivateDirectory(const std::string& path, const std::optional<DirectoryOwner>& owner) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return "cannot make " + path + ": " + errorText(errno);
    }
    const FileHandle directory(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!directory.isOpen() || ::fchmod(directory.descriptor(), 0700) != 0) {
        return "cannot use " + path + " as a private directory: " + errorText(errno);
    }
    if (owner && ::fchown(directory.descriptor(), owner->userId, owner->groupId) != 0) {
        return "cannot give " + path + " to its owner: " + errorText(errno);
    }
    return "";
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
