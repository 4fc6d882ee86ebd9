// A CONNECT's password on its way through the service: no buffer it passed through keeps a copy.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "control/request_fields.h"
#include "control/request_framer.h"
#include "control/request_memory.h"
#include "control/request_parser.h"
#include "support/captured_log.h"
#include "support/freed_memory.h"
#include "support/request_fields_of.h"

namespace control {
namespace {

// Long enough for every buffer holding it to be on the heap.
constexpr std::string_view kPassword = "Kx8-a-password-long-enough-for-the-heap";

// The request arrives in small pieces, so that the framer's buffer grows on the way; the
// fields are laid over the user's earlier ones, remembered, recalled and replaced.
TEST(RequestSecretsTest, NoCopyOfThePasswordIsLeftFromFramingToRemembering) {
    const std::string line =
        "CONNECT~~~~logonname=alice~~~~pass=" + std::string(kPassword) + "~~~~comdline=--verb 3~~\n";
    testsupport::CapturedLog log;
    testsupport::FreedMemoryWatch watch(kPassword);
    {
        RequestMemory memory(4);
        RequestFields kept;
        {
            RequestFramer framer;
            const std::string_view bytes(line);
            for (std::size_t at = 0; at < bytes.size(); at += 7) {
                framer.add(bytes.substr(at, 7));
            }
            ASSERT_EQ(framer.result().kind, FrameResult::Kind::complete);
            Request request = parseRequest(framer.result().request);
            ASSERT_EQ(request.fields.password, kPassword);
            ASSERT_TRUE(parseRequestFields(std::move(request.fields), kept, log));
        }
        RequestFields remembered = kept;
        memory.keep(1000, remembered);
        EXPECT_EQ(memory.recall(1000).password, kPassword);
        RequestFields newer = testsupport::requestFieldsOf("alice", "newer", "--verb 4");
        memory.keep(1000, newer);
    }
    EXPECT_GT(watch.blocksFreed(), 0u);
    EXPECT_EQ(watch.blocksHoldingMarker(), 0u);
}

}  // namespace
}  // namespace control
