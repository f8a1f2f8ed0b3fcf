#include "server_addresses/env_file.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/environment.hpp"
#include "platform/testing/fakes.hpp"

namespace {
using namespace orvane::server_addresses;
using Assignments = std::vector<std::pair<std::string, std::string>>;

TEST(EnvFile, ReadsTheUsualFormsUpToTheFirstMalformedLine) {
    const struct {
        const char* name;
        const char* text;
        Assignments expected;
    } rows[] = {
        {"the usual forms",
         "# comment\n"
         "\n"
         "A=1\n"
         "export B = two words \n"
         "C='single $x # kept'\n"
         "D=\"line\\nnext \\\"q\\\"\"\n"
         "E=value # comment\n"
         "G=",
         {{"A", "1"},
          {"B", "two words"},
          {"C", "single $x # kept"},
          {"D", "line\nnext \"q\""},
          {"E", "value"},
          {"G", ""}}},
        {"a name that begins with a digit", "A=1\n1BAD=x\nB=2\n", {{"A", "1"}}},
        {"a line without an assignment", "A=1\nno equals\nB=2\n", {{"A", "1"}}},
        {"an unclosed quote", "A=1\nF=\"unterminated\nB=2\n", {{"A", "1"}}},
    };
    for (const auto& row : rows) EXPECT_EQ(parse_dotenv(row.text), row.expected) << row.name;
}

// The nearest ".env" at or above the start decides; a variable the environment holds keeps its value.
TEST(EnvFile, TheNearestFileAboveTheStartFillsInWhatTheEnvironmentLacks) {
    orvane::platform::fakes::TempDir dir;
    const auto start = dir.path() / "work" / "deep";
    std::filesystem::create_directories(start);
    std::ofstream(dir.path() / ".env") << "ORVANE_ENV_FILE_TEST_NEW=fresh\nORVANE_ENV_FILE_TEST_SET=file\n";
    std::ofstream(dir.path() / "elsewhere.env") << "ORVANE_ENV_FILE_TEST_OTHER=x\n";
    orvane::platform::set_env_var("ORVANE_ENV_FILE_TEST_SET", "process");
    EXPECT_EQ(load_env_file_from(start), 1);
    EXPECT_EQ(orvane::platform::env_var("ORVANE_ENV_FILE_TEST_NEW"), "fresh");
    EXPECT_EQ(orvane::platform::env_var("ORVANE_ENV_FILE_TEST_SET"), "process");
    EXPECT_EQ(orvane::platform::env_var("ORVANE_ENV_FILE_TEST_OTHER"), std::nullopt);

    // A nearer file hides the farther one.
    std::ofstream(dir.path() / "work" / ".env") << "ORVANE_ENV_FILE_TEST_NEAR=near\n";
    EXPECT_EQ(load_env_file_from(start), 1);
    EXPECT_EQ(orvane::platform::env_var("ORVANE_ENV_FILE_TEST_NEAR"), "near");
}

}  // namespace
