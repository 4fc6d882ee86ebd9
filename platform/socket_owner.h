// Whether a process holds a given socket, and a process's children, read from /proc.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// What a look through one process's descriptor table found.
struct SocketSearch {
    bool found = false;  // a descriptor of the process refers to the socket
    int error = 0;       // 0, or why the table could not be read (ENOENT: the process has gone)
};

// Whether the process holds the socket with this inode: one of the links in /proc/PID/fd reads
// "socket:[INODE]". Descriptors are per process, not per thread, so this covers every thread.
// Reading another process's table takes the same right as examining it (same user and no
// capability it lacks, or CAP_SYS_PTRACE) and, under Landlock, a process of the reader's own
// confinement or one nested in it: the tunnel an earlier run of a restarted service launched
// answers EACCES.
SocketSearch findSocketInProcess(std::int32_t processId, std::uint64_t inode);

// Whether a descriptor link's text, as readlink gives it, names the socket with this inode.
bool linkNamesSocket(const std::string& linkText, std::uint64_t inode);

// The ids of the process's children, from /proc/PID/task/TID/children of each of its threads;
// empty when it has none, has gone or cannot be examined.
std::vector<std::int32_t> childProcessIds(std::int32_t processId);

}  // namespace platform
