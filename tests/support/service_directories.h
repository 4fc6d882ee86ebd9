// ServiceDirectories: an installation directory and a runtime directory side by side for one daemon.
#pragma once

#include "support/temp_dir.h"

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// One temporary directory holding "install" (the daemon's installation directory) and
// "run" (its runtime directory). The daemon confines itself to reading beneath the
// installation directory's parent, here the temporary directory, and to writing in the
// runtime directory: what its test tools must write goes there.
class ServiceDirectories {
public:
    ServiceDirectories();

    const std::filesystem::path& root() const { return root_.path(); }
    std::filesystem::path installDirectory() const { return root() / "install"; }
    std::filesystem::path runtimeDirectory() const { return root() / "run"; }

    // "--install-dir DIR --runtime-dir DIR".
    std::vector<std::string> daemonOptions() const;

    // Makes `name` in the installation directory a symbolic link to a file of that name in
    // the runtime directory, so that a tool that appends to the file in its working
    // directory (the installation directory) writes where the service may.
    void keepInRuntimeDirectory(const std::string& name) const;

private:
    TempDir root_;
};

}  // namespace testsupport
