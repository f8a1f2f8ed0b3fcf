/*
 * Works out how much quota Codex and Claude Code have left and keeps the combined answer for a
 * while. A single probe goes from the enabled switch through the capability check to a snapshot
 * with a deadline, and turns each failure it meets into an entry with a reason. The cache runs
 * both probes side by side under one refresh lock, fills gaps from the previous answer and stores
 * the result. A separate mutex guards the kept entry and is never held across a co_await. A
 * generation counter keeps a refresh from storing an answer that was invalidated while it ran.
 */
#include "agent_runtime/agent_quota.hpp"

#include <algorithm>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agent_integration/integration_settings.hpp"
#include "agent_runtime/agent_runtime_facade.hpp"
#include "base/logging.hpp"
#include "quor_agent_codex/discovery.hpp"
#include "quor_agent_codex/quota.hpp"
#include "quor_pallo_core/claude_quota.hpp"

namespace orvane::agent_runtime {

using namespace boost::asio::experimental::awaitable_operators;
using agent_integration::AgentQuotaProvider;
using agent_integration::AgentQuotaStatus;
using agent_integration::AgentQuotaUnavailableReason;

namespace {

constexpr std::string_view kAgentQuotaLog = "app_lib::agent_quota";

// Fetches the real snapshots: Codex through an awaitable probe of its app server, any other
// provider kind through Claude's blocking reader.
class ProgramQuotaSnapshots final : public AgentQuotaSnapshots {
public:
    ProgramQuotaSnapshots(Runtime& runtime, std::shared_ptr<quor::codex::CodexDiscovery> discovery)
        : runtime_(runtime), discovery_(std::move(discovery)) {}

