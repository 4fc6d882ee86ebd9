// Reads the record that tests/tools/record_launch left of how it was started.
#include "support/tunnel_launch_record.h"

#include <fstream>
#include <sstream>

namespace testsupport {

namespace {

// Turns the recorder's lines of a key and a value into a LaunchRecord. Free-form values are in
// hexadecimal, so spaces, line ends and zero bytes survive the splitting into lines and words. The
// keys arg, fd and env add to their lists in file order, other known keys keep their last value,
// and unknown ones are skipped.
std::string fromHex(const std::string& hex) {
    std::string bytes;
    // An unpaired last digit is dropped: "414" gives "A".
    for (std::size_t index = 0; index + 1 < hex.size(); index += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(index, 2), nullptr, 16)));
    }
    return bytes;
}

}  // namespace

std::optional<LaunchRecord> readLaunchRecord(const std::filesystem::path& directory) {
    std::ifstream in(directory / "launch-record");
    if (!in) {
        return std::nullopt;
    }
    LaunchRecord record;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string key;
        std::string value;
        fields >> key;
        // Without a value this stays empty, which fromHex turns into an empty string, so an empty
        // argument keeps its place; stoi would throw for pid or fd.
        fields >> value;
        if (key == "pid") {
            record.pid = std::stoi(value);
        } else if (key == "cwd") {
            record.workingDirectory = fromHex(value);
        } else if (key == "arg") {
            record.arguments.push_back(fromHex(value));
        } else if (key == "stdin") {
            record.standardInput = fromHex(value);
        } else if (key == "fd") {
            record.openDescriptors.push_back(std::stoi(value));
        } else if (key == "sigblk") {
            record.blockedSignals = value;
        } else if (key == "sigign") {
            record.ignoredSignals = value;
        } else if (key == "marker") {
            record.marker = fromHex(value);
        } else if (key == "env") {
            record.environmentNames.push_back(fromHex(value));
        }
    }
    return record;
}

}  // namespace testsupport
