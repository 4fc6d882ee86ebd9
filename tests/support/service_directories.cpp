// The installation and runtime directories of one test daemon, each in a temporary directory.
#include "support/service_directories.h"

namespace testsupport {

// Lays out separate installation and runtime directories for a daemon under test and passes their
// paths on as options; only "install" needs creating, as the runtime directory is itself a
// temporary one.
ServiceDirectories::ServiceDirectories() {
    std::filesystem::create_directory(installDirectory());
}

std::vector<std::string> ServiceDirectories::daemonOptions() const {
    return {"--install-dir", installDirectory().string(), "--runtime-dir", runtimeDirectory().string()};
}

void ServiceDirectories::openInstallationToEveryone() const {
    constexpr auto readableByEveryone =
        std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
        std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
        std::filesystem::perms::others_exec;
    // The parent must be opened too: without search permission on it, other users could not reach
    // "install".
    std::filesystem::permissions(root(), readableByEveryone);
    std::filesystem::permissions(installDirectory(), readableByEveryone);
}

void ServiceDirectories::keepInRuntimeDirectory(const std::string& name) const {
    writeFile(runtimeDirectory() / name, "", 0644);
    std::filesystem::create_symlink(runtimeDirectory() / name, installDirectory() / name);
}

}  // namespace testsupport
