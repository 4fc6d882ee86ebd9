// Every reply line a control client can receive, as the service writes it and as a client
// reads it back.
#include "control/replies.h"

#include <gtest/gtest.h>

#include <string>

namespace control {
namespace {

using Kind = Reply::Kind;

// Each line the service writes, and what a client reads from it.
struct WrittenCase {
    std::string written;
    std::string line;
    Reply read;
};

void PrintTo(const WrittenCase& c, std::ostream* out) {
    *out << c.line;
}

Reply errorRead(ErrorCode code) {
    return {Kind::error, code, {}};
}

const WrittenCase kWritten[] = {
    {okReply(), "OK\n", {Kind::ok, {}, {}}},
    {statusReply("CONNECTED"), "OK,CONNECTED\n", {Kind::ok, {}, "CONNECTED"}},
    {statusReply(std::nullopt), "OK,NONE\n", {Kind::ok, {}, std::string(kNoConnectionWord)}},
    {detailReply(R"({"state":"NONE"})"), "OK,{\"state\":\"NONE\"}\n", {Kind::ok, {}, R"({"state":"NONE"})"}},
    {errorReply(ErrorCode::unknownCommand), "ERROR,UNKNOWN_COMMAND\n", errorRead(ErrorCode::unknownCommand)},
    {errorReply(ErrorCode::directoryNotExist), "ERROR,VPN_DIRECTORY_NOT_EXIST\n",
     errorRead(ErrorCode::directoryNotExist)},
    {errorReply(ErrorCode::programNotExist), "ERROR,VPN_PROGRAM_NOT_EXIST\n",
     errorRead(ErrorCode::programNotExist)},
    {errorReply(ErrorCode::oldInstanceRunning), "ERROR,VPN_OLD_INSTANCE_RUNNING\n",
     errorRead(ErrorCode::oldInstanceRunning)},
    {errorReply(ErrorCode::instanceNotRunning), "ERROR,VPN_INSTANCE_NOT_RUNNING\n",
     errorRead(ErrorCode::instanceNotRunning)},
    {errorReply(ErrorCode::cmdlineRejected), "ERROR,VPN_CMDLINE_REJECTED\n",
     errorRead(ErrorCode::cmdlineRejected)},
    {errorReply(ErrorCode::credentialsRejected), "ERROR,VPN_CREDENTIALS_REJECTED\n",
     errorRead(ErrorCode::credentialsRejected)},
    {failureReply("EXITING"), "ERROR,VPN_FAIL_WITH_REASON:[EXITING]\n", {Kind::tunnelFailed, {}, "EXITING"}},
    {failureReply("(null)"), "ERROR,VPN_FAIL_WITH_REASON:[(null)]\n", {Kind::tunnelFailed, {}, "(null)"}},
    {failureReply(""), "ERROR,VPN_FAIL_WITH_REASON:[]\n", {Kind::tunnelFailed, {}, ""}},
};

class WrittenReplyTest : public testing::TestWithParam<WrittenCase> {};

TEST_P(WrittenReplyTest, GoesOnTheWireAsItsLineAndIsReadBack) {
    const WrittenCase& c = GetParam();
    EXPECT_EQ(c.written, c.line);
    EXPECT_EQ(parseReply(c.line), c.read);
    // A client may also hand over the line without its newline.
    EXPECT_EQ(parseReply(c.line.substr(0, c.line.size() - 1)), c.read);
}

INSTANTIATE_TEST_SUITE_P(Lines, WrittenReplyTest, testing::ValuesIn(kWritten));

// Lines no service writes are handed back whole, without their newline.
TEST(RepliesTest, OtherLinesAreUnrecognised) {
    for (const std::string line : {"ERROR,VPN_FAIL_WITH_REASON:[WAIT", "ERROR,VPN_PROGRAM_NOT_EXIST_", "OKAY",
                                   "ERROR,", "ERROR,VPN_FAIL_WITH_REASON:", "ok", ""}) {
        EXPECT_EQ(parseReply(line + "\n"), (Reply{Kind::unrecognised, {}, line})) << line;
    }
}

}  // namespace
}  // namespace control
