// Fuzz target for the reading of single management lines.
#include "management/management_line.h"
#include "property.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

namespace {

void notification(std::string_view line) {
    const auto split = management::splitNotification(line);
    fuzz::require(split.has_value() == (line.starts_with('>') && line.find(':') != std::string_view::npos),
                  "a notification is a line beginning with '>' that holds a colon");
    if (split) {
        fuzz::require(split->command.find(':') == std::string_view::npos, "the command holds no colon");
        fuzz::require(">" + std::string(split->command) + ":" + std::string(split->parameters) == line,
                      "'>', command, ':' and parameters make up the line");
    }
}

void stateReport(std::string_view line) {
    const auto report = management::splitStateReport(line);
    fuzz::require(report.has_value() == (line.find(',') != std::string_view::npos),
                  "a state report is a line that holds a comma");
    if (!report) {
        return;
    }
    fuzz::require(report->dated.find(',') == std::string_view::npos && report->word.find(',') == std::string_view::npos,
                  "neither piece holds a comma");
    const std::string prefix = std::string(report->dated) + "," + std::string(report->word);
    fuzz::require(line.starts_with(prefix) && (line.size() == prefix.size() || line[prefix.size()] == ','),
                  "the pieces are the line's first two comma-separated fields");
}

// Any word without a comma, put in a state report, comes back as its state word.
void stateReportRoundTrip(std::string_view bytes) {
    std::string word(bytes);
    std::erase(word, ',');
    const std::string line = ">STATE:1700000000," + word + ",SUCCESS,10.8.0.2,127.0.0.1,1194,,";
    const auto report = management::splitStateReport(line);
    fuzz::require(report && report->dated == ">STATE:1700000000" && report->word == word,
                  "a state report gives back its time stamp and state word");
}

// The text after the last '=' as strtoll reads it in base 10, clamped to 32 bits. strtoll
// stops at the first zero byte, as the digits do.
std::int32_t referencePid(std::string_view line) {
    const std::size_t equals = line.rfind('=');
    const std::string text(line.substr(equals == std::string_view::npos ? 0 : equals + 1));
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    return static_cast<std::int32_t>(std::clamp<long long>(value, std::numeric_limits<std::int32_t>::min(),
                                                           std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

// The reading of single management lines: notifications and state reports split into pieces
// that put the line back together, a state word comes back out of a state report, and the
// process id of a reply agrees with strtoll.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    notification(line);
    stateReport(line);
    stateReportRoundTrip(line);
    fuzz::require(management::pidFromReply(line) == referencePid(line), "the process id agrees with strtoll");
    return 0;
}
