/*
 * Checks the dotenv parser on text in memory, then the loader that carries a directory's .env file
 * into the process environment.
 */
#include "shell/dotenv.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/environment.hpp"
#include "platform/testing/fakes.hpp"

namespace {
using namespace orvane::shell;

TEST(Dotenv, ParsesTheUsualForms) {
    const auto vars = parse_dotenv(
        "# comment\n"
        "\n"
        "A=1\n"
        "export B = two words \n"
        "C='single $x # kept'\n"
        "D=\"line\\nnext \\\"q\\\"\"\n"
        "E=value # comment\n"
        "1BAD=x\n"
        "no equals\n"
        "F=\"unterminated\n"
        "G=");
    // 1BAD, the line without an equals sign and the unterminated F leave no entry, yet parsing
    // goes on: G after them is read as empty.
    const std::vector<std::pair<std::string, std::string>> expected{
        {"A", "1"},     {"B", "two words"}, {"C", "single $x # kept"}, {"D", "line\nnext \"q\""},
        {"E", "value"}, {"G", ""}};
    EXPECT_EQ(vars, expected);
}

TEST(Dotenv, LoadsFromTheConfigDirectoryWithoutOverridingTheEnvironment) {
    orvane::platform::fakes::TempDir dir;
    std::ofstream(dir.path() / ".env") << "ORVANE_DOTENV_TEST_NEW=fresh\nORVANE_DOTENV_TEST_SET=file\n";
    orvane::platform::set_env_var("ORVANE_DOTENV_TEST_SET", "process");
    auto loaded = load_dotenv_file(dir.path());
    ASSERT_TRUE(loaded);
    // The file has two names, but one is set already, so the count is 1.
    EXPECT_EQ(*loaded, 1);
    EXPECT_EQ(orvane::platform::env_var("ORVANE_DOTENV_TEST_NEW"), "fresh");
    EXPECT_EQ(orvane::platform::env_var("ORVANE_DOTENV_TEST_SET"), "process");
}

TEST(Dotenv, AMissingFileIsAnErrorTheCallerMayIgnore) {
    orvane::platform::fakes::TempDir dir;
    EXPECT_FALSE(load_dotenv_file(dir.path()));
}

}  // namespace
