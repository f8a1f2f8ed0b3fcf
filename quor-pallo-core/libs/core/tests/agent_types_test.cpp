#include "quor_pallo_core/agent_types.hpp"

#include <gtest/gtest.h>

#include "quor_pallo_core/quota.hpp"
#include "quor_pallo_core/session_record.hpp"

namespace {
using namespace quor::core;

TEST(AgentTypes, CapabilitiesAndErrors) {
    const std::vector<AgentCapability> list = {AgentCapability::custom("query_quota")};
    EXPECT_FALSE(capability_list_contains(list, AgentCapability::Kind::query_quota));
    EXPECT_TRUE(capability_list_contains(list, AgentCapability::custom("query_quota")));
    const std::vector<CapabilityStatus> statuses = {{AgentCapability::Kind::app_server, true}};
    EXPECT_TRUE(find_capability_status(statuses, AgentCapability::Kind::app_server)->available);
    EXPECT_EQ(find_capability_status(statuses, AgentCapability::Kind::resume_session), nullptr);
    EXPECT_EQ(ConnectorError(ConnectorError::Kind::quota_unavailable).display(),
              "quota unavailable: the current authentication mode does not expose quota data");
    EXPECT_EQ(ConnectorError(ConnectorError::Kind::other, "plain").display(), "plain");
    EXPECT_EQ(ConnectorError(ConnectorError::Kind::io, "x").display(), "io error: x");
}

TEST(AgentTypes, SessionSelector) {
    const SessionRef ref{"src", "s1", AgentProvider::custom("Zed")};
    EXPECT_TRUE(SessionSelector{}.matches(ref));
    EXPECT_TRUE((SessionSelector{{AgentProvider::custom("Zed")}, {}, {}}).matches(ref));
    EXPECT_FALSE((SessionSelector{{AgentProvider::custom("zed")}, {}, {}}).matches(ref));
    EXPECT_FALSE((SessionSelector{{}, {"other"}, {}}).matches(ref));
    EXPECT_FALSE((SessionSelector{{}, {}, std::string("s2")}).matches(ref));
}

TEST(SessionRecords, ReadAndWrite) {
    const std::string base =
        R"({"id":"a","provider":"open-claw","status":"aborted","created_at":"t0","last_active":"t1")";
    auto record = read_session_record(base + "}");
    ASSERT_TRUE(record.has_value()) << record.error().message();
    EXPECT_EQ(record->provider, AgentProvider::Kind::open_claw);
    EXPECT_EQ(record->status, SessionStatus::aborted);
    EXPECT_EQ(write_session_record(*record), base + "}");
    for (
        const std::string& bad : std::vector<std::string>{
            std::string(R"({"id":"a","provider":"codex","status":"idle","last_active":"t"})"),
            base + R"(,"status":"idle"})",
            std::string(
                R"({"id":"a","provider":"codex","status":"Active","created_at":"t","last_active":"t"})"),
            base + R"(,"local_process_id":-1})", std::string(R"({"id":"a","provider":42})")}) {
        EXPECT_FALSE(read_session_record(bad).has_value()) << bad;
    }
}

TEST(QuotaRecords, OpenEnumerationsAndNumbers) {
    auto minimal = read_quota_snapshot_json(R"({"provider":"claude","source":"somewhere"})");
    ASSERT_TRUE(minimal.has_value());
    EXPECT_EQ(minimal->source, "somewhere");
    EXPECT_EQ(write_quota_snapshot_json(*minimal), R"({"provider":"claude","source":"somewhere"})");
    EXPECT_EQ(read_quota_snapshot_json(R"({"provider":"claude","source":3})").error().message(),
              "data did not match any variant of untagged enum QuotaSource");
    const std::string head =
        R"({"provider":"codex","source":"manual","windows":[{"id":"w","title":"t","kind":"five_hour")";
    auto window = read_quota_snapshot_json(head + R"(,"used_percent":42,"window_minutes":300}]})");
    ASSERT_TRUE(window.has_value()) << window.error().message();
    EXPECT_EQ(window->windows[0].kind, "five_hour");
    EXPECT_EQ(window->windows[0].used_percent, 42.0);
    EXPECT_FALSE(read_quota_snapshot_json(head + R"(,"window_minutes":-300}]})"));
    EXPECT_FALSE(read_quota_snapshot_json(head + R"(,"used_tokens":1.5}]})"));
    QuotaSnapshot nan_window = *window;
    nan_window.windows[0].used_percent = std::nan("");
    const std::string written = write_quota_snapshot_json(nan_window);
    EXPECT_NE(written.find(R"("used_percent":null)"), std::string::npos) << written;
    EXPECT_FALSE(read_quota_snapshot_json(written)->windows[0].used_percent.has_value());
}

}  // namespace
