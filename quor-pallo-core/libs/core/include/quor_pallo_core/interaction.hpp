#pragma once

// Keys by which the daemon recognises hook events about the same tool call, and the deep links
// that open an agent's session in its desktop application.

#include <optional>
#include <string>
#include <string_view>

#include "quor_pallo_core/hook_records.hpp"

namespace quor::core {

// Letters and digits only, lower-cased: "Bash" -> "bash", "mcpServer/x" -> "mcpserverx".
std::string normalize_hook_token(std::string_view text);

std::optional<std::string> interaction_id_text(const Json* value);
Json canonical_json_value(const Json& value);
// provider:session:tool:discriminator (tool-call id, else the canonical tool input).
std::string interaction_key(const BridgeEnvelope& envelope);
// provider:session:tool.
std::string interaction_scope_key(const BridgeEnvelope& envelope);

std::string encode_deep_link_id(std::string_view text);
std::optional<AgentNavigation> agent_session_navigation(const AgentProvider& provider,
                                                        std::string_view session_id);

}  // namespace quor::core
