// A VPN_connection against a fake management interface, with no password reaching the log.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "management/vpn_connection.h"
#include "platform/settings.h"
#include "support/captured_log.h"
#include "support/fake_management_interface.h"
#include "support/run_loop_wait.h"

namespace managementtest {

using namespace std::chrono_literals;

inline constexpr const char* kManagementPassword = "Pw9xQ";
inline constexpr const char* kUserPassword = "s3cr\"e\\t";
inline const std::string kOpeningDialogue =
    std::string(kManagementPassword) + "\r\nhold release\r\npid\r\nstate on\r\nstate\r\n";
inline const std::string kHoldRelease = "hold release\r\n";

// A VPN_connection talking to a fake management interface over a socket pair, with short
// pauses. Every test also checks that no password ever reached the log.
class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings_.disconnectHold = 100ms;
        settings_.bytecountInterval = 0;  // no byte counts asked for, unless a test wants them
        settings_.afterFailureDelay = 10ms;
        connection_ = std::make_shared<management::VPN_connection>(settings_, log_);
        connection_->setCredential("alice", platform::Secret(kUserPassword));
        connection_->setRandomMgmPassword(platform::Secret(kManagementPassword));
    }

    void TearDown() override {
        connection_.reset();
        fake_.reset();
        EXPECT_TRUE(testsupport::drainRunLoop()) << "something was left waiting on the run loop";
        EXPECT_EQ(log_.joined().find(kManagementPassword), std::string::npos) << log_.joined();
        EXPECT_EQ(log_.joined().find(kUserPassword), std::string::npos) << log_.joined();
    }

    // connect(true), then OpenVPN's connection, as the fake makes it.
    void connectAndAttach() {
        connection_->connect(true);
        connection_->attachManagementSocket(fake_->connect());
    }

    // connectAndAttach, and the fake has received the whole opening dialogue.
    void connectAndOpen() {
        connectAndAttach();
        ASSERT_TRUE(fake_->waitForConnections());
        ASSERT_TRUE(fake_->waitForReceived(kOpeningDialogue.size()));
        ASSERT_EQ(takeNewBytes(), kOpeningDialogue);
    }

    // What the fake received since the last call.
    std::string takeNewBytes() {
        std::string bytes = fake_->received().substr(consumed_);
        consumed_ = fake_->received().size();
        return bytes;
    }

    // The fake sends the bytes, then a hold notification and a password prompt of its own,
    // and the connection must answer with exactly `expected` followed by the answers to
    // those two. Lines are handled and answered in order, so nothing the bytes cause can
    // arrive after those last answers, and an answer too many makes the whole longer.
    void expectAnswer(const std::string& bytes, const std::string& expected) {
        fake_->send(bytes + kSyncLines);
        const std::string wanted = expected + kSyncAnswers;
        const std::size_t before = consumed_;
        testsupport::runLoopUntil([&] {
            const std::string_view answered = std::string_view(fake_->received()).substr(before);
            return answered.size() >= wanted.size() && answered.ends_with(kSyncAnswers);
        });
        EXPECT_EQ(takeNewBytes(), wanted) << "the answer to " << bytes;
    }

    inline static const std::string kSyncLines = ">HOLD:sync\r\n>ENTER PASSWORD:\r\n";
    inline static const std::string kSyncAnswers = kHoldRelease + kManagementPassword + "\r\n" + kHoldRelease;

    platform::Settings settings_;
    testsupport::CapturedLog log_;
    std::unique_ptr<testsupport::FakeManagementInterface> fake_ =
        std::make_unique<testsupport::FakeManagementInterface>();
    std::shared_ptr<management::VPN_connection> connection_;
    std::size_t consumed_ = 0;
};

}  // namespace managementtest
