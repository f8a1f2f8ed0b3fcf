#include <gtest/gtest.h>

#include "platform/process.hpp"

namespace {

orvane::platform::ProcessOutcome run_bridge(std::vector<std::string> args) {
    auto spawner = orvane::platform::make_process_spawner();
    orvane::platform::ProcessRequest request{.program = QUOR_HOOK_BRIDGE_EXE, .args = std::move(args)};
    auto outcome = spawner->run(request);
    EXPECT_TRUE(outcome.has_value()) << outcome.error().message();
    return outcome.value_or(orvane::platform::ProcessOutcome{});
}

TEST(HookBridgeCli, VersionFlagPrintsExactLine) {
    auto outcome = run_bridge({"-V"});
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.stdout_text, "quor-hook-bridge 0.1.0\n");
}

TEST(HookBridgeCli, UnknownArgumentIsRefused) {
    auto outcome = run_bridge({"--bogus"});
    EXPECT_EQ(outcome.exit_code, 2);
    EXPECT_TRUE(outcome.stdout_text.empty());
}

}  // namespace
