// The built daemon carries the hardening the build asks for, as its ELF headers show it.
#include "support/e2e_processes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace {

class HardenedBinaryTest : public testing::Test {
protected:
    void SetUp() override {
        if (testsupport::runCommand({"readelf", "--version"}, std::filesystem::temp_directory_path()).status != 0) {
            GTEST_SKIP() << "readelf (binutils) is not installed";
        }
    }

    // readelf's output for the daemon, with the given options in front of its path.
    static testsupport::CommandResult readelf(std::vector<std::string> options) {
        options.insert(options.begin(), "readelf");
        options.push_back(QUILLWORTD_PATH);
        return testsupport::runCommand(options, std::filesystem::temp_directory_path());
    }

    static bool matches(const std::string& text, const char* pattern) {
        return std::regex_search(text, std::regex(pattern, std::regex::multiline));
    }
};

TEST_F(HardenedBinaryTest, IsAPositionIndependentExecutable) {
    const auto header = readelf({"--file-header", "--wide"});
    ASSERT_EQ(header.status, 0) << header.output;
    EXPECT_TRUE(matches(header.output, R"(Type:\s+DYN)")) << header.output;
}

TEST_F(HardenedBinaryTest, BindsEverySymbolAtStartAndThenMakesTheRelocationsReadOnly) {
    const auto segments = readelf({"--program-headers", "--wide"});
    ASSERT_EQ(segments.status, 0) << segments.output;
    EXPECT_TRUE(matches(segments.output, R"(^\s*GNU_RELRO\s)")) << segments.output;

    const auto dynamic = readelf({"--dynamic", "--wide"});
    ASSERT_EQ(dynamic.status, 0) << dynamic.output;
    const bool bindNow = matches(dynamic.output, R"(\(BIND_NOW\))") ||
                         matches(dynamic.output, R"(\(FLAGS\)\s+.*\bBIND_NOW\b)") ||
                         matches(dynamic.output, R"(\(FLAGS_1\)\s+Flags:.*\bNOW\b)");
    EXPECT_TRUE(bindNow) << dynamic.output;
}

TEST_F(HardenedBinaryTest, ImportsTheStackProtectorAndTheCheckedCallsOfFortify) {
    const auto symbols = readelf({"--dyn-syms", "--wide"});
    ASSERT_EQ(symbols.status, 0) << symbols.output;
    const char* undefined = R"(\sUND\s+)";
    EXPECT_TRUE(matches(symbols.output, (std::string(undefined) + R"(__stack_chk_fail\b)").c_str()))
        << symbols.output;
    const bool checkedCalls = matches(symbols.output, (std::string(undefined) + R"(__\w+_chk\b)").c_str());
    if (QUILLWORT_FORTIFY_LEVEL == 0) {
        // The sanitizer build leaves FORTIFY out.
        EXPECT_FALSE(checkedCalls) << symbols.output;
    } else {
        EXPECT_TRUE(checkedCalls) << symbols.output;
    }
}

}  // namespace
