// status -v's lines for what DETAIL told: the time of the last change shown safely whatever it holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "client/outcome.h"
#include "control/detail_report.h"

namespace {

struct SinceCase {
    std::int64_t since;
    std::string shown;
};

// Beyond about 292 years from 1970 a conversion to the system clock's nanoseconds would
// overflow: those values, and the ones no calendar date can show, are printed safely too.
TEST(DetailLines, ShowTheTimeOfTheLastChangeWhateverNumberTheServiceSent) {
    constexpr auto kLargest = std::numeric_limits<std::int64_t>::max();
    constexpr auto kSmallest = std::numeric_limits<std::int64_t>::min();
    for (const auto& [since, shown] : {
             SinceCase{1767225600, "2026-01-01 00:00:00 UTC (1767225600)"},
             SinceCase{0, "1970-01-01 00:00:00 UTC (0)"},
             SinceCase{-1, "1969-12-31 23:59:59 UTC (-1)"},
             SinceCase{9300000000, "2264-09-14 21:20:00 UTC (9300000000)"},
             SinceCase{-9300000000, "1675-04-18 02:40:00 UTC (-9300000000)"},
             SinceCase{-62135596800, "0001-01-01 00:00:00 UTC (-62135596800)"},
             SinceCase{253402300799, "9999-12-31 23:59:59 UTC (253402300799)"},
             SinceCase{253402300800, "253402300800 (not a date from the year 1 to 9999)"},
             SinceCase{-62135596801, "-62135596801 (not a date from the year 1 to 9999)"},
             SinceCase{kLargest, "9223372036854775807 (not a date from the year 1 to 9999)"},
             SinceCase{kSmallest, "-9223372036854775808 (not a date from the year 1 to 9999)"},
         }) {
        control::DetailReport report{.state = "CONNECTED", .since = since};
        const std::string lines = client::detailLines(report);
        EXPECT_EQ(lines.substr(0, lines.find('\n', lines.find('\n') + 1)),
                  "state: CONNECTED\nsince: " + shown)
            << since;
    }
}

}  // namespace
