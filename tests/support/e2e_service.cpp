// Request lines, credentials and reply checks shared by the end-to-end tests.
#include "support/e2e_service.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <stdexcept>

namespace testsupport {

// Builds the request line, checks replies and logs, and converts text for the end-to-end tests.
// The functions share no state and work on the bytes they are given: the request's fields go in
// without escaping, and replies must match exactly.
std::string connectRequest(std::string_view user, std::string_view password, std::string_view head) {
    return fmt::format("CONNECT~~~~logonname={}~~~~pass={}~~~~comdline={}~~\n", user, password, head);
}

bool isWatchFailureReply(std::string_view reply) {
    static constexpr std::string_view head = "ERROR,VPN_FAIL_WITH_REASON:[";
    static constexpr std::string_view tail = "]\n";
    // The length check comes first so that head and tail can't overlap and the subtractions can't
    // wrap around. The shortest reply accepted has nothing between the brackets.
    if (reply.size() < head.size() + tail.size() || reply.substr(0, head.size()) != head ||
        reply.substr(reply.size() - tail.size()) != tail) {
        return false;
    }
    const auto word = reply.substr(head.size(), reply.size() - head.size() - tail.size());
    return word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_") == std::string_view::npos;
}

void expectNoSecretsLogged(const std::string& daemonLog,
                           const std::vector<std::string>& managementPasswords) {
    EXPECT_EQ(daemonLog.find(kPasswordMark), std::string::npos) << "the user's password was logged";
    // An empty password would be found at position 0 of any log, so the list must hold none.
    for (const auto& password : managementPasswords) {
        EXPECT_EQ(daemonLog.find(password), std::string::npos) << "a management password was logged";
    }
}

std::string latin1FromUtf8(std::string_view utf8) {
    std::string bytes;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            bytes += static_cast<char>(lead);
        } else if ((lead == 0xC2 || lead == 0xC3) && i + 1 < utf8.size()) {
            const auto next = static_cast<unsigned char>(utf8[++i]);
            // The lead byte's low two bits become the top two: C3 A9 gives 0xC0 | 0x29 = 0xE9.
            bytes += static_cast<char>(((lead & 0x03) << 6) | (next & 0x3F));
        } else {
            throw std::invalid_argument("not a Latin-1 character");
        }
    }
    return bytes;
}

}  // namespace testsupport