    asio::awaitable<QuotaSnapshotResult> snapshot(AgentProvider provider) override {
        using quor::core::ConnectorError;
        if (provider.kind() == AgentProvider::Kind::codex) {
            auto probed = co_await quor::codex::probe_codex_quota(runtime_, *discovery_);
            // An answer without windows has nothing to show, so it becomes a failure and ends as
            // probe_failed, where a cached value may take its place.
            if (probed && probed->windows.empty())
                co_return std::unexpected(
                    ConnectorError(ConnectorError::Kind::other, "codex app-server returned no quota windows"));
            co_return probed;
        }
        // Claude's two steps block, so they run together on a blocking thread. Their failures all
        // become the general kind, with the text kept.
        auto read = []() -> QuotaSnapshotResult {
            auto probe = quor::core::claude_quota_probe();
            if (!probe) return std::unexpected(ConnectorError(ConnectorError::Kind::other, probe.error().message()));
            auto snapshot = quor::core::claude_quota_snapshot(*probe);
            if (!snapshot)
                return std::unexpected(ConnectorError(ConnectorError::Kind::other, snapshot.error().message()));
            return std::move(*snapshot);
        };
        co_return co_await runtime_.spawn_blocking(std::move(read));
    }

private:
    Runtime& runtime_;
    std::shared_ptr<quor::codex::CodexDiscovery> discovery_;
};

// Marks the provider as enabled, because a disabled one has already been answered with its own
// status before this is used.
AgentQuotaProvider unavailable_quota_entry(const std::string& provider, AgentQuotaUnavailableReason reason,
                                           std::optional<std::string> message = std::nullopt) {
    return agent_integration::new_agent_quota_provider_entry(provider, true, AgentQuotaStatus::unavailable, reason,
                                                             std::move(message));
}

// The snapshot within `deadline`; past it the probe is cancelled (its child killed with it).
asio::awaitable<QuotaSnapshotResult> snapshot_within(AgentQuotaSnapshots& snapshots, AgentProvider kind,
                                                     std::chrono::milliseconds deadline) {
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    auto probe = snapshots.snapshot(kind);
    auto expiry = timer.async_wait(asio::use_awaitable);
    // Neither side starts before this await. The first to finish cancels the other, and index 0
    // means the snapshot came first, be it a value or an error.
    auto raced = co_await (std::move(probe) || std::move(expiry));
    if (raced.index() == 0) co_return std::move(std::get<0>(raced));
    co_return std::unexpected(
        quor::core::ConnectorError(quor::core::ConnectorError::Kind::timeout, "quota probe took too long"));
}

}  // namespace

std::shared_ptr<AgentQuotaSnapshots> make_agent_quota_snapshots(
    Runtime& runtime, std::shared_ptr<quor::codex::CodexDiscovery> discovery) {
    return std::make_shared<ProgramQuotaSnapshots>(runtime, std::move(discovery));
}

// Probes one provider and always answers with an entry, so one provider's trouble cannot fail the
// whole overview. The cheap refusals come first: disabled, then unknown name, then capability, and
// only then the snapshot.
asio::awaitable<AgentQuotaProvider> probe_agent_quota(AgentRuntimeFacade& facade, AgentQuotaSnapshots& snapshots,
                                                      std::string provider, bool force_refresh,
                                                      std::chrono::milliseconds deadline) {
    auto settings = facade.settings();
    auto enabled_check = [settings, provider] {
        return agent_integration::is_agent_provider_enabled(*settings, provider);
    };
    const bool enabled = co_await facade.runtime().spawn_blocking(std::move(enabled_check));
    if (!enabled)
        co_return agent_integration::new_agent_quota_provider_entry(provider, false, AgentQuotaStatus::disabled,
                                                                    std::nullopt, "Agent provider is disabled");
    std::optional<AgentProvider> kind;
    if (provider == "codex") kind = AgentProvider::Kind::codex;
    if (provider == "claude-code") kind = AgentProvider::Kind::claude_code;
    if (!kind)
        co_return unavailable_quota_entry(provider, AgentQuotaUnavailableReason::probe_failed,
                                          "unsupported quota provider: " + provider);
    auto installed = co_await facade.is_capability_available(*kind, "query_quota", force_refresh);
    // No result at all means the check itself failed, which says nothing about installation. A
    // result of false is handled further down as not_installed.
    if (!installed) {
        ORVANE_LOG_WARN(kAgentQuotaLog, "[AgentQuota] provider={} unavailable reason=discovery_failed", provider);
        co_return unavailable_quota_entry(provider, AgentQuotaUnavailableReason::probe_failed);
    }
    // Noted before the snapshot is tried and used only if that fails. It stays false for Codex,
    // which has no status-line cache.
    bool cache_missing = false;
    if (*kind == AgentProvider::Kind::claude_code) {
        const bool cached = co_await facade.has_claude_status_line_cache(AgentProvider::Kind::claude_code);
        cache_missing = !cached;
    }
    if (!*installed) co_return unavailable_quota_entry(provider, AgentQuotaUnavailableReason::not_installed);
    auto snapshot = co_await snapshot_within(snapshots, *kind, deadline);
    if (snapshot) co_return agent_integration::agent_quota_provider_from_snapshot(provider, *snapshot);
    if (snapshot.error().kind() == quor::core::ConnectorError::Kind::quota_unavailable) {
        ORVANE_LOG_DEBUG(kAgentQuotaLog, "[AgentQuota] provider={} unavailable reason=unsupported_authentication",
                         provider);
        // Where the connector knows more than the usual reason (no sign-in at all rather than an
        // API key), the entry carries its words.
        const std::string said = snapshot.error().display();
        // Compares the text with that of a bare error of the same kind. Equal texts add nothing,
        // so the entry then goes without a message.
        const bool told =
            said != quor::core::ConnectorError(quor::core::ConnectorError::Kind::quota_unavailable).display();
        co_return unavailable_quota_entry(provider, AgentQuotaUnavailableReason::unsupported_authentication,
                                          told ? std::optional<std::string>(said) : std::nullopt);
    }
    // Explains a failed Claude probe by the status line not having run yet. The same failure, a
    // timeout included, is snapshot_missing without the cache file and probe_failed with it.
    if (cache_missing) {
        ORVANE_LOG_DEBUG(kAgentQuotaLog, "[AgentQuota] provider={} unavailable reason=snapshot_missing", provider);
        co_return unavailable_quota_entry(provider, AgentQuotaUnavailableReason::snapshot_missing);
    }
    ORVANE_LOG_WARN(kAgentQuotaLog, "[AgentQuota] provider={} unavailable reason=probe_failed ({})", provider,
                    snapshot.error().display());
    co_return unavailable_quota_entry(provider, AgentQuotaUnavailableReason::probe_failed);
}

// The clock and the cache check may be empty: time then comes from the steady clock, and a missing
// Claude snapshot is not looked for between refreshes.
AgentQuotaCache::AgentQuotaCache(Probe probe, StatusLineCacheCheck claude_cache_exists, Clock clock,
                                 std::chrono::milliseconds refresh_deadline)
    : probe_(std::move(probe)),
      claude_cache_exists_(std::move(claude_cache_exists)),
      clock_(std::move(clock)),
      refresh_deadline_(refresh_deadline) {}

std::chrono::steady_clock::time_point AgentQuotaCache::now() const {
    return clock_ ? clock_() : std::chrono::steady_clock::now();
}

// Age counts from fetched_at, not from the last refresh, and an entry exactly as old as the
// lifetime is already stale.
bool AgentQuotaCache::fresh(const Entry& entry) const { return now() - entry.fetched_at < kAgentQuotaCacheLifetime; }

// The counter is raised before the entry is dropped. A refresh that still sees the old number
// stores first and is erased here; one that sees the new number does not store.
void AgentQuotaCache::invalidate() {
    generation_.fetch_add(1);
    std::lock_guard lock(state_mutex_);
    entry_.reset();
}

namespace {
bool waits_for_claude_snapshot(const std::vector<AgentQuotaProvider>& providers) {
    return std::any_of(providers.begin(), providers.end(), [](const AgentQuotaProvider& entry) {
        return entry.provider == "claude-code" && entry.enabled && entry.status == AgentQuotaStatus::unavailable &&
               entry.unavailable_reason == AgentQuotaUnavailableReason::snapshot_missing;
    });
}
}  // namespace

// Drops a kept "no snapshot" answer once Claude's cache exists, without waiting for the entry to
// age out.
asio::awaitable<void> AgentQuotaCache::drop_when_claude_snapshot_appeared() {
    {
        std::lock_guard lock(state_mutex_);
        if (!entry_ || !waits_for_claude_snapshot(entry_->providers)) co_return;
    }
    if (!claude_cache_exists_) co_return;
    const bool appeared = co_await claude_cache_exists_();
    if (!appeared) co_return;
    std::lock_guard lock(state_mutex_);
    // Checked again because the mutex was free during the await, and another refresh may have
    // stored a better entry that should stay.
    if (entry_ && waits_for_claude_snapshot(entry_->providers)) {
        generation_.fetch_add(1);
        entry_.reset();
    }
}

asio::awaitable<std::vector<AgentQuotaProvider>> AgentQuotaCache::overview(bool force_refresh) {
    // A status line that has run since the kept overview said "no snapshot" shows at once.
    if (!force_refresh) co_await drop_when_claude_snapshot_appeared();
    // Taken before waiting for the lock, so an entry stored during the wait can be told from an
    // older one.
    const auto started_at = now();
    if (!force_refresh) {
        std::lock_guard lock(state_mutex_);
        if (entry_ && fresh(*entry_)) co_return entry_->providers;
    }
    auto held = co_await refresh_lock_.lock();
    std::optional<Entry> previous;
    {
        std::lock_guard lock(state_mutex_);
        if (entry_) {
            // Lets waiters share the refresh they waited for. A call begun at 10 takes an entry
            // refreshed at 12, but a forced call takes it only if that refresh was forced too;
            // otherwise it probes again.
            const bool stored_meanwhile = entry_->refreshed_at >= started_at && (!force_refresh || entry_->forced);
            if (stored_meanwhile || (!force_refresh && fresh(*entry_))) co_return entry_->providers;
        }
        previous = entry_;
    }
    // Read before the probes start, so an invalidation at any moment while they run shows as a
    // different number at the end.
    const std::uint64_t generation = generation_.load();
    refreshes_.fetch_add(1);
    auto codex = probe_("codex", force_refresh);
    auto claude = probe_("claude-code", force_refresh);
    asio::steady_timer deadline(co_await asio::this_coro::executor, refresh_deadline_);
    auto expiry = deadline.async_wait(asio::use_awaitable);
    // Both probes must finish before the overall deadline. If one is still running then, the
    // finished one's result is lost too and both entries become probe_failed.
    auto raced = co_await ((std::move(codex) && std::move(claude)) || std::move(expiry));
    std::vector<AgentQuotaProvider> providers;
    if (raced.index() == 0) {
        auto& [codex_entry, claude_entry] = std::get<0>(raced);
        providers = {std::move(codex_entry), std::move(claude_entry)};
    } else {
        ORVANE_LOG_WARN(kAgentQuotaLog, "[AgentQuota] refresh took longer than {} ms; probes cancelled",
                        refresh_deadline_.count());
        providers = {unavailable_quota_entry("codex", AgentQuotaUnavailableReason::probe_failed),
                     unavailable_quota_entry("claude-code", AgentQuotaUnavailableReason::probe_failed)};
    }

    // Judged after the probes, so an entry that grew stale while they ran counts as stale for the
    // fallback.
    const bool previous_fresh = previous && fresh(*previous);
    auto carried = agent_integration::apply_cached_agent_quota_fallback(
        std::move(providers), previous ? std::optional(previous->providers) : std::nullopt,
        previous ? previous->carried_over : std::vector<std::string>{}, previous_fresh);
    Entry entry{.providers = std::move(carried.entries),
                .carried_over = std::move(carried.filled_from_cache),
                .refreshed_at = now(),
                .fetched_at = now(),
                .forced = force_refresh};
    // Carried values keep their old age. If the previous fetch was at 0 and a refresh at 50 had to
    // reuse one of its entries, the new entry still ages from 0, so repeated failures cannot keep
    // old numbers fresh.
    if (!entry.carried_over.empty() && previous) entry.fetched_at = previous->fetched_at;
    {
        std::lock_guard lock(state_mutex_);
        // An invalidation while the probes ran: this answer is given, not kept.
        if (generation_.load() == generation) entry_ = entry;
    }
    // Released only after the entry is stored, so the next caller in line finds it and need not
    // probe again.
    if (held) held->unlock();
    co_return std::move(entry.providers);
}

}  // namespace orvane::agent_runtime
