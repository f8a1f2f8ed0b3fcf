#pragma once

// Whether a polish turn can find its language model: the same chat-model selection the polish
// run makes, on a copy of the LLM configuration (its lock held only to copy). The polish
// configuration's provider and model take no part in it, as they take none in the run.

#include "base/error.hpp"
#include "llm/llm_config.hpp"
#include "llm/llm_selection.hpp"
#include "llm/llm_service.hpp"

namespace orvane::shortcut_flows {

// Ok, or the text the polish run would end with ("Polish LLM model is not selected", a profile
// that is not configured, the sign-in text).
Result<void> ensure_polish_llm_ready(const llm::LlmConfigState& llm_config, const llm::AccountTokenSource& account);

}  // namespace orvane::shortcut_flows
