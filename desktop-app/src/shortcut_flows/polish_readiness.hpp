#pragma once

// Whether a polish turn can find its language model: the provider and model polishing would use,
// from copies of the LLM configuration and the polish configuration (the LLM one taken first,
// never both locks at once).

#include "base/error.hpp"
#include "llm/llm_config.hpp"
#include "llm/llm_service.hpp"
#include "polish/polish_config.hpp"
#include "polish/polish_store.hpp"

namespace orvane::shortcut_flows {

// The polish configuration's provider (else the active one) must be configured, its model (else
// the provider's) set, and a provider other than the account's cloud or a local server must have
// its key.
Result<void> check_polish_llm_selection(const llm::LlmConfig& llm_config, const polish::PolishConfig& polish_config);

Result<void> ensure_polish_llm_ready(const llm::LlmConfigState& llm_config,
                                     const polish::PolishConfigState& polish_config);

}  // namespace orvane::shortcut_flows
