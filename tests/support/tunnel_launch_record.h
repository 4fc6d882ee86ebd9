// How the recording stand-in was started: arguments, directory, stdin, descriptors and signals.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// What tests/tools/record_launch wrote about how it was started.
struct LaunchRecord {
    std::int32_t pid = 0;
    std::string workingDirectory;
    std::vector<std::string> arguments;  // argument zero first
    std::string standardInput;           // every byte up to end of file
    std::vector<int> openDescriptors;
    std::string blockedSignals;  // /proc mask, hexadecimal
    std::string ignoredSignals;
    std::string marker;  // QUILLWORT_TEST_MARKER
    std::vector<std::string> environmentNames;
};

// The record in the directory where the recorder ran; none when there is none.
std::optional<LaunchRecord> readLaunchRecord(const std::filesystem::path& directory);

}  // namespace testsupport
