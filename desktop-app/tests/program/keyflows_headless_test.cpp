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

TEST(KeyflowsHeadless, EveryKeyflowProcedureIsNotAvailableUntilAStoreKeepsThem) {
    orvane::platform::fakes::TempDir home;
    auto child = orvane::testing_headless::start_headless(
        home.path(), orvane::testing_headless::headless_home_environment(home.path()));
    ASSERT_TRUE(child);
    const auto port = orvane::testing_headless::local_api_port_in(orvane::testing_headless::log_of(home.path()));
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
