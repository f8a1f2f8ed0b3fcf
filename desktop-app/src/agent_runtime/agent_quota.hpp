#pragma once

// The quota overview: one entry per coding agent (Codex, then Claude Code), probed at once and kept
// 300 seconds. Codex's figures come from a short-lived `codex app-server` child over its standard
// input and output; Claude Code's from the status-line cache the hook bridge leaves. A refresh is
// one at a time (a burst of requests probes once); the entry's lock is held only to copy or
// replace it. A probe never outlives its caller and is given at most its own deadlines, so the
// refresh lock is never held longer than that.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent_integration/quota_entries.hpp"
#include "agent_runtime/agent_connector.hpp"
#include "base/async/async_mutex.hpp"
#include "base/runtime.hpp"
#include "quor_pallo_core/agent_types.hpp"
#include "quor_pallo_core/quota.hpp"

namespace quor::codex {
class CodexDiscovery;
}

namespace orvane::agent_runtime {

class AgentRuntimeFacade;

inline constexpr std::chrono::seconds kAgentQuotaCacheLifetime{300};
// The Codex probe's own waits (discovery's version check 3 s, then 8 + 3 + 4 s of answers) with
// a margin for its start and its end.
inline constexpr std::chrono::milliseconds kAgentQuotaProbeDeadline{21'000};
// A whole refresh, the agents' discovery included: past it both entries read "probe_failed" and
// the probes are cancelled, so the refresh lock is let go.
inline constexpr std::chrono::milliseconds kAgentQuotaRefreshDeadline{30'000};

using QuotaSnapshotResult = std::expected<quor::core::QuotaSnapshot, quor::core::ConnectorError>;

// Where each agent's snapshot comes from.
class AgentQuotaSnapshots {
public:
    virtual ~AgentQuotaSnapshots() = default;
    virtual asio::awaitable<QuotaSnapshotResult> snapshot(AgentProvider provider) = 0;
};
// Codex through its quota probe (a snapshot without windows is a failure), Claude Code from its
// status-line cache.
std::shared_ptr<AgentQuotaSnapshots> make_agent_quota_snapshots(Runtime& runtime,
                                                                std::shared_ptr<quor::codex::CodexDiscovery> discovery);

// One agent's entry: "disabled" when off, "not_installed" when no enabled surface can query quota,
// "unsupported_authentication" for an account without quota, "snapshot_missing" for Claude Code
// before its status line ran, "probe_failed" otherwise (a probe past `deadline` among them).
asio::awaitable<agent_integration::AgentQuotaProvider> probe_agent_quota(
    AgentRuntimeFacade& facade, AgentQuotaSnapshots& snapshots, std::string provider, bool force_refresh,
    std::chrono::milliseconds deadline = kAgentQuotaProbeDeadline);

class AgentQuotaCache {
public:
    using Probe =
        std::function<asio::awaitable<agent_integration::AgentQuotaProvider>(std::string provider, bool force_refresh)>;
    using StatusLineCacheCheck = std::function<asio::awaitable<bool>()>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    AgentQuotaCache(Probe probe, StatusLineCacheCheck claude_cache_exists, Clock clock = {},
                    std::chrono::milliseconds refresh_deadline = kAgentQuotaRefreshDeadline);

    // The entries, Codex first, from a fresh kept overview or probed anew (always with `force`).
    // Entries of agents switched off are the caller's to mark.
    asio::awaitable<std::vector<agent_integration::AgentQuotaProvider>> overview(bool force_refresh);
    // Forgets the kept overview; a refresh running now is answered but not kept.
    void invalidate();
    // How many refreshes probed; for tests.
    std::size_t refreshes() const { return refreshes_.load(); }

private:
    struct Entry {
        std::vector<agent_integration::AgentQuotaProvider> providers;
        std::vector<std::string> carried_over;
        std::chrono::steady_clock::time_point refreshed_at;
        std::chrono::steady_clock::time_point fetched_at;
        bool forced = false;
    };
    std::chrono::steady_clock::time_point now() const;
    bool fresh(const Entry& entry) const;
    asio::awaitable<void> drop_when_claude_snapshot_appeared();

    Probe probe_;
    StatusLineCacheCheck claude_cache_exists_;
    Clock clock_;
    std::chrono::milliseconds refresh_deadline_;
    async::AsyncMutex refresh_lock_;
    mutable std::mutex state_mutex_;  // held only to test, copy or replace `entry_`
    std::optional<Entry> entry_;
    std::atomic<std::uint64_t> generation_{0};
    std::atomic<std::size_t> refreshes_{0};
};

}  // namespace orvane::agent_runtime
