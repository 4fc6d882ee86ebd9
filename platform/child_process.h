// Starting a child program with its standard streams on pipes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_handle.h"

namespace platform {

// A started child whose standard streams are pipes; the handles are the service's ends.
struct ChildProcess {
    std::int32_t processId;
    FileHandle standardInput;   // write end of the child's standard input
    FileHandle standardOutput;  // read end of its standard output
    FileHandle standardError;   // read end of its standard error
};

struct ChildLaunch {
    std::optional<ChildProcess> child;
    std::string failure;  // why the child could not be started, when it could not
};

// Starts the program at launchPath with argument zero launchPath followed by the given
// arguments, in currentDirectory, with the service's environment less the dynamic loader's
// variables (LD_*, DYLD_* and GLIBC_TUNABLES), through which a variable could put code of
// its choosing into a root process or change how it is linked. The child inherits
// descriptors 0, 1 and 2 only (its three pipes), every signal at its default disposition
// and an empty signal mask. Returns at once; the child is later reaped by the reaper.
ChildLaunch launchChildProcess(const std::string& launchPath, const std::vector<std::string>& arguments,
                               const std::string& currentDirectory);

}  // namespace platform
