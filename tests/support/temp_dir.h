// TempDir: a fresh temporary directory removed with its contents, and file helpers.
#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

// A fresh directory under the system's temporary directory, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Writes text to a file, replacing it, and sets its permission bits.
void writeFile(const std::filesystem::path& file, const std::string& text, unsigned mode = 0644);
std::string readFile(const std::filesystem::path& file);

}  // namespace testsupport
