/*
 * Pins down what the hook side and the daemon must agree on: the channel name and socket path
 * worked out from the user name, the length prefix of a frame, the address for stage reports and
 * the JSON of such a report. Variables come from env_of, so the machine's own environment does not
 * decide the lookups; only the account name is taken from the platform.
 */
#include "quor_pallo_core/hook_channel.hpp"

#include <gtest/gtest.h>

#include <map>

#include "env_lookup.hpp"
#include "platform/environment.hpp"

namespace {
using namespace quor::core;
using quor::core::testing::env_of;

TEST(HookChannel, NameFromUserName) {
    EXPECT_EQ(hook_channel_name(env_of({{"USERNAME", "Jane Doe"}})), "quor-hooks-Jane_Doe");
    EXPECT_EQ(hook_channel_name(env_of({{"USER", "build.agent"}})), "quor-hooks-build_agent");
    EXPECT_EQ(hook_channel_name(env_of({})), "quor-hooks-default");
    // A USERNAME that is set but empty still wins over USER, and is not treated as unset.
    EXPECT_EQ(hook_channel_name(env_of({{"USERNAME", ""}, {"USER", "x"}})), "quor-hooks-");
    // The two bytes of the one non-ASCII character become a single underscore: replacement goes by
    // character, not by byte.
    EXPECT_EQ(hook_channel_name(env_of({{"USER", "j\xC3\xBCrgen"}})), "quor-hooks-j_rgen");
    // Dots and slashes are replaced too, six underscores for ../../, so the name stays one path
    // component.
    EXPECT_EQ(hook_channel_name(env_of({{"USER", "../../etc/x"}})), "quor-hooks-______etc_x");
}

// A hook run by an agent that passes neither USER nor USERNAME names the socket the daemon, which
// has them, listens on: the account's own name stands in.
TEST(HookChannel, SocketOfAHookWithoutAUserNameIsTheAccountsOwn) {
    const std::string account = orvane::platform::current_user_name();
    ASSERT_FALSE(account.empty());
    auto bare = hook_socket_path(env_of({}));
    auto named = hook_socket_path(env_of({{"USER", account}}));
    ASSERT_TRUE(bare && named);
    EXPECT_EQ(*bare, *named);
    // Without any variable the path uses the account name, whereas hook_channel_name alone falls
    // back to "default".
    EXPECT_EQ(bare->filename().string(), hook_channel_name(env_of({{"USER", account}})));
    EXPECT_EQ(hook_socket_path(env_of({{"USER", "other"}}))->filename(), "quor-hooks-other");
}

TEST(HookChannel, FrameLength) {
    // 300 is 0x012C, written low byte first in four bytes. The explicit length keeps the zero
    // bytes in the expected string.
    EXPECT_EQ(frame_length_prefix(300), std::string("\x2C\x01\x00\x00", 4));
    // The prefix functions carry a length over the limit unchanged; the limit is not applied at
    // this step.
    EXPECT_EQ(decode_frame_length(frame_length_prefix(kMaxFrameBody + 1).data()), kMaxFrameBody + 1);
}

TEST(HookChannel, ReportSwitchAndAddress) {
    // No address named, no reports, whatever the switch says.
    EXPECT_FALSE(hook_report_address(env_of({})));
    EXPECT_FALSE(hook_report_address(env_of({{"QUOR_PALLO_HOOK_REPORT", "1"}})));
    // The switch ignores case and surrounding spaces.
    for (const char* on : {" Yes ", "UDP", "1", "true", "on"}) {
        auto address = hook_report_address(
            env_of({{"QUOR_PALLO_HOOK_REPORT", on}, {"QUOR_PALLO_HOOK_REPORT_ADDR", "127.0.0.1:37641"}}));
        ASSERT_TRUE(address) << on;
        EXPECT_EQ(address->port, 37641);
    }
    // An empty switch means off, while a switch that is not set at all leaves reports on, as the
    // check after this loop shows.
    for (const char* off : {"0", "off", "", "false"}) {
        EXPECT_FALSE(hook_report_address(
            env_of({{"QUOR_PALLO_HOOK_REPORT", off}, {"QUOR_PALLO_HOOK_REPORT_ADDR", "127.0.0.1:9"}})))
            << off;
    }
    EXPECT_TRUE(hook_report_address(env_of({{"QUOR_PALLO_HOOK_REPORT_ADDR", "127.0.0.1:9"}})));
    // The host must be a numeric address; a name is not looked up and yields no address.
    EXPECT_FALSE(hook_report_address(env_of({{"QUOR_PALLO_HOOK_REPORT_ADDR", "localhost:1"}})));
    EXPECT_FALSE(hook_report_address(env_of({{"QUOR_PALLO_HOOK_REPORT_ADDR", ""}})));
    EXPECT_TRUE(hook_report_address(env_of({{"QUOR_PALLO_HOOK_REPORT_ADDR", "[::1]:9"}}))->ipv6);
}

TEST(HookChannel, StageReportMembersInOrder) {
    HookStageReport r;
    r.source = "bridge";
    r.stage = "bridge.complete";
    r.envelope_id = *Uuid::parse("123e4567-e89b-42d3-a456-426614174000");
    r.provider = AgentProvider::custom("mine");
    r.session_id = "s";
    r.event_type = HookEventType::pre_tool_use;
    r.expects_response = true;
    r.outcome = "no_response";
    r.duration_us = duration_micros(std::chrono::milliseconds(1500));
    r.timestamp_unix_ms = 5;
    r.process_id = 7;
    // The whole string is compared, so member order and the absence of spaces count as well as the
    // values. The 1500 ms set above appear as 1500000 microseconds.
    EXPECT_EQ(write_hook_stage_report(r),
              R"({"schema":"quor.hook.report.v1","source":"bridge","stage":"bridge.complete",)"
              R"("envelope_id":"123e4567-e89b-42d3-a456-426614174000","provider":"mine",)"
              R"("session_id":"s","event_type":"pre_tool_use","expects_response":true,)"
              R"("outcome":"no_response","duration_us":1500000,"timestamp_unix_ms":5,"process_id":7})");
    // Part of a microsecond is dropped, not rounded: 999 ns gives 0.
    EXPECT_EQ(duration_micros(std::chrono::nanoseconds(999)), 0u);
}

}  // namespace
