#pragma once

#include <optional>
#include <string>

#include "quor_pallo_core/hook_records.hpp"

namespace quor::bridge {

// The text an agent reads on standard output for a reply (no line feed), or nothing.
std::optional<std::string> hook_output_from_response(const core::AgentProvider& provider, core::HookEventType event,
                                                     const core::BridgeResponse& response,
                                                     const std::optional<std::string>& tool_name,
                                                     const std::optional<core::Json>& tool_input);

}  // namespace quor::bridge
