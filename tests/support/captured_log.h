// Keeps the lines the service logs while a test runs, beside the system log.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// While alive, every line given to platform::log is also kept here. The test programs are
// linked with platform::log wrapped (see tests/CMakeLists.txt), so the service's own
// logging is unchanged and still reaches the system log.
class CapturedLog {
public:
    CapturedLog();
    ~CapturedLog();
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    const std::vector<std::string>& lines() const { return lines_; }
    bool contains(std::string_view fragment) const;
    std::string joined() const;
    void clear() { lines_.clear(); }

    // Called for every logged line.
    static void keep(std::string_view line);

private:
    std::vector<std::string> lines_;
    CapturedLog* previous_;
};

}  // namespace testsupport
