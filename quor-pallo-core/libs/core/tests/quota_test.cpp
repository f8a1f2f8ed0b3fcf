#include "quor_pallo_core/quota.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/testing/fakes.hpp"

namespace {
using namespace quor::core;

TEST(QuotaCache, WritesExactLayoutAndReadsBack) {
    orvane::platform::fakes::TempDir dir;
    QuotaSnapshot s;
    s.provider = AgentProvider::Kind::claude_code;
    s.source = "status_line";
    s.updated_at_unix_seconds = 10;
    s.windows.push_back(quota_window_from_used_percent({"5h", "5h limit", "session"}, 20));
    s.windows.back().usage_known = true;
    const auto path = dir.path() / "a" / "b" / "q.json";
    ASSERT_TRUE(write_claude_statusline_cache(path, s).has_value());
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text,
              "{\n  \"provider\": \"claude\",\n  \"source\": \"status_line\",\n"
              "  \"updated_at_unix_seconds\": 10,\n  \"windows\": [\n    {\n      \"id\": \"5h\",\n"
              "      \"title\": \"5h limit\",\n      \"kind\": \"session\",\n"
              "      \"used_percent\": 20.0,\n      \"remaining_percent\": 80.0,\n"
              "      \"usage_known\": true\n    }\n  ]\n}");
    auto back = read_claude_statusline_cache(path);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(back->windows.size(), 1u);
    EXPECT_EQ(back->windows[0].remaining_percent, 80.0);
}

TEST(QuotaCache, ReaderFailures) {
    orvane::platform::fakes::TempDir dir;
    const auto path = dir.path() / "q.json";
    EXPECT_TRUE(
        read_claude_statusline_cache(path).error().message().starts_with("read Claude status line quota cache: "));
    std::ofstream(path) << R"({"provider":"claude","source":"status_line"})";
    EXPECT_EQ(read_claude_statusline_cache(path).error().message(),
              "Claude status line quota cache did not contain quota windows");
    std::ofstream(path) << R"({"source":"status_line"})";
    EXPECT_TRUE(
        read_claude_statusline_cache(path).error().message().starts_with("parse Claude status line quota cache: "));
    auto clamp = quota_window_from_used_percent({}, 130);
    EXPECT_EQ(clamp.used_percent, 100.0);
    EXPECT_EQ(clamp.remaining_percent, 0.0);
}

}  // namespace
