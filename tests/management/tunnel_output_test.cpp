// OpenVPN's output lines as the log shows them: masked first, then cut, never a piece of the
// management password, and a CR that does not end a line kept.
#include "management/tunnel_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/line_splitter.h"

namespace management {
namespace {

// Feeds raw stream pieces through a line splitter and the log formatter, then compares the
// resulting log texts. The splitter has to keep more than kLimit bytes of a line: after 15 other
// bytes a five-byte password ends at byte 20, and it can only be masked if it is still whole. The
// cases therefore move the password across the limit of 16 one position at a time.
constexpr std::size_t kLimit = 16;
constexpr std::string_view kPassword = "DqFTt";

// The logged texts of the stream's lines, the stream arriving in the given pieces.
std::vector<std::string> loggedLines(const std::vector<std::string>& pieces) {
    std::vector<std::string> logged;
    platform::LineSplitter splitter(tunnelOutputBytesKept(kLimit, kPassword), [&](std::string_view line) {
        logged.push_back(tunnelOutputLogText(line, kPassword, kLimit));
    });
    for (const std::string& piece : pieces) {
        splitter.take(piece);
    }
    // Hands out a last line that has no line end; without it the cases "DqFTt" after 14 bytes and
    // "last\r" would log nothing.
    splitter.finish();
    return logged;
}

std::string xs(std::size_t count) {
    return std::string(count, 'x');
}

struct OutputCase {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<std::string> logged;
};

void PrintTo(const OutputCase& c, std::ostream* out) {
    *out << c.name;
}

class TunnelOutputTest : public testing::TestWithParam<OutputCase> {};

TEST_P(TunnelOutputTest, IsMaskedThenCut) {
    const auto logged = loggedLines(GetParam().pieces);
    EXPECT_EQ(logged, GetParam().logged);
    for (const std::string& line : logged) {
        // A password cut before masking would leave its first bytes behind, so finding "Dq"
        // anywhere is enough to show it.
        EXPECT_EQ(line.find(kPassword.substr(0, 2)), std::string::npos)
            << "a piece of the password in " << line;
    }
}

// The mask is eight stars whatever the password's length, and it counts towards the limit: 11
// bytes plus the mask make 19, cut to 16, which leaves five stars. The limit applies to the
// converted UTF-8 text.
INSTANTIATE_TEST_SUITE_P(
    Lines, TunnelOutputTest,
    testing::Values(
        OutputCase{"password_at_the_start", {"DqFTt said\n"}, {"******** said"}},
        OutputCase{"password_ends_at_the_cut", {xs(11) + "DqFTt" + "yyyy\n"}, {xs(11) + "*****"}},
        OutputCase{"password_one_byte_before_the_cut", {xs(12) + "DqFTtyyy\n"}, {xs(12) + "****"}},
        OutputCase{"password_on_its_last_byte_before_the_cut", {xs(15) + "DqFTt\n"}, {xs(15) + "*"}},
        OutputCase{"password_right_after_the_cut", {xs(16) + "DqFTt\n"}, {xs(16)}},
        OutputCase{
            "password_at_the_cut_across_reads", {xs(14) + "Dq", "FT", "t and more\n"}, {xs(14) + "**"}},
        OutputCase{"password_at_the_cut_before_cr_lf", {xs(13) + "DqFTt\r\n"}, {xs(13) + "***"}},
        OutputCase{"password_in_an_unfinished_last_line", {xs(14) + "DqFTt"}, {xs(14) + "**"}},
        OutputCase{"latin1_byte_before_the_password", {"caf\xe9 DqFTt\n"}, {"caf\xc3\xa9 ********"}},
        OutputCase{"lone_cr_at_the_cut", {xs(15) + "\rmore\n"}, {xs(15) + "\r"}},
        OutputCase{"cr_lf_right_at_the_cut", {xs(16) + "\r\n", "next\n"}, {xs(16), "next"}},
        OutputCase{"lone_cr_at_the_end_of_the_stream", {"last\r"}, {"last\r"}}),
    [](const testing::TestParamInfo<OutputCase>& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace management
