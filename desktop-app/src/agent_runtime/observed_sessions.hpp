#pragma once

// The coding-agent sessions reported since this start of the program: by the hooks (through the
// hook daemon) and by the managed Codex app server's session events. Kept in memory only, keyed by
// provider and bare session id, ordered by a sequence that grows with every report.
//
// Bounded: past 100 sessions the ended ones go first, oldest report first; and whatever their
// phase, never more than 1,000 are kept, the oldest report going first, so a flood of reports of
// sessions that never end cannot grow it without end.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/runtime.hpp"
#include "quor_pallo_core/hook_daemon.hpp"
#include "quor_pallo_core/hook_records.hpp"

namespace orvane::codex_runtime {
class CodexRuntimeManager;
}

namespace orvane::agent_runtime {

namespace asio = boost::asio;
using ObservedPhase = quor::core::HookSessionStatus;

inline constexpr std::size_t kObservedEndedEvictionThreshold = 100;
inline constexpr std::size_t kObservedSessionCap = quor::core::kMaxHookSessions;

struct ObservedAgentSession {
    std::string provider;             // "codex" or "claude-code"
    std::string session_id;           // bare
    std::string reported_session_id;  // as last reported
    std::optional<quor::core::TerminalContext> terminal_context;
    std::uint64_t first_sequence = 0;
    std::uint64_t last_sequence = 0;
    std::int64_t last_seen_unix_ms = 0;
    ObservedPhase phase = ObservedPhase::idle;
};

// Canonical provider ("codex", "claude-code", aliases read) and the trimmed id without its own
// provider's prefix; none for another provider, a blank id, or an id with the other one's prefix.
std::optional<std::pair<std::string, std::string>> normalize_agent_session_key(std::string_view provider,
                                                                               std::string_view session_id);

class ObservedAgentSessions {
public:
    // Records a report; false (nothing changed) when it names no session. `phase` and `terminal`
    // replace the kept ones only when given.
    bool observe(std::string_view provider, std::string_view session_id, std::optional<ObservedPhase> phase,
                 const std::optional<quor::core::TerminalContext>& terminal, std::int64_t now_unix_ms);
    // The terminal of a kept session, from a later report of its hooks; true when it changed.
    bool set_terminal(std::string_view provider, std::string_view session_id,
                      const quor::core::TerminalContext& terminal);
    bool forget(std::string_view provider, std::string_view session_id);
    // A copy of every kept session, in key order.
    std::vector<ObservedAgentSession> snapshot() const;
    std::size_t size() const;

private:
    void evict_locked();

    mutable std::mutex mutex_;  // held only to change or copy
    std::map<std::pair<std::string, std::string>, ObservedAgentSession> sessions_;
    std::uint64_t sequence_ = 0;
};

std::int64_t unix_now_ms();

// Follows the managed Codex runtime's session events for the rest of the run: each status, tool,
// reply and turn end is recorded as a Codex session report, and `changed` (when set) tells the
// pages after each one.
asio::awaitable<void> observe_codex_session_events(std::shared_ptr<codex_runtime::CodexRuntimeManager> manager,
                                                   std::shared_ptr<ObservedAgentSessions> observed,
                                                   std::function<void()> changed = nullptr);

}  // namespace orvane::agent_runtime
