// The keyflow procedures of a real `orvane --headless` with a home of its own, reached as a local
// script reaches them: until a keyflow store keeps what they are given, every one of them answers
// "not available yet" and the settings file gets no keyflows.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <regex>

#include "../local_api/loopback_client.hpp"
#include "headless_program.hpp"
#include "platform/testing/fakes.hpp"

namespace {

using namespace std::chrono_literals;

std::map<std::string, std::string> keyflows_headless_environment(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir / "run");
    return {{"HOME", dir.string()},
            {"XDG_CONFIG_HOME", (dir / "config").string()},
            {"XDG_DATA_HOME", (dir / "data").string()},
            {"XDG_CACHE_HOME", (dir / "cache").string()},
            {"XDG_RUNTIME_DIR", (dir / "run").string()},
            {"ORVANE_LOG_LEVEL", "info"}};
}

std::optional<std::uint16_t> keyflows_headless_port(const std::string& log) {
    static const std::regex line(R"(\[LocalApi\] loopback API listening base_url=http://127\.0\.0\.1:(\d+) )");
    std::smatch match;
    if (!std::regex_search(log, match, line)) return std::nullopt;
    return static_cast<std::uint16_t>(std::stoul(match[1]));
}

TEST(KeyflowsHeadless, EveryKeyflowProcedureIsNotAvailableUntilAStoreKeepsThem) {
    orvane::platform::fakes::TempDir home;
    auto child = orvane::testing_headless::start_headless(home.path(), keyflows_headless_environment(home.path()));
    ASSERT_TRUE(child);
    const auto port = keyflows_headless_port(orvane::testing_headless::log_of(home.path()));
    ASSERT_TRUE(port) << orvane::testing_headless::log_of(home.path());

    orvane::local_api::testing::LoopbackClient client(*port);
    ASSERT_TRUE(client.connected());
    const std::string create =
        R"({"json":{"name":"n","description":"","steps":[{"type":"wait","millis":5}]},"meta":[]})";
    const std::vector<std::pair<std::string, std::string>> calls = {{"list", ""},
                                                                    {"create", create},
                                                                    {"update", R"({"json":{"keyflowId":"x"}})"},
                                                                    {"delete", R"({"json":{"keyflowId":"x"}})"},
                                                                    {"validate", R"({"json":7})"}};
    for (const auto& [procedure, body] : calls) {
        auto answer = client.call("POST", "/rpc/keyflows/" + procedure, body);
        EXPECT_EQ(answer.status, 501u) << procedure;
        EXPECT_EQ(answer.body, R"({"json":{"code":"NOT_IMPLEMENTED","message":"keyflows.)" + procedure +
                                   R"( is not available yet","status":501,"defined":false},"meta":[]})");
    }
    const auto settings = home.path() / "config" / "com.quor.orvane" / "settings.json";
    if (std::filesystem::exists(settings)) {
        std::ifstream in(settings);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text.find("\"keyflows\""), std::string::npos) << text;
    }
    ASSERT_EQ(::kill(child->pid(), SIGTERM), 0);
    auto outcome = child->wait_for(30s);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->exit_code, 0);
}

}  // namespace
