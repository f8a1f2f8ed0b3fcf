#include "agent_integration/quota_entries.hpp"

#include <gtest/gtest.h>

namespace orvane::agent_integration {
namespace {

quor::core::QuotaWindow quota_window(std::string id, std::string kind) {
    quor::core::QuotaWindow window;
    window.id = std::move(id);
    window.title = "Week";
    window.kind = std::move(kind);
    window.used_percent = 40;
    window.remaining_percent = 60;
    window.used_tokens = 400;
    window.limit_tokens = 1000;
    window.usage_known = true;
    return window;
}

TEST(AgentQuotaEntries, SnapshotsBecomeEntries) {
    quor::core::QuotaSnapshot with_credits;
    with_credits.source = "web_api";
    with_credits.updated_at_unix_seconds = 1700000000;
    with_credits.credits = quor::core::QuotaCredits{.remaining = 5};
    with_credits.errors.push_back({"local_cli", "boom"});
    quor::core::QuotaSnapshot with_window;
    with_window.windows = {quota_window("w", "weekly"), quota_window("c", "")};
    const quor::core::QuotaSnapshot nothing;

    struct Row {
        std::string provider;
        const quor::core::QuotaSnapshot* snapshot;
        AgentQuotaStatus status;
        std::string display_name;
    };
    const Row rows[] = {
        {"claude-code", &with_credits, AgentQuotaStatus::ready, "Claude Code"},
        {"codex", &with_window, AgentQuotaStatus::ready, "Codex"},
        {"Codex", &nothing, AgentQuotaStatus::empty, "Agent"},
    };
    for (const auto& row : rows) {
        const auto entry = agent_quota_provider_from_snapshot(row.provider, *row.snapshot);
        EXPECT_EQ(entry.status, row.status) << row.provider;
        EXPECT_EQ(entry.display_name, row.display_name) << row.provider;
        EXPECT_TRUE(entry.enabled);
        EXPECT_FALSE(entry.unavailable_reason);
        EXPECT_FALSE(entry.message);
    }
    const auto credited = agent_quota_provider_from_snapshot("claude-code", with_credits);
    EXPECT_EQ(write_agent_quota_provider_json(credited),
              R"({"provider":"claude-code","displayName":"Claude Code","enabled":true,"status":"ready",)"
              R"("unavailableReason":null,"message":null,"source":"web_api","updatedAtUnixSeconds":1700000000,)"
              R"("identity":null,"credits":{"remaining":5.0,"balance":null,"hasCredits":false,"unlimited":false,)"
              R"("rateLimitResetsAvailable":null},"windows":[]})")
        << "no source errors; every member written, absent ones as null";
    const auto windowed = agent_quota_provider_from_snapshot("codex", with_window);
    ASSERT_EQ(windowed.windows.size(), 2u);
    EXPECT_EQ(windowed.windows[0].kind, "weekly");
    EXPECT_EQ(windowed.windows[1].kind, "custom") << "a kind without a name";
    EXPECT_EQ(windowed.windows[0].used_percent, 40);
}

TEST(AgentQuotaEntries, AFailedProbeFallsBackToTheLastGoodEntryWithItsOwnMessage) {
    quor::core::QuotaSnapshot good;
    good.windows = {quota_window("w", "weekly")};
    const auto cached_codex = agent_quota_provider_from_snapshot("codex", good);
    auto cached_empty = agent_quota_provider_from_snapshot("claude-code", quor::core::QuotaSnapshot{});
    const std::vector<AgentQuotaProvider> cached{cached_codex, cached_empty};
    auto failed = [](std::string provider) {
        return new_agent_quota_provider_entry(std::move(provider), true, AgentQuotaStatus::unavailable,
                                              AgentQuotaUnavailableReason::probe_failed, "probe timed out");
    };
    const std::vector<AgentQuotaProvider> fresh{failed("claude-code"), failed("codex")};

    auto used = apply_cached_agent_quota_fallback(fresh, cached, {}, true);
    EXPECT_EQ(used.filled_from_cache, std::vector<std::string>{"codex"});
    ASSERT_EQ(used.entries.size(), 2u);
    EXPECT_EQ(used.entries[0].status, AgentQuotaStatus::unavailable) << "an empty cached entry is no fallback";
    EXPECT_EQ(used.entries[1].status, AgentQuotaStatus::ready);
    EXPECT_EQ(used.entries[1].windows.size(), 1u);
    EXPECT_EQ(used.entries[1].message, "probe timed out");

    EXPECT_TRUE(apply_cached_agent_quota_fallback(fresh, cached, {"codex"}, true).filled_from_cache.empty());
    EXPECT_TRUE(apply_cached_agent_quota_fallback(fresh, cached, {}, false).filled_from_cache.empty());
    EXPECT_TRUE(apply_cached_agent_quota_fallback(fresh, std::nullopt, {}, true).filled_from_cache.empty());
}

TEST(AgentQuotaEntries, SwitchedOffProvidersAreMarkedDisabledWhateverTheProbeFound) {
    quor::core::QuotaSnapshot good;
    good.windows = {quota_window("w", "weekly")};
    const auto marked = mark_disabled_agent_quota_providers(
        [](std::string_view provider) { return provider == "codex"; },
        {agent_quota_provider_from_snapshot("claude-code", good), agent_quota_provider_from_snapshot("codex", good)});
    ASSERT_EQ(marked.size(), 2u);
    EXPECT_EQ(write_agent_quota_provider_json(marked[0]),
              R"({"provider":"claude-code","displayName":"Claude Code","enabled":false,"status":"disabled",)"
              R"("unavailableReason":null,"message":"Agent provider is disabled","source":null,)"
              R"("updatedAtUnixSeconds":null,"identity":null,"credits":null,"windows":[]})");
    EXPECT_EQ(marked[1].status, AgentQuotaStatus::ready);
}

}  // namespace
}  // namespace orvane::agent_integration
