// What the service asks of the file system: existence, absolute paths, atomic replacement, small
// files, by path or in a directory held open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Whether the path names an existing entry, following symbolic links; when it does,
// `isDirectory` (if given) tells whether that entry is a directory. A path that cannot
// be examined counts as missing.
bool fileExistsAtPath(const std::string& path, bool* isDirectory = nullptr);

// The same question, telling why an entry was not found: 0 when the path names one (and
// `isDirectory`, if given, tells whether it is a directory), else the error number: ENOENT
// or ENOTDIR when it is missing, EACCES when a directory on the way may not be searched.
int examinePath(const std::string& path, bool* isDirectory = nullptr);

// 0 when the effective user may search the directory, or execute the file, at the path
// (symbolic links followed), else the error number (EACCES when it may not).
int executeAccessError(const std::string& path);

// The path made absolute against the current working directory (unchanged when it is
// absolute already); none when the working directory cannot be told.
std::optional<std::string> absolutePath(const std::string& path);

// Replaces the file at `path` with `contents` in one step: the contents go into a new
// file created exclusively (mode 0600) beside it, which is then renamed over the path.
// A symbolic link at the path is replaced, never followed. Throws std::system_error.
void replaceFileAtomically(const std::string& path, std::string_view contents);
// The same for the entry `name` of the directory open at `directory` (AT_FDCWD: the working
// directory, and `name` may then be a path).
void replaceFileAt(int directory, const std::string& name, std::string_view contents);

// The contents of a regular file of at most `limit` bytes, read without following a
// symbolic link at the path; none when it is missing, not such a file, larger, or unreadable.
std::optional<std::string> readSmallFile(const std::string& path, std::size_t limit);

// A file's owner and permission bits, as found on the descriptor it was read through.
struct FileOwnership {
    std::uint32_t owner = 0;
    std::uint32_t mode = 0;
};
// readSmallFile for the entry `name` of the directory open at `directory` (AT_FDCWD as
// above); the owner and mode of the file read go to `ownership` when given.
std::optional<std::string> readSmallFileAt(int directory, const std::string& name, std::size_t limit,
                                           FileOwnership* ownership = nullptr);

// Removes the file at the path (a symbolic link itself, never its target); false when there
// was none or it could not be removed.
bool removeFile(const std::string& path);
// The same for the entry `name` of the directory open at `directory`.
bool removeFileAt(int directory, const std::string& name);

}  // namespace platform
