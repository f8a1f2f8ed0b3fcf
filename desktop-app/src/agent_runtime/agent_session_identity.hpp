#pragma once

// How a coding-agent session is recognised whatever spelling a source gives its id: bare, or with
// its agent's prefix ("codex:", "claude-code:", "claude:"). The key an entry is compared and
// de-duplicated by, every spelling of the sessions the hook daemon tracks, and the order of two
// listed sessions when they are offered as a voice activation choice.

#include <compare>
#include <string>
#include <string_view>
#include <vector>

#include "agent_runtime/agent_session_forms.hpp"

namespace quor::core {
struct HookSession;
}

namespace orvane::agent_runtime {

// The trimmed id without its own agent's prefix ("codex:" for "codex"; "claude-code:", else
// "claude:", for "claude-code"). Never refuses: an id carrying the other agent's prefix, or an
// agent other than the two, keeps the trimmed id as it is; a blank one is empty.
std::string provider_local_session_key(std::string_view provider, std::string_view session_id);

// Every spelling of the tracked sessions that have not ended, of Codex and Claude Code only: the
// trimmed id, the bare id, "<agent>:" + bare id and, for Claude Code, "claude:" + bare id. Sorted by
// bytes, each once.
std::vector<std::string> collect_agent_session_aliases(const std::vector<quor::core::HookSession>& sessions);

// Which of two listed sessions of `provider` is offered first (less: `a` first). Two spellings of
// one session (equal keys): the running one, then the newer update (one without a time last), the
// later last-active text, the raw ids ascending. Different sessions: the newer update, the later
// last-active text, the keys ascending, the raw ids ascending; running or not does not count.
std::weak_ordering compare_activation_sessions(std::string_view provider, const UnifiedAgentSession& a,
                                               const UnifiedAgentSession& b);

}  // namespace orvane::agent_runtime
