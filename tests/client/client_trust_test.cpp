// Whom the client trusts: only a control port held by root or the service user receives a
// request, and only a password file kept private is read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "client/outcome.h"
#include "platform/user_names.h"
#include "support/canned_reply_server.h"
#include "support/client_process.h"
#include "support/forked_listener.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testsupport::runClient;
using Answers = std::map<std::string, testsupport::CannedReplyServer::Answer>;

// The expected messages below spell this number out, as in "held by user id 65534", so changing it
// here means changing those texts too.
constexpr uid_t kNobody = 65534;

// The closing pointer comes from the client itself, so rewording it does not break these tests.
// Messages about password files are compared without it.
std::string expand(const std::string& sentence) {
    return sentence + " " + client::whereToReadMore();
}

struct StrangerCase {
    const char* name;
    std::vector<std::string> command;
    std::chrono::milliseconds acceptDelay;  // the stranger holds back its accept
};

void PrintTo(const StrangerCase& strangerCase, std::ostream* out) {
    *out << strangerCase.name;
}

class ClientAtAStrangersPort : public testing::TestWithParam<StrangerCase> {};

// The refusal has to come before any byte is written. Status and message alone would still pass if
// the client sent first and complained afterwards, so the bytes the stranger got are checked too.
// A password is on standard input to give connect something to leak.
TEST_P(ClientAtAStrangersPort, SendsNothing) {
    testsupport::ForkedListener stranger(kNobody, GetParam().acceptDelay);
    if (!stranger.ready()) {
        GTEST_SKIP() << "cannot listen as user id 65534 (needs root)";
    }
    std::vector<std::string> arguments = GetParam().command;
    // The expected message ends in "no such user here", so this needs a machine without an account
    // called quillwort-none.
    arguments.insert(arguments.end(),
                     {"--port", std::to_string(stranger.port()), "--service-user", "quillwort-none"});
    const auto run = runClient(arguments, "secret\n");
    EXPECT_EQ(run.status, 9);
    EXPECT_EQ(run.standardError,
              "quillwort: " +
                  expand("Nothing sent: 127.0.0.1 port " + std::to_string(stranger.port()) +
                         " is held by user id 65534, which is neither root nor the "
                         "service user quillwort-none (no such user here).") +
                  "\n");
    EXPECT_EQ(stranger.bytesReceived(), "");
}

// TCP completes a connection in the listener's queue before accept is called. With the 1500 ms
// delay the client can therefore be connected while the stranger has not accepted yet, and it must
// still name the holder and send nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClientAtAStrangersPort,
    testing::Values(StrangerCase{"connect", {"connect", "--user", "alice"}, 0ms},
                    StrangerCase{"connect_before_accept", {"connect", "--user", "alice"}, 1500ms},
                    StrangerCase{"disconnect", {"disconnect"}, 0ms}, StrangerCase{"status", {"status"}, 0ms},
                    StrangerCase{"status_json", {"status", "--json"}, 0ms}),
    [](const testing::TestParamInfo<StrangerCase>& caseInfo) { return std::string(caseInfo.param.name); });

TEST(ClientAtTheServiceUsersPort, SendsItsRequest) {
    const auto nobody = platform::userIdNamed("nobody");
    testsupport::ForkedListener service(kNobody);
    // The client is told a name and the listener runs under a number, so the test means something
    // only where nobody is 65534.
    if (!service.ready() || nobody != kNobody) {
        GTEST_SKIP() << "cannot listen as user id 65534, or it is not named nobody here";
    }
    // No reply is set up for the listener, so the short timeout bounds the wait. Status 7 instead
    // of 9 shows that the port's holder was not refused.
    const auto run = runClient(
        {"status", "--port", std::to_string(service.port()), "--service-user", "nobody", "--timeout", "0.3"},
        "");
    EXPECT_EQ(run.status, 7) << run.standardError;
    EXPECT_EQ(service.bytesReceived(), "STATUS\n");
}

// A password file is read only when no one but its owner, who runs the client, can read or
// change it, as ssh wants of its keys; nothing is sent otherwise.
struct PasswordFileCase {
    const char* name;
    unsigned mode;
    std::string problem;  // empty: the file is used
};

