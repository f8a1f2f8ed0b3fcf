#pragma once

// The coding agents' sessions as the pet's active-session views list them: the sessions the hook
// daemon tracks for the enabled agents together with their stored records, the agents' own
// session listings (kept a few seconds, so a burst of readers costs one fetch), and the filters
// between the two.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/async_mutex.hpp"
#include "base/error.hpp"
#include "base/state_registry.hpp"
#include "quor_pallo_core/hook_daemon.hpp"
#include "session_store/hook_intake.hpp"
#include "session_store/session_record_store.hpp"

namespace orvane::session_store {

using quor::core::HookSession;

// The coding agents' own session listings and their on/off switches.
class AgentSessionListing {
public:
    virtual ~AgentSessionListing() = default;
    // "claude-code" or "codex".
    virtual bool provider_enabled(std::string_view provider_id) = 0;
    virtual asio::awaitable<Result<std::vector<KnownSession>>> list(AgentProvider provider) = 0;
};

// The sessions of Claude Code and Codex whose integration is on, in the order given; every other
// provider's are dropped. Without a registered AgentSessionListing no integration counts as on.
std::vector<HookSession> retain_enabled_provider_sessions(std::vector<HookSession> sessions,
                                                          const StateRegistry& registry);

// Whether a provider's listed session `summary_id` is one of `sessions`: same provider (Claude
// Code or Codex only) and the same bare id once each side's provider prefix is off.
bool summary_matches_sessions(const AgentProvider& provider, std::string_view summary_id,
                              const std::vector<HookSession>& sessions);

// The summaries (anything with an `id` and a `provider`, such as a KnownSession) that belong to
// one of `sessions`, in the order given.
template <class Summary>
std::vector<Summary> collect_agent_session_records(std::vector<Summary> summaries,
                                                   const std::vector<HookSession>& sessions) {
    std::erase_if(summaries, [&sessions](const Summary& summary) {
        return !summary_matches_sessions(summary.provider, summary.id, sessions);
    });
    return summaries;
}

// Every id a stored record of these sessions may have, sorted and without repeats. Ended sessions
// and providers other than Claude Code and Codex give none; the others give their trimmed key,
// its bare id, "<provider id>:<bare id>" and, for Claude Code, "claude:<bare id>".
std::vector<std::string> candidate_session_record_ids(const std::vector<HookSession>& sessions);

struct AgentSessionRecords {
    std::vector<HookSession> sessions;   // tracked by the hook daemon, enabled providers only
    std::vector<SessionRecord> records;  // theirs, newest `last_active` first, each once
};

// The hook daemon's sessions of enabled agents and their stored records, once the daemon has ended
// those whose agent's process is gone. Empty when the daemon is not running; no database work when
// no session can have a record. Locks are held only to copy.
asio::awaitable<AgentSessionRecords> load_agent_session_records(const StateRegistry& registry);

// The provider's listing now; a failure counts as an empty listing (for Codex, logged).
asio::awaitable<std::vector<KnownSession>> fetch_agent_session_listing(AgentSessionListing& listing,
                                                                       AgentProvider provider);

// The listings of Codex and then Claude Code, each while its integration is on, through the
// registry's AgentSessionListingCache (fetched afresh without one); with `among`, only of the
// agents that have a session there. Empty without a registered AgentSessionListing.
asio::awaitable<std::vector<KnownSession>> enabled_agent_listings(const StateRegistry& registry,
                                                                  const std::vector<HookSession>* among = nullptr);

// The last listing of Codex and of Claude Code with the instant it was taken. A listing at most
// 4 whole seconds old is served again; an older one is fetched anew under the lock, so concurrent
// readers see the old or the new listing and a burst costs one fetch per provider.
//
// A fetch has a deadline: a listing that does not answer within it gives the empty listing and
// counts as a failed fetch (kept, and not retried, like any other), so readers waiting on the lock
// are never held up longer than the deadline by an agent that hangs.
inline constexpr std::chrono::milliseconds kAgentListingFetchDeadline{3000};

class AgentSessionListingCache {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit AgentSessionListingCache(Clock clock = {},
                                      std::chrono::milliseconds fetch_deadline = kAgentListingFetchDeadline);

    // Providers other than Codex and Claude Code are fetched every time.
    asio::awaitable<std::vector<KnownSession>> listed(AgentSessionListing& listing, AgentProvider provider);

private:
    struct Slot {
        std::vector<KnownSession> sessions;
        std::chrono::steady_clock::time_point taken;
    };
    std::optional<Slot>* slot_for(const AgentProvider& provider);
    asio::awaitable<std::vector<KnownSession>> fetch_within_deadline(AgentSessionListing& listing,
                                                                     AgentProvider provider);

    Clock clock_;
    std::chrono::milliseconds fetch_deadline_;
    async::AsyncMutex mutex_;
    std::optional<Slot> codex_;
    std::optional<Slot> claude_code_;
};

}  // namespace orvane::session_store
