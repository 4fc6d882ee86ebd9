// What end-to-end tests send and check: CONNECT lines, marked passwords, failure replies.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// What the end-to-end tests log on with. Every password they use begins with
// kPasswordMark, which the daemon's log must never show.
inline constexpr const char* kTestUser = "alice";
inline constexpr const char* kPasswordMark = "Zebra42";
inline constexpr const char* kTestHead = "--verb 3";

// "CONNECT~~~~logonname=USER~~~~pass=PASSWORD~~~~comdline=HEAD~~\n"
std::string connectRequest(std::string_view user, std::string_view password, std::string_view head);

// Whether the reply is the watch's failure reply, "ERROR,VPN_FAIL_WITH_REASON:[WORD]\n",
// with a state word of capitals and underscores (possibly empty).
bool isWatchFailureReply(std::string_view reply);

// Adds a test failure when the log shows kPasswordMark or one of the management passwords.
void expectNoSecretsLogged(const std::string& daemonLog, const std::vector<std::string>& managementPasswords);

// ISO Latin-1 bytes of a UTF-8 text whose characters all lie below U+0100.
std::string latin1FromUtf8(std::string_view utf8);

}  // namespace testsupport
