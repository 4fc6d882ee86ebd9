// The built daemon carries the hardening the build asks for, as its ELF headers show it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/e2e_processes.h"

namespace {

std::vector<std::string> wordsOf(const std::string& line) {
    std::istringstream stream(line);
    std::vector<std::string> words;
    for (std::string word; stream >> word;) {
        words.push_back(word);
    }
    return words;
}

// The blank-separated words of each line of the text.
std::vector<std::vector<std::string>> linesOf(const std::string& text) {
    std::istringstream stream(text);
    std::vector<std::vector<std::string>> lines;
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(wordsOf(line));
    }
    return lines;
}

bool has(const std::vector<std::string>& words, const std::string& word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// The names of the functions the daemon takes from shared libraries, without versions.
std::vector<std::string> importedNames(const std::string& symbolTable) {
    std::vector<std::string> names;
    for (const auto& words : linesOf(symbolTable)) {
        // "Num: Value Size Type Bind Vis Ndx Name": an imported symbol's section is UND.
        if (words.size() >= 8 && words[6] == "UND") {
            names.push_back(words[7].substr(0, words[7].find('@')));
        }
    }
    return names;
}

class HardenedBinaryTest : public testing::Test {
protected:
    void SetUp() override {
        if (testsupport::runCommand({"readelf", "--version"}, std::filesystem::temp_directory_path())
                .status != 0) {
            GTEST_SKIP() << "readelf (binutils) is not installed";
        }
    }

    // readelf's output for the daemon, with the given options in front of its path.
    static std::string readelf(std::vector<std::string> options) {
        options.insert(options.begin(), "readelf");
        options.push_back(QUILLWORTD_PATH);
        const auto result = testsupport::runCommand(options, std::filesystem::temp_directory_path());
        EXPECT_EQ(result.status, 0) << result.output;
        return result.output;
    }
};

TEST_F(HardenedBinaryTest, IsAPositionIndependentExecutable) {
    const auto header = readelf({"--file-header", "--wide"});
    const auto lines = linesOf(header);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const auto& words) {
        return words.size() >= 2 && words[0] == "Type:" && words[1] == "DYN";
    })) << header;
}

TEST_F(HardenedBinaryTest, BindsEverySymbolAtStartAndThenMakesTheRelocationsReadOnly) {
    const auto segments = readelf({"--program-headers", "--wide"});
    const auto segmentLines = linesOf(segments);
    EXPECT_TRUE(std::any_of(segmentLines.begin(), segmentLines.end(), [](const auto& words) {
        return !words.empty() && words[0] == "GNU_RELRO";
    })) << segments;

    // Any of "(BIND_NOW)", "(FLAGS) BIND_NOW" or "(FLAGS_1) Flags: NOW ...".
    const auto dynamic = readelf({"--dynamic", "--wide"});
    const auto dynamicLines = linesOf(dynamic);
    EXPECT_TRUE(std::any_of(dynamicLines.begin(), dynamicLines.end(), [](const auto& words) {
        return has(words, "(BIND_NOW)") || (has(words, "(FLAGS)") && has(words, "BIND_NOW")) ||
               (has(words, "(FLAGS_1)") && has(words, "NOW"));
    })) << dynamic;
}

TEST_F(HardenedBinaryTest, ImportsTheStackProtectorAndTheCheckedCallsOfFortify) {
    const auto symbols = readelf({"--dyn-syms", "--wide"});
    const auto names = importedNames(symbols);
    EXPECT_TRUE(has(names, "__stack_chk_fail")) << symbols;
    const bool checkedCalls = std::any_of(names.begin(), names.end(), [](const std::string& name) {
        return name.starts_with("__") && name.ends_with("_chk");
    });
    if (QUILLWORT_FORTIFY_LEVEL == 0) {
        // The sanitizer build leaves FORTIFY out.
        EXPECT_FALSE(checkedCalls) << symbols;
    } else {
        EXPECT_TRUE(checkedCalls) << symbols;
    }
}

}  // namespace
