/*
 * Turns the polish selection's optional refusal text into a Result: a text becomes the failure,
 * none means success.
 */
#include "shortcut_flows/polish_readiness.hpp"

#include "polish/polish_scenarios.hpp"

namespace orvane::shortcut_flows {

Result<void> ensure_polish_llm_ready(const llm::LlmConfigState& llm_config, const llm::AccountTokenSource& account) {
    // One snapshot serves the whole check, whatever changes meanwhile.
    const llm::LlmConfig llm_copy = llm_config.get();
    if (auto reason = polish::polish_llm_unavailable_reason(llm_copy, account)) return fail(std::move(*reason));
    return {};
}

}  // namespace orvane::shortcut_flows
