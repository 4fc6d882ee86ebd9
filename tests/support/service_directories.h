// ServiceDirectories: an installation directory and a runtime directory side by side for one daemon.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace testsupport {

// A temporary directory holding "install" (the daemon's installation directory), and a
// second one, apart from it, as the runtime directory. The daemon confines itself to
// reading and running programs beneath the installation directory's parent (the first
// temporary directory) and to writing in the runtime directory: what its test tools must
// write goes there.
class ServiceDirectories {
public:
    ServiceDirectories();

    // The installation directory's parent: programs beside the installation directory run.
    const std::filesystem::path& root() const { return root_.path(); }
    std::filesystem::path installDirectory() const { return root() / "install"; }
    const std::filesystem::path& runtimeDirectory() const { return runtime_.path(); }

    // "--install-dir DIR --runtime-dir DIR".
    std::vector<std::string> daemonOptions() const;

    // Makes `name` in the installation directory a symbolic link to a file of that name in
    // the runtime directory, so that a tool that appends to the file in its working
    // directory (the installation directory) writes where the service may.
    void keepInRuntimeDirectory(const std::string& name) const;

    // Makes the installation directory and its parent readable and searchable by everyone,
    // as a system's installation is, while root alone may still change them.
    void openInstallationToEveryone() const;

private:
    TempDir root_;
    TempDir runtime_;
};

}  // namespace testsupport
