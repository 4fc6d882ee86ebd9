// File-system calls: existence checks, absolute paths, atomic replacement, small files.
#include "platform/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/descriptor.h"
#include "platform/file_handle.h"
#include "platform/random.h"

namespace platform {

namespace {

// Caps the loop in createTemporaryBeside: only a name already taken costs another try, and after
// 100 such collisions EEXIST is thrown instead of looping on.
constexpr int kTemporaryNameTries = 100;

[[noreturn]] void throwSystemError(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// The error number arrives by value, so unlinkat may overwrite errno here without changing what is
// reported. The result of the removal is ignored, because the first failure is the one the caller
// needs.
[[noreturn]] void discardAndThrow(int directory, const std::string& temporary, int error,
                                  const std::string& what) {
    ::unlinkat(directory, temporary.c_str(), 0);
    throwSystemError(error, what);
}

// "dir/name" becomes "dir/.name.xxxxxx", six random letters and digits at the end, a new name
// in the same directory.
std::string temporaryNameBeside(const std::string& path) {
    static constexpr std::string_view kLetters =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const auto slash = path.rfind('/');
    // The slash stays with the directory part: "/run/q/state" splits into "/run/q/" and "state"
    // and gives a name like "/run/q/.state.aB3xY9". Without a slash the directory part is empty.
    // Staying in the same directory keeps both names on one file system, which rename requires.
    const std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temporary = directory + "." + name + ".";
    for (int letter = 0; letter < 6; ++letter) {
        temporary += kLetters[randomUInt32() % kLetters.size()];
    }
    return temporary;
}

// A new file of mode 0600 under a new name beside `name`: created exclusively, so never an
// existing name or a link. Throws std::system_error.
FileHandle createTemporaryBeside(int directory, const std::string& name, std::string& temporary) {
    for (int attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
        // `temporary` is the caller's string: on return it holds the name that was created, which
        // replaceFileAt needs for the rename or the removal.
        temporary = temporaryNameBeside(name);
        FileHandle file(::openat(directory, temporary.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (file.isOpen()) {
            return file;
        }
        // Only a taken name is worth a new one; a missing directory or a refused permission would
        // fail the same way each time.
        if (errno != EEXIST) {
            break;
        }
    }
    throwSystemError(errno, "cannot create a file beside " + name);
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
    // Reached only when stat succeeded, so after a failure `*isDirectory` still has the value the
    // caller put there.
    if (isDirectory != nullptr) {
        *isDirectory = S_ISDIR(status.st_mode);
    }
    return 0;
}

int executeAccessError(const std::string& path) {
    // AT_EACCESS checks with the effective user and group; without it faccessat would judge by the
    // real ones.
    return ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

void replaceFileAtomically(const std::string& path, std::string_view contents) {
    replaceFileAt(AT_FDCWD, path, contents);
}

// Everything up to the rename touches only the temporary file, so a failure leaves the old
// contents under `name` as they were.
void replaceFileAt(int directory, const std::string& name, std::string_view contents) {
    std::string temporary;
    FileHandle file = createTemporaryBeside(directory, name, temporary);
    // The creation mode passed the umask; what is written is for the service's user alone.
    const int modeError = ::fchmod(file.descriptor(), 0600) == 0 ? 0 : errno;
    // When the mode could not be set nothing is written, and that error goes through the same
    // clean-up as a failed write.
    const int writeError = modeError != 0 ? modeError : writeAll(file.descriptor(), contents);
    // release() gives up ownership first, so the handle's destructor does not close the number a
    // second time. Closing by hand makes its result visible, as some file systems report a failed
    // write only then.
    const int closeError = ::close(file.release()) == 0 ? 0 : errno;
    if (writeError != 0 || closeError != 0) {
        discardAndThrow(directory, temporary, writeError != 0 ? writeError : closeError,
                        "cannot write " + temporary);
    }
    // Both names are resolved against the same directory. The rename swaps the entry in one step,
    // so a reader opening `name` finds either the old file or the complete new one.
    if (::renameat(directory, temporary.c_str(), directory, name.c_str()) != 0) {
        discardAndThrow(directory, temporary, errno, "cannot replace " + name);
    }
}

std::optional<std::string> readSmallFile(const std::string& path, std::size_t limit) {
    return readSmallFileAt(AT_FDCWD, path, limit);
}

std::optional<std::string> readSmallFileAt(int directory, const std::string& name, std::size_t limit,
                                           FileOwnership* ownership) {
    // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO, which the check
    // for a regular file then turns away.
    const FileHandle file(::openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    // The type is asked of the open descriptor, not of the name, so it describes the very file
    // read below even if the name is replaced meanwhile.
    if (!file.isOpen() || ::fstat(file.descriptor(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    // Filled in before the size is known: a file that proves too long still sets `ownership`
    // although the result is none.
    if (ownership != nullptr) {
        *ownership = {status.st_uid, status.st_mode & 07777u};
    }
    // One byte more than allowed tells a file that is too long.
    std::string contents(limit + 1, '\0');
    std::size_t filled = 0;
    // With a limit of 10 the buffer holds 11 bytes: a file of 10 fills 10 and ends at a read of 0,
    // while one of 11 fills the buffer and is refused below.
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
    return removeFileAt(AT_FDCWD, path);
}

bool removeFileAt(int directory, const std::string& name) {
    // With flags of 0 unlinkat refuses a directory, so this removes no directory, not even an
    // empty one.
    return ::unlinkat(directory, name.c_str(), 0) == 0;
}

std::optional<std::string> absolutePath(const std::string& path) {
    std::error_code error;
    const auto absolute = std::filesystem::absolute(path, error);
    if (error) {
        return std::nullopt;
    }
    // Works on the text alone: "/run/q/../x" becomes "/run/x" without looking at the disk, and
    // symbolic links are not resolved.
    return absolute.lexically_normal().string();
}

}  // namespace platform
