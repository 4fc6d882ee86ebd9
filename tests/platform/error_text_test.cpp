// The system's text for known and unknown error numbers.
#include "platform/error_text.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace platform {
namespace {

TEST(ErrorTextTest, GivesTheSystemsTextForAnErrorNumber) {
    EXPECT_EQ(errorText(ESRCH), "No such process");
    EXPECT_EQ(errorText(EPIPE), "Broken pipe");
    EXPECT_EQ(errorText(0), "Success");
}

TEST(ErrorTextTest, NamesANumberItDoesNotKnow) {
    EXPECT_NE(errorText(98765).find("98765"), std::string::npos) << errorText(98765);
    EXPECT_NE(errorText(-1).find("-1"), std::string::npos) << errorText(-1);
}

}  // namespace
}  // namespace platform
