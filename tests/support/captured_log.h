// A log sink that keeps the lines handed to it, for a test to read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/log.h"

namespace testsupport {

// A log sink of the test's own: the code under test is handed it in place of the system log,
// and every line it logs is kept here.
class CapturedLog final : public platform::LogSink {
public:
    void write(std::string_view line) override;

    const std::vector<std::string>& lines() const { return lines_; }
    bool contains(std::string_view fragment) const;
    std::string joined() const;
    void clear() { lines_.clear(); }

private:
    std::vector<std::string> lines_;
};

}  // namespace testsupport
