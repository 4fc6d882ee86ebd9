#include "support/e2e_service.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

namespace testsupport {

std::string connectRequest(std::string_view user, std::string_view password, std::string_view head) {
    return fmt::format("CONNECT~~~~logonname={}~~~~pass={}~~~~comdline={}~~\n", user, password, head);
}

std::vector<int> watchTickValues(const std::string& daemonLog) {
    static const std::regex tick(" trying for the (-?[0-9]+) th times to check if connected ");
    std::vector<int> values;
    for (auto match = std::sregex_iterator(daemonLog.begin(), daemonLog.end(), tick); match != std::sregex_iterator();
         ++match) {
        values.push_back(std::stoi((*match)[1].str()));
    }
    return values;
}

std::vector<int> fullWatchCountdown() {
    std::vector<int> values;
    for (int value = 9; value >= -1; --value) {
        values.push_back(value);
    }
    return values;
}

void expectNoSecretsLogged(const std::string& daemonLog, const std::vector<std::string>& managementPasswords) {
    EXPECT_EQ(daemonLog.find(kPasswordMark), std::string::npos) << "the user's password was logged";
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
            bytes += static_cast<char>(((lead & 0x03) << 6) | (next & 0x3F));
        } else {
            throw std::invalid_argument("not a Latin-1 character");
        }
    }
    return bytes;
}

}  // namespace testsupport