void PrintTo(const PasswordFileCase& fileCase, std::ostream* out) {
    *out << fileCase.name;
}

class ClientPasswordFiles : public testing::TestWithParam<PasswordFileCase> {};

// The server would answer OK, so a client that used a file it should refuse would end with 0 and
// leave a request behind, failing both checks. An empty problem selects the branch where exactly
// one request must arrive.
TEST_P(ClientPasswordFiles, AreReadOnlyWhenPrivate) {
    testsupport::TempDir scratch;
    const auto file = scratch / "password";
    testsupport::writeFile(file, "secret\n", GetParam().mode);
    testsupport::CannedReplyServer server(Answers{{"CONNECT", {"OK\n"}}});
    const auto run = runClient({"connect", "--user", "alice", "--password-file", file.string(), "--port",
                                std::to_string(server.port())},
                               "");
    if (GetParam().problem.empty()) {
        EXPECT_EQ(run.status, 0) << run.standardError;
        EXPECT_EQ(server.requests().size(), 1u);
        return;
    }
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.standardError,
              "quillwort: password file " + file.string() + " not used: " + GetParam().problem + "\n");
    EXPECT_TRUE(server.requests().empty());
}

// Each refused mode adds a single bit to 0600, for example 0600 + 0040 = 0640 for group read, so
// each of the four read and write bits is shown to be enough for refusal by itself.
INSTANTIATE_TEST_SUITE_P(
    Modes, ClientPasswordFiles,
    testing::Values(
        PasswordFileCase{"owner_only", 0600, ""}, PasswordFileCase{"owner_read_only", 0400, ""},
        PasswordFileCase{"group_readable", 0640,
                         "its mode 0640 lets its group or others read or write it (chmod 600 it)"},
        PasswordFileCase{"group_writable", 0620,
                         "its mode 0620 lets its group or others read or write it (chmod 600 it)"},
        PasswordFileCase{"world_readable", 0604,
                         "its mode 0604 lets its group or others read or write it (chmod 600 it)"},
        PasswordFileCase{"world_writable", 0602,
                         "its mode 0602 lets its group or others read or write it (chmod 600 it)"}),
    [](const testing::TestParamInfo<PasswordFileCase>& caseInfo) {
        return std::string(caseInfo.param.name);
    });

// Nothing opens the fifo for writing, so a client that opened it for reading in the ordinary
// blocking way would hang here instead of reporting.
TEST(ClientPasswordFile, IsNeitherALinkNorAnotherUsersNorAnythingButAFile) {
    testsupport::TempDir scratch;
    testsupport::writeFile(scratch / "private", "secret\n", 0600);
    // The target is itself an acceptable file, so the link alone can be the reason for refusal.
    std::filesystem::create_symlink(scratch / "private", scratch / "link");
    ::mkfifo((scratch / "fifo").c_str(), 0600);
    std::filesystem::create_directory(scratch / "directory");
    std::vector<std::pair<std::string, std::string>> cases{{"link", "it is a symbolic link"},
                                                           {"fifo", "it is not a regular file"},
                                                           {"directory", "it is not a regular file"}};
    testsupport::writeFile(scratch / "foreign", "secret\n", 0600);
    // Giving a file away normally takes root, so the case is added only once chown has succeeded.
    // Mode 0600 leaves the owner as the only reason to refuse it.
    if (::geteuid() == 0 && ::chown((scratch / "foreign").c_str(), kNobody, kNobody) == 0) {
        cases.emplace_back("foreign", "it belongs to user id 65534, not to you (user id 0)");
    }
    testsupport::CannedReplyServer server(Answers{{"CONNECT", {"OK\n"}}});
    for (const auto& [name, problem] : cases) {
        const std::string path = (scratch / name).string();
        const auto run = runClient(
            {"connect", "--user", "alice", "--password-file", path, "--port", std::to_string(server.port())},
            "");
        EXPECT_EQ(run.status, 2) << name;
        EXPECT_EQ(run.standardError, "quillwort: password file " + path + " not used: " + problem + "\n");
    }
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
