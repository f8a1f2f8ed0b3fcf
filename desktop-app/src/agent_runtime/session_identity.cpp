#include "agent_runtime/session_identity.hpp"

#include <algorithm>

namespace orvane::agent_runtime {

Result<std::string> resolve_agent_session_identity(std::span<const quor::core::SessionSummary> sessions,
                                                   std::string_view identity,
                                                   std::span<const std::uint8_t> accepted_kinds) {
    std::vector<std::string> matched;
    for (const auto& session : sessions) {
        bool matches = session.key.session_id == identity;
        for (const auto& alias : session.aliases) {
            if (matches) break;
            matches = alias.value == identity &&
                      std::find(accepted_kinds.begin(), accepted_kinds.end(), alias.kind) != accepted_kinds.end();
        }
        if (matches) matched.push_back(session.key.session_id);
    }
    std::sort(matched.begin(), matched.end());
    matched.erase(std::unique(matched.begin(), matched.end()), matched.end());
    if (matched.size() == 1) return std::move(matched.front());
    const std::string named = "Agent session identity " + std::string(identity);
    if (matched.empty()) return fail(named + " was not found");
    return fail(named + " is ambiguous");
}

}  // namespace orvane::agent_runtime
