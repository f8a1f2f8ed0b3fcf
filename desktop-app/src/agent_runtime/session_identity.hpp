#pragma once

// Which one session an identity text names among the sessions an agent listed: its own id, or one
// of its aliases of an accepted kind, compared exactly.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "quor_pallo_core/session_summary.hpp"

namespace orvane::agent_runtime {

// The alias kinds a lookup accepts for both agents' listings.
inline constexpr std::uint8_t kLookupAliasKinds[] = {0, 1, 2};

// The one session id named; "Agent session identity <text> was not found" when none matches,
// "... is ambiguous" when several distinct sessions do.
Result<std::string> resolve_agent_session_identity(std::span<const quor::core::SessionSummary> sessions,
                                                   std::string_view identity,
                                                   std::span<const std::uint8_t> accepted_kinds = kLookupAliasKinds);

}  // namespace orvane::agent_runtime
