// What the service asks of the file system: existence, absolute paths, its private directory, atomic
// replacement, small files.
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

// Who is to own a private directory: a user id and its group id.
struct DirectoryOwner {
    std::uint32_t userId = 0;
    std::uint32_t groupId = 0;
};

// Makes the directory (its parent must exist) with mode 0700 unless it is there, and gives it
// to the owner when one is given (which takes root). An existing one is used only when it is a
// directory (a symbolic link is refused) that belongs to the owner (by default the effective
// user) or to root, and that neither group nor others may use; it is never repaired. An empty
// text when done, otherwise why not.
std::string makePrivateDirectory(const std::string& path,
                                 const std::optional<DirectoryOwner>& owner = std::nullopt);

// Replaces the file at `path` with `contents` in one step: the contents go into a new
// file created exclusively (mode 0600) beside it, which is then renamed over the path.
// A symbolic link at the path is replaced, never followed. Throws std::system_error.
void replaceFileAtomically(const std::string& path, std::string_view contents);

// The contents of a regular file of at most `limit` bytes, read without following a
// symbolic link at the path; none when it is missing, not such a file, larger, or unreadable.
std::optional<std::string> readSmallFile(const std::string& path, std::size_t limit);

// Removes the file at the path (a symbolic link itself, never its target); false when there
// was none or it could not be removed.
bool removeFile(const std::string& path);

}  // namespace platform
