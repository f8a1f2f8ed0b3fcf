/*
 * Checks how a ".env" file becomes environment variables: the text is parsed into ordered name and
 * value pairs, and the loader then sets those the process does not have yet. It reads one folder's
 * file and first asks a file facts reader about owner and permissions, so a file that fails this
 * check sets nothing. The loader returns how many variables it set. The environment is shared by
 * all tests of the process and is not restored here, so each test uses variable names of its own.
 */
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
    // Reading stops at the first malformed line and keeps what came before: in the last three rows
    // B=2 follows the bad line and is lost. Single quotes keep `$x` and `#` as they are, double
    // quotes turn \n and \" into the characters meant, and an unquoted value loses outer blanks
    // and a trailing comment.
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

// Only the configuration folder's ".env" is read: not one in the working directory (a project the
// program was started from, a checkout just cloned) nor one above either. A variable the
// environment holds keeps its value.
TEST(EnvFile, OnlyTheConfigurationFoldersFileFillsInWhatTheEnvironmentLacks) {
    orvane::platform::fakes::TempDir dir;
    const orvane::platform::fakes::FakeAppDirectories directories(dir.path() / "home");
    const auto config = *directories.config_dir();
    const auto project = dir.path() / "project" / "deep";
    std::filesystem::create_directories(config);
    std::filesystem::create_directories(project);
    // The unnamed stream is destroyed at the end of the statement, so the file is written out
    // before the loader reads it.
    std::ofstream(config / ".env") << "ORVANE_ENV_FILE_TEST_NEW=fresh\nORVANE_ENV_FILE_TEST_SET=file\n";
    std::ofstream(config / "elsewhere.env") << "ORVANE_ENV_FILE_TEST_OTHER=x\n";
    std::ofstream(config.parent_path() / ".env") << "ORVANE_ENV_FILE_TEST_ABOVE=above\n";
    // Both the working directory and its parent get a file. The value is the folder's name, so a
    // failing check would show which one was read.
    for (const auto& folder : {project, project.parent_path()})
        std::ofstream(folder / ".env") << "ORVANE_ENV_FILE_TEST_PROJECT=" << folder.filename().string() << "\n";
    orvane::platform::set_env_var("ORVANE_ENV_FILE_TEST_SET", "process");

    std::error_code ec;
    const auto working = std::filesystem::current_path();
    // Puts the process where a search from the working directory would find a file at once. The
    // old directory is restored before the checks, as the temporary folder is about to be removed.
    std::filesystem::current_path(project);
    load_env_file_at_start(directories);
    std::filesystem::current_path(working, ec);
    EXPECT_EQ(orvane::platform::env_var("ORVANE_ENV_FILE_TEST_NEW"), "fresh");
    EXPECT_EQ(orvane::platform::env_var("ORVANE_ENV_FILE_TEST_SET"), "process");
    for (const char* unread :
         {"ORVANE_ENV_FILE_TEST_OTHER", "ORVANE_ENV_FILE_TEST_ABOVE", "ORVANE_ENV_FILE_TEST_PROJECT"})
        EXPECT_EQ(orvane::platform::env_var(unread), std::nullopt) << unread;

    // No file in the folder: nothing is set, and nothing is looked for above it.
    EXPECT_EQ(load_env_file_in(project / "none", *orvane::platform::system_file_facts()), 0);
}

// The file may set what the programs this one starts obey (PATH, LD_PRELOAD): one another user owns
// or may write is passed over whole.
TEST(EnvFile, OnlyAFileOfThisUserThatNobodyElseMayWriteIsApplied) {
    // Gives the real facts of the file and changes nothing but the owner, since handing a file to
    // another user takes rights a test normally lacks. Any uid other than the current one will do,
    // hence the plus one.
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
    // Only the write bits of group and others count: 0644 lets them read and is applied, while
    // 0664 (group) and 0606 (others) are passed over. Each file holds one assignment, so `applied`
    // is 1 or 0.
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
        // A new name for each row: a variable set by an earlier row stays in the process and would
        // make a refused file look applied.
        const std::string variable = "ORVANE_ENV_FILE_TRUST_TEST_" + std::to_string(index++);
        std::ofstream(file) << variable << "=x\n";
        // Set explicitly after writing, because the mode of a newly created file depends on the
        // umask.
        std::filesystem::permissions(file, row.perms);
        Owner files;
        files.foreign = row.foreign;
        EXPECT_EQ(load_env_file_in(dir.path(), files), row.applied) << row.name;
        EXPECT_EQ(orvane::platform::env_var(variable).has_value(), row.applied == 1) << row.name;
    }
}

}  // namespace
