#include "server_addresses/env_file.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/environment.hpp"
#include "platform/file_facts.hpp"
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
    EXPECT_EQ(load_env_file_from(start, *orvane::platform::system_file_facts()), 1);
    EXPECT_EQ(orvane::platform::env_var("ORVANE_ENV_FILE_TEST_NEW"), "fresh");
    EXPECT_EQ(orvane::platform::env_var("ORVANE_ENV_FILE_TEST_SET"), "process");
    EXPECT_EQ(orvane::platform::env_var("ORVANE_ENV_FILE_TEST_OTHER"), std::nullopt);

    // A nearer file hides the farther one.
    std::ofstream(dir.path() / "work" / ".env") << "ORVANE_ENV_FILE_TEST_NEAR=near\n";
    EXPECT_EQ(load_env_file_from(start, *orvane::platform::system_file_facts()), 1);
    EXPECT_EQ(orvane::platform::env_var("ORVANE_ENV_FILE_TEST_NEAR"), "near");
}

// The file may set what the programs this one starts obey (PATH, LD_PRELOAD): one another user owns
// or may write is passed over whole.
TEST(EnvFile, OnlyAFileOfThisUserThatNobodyElseMayWriteIsApplied) {
    class Owner final : public orvane::platform::FileFactsReader {
    public:
        bool foreign = false;
        orvane::Result<orvane::platform::FileFacts> facts(const std::filesystem::path& path) const override {
            auto facts = orvane::platform::system_file_facts()->facts(path);
            if (facts && foreign) facts->owner_uid = current_uid() + 1;
            return facts;
        }
        unsigned current_uid() const override { return orvane::platform::system_file_facts()->current_uid(); }
    };
    const struct {
        const char* name;
        bool foreign;
        std::filesystem::perms perms;
        int applied;
    } rows[] = {
        {"this user's, private", false, std::filesystem::perms(0600), 1},
        {"this user's, readable by all", false, std::filesystem::perms(0644), 1},
        {"writable by the group", false, std::filesystem::perms(0664), 0},
        {"writable by everyone", false, std::filesystem::perms(0606), 0},
        {"another user's", true, std::filesystem::perms(0644), 0},
    };
    int index = 0;
    for (const auto& row : rows) {
        orvane::platform::fakes::TempDir dir;
        const auto file = dir.path() / ".env";
        const std::string variable = "ORVANE_ENV_FILE_TRUST_TEST_" + std::to_string(index++);
        std::ofstream(file) << variable << "=x\n";
        std::filesystem::permissions(file, row.perms);
        Owner files;
        files.foreign = row.foreign;
        EXPECT_EQ(load_env_file_from(dir.path(), files), row.applied) << row.name;
        EXPECT_EQ(orvane::platform::env_var(variable).has_value(), row.applied == 1) << row.name;
    }
}

}  // namespace
