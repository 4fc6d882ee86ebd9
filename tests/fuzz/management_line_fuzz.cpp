// Fuzz target for the reading of single management lines.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "management/management_line.h"
#include "property.h"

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
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        const std::size_t comma = line.find(',', start);
        pieces.push_back(line.substr(start, comma - start));
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    pieces.resize(std::max<std::size_t>(pieces.size(), 9));
    const std::string_view taken[] = {report->dated,         report->word,          report->detail,
                                      report->tunnelAddress, report->serverAddress, report->serverPort,
                                      report->localAddress,  report->localPort,     report->tunnelAddress6};
    for (std::size_t i = 0; i < std::size(taken); ++i) {
        fuzz::require(taken[i] == pieces[i], "the pieces are the line's first nine comma-separated fields");
    }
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
