#pragma once

// The agents' session repositories as the "agentSessions" procedures read them, over the agent
// runtime facade: each provider's listing in the page records' form, the two providers' listing
// kept 15 seconds for the polled lists (a stale copy is answered at once while one background
// refresh runs), a session's conversation, and the observed list built from the sessions the hooks
// reported since start-up.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "agent_runtime/observed_sessions.hpp"
#include "quor_pallo_core/session_summary.hpp"
#include "agent_runtime/agent_sessions_domain.hpp"
#include "base/async/async_mutex.hpp"

namespace orvane::agent_runtime {
class AgentRuntimeFacade;
}

namespace orvane::agent_runtime {

inline constexpr std::chrono::seconds kProviderSnapshotLifetime{15};

AgentSessionSummary agent_session_summary_from(const quor::core::SessionSummary& summary);
// A conversation entry's time as the pages get it. The readers give seconds or milliseconds
// since the epoch (a transcript's numeric time is taken as it was written, often milliseconds);
// a time below 10^12 is seconds (10^12 s lies some 30,000 years ahead); none when zero or less.
inline constexpr std::int64_t kConversationTimeMillisecondsFrom = 1'000'000'000'000;
std::optional<double> conversation_time_unix_ms(std::int64_t time);

AgentConversationRecord agent_conversation_record_from(const quor::core::SessionConversation& conversation);

class FacadeAgentSessionRepositories final : public AgentSessionRepositories,
                                             public std::enable_shared_from_this<FacadeAgentSessionRepositories> {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    FacadeAgentSessionRepositories(Runtime& runtime, std::shared_ptr<agent_runtime::AgentRuntimeFacade> facade,
                                   Clock clock = {});

    asio::awaitable<Result<std::vector<AgentSessionSummary>>> list_recent_sessions(AgentProvider provider) override;
    asio::awaitable<Result<std::vector<AgentSessionSummary>>> unified_agent_sessions(bool force_refresh) override;
    asio::awaitable<Result<SharedAgentSessionSnapshot>> shared_unified_agent_sessions(bool force_refresh) override;
    asio::awaitable<Result<AgentConversationRecord>> read_conversation(AgentProvider provider,
                                                                       std::string session_id) override;
    // How many listings of both stores ran; for tests.
    std::size_t snapshot_fetches() const;

private:
    struct Snapshot {
        SharedAgentSessionSnapshot summaries;
        std::chrono::steady_clock::time_point stored_at;
    };
    std::chrono::steady_clock::time_point now() const;
    // Both enabled providers' listings; an error only when every enabled one failed.
    asio::awaitable<Result<std::vector<AgentSessionSummary>>> fetch_snapshot();
    asio::awaitable<void> refresh_in_background(async::AsyncMutex::Guard held);

    Runtime& runtime_;
    std::shared_ptr<agent_runtime::AgentRuntimeFacade> facade_;
    Clock clock_;
    async::AsyncMutex refresh_lock_;
    mutable std::mutex snapshot_mutex_;  // held only to copy or replace
    std::optional<Snapshot> snapshot_;
    std::size_t fetches_ = 0;
};

// The observed sessions of enabled providers, not ended first, newest report first; at most 20,
// each enriched by the listed summary of the same session. The phase is the observed one: the
// hooks tell what a session does as it happens, the agent's store only what it last wrote.
std::vector<UnifiedAgentSession> build_observed_agent_sessions(
    std::vector<agent_runtime::ObservedAgentSession> observed, const std::vector<AgentSessionSummary>& snapshot,
    bool codex_enabled, bool claude_code_enabled);

// Each live entry that the hooks (or the managed Codex runtime) reported takes its observed phase:
// a session waiting for the user's approval is listed so, whatever its store last wrote.
void take_observed_phases(std::vector<UnifiedAgentSession>& entries,
                          const std::vector<agent_runtime::ObservedAgentSession>& observed);

}  // namespace orvane::agent_runtime
