// Every reply line a control client can receive, as it goes on the wire.
#include "control/replies.h"

#include <gtest/gtest.h>

namespace control {
namespace {

TEST(RepliesTest, ErrorRepliesCarryTheirCodes) {
    const std::pair<ErrorCode, const char*> cases[] = {
        {ErrorCode::unknownCommand, "ERROR,UNKNOWN_COMMAND\n"},
        {ErrorCode::directoryNotExist, "ERROR,VPN_DIRECTORY_NOT_EXIST\n"},
        {ErrorCode::programNotExist, "ERROR,VPN_PROGRAM_NOT_EXIST\n"},
        {ErrorCode::oldInstanceRunning, "ERROR,VPN_OLD_INSTANCE_RUNNING\n"},
        {ErrorCode::instanceNotRunning, "ERROR,VPN_INSTANCE_NOT_RUNNING\n"},
        {ErrorCode::cmdlineRejected, "ERROR,VPN_CMDLINE_REJECTED\n"},
        {ErrorCode::credentialsRejected, "ERROR,VPN_CREDENTIALS_REJECTED\n"},
    };
    for (const auto& [code, line] : cases) {
        EXPECT_EQ(errorReply(code), line);
    }
}

TEST(RepliesTest, OkAndFailureReplies) {
    EXPECT_EQ(okReply(), "OK\n");
    EXPECT_EQ(failureReply("EXITING"), "ERROR,VPN_FAIL_WITH_REASON:[EXITING]\n");
    EXPECT_EQ(failureReply("(null)"), "ERROR,VPN_FAIL_WITH_REASON:[(null)]\n");
    EXPECT_EQ(failureReply(""), "ERROR,VPN_FAIL_WITH_REASON:[]\n");
}

}  // namespace
}  // namespace control
